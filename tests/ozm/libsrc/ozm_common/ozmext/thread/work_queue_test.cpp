// Work queues: items run one at a time in queue order on the worker, and
// every item ends with exactly one Finish.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <latch>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ozm/libsrc/ozm_common/ozmext/ozm_result.h"
#include "ozm/libsrc/ozm_common/ozmext/thread/ozm_thread.h"
#include "support/gate.h"

namespace {

using namespace vyk::ozm;
using vyk::test::Gate;

// Allocator record whose three callbacks forward to malloc, realloc and free and ignore their last
// argument, which is null; items are built on it with new (record).
struct Malloc {
  VykOzmAllocator record{[](size_t n, void*) { return std::malloc(n); },
                         [](void* p, size_t n, void*) { return std::realloc(p, n); },
                         [](void* p, void*) { std::free(p); }, nullptr};
};

// What the items saw, in order, and on which thread each Finish ran.
struct Journal {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::string> lines;
  // One thread id per Finish, in the order the Finish calls ran; the CancelAll test compares each
  // one with its own thread.
  std::vector<std::thread::id> finishThreads;
  int finishes = 0;

  // Appends under the lock and wakes all waiters on every line, not only on a Finish, so
  // waitFinishes simply re-checks its count.
  void add(const std::string& line, bool finish = false) {
    std::lock_guard<std::mutex> lock(mutex);
    lines.push_back(line);
    if (finish) {
      ++finishes;
      finishThreads.push_back(std::this_thread::get_id());
    }
    cv.notify_all();
  }
  // Blocks with no timeout until at least n Finish lines exist; the predicate also covers a Finish
  // made before the wait began, and an item that never finishes hangs the test.
  void waitFinishes(int n) {
    std::unique_lock<std::mutex> lock(mutex);
    cv.wait(lock, [&] { return finishes >= n; });
  }
  // Returns a copy taken under the lock, so a comparison is not disturbed by the worker appending.
  std::vector<std::string> snapshot() {
    std::lock_guard<std::mutex> lock(mutex);
    return lines;
  }
};

// Run returns n, so a line "finish n n" shows Finish got Run's result, while a cancelled pending
// item shows Finish with the cancel code instead.
struct Item : WorkItem {
  Item(Journal* journal, int n, Gate* gate) : WorkItem("VykOzmTestItem"), journal_(journal), n_(n), gate_(gate) {}
  int32_t Run() override {
    journal_->add("run " + std::to_string(n_));
    // Only an item given a gate stops here, which keeps it the running item while the test
    // enqueues or cancels behind it.
    if (gate_ != nullptr) gate_->pass();
    return n_;
  }
  void Finish(int32_t result) override {
    journal_->add("finish " + std::to_string(n_) + " " + std::to_string(result), true);
  }
  // Logs before passing the code to the base class, so the journal shows the order in which the
  // queue asked items to cancel.
  void Cancel(int32_t code) override {
    journal_->add("cancel " + std::to_string(n_));
    WorkItem::Cancel(code);
  }
  // Not owned: journal and gate belong to the test and must outlive the item; gate may be null.
  Journal* journal_;
  int n_;
  Gate* gate_;
};

class WorkQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, queue_.Init("VykOzmTestWorker", 0, 32 * 1024, 0));
    ASSERT_EQ(0, queue_.Start());
  }
  // Once Enqueue answers 0 the item is the queue's; a refused item stays with the caller.
  Item* item(int n, Gate* gate = nullptr) { return new (alloc_.record) Item(&journal_, n, gate); }
  // Item 1 held running at the gate, items 2..last pending behind it.
  void holdFirstThenQueue(Gate& gate, int last) {
    ASSERT_EQ(0, queue_.Enqueue(1, item(1, &gate)));
    for (int n = 2; n <= last; ++n) ASSERT_EQ(0, queue_.Enqueue(n, item(n)));
    // Waiting after all enqueues is enough: item 1 cannot leave Run until the gate opens, so items
    // 2..last are still pending whatever the worker's timing.
    gate.waitReached();
  }
  // Waits until a stop has been asked for (the worker may still be in Run).
  void waitStopping() {
    while (queue_.IsRunning()) std::this_thread::yield();
  }

  // Declared before queue_, so both are destroyed after it and still exist for anything the queue
  // does with its items while being destroyed.
  Malloc alloc_;
  Journal journal_;
  WorkQueue queue_;
};

const std::string kAborted = std::to_string(kRequestErrorAborted);
const std::string kGeneric = std::to_string(kObjectErrorGeneric);

