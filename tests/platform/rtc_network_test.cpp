// The network tick: the co-processor clock corrected by the registry's
// network-time offset, read once and cached for the process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/coproc_clock.h"
#include "platform/vyk_registry.h"
#include "platform/vyk_rtc.h"
#include "support/child_run.h"
#include "support/registry_fixture.h"

namespace {

using testing::HasSubstr;

constexpr int32_t kInvalidClock = static_cast<int32_t>(0x80020002);
constexpr int32_t kOffsetUnreadable = static_cast<int32_t>(0x80020006);
constexpr int32_t kNullOutput = static_cast<int32_t>(0x80020016);

// Runs the call with standard output captured.
int32_t networkTick(VykRtcTick* tick, std::string* log) {
  testing::internal::CaptureStdout();
  int32_t r = vykRtcGetCurrentNetworkTick(tick);
  *log = testing::internal::GetCapturedStdout();
  return r;
}

// The offset stays cached for the process: the checks run in a fresh one.
TEST(RtcNetworkTest, ClockOffsetAndFailures) {
  if (!vyk::test::inFreshProcess()) return;
  std::string log;
  VykRtcTick tick = 7;

  // No registry: the offset cannot be read, and nothing is cached.
  vyk::test::removeRegistryFile();
  testing::internal::CaptureStdout();
  vykRegMgrModuleStart();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(kOffsetUnreadable, networkTick(&tick, &log));
  EXPECT_THAT(log, HasSubstr("[RTC] ERR: vykRtcGetCurrentNetworkTick "
                             "vykRtcGetRegDateNetworkOffset() Fail :"));
  EXPECT_EQ(7U, tick);
  int64_t offset = 99;
  EXPECT_EQ(kOffsetUnreadable, vykRtcGetRegDateNetworkOffset(&offset));
  EXPECT_EQ(0, offset);

  EXPECT_EQ(kNullOutput, vykRtcGetCurrentNetworkTick(nullptr));

  // The registry appears: 3600 s, cached from the first successful read.
  testing::internal::CaptureStdout();
  vyk::test::loadRegistry("0xeb46e324 binary 100e000000000000\n");
  testing::internal::GetCapturedStdout();

  // A clock holding no valid time fails before the offset is looked at.
  vykSimXomRtcSetStatus(0);
  EXPECT_EQ(kInvalidClock, networkTick(&tick, &log));
  EXPECT_THAT(log, HasSubstr("[RTC] ERR: vykRtcGetCurrentNetworkTick xom_rtc_get_time() "
                             "ret:0x0, nvs_rtc_status:0x0"));
  EXPECT_EQ(7U, tick);
  vykSimXomRtcSetStatus(kVykSimXomRtcStatusValid);

  // A failing clock call n gives 0x80020000 + n.
  vykSimXomRtcSetFailure(5);
  EXPECT_EQ(static_cast<int32_t>(0x80020005), networkTick(&tick, &log));
  EXPECT_THAT(log, HasSubstr("xom_rtc_get_time() ret:0x5"));
  EXPECT_EQ(7U, tick);
  vykSimXomRtcSetFailure(0);

  // The co-processor clock runs 1000 s ahead of the system clock.
  vykSimXomRtcSetOffset(1000);
  VykRtcTick before = 0, after = 0;
  ASSERT_EQ(0, vykRtcGetCurrentTick(&before));
  ASSERT_EQ(0, networkTick(&tick, &log));
  ASSERT_EQ(0, vykRtcGetCurrentTick(&after));
  EXPECT_EQ("", log);
  const uint64_t shift = 4600ULL * 1000000ULL;
  EXPECT_LE(before + shift, tick);
  EXPECT_GE(after + shift, tick);

  // Read once: a changed registry is not seen.
  testing::internal::CaptureStdout();
  vyk::test::loadRegistry("0xeb46e324 binary ffffffffffffff7f\n");
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(0, vykRtcGetRegDateNetworkOffset(&offset));
  EXPECT_EQ(3600, offset);
  ASSERT_EQ(0, networkTick(&tick, &log));
  ASSERT_EQ(0, vykRtcGetCurrentTick(&after));
  EXPECT_GE(after + shift, tick);
  EXPECT_LE(after + shift - 5000000ULL, tick);
  vykSimXomRtcSetOffset(0);
}

}  // namespace
