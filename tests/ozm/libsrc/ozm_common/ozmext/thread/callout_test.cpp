// Callouts: one-shot timers whose handlers run on the context's thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <latch>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ozm/libsrc/ozm_common/ozmext/ozm_result.h"
#include "ozm/libsrc/ozm_common/ozmext/thread/ozm_thread.h"
#include "platform/vyk_kernel.h"
#include "support/gate.h"

// The callout clock: the monotonic clock, or a frozen reading the test sets.
namespace {
// Zero means the clock is not frozen, so only a nonzero reading can be frozen; any other value is
// handed out unchanged until a test moves or clears it.
std::atomic<uint64_t> g_frozen{0};
}  // namespace

// Defines the clock that the callout code reads in these tests. A frozen value wins; otherwise the
// kernel reading becomes microseconds, e.g. 2 s and 500,000 ns give 2,000,000 + 500 = 2,000,500. A
// negative kernel result is passed back with out left untouched.
int32_t vykOzmGetSystemClockUsec(uint64_t* out) {
  uint64_t frozen = g_frozen.load();
  if (frozen != 0) {
    *out = frozen;
    return 0;
  }
  struct timespec ts {};
  int32_t ret = vykKernelClockGettime(4, &ts);
  if (ret < 0) return ret;
  *out = static_cast<uint64_t>(ts.tv_sec) * 1000000 + static_cast<uint64_t>(ts.tv_nsec) / 1000;
  return 0;
}

namespace {

using namespace vyk::ozm;

// Clears any earlier freeze first, so the read below takes the live clock rather than an old
// frozen value. Returns that reading so a test can step the clock forward from a known base.
uint64_t freezeClock() {
  g_frozen = 0;
  uint64_t now = 0;
  vykOzmGetSystemClockUsec(&now);
  g_frozen = now;
  return now;
}

// Unfreezes on scope exit, including when an ASSERT leaves the test early, so later tests see a
// live clock again.
struct Thaw {
  ~Thaw() { g_frozen = 0; }
};

// Handlers that note their name in one shared order.
struct Order {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::string> fired;
  void add(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex);
    fired.push_back(name);
    cv.notify_all();
  }
  // Waits with no limit, so a callout that never fires hangs the test rather than failing it.
  void waitCount(size_t n) {
    std::unique_lock<std::mutex> lock(mutex);
    cv.wait(lock, [&] { return fired.size() >= n; });
  }
  // Returns a copy taken under the lock, so the caller can compare it while handlers still append.
  std::vector<std::string> get() {
    std::lock_guard<std::mutex> lock(mutex);
    return fired;
  }
};

struct Named : Callout::Handler {
  Named(Order* order, std::string name) : order_(order), name_(std::move(name)) {}
  // Reads the name of the thread running the handler before calling add. Because add takes the
  // mutex that waitCount also takes, thread_ is set before the test can wake and read it.
  void onCallout() override {
    std::ifstream in("/proc/thread-self/comm");
    std::getline(in, thread_);
    order_->add(name_);
  }
  Order* order_;
  std::string name_;
  std::string thread_;
};

class CalloutTest : public ::testing::Test {
 protected:
  // Each test gets a freshly initialised context whose thread runs every handler. An ASSERT
  // failure here stops the test before its body runs.
  void SetUp() override { ASSERT_EQ(0, context_.Init("VykOzmPushCallout", 0, 16 * 1024, 0)); }
  CalloutContext context_;
  Order order_;
};

// The three are started out of order: 300 ms, 100 ms, then 200 ms, in microseconds as the clock
// reports. The expected order follows expiry, not start order. The thread name is cut to the
// kernel's 15 visible characters. A fired callout still reports started and also reports timed
// out.
TEST_F(CalloutTest, FireInExpiryOrderOnTheContextsThread) {
  Named h300(&order_, "300"), h100(&order_, "100"), h200(&order_, "200");
  Callout c300(&context_), c100(&context_), c200(&context_);
  ASSERT_EQ(0, c300.Start(300000, &h300));
  ASSERT_EQ(0, c100.Start(100000, &h100));
  ASSERT_EQ(0, c200.Start(200000, &h200));
  order_.waitCount(3);
  EXPECT_EQ((std::vector<std::string>{"100", "200", "300"}), order_.get());
  EXPECT_EQ("VykOzmPushCallo", h100.thread_);  // the name cut to 15 characters
  EXPECT_TRUE(c100.IsTimedout());
  EXPECT_TRUE(c100.IsStarted());
}