TEST_F(WorkQueueTest, RunsInOrderAndRefusesADuplicateIdUntilProcessed) {
  Gate gate;
  holdFirstThenQueue(gate, 3);
  // The item's number is 9 but it is offered under ids 2 and 1: the id given to Enqueue, not n, is
  // what the queue compares.
  Item* dup = item(9);
  EXPECT_EQ(kObjectErrorDuplicateId, queue_.Enqueue(2, dup));  // pending
  EXPECT_EQ(kObjectErrorDuplicateId, queue_.Enqueue(1, dup));  // running
  gate.openUp();
  journal_.waitFinishes(3);
  // Each Run is followed by its Finish before the next Run starts.
  EXPECT_EQ((std::vector<std::string>{"run 1", "finish 1 1", "run 2", "finish 2 2", "run 3",
                                      "finish 3 3"}),
            journal_.snapshot());
  ASSERT_EQ(0, queue_.Enqueue(2, dup));  // processed: the id is free again
  // The fourth finish is "finish 9 9"; after it id 2 is unknown again, so Cancel answers
  // kObjectErrorNoSuchItem just as for an id never used.
  journal_.waitFinishes(4);
  EXPECT_EQ(kObjectErrorNoSuchItem, queue_.Cancel(2, kRequestErrorAborted));
  EXPECT_EQ(kObjectErrorNoSuchItem, queue_.Cancel(77, kRequestErrorAborted));
}

TEST_F(WorkQueueTest, CancelAllFinishesPendingItemsOnTheCallerAndTellsTheRunningOne) {
  Gate gate;
  holdFirstThenQueue(gate, 4);
  // The snapshot is taken with no wait: pending items were cancelled in queue order, then the
  // running one, and the three pending Finish calls had already run inside CancelAll.
  ASSERT_EQ(0, queue_.CancelAll(kRequestErrorAborted));
  EXPECT_EQ((std::vector<std::string>{"run 1", "cancel 2", "cancel 3", "cancel 4", "cancel 1",
                                      "finish 2 " + kAborted, "finish 3 " + kAborted,
                                      "finish 4 " + kAborted}),
            journal_.snapshot());
  {
    // finishThreads has no accessor, so its mutex is taken directly.
    std::lock_guard<std::mutex> lock(journal_.mutex);
    for (std::thread::id id : journal_.finishThreads) EXPECT_EQ(std::this_thread::get_id(), id);
  }
  gate.openUp();  // the running item ends through its Run
  journal_.waitFinishes(4);
  // Cancel told the running item but did not finish it: its Finish carries Run's own result 1, not
  // the abort code.
  EXPECT_EQ("finish 1 1", journal_.snapshot().back());
}

TEST_F(WorkQueueTest, CancelOfOnePendingItem) {
  Gate gate;
  holdFirstThenQueue(gate, 3);
  ASSERT_EQ(0, queue_.Cancel(2, kRequestErrorAborted));
  gate.openUp();
  journal_.waitFinishes(3);
  // "finish 2" precedes "finish 1 1" because Cancel finished item 2 on the caller while item 1 was
  // still held.
  EXPECT_EQ((std::vector<std::string>{"run 1", "cancel 2", "finish 2 " + kAborted, "finish 1 1",
                                      "run 3", "finish 3 3"}),
            journal_.snapshot());
}

TEST_F(WorkQueueTest, StopLeavesPendingItemsForDestroy) {
  Gate gate;
  holdFirstThenQueue(gate, 3);
  // Stop runs on a second thread so the gate can be opened while the stop is under way; waiting
  // for IsRunning to turn false first ensures the stop was asked for before item 1 leaves Run.
  std::thread stopper([&] { EXPECT_EQ(0, queue_.Stop()); });
  waitStopping();
  gate.openUp();
  stopper.join();
  // Items 2 and 3 were neither run nor cancelled by Stop.
  EXPECT_EQ((std::vector<std::string>{"run 1", "finish 1 1"}), journal_.snapshot());

  Item* late = item(5);
  EXPECT_EQ(kObjectErrorNotRunning, queue_.Enqueue(5, late));
  delete late;  // refused: still the caller's
  EXPECT_EQ(kObjectErrorNotRunning, queue_.Stop());

  // Destroy cancels the leftovers and finishes them with kObjectErrorGeneric, not the abort code
  // CancelAll uses.
  EXPECT_EQ(0, queue_.Destroy());
  EXPECT_EQ((std::vector<std::string>{"run 1", "finish 1 1", "cancel 2", "cancel 3",
                                      "finish 2 " + kGeneric, "finish 3 " + kGeneric}),
            journal_.snapshot());
  // Destroy does not make Init usable again.
  EXPECT_EQ(kObjectErrorAlreadyInitialized, queue_.Init("again", 0, 0, 0));
}

