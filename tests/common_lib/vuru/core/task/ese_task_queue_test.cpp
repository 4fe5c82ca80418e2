// Task queues: order, limits, eviction, fetch and removal notifications.
#include <algorithm>
#include <string>
#include <vector>

#include "common_lib/vuru/core/task/ese_result.h"
#include "common_lib/vuru/core/task/ese_task_queue.h"
#include "task_fixture.h"

namespace vyk::test {
namespace {

using ese::EseTask;
using ese::EseTaskList;
constexpr int32_t kFull = ese::kEseErrQueueFull;
// The limit and eviction tests below treat 0 and 1 as unfinished and 3 as finished.
constexpr int32_t kStopped = 0, kWaiting = 1, kFinished = 3;

// Records every call as "<kind><task id>".
class Recorder : public ese::IEseTaskQueueListener {
 public:
  // Each callback appends one entry such as "i5" or "w2", so a test can compare the exact order of
  // calls.
  void insertedTask(const EseTask& t) override { calls.push_back("i" + std::to_string(t.getTaskId())); }
  void willDeleteTask(const EseTask& t) override { calls.push_back("w" + std::to_string(t.getTaskId())); }
  void deletedTask(const EseTask& t) override { calls.push_back("d" + std::to_string(t.getTaskId())); }
  std::vector<std::string> calls;
};

class QueueTest : public TaskTest {
 protected:
  void TearDown() override {
    // TearDown runs after the test body, so the queues declared there are already gone when owned
    // tasks are released.
    for (EseTask* t : owned_) EseTask::Release(t);
    TaskTest::TearDown();
  }
  // A download task of the given sub type and state; key 129 sets the
  // kind flag of bit 20 where the sub type carries it.
  EseTask* task(int32_t id, int32_t state, int32_t subType = 6, uint64_t priority = 0,
                bool kindFlag = false, bool own = true) {
    // Type 1 in the base record makes every task a download.
    Record r = baseRecord(1, subType, state);
    if (kindFlag) r[129] = RecordValue::i32(1);
    EseTask* t = restored<ese::EseTaskDownload>(id, r);
    t->setPriority(priority);
    if (own) owned_.push_back(t);
    return t;
  }
  static std::vector<int32_t> ids(const ese::EseTaskQueue& q) {
    std::vector<int32_t> out;
    for (EseTask* t : q.tasks()) out.push_back(t->getTaskId());
    return out;
  }
  std::vector<EseTask*> owned_;
};

// Tasks end up sorted by id whatever the insert order, while listeners hear them in call order.
// Each successful insert adds one to the update counter.
TEST_F(QueueTest, KeepsTaskIdOrderAndCountsInsertions) {
  ese::EseTaskQueue q(10, 10);
  Recorder rec;
  q.addListener(&rec);
  for (int32_t id : {5, 3, 9, 4}) ASSERT_EQ(q.insertTask(task(id, kWaiting)), 0);
  EXPECT_EQ(ids(q), (std::vector<int32_t>{3, 4, 5, 9}));
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"i5", "i3", "i9", "i4"}));
  EXPECT_EQ(q.getSeqnoUpdated(), 4);
}

