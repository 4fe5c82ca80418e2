// Job queues: dispatch passes, workers, cancellation and completion.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "common_lib/qib/job_queue.h"
#include "common_lib/qib/qib_result.h"
#include "support/wait.h"

namespace {

using qib::common::SharedPtr;
using qib::job::JobItem;
using qib::job::JobQueue;

// An item whose Run waits until the test opens its gate (or it is cancelled).
class GateItem : public JobItem {
 public:
  // Without a second argument, Run returns 7.
  explicit GateItem(const char* name, int32_t result = 7) : JobItem(name), result_(result) {}
  // gate is opened by the test, runs counts Run calls, finished is set when Run is about to
  // return, and dones counts Done calls. doneOrder, when set, collects names in completion order.
  std::atomic<bool> gate{false};
  std::atomic<int> runs{0};
  std::atomic<bool> finished{false};
  std::atomic<int> dones{0};
  int32_t doneResult = -1;
  std::vector<std::string>* doneOrder = nullptr;

  // Polls every millisecond until the gate opens or the item is cancelled. A cancelled item
  // returns -2 instead of its result.
  int32_t Run() override {
    ++runs;
    while (!gate && !qib::job::IsCanceled(this)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    finished = true;
    return qib::job::IsCanceled(this) ? -2 : result_;
  }
  void Done(int32_t result) override {
    ++dones;
    doneResult = result;
    if (doneOrder != nullptr) doneOrder->push_back(GetName());
  }

 private:
  int32_t result_;
};

// The returned SharedPtr owns the item; the raw pointer kept by each test is only for inspecting
// it.
SharedPtr<JobItem> share(GateItem* item) { return SharedPtr<JobItem>(item); }

// The ASSERT fails the test if the flag never turns true within vyk::test::waitUntil's limit. As a
// void helper, it returns only from itself.
void waitUntil(const std::atomic<bool>& flag) {
  ASSERT_TRUE(vyk::test::waitUntil([&] { return flag.load(); }));
}

// Repeats Check until the item's Done has run.
void checkUntilDone(JobQueue& q, GateItem* item) {
  vyk::test::waitUntil([&] {
    if (item->dones != 0) return true;
    q.Check();
    return false;
  });
  ASSERT_EQ(1, item->dones.load());
}

// A null option gives the defaults checked here: one thread at priority 0 with a 16384-byte stack.
TEST(JobQueueTest, NullOptionGivesOneWorkerAtPriorityZeroWith16KiB) {
  JobQueue q("q", nullptr);
  EXPECT_EQ(1u, q.NumWorkers());
  EXPECT_EQ(0, q.GetOption().priority);
  EXPECT_EQ(16384u, q.GetOption().stackSize);
  EXPECT_EQ(1u, q.GetOption().numThreads);
}

TEST(JobQueueTest, SystemOptionsBuildWorkers) {
  JobQueue::Option option;
  option.priority = 767;
  option.stackSize = 32768;
  option.numThreads = 3;
  JobQueue q("VykUpsrvCoreJobQueue", &option);
  EXPECT_EQ(3u, q.NumWorkers());
  // ChangePriority is only exercised here; its effect is not checked.
  q.ChangePriority(700);
}

// The first Enqueue moves the item to waiting. Any later Enqueue, to this queue or another one,
// before or after completion, returns kResultJobItemNotNew, and a null pointer gets the same code.
TEST(JobQueueTest, ItemIsEnqueuedOnlyOnce) {
  JobQueue q("q", nullptr);
  JobQueue other("other", nullptr);
  auto* raw = new GateItem("a");
  raw->gate = true;
  SharedPtr<JobItem> item = share(raw);
  EXPECT_EQ(0, q.Enqueue(item));
  EXPECT_EQ(JobItem::kStateWaiting, item->GetState());
  EXPECT_EQ(qib::kResultJobItemNotNew, q.Enqueue(item));
  EXPECT_EQ(qib::kResultJobItemNotNew, other.Enqueue(item));
  EXPECT_EQ(1u, q.NumItems());
  checkUntilDone(q, raw);
  EXPECT_EQ(qib::kResultJobItemNotNew, q.Enqueue(item));
  EXPECT_EQ(qib::kResultJobItemNotNew, q.Enqueue(SharedPtr<JobItem>()));
}

// With zero threads there are no workers, so Enqueue refuses the item and the queue stays empty.
TEST(JobQueueTest, QueueWithoutWorkersRefusesItems) {
  JobQueue::Option option;
  option.numThreads = 0;
  JobQueue q("none", &option);
  EXPECT_EQ(0u, q.NumWorkers());
  EXPECT_EQ(qib::kResultJobQueueNoWorker, q.Enqueue(share(new GateItem("x"))));
  EXPECT_EQ(0u, q.NumItems());
}

// A single Check completes an item cancelled while waiting, calling Done(0) without running it.
// The 20 ms sleep gives a worker time to start it by mistake.
TEST(JobQueueTest, ItemCancelledWhileWaitingIsDoneWithoutRunning) {
  JobQueue q("q", nullptr);
  auto* raw = new GateItem("c");
  SharedPtr<JobItem> item = share(raw);
  ASSERT_EQ(0, q.Enqueue(item));
  item->Cancel();
  q.Check();
  EXPECT_EQ(1, raw->dones.load());
  EXPECT_EQ(0, raw->doneResult);
  EXPECT_EQ(JobItem::kStateDone, item->GetState());
  EXPECT_EQ(0u, q.NumItems());
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(0, raw->runs.load());
}

// With one worker, each Check both completes a finished item and starts the next waiting one, and
// starts nothing while the worker is busy.
TEST(JobQueueTest, OneWorkerStartsOneItemPerCompletedCheck) {
  JobQueue q("serial", nullptr);
  GateItem* raw[3] = {new GateItem("i0", 10), new GateItem("i1", 11), new GateItem("i2", 12)};
  std::vector<std::string> order;
  std::vector<SharedPtr<JobItem>> held;
  for (GateItem* r : raw) {
    r->doneOrder = &order;
    held.push_back(share(r));
    ASSERT_EQ(0, q.Enqueue(held.back()));
  }
  q.Check();
  vyk::test::waitUntil([&] { return raw[0]->runs != 0; });
  EXPECT_EQ(JobItem::kStateRunning, raw[0]->GetState());
  EXPECT_EQ(JobItem::kStateWaiting, raw[1]->GetState());
  q.Check();  // the worker is busy: nothing moves
  EXPECT_EQ(JobItem::kStateWaiting, raw[1]->GetState());

  for (int i = 0; i < 3; ++i) {
    raw[i]->gate = true;
    waitUntil(raw[i]->finished);
    // Even after item i reaches the done state, item i + 1 stays waiting until the following
    // Check. That Check then calls Done for i with 10 + i.
    vyk::test::waitUntil([&] { return raw[i]->GetState() == JobItem::kStateDone; });
    if (i < 2) { EXPECT_EQ(JobItem::kStateWaiting, raw[i + 1]->GetState()); }
    q.Check();  // completes item i and starts the next
    EXPECT_EQ(1, raw[i]->dones.load());
    EXPECT_EQ(10 + i, raw[i]->doneResult);
    if (i < 2) { EXPECT_EQ(JobItem::kStateRunning, raw[i + 1]->GetState()); }
  }
  EXPECT_EQ((std::vector<std::string>{"i0", "i1", "i2"}), order);
  EXPECT_EQ(0u, q.NumItems());
}

// CancelAllItems makes the running item's Run see the cancellation and return -2, which then
// arrives at Done.
TEST(JobQueueTest, CancelAllItemsStopsARunningItem) {
  JobQueue q("q", nullptr);
  auto* raw = new GateItem("long");
  SharedPtr<JobItem> item = share(raw);
  ASSERT_EQ(0, q.Enqueue(item));
  q.Check();
  q.CancelAllItems();
  checkUntilDone(q, raw);
  EXPECT_EQ(-2, raw->doneResult);
}

// A completion may enqueue a follow-up item (the lock is recursive).
class ChainItem : public JobItem {
 public:
  // Run returns left_, and Done enqueues a new item with one less while the result is positive.
  // Starting from 3, the results are 3, 2, 1 and 0, so Done runs four times.
  ChainItem(JobQueue& q, std::atomic<int>& done, int left)
      : JobItem("chain"), q_(q), done_(done), left_(left) {}
  int32_t Run() override { return left_; }
  void Done(int32_t result) override {
    ++done_;
    if (result > 0) q_.Enqueue(SharedPtr<JobItem>(new ChainItem(q_, done_, result - 1)));
  }

