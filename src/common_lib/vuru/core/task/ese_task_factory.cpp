/*
 * Builds new tasks by writing a parameter record into a freshly reserved work folder and then
 * restoring a task object from that record. Most CreateNewTask entries hand create a member writer
 * and a context: create reserves an id and folder under the factory lock, opens a transaction,
 * lets the writer put keys through Keys, commits, and on failure flags the folder for deletion.
 * RestoreTask reads a record back, refuses ones flagged deleted or ignored, picks the task class
 * from the stored type, and can move the next id past restored ones. Upload creation also moves or
 * copies client files into the task folder, and system-update creation pre-sizes temporary files.
 */
#include "common_lib/vuru/core/task/ese_task_factory.h"

#include <cstring>
#include <new>
#include <stdexcept>

#include "common_lib/qib/local_file.h"
#include "common_lib/vuru/core/qavel/ese_qavel_ut.h"
#include "common_lib/vuru/core/qavel/vyk_qavel_result.h"
#include "common_lib/vuru/core/task/ese_generation_file.h"
#include "common_lib/vuru/core/task/ese_install_path.h"
#include "common_lib/vuru/core/task/ese_param_extraction.h"
#include "common_lib/vuru/core/task/ese_param_key.h"
#include "common_lib/vuru/core/task/ese_param_transaction.h"
#include "common_lib/vuru/core/task/ese_result.h"
#include "common_lib/vuru/core/task/ese_task_download.h"
#include "common_lib/vuru/core/task/ese_task_qavel.h"
#include "common_lib/vuru/core/task/ese_task_upload.h"
#include "common_lib/vuru/core/task/ese_task_work_directory.h"
#include "common_lib/vuru/core/transfer/eseAct/ese_cdn.h"
#include "common_lib/vuru/core/transfer/eseAct/ese_task_content_id.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_file_ut.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_rtc.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_trace.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_ut.h"

namespace ese {
namespace {

using Lock = qib::thread::ScopedLock<qib::thread::RMutex>;

constexpr uint32_t kTypeTraceCode = 0x1005;
// Package i's keys start at ESE_PARAM_KEY_PKG_SOURCE + kPkgStride * i, and each per-package field
// is a fixed offset from that base (b+1, b+2, ...); for i = 2 the base is PKG_SOURCE + 2 *
// kPkgStride.
constexpr int32_t kPkgStride = ESE_PARAM_KEY_PKG_STRIDE;

// Writes keys in order; after the first failure the rest are skipped and
// the failure is kept.
class Keys {
 public:
  // Only a reference is kept, so the transaction must outlive the Keys object.
  explicit Keys(EseParamTransaction& w) : w_(w) {}
  template <class T>
  Keys& put(int32_t key, const T& value) {
    if (rc == 0) {
      int32_t r = w_.set(key, value);
      if (r < 0) rc = r;
    }
    return *this;
  }
  // The bool is stored as an int32 of 1 or 0.
  Keys& flag(int32_t key, bool on) { return put(key, static_cast<int32_t>(on ? 1 : 0)); }
  // Turns a false condition into kEseErrInvalidArgument only while no earlier failure is held, so
  // the first error in a chain is the one returned.
  Keys& check(bool ok) {
    if (rc == 0 && !ok) rc = kEseErrInvalidArgument;
    return *this;
  }
  // Public so callers can fold the results of other calls into the chain, as generateUpload does
  // with currentTick and toActualPath.
  int32_t rc = 0;

