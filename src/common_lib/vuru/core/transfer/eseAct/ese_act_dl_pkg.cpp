#include "common_lib/vuru/core/transfer/eseAct/ese_act_dl_pkg.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <stdexcept>

#include "common_lib/qib/thread.h"

#include "common_lib/vuru/core/qavel/ese_qavel_bitmap.h"
#include "common_lib/vuru/core/task/ese_install_path.h"
#include "common_lib/vuru/core/task/ese_net_check.h"
#include "common_lib/vuru/core/task/ese_param_extraction.h"
#include "common_lib/vuru/core/task/ese_param_key.h"
#include "common_lib/vuru/core/task/ese_param_transaction.h"
#include "common_lib/vuru/core/task/ese_result.h"
#include "common_lib/vuru/core/task/ese_system_logger.h"
#include "common_lib/vuru/core/task/ese_task.h"
#include "common_lib/vuru/core/transfer/eseAct/ese_pkg_installer.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_buffer.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_file_ut.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_multipackage_reader.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_output_stream.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_reader.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_ut.h"
#include "platform/vyk_kernel.h"

namespace ese {

namespace {

constexpr int32_t kSourceNetwork = 0, kSourceUsb = 2;
constexpr int32_t kRunNotStarted = 0, kRunDownloading = 2, kRunDownloaded = 3, kRunInstalled = 4;
constexpr int32_t kErrInstallSkipped = static_cast<int32_t>(0x80990080u);

EseParamKey pkgKey(EseParamKey base, uint32_t index) { return EseParamPkgKey(base, index); }

// The durability work of a stored offset, done behind the copy so that
// the copy goes on meanwhile: the package synced, the blocks written before
// the offset claimed in the bitmap and committed, then the offset written
// to the record.  The copy claims nothing itself, so a commit never claims
// a block written after its sync began, and a stored offset has every byte
// before it on the disk and claimed.  One store at a time: the next one, a
// hand-over and the end wait for it.
//
// The package is synced through a descriptor of its own, opened before the
// copy writes: the kernel answers a failed write-back once per descriptor,
// and the copy's own write-back waits may have taken that answer.  After a
// failed sync nothing more is claimed.
class StoreBehind {
 public:
  StoreBehind(EseFileEx& package, EseQavelBitmap& bitmap, EseTaskProgressUpdater& updater, uint64_t from)
      : m_package(package), m_bitmap(bitmap), m_updater(updater), m_claimed(from), m_due(updater.lastStored()) {}
  ~StoreBehind() { wait(); }
  StoreBehind(const StoreBehind&) = delete;
  StoreBehind& operator=(const StoreBehind&) = delete;

  // Where the offset of the last store began, or of the last one in the
  // record when the record refused a later one.
  uint64_t due() const { return m_due; }

  // Waits for the store before, then starts storing `progress`; 0 or the
  // failure of the store before.
  int32_t start(const EseTaskProgressEx& progress) {
    int32_t rc = wait();
    if (rc != 0) return rc;
    m_due = progress.totalTransferred;
    m_worker.emplace(*this, progress);
    // Without a thread the store is done here.
    if (m_worker->Start() != 0) m_worker->store();
    return 0;
  }

  // The store under way finished; 0 or its failure.
  int32_t wait() {
    if (m_worker) {
      m_worker->Join();
      m_worker.reset();
    }
    if (m_record != 0) m_due = m_updater.lastStored();
    m_record = 0;
    const int32_t rc = m_failure;
    m_failure = m_syncFailure;
    return rc;
  }

  // Waits, then syncs, claims and commits up to `offset` here (the record
  // is the caller's).
  int32_t commit(uint64_t offset) {
    int32_t rc = wait();
    return rc != 0 ? rc : claim(offset);
  }

 private:
  class Worker : public qib::thread::Thread {
   public:
    static constexpr int32_t kPriority = 700;
    static constexpr uint32_t kStackSize = 0x4000;

