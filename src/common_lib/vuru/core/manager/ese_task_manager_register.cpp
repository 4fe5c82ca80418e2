// Task registration: each kind's checks, its duplicate rule, the context
// the factory turns into the task's record, and the common end that
// queues the new task.
#include <sys/stat.h>

#include <cstring>
#include <new>

#include "common_lib/qib/local_file.h"
#include "common_lib/vuru/core/manager/ese_task_manager.h"
#include "common_lib/vuru/core/qavel/ese_qavel_bd_copy_bitmap.h"
#include "common_lib/vuru/core/qavel/ese_qavel_bitmap.h"
#include "common_lib/vuru/core/qavel/ese_qavel_chunk_resolver.h"
#include "common_lib/vuru/core/qavel/vyk_qavel_result.h"
#include "common_lib/vuru/core/task/ese_install_path.h"
#include "common_lib/vuru/core/task/ese_result.h"
#include "common_lib/vuru/core/task/ese_task.h"
#include "common_lib/vuru/core/task/ese_task_value.h"
#include "common_lib/vuru/core/transfer/eseAct/ese_ozm_resolver.h"
#include "common_lib/vuru/core/transfer/eseAct/ese_ozm_util.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_file_ut.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_reader.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_rtc.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_ut.h"
#include "platform/link_stat.h"

