// The registry's "no valid offset" mark makes the network tick fail.  Its
// own process, since the offset is cached for the life of one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/vyk_rtc.h"
#include "support/registry_fixture.h"

namespace {

TEST(RtcNetworkInvalidTest, InvalidOffsetFailsWithoutWritingTheTick) {
  testing::internal::CaptureStdout();
  vyk::test::loadRegistry("0xeb46e324 binary ffffffffffffff7f\n");
  testing::internal::GetCapturedStdout();
  VykRtcTick tick = 7;
  testing::internal::CaptureStdout();
  EXPECT_EQ(static_cast<int32_t>(0x80020005), vykRtcGetCurrentNetworkTick(&tick));
  std::string log = testing::internal::GetCapturedStdout();
  EXPECT_THAT(log, testing::HasSubstr("[RTC] ERR: vykRtcGetCurrentNetworkTick registry network "
                                      "time offset is invalid (offset=0x7fffffffffffffff)"));
  EXPECT_EQ(7U, tick);
}

}  // namespace
