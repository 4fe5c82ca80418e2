// Doubles for the scheduler's collaborators: a clock whose time moves only
// when the test says and whose timed waits end when that time passes their
// deadline, a draw source of given values, the update service's entry
// points recording each check (a check can be held until released or
// cancelled), and connection control delivering events the test fires.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/vyk_kernel.h"
#include "platform/vyk_pthread.h"
#include "platform/vyk_rtc.h"
#include "updater/scheduler/scheduler_env.h"
#include "updater/upsrv_records.h"

namespace vyk::test::sched {

using vyk::Updater::Scheduler::DrawSource;
using vyk::Updater::Scheduler::NetCtlCalls;
using vyk::Updater::Scheduler::SchedulerClock;
using vyk::Updater::Scheduler::SchedulerEnv;
using vyk::Updater::Scheduler::UpsrvCalls;

// Result codes that the tests compare against scheduler and double returns by exact value.
constexpr int32_t kCheckInProgress = static_cast<int32_t>(0x80182500);
constexpr int32_t kNotExists = static_cast<int32_t>(0x80182502);
constexpr int32_t kMissing = static_cast<int32_t>(0x80182504);
constexpr int32_t kCancelled = static_cast<int32_t>(0x80182507);
constexpr int32_t kHandleCanceled = static_cast<int32_t>(0x80182614);
// Microseconds per second: ticks and timed waits are both counted in microseconds, so `TimedWait`
// adds its `micros` straight onto the tick.
constexpr uint64_t kSec = 1000000;
// Only catches a hang; nothing waits this long when things work.
constexpr auto kHang = std::chrono::seconds(60);

// Turns calendar fields into a tick with no zone shift; an invalid date fails the expectation and
// yields 0.
inline VykRtcTick tickOf(int y, int mo, int d, int h, int mi, int s = 0, uint32_t us = 0) {
  VykRtcDateTime dt{uint16_t(y), uint16_t(mo), uint16_t(d), uint16_t(h), uint16_t(mi), uint16_t(s), us};
  VykRtcTick t = 0;
  EXPECT_EQ(vykRtcGetTick(&dt, &t), 0);
  return t;
}

// Inverse of `tickOf`, so `dateOf(tickOf(...))` gives back the same fields.
inline VykRtcDateTime dateOf(VykRtcTick t) {
  VykRtcDateTime dt{};
  EXPECT_EQ(vykRtcSetTick(&dt, &t), 0);
  return dt;
}

// Time moves only through `advance`; reads, waits and the record of each wait's length share one
// lock so that a test thread and the scheduler's thread can both use it.
class FakeClock : public SchedulerClock {
 public:
  explicit FakeClock(VykRtcTick utc) : utc_(utc) {}

  // While `failReads` is on, every read returns the I/O error and leaves `*utc` untouched.
  int32_t GetCurrentTick(VykRtcTick* utc) override {
    std::lock_guard<std::mutex> hold(lock_);
    if (failReads_) return VYK_KERNEL_ERROR_EIO;
    *utc = utc_;
    return 0;
  }
  // Local time is the UTC tick run through the platform's zone conversion, so the fixture's
  // `setZone` shifts what this returns. The first failing step's code is returned.
  int32_t GetCurrentClockLocalTime(VykRtcDateTime* local) override {
    VykRtcTick utc = 0, tick = 0;
    int32_t r = GetCurrentTick(&utc);
    if (r == 0) r = vykRtcConvertUtcToLocalTime(&utc, &tick);
    if (r == 0) r = vykRtcSetTick(local, &tick);
    return r;
  }
  // The caller must hold `mutex`, which `vykPthreadCondWait` requires. The wait is registered and
  // counted before the deadline check, so even an already-due wait shows up in `waits()` and
  // `waitMicros()`.
  int32_t TimedWait(VykPthreadCond* cond, VykPthreadMutex* mutex, uint64_t micros) override {
    VykRtcTick deadline;
    {
      std::lock_guard<std::mutex> hold(lock_);
      // Example: `utc_` at 03:10 and `micros` of 60 s give a deadline of 03:11; the wait ends only
      // once `advance` brings `utc_` to 03:11 or later.
      deadline = utc_ + micros;
      waiter_ = {cond, mutex, deadline};
      waitMicros_.push_back(micros);
      ++waits_;
      changed_.notify_all();
      // A zero-length wait, or one whose deadline has already passed, returns timed out at once
      // without blocking.
      if (utc_ >= deadline) {
        waiter_ = {};
        return VYK_KERNEL_ERROR_ETIMEDOUT;
      }
    }
    // Wakes on `advance`'s signal or on any signal the scheduler sends on the same `cond`, for
    // example when it is told to stop.
    vykPthreadCondWait(cond, mutex);
    std::lock_guard<std::mutex> hold(lock_);
    waiter_ = {};
    // A wake before the deadline returns 0, which the caller can tell apart from a timeout.
    return utc_ >= deadline ? VYK_KERNEL_ERROR_ETIMEDOUT : 0;
  }

