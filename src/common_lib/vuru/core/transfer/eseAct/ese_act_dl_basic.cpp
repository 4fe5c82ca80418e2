/*
 * Downloads a task's packages one after another into their output paths, resuming from byte counts
 * saved in the task's record. mainProcess moves the run state from not started through downloading
 * to complete. transferFiles loads the counters through preMultiUri, then runs transfer and
 * postMultiUri for each remaining item. transfer streams blocks from the reader into the file and
 * saves the counts as it goes. preProcess must create the reader before mainProcess runs;
 * postProcess, or else the destructor, deletes it.
 */
#include "common_lib/vuru/core/transfer/eseAct/ese_act_dl_basic.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <new>

#include "common_lib/vuru/core/task/ese_param_extraction.h"
#include "common_lib/vuru/core/task/ese_param_key.h"
#include "common_lib/vuru/core/task/ese_param_transaction.h"
#include "common_lib/vuru/core/task/ese_result.h"
#include "common_lib/vuru/core/task/ese_system_logger.h"
#include "common_lib/vuru/core/task/ese_task.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_buffer.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_file_ex.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_reader.h"
#include "platform/vyk_kernel.h"

namespace ese {

namespace {

// These equal NONE, TRANSFER and DONE of VykVuruTaskRunState.
constexpr int32_t kRunNotStarted = 0, kRunDownloading = 2, kRunPlainComplete = 4;

bool isRemote(const esestring& uri) {
  // compare clamps to the string's length, so a uri shorter than the prefix simply fails.
  return uri.compare(0, 7, "http://") == 0 || uri.compare(0, 8, "https://") == 0;
}

EseParamKey pkgKey(EseParamKey base, uint32_t index) { return EseParamPkgKey(base, index); }

}  // namespace

EseActDlBasic::EseActDlBasic(EseTask* task) : EseAct(task) {}

EseActDlBasic::~EseActDlBasic() {
  delete m_reader;
  m_reader = nullptr;
}

int32_t EseActDlBasic::preProcess() { return createReader(m_reader); }

int32_t EseActDlBasic::postProcess() { return destroyReader(); }

int32_t EseActDlBasic::createReader(EseReader*& out) {
  // The reader is given the action's cancel object.
  out = new (std::nothrow) EseHttpReader(&m_cancel);
  return out != nullptr ? 0 : kEseErrOutOfMemory;
}

int32_t EseActDlBasic::destroyReader() {
  delete m_reader;
  m_reader = nullptr;
  return 0;
}

int32_t EseActDlBasic::getSrcUri(esestring& out, uint32_t index) {
  return getValue(pkgKey(ESE_PARAM_KEY_PKG_SOURCE, index), out);
}

int32_t EseActDlBasic::getDstUri(esestring& out, uint32_t index) {
  return getValue(pkgKey(ESE_PARAM_KEY_PKG_OUTPUT_PATH, index), out);
}

// Loop condition of transfer: continue until done reaches size, with status 0; a size of 0 stops
// at once.
bool EseActDlBasic::shouldContinueTransfer(const esestring&, uint64_t done, uint64_t size, int32_t& status) {
  status = 0;
  return done < size;
}

int32_t EseActDlBasic::mainProcess() {
  int32_t rc = 0;
  // A fresh task is marked downloading and falls into the transfer, a downloading task resumes,
  // and a complete one records completion again. Only a negative transfer result stops this; it
  // leaves the run state at downloading so the next attempt resumes there.
  switch (m_task->getRunStatus()) {
    case kRunNotStarted:
      if ((rc = setRunState(kRunDownloading)) != 0) return rc;
      [[fallthrough]];
    case kRunDownloading:
      if ((rc = transferFiles()) < 0) return rc;
      return setRunState(kRunPlainComplete);
    case kRunPlainComplete:
      return setRunState(kRunPlainComplete);
    default:
      return kEseErrUnexpected;
  }
}

int32_t EseActDlBasic::preMultiUri() {
  EseParamExtraction record(m_task->getTaskId());
  int32_t rc = record.open();
  if (rc != 0) return rc;
  uint32_t count = 0, index = 0;
  uint64_t total = 0, totalDone = 0, size = 0, done = 0;
  esestring text;
  // Every key must be present; the source and output texts share one variable and are only checked
  // for presence.
  if ((rc = record.get(ESE_PARAM_KEY_PACKAGE_COUNT, count)) != 0 ||
      (rc = record.get(ESE_PARAM_KEY_PACKAGE_INDEX, index)) != 0 ||
      (rc = record.get(ESE_PARAM_KEY_LENGTH_TOTAL, total)) != 0 ||
      (rc = record.get(ESE_PARAM_KEY_TRANSFERRED_TOTAL, totalDone)) != 0 ||
      (rc = record.get(pkgKey(ESE_PARAM_KEY_PKG_SOURCE, index), text)) != 0 ||
      (rc = record.get(pkgKey(ESE_PARAM_KEY_PKG_OUTPUT_PATH, index), text)) != 0 ||
      (rc = record.get(pkgKey(ESE_PARAM_KEY_PKG_SIZE, index), size)) != 0 ||
      (rc = record.get(pkgKey(ESE_PARAM_KEY_PKG_TRANSFERRED, index), done)) != 0)
    return rc;
  uint64_t before = 0;
  // Sums the sizes of earlier packages: with sizes 100, 200 and 50 and index 2, m_bytes_before is
  // 300.
  for (uint32_t j = 0; j < index; ++j) {
    uint64_t s = 0;
    if ((rc = record.get(pkgKey(ESE_PARAM_KEY_PKG_SIZE, j), s)) != 0) return rc;
    before += s;
  }
  m_bytes_before = before;
  m_progress = EseTaskProgressEx{size, done, total, totalDone, index, count};
  return 0;
}

int32_t EseActDlBasic::postMultiUri() {
  const uint32_t next = m_progress.itemIndex + 1;
  // Past the last item nothing changes; a missing size for the next item also returns 0 without
  // moving the index.
  if (next >= m_progress.itemCount) return 0;
  uint64_t size = 0;
  if (getValue(pkgKey(ESE_PARAM_KEY_PKG_SIZE, next), size) != 0) return 0;
  int32_t rc = setValue(ESE_PARAM_KEY_PACKAGE_INDEX, next);
  if (rc != 0) return rc;
  // With m_bytes_before 300 and a finished item of 50, the next item starts at total 350.
  m_bytes_before += m_progress.itemLength;
  m_progress.itemIndex = next;
  m_progress.itemLength = size;
  m_progress.itemTransferred = 0;
  m_progress.totalTransferred = m_bytes_before;
  return 0;
}

int32_t EseActDlBasic::transferFiles() {
  int32_t rc = preMultiUri();
  if (rc == 0) {
    transferStarted(m_progress);
    // i only bounds the number of rounds; transfer works on m_progress.itemIndex, which
    // postMultiUri advances.
    for (uint32_t i = m_progress.itemIndex; i < m_progress.itemCount; ++i) {
      if (m_cancel.isCancelled()) {
        rc = kEseErrCancelled;
        break;
      }
      if ((rc = transfer()) < 0) break;
      if ((rc = postMultiUri()) < 0) break;
    }
  }
  // On any negative result, including a cancel, setRetryBlocked(false) is called.
  if (rc < 0) setRetryBlocked(false);
  return rc;
}

int32_t EseActDlBasic::transfer() {
  const uint32_t index = m_progress.itemIndex;
  const uint64_t size = m_progress.itemLength;
  uint64_t done = m_progress.itemTransferred;
  // A file already whole (an attempt that failed after it, at a rename or
  // a later file) is not fetched again: its source would answer an empty
  // range.
  if (size != 0 && done >= size) return 0;
  // A zero-size item still opens its source and destination but reads nothing.
  esestring source, destination;
  int32_t rc = getSrcUri(source, index);
  if (rc != 0) return rc;
  if ((rc = getDstUri(destination, index)) != 0) return rc;
  EseBuffer buffer;
  if (buffer.resize(kBlockSize) != 0) return kEseErrOutOfMemory;
  // The reader starts at done and the file seeks to done, so both offsets line up on resume; the
  // destination is opened read-write, not created, so it must already exist.
  if ((rc = m_reader->open(source.c_str(), static_cast<int64_t>(done))) != 0) return rc;
  EseFileEx file;
  if ((rc = file.Open(destination.c_str(), VYK_KERNEL_O_RDWR)) != 0) return rc;
  if (done != 0 && file.SeekSet(static_cast<int64_t>(done)) != 0) return kEseErrSeekRefused;

  EseSystemLogger::Bandwidth meter;
  meter.StartLog();
  const bool remote = isRemote(source);
  uint64_t saved = done;
  int32_t status = 0;
  while (shouldContinueTransfer(destination, done, size, status)) {
    if (m_cancel.isCancelled()) return kEseErrCancelled;
    // The last read asks only for the size - done bytes still missing.
    const uint64_t want = size - done < kBlockSize ? size - done : kBlockSize;
    uint64_t got = 0;
    if ((rc = m_reader->read(buffer.begin(), want, &got)) != 0) return rc;
    // A source that ends before the file's size is not a complete file.
    if (got == 0) return kEseErrEndOfPackage;
    int64_t written = 0;
    rc = file.Write(buffer.begin(), got, &written);
    if (rc != 0 || static_cast<uint64_t>(written) != got) {
      setRetryBlocked(false);
      return kEseErrWriteShort;
    }
    done += got;
    const uint64_t totalDone = m_bytes_before + done;
    // Saved once more than kSaveStep bytes have built up since the last save, and always at the
    // end; Sync runs before the counts are written.
    if (done - saved > kSaveStep || done == size) {
      file.Sync();
      if ((rc = setValue(pkgKey(ESE_PARAM_KEY_PKG_TRANSFERRED, index), done)) != 0) return rc;
      if ((rc = setValue(ESE_PARAM_KEY_TRANSFERRED_TOTAL, totalDone)) != 0) return rc;
      saved = done;
    }
    // In-memory progress and listeners are updated after every block, more often than the record.
    m_progress.itemTransferred = done;
    m_progress.totalTransferred = totalDone;
    transferProgressed(m_progress);
    meter.TransferLog(got);
  }
  meter.EndLog();
  // Bandwidth is reported only for http and https sources.
  if (remote) {
    const uint32_t rate = meter.GetKbps();
    EseSystemLogger::ReportBandwidthDownloadData(rate, m_task->getSubType());
    std::printf("averageRate : %d\n", static_cast<int32_t>(rate));
  }
  // 0 unless shouldContinueTransfer set another status.
  return status;
}

}  // namespace ese
