// The network action's main process: the package's pieces prepared from
// the task record, then the loop serving the model's to-do list.
#include <sys/stat.h>

#include <cstdio>
#include <new>

#include "common_lib/vuru/core/qavel/ese_act_qavel.h"
#include "common_lib/vuru/core/qavel/ese_act_qavel_context.h"
#include "common_lib/vuru/core/qavel/ese_act_qavel_eta.h"
#include "common_lib/vuru/core/qavel/ese_qavel_bitmap.h"
#include "common_lib/vuru/core/qavel/ese_qavel_chunk_resolver.h"
#include "common_lib/vuru/core/qavel/ese_qavel_ut.h"
#include "common_lib/vuru/core/qavel/vyk_qavel_result.h"
#include "common_lib/vuru/core/task/ese_install_path.h"
#include "common_lib/vuru/core/task/ese_param_extraction.h"
#include "common_lib/vuru/core/task/ese_param_key.h"
#include "common_lib/vuru/core/task/ese_result.h"
#include "common_lib/vuru/core/task/ese_task_qavel.h"
#include "common_lib/vuru/core/transfer/eseAct/ese_ozm_resolver.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_buffer.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_file_ut.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_multipackage_reader.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_output_stream.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_reader.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_ut.h"
#include "platform/link_stat.h"