    Worker(StoreBehind& owner, const EseTaskProgressEx& progress)
        : Thread(kPriority, kStackSize, "EseStoreBehind"), m_owner(owner), m_progress(progress) {}
    void store() {
      if ((m_owner.m_failure = m_owner.claim(m_progress.totalTransferred)) == 0)
        m_owner.m_record = m_owner.m_updater.store(m_progress);
    }

   protected:
    void Run() override { store(); }

   private:
    StoreBehind& m_owner;
    const EseTaskProgressEx m_progress;
  };

  int32_t claim(uint64_t offset) {
    if (m_syncFailure != 0) return m_syncFailure;
    int32_t rc = m_package.Sync();
    if (rc != 0) return m_syncFailure = rc;
    if (offset > m_claimed && (rc = m_bitmap.enableBlock(m_claimed, offset - m_claimed)) != 0) return rc;
    if ((rc = m_bitmap.commit()) != 0) return rc;
    m_claimed = offset;
    return 0;
  }

  EseFileEx& m_package;
  EseQavelBitmap& m_bitmap;
  EseTaskProgressUpdater& m_updater;
  uint64_t m_claimed;
  uint64_t m_due;
  std::optional<Worker> m_worker;
  // Written by the worker, read once it is joined.
  int32_t m_failure = 0;
  int32_t m_syncFailure = 0;
  int32_t m_record = 0;
};

bool isRemote(const esestring& url) {
  return url.compare(0, 7, "http://") == 0 || url.compare(0, 8, "https://") == 0;
}

// A JSON string literal of the text.
void quote(const esestring& text, esestring& out) {
  out += '"';
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", static_cast<unsigned>(c));
      out += esc;
    } else {
      out += c;
    }
  }
  out += '"';
}

// Reads until `want` bytes or the end of the source, so every piece but
// the package's last covers whole blocks.
int32_t readFull(EseReader& reader, uint8_t* area, uint64_t want, uint64_t& got) {
  got = 0;
  while (got < want) {
    uint64_t n = 0;
    int32_t rc = reader.read(area + got, want - got, &n);
    if (rc != 0) return rc;
    if (n == 0) break;
    got += n;
  }
  return 0;
}

}  // namespace

EseActDlPkg::~EseActDlPkg() {
  delete m_reader;
  m_reader = nullptr;
}

int32_t EseActDlPkg::getDataSource(int32_t& out) const { return getValue(ESE_PARAM_KEY_SOURCE_TYPE, out); }

int32_t EseActDlPkg::preProcess() {
  if (m_reader != nullptr) return kEseErrUnexpected;
  int32_t source = 0;
  int32_t rc = getDataSource(source);
  if (rc != 0) return rc;
  if (source == kSourceUsb) m_reader = new (std::nothrow) EseFileReader(&m_cancel);
  else if (source == kSourceNetwork) m_reader = new (std::nothrow) EseHttpReader(&m_cancel);
  else return kEseErrNotSupported;
  return m_reader != nullptr ? 0 : kEseErrOutOfMemory;
}

int32_t EseActDlPkg::postProcess() {
  delete m_reader;
  m_reader = nullptr;
  return 0;
}

int32_t EseActDlPkg::install(const esestring&, const esestring& outputPath) {
  int32_t rc = EsePkgInstaller::Install(outputPath.c_str());
  return rc < 0 ? rc : 0;
}