// A handler held at a gate until the test opens it.
struct Held : Callout::Handler {
  void onCallout() override {
    gate.pass();
    returned = true;
  }
  void waitReached() { gate.waitReached(); }
  void openUp() { gate.openUp(); }
  vyk::test::Gate gate;
  std::atomic<bool> returned{false};
};

// With the clock frozen, all three zero-delay callouts have the same expiry. The blocker keeps the
// callout thread busy while the other two queue up, so their order shows how ties are broken.
TEST_F(CalloutTest, EqualExpiryFiresNewestFirst) {
  Thaw thaw;
  freezeClock();
  Held blocker;
  Named older(&order_, "older"), newer(&order_, "newer");
  Callout cb(&context_), co(&context_), cn(&context_);
  ASSERT_EQ(0, cb.Start(0, &blocker));
  blocker.waitReached();  // the thread is busy: nothing else can fire yet
  ASSERT_EQ(0, co.Start(0, &older));
  ASSERT_EQ(0, cn.Start(0, &newer));
  // Releasing the blocker lets its handler return, and the thread then runs the two queued
  // callouts.
  blocker.openUp();
  order_.waitCount(2);
  EXPECT_EQ((std::vector<std::string>{"newer", "older"}), order_.get());
}

// A zero delay fires without moving the clock. The timed-out flag is false before Start and true
// after the handler runs. After Stop the callout no longer reports started.
TEST_F(CalloutTest, ZeroRunsAtOnceOnTheCalloutThread) {
  Named h(&order_, "now");
  Callout c(&context_);
  EXPECT_FALSE(c.IsTimedout());
  ASSERT_EQ(0, c.Start(0, &h));
  order_.waitCount(1);
  EXPECT_TRUE(c.IsTimedout());
  EXPECT_EQ("VykOzmPushCallo", h.thread_);
  c.Stop();
  EXPECT_FALSE(c.IsStarted());
}

// Ten seconds is far beyond the test's life, so the callout is still queued when Stop removes it.
// It then reports neither started nor timed out.
TEST_F(CalloutTest, StopOfAnArmedCalloutMeansItNeverRuns) {
  Named h(&order_, "never");
  Callout c(&context_);
  ASSERT_EQ(0, c.Start(10000000, &h));
  EXPECT_TRUE(c.IsStarted());
  c.Stop();
  EXPECT_FALSE(c.IsStarted());
  EXPECT_FALSE(c.IsTimedout());
  // A later timer fires alone.
  Named later(&order_, "later");
  // A second callout proves the context still fires, and that the stopped handler never added its
  // name.
  Callout d(&context_);
  ASSERT_EQ(0, d.Start(0, &later));
  order_.waitCount(1);
  EXPECT_EQ((std::vector<std::string>{"later"}), order_.get());
}

// The handler is held inside the gate while another thread calls Stop. returnedFirst is true only
// if Stop came back after the handler had set returned, that is, after the handler finished.
TEST_F(CalloutTest, StopWaitsForARunningHandler) {
  Held h;
  Callout c(&context_);
  ASSERT_EQ(0, c.Start(0, &h));
  h.waitReached();
  std::latch stopping(1);
  std::atomic<bool> returnedFirst{false};
  // The latch only shows that the stopper thread is about to call Stop. Opening the gate
  // afterwards lets the handler finish whether or not Stop has started waiting yet.
  std::thread stopper([&] {
    stopping.count_down();
    c.Stop();
    returnedFirst = h.returned.load();
  });
  stopping.wait();
  h.openUp();
  stopper.join();
  EXPECT_TRUE(returnedFirst.load());
}

