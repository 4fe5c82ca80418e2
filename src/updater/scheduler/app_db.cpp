// The recent-title list over "/user/system/updater/xom/appdb.json": read
// once per list object, records taken member by member, a title recent when
// it was last played after the cut-off three months back.
#include "updater/scheduler/app_db.h"

#include <cstring>
#include <new>

#include "common_lib/qib/dir.h"
#include "json/json.h"
#include "platform/disk_holder.h"
#include "platform/vyk_kernel.h"
#include "updater/scheduler/scheduler_env.h"
#include "updater/updater_result.h"

namespace vyk::Updater::Scheduler {

using vyk::updater::kErrorInvalidArgument;

namespace {
// Holder name passed to both vykDiskAcquire and vykDiskRelease.
constexpr const char* kHolder = "Updater";
constexpr size_t kReadChunk = 512;
// Timestamps must be exactly this long; parseSqliteDateTime rewrites bytes 10 and 22 of a copy
// before parsing it.
constexpr size_t kDateTimeLength = 23;

// Zero-fills the field, then copies at most N - 1 bytes, so longer strings are cut and the result
// is always terminated; a non-string member leaves it empty.
template <size_t N>
void takeMember(char (&to)[N], const vyk::Json::Value& object, const char* key) {
  const vyk::Json::Value& member = object[key];
  std::memset(to, 0, N);
  if (member.getType() != vyk::Json::ValueType::String) return;  // missing or not a string: empty
  const vyk::Json::String& text = member.getString();
  std::memcpy(to, text.data(), text.size() < N - 1 ? text.size() : N - 1);
}

// An injected clock takes precedence; without one the system tick is read.
int32_t utcNow(SchedulerClock* clock, VykRtcTick* now) {
  return clock != nullptr ? clock->GetCurrentTick(now) : vykRtcGetCurrentTick(now);
}
}  // namespace

AppDbJson::AppDbJson(SchedulerClock* clock) : clock_(clock) {}

int32_t AppDbJson::acquireHDD() {
  const int32_t r = vykDiskAcquire(kHolder);
  return r < 0 ? r : 0;
}

int32_t AppDbJson::releaseHDD() {
  const int32_t r = vykDiskRelease(kHolder);
  return r < 0 ? r : 0;
}

// Appends in chunks of 512 bytes until a read returns zero or an error; a read error ends the loop
// with the partial text and still returns 0.
int32_t AppDbJson::readFile(const char* path, std::string& text) {
  const int32_t fd = vykKernelOpen(path, VYK_KERNEL_O_RDONLY, 0);
  if (fd < 0) return fd;
  char buffer[kReadChunk];
  for (;;) {
    const int32_t n = vykKernelRead(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  vykKernelClose(fd);
  return 0;
}

// Each array element becomes one record even when members are missing, in which case those fields
// stay empty.
int32_t AppDbJson::load() {
  std::string text;
  int32_t r = readFile(kPath, text);
  if (r != 0) return r;
  vyk::Json::Value root;
  r = vyk::Json::Parser::parse(root, text.data(), text.size());
  if (r != 0) return r;
  for (const vyk::Json::Value& element : root.getArray()) {
    AppInfo info{};
    takeMember(info.titleId, element, "TITLE_ID");
    takeMember(info.contentId, element, "CONTENT_ID");
    takeMember(info.title, element, "TITLE");
    takeMember(info.appVer, element, "APP_VER");
    takeMember(info.lastAccessTime, element, "LAST_ACCESS_TIME");
    records_.push_back(info);
  }
  return 0;
}

int32_t AppDbJson::Open() {
  // Loads at most once per object; later calls return 0 without rereading the file.
  if (loaded_ != 0) return 0;
  records_.clear();
  int32_t r = acquireHDD();
  if (r < 0) return r;
  try {
    r = load();
  } catch (const std::bad_alloc&) {
    r = vyk::updater::kErrorNoMemory;
  }
  // The disk is released whatever load returned, and on failure the records are cleared so that no
  // partial list remains.
  releaseHDD();
  if (r == 0) {
    loaded_ = 1;
  } else {
    records_.clear();
  }
  return r;
}

int32_t AppDbJson::Close() { return 0; }

int32_t AppDbJson::parseSqliteDateTime(const char* text, VykRtcTick* out) {
  if (text == nullptr || out == nullptr) return kErrorInvalidArgument;
  // strnlen is capped at 32, so longer or unterminated text is rejected without reading far past
  // it.
  if (strnlen(text, 32) != kDateTimeLength) return kErrorInvalidArgument;
  char copy[kDateTimeLength + 1];
  std::memcpy(copy, text, kDateTimeLength + 1);
  copy[10] = 'T';
  copy[22] = 'Z';
  return vykRtcParseDateTime(out, copy);
}

// The cut-off is three months before now, and a title counts only when played strictly after it.
// Records whose time fails to parse are skipped. titleIds is cleared only once both clock steps
// have succeeded.
int32_t AppDbJson::GetRecentTitle(std::vector<std::string>& titleIds) {
  VykRtcTick now = 0;
  int32_t r = utcNow(clock_, &now);
  if (r != 0) return r;
  VykRtcTick cutOff = 0;
  r = vykRtcTickAddMonths(&cutOff, &now, -3);
  if (r != 0) return r;
  titleIds.clear();
  for (const AppInfo& info : records_) {
    VykRtcTick played = 0;
    if (parseSqliteDateTime(info.lastAccessTime, &played) != 0) continue;
    if (played > cutOff) titleIds.emplace_back(info.titleId);
  }
  return 0;
}

int32_t AppDbJson::GetAppInfo(const char* titleId, AppInfo* out) {
  if (out == nullptr || titleId == nullptr) return kErrorInvalidArgument;
  for (const AppInfo& info : records_) {
    // Returns the first record whose titleId matches, comparing up to the field's size.
    if (std::strncmp(info.titleId, titleId, sizeof info.titleId) == 0) {
      *out = info;
      return 0;
    }
  }
  return kErrorInvalidArgument;
}

int32_t AppDb::Save(const char* path) {
  if (path == nullptr || path[0] == '\0') return kErrorInvalidArgument;
  const std::string full(path);
  const size_t slash = full.rfind('/');
  // A parent directory is created only when the slash is not at index 0, so a file directly under
  // the root skips this step.
  if (slash != std::string::npos && slash > 0) {
    const std::string dir = full.substr(0, slash);
    if (!qib::Dir::IsExist(dir.c_str())) {
      const int32_t r = qib::Dir::CreateRecursive(dir.c_str());
      if (r != 0) return r;
    }
  }
  std::vector<std::string> titles;
  int32_t r = GetRecentTitle(titles);
  if (r != 0) return r;
  vyk::Json::String text;
  try {
    vyk::Json::Array array;
    for (const std::string& titleId : titles) {
      AppInfo info{};
      // Only recent titles are written, each with the same five keys it was read with.
      if (GetAppInfo(titleId.c_str(), &info) != 0) continue;
      vyk::Json::Object object;
      const auto put = [&](const char* key, const char* value) {
        object.emplace(vyk::Json::String(key), vyk::Json::Value(vyk::Json::String(value)));
      };
      put("APP_VER", info.appVer);
      put("CONTENT_ID", info.contentId);
      put("LAST_ACCESS_TIME", info.lastAccessTime);
      put("TITLE", info.title);
      put("TITLE_ID", info.titleId);
      array.emplace_back(object);
    }
    r = vyk::Json::Value(array).serialize(text);
  } catch (const std::bad_alloc&) {
    r = vyk::updater::kErrorNoMemory;
  }
  if (r != 0) return r;
  // Opened read-write, created if absent and truncated, with mode 0x1ff.
  const int32_t fd = vykKernelOpen(path, VYK_KERNEL_O_RDWR | VYK_KERNEL_O_CREAT | VYK_KERNEL_O_TRUNC, 0x1ff);
  if (fd < 0) return fd;
  size_t done = 0;
  while (done < text.size()) {
    const int32_t n = vykKernelWrite(fd, text.data() + done, text.size() - done);
    // A short or failed write ends the loop.
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  vykKernelClose(fd);
  return fd < 0 ? fd : 0;
}

// Looks up each recent title but discards the results.
int32_t AppDb::Dump() {
  std::vector<std::string> titles;
  const int32_t r = GetRecentTitle(titles);
  if (r != 0) return r;
  for (const std::string& titleId : titles) {
    AppInfo info{};
    GetAppInfo(titleId.c_str(), &info);
  }
  return 0;
}

}  // namespace vyk::Updater::Scheduler
