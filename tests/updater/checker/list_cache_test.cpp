// The 24-hour list cache on the process-local clock (the host clock is
// never set).
#include "checker_test_util.h"
#include "platform/vyk_rtc.h"

#include <thread>

namespace vyk::test::checker {
namespace {

class ListCache : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(vykRtcGetCurrentTick(&start_), 0);
    loadConsole(385);  // a check there is skipped: a checker with an answer, no network
    ASSERT_EQ(skippedChecker_.ParseUpdateList(false, nullptr), 0);
    ASSERT_TRUE(skippedChecker_.skipped());
  }
  void TearDown() override { vykRtcSetCurrentTick(&start_); }
  void at(int64_t seconds) { setClock(start_, seconds); }
  static void setClock(VykRtcTick base, int64_t seconds) {
    VykRtcTick t = base + static_cast<VykRtcTick>(seconds * static_cast<int64_t>(kVykRtcTicksPerSecond));
    ASSERT_EQ(vykRtcSetCurrentTick(&t), 0);
  }
  // The clock runs on: the stored time lies between before_ and after_.
  void store(Cache& cache, const UpdateChecker& checker) {
    ASSERT_EQ(vykRtcGetCurrentTick(&before_), 0);
    cache.Update(checker);
    ASSERT_EQ(vykRtcGetCurrentTick(&after_), 0);
  }
  // At least `seconds` after the stored time, and less than a second more;
  // a negative count lands surely before it.
  void sinceStored(int64_t seconds) { setClock(seconds < 0 ? before_ : after_, seconds); }

  VykRtcTick before_ = 0, after_ = 0;

  VykRtcTick start_ = 0;
  UpdateChecker skippedChecker_;
};

TEST_F(ListCache, HandedOutForJustUnder24Hours) {
  Cache cache;
  UpdateChecker out;
  EXPECT_EQ(hex(cache.GetUpdateChecker(&out)), hex(kErrCacheEmpty));
  store(cache, skippedChecker_);
  struct Case {
    int64_t seconds;
    int32_t code;
  } cases[] = {{0, 0}, {86399, 0}, {86400, kErrCacheExpired}, {-1, kErrCacheExpired}, {1, 0}};
  for (const Case& c : cases) {
    sinceStored(c.seconds);
    EXPECT_EQ(hex(cache.IsValid()), hex(c.code)) << c.seconds;
    UpdateChecker fresh;
    EXPECT_EQ(hex(cache.GetUpdateChecker(&fresh)), hex(c.code)) << c.seconds;
    EXPECT_EQ(fresh.skipped(), c.code == 0) << c.seconds;  // untouched when refused
  }
}

TEST_F(ListCache, ClearOnlyEmptiesAValidEntry) {
  Cache cache;
  EXPECT_EQ(hex(cache.Clear()), hex(kErrCacheEmpty));
  store(cache, skippedChecker_);
  sinceStored(86400);
  EXPECT_EQ(hex(cache.Clear()), hex(kErrCacheExpired));
  sinceStored(0);
  EXPECT_EQ(cache.IsValid(), 0);  // still there once the clock is back
  cache.Update(skippedChecker_);
  EXPECT_EQ(cache.Clear(), 0);
  EXPECT_EQ(hex(cache.IsValid()), hex(kErrCacheEmpty));
}

TEST_F(ListCache, StoredCopyIsIndependentOfItsSource) {
  Cache cache;
  at(0);
  UpdateChecker source(skippedChecker_);
  cache.Update(source);
  source.Reset();
  UpdateChecker out;
  ASSERT_EQ(cache.GetUpdateChecker(&out), 0);
  bool offered = true;
  EXPECT_EQ(out.CheckSystemUpdate(&offered), 0);  // the skipped answer: no update
  EXPECT_FALSE(offered);
  zubInfo_t info;
  EXPECT_EQ(hex(out.GetSystemZubInfo(&info)), hex(kErrNotParsed));
}

TEST_F(ListCache, UnparsedCheckerIsStoredAndReportsNotParsed) {
  Cache cache;
  at(0);
  cache.Update(UpdateChecker());
  UpdateChecker out;
  ASSERT_EQ(cache.GetUpdateChecker(&out), 0);
  bool offered = false;
  EXPECT_EQ(hex(out.CheckSystemUpdate(&offered)), hex(kErrNotParsed));
}

TEST_F(ListCache, CopiesUnderConcurrentUpdatesAreWhole) {
  Cache cache;
  at(0);
  UpdateChecker plain;
  std::thread writer([&] {
    for (int i = 0; i < 200; ++i) cache.Update(i % 2 ? skippedChecker_ : plain);
  });
  for (int i = 0; i < 200; ++i) {
    UpdateChecker out;
    if (cache.GetUpdateChecker(&out) != 0) continue;
    bool offered = true;
    int32_t r = out.CheckSystemUpdate(&offered);
    EXPECT_TRUE((out.skipped() && r == 0 && !offered) || (!out.skipped() && r == kErrNotParsed));
  }
  writer.join();
}

}  // namespace
}  // namespace vyk::test::checker