// The clock is frozen at t0. The second Start moves the expiry from t0+1000 to t0+2000, and the
// sentinel expires at t0+1200.
TEST_F(CalloutTest, SecondStartReArms) {
  Thaw thaw;
  uint64_t t0 = freezeClock();
  Named h(&order_, "rearmed"), sentinel(&order_, "sentinel");
  Callout c(&context_), s(&context_);
  ASSERT_EQ(0, c.Start(1000, &h));
  ASSERT_EQ(0, c.Start(2000, &h));
  ASSERT_EQ(0, s.Start(1200, &sentinel));
  // At t0+1500 both the sentinel's expiry and the first expiry have passed. Only the sentinel may
  // fire, which shows that the first arming was replaced.
  g_frozen = t0 + 1500;  // past the first expiry: it must not fire
  order_.waitCount(1);
  EXPECT_EQ((std::vector<std::string>{"sentinel"}), order_.get());
  // Passing t0+2000 lets the re-armed callout fire, after the sentinel.
  g_frozen = t0 + 2500;
  order_.waitCount(2);
  EXPECT_EQ((std::vector<std::string>{"sentinel", "rearmed"}), order_.get());
}

// Stop called from inside the callout's own handler must return rather than wait for the running
// handler, which is itself. Afterwards the callout reports not started.
TEST_F(CalloutTest, StopFromTheHandlerItselfReturns) {
  struct SelfStopping : Callout::Handler {
    void onCallout() override {
      callout->Stop();
      order->add("stopped itself");
    }
    Callout* callout = nullptr;
    Order* order = nullptr;
  } h;
  Callout c(&context_);
  h.callout = &c;
  h.order = &order_;
  ASSERT_EQ(0, c.Start(0, &h));
  order_.waitCount(1);
  EXPECT_FALSE(c.IsStarted());
}

// A handler that arms its own callout again while another thread stops it:
// the restart from inside the handler is refused with a code, and after
// Stop the handler is not running and does not run again.
TEST_F(CalloutTest, RestartFromItsOwnHandlerIsRefused) {
  // restart starts at 1, so it is neither 0 nor the refusal code until the handler stores Start's
  // result.
  struct Restarting : Callout::Handler {
    void onCallout() override {
      running = true;
      restart = callout->Start(0, this);
      ++runs;
      running = false;
    }
    Callout* callout = nullptr;
    std::atomic<bool> running{false};
    std::atomic<int32_t> restart{1};
    std::atomic<int> runs{0};
  };
  // The race is repeated 200 times to make the overlap of the restart and Stop likely.
  for (int round = 0; round < 200; ++round) {
    Restarting h;
    Callout c(&context_);
    h.callout = &c;
    ASSERT_EQ(0, c.Start(0, &h));
    // The wait for the first run is bounded at 30 seconds, so a callout that never fires fails the
    // round rather than hanging.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (h.runs.load() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    ASSERT_GE(h.runs.load(), 1) << round;
    c.Stop();
    EXPECT_FALSE(h.running.load()) << round;
    const int runs = h.runs.load();
    EXPECT_EQ(h.restart.load(), kObjectErrorAlreadyRunning) << round;
    // Nothing is left armed: a sentinel started later fires alone.
    Named sentinel(&order_, "sentinel " + std::to_string(round));
    Callout s(&context_);
    ASSERT_EQ(0, s.Start(0, &sentinel));
    // order_ keeps names across rounds, so round r waits for r+1 sentinels in total. An unchanged
    // runs count after the sentinel fires shows no queued re-run was left.
    order_.waitCount(static_cast<size_t>(round) + 1);
    EXPECT_EQ(h.runs.load(), runs) << round;
  }
}

