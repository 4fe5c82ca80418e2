#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common_lib/vuru/core/transfer/eseBase/ese_cancel.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_ut.h"

namespace {

using ese::EseCancel;
using ese::EseShutdownAbort;

struct Calls {
  int first = 0;
  int second = 0;
  void* lastArgument = nullptr;
};

void callFirst(void* arg) {
  auto* calls = static_cast<Calls*>(arg);
  ++calls->first;
  calls->lastArgument = arg;
}

void callSecond(void* arg) { ++static_cast<Calls*>(arg)->second; }

TEST(EseCancel, NothingAttachedDoesNothing) {
  EseCancel token;
  token.Cancel();
  EXPECT_FALSE(token.IsCanceled());
}

TEST(EseCancel, FirstAttachedCallWinsAndDetachComparesTheFunctionOnly) {
  EseCancel token;
  Calls a;
  Calls b;
  token.AttachCancelCall(&callFirst, &a);
  token.AttachCancelCall(&callSecond, &b);  // ignored
  token.Cancel();
  EXPECT_EQ(a.first, 1);
  EXPECT_EQ(a.lastArgument, &a);
  EXPECT_EQ(b.second, 0);
  EXPECT_FALSE(token.IsCanceled());

  token.DetachCancelCall(&callSecond, &a);  // another function: stays attached
  token.Cancel();
  EXPECT_EQ(a.first, 2);

  token.DetachCancelCall(&callFirst, &b);  // another argument: still detaches
  token.Cancel();
  EXPECT_EQ(a.first, 2);

  token.AttachCancelCall(&callSecond, &b);  // free again
  token.Cancel();
  EXPECT_EQ(b.second, 1);
}

// A call that notes whether it ran after its detach had returned.
struct Watched {
  std::atomic<bool> detached{false};
  std::atomic<int> calls{0};
  std::atomic<int> late{0};
};

void watchedCall(void* arg) {
  auto* w = static_cast<Watched*>(arg);
  if (w->detached.load()) w->late.fetch_add(1);
  w->calls.fetch_add(1);
  std::this_thread::yield();  // widen the window a racing detach would hit
}

TEST(EseCancel, NoCallRunsAfterDetachHasReturned) {
  EseCancel token;
  std::atomic<bool> stop{false};
  std::atomic<int> cancels{0};
  std::thread canceller([&] {
    while (!stop.load()) {
      token.Cancel();
      cancels.fetch_add(1);
    }
  });
  int observed = 0;
  for (int round = 0; round < 2000; ++round) {
    Watched w;
    token.AttachCancelCall(&watchedCall, &w);
    while (w.calls.load() == 0 && round % 2 == 0) std::this_thread::yield();
    token.DetachCancelCall(&watchedCall, &w);
    w.detached.store(true);
    // The canceller goes on: w must not be touched again before it dies.
    int before = cancels.load();
    while (cancels.load() < before + 2) std::this_thread::yield();
    EXPECT_EQ(w.late.load(), 0) << "round " << round;
    observed += w.calls.load();
  }
  stop.store(true);
  canceller.join();
  EXPECT_GT(observed, 0);
}

// Subclasses answer IsCanceled from their own flag; Cancel still runs the call.
class FlagCancel : public EseCancel {
 public:
  bool IsCanceled() const override { return flag; }
  void Cancel() override {
    flag = true;
    EseCancel::Cancel();
  }
  bool flag = false;
};

TEST(EseCancel, SubclassThroughTheBase) {
  FlagCancel derived;
  EseCancel& token = derived;
  Calls a;
  token.AttachCancelCall(&callFirst, &a);
  token.Cancel();
  EXPECT_TRUE(token.IsCanceled());
  EXPECT_EQ(a.first, 1);
}

// The engine's end aborts what a holder's token runs, without cancelling
// the token (a flag-keeping one stays unflagged, so the work after it is
// not refused), and reaches a call attached after it: a request created
// once the abort has passed is aborted too.  A token no holder holds any
// more is left alone, and so is a later call on it.
TEST(EseShutdownAbortTest, AbortsTheHeldTokensCallsOnlyWhileHeld) {
  FlagCancel held, other;
  Calls a, b, c;
  held.AttachCancelCall(&callFirst, &a);
  other.AttachCancelCall(&callFirst, &b);
  {
    EseShutdownAbort holder(held);
    EXPECT_FALSE(holder.aborted());
    EseShutdownAbort::AbortAll();
    EXPECT_TRUE(holder.aborted());
    EXPECT_EQ(a.first, 1);
    EXPECT_EQ(b.first, 0);  // not held
    EXPECT_FALSE(held.IsCanceled());

    held.DetachCancelCall(&callFirst, &a);
    held.AttachCancelCall(&callSecond, &c);  // a new request after the abort
    EXPECT_EQ(c.second, 1);
    held.DetachCancelCall(&callSecond, &c);
  }
  held.AttachCancelCall(&callFirst, &a);
  EseShutdownAbort::AbortAll();
  EXPECT_EQ(a.first, 1);
  EseShutdownAbort again(held);
  EXPECT_FALSE(again.aborted());  // a holder of its own, the old abort gone
}

// Work that begins once the engine's end has been asked for, its abort
// perhaps already passed, is aborted as its holder is taken: the call its
// token has runs, and so does one attached later, each once; a wait that
// polls the token sees it ended, not cancelled.  A holder taken once the
// next engine life began is left alone.
TEST(EseShutdownAbortTest, AHolderTakenAfterTheEndWasAskedForIsAbortedAtOnce) {
  FlagCancel token;
  Calls a, b;
  token.AttachCancelCall(&callFirst, &a);
  ese::EseUT::requestShutdown();
  EseShutdownAbort::AbortAll();
  {
    EseShutdownAbort holder(token);
    EXPECT_TRUE(holder.aborted());
    EXPECT_EQ(a.first, 1);
    EseShutdownAbort::AbortAll();
    EXPECT_EQ(a.first, 1);
    EXPECT_TRUE(token.IsCanceledOrEnded());
    EXPECT_FALSE(token.IsCanceled());

    token.DetachCancelCall(&callFirst, &a);
    token.AttachCancelCall(&callSecond, &b);
    EXPECT_EQ(b.second, 1);
    token.DetachCancelCall(&callSecond, &b);
  }
  EXPECT_FALSE(token.IsCanceledOrEnded());
  ese::EseUT::clearShutdownRequest();
  token.AttachCancelCall(&callFirst, &a);
  EseShutdownAbort later(token);
  EXPECT_FALSE(later.aborted());
  EXPECT_FALSE(token.IsCanceledOrEnded());
  EXPECT_EQ(a.first, 1);
}

// Holders come and go on a worker while the engine's end aborts from
// another thread: no call runs once its holder is gone.
TEST(EseShutdownAbortTest, NoCallRunsAfterItsHolderIsGone) {
  std::atomic<bool> stop{false};
  std::atomic<int> aborts{0};
  std::thread end([&] {
    while (!stop.load()) {
      EseShutdownAbort::AbortAll();
      aborts.fetch_add(1);
    }
  });
  int observed = 0;
  for (int round = 0; round < 2000; ++round) {
    EseCancel token;
    Watched w;
    token.AttachCancelCall(&watchedCall, &w);
    {
      EseShutdownAbort holder(token);
      while (w.calls.load() == 0 && round % 2 == 0) std::this_thread::yield();
    }
    w.detached.store(true);
    const int before = aborts.load();
    while (aborts.load() < before + 2) std::this_thread::yield();
    EXPECT_EQ(w.late.load(), 0) << "round " << round;
    observed += w.calls.load();
    token.DetachCancelCall(&watchedCall, &w);
  }
  stop.store(true);
  end.join();
  EXPECT_GT(observed, 0);
}

}  // namespace