// Every package of the task in index order; key 501 names the one being
// worked on, so an attempt or a restart goes on where the last one ended.
int32_t EseActDlPkg::mainProcess() {
  if (m_cancel.isCancelled()) return fail(kEseErrCancelled);
  uint32_t count = 0, index = 0;
  if (getValue(ESE_PARAM_KEY_PACKAGE_COUNT, count) != 0) return fail(kEseErrUnexpected);
  int32_t rc = getValue(ESE_PARAM_KEY_PACKAGE_INDEX, index);
  if (rc == kEseErrKeyAbsent) index = 0;
  else if (rc != 0) return fail(kEseErrUnexpected);

  while (index < count) {
    switch (m_task->getRunStatus()) {
      case kRunNotStarted:
        if ((rc = setRunState(kRunDownloading)) != 0) return rc;
        [[fallthrough]];
      case kRunDownloading:
        if ((rc = download(index, count)) < 0) return rc;
        if ((rc = setRunState(kRunDownloaded)) != 0) return rc;
        [[fallthrough]];
      case kRunDownloaded:
        rc = installPackage(index);
        if (rc != 0 && rc != kErrInstallSkipped) return fail(rc);
        break;
      case kRunInstalled:
        return 0;
      default:
        return kEseErrUnexpected;
    }
    if (index + 1 >= count) return setRunState(kRunInstalled);
    // The next package: downloading first, then the index, so a stop in
    // between repeats this package's (finished) steps rather than
    // installing the next one unfetched.
    if ((rc = setRunState(kRunDownloading)) != 0) return rc;
    if ((rc = setValue(ESE_PARAM_KEY_PACKAGE_INDEX, index + 1)) != 0) return fail(rc);
    ++index;
  }
  return 0;
}

int32_t EseActDlPkg::queryFor(const esestring& url, esestring& out) const {
  out.clear();
  if (!isRemote(url)) return 0;
  // The query names the address the host resolves to, and no name
  // resolves before the uplink has its address.
  int32_t rc = util::EseNetCheck::waitIpObtained(&m_cancel, EseHttpReader::kIpWaitPolls);
  if (rc != 0) return rc;
  getCdnQuery(url.c_str(), out);
  return 0;
}

int32_t EseActDlPkg::download(uint32_t index, uint32_t count) {
  // Every network step of the package (open, manifest, header check,
  // pre-sizing, seek, copy) runs under one hold: the engine's end aborts
  // the step under way however a server holds it, and any later step at
  // once, also when it came before the hold was taken.  A step it ended
  // ends the download as a stop does, for the next start to take up.
  m_onEnd.emplace(m_cancel);
  const int32_t rc = fetch(index, count);
  const bool ended = m_onEnd && m_onEnd->aborted();
  m_onEnd.reset();
  return rc < 0 && ended ? fail(kEseErrCancelled) : rc;
}

int32_t EseActDlPkg::fetch(uint32_t index, uint32_t count) {
  int32_t rc = prepareManifest(index);
  if (rc != 0) return fail(rc);
  esestring manifest, url, query;
  // A stored manifest that cannot be read back or that the reader refuses
  // is dropped with the failure, so a later attempt fetches it again.
  if ((rc = getValue(pkgKey(ESE_PARAM_KEY_PKG_MANIFEST_URL, index), manifest)) != 0)
    return dropManifest(index, rc);
  if ((rc = getValue(pkgKey(ESE_PARAM_KEY_PKG_SOURCE, index), url)) != 0) return rc;
  if ((rc = queryFor(url, query)) != 0) return fail(rc);
  EseMultipackageReader reader(*m_reader, query);
  if ((rc = reader.SetHfsManifest(manifest.c_str())) != 0) return dropManifest(index, rc);
  esestring().swap(manifest);  // the reader holds what it needs; the heap is shared
  if ((rc = verifyHeader(index, reader)) != 0) return fail(rc);
  if ((rc = transfer(index, count, reader)) < 0) return fail(rc);
  return 0;
}

int32_t EseActDlPkg::dropManifest(uint32_t index, int32_t rc) {
  EseParamTransaction writer(m_task->getTaskId());
  if (writer.open() == 0 && writer.remove(pkgKey(ESE_PARAM_KEY_PKG_MANIFEST_URL, index)) == 0) writer.commit();
  return fail(rc);
}