 private:
  JobQueue& q_;
  std::atomic<int>& done_;
  int left_;
};

TEST(JobQueueTest, CompletionMayEnqueueAndCheckAllQueuesDrives) {
  std::atomic<int> done{0};
  JobQueue q("chain", nullptr);
  ASSERT_EQ(0, q.Enqueue(SharedPtr<JobItem>(new ChainItem(q, done, 3))));
  // Only CheckAllQueues is called, so it alone drives q through all four items.
  vyk::test::waitUntil([&] {
    if (done >= 4) return true;
    JobQueue::CheckAllQueues();
    return false;
  });
  EXPECT_EQ(4, done.load());
  EXPECT_EQ(0u, q.NumItems());
}

// The item has finished but Done has not run yet. The delete on another thread must block until a
// check pass completes the item.
TEST(JobQueueTest, DestroyWaitsUntilAPassCompletesTheLastItem) {
  auto* q = new JobQueue("q", nullptr);
  auto* raw = new GateItem("last");
  raw->gate = true;
  SharedPtr<JobItem> item = share(raw);
  ASSERT_EQ(0, q->Enqueue(item));
  q->Check();
  waitUntil(raw->finished);
  std::atomic<bool> destroyed{false};
  std::thread t([&] {
    delete q;
    destroyed = true;
  });
  // After 100 ms the delete is still waiting and Done has not run. The polling loop below calls
  // CheckAllQueues to let it finish.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(destroyed.load());
  EXPECT_EQ(0, raw->dones.load());
  vyk::test::waitUntil([&] {
    if (destroyed) return true;
    JobQueue::CheckAllQueues();
    return false;
  });
  t.join();
  EXPECT_TRUE(destroyed.load());
}

// Once the queue is destroyed, the test's SharedPtr is the only reference left, and the result 7
// is still stored on the item.
TEST(JobQueueTest, ItemOutlivesTheQueueWhileTheOwnerHoldsIt) {
  auto* raw = new GateItem("kept");
  raw->gate = true;
  SharedPtr<JobItem> item = share(raw);
  {
    JobQueue q("q", nullptr);
    ASSERT_EQ(0, q.Enqueue(item));
    checkUntilDone(q, raw);
  }
  EXPECT_EQ(1, item.use_count());
  EXPECT_EQ(7, item->GetResult());
}

// The queue created by Init is not counted by NumQueues, while any other queue is counted while it
// exists.
TEST(JobQueueTest, DefaultQueueIsNotCounted) {
  EXPECT_EQ(0u, JobQueue::NumQueues());
  ASSERT_EQ(0, JobQueue::Init(nullptr));
  EXPECT_EQ(0u, JobQueue::NumQueues());
  {
    JobQueue q("extra", nullptr);
    EXPECT_EQ(1u, JobQueue::NumQueues());
  }
  JobQueue::Exit();
  EXPECT_EQ(0u, JobQueue::NumQueues());
}

// After one Check, runner is marked r and waiter is marked w. The exact text, separator lines
// included, is compared.
TEST(JobQueueTest, DumpShowsStatusLetters) {
  JobQueue q("dumpq", nullptr);
  auto* running = new GateItem("runner");
  auto* waiting = new GateItem("waiter");
  SharedPtr<JobItem> held[2] = {share(running), share(waiting)};
  ASSERT_EQ(0, q.Enqueue(held[0]));
  ASSERT_EQ(0, q.Enqueue(held[1]));
  q.Check();
  std::fflush(stdout);
  ::testing::internal::CaptureStdout();
  JobQueue::DumpInfoAllQueues();
  std::fflush(stdout);
  std::string text = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(
      "----\nqueue [dumpq]:\n  item [runner] : status=r\n  item [waiter] : status=w\n----\n",
      text);
  // Both gates are opened and both items drained; otherwise runner's Run would keep polling.
  running->gate = true;
  waiting->gate = true;
  checkUntilDone(q, running);
  checkUntilDone(q, waiting);
}

}  // namespace
