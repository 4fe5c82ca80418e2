// The action base: typed record access with its defaults and the content
// id's check, cancel and the once-only cancel through the task, a failed
// run-state store clearing the retry flag, a failure after a cancel
// answering cancelled, and cancels racing the end of an attempt.
#include <atomic>
#include <thread>

#include "common_lib/vuru/core/task/task_fixture.h"
#include "common_lib/vuru/core/transfer/eseAct/ese_act_result.h"
#include "common_lib/vuru/core/transfer/eseAct/ese_task_content_id.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_buffer.h"

namespace vyk::test {
namespace {

using ese::EseParamKey;

// The code getValue answers for a key the record lacks.
constexpr int32_t kAbsent = static_cast<int32_t>(0x80990020u);
// The result a failing attempt answers once the action was cancelled.
constexpr int32_t kCancelled = static_cast<int32_t>(0x8099000Bu);
// An arbitrary negative step result that stands for a failure.
constexpr int32_t kFail = -7;

// An action whose steps are scripted and whose cancel hook counts.
class ProbeAct : public ese::EseAct {
 public:
  explicit ProbeAct(ese::EseTask* task) : EseAct(task) {}
  // Atomic because cancels arrive from other threads in the race test.
  std::atomic<int> cancelled{0};
  int32_t preResult = 0;
  int32_t mainResult = 0;
  std::function<void()> during;
  // Counts postProcess calls, so tests can check that post runs once per attempt.
  int posts = 0;