  // Moves the time on; a wait whose deadline is passed ends as timed out.
  void advance(uint64_t micros) {
    Waiter w;
    {
      std::lock_guard<std::mutex> hold(lock_);
      utc_ += micros;
      // The waiter is copied and `lock_` is released before the caller's mutex is taken.
      // `TimedWait` takes `lock_` while already holding that mutex, so taking both here in the
      // other order could deadlock.
      w = waiter_;
    }
    // Only the most recent wait is tracked, and it is signalled only when the new time has reached
    // its deadline.
    if (w.cond != nullptr && now() >= w.deadline) {
      // Taking the waiter's mutex first means the signal cannot fall between `TimedWait`
      // registering and actually sleeping, because the mutex is released only inside the cond
      // wait.
      vykPthreadMutexLock(w.mutex);
      vykPthreadCondSignal(w.cond);
      vykPthreadMutexUnlock(w.mutex);
    }
  }
  VykRtcTick now() {
    std::lock_guard<std::mutex> hold(lock_);
    return utc_;
  }
  void failReads(bool fail) {
    std::lock_guard<std::mutex> hold(lock_);
    failReads_ = fail;
  }
  // Waits until the clock has seen `n` timed waits begin in all.
  bool waitForWaits(size_t n) {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, kHang, [&] { return waits_ >= n; });
  }
  size_t waits() {
    std::lock_guard<std::mutex> hold(lock_);
    return waits_;
  }
  // An index that has not been reached yet reads as 0.
  uint64_t waitMicros(size_t i) {
    std::lock_guard<std::mutex> hold(lock_);
    return i < waitMicros_.size() ? waitMicros_[i] : 0;
  }

 private:
  struct Waiter {
    VykPthreadCond* cond = nullptr;
    VykPthreadMutex* mutex = nullptr;
    VykRtcTick deadline = 0;
  };
  std::mutex lock_;
  std::condition_variable changed_;
  VykRtcTick utc_;
  bool failReads_ = false;
  // A null `cond` means no wait is in progress; `TimedWait` clears it on every exit.
  Waiter waiter_;
  size_t waits_ = 0;
  std::vector<uint64_t> waitMicros_;
};

// Hands out the given values in order and then repeats the last one. Example: with {5, 7},
// successive calls return 5, 7, 7, 7. The lock lets several scheduler threads draw.
class FixedDraw : public DrawSource {
 public:
  explicit FixedDraw(std::vector<uint32_t> values) : values_(std::move(values)) {}
  uint32_t Next() override {
    std::lock_guard<std::mutex> hold(lock_);
    const uint32_t v = values_[next_ < values_.size() ? next_ : values_.size() - 1];
    ++next_;
    return v;
  }

 private:
  std::mutex lock_;
  std::vector<uint32_t> values_;
  size_t next_ = 0;
};

// One check that reached the service.
struct CheckCall {
  bool system;
  VykUpsrvUpdateCheckParam systemParam;
  VykUpsrvUpdateCheckGameUpdateParam gameParam;
  // Reads up to 13 characters and stops at the first NUL, so an unterminated field still gives a
  // bounded string.
  std::string titleId() const { return std::string(gameParam.titleId, strnlen(gameParam.titleId, 13)); }
};