// Uses the context's record API directly: a expires at 10 s and b at 20 s, so a sits ahead of b
// with next pointing to it.
TEST_F(CalloutTest, QueuedRecordIsNotQueuedTwice) {
  VykOzmCalloutContext* ctx = context_.Context();
  VykOzmCalloutTimer a{}, b{};
  auto fire = [](void* p) { static_cast<Order*>(p)->add("plain"); };
  ASSERT_EQ(0, vykOzmCalloutStartOnCtx(ctx, &a, 10000000, fire, &order_));
  ASSERT_EQ(0, vykOzmCalloutStartOnCtx(ctx, &b, 20000000, fire, &order_));
  const VykOzmCalloutTimer before = a;
  // Starting a record that is already queued is refused. expiry, arg and next stay as before, even
  // though a null arg and a zero delay were passed.
  EXPECT_EQ(kErrorAlreadyQueued, vykOzmCalloutStartOnCtx(ctx, &a, 0, fire, nullptr));
  EXPECT_EQ(before.expiry, a.expiry);
  EXPECT_EQ(before.arg, a.arg);
  EXPECT_EQ(&b, a.next);
  int32_t removed = -1;
  // removed reports whether the record was queued: 1 the first time and 0 once it is already out.
  ASSERT_EQ(0, vykOzmCalloutStopOnCtx(ctx, &a, &removed));
  EXPECT_EQ(1, removed);
  ASSERT_EQ(0, vykOzmCalloutStopOnCtx(ctx, &a, &removed));
  EXPECT_EQ(0, removed);
  // Ending the context drops b without running it.
  ASSERT_EQ(0, context_.Destroy());
  EXPECT_FALSE(context_.IsInit());
  EXPECT_TRUE(order_.get().empty());
  EXPECT_EQ(kErrorNotInitialized, vykOzmCalloutStopOnCtx(ctx, &b, &removed));
  ASSERT_EQ(0, context_.Init("VykOzmAgain", 0, 0, 0));  // can start again
}

// The global callout API refuses Start and Stop before Init and after Term, and a second Init is
// refused.
TEST(CalloutStateTest, CodesBeforeAndAfterInit) {
  VykOzmCalloutTimer t{};
  auto fire = [](void*) {};
  EXPECT_EQ(kErrorNotInitialized, vykOzmCalloutStart(&t, 0, fire, nullptr));
  EXPECT_EQ(kErrorNotInitialized, vykOzmCalloutStop(&t, nullptr));
  ASSERT_EQ(0, vykOzmCalloutInit(16 * 1024, 0));
  EXPECT_EQ(kErrorAlreadyInitialized, vykOzmCalloutInit(16 * 1024, 0));
  ASSERT_EQ(0, vykOzmCalloutStart(&t, 10000000, fire, nullptr));
  EXPECT_EQ(0, vykOzmCalloutTerm());
  EXPECT_EQ(kErrorNotInitialized, vykOzmCalloutStart(&t, 0, fire, nullptr));

  // A Callout on a context that has not been initialised refuses Start and stays not started. Once
  // the context is initialised through the Param form, a null handler is rejected as an invalid
  // argument.
  CalloutContext ctx;
  Callout c(&ctx);
  Order order;
  Named h(&order, "h");
  EXPECT_EQ(kErrorNotInitialized, c.Start(0, &h));
  EXPECT_FALSE(c.IsStarted());
  ASSERT_EQ(0, ctx.Init(CalloutContext::Param{"VykOzmState", 0, 0, 0, 0}));
  EXPECT_EQ(kObjectErrorAlreadyInitialized, ctx.Init("VykOzmState", 0, 0, 0));
  EXPECT_EQ(kObjectErrorInvalidArgument, c.Start(0, nullptr));
}

// Start and Stop from two threads racing the callout thread: after Stop the
// handler is never running.
TEST_F(CalloutTest, StartAndStopRacingTheThread) {
  // Each of the two threads owns its handler and callout, and the shared latch makes them begin
  // together.
  struct Flagged : Callout::Handler {
    void onCallout() override {
      running = true;
      ++count;
      running = false;
    }
    std::atomic<bool> running{false};
    std::atomic<int> count{0};
  };
  std::latch start(2);
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      Flagged h;
      Callout c(&context_);
      start.arrive_and_wait();
      for (int i = 0; i < 100; ++i) {
        // The delays vary from 0 to 299 µs, e.g. i=1, t=1 gives (37+11)%300 = 48. The yield on
        // every third round changes how far the callout thread gets before Stop. An ASSERT here
        // only leaves this lambda.
        ASSERT_EQ(0, c.Start(static_cast<uint32_t>((i * 37 + t * 11) % 300), &h));
        if (i % 3 == 0) std::this_thread::yield();
        c.Stop();
        EXPECT_FALSE(h.running.load());
      }
    });
  }
  for (auto& th : threads) th.join();
}

}  // namespace
