// Holder table and shutdown states that last for the rest of a process:
// a full table of 64 names, and the disk kept as it is after PrepareShutdown.
#include <gtest/gtest.h>

#include <string>

#include "power_fixture.h"

namespace {

using powertest::gNow;
using powertest::PowerControlTest;

TEST_F(PowerControlTest, SixtyFourNamesFillTheTable) {
  for (int i = 0; i < 64; ++i) {
    const std::string name = "Holder" + std::to_string(i);
    ASSERT_EQ(PowerControl::AcquireHDD(name.c_str()), 1) << name;
    ASSERT_EQ(PowerControl::ReleaseHDD(name.c_str()), 0) << name;
  }
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(PowerControl::AcquireHDD("Holder64"), -1);
  EXPECT_EQ(PowerControl::ReleaseHDD("Holder64"), -1);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << "a full table refuses without a line";
  // Names released to 0 keep their slots.
  EXPECT_EQ(PowerControl::AcquireHDD("Holder0"), 1);
  EXPECT_EQ(PowerControl::AcquireHDD("Holder63"), 1);
  EXPECT_EQ(PowerControl::ReleaseHDD("Holder0"), 0);
  EXPECT_EQ(PowerControl::ReleaseHDD("Holder63"), 0);
}

TEST_F(PowerControlTest, NoUnmountAfterPrepareShutdown) {
  ASSERT_EQ(PowerControl::AcquireHDD("Holder1"), 1);
  const int64_t t0 = gNow;
  updateAt(t0);
  ASSERT_EQ(PowerControl::ReleaseHDD("Holder1"), 0);
  ASSERT_TRUE(vyk::coproc::isMounted("/user"));
  EXPECT_EQ(PowerControl::PrepareShutdown(), 0);
  vyk::coproc::clearCalls();
  updateAt(t0 + 31);
  updateAt(t0 + 500);
  EXPECT_EQ(PowerControl::UnmountHddIfPossible(), 0);
  EXPECT_TRUE(vyk::coproc::isMounted("/user"));
  EXPECT_TRUE(vyk::coproc::isMounted("/xom_user"));
  EXPECT_EQ(vyk::coproc::powerState().hddPower, 1);
  EXPECT_EQ(powertest::callsStartingWith("unmount"), 0u);
}

}  // namespace