// One process-wide instance stands behind the plain function table that the scheduler calls. Each
// check is recorded, may be held, and then returns a canned result or the cancel code.
class UpsrvDouble {
 public:
  static UpsrvDouble& get() {
    static UpsrvDouble d;
    return d;
  }
  static const UpsrvCalls* calls() {
    // The entries are positional, so their order has to match the field order of `UpsrvCalls`.
    static const UpsrvCalls table = {createHandler, destroyHandler, doCheckSystem, doCheckGame, cancel, raise};
    return &table;
  }

  // The fixture calls this before each test; `systemResult` returns to 0, so system checks succeed
  // unless a test sets it.
  void reset() {
    std::lock_guard<std::mutex> hold(lock_);
    checks_.clear();
    events_.clear();
    holdIf_ = nullptr;
    held_ = 0;
    released_ = false;
    liveHandles_ = 0;
    systemResult = 0;
  }
  // Checks for which `when` is true wait until release() or a cancel.
  void holdIf(std::function<bool(const CheckCall&)> when) {
    std::lock_guard<std::mutex> hold(lock_);
    holdIf_ = std::move(when);
    released_ = false;
  }
  void release() {
    std::lock_guard<std::mutex> hold(lock_);
    released_ = true;
    changed_.notify_all();
  }
  // `held_` counts every check ever held since `reset`, so `n` = 2 waits for a second hold even
  // after the first has been released.
  bool waitHeld(size_t n = 1) {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, kHang, [&] { return held_ >= n; });
  }
  // Also requires that no check is still running, so a true result means every recorded check,
  // held ones included, has returned.
  bool waitChecks(size_t n) {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, kHang, [&] { return checks_.size() >= n && running_ == 0; });
  }
  bool waitEvents(size_t n) {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, kHang, [&] { return events_.size() >= n; });
  }
  std::vector<CheckCall> checks() {
    std::lock_guard<std::mutex> hold(lock_);
    return checks_;
  }
  std::vector<VykUpsrvUpdateCheckCallbackEvent> events() {
    std::lock_guard<std::mutex> hold(lock_);
    return events_;
  }
  int liveHandles() {
    std::lock_guard<std::mutex> hold(lock_);
    return liveHandles_;
  }
  // What system checks return when they are not cancelled; game checks always return 0 in that
  // case.
  int32_t systemResult = 0;

 private:
  // Stands behind the opaque checker pointer. Its one flag stays set once cancelled, so every
  // later check on the same handle fails too.
  struct Handle {
    bool cancelled = false;
  };

  // The predicate runs under `lock_`, so it must not call back into this double. A handle
  // cancelled before the check is still recorded, and if the check matches it is counted as held
  // before it returns the cancel code.
  int32_t run(UpsrvUpdateChecker* h, const CheckCall& call) {
    if (h == nullptr) return static_cast<int32_t>(0x80182602);
    auto* handle = reinterpret_cast<Handle*>(h);
    std::unique_lock<std::mutex> hold(lock_);
    checks_.push_back(call);
    ++running_;
    if (holdIf_ && holdIf_(call)) {
      ++held_;
      changed_.notify_all();
      changed_.wait(hold, [&] { return released_ || handle->cancelled; });
    }
    --running_;
    changed_.notify_all();
    // Cancellation wins even when `release` has also happened.
    if (handle->cancelled) return kHandleCanceled;
    return call.system ? systemResult : 0;
  }

  // `liveHandles_` counts creations minus destructions; tests expect it back at 0 to show that
  // every checker was destroyed.
  static int32_t createHandler(UpsrvUpdateChecker** out) {
    std::lock_guard<std::mutex> hold(get().lock_);
    *out = reinterpret_cast<UpsrvUpdateChecker*>(new Handle);
    ++get().liveHandles_;
    return 0;
  }
  static int32_t destroyHandler(UpsrvUpdateChecker* h) {
    std::lock_guard<std::mutex> hold(get().lock_);
    delete reinterpret_cast<Handle*>(h);
    --get().liveHandles_;
    return 0;
  }
  // The result's `state` is zeroed before the check runs; the game variant leaves its result
  // untouched.
  static int32_t doCheckSystem(UpsrvUpdateChecker* h, const VykUpsrvUpdateCheckParam* p, VykUpsrvUpdateCheckResult* r) {
    r->state = 0;
    CheckCall call{true, *p, {}};
    return get().run(h, call);
  }
  static int32_t doCheckGame(UpsrvUpdateChecker* h, const VykUpsrvUpdateCheckGameUpdateParam* p,
                             VykUpsrvUpdateCheckGameUpdateResult*) {
    CheckCall call{false, {}, *p};
    return get().run(h, call);
  }
  // Wakes a held check on this handle, which then returns `kHandleCanceled` instead of waiting for
  // `release`.
  static int32_t cancel(UpsrvUpdateChecker* h) {
    std::lock_guard<std::mutex> hold(get().lock_);
    reinterpret_cast<Handle*>(h)->cancelled = true;
    get().changed_.notify_all();
    return 0;
  }
  // The event is copied, so the caller's buffer can be reused as soon as this returns.
  static int32_t raise(const VykUpsrvUpdateCheckCallbackEvent* e) {
    std::lock_guard<std::mutex> hold(get().lock_);
    get().events_.push_back(*e);
    get().changed_.notify_all();
    return 0;
  }

  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<CheckCall> checks_;
  std::vector<VykUpsrvUpdateCheckCallbackEvent> events_;
  std::function<bool(const CheckCall&)> holdIf_;
  size_t held_ = 0;
  int running_ = 0;
  bool released_ = false;
  int liveHandles_ = 0;
};