// With an active limit of 2, stopped task 1 and waiting task 3 fill it while finished task 2 does
// not count. The refused insert leaves the counter at 3.
TEST_F(QueueTest, ActiveLimitCountsEveryUnfinishedState) {
  ese::EseTaskQueue q(10, 2);
  ASSERT_EQ(q.insertTask(task(1, kStopped)), 0);
  ASSERT_EQ(q.insertTask(task(2, kFinished)), 0);
  ASSERT_EQ(q.insertTask(task(3, kWaiting)), 0);
  EXPECT_EQ(q.insertTask(task(4, kWaiting)), kFull);
  EXPECT_EQ(ids(q), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(q.getSeqnoUpdated(), 3);
}

// Against the limit of 64, sub types 6, 7 and unflagged 8 are refused once 60 unfinished tasks are
// in. Flagged sub type 8 is refused at 61, and sub type 5 only at the full 64.
TEST_F(QueueTest, DownloadQueueLimitsBySubType) {
  struct Case {
    int unfinished;
    int32_t subType;
    bool kindFlag;
    int32_t rc;
  } cases[] = {
      {59, 6, false, 0},     {60, 6, false, kFull},  {60, 7, false, kFull},
      {60, 8, false, kFull}, {60, 8, true, 0},       {61, 8, true, kFull},
      {63, 5, false, 0},     {64, 5, false, kFull},  {61, 5, false, 0},
  };
  // Ids keep growing across cases, so no two tasks share an id.
  int32_t next = 1;
  for (const Case& c : cases) {
    ese::EseDownloadTaskQueue q(128, 64);
    for (int i = 0; i < c.unfinished; ++i) ASSERT_EQ(q.insertTask(task(next++, kWaiting, 5)), 0);
    EXPECT_EQ(q.insertTask(task(next++, kWaiting, c.subType, 0, c.kindFlag)), c.rc)
        << c.unfinished << " unfinished, sub type " << c.subType << " flag " << c.kindFlag;
  }
}

// At capacity 3, inserting task 4 removes finished task 2, the lowest finished id, and sets its
// auto-delete key to 1. Finished task 3 stays. No will or deleted call is made, so the listener
// hears just "i4".
TEST_F(QueueTest, FullListEvictsLowestFinishedTaskQuietly) {
  ese::EseTaskQueue q(3, 10);
  Recorder rec;
  ASSERT_EQ(q.insertTask(task(1, kWaiting)), 0);
  // The evicted task is released by the queue, so the test does not own it.
  ASSERT_EQ(q.insertTask(task(2, kFinished, 6, 0, false, /*own=*/false)), 0);
  ASSERT_EQ(q.insertTask(task(3, kFinished)), 0);
  q.addListener(&rec);
  ASSERT_EQ(q.insertTask(task(4, kWaiting)), 0);
  EXPECT_EQ(ids(q), (std::vector<int32_t>{1, 3, 4}));
  EXPECT_EQ(readI32(2, ese::ESE_PARAM_KEY_AUTO_DELETE), 1);
  EXPECT_EQ(readI32(3, ese::ESE_PARAM_KEY_AUTO_DELETE), -12345);
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"i4"}));
}

// A finished task whose worker still holds it (its fetch lock is up while
// the action is torn down) must not be released under the worker.
TEST_F(QueueTest, FullListNeverEvictsAHeldFinishedTask) {
  // Task 1 is finished but fetch-locked, so eviction passes over it and takes task 2.
  ese::EseTaskQueue q(3, 10);
  EseTask* held = task(1, kFinished);
  ASSERT_EQ(q.insertTask(held), 0);
  ASSERT_EQ(q.insertTask(task(2, kFinished, 6, 0, false, /*own=*/false)), 0);
  ASSERT_EQ(q.insertTask(task(3, kWaiting)), 0);
  q.fetchLock(held);
  ASSERT_EQ(q.insertTask(task(4, kWaiting)), 0);
  EXPECT_EQ(ids(q), (std::vector<int32_t>{1, 3, 4}));
  EXPECT_EQ(readI32(1, ese::ESE_PARAM_KEY_AUTO_DELETE), -12345);
  // Only the held one is finished: no room.
  EXPECT_EQ(q.insertTask(task(5, kWaiting)), kFull);
  EXPECT_EQ(ids(q), (std::vector<int32_t>{1, 3, 4}));
  // Once let go it is a victim like any other.
  q.fetchUnlock(held);
  // Once unlocked, task 1 is evicted and released by the queue. It is dropped from owned_ so
  // TearDown does not release it a second time.
  owned_.erase(std::find(owned_.begin(), owned_.end(), held));
  ASSERT_EQ(q.insertTask(task(6, kWaiting)), 0);
  EXPECT_EQ(ids(q), (std::vector<int32_t>{3, 4, 6}));
}

// With no finished task there is nothing to evict, so even a finished newcomer is refused.
TEST_F(QueueTest, FullListWithoutFinishedTaskRefuses) {
  ese::EseTaskQueue q(2, 10);
  ASSERT_EQ(q.insertTask(task(1, kWaiting)), 0);
  ASSERT_EQ(q.insertTask(task(2, kStopped)), 0);
  EXPECT_EQ(q.insertTask(task(3, kFinished)), kFull);
  EXPECT_EQ(ids(q), (std::vector<int32_t>{1, 2}));
}

