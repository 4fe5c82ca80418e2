// The push client's resources for a test: a registry holding the network
// time, the push heap (checked back at its level after every test) and the
// client's timer context.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "ozm/libsrc/ozm_common/ozmext/http/ozm_http.h"
#include "ozm/wyx_core/ozm_push/core/ozm_push_callout.h"
#include "ozm/wyx_core/ozm_push/core/ozm_push_core.h"
#include "platform/coproc_clock.h"
#include "support/registry_fixture.h"
#include "support/user_slots.h"

namespace pushtest {

inline vyk::ozm::OzmOnlineId onlineId(const std::string& text) {
  vyk::ozm::OzmOnlineId id;
  EXPECT_EQ(id.SetOzmOnlineIdStr(text.c_str()), 0);
  return id;
}

class PushResources : public ::testing::Test {
 protected:
  void SetUp() override {
    vyk::test::loadRegistry(vyk::test::userRegistry({{1, 0x1001, "One"}, {2, 0x1002, "Two"}}));
    vykSimXomRtcSetOffset(0);
    vykSimXomRtcSetStatus(kVykSimXomRtcStatusValid);
    ASSERT_EQ(vykOzmPushMemoryInit(kVykOzmPushHeapSize), 0);
    ASSERT_EQ(vyk::ozm::push::InitCallout(), 0);
    baseline_ = vykOzmPushMemoryInUse();
  }
  void TearDown() override {
    EXPECT_EQ(vykOzmPushMemoryInUse(), baseline_) << "push heap not back at its level";
    EXPECT_EQ(vyk::ozm::push::TermCallout(), 0);
    EXPECT_EQ(vykOzmPushMemoryTerm(), 0);
    vykSimXomRtcSetOffset(0);
  }

  uint32_t baseline_ = 0;
};

}  // namespace pushtest