int32_t EseActDlPkg::prepareManifest(uint32_t index) {
  if (m_cancel.isCancelled()) return fail(kEseErrCancelled);
  const EseParamKey key = pkgKey(ESE_PARAM_KEY_PKG_MANIFEST_URL, index);
  esestring manifest;
  int32_t rc = getValue(key, manifest);
  if (rc == 0) return 0;
  esestring url, query;
  if ((rc = getValue(pkgKey(ESE_PARAM_KEY_PKG_SOURCE, index), url)) != 0) return rc;
  const size_t dot = url.rfind('.');
  const esestring extension = dot == esestring::npos ? esestring() : url.substr(dot);
  if (extension.compare(0, 4, ".pkg") == 0 || extension.compare(0, 4, ".PKG") == 0) {
    if ((rc = queryFor(url, query)) != 0) return rc;
    esestring full = url + query;
    if ((rc = m_reader->open(full.c_str())) != 0) return rc;
    EsePkgInformation info;
    if ((rc = EseOzmResolver::GetPkgInfo(*m_reader, info)) != 0) return rc;
    char size[32];
    std::snprintf(size, sizeof size, "%" PRIu64, info.packageSize);
    manifest = "{\"numberOfSplitFiles\":1,\"pieces\":[{\"fileOffset\":0,\"fileSize\":";
    manifest += size;
    manifest += ",\"url\":";
    quote(url, manifest);
    manifest += "}]}";
  } else if (extension.compare(0, 5, ".json") == 0) {
    if ((rc = m_reader->open(url.c_str())) != 0) return rc;
    uint64_t length = 0;
    if ((rc = m_reader->getLength(&length)) != 0) return rc;
    // A manifest no engine string can hold is refused before anything is
    // copied; a smaller one is read straight into the string.
    if (length >= manifest.max_size()) return kEseErrOutOfMemory;
    try {
      manifest.resize(static_cast<size_t>(length));
    } catch (const std::bad_alloc&) {
      return kEseErrOutOfMemory;
    } catch (const std::length_error&) {
      return kEseErrOutOfMemory;
    }
    uint64_t got = 0;
    if ((rc = readFull(*m_reader, reinterpret_cast<uint8_t*>(manifest.data()), length, got)) != 0) return rc;
    if (got != length) return kEseErrEndOfPackage;
  } else {
    return kEseErrNotSupported;
  }
  return setValue(key, manifest);
}