 private:
  EseParamTransaction& w_;
};

// On failure the error is returned and out is left untouched.
int32_t currentTick(uint64_t& out) {
  VykRtcTick tick = 0;
  int32_t rc = EseRtc::getCurrentTick(&tick);
  if (rc != 0) return rc;
  out = static_cast<uint64_t>(tick);
  return 0;
}

bool beginsWith(const esestring& text, const char* prefix) {
  // Compares only the prefix's length of text; a text shorter than the prefix compares unequal, so
  // "/upd" does not begin with "/update/".
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// A null pointer and an empty string are both treated as empty.
bool empty(const char* text) { return text == nullptr || *text == '\0'; }

// Normalised copy; false for an empty text or a ".." above the root.
bool normalized(const char* path, esestring& out) {
  // On a false result out may hold a partly processed path, so callers use it only when true is
  // returned.
  if (empty(path)) return false;
  out = path;
  return EseTaskPathUtil::normalize(out) == 0 && !out.empty();
}

// What every content record starts from: the title of its content id and
// the time it is made.
int32_t titleAndTick(const esestring& contentId, esestring& titleId, uint64_t& tick) {
  // The content id is parsed before the clock is read, so a malformed id fails without a tick
  // being taken.
  EseTaskContentId id;
  int32_t rc = id.Assign(contentId);
  if (rc == 0) rc = id.GetTitleId(titleId);
  if (rc != 0) return rc;
  return currentTick(tick);
}

// The first keys of every play-while-installing record.
void qavelHead(Keys& k, const esestring& contentId, const esestring& titleId, uint64_t tick,
               int32_t qavelType) {
  // Every put goes through the same sticky Keys, so a failure here also skips whatever the caller
  // chains after it; hidden is always written as 1.
  k.put(ESE_PARAM_KEY_TASK_TYPE, int32_t{3})
      .put(ESE_PARAM_KEY_SUB_TYPE, int32_t{VYK_VURU_TASK_SUB_TYPE_GAME})
      .put(ESE_PARAM_KEY_TASK_STATE, int32_t{1})
      .put(ESE_PARAM_KEY_HIDDEN, int32_t{1})
      .put(ESE_PARAM_KEY_RESERVED, int32_t{0})
      .put(ESE_PARAM_KEY_RESULT, int32_t{0})
      .put(ESE_PARAM_KEY_PRIORITY, uint64_t{0})
      .put(ESE_PARAM_KEY_RUN_STATE, int32_t{0})
      .put(ESE_PARAM_KEY_NOTIFICATION_TICK, tick)
      .put(ESE_PARAM_KEY_QAVEL_MARK, int32_t{1})
      .put(ESE_PARAM_KEY_CONTENT_ID, contentId)
      .put(ESE_PARAM_KEY_TITLE_ID, titleId)
      .put(ESE_PARAM_KEY_QAVEL_TYPE, qavelType);
}

// The keys shared by package and add-on downloads.
template <class Context>
int32_t writePackage(EseParamTransaction& w, const Context& c, int32_t subType,
                     const esestring* scenarioId, bool autoDelete) {
  // Context must provide contentId, userId, iconPath, title, source, url, registrationValue,
  // hidden, scenarioGiven, kindFlag22 and noCdnQuery.
  esestring titleId;
  uint64_t tick = 0;
  int32_t rc = titleAndTick(c.contentId, titleId, tick);
  if (rc != 0) return rc;
  Keys k(w);
  k.put(ESE_PARAM_KEY_TASK_TYPE, int32_t{1})
      .put(ESE_PARAM_KEY_TASK_STATE, int32_t{1})
      .put(ESE_PARAM_KEY_RESERVED, int32_t{0})
      .put(ESE_PARAM_KEY_SUB_TYPE, subType)
      .put(ESE_PARAM_KEY_RESULT, int32_t{0})
      .put(ESE_PARAM_KEY_PRIORITY, uint64_t{0})
      .put(ESE_PARAM_KEY_RUN_STATE, int32_t{0})
      .put(ESE_PARAM_KEY_PARAM_EXTRA_BITS, int32_t{0})
      .put(ESE_PARAM_KEY_USER_ID, c.userId)
      .put(ESE_PARAM_KEY_CONTENT_ID, c.contentId)
      .put(ESE_PARAM_KEY_TITLE_ID, titleId)
      .put(ESE_PARAM_KEY_ICON_PATH, c.iconPath)
      .put(ESE_PARAM_KEY_CONTENT_TITLE, c.title)
      .put(ESE_PARAM_KEY_SOURCE_TYPE, c.source);
  // A null or empty scenario id writes no key at all; generateGameAc always passes null.
  if (scenarioId != nullptr && !scenarioId->empty()) k.put(ESE_PARAM_KEY_QAVEL_SCENARIO_ID, *scenarioId);
  // CHUNK_TRACKING is 1 - scenarioGiven: scenarioGiven 1 gives 0 and scenarioGiven 0 gives 1.
  k.put(ESE_PARAM_KEY_QAVEL_LANGUAGE_MASK, EseQavelUT::getSystemLanguageBit())
      .put(ESE_PARAM_KEY_PACKAGE_COUNT, uint32_t{1})
      .put(ESE_PARAM_KEY_PKG_SOURCE, c.url)
      .put(ESE_PARAM_KEY_REGISTRATION_VALUE, c.registrationValue)
      .flag(ESE_PARAM_KEY_HIDDEN, c.hidden != 0)
      .put(ESE_PARAM_KEY_CHUNK_TRACKING, static_cast<int32_t>(1 - c.scenarioGiven))
      .put(ESE_PARAM_KEY_NOTIFICATION_TICK, tick)
      .put(ESE_PARAM_KEY_KIND_FLAG_22, static_cast<int32_t>(c.kindFlag22));
  if (autoDelete) k.put(ESE_PARAM_KEY_AUTO_DELETE, int32_t{1});
  // A negative result from the query lookup only omits the key, but a failing put of the query
  // does fail the record.
  if (k.rc == 0 && c.noCdnQuery == 0) {
    // The query is a convenience for the transfer: without it the task is
    // still made.
    esestring query;
    if (EseCdn::getCdnQueryGamePkg(c.userId, query) >= 0) k.put(ESE_PARAM_KEY_CDN_QUERY, query);
  }
  return k.rc;
}

}  // namespace

// A snapshot taken under the lock; another creation can advance the value as soon as it is
// released.
int32_t EseTaskFactory::nextTaskId() const {
  Lock hold(m_lock);
  return m_next_task_id;
}

// Tries up to kIdAttempts consecutive ids under the lock, skipping any whose folder already exists
// or cannot be made. Example: next id 5, folder 5 exists, folder 6 is created, so taskId is 6 and
// the next id becomes 7.
int32_t EseTaskFactory::assignNewTaskId(int32_t& taskId) {
  Lock hold(m_lock);
  for (int32_t attempt = 0; attempt < kIdAttempts; ++attempt) {
    int32_t candidate = m_next_task_id;
    esestring folder;
    int32_t rc = EseTaskPathUtil::GetTaskWorkDirectoryName(candidate, folder);
    if (rc != 0) return rc;
    if (!EseFileUT::IsDirectoryExists(folder.c_str()) &&
        EseFileUT::createDir(folder.c_str(), 0770, false) == 0) {
      m_next_task_id = candidate + 1;
      // The folder's name must be durable in its parent before the task is
      // reported created; the record writer syncs only folders it makes.
      esestring parent(folder.c_str(), folder.rfind('/'));
      // On a sync failure the folder is flagged for deletion, and since m_next_task_id has already
      // moved past it, the id stays used.
      rc = EseGenerationFile::syncFolder(parent.c_str());
      if (rc != 0) {
        DeleteTaskFolder(candidate);
        return rc;
      }
      taskId = candidate;
      return 0;
    }
    ++m_next_task_id;
  }
  EseErrorTrace(kTraceCode, 1670, "\n");
  return kEseErrRefused;
}

// Only std::bad_alloc and std::length_error become kEseErrNoMemory; any other exception leaves the
// call.
int32_t EseTaskFactory::create(Writer writer, const void* context, bool deleteOnRestoreFailure,
                               EseTask*& out) {
  try {
    return createTask(writer, context, deleteOnRestoreFailure, out);
  } catch (const std::bad_alloc&) {
    return kEseErrNoMemory;
  } catch (const std::length_error&) {
    return kEseErrNoMemory;
  }
}

// Order matters: the id and folder come first, the transaction lives in its own scope so it is
// closed before RestoreTask reads the record, and commit runs only if open and the writer both
// succeeded.
int32_t EseTaskFactory::createTask(Writer writer, const void* context, bool deleteOnRestoreFailure,
                                   EseTask*& out) {
  int32_t taskId = 0;
  int32_t rc = assignNewTaskId(taskId);
  if (rc != 0) return rc;
  {
    EseParamTransaction w(taskId);
    rc = w.open();
    // The writer is called through a member pointer, with the reserved id so it can build paths
    // inside the new task folder.
    if (rc == 0) rc = (this->*writer)(w, taskId, context);
    if (rc == 0) rc = w.commit();
  }
  if (rc != 0) {
    // Flags the folder "delete"; the id stays used.
    DeleteTaskFolder(taskId);
    return rc;
  }
  EseTask* task = nullptr;
  // advanceNextId is false because assignNewTaskId has already moved the next id past this one.
  rc = RestoreTask(taskId, task, false);
  if (rc != 0) {
    // Only system-update and upload creation pass true; otherwise a committed record whose restore
    // failed keeps its folder unflagged.
    if (deleteOnRestoreFailure) DeleteTaskFolder(taskId);
    return rc;
  }
  out = task;
  return 0;
}

int32_t EseTaskFactory::generatePkg(EseParamTransaction& w, int32_t, const void* context) {
  const auto& c = *static_cast<const EseTaskContextPkg*>(context);
  // The scenario id goes in by address, and writePackage skips it when empty.
  return writePackage(w, c, c.subType, &c.scenarioId, c.autoDelete != 0);
}

int32_t EseTaskFactory::generateGameAc(EseParamTransaction& w, int32_t, const void* context) {
  const auto& c = *static_cast<const EseTaskContextGameAc*>(context);
  // No scenario id and no auto-delete for this kind.
  return writePackage(w, c, VYK_VURU_TASK_SUB_TYPE_GAME_AC, nullptr, false);
}

// Unlike writePackage this record carries one package slot per URL and a patch text, and writes no
// user id, source package key or registration value.
int32_t EseTaskFactory::generatePatch(EseParamTransaction& w, int32_t, const void* context) {
  const auto& c = *static_cast<const EseTaskContextGamePatch*>(context);
  esestring titleId;
  uint64_t tick = 0;
  int32_t rc = titleAndTick(c.contentId, titleId, tick);
  if (rc != 0) return rc;
  Keys k(w);
  k.put(ESE_PARAM_KEY_TASK_TYPE, int32_t{1})
      .put(ESE_PARAM_KEY_TASK_STATE, int32_t{1})
      .put(ESE_PARAM_KEY_RESERVED, int32_t{0})
      .put(ESE_PARAM_KEY_SUB_TYPE, int32_t{VYK_VURU_TASK_SUB_TYPE_GAME_PATCH})
      .put(ESE_PARAM_KEY_RESULT, int32_t{0})
      .put(ESE_PARAM_KEY_PRIORITY, uint64_t{0})
      .put(ESE_PARAM_KEY_RUN_STATE, int32_t{0})
      .put(ESE_PARAM_KEY_PARAM_EXTRA_BITS, int32_t{0})
      .put(ESE_PARAM_KEY_CONTENT_ID, c.contentId)
      .put(ESE_PARAM_KEY_TITLE_ID, titleId)
      .put(ESE_PARAM_KEY_ICON_PATH, c.iconPath)
      .put(ESE_PARAM_KEY_CONTENT_TITLE, c.title)
      .put(ESE_PARAM_KEY_SOURCE_TYPE, c.source)
      .put(ESE_PARAM_KEY_QAVEL_LANGUAGE_MASK, EseQavelUT::getSystemLanguageBit());
  int32_t i = 0;
  // i++ gives each URL its own slot: three URLs land at the bases for i = 0, 1 and 2, and
  // PACKAGE_COUNT below is 3.
  for (const esestring& url : c.urls) k.put(ESE_PARAM_KEY_PKG_SOURCE + kPkgStride * i++, url);
  k.put(ESE_PARAM_KEY_PACKAGE_COUNT, static_cast<uint32_t>(c.urls.size()))
      .put(ESE_PARAM_KEY_PATCH_TEXT, c.version.get())
      .put(ESE_PARAM_KEY_KIND_FLAG_20, static_cast<int32_t>(c.kindFlag20))
      .flag(ESE_PARAM_KEY_HIDDEN, c.hidden != 0)
      .put(ESE_PARAM_KEY_CHUNK_TRACKING, static_cast<int32_t>(1 - c.scenarioGiven))
      .put(ESE_PARAM_KEY_NOTIFICATION_TICK, tick)
      .put(ESE_PARAM_KEY_KIND_FLAG_22, static_cast<int32_t>(c.kindFlag22));
  if (k.rc == 0 && c.noCdnQuery == 0) {
    esestring query;
    if (EseCdn::getCdnQueryGamePatch(query) >= 0) k.put(ESE_PARAM_KEY_CDN_QUERY, query);
  }
  return k.rc;
}

int32_t EseTaskFactory::generateZub(EseParamTransaction& w, int32_t, const void* context) {
  const auto& p = *static_cast<const VykVuruDownloadZubParam*>(context);
  // Every argument check runs before any key is written; sourceType values 0, 1 and 2 are
  // accepted.
  if (p.totalSize == 0 || p.itemCount == 0 || p.items == nullptr || p.sourceType > 2 ||
      p.subType != VYK_VURU_TASK_SUB_TYPE_SYSTEM_UPDATE)
    return kEseErrInvalidArgument;
  uint64_t tick = 0;
  int32_t rc = currentTick(tick);
  if (rc != 0) return rc;
  // The record is hidden when option bit 2u is set or when sourceType is non-zero.
  bool hidden = (p.option & 2u) != 0 || p.sourceType != 0;
  Keys k(w);
  k.put(ESE_PARAM_KEY_TASK_TYPE, int32_t{1})
      .put(ESE_PARAM_KEY_SUB_TYPE, static_cast<int32_t>(p.subType))
      .put(ESE_PARAM_KEY_TASK_STATE, int32_t{1})
      .flag(ESE_PARAM_KEY_HIDDEN, hidden)
      .put(ESE_PARAM_KEY_RESERVED, int32_t{0})
      .put(ESE_PARAM_KEY_RESULT, int32_t{0})
      .put(ESE_PARAM_KEY_PRIORITY, uint64_t{0})
      .put(ESE_PARAM_KEY_RUN_STATE, int32_t{0})
      .put(ESE_PARAM_KEY_PARAM_EXTRA_BITS, int32_t{0})
      .put(ESE_PARAM_KEY_NOTIFICATION_TICK, tick);
  if (!empty(p.title)) k.put(ESE_PARAM_KEY_CONTENT_TITLE, p.title);
  // The icon key is written for any non-null pointer, even an empty string, whereas an empty title
  // is skipped.
  if (p.iconPath != nullptr) k.put(ESE_PARAM_KEY_ICON_PATH, p.iconPath);
  k.flag(ESE_PARAM_KEY_KIND_FLAG_20, (p.option & 8u) != 0)
      .put(ESE_PARAM_KEY_PACKAGE_COUNT, p.itemCount)
      .put(ESE_PARAM_KEY_PACKAGE_INDEX, int32_t{0})
      .put(ESE_PARAM_KEY_SOURCE_TYPE, static_cast<int32_t>(p.sourceType));
  // The loop stops at the first failed put; the sticky rc then also skips the totals written after
  // it.
  for (uint32_t i = 0; i < p.itemCount && k.rc == 0; ++i) {
    const VykVuruDownloadZubItem& item = p.items[i];
    int32_t b = ESE_PARAM_KEY_PKG_SOURCE + kPkgStride * static_cast<int32_t>(i);
    // Each item's size must lie between 1 and kZubItemMax, and its url and save path must be
    // non-empty.
    if (item.size < 1 || item.size > kZubItemMax || empty(item.url) || empty(item.savePath))
      return kEseErrInvalidArgument;
    esestring url = item.url;
    if (p.sourceType == 0) {
      if (!beginsWith(url, "http://") && !beginsWith(url, "https://")) return kEseErrInvalidArgument;
    } else {
      if (!normalized(item.url, url)) return kEseErrInvalidArgument;
      // The separator keeps neighbours such as "/mnt/usbX" out.
      if (!beginsWith(url, p.sourceType == 1 ? "/mnt/disc/" : "/mnt/usb/")) return kEseErrInvalidArgument;
    }
    esestring save;
    // Normalising first keeps a path such as "/update/../x" from passing: it becomes "/x", which
    // fails the "/update/" prefix.
    if (!normalized(item.savePath, save) || !beginsWith(save, "/update/"))
      return kEseErrInvalidArgument;
    // Offsets from the package base: b the source, b+1 the save path, b+2 the size, b+3 a
    // transferred count of zero, b+11 and b+12 the two versions.
    k.put(b + 2, item.size)
        .put(b + 3, uint64_t{0})
        .put(b, url)
        .put(b + 1, save)
        .put(b + 11, item.version)
        .put(b + 12, item.sdkVersion);
    if (k.rc != 0) break;
    // Pre-size the temporary download file; an item that cannot get its
    // file fails the creation instead of leaving an incomplete record.
    esestring temp = save;
    // The temporary file's name is the save path plus a suffix chosen by whether sourceType is 0.
    temp += p.sourceType == 0 ? ".net.temp" : ".bd.temp";
    int32_t t = EseFileUT::truncate(temp.c_str(), item.size);
    if (t < 0) return t;
  }
  // LENGTH_TOTAL is the caller's totalSize, not a sum of the item sizes.
  k.put(ESE_PARAM_KEY_LENGTH_TOTAL, p.totalSize).put(ESE_PARAM_KEY_TRANSFERRED_TOTAL, uint64_t{0});
  return k.rc;
}

int32_t EseTaskFactory::generateUpload(EseParamTransaction& w, int32_t taskId, const void* context) {
  const auto& p = *static_cast<const VykVuruUploadParam*>(context);
  Keys k(w);
  // These two keys go in before any validation; a later check failure still makes createTask
  // discard the record and flag the folder.
  k.put(ESE_PARAM_KEY_AUTO_DELETE, int32_t{1}).put(ESE_PARAM_KEY_TASK_TYPE, int32_t{2});
  // Only sub-types 1 and 3, save data, or 11 are accepted; the flags also choose the path rules
  // and the file handling below.
  bool media = p.subType == 1 || p.subType == 3;
  bool saveData = p.subType == VYK_VURU_TASK_SUB_TYPE_SAVEDATA;
  bool crashReport = p.subType == 11;
  k.check(media || saveData || crashReport);
  uint64_t tick = 0;
  // The clock is read only while every earlier check has passed.
  if (k.rc == 0) k.rc = currentTick(tick);
  k.put(ESE_PARAM_KEY_SUB_TYPE, p.subType)
      .put(ESE_PARAM_KEY_TASK_STATE, int32_t{1})
      .flag(ESE_PARAM_KEY_HIDDEN, (p.option & 2u) != 0)
      .put(ESE_PARAM_KEY_RESERVED, int32_t{0})
      .put(ESE_PARAM_KEY_RESULT, int32_t{0})
      .put(ESE_PARAM_KEY_PRIORITY, uint64_t{0})
      .put(ESE_PARAM_KEY_RUN_STATE, int32_t{0})
      .put(ESE_PARAM_KEY_NOTIFICATION_TICK, tick);
  if (!empty(p.title)) k.put(ESE_PARAM_KEY_CONTENT_TITLE, p.title);
  // The 1 to 3 range for serviceType is checked only for sub-types 1 and 3; other kinds store it
  // unchecked.
  if (media) k.check(p.serviceType >= 1 && p.serviceType <= 3);
  k.put(ESE_PARAM_KEY_SERVICE_TYPE, p.serviceType);
  // Exactly one item must be given.
  k.check(p.itemCount == 1 && p.items != nullptr).put(ESE_PARAM_KEY_PACKAGE_COUNT, uint32_t{1});
  if (!empty(p.mimeType)) k.put(ESE_PARAM_KEY_CONTENT_TYPE, p.mimeType);
  k.flag(ESE_PARAM_KEY_UPLOAD_OPTION, (p.option & 1u) != 0)
      .put(ESE_PARAM_KEY_PKG_TRANSFERRED, uint64_t{0})
      .put(ESE_PARAM_KEY_PACKAGE_INDEX, int32_t{0})
      .put(ESE_PARAM_KEY_USER_ID, p.userId);
  // Returning here leaves the client's files untouched when any field check failed.
  if (k.rc != 0) return k.rc;

  // Every path is checked before any file is moved, so a refused record
  // leaves the client's files where they were.
  const VykVuruUploadItem& item = p.items[0];
  k.check(item.path != nullptr);
  esestring actual;
  // toActualPath's result is folded into k.rc, so a refused path stops the chain like a failed
  // check.
  if (k.rc == 0) k.rc = toActualPath(p.subType, item.path, actual);
  // A directory is no upload item.
  k.check(k.rc != 0 || !qib::LocalFile::IsDirectory(actual.c_str()));
  k.check(k.rc != 0 || !empty(p.metadataPath));
  esestring metadata;
  if (k.rc == 0) k.rc = toActualPath(p.subType, p.metadataPath, metadata);
  k.check(k.rc != 0 || !qib::LocalFile::IsDirectory(metadata.c_str()));
  if (k.rc != 0) return k.rc;
  // Both files must exist before anything is moved; otherwise kErrSourceMissing is returned.
  if (!qib::LocalFile::Exists(actual.c_str()) || !qib::LocalFile::Exists(metadata.c_str()))
    return kErrSourceMissing;

  if (!empty(p.iconPath)) {
    // For save data the icon is moved into the task folder as icon.dat; for other kinds the
    // client's icon path is stored as given.
    if (saveData) {
      esestring dest;
      int32_t rc = EseTaskPathUtil::GetFullPath(taskId, "icon.dat", dest);
      if (rc != 0) return rc;
      // Only a file in the save-data folder is taken in; anything else
      // leaves the icon empty, as a failed move does.
      esestring icon;
      bool ok = toActualPath(p.subType, p.iconPath, icon) == 0 &&
                qib::LocalFile::IsFile(icon.c_str()) &&
                MoveToWorkingFolder(icon.c_str(), dest.c_str()) == 0;
      k.put(ESE_PARAM_KEY_ICON_PATH, ok ? dest : esestring());
    } else {
      k.put(ESE_PARAM_KEY_ICON_PATH, p.iconPath);
    }
  }

  uint64_t size = item.size;
  // A size of zero is measured from the file, except for crash reports, which keep zero; a
  // negative measurement is returned as the error.
  if (size == 0 && !crashReport) {
    int64_t measured = qib::LocalFile::GetFileSize(actual.c_str());
    if (measured < 0) return static_cast<int32_t>(measured);
    size = static_cast<uint64_t>(measured);
  }
  k.put(ESE_PARAM_KEY_PKG_SIZE, size);
  esestring dest;
  // Sub-types 1 and 3 keep the client's original item.path as the source, so their file is never
  // moved or copied.
  if (media) {
    dest = item.path;
  } else {
    int32_t rc = EseTaskPathUtil::GetFullPath(taskId, crashReport ? "crashreport" : "savdata.dat", dest);
    if (rc != 0) return rc;
    // Files under /user/ are moved and others copied. Save data and crash reports must already be
    // under /user/ (see toActualPath), so only a crash report with option bit 32u set is copied.
    bool move = beginsWith(actual, "/user/") && !(crashReport && (p.option & 32u) != 0);
    rc = move ? MoveToWorkingFolder(actual.c_str(), dest.c_str())
              : CopyToWorkingFolder(actual.c_str(), dest.c_str());
    if (rc != 0) return rc;
  }
  k.put(ESE_PARAM_KEY_PKG_SOURCE, dest)
      .put(ESE_PARAM_KEY_LENGTH_TOTAL, p.totalSize != 0 ? p.totalSize : size);

  esestring metaDest;
  int32_t rc = EseTaskPathUtil::GetFullPath(taskId, "upload_param.json", metaDest);
  if (rc != 0) return rc;
  rc = beginsWith(metadata, "/user/") ? MoveToWorkingFolder(metadata.c_str(), metaDest.c_str())
                                     : CopyToWorkingFolder(metadata.c_str(), metaDest.c_str());
  if (rc != 0) return rc;
  // The key holds the bare file name, not the full path built above.
  k.put(ESE_PARAM_KEY_METADATA_FILE, "upload_param.json");
  return k.rc;
}

int32_t EseTaskFactory::generateQavel(EseParamTransaction& w, int32_t, const void* context) {
  const auto& c = *static_cast<const EseTaskContextQavel*>(context);
  esestring titleId;
  uint64_t tick = 0;
  int32_t rc = titleAndTick(c.contentId, titleId, tick);
  if (rc != 0) return rc;
  Keys k(w);
  // The new record's head comes from the context; the rest is copied from the source task's
  // record.
  qavelHead(k, c.contentId, titleId, tick, c.qavelType);
  if (c.qavelType == ESE_QAVEL_TYPE_EMU) k.put(ESE_PARAM_KEY_AUTO_DELETE, int32_t{1});
  if (k.rc != 0) return k.rc;

  EseParamExtraction src(c.sourceTaskId);
  if ((rc = src.open()) != 0) return rc;
  int32_t userId = 0, source = 0;
  uint64_t languages = 0;
  uint32_t count = 0;
  esestring scenario, sourceTitle, query;
  EseParamBytes locus;
  if ((rc = src.get(ESE_PARAM_KEY_USER_ID, userId)) != 0) return rc;
  k.put(ESE_PARAM_KEY_USER_ID, userId);
  rc = src.get(ESE_PARAM_KEY_QAVEL_SCENARIO_ID, scenario);
  // A missing scenario id is allowed and written as an empty string; any other read error aborts.
  if (rc != 0 && rc != kEseErrKeyAbsent) return rc;
  k.put(ESE_PARAM_KEY_QAVEL_SCENARIO_ID, rc == 0 ? scenario : esestring());
  if ((rc = src.get(ESE_PARAM_KEY_QAVEL_LANGUAGE_MASK, languages)) != 0) return rc;
  k.put(ESE_PARAM_KEY_QAVEL_LANGUAGE_MASK, languages);
  if ((rc = src.get(ESE_PARAM_KEY_QAVEL_LOCUS_0, locus)) != 0) return rc;
  // The source's locus bytes are written twice, as locus and as chunk status.
  k.put(ESE_PARAM_KEY_QAVEL_LOCUS_0, locus).put(ESE_PARAM_KEY_QAVEL_CHUNK_STATUS, locus);
  if ((rc = src.get(ESE_PARAM_KEY_SOURCE_TYPE, source)) != 0) return rc;
  k.put(ESE_PARAM_KEY_SOURCE_TYPE, source);
  if ((rc = src.get(ESE_PARAM_KEY_TITLE_ID, sourceTitle)) != 0) return rc;
  // The source record's title id is written again, after the one qavelHead wrote from the content
  // id.
  k.put(ESE_PARAM_KEY_TITLE_ID, sourceTitle);
  // The CDN query is copied when present; its absence is not an error.
  rc = src.get(ESE_PARAM_KEY_CDN_QUERY, query);
  if (rc == 0) {
    k.put(ESE_PARAM_KEY_CDN_QUERY, query);
  } else if (rc != kEseErrKeyAbsent) {
    return rc;
  }
  if ((rc = src.get(ESE_PARAM_KEY_PACKAGE_COUNT, count)) != 0) return rc;
  esestring appDir;
  if ((rc = EseTaskPathUtil::GetAppDirectoryName(sourceTitle, appDir)) != 0) return rc;
  for (uint32_t i = 0; i < count && k.rc == 0; ++i) {
    int32_t b = ESE_PARAM_KEY_PKG_SOURCE + kPkgStride * static_cast<int32_t>(i);
    esestring manifest, output, moved, url;
    if ((rc = src.get(b + 8, manifest)) != 0) return rc;
    k.put(b + 8, manifest);
    if ((rc = src.get(b + 1, output)) != 0) return rc;
    // Each output path is moved into the source title's app directory, while the manifest and url
    // are copied unchanged.
    if ((rc = EseTaskPathUtil::ChangeDirectoryName(output, appDir, moved)) != 0) return rc;
    k.put(b + 1, moved);
    if ((rc = src.get(b, url)) != 0) return rc;
    k.put(b, url);
  }
  k.put(ESE_PARAM_KEY_PACKAGE_COUNT, count);
  return k.rc;
}

int32_t EseTaskFactory::generateQavelBdCopy(EseParamTransaction& w, int32_t, const void* context) {
  const auto& c = *static_cast<const EseTaskContextQavelBdCopy*>(context);
  esestring titleId;
  uint64_t tick = 0;
  int32_t rc = titleAndTick(c.contentId, titleId, tick);
  if (rc != 0) return rc;
  EseParamBytes locus(c.locus.begin(), c.locus.end());
  EseParamToDoList todo(c.todo.begin(), c.todo.end());
  Keys k(w);
  qavelHead(k, c.contentId, titleId, tick, ESE_QAVEL_TYPE_BD_COPY);
  // Locus doubles as chunk status, the language mask sets every bit, and the record always
  // describes a single package.
  k.put(ESE_PARAM_KEY_QAVEL_LOCUS_0, locus)
      .put(ESE_PARAM_KEY_QAVEL_CHUNK_STATUS, locus)
      .put(ESE_PARAM_KEY_QAVEL_LANGUAGE_MASK, ~uint64_t{0})
      .put(ESE_PARAM_KEY_QAVEL_TO_DO_LIST, todo)
      .put(ESE_PARAM_KEY_PACKAGE_COUNT, uint32_t{1})
      .put(ESE_PARAM_KEY_PACKAGE_INDEX, int32_t{0})
      .put(ESE_PARAM_KEY_PKG_SIZE, c.packageSize)
      .put(ESE_PARAM_KEY_PKG_SOURCE, c.sourcePackagePath)
      .put(ESE_PARAM_KEY_PKG_OUTPUT_PATH, c.outputPackagePath)
      .put(ESE_PARAM_KEY_PKG_BITMAP_PATH, c.bdCopyBitmapPath)
      .put(ESE_PARAM_KEY_PKG_SECOND_PATH, c.furtherPath);
  return k.rc;
}

int32_t EseTaskFactory::CreateNewTaskDownloadPkg(const EseTaskContextPkg& context, EseTask*& out) {
  return create(&EseTaskFactory::generatePkg, &context, false, out);
}

int32_t EseTaskFactory::CreateNewTaskDownloadGameAc(const EseTaskContextGameAc& context,
                                                    EseTask*& out) {
  return create(&EseTaskFactory::generateGameAc, &context, false, out);
}

int32_t EseTaskFactory::CreateNewTaskDownloadGamePatch(const EseTaskContextGamePatch& context,
                                                       EseTask*& out) {
  return create(&EseTaskFactory::generatePatch, &context, false, out);
}

int32_t EseTaskFactory::CreateNewTaskCopyPkg(const EseTaskContextPkg& context, EseTask*& out) {
  // Only source 2 is accepted; source 1 is reported as unsupported and anything else as invalid
  // before the ordinary package download path runs.
  if (context.source == 1) return kEseErrNotSupported;
  if (context.source != 2) return kEseErrInvalidArgument;
  return CreateNewTaskDownloadPkg(context, out);
}

int32_t EseTaskFactory::CreateNewTaskDownloadZub(const VykVuruDownloadZubParam& param,
                                                 EseTask*& out) {
  return create(&EseTaskFactory::generateZub, &param, true, out);
}

int32_t EseTaskFactory::CreateNewTaskUpload(const VykVuruUploadParam& param, EseTask*& out) {
  return create(&EseTaskFactory::generateUpload, &param, true, out);
}

int32_t EseTaskFactory::CreateNewTaskQavel(int32_t sourceTaskId, EseTask*& out) {
  // A source id of -1 is rejected before any record is opened.
  if (sourceTaskId == -1) return kVykQavelErrInvalidArgument;
  // Strings are built here before create is reached, so this entry catches the same memory
  // exceptions itself.
  try {
    EseTaskContextQavel context;
    context.sourceTaskId = sourceTaskId;
    EseParamExtraction src(sourceTaskId);
    int32_t rc = src.open();
    if (rc != 0) return rc;
    int32_t source = 0;
    if ((rc = src.get(ESE_PARAM_KEY_SOURCE_TYPE, source)) != 0) return rc;
    // Source type 0 maps to NETWORK, 1 and 2 to NETWORK_NO_TRANSFER.
    if (source == 0) {
      context.qavelType = ESE_QAVEL_TYPE_NETWORK;
    } else if (source == 1 || source == 2) {
      context.qavelType = ESE_QAVEL_TYPE_NETWORK_NO_TRANSFER;
    } else {
      // No play-while-installing kind fits other sources.
      return kEseErrInvalidArgument;
    }
    if ((rc = src.get(ESE_PARAM_KEY_CONTENT_ID, context.contentId)) != 0) return rc;
    EseTaskContentId check;
    // The content id is validated before an id and folder are reserved, so a bad source record
    // consumes no id.
    if ((rc = check.Assign(context.contentId)) != 0) return rc;
    return create(&EseTaskFactory::generateQavel, &context, false, out);
  } catch (const std::bad_alloc&) {
    return kEseErrNoMemory;
  } catch (const std::length_error&) {
    return kEseErrNoMemory;
  }
}

int32_t EseTaskFactory::CreateNewTaskQavelBdCopy(const EseTaskContextQavelBdCopy& context,
                                                 EseTask*& out) {
  return create(&EseTaskFactory::generateQavelBdCopy, &context, false, out);
}

int32_t EseTaskFactory::CreateNewTaskQavelWithEmufs(const EseTaskContextQavelWithEmuFs&, EseTask*&) {
  // Always unsupported; no folder or id is touched.
  return kVykQavelErrNotSupported;
}

int32_t EseTaskFactory::RestoreTask(int32_t taskId, EseTask*& out, bool advanceNextId) {
  try {
    esestring flag;
    // A delete flag in the folder refuses the restore, so tasks discarded by DeleteTaskFolder
    // never come back.
    if (EseTaskWorkDirectory::getDeleteFlagFilePath(taskId, flag) == 0 &&
        EseFileUT::IsFileExists(flag.c_str())) {
      EseErrorTrace(kTraceCode, 43, "%x\n", static_cast<uint32_t>(taskId));
      return kEseErrRefused;
    }
    EseParamExtraction reader(taskId);
    int32_t rc = reader.open();
    if (rc != 0) return rc;
    int32_t ignored = 0;
    // Only an IGNORED value of exactly 1 refuses the task; an absent key or unreadable value lets
    // it through.
    if (reader.get(ESE_PARAM_KEY_IGNORED, ignored) == 0 && ignored == 1) {
      EseErrorTrace(kTraceCode, 55, "%x\n", static_cast<uint32_t>(taskId));
      return kEseErrRefused;
    }
    int32_t type = 0;
    if ((rc = reader.get(ESE_PARAM_KEY_TASK_TYPE, type)) != 0) return rc;
    EseTask* task = nullptr;
    switch (type) {
      case VYK_VURU_TASK_TYPE_DOWNLOAD:
        task = new (std::nothrow) EseTaskDownload(taskId, m_broadcaster);
        break;
      case VYK_VURU_TASK_TYPE_UPLOAD:
        task = new (std::nothrow) EseTaskUpload(taskId, m_broadcaster);
        break;
      case VYK_VURU_TASK_TYPE_QAVEL:
        task = new (std::nothrow) EseTaskQavel(taskId, m_broadcaster);
        break;
      default:
        EseErrorTrace(kTypeTraceCode, 134, "INTERNAL %x\n", ESE_PARAM_KEY_TASK_TYPE);
        return kEseErrRefused;
    }
    if (task == nullptr) return kEseErrOutOfMemory;
    // Only the low 24 bits of the id count: restoring 0x01000007 gives 7, so the next id becomes
    // at least 8, and a higher next id is never lowered.
    if (advanceNextId) {
      Lock hold(m_lock);
      int32_t low = taskId & 0xFFFFFF;
      if (m_next_task_id <= low) m_next_task_id = low + 1;
    }
    // Only a negative result fails; the object is then released rather than returned.
    rc = task->Restore(reader);
    if (rc < 0) {
      EseTask::Release(task);
      return rc;
    }
    out = task;
    return 0;
  } catch (const std::bad_alloc&) {
    return kEseErrNoMemory;
  } catch (const std::length_error&) {
    return kEseErrNoMemory;
  }
}

// The folder is not removed, only flagged with a delete file for RestoreTask to see. A missing
// folder, an unknown flag path or a failed flag write still returns 0.
int32_t EseTaskFactory::DeleteTaskFolder(int32_t taskId) {
  try {
    esestring folder;
    int32_t rc = EseTaskPathUtil::GetTaskWorkDirectoryName(taskId, folder);
    if (rc != 0) return rc;
    if (EseFileUT::IsDirectoryExists(folder.c_str())) {
      esestring flag;
      if (EseTaskWorkDirectory::getDeleteFlagFilePath(taskId, flag) == 0)
        EseFileUT::CreateFile(flag.c_str());
    }
    return 0;
  } catch (const std::bad_alloc&) {
    return kEseErrNoMemory;
  } catch (const std::length_error&) {
    return kEseErrNoMemory;
  }
}

int32_t EseTaskFactory::CopyToWorkingFolder(const char* source, const char* destination) {
  if (source == nullptr || destination == nullptr) {
    EseErrorTrace(kTraceCode, 1728, "\n");
    return kEseErrRefused;
  }
  if (!qib::LocalFile::Exists(source)) return kErrSourceMissing;
  // A directory goes through copyFiles and a plain file through copy.
  if (qib::LocalFile::IsDirectory(source)) return EseFileUT::copyFiles(source, destination, false);
  return EseFileUT::copy(source, destination, false);
}

int32_t EseTaskFactory::MoveToWorkingFolder(const char* source, const char* destination) {
  if (source == nullptr || destination == nullptr) {
    EseErrorTrace(kTraceCode, 1682, "\n");
    return kEseErrRefused;
  }
  if (!qib::LocalFile::Exists(source)) return kErrSourceMissing;
  // A rename, so the source path no longer holds the file afterwards.
  return EseFileUT::rename(source, destination);
}

int32_t EseTaskFactory::toActualPath(int32_t subType, const char* path, esestring& out) {
  if (path == nullptr) return kEseErrInvalidArgument;
  try {
    // out starts as the raw path, which the default case returns after only checking that it
    // normalises.
    out = path;
    esestring n = path;
    if (EseTaskPathUtil::normalize(n) != 0 || n.empty()) return kEseErrInvalidArgument;
    switch (subType) {
      case 1:
      case 3:
        // For sub-types 1 and 3, "/av_contents/x" becomes "/user/av_contents/x", and a path
        // already under /user/av_contents/ is kept in its normalised form.
        if (beginsWith(n, "/user/av_contents/")) {
          out.swap(n);
        } else if (beginsWith(n, "/av_contents/")) {
          out = "/user";
          out += n;
        } else {
          return kEseErrInvalidArgument;
        }
        return 0;
      case VYK_VURU_TASK_SUB_TYPE_SAVEDATA:
        if (!beginsWith(n, "/user/savedata/")) return kEseErrInvalidArgument;
        out.swap(n);
        return 0;
      case 11:
        if (!beginsWith(n, "/user/data/vyk_coredumps/")) return kEseErrInvalidArgument;
        out.swap(n);
        return 0;
      default:
        return 0;
    }
  } catch (const std::bad_alloc&) {
    return kEseErrNoMemory;
  } catch (const std::length_error&) {
    return kEseErrNoMemory;
  }
}

}  // namespace ese
