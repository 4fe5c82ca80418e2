// The 16-slot task-event broadcaster.
#include <gtest/gtest.h>

#include <vector>

#include "common_lib/vuru/core/task/ese_task_event_broadcaster.h"

namespace {

using ese::EseTaskEventBroadcaster;

// One recorded callback call: the registration tag (the arg value, plus 100 for cbB), the message,
// the task id and the word.
struct Call {
  int slotArg;
  VykVuruTaskEventMsg msg;
  int32_t taskId;
  VykVuruTaskParam param;
};
std::vector<Call> g_calls;
// The callbacks read the int behind their arg, so registering &g_args[i] tags each call with i.
// Twenty entries cover the sixteen slots and the refused one.
int g_args[20];

// A negative answer does not stop the broadcast: all sixteen cbA registrations still run in the
// full-table test.
int32_t cbA(VykVuruTaskEventMsg msg, const VykVuruTaskEventParam* p, void* arg) {
  g_calls.push_back({*static_cast<int*>(arg), msg, p->taskId, p->param});
  return -1;  // ignored
}
// Adds 100 so calls through cbB stand apart from cbA calls with the same argument.
int32_t cbB(VykVuruTaskEventMsg msg, const VykVuruTaskEventParam* p, void* arg) {
  g_calls.push_back({100 + *static_cast<int*>(arg), msg, p->taskId, p->param});
  return 0;
}

// The tags of all recorded calls, in call order.
std::vector<int> order() {
  std::vector<int> out;
  for (const Call& c : g_calls) out.push_back(c.slotArg);
  return out;
}

class BroadcasterTest : public testing::Test {
 protected:
  // Resets the call log and the tags; each test gets a fresh broadcaster member.
  void SetUp() override {
    g_calls.clear();
    for (int i = 0; i < 20; ++i) g_args[i] = i;
  }
  EseTaskEventBroadcaster b_;
};

// Sixteen registrations fill every slot. The seventeenth is refused with its code and trace, and
// the broadcast reaches only the first sixteen.
TEST_F(BroadcasterTest, SeventeenthRegistrationIsRefusedWithTrace) {
  for (int i = 0; i < 16; ++i) ASSERT_EQ(b_.AddListener(cbA, &g_args[i]), 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(b_.AddListener(cbB, &g_args[16]), static_cast<int32_t>(0x80990008u));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[VURU] ERROR [1016][44]\n\n");
  b_.Broadcast(VYK_VURU_TASK_EVENT_CHANGED, 7, 0x161u);
  EXPECT_EQ(order(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));
}

TEST_F(BroadcasterTest, FreedSlotIsReusedAndOrderIsSlotOrder) {
  for (int i = 0; i < 5; ++i) ASSERT_EQ(b_.AddListener(cbA, &g_args[i]), 0);
  // Removing tag 3 frees slot 3. The cbB registration lands there, so the order is 0, 1, 2, 109,
  // 4.
  EXPECT_EQ(b_.RemoveListener(cbA, &g_args[3]), 0);
  ASSERT_EQ(b_.AddListener(cbB, &g_args[9]), 0);
  b_.Broadcast(VYK_VURU_TASK_EVENT_ADDED, 1, 0u);
  EXPECT_EQ(order(), (std::vector<int>{0, 1, 2, 109, 4}));
}

TEST_F(BroadcasterTest, PairsAndRemoval) {
  ASSERT_EQ(b_.AddListener(cbA, &g_args[1]), 0);
  // The same callback and argument twice take two slots, and both are called.
  ASSERT_EQ(b_.AddListener(cbA, &g_args[1]), 0);
  ASSERT_EQ(b_.AddListener(cbA, &g_args[2]), 0);
  b_.Broadcast(VYK_VURU_TASK_EVENT_DELETED, 1, 0u);
  EXPECT_EQ(order(), (std::vector<int>{1, 1, 2}));
  g_calls.clear();
  // Unknown pairs: nothing changes, result 0.
  EXPECT_EQ(b_.RemoveListener(cbB, &g_args[1]), 0);
  EXPECT_EQ(b_.RemoveListener(cbA, &g_args[7]), 0);
  // One removal frees one slot only.
  EXPECT_EQ(b_.RemoveListener(cbA, &g_args[1]), 0);
  b_.Broadcast(VYK_VURU_TASK_EVENT_DELETED, 1, 0u);
  EXPECT_EQ(order(), (std::vector<int>{1, 2}));
  // A null callback takes no slot.
  EXPECT_EQ(b_.AddListener(nullptr, nullptr), static_cast<int32_t>(0x80990004u));
}

// Each call carries the word as it was at its own broadcast: changing word afterwards leaves the
// first call's 0x161.
TEST_F(BroadcasterTest, CallbackSeesEventAndWordAtEventTime) {
  b_.Broadcast(VYK_VURU_TASK_EVENT_CHANGED, 1, 1u);  // nobody registered
  EXPECT_TRUE(g_calls.empty());
  ASSERT_EQ(b_.AddListener(cbA, &g_args[0]), 0);
  VykVuruTaskParam word = 0x161;
  b_.Broadcast(VYK_VURU_TASK_EVENT_WILL_DELETE, 0x1234, word);
  word = 0x261;
  b_.Broadcast(VYK_VURU_TASK_EVENT_CHANGED, 0x1234, word);
  ASSERT_EQ(g_calls.size(), 2u);
  EXPECT_EQ(g_calls[0].msg, VYK_VURU_TASK_EVENT_WILL_DELETE);
  EXPECT_EQ(g_calls[0].taskId, 0x1234);
  EXPECT_EQ(g_calls[0].param, 0x161u);
  EXPECT_EQ(g_calls[1].param, 0x261u);
}

}  // namespace