// Enqueue before Init answers kObjectErrorNotRunning, not kObjectErrorNotInitialized; the refused
// item stays the test's and is enqueued after a stop and a second start.
TEST(WorkQueueStateTest, StartAndStopAnswerTheirCodes) {
  WorkQueue q;
  EXPECT_FALSE(q.IsInit());
  EXPECT_EQ(kObjectErrorNotInitialized, q.Start());
  EXPECT_EQ(kObjectErrorNotInitialized, q.Stop());
  Malloc alloc;
  Journal journal;
  Item* early = new (alloc.record) Item(&journal, 1, nullptr);
  EXPECT_EQ(kObjectErrorNotRunning, q.Enqueue(1, early));
  Thread::Param param{"VykOzmStates", 0, 0, 0, 0};
  ASSERT_EQ(0, q.Init(param));
  EXPECT_EQ(kObjectErrorAlreadyInitialized, q.Init(param));
  EXPECT_EQ(kObjectErrorNotRunning, q.Stop());
  ASSERT_EQ(0, q.Start());
  EXPECT_TRUE(q.IsRunning());
  EXPECT_EQ(kObjectErrorAlreadyRunning, q.Start());
  ASSERT_EQ(0, q.Stop());
  EXPECT_FALSE(q.IsRunning());
  ASSERT_EQ(0, q.Start());  // started again after a stop
  ASSERT_EQ(0, q.Enqueue(1, early));
  journal.waitFinishes(1);
}

// Four threads enqueue, cancel single items and cancel all while the worker
// finishes items: every item is finished exactly once and deleted.
TEST(WorkQueueStressTest, EveryItemFinishesExactlyOnce) {
  // 4 threads of 300 give ids 0..1199, each thread owning its own range, so no Enqueue meets a
  // duplicate.
  constexpr int kThreads = 4;
  constexpr int kPerThread = 300;
  struct Counted : WorkItem {
    Counted(std::atomic<int>* finishes, std::atomic<int>* deletions)
        : WorkItem("VykOzmStress"), finishes_(finishes), deletions_(deletions) {}
    ~Counted() override { ++*deletions_; }
    int32_t Run() override { return 0; }
    void Finish(int32_t) override { ++*finishes_; }
    std::atomic<int>* finishes_;
    std::atomic<int>* deletions_;
  };
  Malloc alloc;
  std::vector<std::atomic<int>> finishes(kThreads * kPerThread);
  std::atomic<int> deletions{0};
  std::atomic<int> accepted{0};
  WorkQueue q;
  ASSERT_EQ(0, q.Init("VykOzmStress", 0, 0, 0));
  ASSERT_EQ(0, q.Start());
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Fixed seed per thread, so each thread's choices repeat between runs; the interleaving does
      // not.
      std::mt19937 rng(t + 1);
      start.arrive_and_wait();
      for (int i = 0; i < kPerThread; ++i) {
        int id = t * kPerThread + i;
        auto* item = new (alloc.record) Counted(&finishes[id], &deletions);
        if (q.Enqueue(id, item) == 0) {
          ++accepted;
        } else {
          delete item;
        }
        // Picks one of this thread's ids offered so far, t*300 .. t*300+i; at i = 0 that is the
        // item just enqueued. It may already be finished, giving kObjectErrorNoSuchItem.
        int32_t ret = q.Cancel(t * kPerThread + static_cast<int>(rng() % (i + 1)), kRequestErrorAborted);
        EXPECT_TRUE(ret == 0 || ret == kObjectErrorNoSuchItem) << ret;
        // About one iteration in 50 also cancels everything, other threads' items included.
        if (rng() % 50 == 0) {
          EXPECT_EQ(0, q.CancelAll(kRequestErrorAborted));
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  ASSERT_EQ(0, q.Destroy());
  EXPECT_EQ(kThreads * kPerThread, accepted.load());
  // All items were accepted, so no deletion came from the refused branch.
  EXPECT_EQ(accepted.load(), deletions.load());
  // Exactly one Finish per id: none lost and none doubled by Cancel and CancelAll racing the
  // worker.
  for (size_t id = 0; id < finishes.size(); ++id) EXPECT_EQ(1, finishes[id].load()) << id;
}

}  // namespace