TEST_F(QueueTest, FetchTakesHighestUnsignedPriorityLowerIdOnTies) {
  ese::EseTaskQueue q(10, 10);
  // A non-null sentinel shows that fetchTask writes nullptr when it finds nothing.
  EseTask* out = reinterpret_cast<EseTask*>(1);
  EXPECT_FALSE(q.fetchTask(out));
  EXPECT_EQ(out, nullptr);

  // Stopped and finished tasks are not fetched, even at the highest priority.
  ASSERT_EQ(q.insertTask(task(1, kStopped, 6, ~0ull)), 0);
  ASSERT_EQ(q.insertTask(task(2, kFinished, 6, ~0ull)), 0);
  EXPECT_FALSE(q.fetchTask(out));
  // Both have priority 5: task 6 wins over task 7 by its lower id, although it is inserted later.
  EseTask* t7 = task(7, kWaiting, 6, 5);
  EseTask* t6 = task(6, kWaiting, 6, 5);
  ASSERT_EQ(q.insertTask(t7), 0);
  ASSERT_EQ(q.insertTask(t6), 0);
  ASSERT_TRUE(q.fetchTask(out));
  EXPECT_EQ(out, t6);
  // This priority has the top bit set. A signed compare would rank it below 5, yet it is fetched
  // first. Fetching leaves every task in the list.
  EseTask* top = task(9, kWaiting, 6, 0x8000000000000000ull);
  ASSERT_EQ(q.insertTask(top), 0);
  ASSERT_TRUE(q.fetchTask(out));
  EXPECT_EQ(out, top);

  // While top is fetch-locked, it is passed over and the next best, t6, is returned.
  q.fetchLock(top);
  ASSERT_TRUE(q.fetchTask(out));
  EXPECT_EQ(out, t6);
  q.fetchUnlock(top);
  ASSERT_TRUE(q.fetchTask(out));
  EXPECT_EQ(out, top);
  q.fetchUnlock(top);
  EXPECT_EQ(top->m_fetch_lock_count, 0);
  EXPECT_EQ(ids(q), (std::vector<int32_t>{1, 2, 6, 7, 9}));
}

TEST_F(QueueTest, RemovalsNotifyInOrderAndCount) {
  ese::EseTaskQueue q(10, 10);
  Recorder a, b;
  for (int32_t id : {1, 2, 3, 4}) ASSERT_EQ(q.insertTask(task(id, kWaiting)), 0);
  q.addListener(&a);
  q.addListener(&b);
  int32_t before = q.getSeqnoUpdated();

  // out starts with one entry, and a predicate matching nothing leaves it at size 1. No calls are
  // made and the counter does not move, so deleteIfTaskExists adds to out rather than clearing it.
  EseTaskList out{owned_[0]};
  q.deleteIfTaskExists([](EseTask*) { return false; }, out);
  EXPECT_EQ(out.size(), 1u);
  EXPECT_TRUE(a.calls.empty());
  EXPECT_EQ(q.getSeqnoUpdated(), before);

  out.clear();
  // The even ids are removed. Every will call comes before every deleted call, each in id order,
  // and each listener gets the same sequence. The counter rises by one per removed task.
  q.deleteIfTaskExists([](EseTask* t) { return t->getTaskId() % 2 == 0; }, out);
  EXPECT_EQ(a.calls, (std::vector<std::string>{"w2", "w4", "d2", "d4"}));
  EXPECT_EQ(b.calls, a.calls);
  EXPECT_EQ(q.getSeqnoUpdated(), before + 2);
  std::vector<int32_t> removed;
  for (EseTask* t : out) removed.push_back(t->getTaskId());
  EXPECT_EQ(removed, (std::vector<int32_t>{2, 4}));

  a.calls.clear();
  out.clear();
  q.deleteAllTask(out);
  EXPECT_EQ(a.calls, (std::vector<std::string>{"w1", "w3", "d1", "d3"}));
  EXPECT_EQ(out.size(), 2u);
  EXPECT_TRUE(q.tasks().empty());
  EXPECT_EQ(q.getSeqnoUpdated(), before + 4);

  // One task, listed or not, still counts.
  a.calls.clear();
  // Task 1 is no longer listed after deleteAllTask, yet deleteTask still notifies and adds to the
  // counter.
  q.deleteTask(owned_[0]);
  EXPECT_EQ(a.calls, (std::vector<std::string>{"w1", "d1"}));
  EXPECT_EQ(q.getSeqnoUpdated(), before + 5);
  q.removeListener(&a);
  // After removeListener, a hears nothing of this insert while b still gets "i1".
  ASSERT_EQ(q.insertTask(owned_[0]), 0);
  EXPECT_EQ(a.calls.size(), 2u);
  EXPECT_EQ(b.calls.back(), "i1");
}

}  // namespace
}  // namespace vyk::test