// Stores registered callbacks in slots and calls them only when the test calls `fire`; `getState`
// reports the state set by `reset`.
class NetCtlDouble {
 public:
  static NetCtlDouble& get() {
    static NetCtlDouble d;
    return d;
  }
  static const NetCtlCalls* calls() {
    static const NetCtlCalls table = {registerCallback, unregisterCallback, getState};
    return &table;
  }
  // Clearing the slots makes ids start again from 0 for the next registration.
  void reset(int32_t state) {
    std::lock_guard<std::mutex> hold(lock_);
    state_ = state;
    slots_.clear();
    failRegister = false;
  }
  // Calls every registered callback on this thread, as the network
  // library's thread would; answers how many it reached.
  int fire(int32_t prev, int32_t next, int32_t event) {
    std::lock_guard<std::mutex> hold(lock_);  // withdrawal waits for calls in flight
    int reached = 0;
    for (auto& s : slots_) {
      if (s.callback == nullptr) continue;
      s.callback(prev, next, event, 0, 0, s.arg);
      ++reached;
    }
    return reached;
  }
  // Counts only slots still in use; withdrawn slots stay in the deque as null entries.
  size_t registered() {
    std::lock_guard<std::mutex> hold(lock_);
    size_t n = 0;
    for (auto& s : slots_) n += s.callback != nullptr;
    return n;
  }
  bool waitRegistered() {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, kHang, [&] {
      for (auto& s : slots_)
        if (s.callback != nullptr) return true;
      return false;
    });
  }
  // When set, registration fails with an error code and stores no slot.
  bool failRegister = false;

 private:
  struct Slot {
    VykNetCtlCallback callback;
    void* arg;
  };
  static int32_t registerCallback(VykNetCtlCallback cb, void* arg, int32_t* id) {
    std::lock_guard<std::mutex> hold(get().lock_);
    if (get().failRegister) return static_cast<int32_t>(0x80412181);
    get().slots_.push_back({cb, arg});
    *id = static_cast<int32_t>(get().slots_.size() - 1);
    get().changed_.notify_all();
    return 0;
  }
  // Withdrawal nulls the slot instead of removing it. An out-of-range id returns -1, and
  // withdrawing the same id twice returns 0 both times.
  static int32_t unregisterCallback(int32_t id) {
    std::lock_guard<std::mutex> hold(get().lock_);
    if (id < 0 || size_t(id) >= get().slots_.size()) return -1;
    get().slots_[size_t(id)].callback = nullptr;
    return 0;
  }
  static int32_t getState(int32_t* state) {
    std::lock_guard<std::mutex> hold(get().lock_);
    *state = get().state_;
    return 0;
  }
  std::mutex lock_;
  std::condition_variable changed_;
  // A deque lets `push_back` add slots without moving the existing ones.
  std::deque<Slot> slots_;
  int32_t state_ = 0;
};

}  // namespace vyk::test::sched
