// The recent-title list: which records a check of recently played titles
// visits, for files honest and hostile.
#include <thread>

#include "updater/scheduler/scheduler_fixture.h"

namespace vyk::test::sched {
namespace {

using vyk::Updater::Scheduler::AppDbJson;
using vyk::Updater::Scheduler::AppInfo;
using vyk::Updater::Scheduler::UpdateNetTrigger;

// Builds one JSON record with a fixed title and version, so each case varies only the title id,
// content id and access time; the caller adds the surrounding brackets and commas.
std::string rec(const std::string& id, const std::string& content, const std::string& when) {
  return "{\"TITLE_ID\":\"" + id + "\",\"CONTENT_ID\":\"" + content + "\",\"TITLE\":\"t\",\"APP_VER\":\"01.00\"," +
         "\"LAST_ACCESS_TIME\":\"" + when + "\"}";
}

// Now is 31 May 2026 12:00 UTC; three months back clamps to 28 February.
class RecentTitles : public SchedulerTest {
 protected:
  // Runs one recent-title check on the fixture's trigger and returns each check the double saw as
  // "titleId/contentId". The double is reset first so earlier checks do not leak in, and the
  // return code goes to result when one is given.
  std::vector<std::string> visited(int32_t* result = nullptr) {
    UpsrvDouble::get().reset();
    const int32_t r = trigger_.checkGamePatchForRecentlyPlayedGame(0);
    if (result != nullptr) *result = r;
    std::vector<std::string> out;
    for (const CheckCall& c : UpsrvDouble::get().checks()) {
      out.push_back(c.titleId() + "/" + std::string(c.gameParam.contentId));
    }
    return out;
  }
  FakeClock clock_{tickOf(2026, 5, 31, 12, 0)};
  // Built once per fixture, so a list it has loaded stays in place across visited() calls, which
  // the malformed-then-kept sequence below relies on.
  UpdateNetTrigger trigger_{env(&clock_, nullptr)};
};

// A record exactly at the cut-off is not visited while one 10 ms later is, so only times strictly
// after it count. Times must be exactly 23 characters long. Duplicate title ids each give a check,
// both with the first record's content id. Ids are cut to 12 characters and content ids to 47.
TEST_F(RecentTitles, RecordsVisitedPerFile) {
  const struct {
    const char* name;
    std::string json;
    std::vector<std::string> checked;
  } cases[] = {
      {"empty array", "[]", {}},
      {"exactly three months ago", "[" + rec("NPXX00001_00", "A", "2026-02-28 12:00:00.000") + "]", {}},
      {"10 ms later", "[" + rec("NPXX00001_00", "A", "2026-02-28 12:00:00.010") + "]", {"NPXX00001_00/A"}},
      {"cut-off clamped to the month's end, not 3 March",
       "[" + rec("NPXX00001_00", "A", "2026-03-02 12:00:00.000") + "]",
       {"NPXX00001_00/A"}},
      {"22 and 24 characters",
       "[" + rec("NPXX00001_00", "A", "2026-05-01 12:00:00.00") + "," + rec("NPXX00002_00", "B", "2026-05-01 12:00:00.0000") +
           "," + rec("NPXX00003_00", "C", "2026-05-01 12:00:00.000") + "]",
       {"NPXX00003_00/C"}},
      {"duplicate titles use the first record",
       "[" + rec("NPXX00001_00", "FIRST", "2026-05-01 12:00:00.000") + "," +
           rec("NPXX00001_00", "SECOND", "2026-05-02 12:00:00.000") + "]",
       {"NPXX00001_00/FIRST", "NPXX00001_00/FIRST"}},
      {"missing members are empty",
       "[{\"LAST_ACCESS_TIME\":\"2026-05-01 12:00:00.000\",\"CONTENT_ID\":\"A\"}]", {"/A"}},
      {"members that are not strings are empty",
       "[{\"TITLE_ID\":12,\"CONTENT_ID\":[\"A\"],\"LAST_ACCESS_TIME\":\"2026-05-01 12:00:00.000\"}]", {"/"}},
      {"an unreadable date is skipped", "[" + rec("NPXX00001_00", "A", "2026-13-01 12:00:00.000") + "]", {}},
      {"not an array", "{\"TITLE_ID\":\"NPXX00001_00\"}", {}},
      {"elements that are not objects", "[1,\"x\",null,[]]", {}},
      {"over-long fields are cut",
       "[" + rec("NPXX00001_00_AND_MORE", std::string(100, 'C'), "2026-05-01 12:00:00.000") + "]",
       {"NPXX00001_00/" + std::string(47, 'C')}},
  };
  for (const auto& c : cases) {
    writeAppDb(c.json);
    // A new trigger for each case, because one that has already loaded a good list keeps it and
    // would ignore this case's file.
    UpdateNetTrigger trigger(env(&clock_, nullptr));
    UpsrvDouble::get().reset();
    // Every case here returns 0, the hostile ones included: bad records or a top level that is not
    // an array only mean fewer checks.
    EXPECT_EQ(trigger.checkGamePatchForRecentlyPlayedGame(0), 0) << c.name;
    std::vector<std::string> got;
    for (const CheckCall& x : UpsrvDouble::get().checks()) got.push_back(x.titleId() + "/" + x.gameParam.contentId);
    EXPECT_EQ(got, c.checked) << c.name;
  }
}

// No file is written, so the title check returns a negative code and visits nothing. The system
// check and the combined check still return 0, and no updater hold is left behind.
TEST_F(RecentTitles, AMissingFileFailsOnlyTheTitleChecks) {
  int32_t r = 0;
  EXPECT_TRUE(visited(&r).empty());
  EXPECT_LT(r, 0);
  EXPECT_EQ(trigger_.checkSystemSoftwareUpdate(0), 0);
  EXPECT_EQ(trigger_.checkUpdate(0), 0);
  EXPECT_EQ(updaterHolds(), 0);
}

// Malformed text is read again at the next check; a good list, once read,
// is kept even when the file changes.
TEST_F(RecentTitles, MalformedIsReadAgainLoadedIsKept) {
  // The closing bracket is missing, so the parse fails.
  writeAppDb("[" + rec("NPXX00001_00", "A", "2026-05-01 12:00:00.000"));
  int32_t r = 0;
  EXPECT_TRUE(visited(&r).empty());
  // A failed parse gives this one code, compared as hex so a mismatch prints readably.
  EXPECT_EQ(hex(r), hex(0x80848101));
  writeAppDb("[" + rec("NPXX00001_00", "A", "2026-05-01 12:00:00.000") + "]");
  // The same file, now complete, is read again and its record is visited.
  EXPECT_EQ(visited(), std::vector<std::string>{"NPXX00001_00/A"});
  writeAppDb("[" + rec("NPXX00002_00", "B", "2026-05-01 12:00:00.000") + "]");
  // The list loaded at the previous call is kept, so B is never seen.
  EXPECT_EQ(visited(), std::vector<std::string>{"NPXX00001_00/A"});
  EXPECT_EQ(updaterHolds(), 0);
}

TEST_F(RecentTitles, HostileFilesEndInAnErrorOrNothing) {
  std::string binary;
  // 131 is odd, so (i*131+7) modulo 256 runs through all 256 byte values every 256 bytes. The 4096
  // bytes hold each value 16 times, in a fixed order.
  for (int i = 0; i < 4096; ++i) binary.push_back(static_cast<char>((i * 131 + 7) & 0xff));
  // replace(1, 0, ...) puts a PAD member of 10 << 20 = 10485760 'x' characters right after the
  // record's opening brace. The record stays valid and is still visited once.
  const std::string big = "[" + rec("NPXX00001_00", "A", "2026-05-01 12:00:00.000").replace(1, 0, "\"PAD\":\"" + std::string(10 << 20, 'x') + "\",") + "]";
  const struct {
    const char* name;
    std::string bytes;
    bool fails;
    size_t checked;
  } cases[] = {
      {"binary", binary, true, 0},
      {"10 MB", big, false, 1},
      {"empty file", "", true, 0},
      {"NUL inside a string", std::string("[{\"TITLE_ID\":\"NPXX") + '\0' + "01_00\"}]", true, 0},
      {"deep nesting", std::string(100000, '['), true, 0},
  };
  for (const auto& c : cases) {
    writeAppDb(c.bytes);
    UpdateNetTrigger trigger(env(&clock_, nullptr));
    UpsrvDouble::get().reset();
    const int32_t r = trigger.checkGamePatchForRecentlyPlayedGame(0);
    // Any negative code counts as failure; the exact value is not pinned for each case.
    if (c.fails) {
      EXPECT_LT(r, 0) << c.name;
    } else {
      EXPECT_EQ(r, 0) << c.name;
    }
    // A failing case must also make no check at all, not just return an error.
    EXPECT_EQ(UpsrvDouble::get().checks().size(), c.checked) << c.name;
  }
  EXPECT_EQ(updaterHolds(), 0);
}

// The text .789 is expected as 780000 in the tick, so only two fraction digits count. The
// character between date and time is not checked. 22 or 24 characters give the same code as a null
// pointer, while 23 characters that are not a date give another code.
TEST(AppDbDates, SqliteFormToTick) {
  const struct {
    const char* text;
    int32_t result;
    VykRtcTick tick;
  } cases[] = {
      {"2015-03-01 12:34:56.789", 0, tickOf(2015, 3, 1, 12, 34, 56, 780000)},
      {"2015-03-01 12:34:56.78", static_cast<int32_t>(0x80182504), 0},
      {"2015-03-01 12:34:56.7890", static_cast<int32_t>(0x80182504), 0},
      {"2015-03-01x12:34:56.789", 0, tickOf(2015, 3, 1, 12, 34, 56, 780000)},
      {"not a date at all, 23 c", static_cast<int32_t>(0x80b50007), 0},
  };
  for (const auto& c : cases) {
    VykRtcTick t = 0;
    EXPECT_EQ(hex(AppDbJson::parseSqliteDateTime(c.text, &t)), hex(c.result)) << c.text;
    // The tick is compared only on success; on failure its value is not pinned.
    if (c.result == 0) {
      EXPECT_EQ(t, c.tick) << c.text;
    }
  }
  VykRtcTick t = 0;
  // Null text is refused with the same code as a wrong length.
  EXPECT_EQ(hex(AppDbJson::parseSqliteDateTime(nullptr, &t)), hex(0x80182504));
}

}  // namespace
}  // namespace vyk::test::sched
