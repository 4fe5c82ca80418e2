#include "common_lib/vuru/core/task/ese_history_store.h"

#include <cstdio>
#include <cstring>
#include <exception>

#include "common_lib/qib/local_file.h"
#include "common_lib/vuru/core/task/ese_generation_file.h"
#include "common_lib/vuru/core/task/ese_result.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_buffer.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_file_ut.h"
#include "platform/vyk_kernel.h"

namespace ese {
namespace {

constexpr uint32_t kCopyPiece = 1024;
constexpr uint32_t kMode = 0770;
constexpr uint32_t kOpenReadWriteCreate = 0x602;  // read-write, create, truncate
constexpr const char* kMarker = "/f0.pdb";
constexpr const char* kGeneration0 = "/d0.pdb";
constexpr const char* kGeneration1 = "/d1.pdb";

void putLe32(uint8_t* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The folder and its missing parents; each new name is synced in its
// parent so the folder survives a power loss together with the first
// generation written into it.
int32_t makeFolder(const esestring& folder) {
  esestring missing = folder;
  for (;;) {
    size_t slash = missing.rfind('/');
    if (slash == esestring::npos || slash == 0) break;
    esestring parent = missing.substr(0, slash);
    if (EseFileUT::IsDirectoryExists(parent.c_str())) break;
    missing = parent;
  }
  int32_t rc = EseFileUT::createDir(folder.c_str(), kMode, true);
  if (rc != 0) return rc;
  // From the parent of the highest new folder down to the folder's parent.
  esestring level = missing;
  for (;;) {
    size_t slash = level.rfind('/');
    esestring parent = slash == 0 ? esestring("/") : level.substr(0, slash);
    rc = EseGenerationFile::syncFolder(parent.c_str());
    if (rc != 0) return rc;
    if (level.size() >= folder.size()) return 0;
    size_t next = folder.find('/', level.size() + 1);
    level = next == esestring::npos ? folder : folder.substr(0, next);
  }
}

}  // namespace

EseHistoryParamBase::EseHistoryParamBase(const char* folder) : m_state(kEseErrNotOpen) {
  try {
    if (folder != nullptr) m_path.assign(folder);
  } catch (const std::exception&) {
    // Without room on the engine heap the path stays empty and open fails.
  }
}

EseHistoryParamBase::~EseHistoryParamBase() { closeFile(); }

void EseHistoryParamBase::closeFile() {
  if (m_file) m_file->Close();
  m_file.reset();
  m_state = kEseErrNotOpen;
}

const char* EseHistoryParamBase::join(const char* suffix) {
  int n = std::snprintf(m_joined, sizeof(m_joined), "%s%s", m_path.c_str(), suffix);
  if (n < 0 || static_cast<size_t>(n) >= sizeof(m_joined)) return nullptr;
  return m_joined;
}

void EseHistoryParamBase::encode(const History& record, uint8_t out[kRecordSize]) {
  std::memset(out, 0, kRecordSize);
  putLe32(out + 0, static_cast<uint32_t>(record.taskId));
  putLe32(out + 4, static_cast<uint32_t>(record.userId));
  putLe32(out + 8, record.eventType);
  putLe32(out + 16, static_cast<uint32_t>(record.tick));
  putLe32(out + 20, static_cast<uint32_t>(record.tick >> 32));
  putLe32(out + 24, record.flags);
}

EseHistoryParamTransaction::EseHistoryParamTransaction(const char* folder)
    : EseHistoryParamBase(folder) {}

int32_t EseHistoryParamTransaction::open() {
  if (m_file) return kEseErrNotAllowed;
  int32_t rc = start();
  if (rc != 0) {
    // A half-made copy must never be committable.
    closeFile();
    m_state = rc;
  }
  return rc;
}

int32_t EseHistoryParamTransaction::start() {
  EseBuffer piece;
  int32_t rc = piece.resize(kCopyPiece);
  if (rc != 0) return rc;
  if (m_path.empty() || join(kGeneration0) == nullptr) return kEseErrInvalidArgument;

  if (!EseFileUT::IsDirectoryExists(m_path.c_str())) {
    try {
      rc = makeFolder(m_path);
    } catch (const std::exception&) {
      rc = kEseErrOutOfMemory;
    }
    if (rc != 0) return rc;
  }

  bool marker = EseFileUT::IsFileExists(join(kMarker));
  const char* target = marker ? kGeneration0 : kGeneration1;
  const char* source = marker ? kGeneration1 : kGeneration0;

  int32_t result = 0;
  m_file = qib::LocalFile::Open(join(target), kOpenReadWriteCreate, kMode, &result);
  if (!m_file && result == 0) result = kEseErrNotOpen;
  m_state = result;
  if (result != 0) return result;

  if (!EseFileUT::IsFileExists(join(source))) {
    uint8_t header[kHeaderSize];
    putLe32(header, kMagic);
    putLe32(header + 4, kVersion);
    return EseGenerationFile::writeAll(*m_file, header, sizeof(header));
  }

  // The source goes over byte for byte, a damaged header or a cut tail
  // included: the store never rewrites what it has not written now.
  return EseGenerationFile::copyInto(join(source), *m_file, piece);
}

int32_t EseHistoryParamTransaction::set(const History& record) {
  if (!m_file) return kEseErrNotOpen;
  int64_t size = m_file->GetFileSize();
  if (size < 0 || m_file->Seek(0, qib::File::kSeekEnd) != size) return kEseErrHistorySeek;
  uint8_t raw[kRecordSize];
  encode(record, raw);
  return EseGenerationFile::writeAll(*m_file, raw, sizeof(raw));
}

int32_t EseHistoryParamTransaction::commit() {
  int32_t rc = EseGenerationFile::flushAndClose(m_file, m_state);
  if (rc != 0) return rc;

  const char* marker = join(kMarker);
  rc = EseFileUT::IsFileExists(marker) ? vykKernelUnlink(marker)
                                       : EseGenerationFile::createMarker(marker, kMode);
  if (rc != 0) return rc;
  // The marker's change is the commit point; it counts once it is durable.
  return EseGenerationFile::syncFolder(m_path.c_str());
}

EseHistory::EseHistory(const char* folder) {
  try {
    if (folder != nullptr) m_path.assign(folder);
  } catch (const std::exception&) {
    // An unnamed history stores nothing.
  }
}

void EseHistory::add(const EseHistoryParamBase::History& record) {
  EseHistoryParamTransaction writer(m_path.c_str());
  if (writer.open() != 0) return;
  if (writer.set(record) != 0) return;
  writer.commit();
}

}  // namespace ese