 protected:
  int32_t preProcess() override { return preResult; }
  int32_t mainProcess() override {
    if (during) during();
    return mainResult;
  }
  int32_t postProcess() override {
    ++posts;
    return 0;
  }
  void onCancelled() override { ++cancelled; }
};

class ActBaseTest : public TaskTest {
 protected:
  void SetUp() override {
    TaskTest::SetUp();
    // Task 0x40 is a type 1, subtype 7 download, so its record carries the content and title ids.
    task_ = restored<ese::EseTaskDownload>(0x40, baseRecord(1, 7));
  }
  void TearDown() override {
    ese::EseTask::Release(task_);
    TaskTest::TearDown();
  }
  ese::EseTask* task_ = nullptr;
};

TEST_F(ActBaseTest, TypedValuesRoundTripAndMissingKeysAnswerAbsent) {
  ProbeAct act(task_);
  // Key 9000 is not in the base record, so every typed getter answers kAbsent.
  const EseParamKey k = static_cast<EseParamKey>(9000);
  int32_t i32 = 0;
  uint32_t u32 = 0;
  int64_t i64 = 0;
  uint64_t u64 = 0;
  bool flag = false;
  ese::esestring text;
  ese::EseParamBytes bytes;
  ese::EseParamToDoList todo;
  ese::EseBuffer raw;
  EXPECT_EQ(act.getValue(k, i32), kAbsent);
  EXPECT_EQ(act.getValue(k, u32), kAbsent);
  EXPECT_EQ(act.getValue(k, i64), kAbsent);
  EXPECT_EQ(act.getValue(k, u64), kAbsent);
  EXPECT_EQ(act.getValue(k, flag), kAbsent);
  EXPECT_EQ(act.getValue(k, text), kAbsent);
  EXPECT_EQ(act.getValue(k, bytes), kAbsent);
  EXPECT_EQ(act.getValue(k, todo), kAbsent);
  EXPECT_EQ(act.getValue(k, raw), kAbsent);
  // The getters with a default answer 0 and the default.
  EXPECT_EQ(act.getValue(k, flag, true), 0);
  EXPECT_TRUE(flag);
  EXPECT_EQ(act.getValue(k, u64, 77), 0);
  EXPECT_EQ(u64, 77u);

  const EseParamKey k1 = static_cast<EseParamKey>(9001), k2 = static_cast<EseParamKey>(9002),
                    k3 = static_cast<EseParamKey>(9003), k4 = static_cast<EseParamKey>(9004),
                    k5 = static_cast<EseParamKey>(9005), k6 = static_cast<EseParamKey>(9006),
                    k7 = static_cast<EseParamKey>(9007), k8 = static_cast<EseParamKey>(9008);
  ASSERT_EQ(act.setValue(k1, int32_t{-5}), 0);
  ASSERT_EQ(act.setValue(k2, uint32_t{0xFFFFFFF0u}), 0);
  ASSERT_EQ(act.setValue(k3, int64_t{-1} << 40), 0);
  ASSERT_EQ(act.setValue(k4, uint64_t{1} << 63), 0);
  ASSERT_EQ(act.setValue(k5, true), 0);
  ASSERT_EQ(act.setValue(k6, ese::esestring("text")), 0);
  ese::EseParamBytes b{1, -1, 3};
  ASSERT_EQ(act.setValue(k7, b), 0);
  ese::EseParamToDoList t{VykQavelToDo{5, 3, 0}, VykQavelToDo{2, 2, 0}};
  ASSERT_EQ(act.setValue(k8, t), 0);
  EXPECT_EQ(act.getValue(k1, i32), 0);
  EXPECT_EQ(i32, -5);
  EXPECT_EQ(act.getValue(k2, u32), 0);
  EXPECT_EQ(u32, 0xFFFFFFF0u);
  EXPECT_EQ(act.getValue(k3, i64), 0);
  EXPECT_EQ(i64, int64_t{-1} << 40);
  EXPECT_EQ(act.getValue(k4, u64, 3), 0);  // a stored value beats the default
  EXPECT_EQ(u64, uint64_t{1} << 63);
  EXPECT_EQ(act.getValue(k5, flag, false), 0);
  EXPECT_TRUE(flag);
  EXPECT_EQ(act.getValue(k6, text), 0);
  EXPECT_EQ(std::string(text.c_str()), "text");
  EXPECT_EQ(act.getValue(k7, bytes), 0);
  EXPECT_EQ(bytes, b);
  EXPECT_EQ(act.getValue(k8, todo), 0);
  ASSERT_EQ(todo.size(), 2u);
  EXPECT_EQ(todo[0].chunkId, 5);
  EXPECT_EQ(todo[1].locus, 2);
  // A flag is true only for a stored 1.
  ASSERT_EQ(act.setValue(k1, int32_t{2}), 0);
  EXPECT_EQ(act.getValue(k1, flag), 0);
  EXPECT_FALSE(flag);
}

TEST_F(ActBaseTest, ContentIdsAreCheckedOnRead) {
  ProbeAct act(task_);
  struct Case {
    const char* text;
    int32_t rc;
  } cases[] = {
      {kContentId, 0},
      {"AB1234-ABCD12345_00-0123456789ABCDE!", ese::kEseErrBadContentId},
      {"AB1234-ABCD12345", static_cast<int32_t>(0x80990008u)},
  };
  const EseParamKey key = static_cast<EseParamKey>(9100);
  for (const Case& c : cases) {
    ASSERT_EQ(act.setValue(key, ese::esestring(c.text)), 0);
    ese::EseTaskContentId id;
    EXPECT_EQ(act.getValue(key, id), c.rc) << c.text;
    if (c.rc == 0) {
      EXPECT_EQ(std::string(id.get().c_str()), c.text);
    }
  }
  // A content id object is stored as its text and reads back as a plain string.
  ese::EseTaskContentId id;
  ASSERT_EQ(id.Assign(kContentId), 0);
  ASSERT_EQ(act.setValue(key, id), 0);
  ese::esestring text;
  EXPECT_EQ(act.getValue(key, text), 0);
  EXPECT_EQ(std::string(text.c_str()), kContentId);
}

TEST_F(ActBaseTest, TheTaskCancelsOnceCancelAlways) {
  ProbeAct act(task_);
  task_->AddListener(&act);
  // The task's Cancel notifies the listener once; the second TaskCancelled notice adds no count.
  EXPECT_EQ(task_->Cancel(), 0);
  act.TaskCancelled(task_);  // a second notice
  EXPECT_TRUE(act.getCancel().IsCanceled());
  EXPECT_EQ(act.cancelled.load(), 1);
  act.cancel();
  act.cancel();
  // Each direct cancel() runs the hook again: one from the task plus two direct calls makes 3.
  EXPECT_EQ(act.cancelled.load(), 3);
  task_->RemoveListener(&act);

  // After a direct cancel the task's adds none.
  ProbeAct other(task_);
  other.cancel();
  other.TaskCancelled(task_);
  // Once cancelled directly, the task's later notice does not run the hook again.
  EXPECT_EQ(other.cancelled.load(), 1);
}

TEST_F(ActBaseTest, AttemptOutcomes) {
  struct Case {
    const char* what;
    int32_t pre, main;
    bool cancelDuring;
    int32_t result;
    bool retryBlocked;
  } cases[] = {
      {"success clears the flag", 0, 0, false, 0, false},
      {"a positive result counts as success", 0, 5, false, 0, false},
      {"a main failure keeps the flag", 0, kFail, false, kFail, true},
      {"a main failure after a cancel answers cancelled", 0, kFail, true, kCancelled, true},
      {"a pre failure after a cancel stays", kFail, 0, true, kFail, true},
  };
  // Each case uses a fresh action on the shared task; cancelling before execute stands in for a
  // cancel during the attempt. Only a main failure turns into kCancelled, while a pre failure
  // keeps its own code. Any positive main result becomes 0, and only success clears the retry
  // flag.
  for (const Case& c : cases) {
    ProbeAct act(task_);
    act.preResult = c.pre;
    act.mainResult = c.main;
    if (c.cancelDuring) act.cancel();
    EXPECT_EQ(act.execute(), c.result) << c.what;
    EXPECT_EQ(act.isRetryBlocked(), c.retryBlocked) << c.what;
    EXPECT_EQ(act.posts, 1) << c.what;  // post runs after every pre
  }
}

TEST_F(ActBaseTest, AFailedRunStateStoreClearsTheRetryFlag) {
  ProbeAct act(task_);
  // Storing run state 2 writes key 109 and sets the retry flag.
  ASSERT_EQ(act.setRunState(2), 0);
  EXPECT_TRUE(act.isRetryBlocked());
  EXPECT_EQ(readI32(0x40, 109), 2);
  breakRecord(0x40);
  // With the record broken the store answers an error, and the retry flag is cleared.
  EXPECT_LT(act.setRunState(3), 0);
  EXPECT_FALSE(act.isRetryBlocked());
}

// Cancels from other threads while attempts end: each action hears its
// cancel at most once through the task, and a cancelled failing attempt
// answers cancelled.
TEST_F(ActBaseTest, CancelsRaceTheEndOfAnAttempt) {
  // Fifty rounds give the two cancelling threads many chances to land before, during and after the
  // attempt.
  for (int round = 0; round < 50; ++round) {
    ProbeAct act(task_);
    act.mainResult = kFail;
    task_->AddListener(&act);
    std::atomic<bool> go{false};
    std::thread a([&] {
      while (!go) std::this_thread::yield();
      task_->Cancel();
    });
    std::thread b([&] {
      while (!go) std::this_thread::yield();
      task_->Cancel();
    });
    // Both threads start cancelling together while execute runs on this thread.
    go = true;
    const int32_t rc = act.execute();
    a.join();
    b.join();
    task_->RemoveListener(&act);
    // Clears the task's cancel so the next round starts fresh; the action's own cancel state is
    // untouched.
    task_->ClearCancel();
    EXPECT_EQ(act.cancelled.load(), 1) << round;
    // Which code comes back depends on whether a cancel landed before mainProcess returned.
    EXPECT_TRUE(rc == kCancelled || rc == kFail) << round;
    // The action stays cancelled after the task is cleared, so a second attempt answers
    // kCancelled.
    EXPECT_EQ(act.execute(), kCancelled) << round;
  }
}

}  // namespace
}  // namespace vyk::test
