// Getters that run before the registry's start answer "not loaded"; this
// lives in a process of its own because no entry unloads the registry.
#include <gtest/gtest.h>

#include "platform/vyk_registry.h"

TEST(RegistryNotStarted, GettersAnswerNotLoaded) {
  int32_t i = 5;
  char s[8] = "keep";
  uint8_t b[4] = {1, 2, 3, 4};
  EXPECT_EQ(vykRegMgrGetInt(vyk::regkey::kTimeZone, &i), kVykRegErrNotLoaded);
  EXPECT_EQ(vykRegMgrGetStr(vyk::regkey::kOzmEnv, s, sizeof(s)), kVykRegErrNotLoaded);
  EXPECT_EQ(vykRegMgrGetBin(vyk::regkey::kNetworkTimeOffset, b, sizeof(b)), kVykRegErrNotLoaded);
  EXPECT_EQ(vykRegMgrGetVersion(), kVykRegErrNotLoaded);
  EXPECT_EQ(vykRegMgrCheckError(kVykRegErrNotLoaded), kVykRegClassOther);
  EXPECT_EQ(i, 5);
  EXPECT_STREQ(s, "keep");
  EXPECT_EQ(b[0], 1);
}