namespace ese {

namespace {

constexpr int32_t kPkgStride = 32;
constexpr uint32_t kTransferBuffer = 65536;

bool isRemote(const esestring& url) {
  return url.compare(0, 7, "http://") == 0 || url.compare(0, 8, "https://") == 0;
}

bool startsWith(const esestring& text, const esestring& prefix) {
  return text.size() > prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// A package path of the record must be absolute, stay inside the title's
// application or patch folder once "." and ".." are resolved, and pass
// through no symbolic link below "/user": the data-root mapping would
// take a relative path as it is, and a link would lead the writes
// elsewhere.  The checked, normalised path replaces the given one.
int32_t checkPackagePath(const esestring& titleId, esestring& path) {
  if (path.empty() || path[0] != '/') return kEseErrInvalidArgument;
  esestring normal = path;
  EseUT::normalize(normal);
  if (normal.empty()) return kEseErrInvalidArgument;
  esestring appDir, patchDir;
  if (EseTaskPathUtil::GetAppDirectoryName(titleId, appDir) != 0 ||
      EseTaskPathUtil::GetPatchDirectoryName(titleId, patchDir) != 0)
    return kEseErrInvalidArgument;
  appDir += '/';
  patchDir += '/';
  if (!startsWith(normal, appDir) && !startsWith(normal, patchDir)) return kEseErrInvalidArgument;
  // Every folder from "/user" down, then the file itself.
  for (size_t at = normal.find('/', 1); ; at = normal.find('/', at + 1)) {
    const esestring part = at == esestring::npos ? normal : normal.substr(0, at);
    struct stat st {};
    if (vykKernelLinkStat(part.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return kEseErrInvalidArgument;
    if (at == esestring::npos) break;
  }
  path = normal;
  return 0;
}

}  // namespace

// Everything one run of the main process owns, on the engine heap (the
// worker's stack is small).  Members go in reverse order of declaration:
// the estimator and the contexts before what they point to.
struct EseActQavel::Run : public EseHeapObj {
  Run(EseActQavel& action)
      : http(&action.getActionCancel()),
        readerA(http, queryA),
        readerB(http, queryB),
        statusA(action, ESE_PARAM_KEY_QAVEL_LOCUS_0),
        statusB(action, ESE_PARAM_KEY_QAVEL_LOCUS_1),
        digestA(action, ESE_PARAM_KEY_QAVEL_MCHUNK_0),
        digestB(action, ESE_PARAM_KEY_QAVEL_MCHUNK_1) {}

  esestring queryA, queryB;
  EseHttpReader http;
  EseMultipackageReader readerA;
  EseMultipackageReader readerB;
  EseOutputStream output;
  EseQavelChunkResolver resolverA, resolverB;
  EseQavelBitmap bitmapA, bitmapB;
  ChunkStatus statusA, statusB;
  MicroChunkStatus digestA, digestB;
  QavelContext* contextA = nullptr;
  QavelContext* contextB = nullptr;
  EseTaskProgressUpdater* updater = nullptr;
  EtaCalculator* eta = nullptr;
  EseBuffer buffer;
};

int32_t EseActQavel::mainProcess() {
  int32_t rc = setRunState(2);
  if (rc != 0) return rc;
  esestring titleId;
  if ((rc = getValue(ESE_PARAM_KEY_TITLE_ID, titleId)) != 0) return rc;

  Run* run = new (std::nothrow) Run(*this);
  if (run == nullptr) return kEseErrOutOfMemory;
  rc = prepare(*run, titleId);
  if (rc == 0) rc = serve(*run);
  finish(*run);
  delete run;
  return rc;
}

int32_t EseActQavel::prepare(Run& run, const esestring& titleId) {
  // What the record or the package says does not change by itself: such
  // a refusal stops the task with its code instead of running it again.
  // Memory that ran short may be there on the next run.
  auto refuse = [this](int32_t rc) {
    if (rc != kEseErrOutOfMemory && rc != kEseErrNoMemory && rc != kVykQavelErrNoMemory) setRetryBlocked(false);
    return rc;
  };
  try {
    int32_t kind = 0;
    uint32_t packages = 0;
    esestring manifestA, urlA, manifestB, urlB;
    {
      EseParamExtraction record(m_task->getTaskId());
      int32_t rc = record.open();
      if (rc != 0) return rc;
      if ((rc = record.get(ESE_PARAM_KEY_QAVEL_TYPE, kind)) != 0) return refuse(rc);
      m_kind = kind;
      if ((rc = record.get(ESE_PARAM_KEY_PACKAGE_COUNT, packages)) != 0) return refuse(rc);
      if (packages != 1 && packages != 2) return refuse(kEseErrUnexpected);
      if ((rc = record.get(ESE_PARAM_KEY_PKG_MANIFEST_URL, manifestA)) != 0 ||
          (rc = record.get(ESE_PARAM_KEY_PKG_OUTPUT_PATH, m_path_a)) != 0 ||
          (rc = record.get(ESE_PARAM_KEY_PKG_SOURCE, urlA)) != 0)
        return refuse(rc);
      if (packages == 2) {
        rc = record.get(ESE_PARAM_KEY_PKG_MANIFEST_URL + kPkgStride, manifestB);
        if (rc != 0 && rc != kEseErrKeyAbsent) return refuse(rc);
        if ((rc = record.get(ESE_PARAM_KEY_PKG_OUTPUT_PATH + kPkgStride, m_path_b)) != 0) return refuse(rc);
        rc = record.get(ESE_PARAM_KEY_PKG_SOURCE + kPkgStride, urlB);
        if (rc != 0 && rc != kEseErrKeyAbsent) return refuse(rc);
      }
    }
    int32_t rc = checkPackagePath(titleId, m_path_a);
    if (rc == 0 && packages == 2) rc = checkPackagePath(titleId, m_path_b);
    if (rc != 0) return refuse(rc);

    // Where the chunk table lies.
    esestring tablePath;
    uint64_t tableOffset = 0, tableSize = 0;
    EsePkgInformation info;
    if (packages == 2) {
      EseFileReader file(this);
      if ((rc = file.open(m_path_b.c_str(), 0)) != 0) return rc;
      if ((rc = EseOzmResolver::GetPkgInfo(file, info)) != 0) return rc;
      if (!info.firstChunkTable.present || !info.secondChunkTable.present) return refuse(kEseErrUnexpected);
      tablePath = m_path_b;
    } else {
      if (!EseFileUT::IsFileExists(m_path_a.c_str())) {
        m_task->SetAutoDelete(true);
        return refuse(kEseErrUnexpected);
      }
      EseFileReader file(this);
      if ((rc = file.open(m_path_a.c_str(), 0)) != 0) return rc;
      if ((rc = EseOzmResolver::GetPkgInfo(file, info)) != 0) return rc;
      if (!info.firstChunkTable.present) return refuse(kEseErrUnexpected);
      tablePath = m_path_a;
    }
    tableOffset = info.firstChunkTable.offset;
    tableSize = info.firstChunkTable.size;

    // The content queries; their failures leave the query as it came.
    if (isRemote(urlA)) getCdnQuery(urlA.c_str(), run.queryA);
    if (isRemote(urlB)) getCdnQueryGamePatch(urlB.c_str(), run.queryB);
    if ((rc = run.readerA.SetHfsManifest(manifestA.c_str())) != 0) return refuse(rc);

    {
      EseFileReader file(this);
      if ((rc = file.open(tablePath.c_str(), 0)) != 0) return rc;
      if ((rc = run.resolverA.Load(file, tableOffset, tableSize)) != 0) return refuse(rc);
    }
    if ((rc = m_engine.setChunkList(run.resolverA.getChunkList())) != 0) return rc;
    restoreToDoList(run.resolverA);  // a failure leaves the model as it is
    m_qavel_task->setQavel(&m_engine);

    EsePkgInformation infoA;
    {
      EseFileReader file(this);
      if ((rc = file.open(m_path_a.c_str(), 0)) != 0) return rc;
      if ((rc = EseOzmResolver::GetPkgInfo(file, infoA)) != 0) return rc;
    }
    // A table naming bytes past the package's end could never be served.
    if (!run.resolverA.validityCheck(infoA.packageSize)) return refuse(kEseErrUnexpected);
    esestring bitmapPath;
    if ((rc = EseTaskPathUtil::ChangeExtensionForQavelBitmap(m_path_a, bitmapPath)) != 0) return rc;
    if ((rc = run.bitmapA.open(bitmapPath.c_str())) != 0) return refuse(rc);
    if ((rc = run.statusA.Load()) != 0) return rc;

    run.updater = new (std::nothrow)
        EseTaskProgressUpdater(static_cast<IEseTaskProgressListener&>(*this), m_task->getTaskId());
    run.contextA = new (std::nothrow) QavelContext(*this, m_engine, m_handler, run.readerA, run.output,
                                                   run.resolverA, run.bitmapA, run.statusA, run.digestA);
    run.contextB = new (std::nothrow) QavelContext(*this, m_engine, m_handler, run.readerB, run.output,
                                                   run.resolverB, run.bitmapB, run.statusB, run.digestB);
    if (run.updater == nullptr || run.contextA == nullptr || run.contextB == nullptr)
      return kEseErrOutOfMemory;
    run.eta = new (std::nothrow) EtaCalculator(*run.contextA, *run.updater, &EseUT::getTimeofday);
    if (run.eta == nullptr) return kEseErrOutOfMemory;
    m_engine.setEtaCalculator(run.eta);
    if (run.buffer.resize(kTransferBuffer) != 0) return kEseErrOutOfMemory;

    EseQavelToDoList todo;
    if ((rc = m_engine.GetToDoList(todo)) < 0) return rc;
    uint64_t installed = 0, total = 0;
    if ((rc = EseQavelUT::ReflectProgress(todo, run.resolverA, run.statusA.list(), run.bitmapA, installed,
                                          total)) < 0)
      return rc;
    // Two packages counted even for one: what the progress records say.
    m_progress = EseTaskProgressEx{total, installed, total, installed, 0, 2};
    run.eta->TransferStarted(m_progress);
    return 0;
  } catch (const std::bad_alloc&) {
    return kEseErrOutOfMemory;
  }
}

// One pause between passes that found nothing to do now or failed, whether
// a game runs or not: without it the loop would ask the model again at
// once, for as long as no flag changes.
void EseActQavel::pace() { m_condition.Pause(EseQavelInstallSpeedHandler::PauseMs()); }

int32_t EseActQavel::serve(Run& run) {
  const uint32_t taskId = static_cast<uint32_t>(m_task->getTaskId());
  for (;;) {
    if (EseUT::isShutdownRequested()) break;
    m_condition.ClearModified();
    for (;;) {
      // An engine that ends joins this worker: nothing more is served.
      if (m_condition.IsCancelled() || m_condition.IsModified() || EseUT::isShutdownRequested()) break;
      if (m_condition.AreTransfersHeld()) {
        m_condition.WaitForResume();
        continue;
      }
      VykQavelToDo entry{};
      if (!m_engine.PeekToDo(entry)) break;
      if (m_kind != ESE_QAVEL_TYPE_NETWORK) {
        pace();
        continue;
      }
      if (run.statusA.locus(entry.chunkId) != ESE_QAVEL_LOCUS_INSTALLED) {
        int32_t rc = run.output.OpenLocalFile(m_path_a.c_str());
        if (rc != 0) return rc;
        rc = EseQavelUT::TransferChunk(entry, *this, run.buffer, *run.contextA, m_progress, *run.eta);
        if (rc < 0) {
          pace();
          continue;
        }
      }
      int32_t rc = m_engine.setLocusValue(entry.chunkId, ESE_QAVEL_LOCUS_INSTALLED);
      if (rc != 0) return rc;
      std::printf("chunk[%4u] is ready. (network: %08x)\n", entry.chunkId, taskId);
      std::fflush(stdout);
    }
    if (m_condition.IsCancelled() || EseUT::isShutdownRequested()) break;
    m_condition.WaitForGameStop();
    if (!m_condition.IsGameRunning()) break;
  }
  return kEseStopWithoutError;
}

void EseActQavel::finish(Run& run) {
  // No forwarded call may still be asking the estimator when it goes.
  withdrawModel();
  m_engine.setEtaCalculator(nullptr);
  delete run.eta;
  run.eta = nullptr;
  run.buffer.resize(0);
  delete run.contextA;
  delete run.contextB;
  delete run.updater;
  run.contextA = run.contextB = nullptr;
  run.updater = nullptr;
}

}  // namespace ese
