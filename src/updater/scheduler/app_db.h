// The recently played titles, from the JSON file the console's main system
// keeps ("/user/system/updater/xom/appdb.json").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/vyk_rtc.h"

namespace vyk::Updater::Scheduler {

class SchedulerClock;

// One title; every field ends with a NUL.
struct AppInfo {
  char titleId[13];
  char contentId[48];
  char title[128];
  char appVer[6];
  char lastAccessTime[32];  // "YYYY-MM-DD HH:MM:SS.fff", UTC
};
static_assert(sizeof(AppInfo) == 227);

class AppDb {
 public:
  virtual ~AppDb() = default;
  virtual int32_t Open() = 0;
  virtual int32_t Close() = 0;
  // Title ids of the records last played within the last three months.
  virtual int32_t GetRecentTitle(std::vector<std::string>& titleIds) = 0;
  // The first record whose title id is the text (first 13 characters).
  virtual int32_t GetAppInfo(const char* titleId, AppInfo* out) = 0;
  // Writes the recent titles' records as one JSON array.
  virtual int32_t Save(const char* path);
  virtual int32_t Dump();
};

class AppDbJson : public AppDb {
 public:
  static constexpr const char* kPath = "/user/system/updater/xom/appdb.json";

  // The clock gives "now" for the three-month cut-off; null: the platform's.
  explicit AppDbJson(SchedulerClock* clock = nullptr);

  // Reads the file once; later calls answer 0 without reading.
  int32_t Open() override;
  int32_t Close() override;
  int32_t GetRecentTitle(std::vector<std::string>& titleIds) override;
  int32_t GetAppInfo(const char* titleId, AppInfo* out) override;

  static int32_t readFile(const char* path, std::string& text);
  // "YYYY-MM-DD HH:MM:SS.fff" to a UTC tick, to 10 ms.
  static int32_t parseSqliteDateTime(const char* text, VykRtcTick* out);
  static int32_t acquireHDD();
  static int32_t releaseHDD();

 private:
  int32_t load();

  SchedulerClock* clock_;
  std::vector<AppInfo> records_;
  uint8_t loaded_ = 0;
};

}  // namespace vyk::Updater::Scheduler