namespace ese {
namespace {

// Shown in front of the name of a package fetched in its finalized form.
constexpr char kFinalizedMark[] = "[\xE2\x98\x85]";
// A patch copied from storage carries no version: the highest one.
constexpr char kStoragePatchVersion[] = "99.99";
// Prefix that a storage copy's normalised path must start with. storagePackagePath compares the
// path against it without the trailing zero, so "/mnt/usb/" itself is too short to pass.
constexpr char kStorageArea[] = "/mnt/usb/";
// Value written to every chunk's locus entry when a task copies a package from the disc.
constexpr int8_t kLocusFromDisc = 2;
// Item i takes the record keys 5000 + 32 i; an item's values are read back
// by an index of 0 to 31 only, so no task holds more items.
constexpr uint32_t kItemLimit = EseTask::kInfoItemLimit;

bool has(int32_t option, int32_t bit) { return (option & bit) != 0; }
const char* orEmpty(const char* text) { return text != nullptr ? text : ""; }

// Reads the real-time clock into out. On a non-zero rc it returns that code and leaves out as it
// was.
int32_t currentTick(uint64_t& out) {
  VykRtcTick tick = 0;
  int32_t rc = EseRtc::getCurrentTick(&tick);
  if (rc != 0) return rc;
  out = static_cast<uint64_t>(tick);
  return 0;
}

// Duplicate rules.  A download task compares content only for the package
// sub types; a play-while-installing task always does.
bool notPatchSameContent(EseTask* t, const EseTaskContentId& id) {
  // A game or add-on task is blocked by any queued non-patch task for the same content. A patch of
  // that content does not block it.
  return t->getSubType() != VYK_VURU_TASK_SUB_TYPE_GAME_PATCH && t->IsEqualContentID(id);
}
// A finished patch task of the same content no longer counts, so a new patch may be queued while
// the old record is still in the queue.
bool unfinishedPatchSameContent(EseTask* t, const EseTaskContentId& id) {
  return t->getSubType() == VYK_VURU_TASK_SUB_TYPE_GAME_PATCH && t->IsEqualContentID(id) &&
         t->getState() != VYK_VURU_TASK_STATE_FINISHED;
}

// The package file of a copy from storage: normalised, below the USB
// folder and reached without a symbolic link, so that no other file of the
// console can be named for copying.
int32_t storagePackagePath(const char* url, esestring& out) {
  // A null URL is refused. No other input check runs before normalising.
  if (url == nullptr) return kEseErrInvalidArgument;
  out = url;
  constexpr size_t kAreaLength = sizeof(kStorageArea) - 1;
  // The check runs on the normalised text, so a path like "/mnt/usb/../x" cannot pass the prefix
  // test unless normalize keeps it below the area.
  if (EseTaskPathUtil::normalize(out) != 0 || out.size() <= kAreaLength ||
      out.compare(0, kAreaLength, kStorageArea) != 0)
    return kEseErrInvalidArgument;
  // Checks each prefix ending at a '/' after the area, then the whole path. For example,
  // "/mnt/usb/a/b.pkg" checks "/mnt/usb/a" and then "/mnt/usb/a/b.pkg". When find gives npos, the
  // esestring constructor takes the full text.
  for (size_t end = out.find('/', kAreaLength);; end = out.find('/', end + 1)) {
    esestring part(out, 0, end);
    struct stat st;
    // A part that cannot be stat'ed is not refused here. A missing file is caught later, when its
    // size is read.
    if (vykKernelLinkStat(part.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return kEseErrInvalidArgument;
    if (end == esestring::npos) break;
  }
  return 0;
}

// The folder with its parents when it is missing.
int32_t makeFolder(const esestring& path) {
  // An existing folder is not touched, and its mode is left as it is.
  if (EseFileUT::IsDirectoryExists(path.c_str())) return 0;
  int32_t rc = EseFileUT::createDir(path.c_str(), 0777, true);
  // The folder may appear between the check and the create call. That result is also taken as
  // success.
  return rc == kFrameworkDirExists ? 0 : rc;
}

// Zero-fills the field and copies at most N - 1 bytes, so the last byte is always zero. For
// example, with N = 10 and a 12-character title, 9 bytes are copied and out[9] stays 0.
template <size_t N>
void copyTitleId(char (&out)[N], const esestring& titleId) {
  std::memset(out, 0, N);
  std::memcpy(out, titleId.data(), titleId.size() < N - 1 ? titleId.size() : N - 1);
}

// Game package and add-on: checks, duplicates and the URL, by entitlement
// when the client gives none that can be fetched.
template <class Context>
int32_t prepareContext(const VykVuruDownloadParam& param, Context& context, EseTaskQueue& downloads,
                       EseTaskQueue& qavels) {
  // Option bits are read before any check. A refused request leaves the context half-filled, and
  // the callers then discard it.
  context.source = 0;
  context.hidden = has(param.option, VYK_VURU_DOWNLOAD_OPTION_HIDDEN);
  context.kindFlag22 = has(param.option, VYK_VURU_DOWNLOAD_OPTION_FLAG_22);
  context.noCdnQuery = has(param.option, VYK_VURU_DOWNLOAD_OPTION_NO_CDN_QUERY);
  // The user is checked first, so a bad user id fails even when the content id is also bad.
  if (!EseTaskValueValidator::isValidUserId(param.userId)) return kEseErrInvalidArgument;
  EseTaskContentId id;
  // The client's id must parse as a content id. The parse error code is returned as is.
  int32_t rc = id.Assign(param.id);
  if (rc != 0) return rc;
  auto duplicate = [&id](EseTask* t) { return notPatchSameContent(t, id); };
  // Both the download and the qavel queue are searched with the same rule, so a
  // play-while-installing task for the content also blocks the download.
  if (downloads.isExists(duplicate) || qavels.isExists(duplicate)) return kEseErrDuplicate;
  context.contentId = id.get();
  context.userId = param.userId;
  // A usable client URL means the client's name and icon are taken as they are. Otherwise all
  // three come from the entitlement metadata, and the client's texts are ignored.
  if (EseTaskValueValidator::isValidContentUrl(param.contentUrl)) {
    context.url = param.contentUrl;
    // The interfaces may hand over null texts: they read as "".
    context.title = orEmpty(param.contentName);
    context.iconPath = orEmpty(param.iconPath);
    if ((rc = currentTick(context.registrationValue)) != 0) return rc;
    // The finalized mark is only added in fake-finalized mode, and only on this branch. A title
    // taken from metadata never gets it.
    if (EseUT::isFakeFinalized() && EseOzmDebugUT::fakeFinalizedPackageManifest(context.url))
      context.title.insert(0, kFinalizedMark);
    return 0;
  }
  EseNewEntitlementMeta meta;
  // A metadata lookup failure ends registration with that code, before any tick is read.
  if ((rc = EseOzmResolver::getNewEntitlementMeta(param.userId, id.get().c_str(), meta)) != 0) return rc;
  context.url = meta.packageUrl;
  context.title = meta.name;
  context.iconPath = meta.iconUrl;
  return currentTick(context.registrationValue);
}

// Queues a task the factory made; a refused task leaves only its flagged
// folder behind.
int32_t dispatchNewTask(EseTaskDispatcher& dispatcher, EseTask* task, int32_t& taskId) {
  // The task is handed to the dispatcher whole. On failure its folder is flagged and its reference
  // released here, so the caller must not use task afterwards.
  int32_t rc = dispatcher.Invoke(*task);
  if (rc != 0) {
    EseTaskFactory::DeleteTaskFolder(task->getTaskId());
    EseTask::Release(task);
    return rc;
  }
  // taskId is written only on success. On failure the caller's value is left as it was.
  taskId = task->getTaskId();
  return 0;
}

template <class Body>
int32_t guarded(Body body) {
  // Turns an allocation failure anywhere in the body into kEseErrOutOfMemory. Other exceptions
  // pass through unchanged.
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return kEseErrOutOfMemory;
  }
}

}  // namespace

int32_t EseTaskManager::registerDownloadPkg(const VykVuruDownloadParam& param, int32_t& taskId) {
  return guarded([&] {
    // Free space is checked before any argument, so a full disk wins over a bad request.
    int32_t rc = EseFileUT::CheckUserFreeSpace();
    if (rc != 0) return rc;
    EseTaskContextPkg context;
    context.subType = VYK_VURU_TASK_SUB_TYPE_PKG_AUTO;
    if ((rc = prepareContext(param, context, m_download_queue, m_qavel_queue)) != 0) return rc;
    // The scenario id is copied only when the option bit is set and the pointer is non-null. The
    // flag can stay set with an empty id.
    context.scenarioGiven = has(param.option, VYK_VURU_DOWNLOAD_OPTION_QAVEL_SCENARIO);
    if (context.scenarioGiven != 0 && param.qavelScenarioId != nullptr)
      context.scenarioId = param.qavelScenarioId;
    EseTask* task = nullptr;
    if ((rc = m_factory.CreateNewTaskDownloadPkg(context, task)) != 0) return rc;
    // This check runs only after the factory has made the task and its folder, so a refusal must
    // flag that folder and release the task itself.
    if (isProhibitedRegisterTask(param.id)) {
      EseTaskFactory::DeleteTaskFolder(task->getTaskId());
      EseTask::Release(task);
      return kEseErrDuplicate;
    }
    return dispatchNewTask(m_dispatcher, task, taskId);
  });
}

int32_t EseTaskManager::registerDownloadGameAc(const VykVuruDownloadParam& param, int32_t& taskId) {
  return guarded([&] {
    int32_t rc = EseFileUT::CheckUserFreeSpace();
    if (rc != 0) return rc;
    EseTaskContextGameAc context;
    if ((rc = prepareContext(param, context, m_download_queue, m_qavel_queue)) != 0) return rc;
    // An add-on never carries a scenario, whatever option bits the client passed.
    context.scenarioGiven = 0;
    EseTask* task = nullptr;
    if ((rc = m_factory.CreateNewTaskDownloadGameAc(context, task)) != 0) return rc;
    return dispatchNewTask(m_dispatcher, task, taskId);
  });
}

int32_t EseTaskManager::registerDownloadGamePatch(const VykVuruDownloadPatchParam& param,
                                                  int32_t& taskId) {
  return guarded([&] {
    int32_t rc = EseFileUT::CheckUserFreeSpace();
    if (rc != 0) return rc;
    // A patch needs 1 to kItemLimit items. For example, with a limit of 32, 0 or 33 items are
    // refused.
    if (param.itemCount == 0 || param.itemCount > kItemLimit) return kEseErrInvalidArgument;
    // Package types 0 and 1 take exactly one item. A count of 2 gets kEseErrNotSupported rather
    // than an argument error.
    if (param.packageType <= 1 && param.itemCount > 1) return kEseErrNotSupported;
    EseTaskContentId id;
    if ((rc = id.Assign(param.contentId)) != 0) return rc;
    // Only the download queue is searched for patches. The qavel queue is not consulted here.
    if (m_download_queue.isExists([&id](EseTask* t) { return unfinishedPatchSameContent(t, id); }))
      return kEseErrDuplicate;
    // The name and every URL are checked only after the duplicate test, so a duplicate request
    // with bad texts reports kEseErrDuplicate.
    if (param.contentName == nullptr || *param.contentName == '\0') return kEseErrInvalidArgument;
    if (param.items == nullptr) return kEseErrInvalidArgument;
    for (uint32_t i = 0; i < param.itemCount; ++i) {
      const char* url = param.items[i].url;
      if (url == nullptr || *url == '\0') return kEseErrInvalidArgument;
    }
    EseTaskContextGamePatch context;
    context.contentId = id.get();
    context.title = param.contentName;
    context.iconPath = orEmpty(param.iconPath);
    // The record's six bytes need not end in a zero.
    char version[sizeof(param.patchVersion) + 1] = {};
    std::memcpy(version, param.patchVersion, sizeof(param.patchVersion));
    context.version.Assign(version);
    context.source = 0;
    context.kindFlag20 = has(param.option, VYK_VURU_DOWNLOAD_PATCH_OPTION_FLAG_20);
    context.hidden = has(param.option, VYK_VURU_DOWNLOAD_PATCH_OPTION_HIDDEN);
    const bool finalized = EseUT::isFakeFinalized();
    // Collects one mark per item whose manifest is fake-finalized. For example, 3 items with 2
    // marked give the title two marks in front, while the URLs keep the client's order.
    esestring marks;
    for (uint32_t i = 0; i < param.itemCount; ++i) {
      esestring url = param.items[i].url;
      if (finalized && EseOzmDebugUT::fakeFinalizedPackageManifest(url)) marks += kFinalizedMark;
      context.urls.push_back(url);
    }
    context.title.insert(0, marks);
    EseTask* task = nullptr;
    if ((rc = m_factory.CreateNewTaskDownloadGamePatch(context, task)) != 0) return rc;
    return dispatchNewTask(m_dispatcher, task, taskId);
  });
}

int32_t EseTaskManager::registerCopyPkgFromStorage(const VykVuruDownloadParam& param,
                                                   int32_t& taskId) {
  return guarded([&] {
    int32_t rc = EseFileUT::CheckUserFreeSpace();
    if (rc != 0) return rc;
    if (!EseTaskValueValidator::isValidUserId(param.userId)) return kEseErrInvalidArgument;
    esestring path;
    if ((rc = storagePackagePath(param.contentUrl, path)) != 0) return rc;
    // A size of zero is told apart from a failed size read, which is negative.
    int64_t size = qib::LocalFile::GetFileSize(path.c_str());
    if (size == 0) return kEseErrEmptyFile;
    if (size < 0) return kEseErrFileSize;
    EsePkgInformation info;
    {
      EseFileReader reader(nullptr);
      if ((rc = reader.open(path.c_str(), 0)) != 0) return rc;
      if ((rc = EseOzmResolver::GetPkgInfo(reader, info)) != 0) return rc;
    }
    // The file's length must equal the size its header declares. A truncated or padded copy is
    // refused.
    if (static_cast<uint64_t>(size) != info.packageSize) return kEseErrSizeMismatch;
    const EseTaskContentId& id = info.contentId;
    int32_t subType = 0;
    // The header's kind, not the client, chooses the task. Add-ons only conflict with the download
    // queue, applications with both queues, and patches with unfinished patches.
    switch (info.kind) {
      case EsePkgInformation::kAddon:
      case EsePkgInformation::kAddonNoImage:
        subType = VYK_VURU_TASK_SUB_TYPE_GAME_AC;
        if (m_download_queue.isExists([&id](EseTask* t) { return t->IsEqualContentID(id); }))
          return kEseErrDuplicate;
        break;
      case EsePkgInformation::kApplication:
        subType = VYK_VURU_TASK_SUB_TYPE_GAME;
        if (m_download_queue.isExists([&id](EseTask* t) { return notPatchSameContent(t, id); }) ||
            m_qavel_queue.isExists([&id](EseTask* t) { return t->IsEqualContentID(id); }))
          return kEseErrDuplicate;
        break;
      // A patch from storage becomes a patch download whose only URL is the local path. It carries
      // no user id and no registration tick.
      case EsePkgInformation::kPatch: {
        if (m_download_queue.isExists([&id](EseTask* t) { return unfinishedPatchSameContent(t, id); }))
          return kEseErrDuplicate;
        EseTaskContextGamePatch context;
        context.contentId = id.get();
        context.title = orEmpty(param.contentName);
        context.iconPath = orEmpty(param.iconPath);
        context.version.Assign(kStoragePatchVersion);
        context.source = 2;
        context.hidden = has(param.option, VYK_VURU_DOWNLOAD_OPTION_HIDDEN);
        context.urls.push_back(path);
        EseTask* task = nullptr;
        if ((rc = m_factory.CreateNewTaskDownloadGamePatch(context, task)) != 0) return rc;
        return dispatchNewTask(m_dispatcher, task, taskId);
      }
      default:
        // Any other package kind is refused after the file has been read in full.
        return kEseErrNotSupported;
    }
    EseTaskContextPkg context;
    context.contentId = id.get();
    context.source = 2;
    context.scenarioGiven = 0;
    context.userId = param.userId;
    // The scenario id is copied even though scenarioGiven stays 0.
    if (param.qavelScenarioId != nullptr) context.scenarioId = param.qavelScenarioId;
    context.hidden = has(param.option, VYK_VURU_DOWNLOAD_OPTION_HIDDEN);
    context.url = path;
    context.title = orEmpty(param.contentName);
    context.iconPath = orEmpty(param.iconPath);
    // Not restored at start-up: the storage may be gone by then.
    context.autoDelete = 1;
    if ((rc = currentTick(context.registrationValue)) != 0) return rc;
    // The sub type comes from the switch above: GAME_AC for add-ons, GAME for applications.
    context.subType = subType;
    EseTask* task = nullptr;
    if ((rc = m_factory.CreateNewTaskCopyPkg(context, task)) != 0) return rc;
    return dispatchNewTask(m_dispatcher, task, taskId);
  });
}

int32_t EseTaskManager::registerCopyPkgFromDisc(const VykVuruDownloadParam& param, int32_t& taskId) {
  return guarded([&] {
    EseTaskContentId id;
    esestring titleId;
    int32_t rc = id.Assign(param.id);
    // The title id is derived from the parsed content id. A failure in either step ends the call
    // with its code.
    if (rc == 0) rc = id.GetTitleId(titleId);
    if (rc != 0) return rc;
    int32_t existing = -1;
    // Any qavel task for the title is a duplicate, whatever its content id. The found id is not
    // used.
    if (findQavelTaskId(titleId.c_str(), &existing) == 0) return kEseErrDuplicate;

    EseTaskContextQavelBdCopy context;
    esestring discFolder, fileName;
    EseTaskPathUtil::GetAppPkgFileName(fileName);
    if ((rc = EseTaskPathUtil::GetAppDirectoryNameOnDisc(titleId, discFolder)) != 0) return rc;
    if ((rc = EseTaskPathUtil::CombinePath(discFolder, fileName, context.sourcePackagePath)) != 0) return rc;
    EsePkgInformation info;
    {
      EseFileReader reader(nullptr);
      if ((rc = reader.open(context.sourcePackagePath.c_str(), 0)) != 0) return rc;
      if ((rc = EseOzmResolver::GetPkgInfo(reader, info)) != 0) return rc;
      // A disc package must carry a first chunk table with at least one chunk. The table is read
      // from the offset and size given in the header.
      if (!info.firstChunkTable.present) return kEseErrNoChunkTable;
      EseQavelChunkResolver chunks;
      if ((rc = chunks.Load(reader, info.firstChunkTable.offset, info.firstChunkTable.size)) != 0)
        return rc;
      if (chunks.getChunkCount() == 0) return kEseErrNoChunks;
      // Sizes the locus list to the chunk count. For example, 40 chunks give 40 entries, each
      // kLocusFromDisc.
      context.locus.assign(chunks.getChunkCount(), kLocusFromDisc);
      uint16_t scenario = 0;
      if ((rc = chunks.getDefaultScenarioId(scenario)) != 0) return rc;
      // The default scenario's chunk list becomes the task's to-do list.
      if ((rc = chunks.getScenario(context.todo, scenario)) != 0) return rc;
    }
    // The package header on the disc must name the content that was asked for. This is only known
    // after reading the file.
    if (!info.contentId.IsEqual(id)) return kEseErrNotTheContent;
    uint64_t available = 0;
    if ((rc = EseFileUT::getAvailableFreeSpace(&available)) != 0) return rc;
    // The whole package size must fit in the space left. For example, a 10 GiB package with 9 GiB
    // free is refused before anything is written.
    if (info.packageSize > available) return kEseErrNoFreeSpace;

    // From here on a failure leaves what was made on the disk.
    esestring appFolder;
    if ((rc = EseTaskPathUtil::GetAppDirectoryName(titleId, appFolder)) != 0) return rc;
    if ((rc = makeFolder(appFolder)) != 0) return rc;
    if ((rc = EseTaskPathUtil::CombinePath(appFolder, fileName, context.outputPackagePath)) != 0) return rc;
    // The output file is set to the full package size before copying starts.
    if ((rc = EseFileUT::truncate(context.outputPackagePath.c_str(), info.packageSize)) != 0) return rc;
    // The bitmap path is the output path with its extension changed, so both files sit in the app
    // folder.
    if ((rc = EseTaskPathUtil::ChangeExtensionForQavelBitmap(context.outputPackagePath,
                                                             context.qavelBitmapPath)) != 0)
      return rc;
    // The value-initialised struct starts all fields at zero, so only the fields set below carry
    // data.
    EseQavelBitmap::CreateParam bitmap{};
    bitmap.path = context.qavelBitmapPath.c_str();
    copyTitleId(bitmap.titleId, titleId);
    bitmap.blockSize = EseQavelBitmap::kBlockSize;
    bitmap.packageSize = info.packageSize;
    std::memcpy(bitmap.digest, info.packageDigest, sizeof(bitmap.digest));
    if ((rc = EseQavelBitmap::Create(bitmap)) != 0) return rc;
    context.packageSize = info.packageSize;

    esestring qavelFolder, bdCopyName;
    if ((rc = EseTaskPathUtil::GetQavelDirectoryName(titleId, qavelFolder)) != 0) return rc;
    if ((rc = makeFolder(qavelFolder)) != 0) return rc;
    EseTaskPathUtil::GetQavelBdCopyBitmapFileName(bdCopyName);
    if ((rc = EseTaskPathUtil::CombinePath(qavelFolder, bdCopyName, context.bdCopyBitmapPath)) != 0)
      return rc;
    EseQavelBdCopyBitmap::CreateParam bdCopy{};
    bdCopy.path = context.bdCopyBitmapPath.c_str();
    copyTitleId(bdCopy.titleId, titleId);
    bdCopy.blockSize = EseQavelBitmap::kBlockSize;
    bdCopy.packageSize = info.packageSize;
    // The region starts at layout[0] + layout[2] and spans layout[3]. For example, 0x1000 + 0x200
    // gives an offset of 0x1200.
    bdCopy.regionOffset = info.layout[0] + info.layout[2];
    bdCopy.regionSize = info.layout[3];
    std::memcpy(bdCopy.digest, info.packageDigest, sizeof(bdCopy.digest));
    if ((rc = EseQavelBdCopyBitmap::Create(bdCopy)) != 0) return rc;

    // The content id is set last; every earlier field is already filled before the factory reads
    // the context.
    context.contentId = id.get();
    EseTask* task = nullptr;
    if ((rc = m_factory.CreateNewTaskQavelBdCopy(context, task)) != 0) return rc;
    return dispatchNewTask(m_dispatcher, task, taskId);
  });
}

int32_t EseTaskManager::registerQavelHost(const VykVuruDownloadParam&, int32_t&) {
  // An emulated file system is a development-mode feature, and development
  // mode is always off here.
  return kVykQavelErrBusy;
}

int32_t EseTaskManager::registerZub(const VykVuruDownloadZubParam& param, int32_t& taskId) {
  return guarded([&] {
    // Unlike patches, zero items are accepted here; only a count above kItemLimit is refused.
    if (param.itemCount > kItemLimit) return kEseErrInvalidArgument;
    EseTaskPredicate unfinishedUpdate;
    // Source 0 conflicts only with unfinished system updates whose ext param is 0. Sources 1 and 2
    // conflict with those whose ext param is non-zero, and any other source is refused.
    if (param.sourceType == 0) {
      unfinishedUpdate = [](EseTask* t) {
        return t->getSubType() == VYK_VURU_TASK_SUB_TYPE_SYSTEM_UPDATE && t->getExtParam() == 0 &&
               t->getState() != VYK_VURU_TASK_STATE_FINISHED;
      };
    } else if (param.sourceType == 1 || param.sourceType == 2) {
      unfinishedUpdate = [](EseTask* t) {
        return t->getSubType() == VYK_VURU_TASK_SUB_TYPE_SYSTEM_UPDATE && t->getExtParam() != 0 &&
               t->getState() != VYK_VURU_TASK_STATE_FINISHED;
      };
    } else {
      return kEseErrInvalidArgument;
    }
    // System updates skip the free-space check the package kinds make.
    if (m_download_queue.isExists(unfinishedUpdate)) return kEseErrDuplicate;
    EseTask* task = nullptr;
    int32_t rc = m_factory.CreateNewTaskDownloadZub(param, task);
    if (rc != 0) return rc;
    return dispatchNewTask(m_dispatcher, task, taskId);
  });
}

// Media content is refused without reading the request.
int32_t EseTaskManager::registerMediaContent(const VykVuruDownloadMediaContentParam&, int32_t&) {
  return kEseErrNotSupported;
}

int32_t EseTaskManager::registerUpload(const VykVuruUploadParam& param, int32_t& taskId) {
  return guarded([&] {
    EseTask* task = nullptr;
    // Uploads get no duplicate or free-space check here. The factory alone decides whether the
    // request is valid.
    int32_t rc = m_factory.CreateNewTaskUpload(param, task);
    if (rc != 0) return rc;
    // On failure the task has already been released by dispatchNewTask, so SetAutoDelete must only
    // run after a successful dispatch.
    if ((rc = dispatchNewTask(m_dispatcher, task, taskId)) != 0) return rc;
    // From now on the task is kept across a restart.
    task->SetAutoDelete(false);
    return 0;
  });
}

}  // namespace ese

namespace ese {

// Each snake_case entry passes its body to callLocked, which hands the manager back as m, and
// returns what callLocked returns.
int32_t EseTaskManager::register_download_pkg(const VykVuruDownloadParam& param, int32_t& taskId) {
  return callLocked([&](EseTaskManager& m) { return m.registerDownloadPkg(param, taskId); });
}

int32_t EseTaskManager::register_download_game_ac(const VykVuruDownloadParam& param, int32_t& taskId) {
  return callLocked([&](EseTaskManager& m) { return m.registerDownloadGameAc(param, taskId); });
}

int32_t EseTaskManager::register_download_game_patch(const VykVuruDownloadPatchParam& param,
                                                     int32_t& taskId) {
  return callLocked([&](EseTaskManager& m) { return m.registerDownloadGamePatch(param, taskId); });
}

int32_t EseTaskManager::register_copy_pkg_from_storage(const VykVuruDownloadParam& param,
                                                       int32_t& taskId) {
  return callLocked([&](EseTaskManager& m) { return m.registerCopyPkgFromStorage(param, taskId); });
}

int32_t EseTaskManager::register_copy_pkg_from_disc(const VykVuruDownloadParam& param,
                                                    int32_t& taskId) {
  return callLocked([&](EseTaskManager& m) { return m.registerCopyPkgFromDisc(param, taskId); });
}

int32_t EseTaskManager::register_qavel_host(const VykVuruDownloadParam& param, int32_t& taskId) {
  return callLocked([&](EseTaskManager& m) { return m.registerQavelHost(param, taskId); });
}

int32_t EseTaskManager::register_zub(const VykVuruDownloadZubParam& param, int32_t& taskId) {
  return callLocked([&](EseTaskManager& m) { return m.registerZub(param, taskId); });
}

int32_t EseTaskManager::register_media_content(const VykVuruDownloadMediaContentParam& param,
                                               int32_t& taskId) {
  return callLocked([&](EseTaskManager& m) { return m.registerMediaContent(param, taskId); });
}

int32_t EseTaskManager::register_upload(const VykVuruUploadParam& param, int32_t& taskId) {
  return callLocked([&](EseTaskManager& m) { return m.registerUpload(param, taskId); });
}

}  // namespace ese
