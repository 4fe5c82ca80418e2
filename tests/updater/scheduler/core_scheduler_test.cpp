// The scheduler the core creates, checking for real against the update
// list on nginx over TLS.
#include <condition_variable>

#include "updater/core/core_fixture.h"

namespace vyk::test::upsrv {
namespace {

// Events with a wait for the n-th one of a type.
struct EventWaiter {
  std::mutex lock;
  std::condition_variable cv;
  std::vector<VykUpsrvUpdateCheckCallbackEvent> events;

  static void listener(const VykUpsrvUpdateCheckCallbackEvent* e, void* arg) {
    auto* self = static_cast<EventWaiter*>(arg);
    std::lock_guard<std::mutex> hold(self->lock);
    self->events.push_back(*e);
    self->cv.notify_all();
  }
  size_t count(uint32_t type) {
    size_t n = 0;
    for (const auto& e : events) n += e.type == type;
    return n;
  }
  bool waitFor(uint32_t type, size_t n) {
    std::unique_lock<std::mutex> hold(lock);
    return cv.wait_for(hold, std::chrono::seconds(60), [&] { return count(type) >= n; });
  }
};

class SchedulerInCore : public CoreTest {
 protected:
  void startWith(const std::string& registry) {
    reloadRegistry(registry);
    ASSERT_EQ(hex(vykUpsrvInitializeInt(nullptr)), hex(0));
    int32_t id = 0;
    ASSERT_EQ(vykUpsrvUpdateCheckRegisterCallbackInt(&EventWaiter::listener, &waiter_, &id), 0);
  }
  EventWaiter waiter_;
};

// Interval 2: a list fetch every two seconds, no next check time.
TEST_F(SchedulerInCore, RegistryIntervalChecksAtThatInterval) {
  startNginx();
  startWith("0x5163a41d int 2\n");
  ASSERT_TRUE(waiter_.waitFor(2, 3));
  VykRtcDateTime next{};
  EXPECT_EQ(vykUpsrvGetNextUpdateDateTimeInt(&next), 0);
  EXPECT_EQ(next.year, 1) << "tick 0: no daily time was drawn";
  ASSERT_EQ(vykUpsrvTerminateInt(), 0);
  {
    std::lock_guard<std::mutex> hold(waiter_.lock);
    EXPECT_EQ(waiter_.count(1), 0u);
    for (const auto& e : waiter_.events) {
      if (e.type == 2) {
        EXPECT_EQ(hex(e.code), hex(0));
      }
    }
  }
  size_t gets = 0;
  for (const std::string& r : requests(3)) gets += r == std::string("GET ") + kListPath;
  EXPECT_GE(gets, 3u);
}

// 0 or no interval: daily, at a time drawn in the early-morning window,
// which the entry point gives as local fields.
TEST_F(SchedulerInCore, WithoutAnIntervalTheNextCheckIsInTheMorningWindow) {
  for (const char* registry : {"0x5163a41d int 0\n", "0x5163a41d string x\n"}) {
    startWith(registry);
    VykRtcDateTime next{};
    // The timer's thread draws the time as it starts: wait for its report
    // unless it came before the listener was in place.
    for (int i = 0; i < 2 && (vykUpsrvGetNextUpdateDateTimeInt(&next) != 0 || next.year == 1); ++i) {
      waiter_.waitFor(1, 1);
    }
    ASSERT_EQ(vykUpsrvGetNextUpdateDateTimeInt(&next), 0) << registry;
    EXPECT_TRUE(next.hour == 4 || next.hour == 5) << registry << " hour " << next.hour;
    EXPECT_EQ(hex(vykUpsrvUpdateAppdbForXomInt()), hex(kNotSupported));
    ASSERT_EQ(vykUpsrvTerminateInt(), 0);
    EXPECT_EQ(hex(vykUpsrvGetNextUpdateDateTimeInt(&next)), hex(kNotExists));
    std::lock_guard<std::mutex> hold(waiter_.lock);
    waiter_.events.clear();
  }
}

}  // namespace
}  // namespace vyk::test::upsrv