int32_t EseActDlPkg::verifyHeader(uint32_t index, EseMultipackageReader& reader) {
  if (m_cancel.isCancelled()) return fail(kEseErrCancelled);
  bool verified = false;
  int32_t rc = getValue(pkgKey(ESE_PARAM_KEY_PKG_HEADER_VERIFIED, index), verified, false);
  if (rc != 0) return rc;
  if (verified) return 0;
  EsePkgInformation info;
  if ((rc = EseOzmResolver::GetPkgInfo(reader, info)) != 0) return rc;
  if ((rc = reader.VerifyPkgDigest(info.packageDigest)) != 0) return rc;
  // The total is the package's size, however often its header is checked.
  if ((rc = setValue(ESE_PARAM_KEY_LENGTH_TOTAL, info.packageSize)) != 0) return rc;
  EseTaskContentId contentId;
  if ((rc = getValue(ESE_PARAM_KEY_CONTENT_ID, contentId)) != 0) return rc;
  if (!contentId.IsEqual(info.contentId)) return kEseErrNotTheContent;
  if ((rc = validatePkgInformation(index, info)) != 0) return rc;
  if ((rc = onPkgInformationFixed(index, info)) != 0) return rc;
  uint64_t available = 0;
  if ((rc = EseFileUT::getAvailableFreeSpace(&available)) != 0) return rc;
  if (info.packageSize > available) return kEseErrNoFreeSpace;
  esestring titleId, outputPath, bitmapPath;
  if ((rc = info.contentId.GetTitleId(titleId)) != 0) return rc;
  if ((rc = getOutputPath(outputPath)) != 0) return rc;
  if ((rc = RequestUfsTruncate(outputPath.c_str(), info.packageSize, m_cancel)) != 0) return rc;
  if (m_cancel.isCancelled()) return kEseErrCancelled;
  if ((rc = EseTaskPathUtil::ChangeExtensionForQavelBitmap(outputPath, bitmapPath)) != 0) return rc;
  EseQavelBitmap::CreateParam param{};
  param.path = bitmapPath.c_str();
  std::strncpy(param.titleId, titleId.c_str(), sizeof param.titleId - 1);
  param.blockSize = EseQavelBitmap::kBlockSize;
  param.packageSize = info.packageSize;
  std::memcpy(param.digest, info.packageDigest, sizeof param.digest);
  if ((rc = EseQavelBitmap::Create(param)) != 0) return rc;
  EseParamTransaction writer(m_task->getTaskId());
  if ((rc = writer.open()) != 0 ||
      (rc = writer.set(pkgKey(ESE_PARAM_KEY_PKG_OUTPUT_PATH, index), outputPath)) != 0 ||
      (rc = writer.set(pkgKey(ESE_PARAM_KEY_PKG_BITMAP_PATH, index), bitmapPath)) != 0 ||
      (rc = writer.set(pkgKey(ESE_PARAM_KEY_PKG_SIZE, index), info.packageSize)) != 0 ||
      (rc = writer.set(pkgKey(ESE_PARAM_KEY_PKG_TRANSFERRED, index), uint64_t{0})) != 0 ||
      (rc = writer.set(pkgKey(ESE_PARAM_KEY_PKG_HEADER_VERIFIED, index), int32_t{1})) != 0)
    return rc;
  rc = writer.commit();
  return rc > 0 ? 0 : rc;
}

int32_t EseActDlPkg::buildContext(uint32_t index, DownloadContext& out) {
  EseParamExtraction record(m_task->getTaskId());
  int32_t rc = record.open();
  if (rc != 0) return rc;
  auto flag = [&](EseParamKey key, bool& value) {
    int32_t v = 0;
    int32_t r = record.get(key, v);
    value = r == 0 && v == 1;
    return r == kEseErrKeyAbsent ? 0 : r;
  };
  auto optional = [&](EseParamKey key, uint64_t& value) {
    value = 0;
    int32_t r = record.get(key, value);
    return r == kEseErrKeyAbsent ? 0 : r;
  };
  int32_t source = 0;
  out.index = index;
  if ((rc = record.get(ESE_PARAM_KEY_TITLE_ID, out.titleId)) != 0 ||
      (rc = record.get(pkgKey(ESE_PARAM_KEY_PKG_OUTPUT_PATH, index), out.outputPath)) != 0 ||
      (rc = record.get(pkgKey(ESE_PARAM_KEY_PKG_SIZE, index), out.size)) != 0 ||
      (rc = record.get(pkgKey(ESE_PARAM_KEY_PKG_TRANSFERRED, index), out.done)) != 0 ||
      (rc = flag(pkgKey(ESE_PARAM_KEY_PKG_HEADER_VERIFIED, index), out.headerVerified)) != 0 ||
      (rc = flag(pkgKey(ESE_PARAM_KEY_PKG_PREPROMOTED, index), out.prepromoted)) != 0 ||
      (rc = optional(pkgKey(ESE_PARAM_KEY_PKG_INFO_A, index), out.prepromoteOffset)) != 0 ||
      (rc = record.get(ESE_PARAM_KEY_SOURCE_TYPE, source)) != 0)
    return rc;
  out.handOverOff = true;
  out.handOverOffset = 0;
  if (source == kSourceNetwork) {
    int32_t off = 0;
    if ((rc = record.get(ESE_PARAM_KEY_CHUNK_TRACKING, off)) != 0) return rc;
    out.handOverOff = off == 1;
    if (!out.handOverOff && (rc = optional(pkgKey(ESE_PARAM_KEY_PKG_INFO_B, index), out.handOverOffset)) != 0)
      return rc;
  }
  return 0;
}

int32_t EseActDlPkg::transfer(uint32_t index, uint32_t count, EseMultipackageReader& reader) {
  if (m_cancel.isCancelled()) return fail(kEseErrCancelled);
  DownloadContext context;
  if (setValue(ESE_PARAM_KEY_PACKAGE_INDEX, index) != 0 || buildContext(index, context) != 0)
    return fail(kEseErrUnexpected);
  if (context.size == 0 || context.done >= context.size) return 0;
  int32_t rc = copy(context, count, reader);
  return rc < 0 ? rc : 0;
}

int32_t EseActDlPkg::prepromote(DownloadContext& context) {
  int32_t rc = EseUT::waitForSystemReady(&m_cancel);
  if (rc != 0) return rc;
  rc = EsePkgInstaller::Prepromote(context.outputPath.c_str());
  if (rc == kEseErrNotSupported) return 0;
  if (rc < 0) return rc;
  context.prepromoted = true;
  return setValue(pkgKey(ESE_PARAM_KEY_PKG_PREPROMOTED, context.index), true);
}

int32_t EseActDlPkg::copy(DownloadContext& context, uint32_t count, EseMultipackageReader& reader) {
  int64_t position = 0;
  int32_t rc = reader.seek(static_cast<int64_t>(context.done), 0, &position);
  if (rc != 0) return fail(rc);
  EseFileEx package;
  if ((rc = package.Open(context.outputPath.c_str(), VYK_KERNEL_O_RDONLY)) != 0) return fail(rc);
  EseOutputStream out;
  if ((rc = out.OpenLocalFile(context.outputPath.c_str())) != 0) return fail(rc);
  if (context.done != 0 && (rc = out.SeekSet(static_cast<int64_t>(context.done))) != 0) return fail(rc);

  // The record's item is this package, so the stored offset is its own.
  EseTaskProgressEx progress{context.size, context.done, context.size, context.done, context.index, count};
  EseTaskProgressUpdater updater(*this, m_task->getTaskId());
  updater.TransferStarted(progress);

  esestring bitmapPath;
  EseQavelBitmap bitmap;
  if ((rc = EseTaskPathUtil::ChangeExtensionForQavelBitmap(context.outputPath, bitmapPath)) != 0 ||
      (rc = bitmap.open(bitmapPath.c_str())) != 0)
    return fail(rc);
  EseBuffer buffer;
  if (buffer.resize(kBlockSize) != 0) return fail(kEseErrOutOfMemory);
  EseSystemLogger::Bandwidth meter;
  meter.StartLog();
  StoreBehind behind(package, bitmap, updater, context.done);
  auto commit = [&]() { return behind.commit(context.done); };

  // Whatever ends the loop, the blocks written so far are committed, so a
  // later attempt skips them.
  auto loop = [&]() -> int32_t {
    while (context.done < context.size) {
      // The engine's end stops the copy as a stop does, so that the end
      // waits for one block, not for the package, and the next start takes
      // the task up from the offset stored below.
      if (m_cancel.isCancelled() || EseUT::isShutdownRequested()) return kEseErrCancelled;
      int32_t r = 0;
      if (context.prepromoteOffset != 0 && !context.prepromoted && context.done >= context.prepromoteOffset &&
          (r = prepromote(context)) != 0)
        return r;
      if (!context.handOverOff && context.handOverOffset != 0 && context.done >= context.handOverOffset &&
          (context.prepromoteOffset == 0 || context.prepromoted)) {
        if ((r = commit()) != 0) return r;
        // The hand-over's transfer has an end of its own; an abort that
        // came before this would fail its reads.
        m_onEnd.reset();
        if (EseUT::isShutdownRequested()) return kEseErrCancelled;
        VykVuruTaskProgress before{};
        m_task->getProgress(&before);
        if ((r = handOver(context, reader, updater, bitmap)) < 0) return r;
        VykVuruTaskProgress after{};
        m_task->getProgress(&after);
        if (after.totalTransferred > before.totalTransferred) {
          const uint64_t moved = after.totalTransferred - before.totalTransferred;
          meter.TransferLog(moved);
          meter.EndLog();
          const uint32_t rate = meter.GetKbps();
          EseSystemLogger::ReportBandwidthDownloadData(rate, m_task->getSubType());
          std::printf("Task %08x : averageRate : %d size : %llu\n", static_cast<uint32_t>(m_task->getTaskId()),
                      static_cast<int32_t>(rate), static_cast<unsigned long long>(moved));
          std::fflush(stdout);
        }
        return 1;
      }
      const uint64_t want = context.size - context.done < kBlockSize ? context.size - context.done : kBlockSize;
      uint64_t got = 0;
      if ((r = readFull(reader, buffer.begin(), want, got)) != 0) return r;
      // A source that ends before the package does is a failure, not an end.
      if (got != want) return kEseErrEndOfPackage;
      // Blocks written here are claimed by the store that follows them.
      if (bitmap.IsBlockEnabled(context.done, got, nullptr)) {
        r = out.SeekCur(static_cast<int64_t>(got));
      } else {
        r = out.Write(buffer.begin(), got);
      }
      if (r != 0) return r;
      context.done += got;
      progress.itemTransferred = progress.totalTransferred = context.done;
      if (context.done - behind.due() >= EseTaskProgressUpdater::kStoreStep && (r = behind.start(progress)) != 0)
        return r;
      TransferProgressed(progress);
      meter.TransferLog(got);
    }
    return 0;
  };
  rc = loop();
  if (rc == 1) return 0;  // handed over
  if (rc != 0) {
    // The next attempt goes on from here with a ranged request.
    if (commit() == 0) storeProgress(m_task->getTaskId(), progress);
    return fail(rc);
  }
  if ((rc = commit()) != 0) return fail(rc);
  updater.TransferEnded(progress);
  meter.EndLog();
  const uint32_t rate = meter.GetKbps();
  EseSystemLogger::ReportBandwidthDownloadData(rate, m_task->getSubType());
  std::printf("Task %08x : averageRate : %d\n", static_cast<uint32_t>(m_task->getTaskId()),
              static_cast<int32_t>(rate));
  std::fflush(stdout);
  return 0;
}

int32_t EseActDlPkg::installPackage(uint32_t index) {
  int32_t rc = EseUT::waitForSystemReady(&m_cancel);
  if (m_cancel.isCancelled()) return fail(kEseErrCancelled);
  if (rc != 0) return rc;
  esestring outputPath, titleId;
  if ((rc = getValue(pkgKey(ESE_PARAM_KEY_PKG_OUTPUT_PATH, index), outputPath)) != 0) return rc;
  if ((rc = getValue(ESE_PARAM_KEY_TITLE_ID, titleId)) != 0) return rc;
  if (!canInstall(titleId, outputPath)) return kEseStopWithoutError;
  m_task->ProhibitCancel();
  rc = preInstall(titleId, outputPath);
  if (rc != 0 && rc != kErrInstallSkipped) {
    setRetryBlocked(false);
  } else {
    rc = install(titleId, outputPath);
    if (rc == kEseErrNotSupported) {
      rc = kEseStopWithoutError;
    } else if (rc != 0) {
      setRetryBlocked(false);
    } else if ((rc = postInstall(titleId, outputPath)) != 0) {
      setRetryBlocked(false);
    }
  }
  m_task->AllowCancel();
  return rc;
}

}  // namespace ese
