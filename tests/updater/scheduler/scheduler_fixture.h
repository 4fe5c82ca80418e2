// A data root of its own, the JSON library on malloc, a disk holder, the
// doubles reset, and the local zone set by the test (restored after).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "json/json.h"
#include "platform/vyk_rtc.h"
#include "support/data_root.h"
#include "support/disk_holder_double.h"
#include "support/registry_fixture.h"
#include "updater/scheduler/scheduler_doubles.h"
#include "updater/scheduler/update_scheduler.h"

namespace vyk::test::sched {

class MallocAllocator : public vyk::Json::MemAllocator {
 public:
  // A zero-size request is turned into one byte, so even an empty allocation gets a block of its
  // own.
  void* allocate(size_t size, void*) override { return std::malloc(size == 0 ? 1 : size); }
  void deallocate(void* block, void*) override { std::free(block); }
};

// Prints codes as eight unsigned hex digits, so a failed expectation shows the result code in
// readable form.
inline std::string hex(int32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08x", static_cast<uint32_t>(v));
  return b;
}

class SchedulerTest : public ::testing::Test {
 protected:
  // The JSON library is initialized before anything that might parse, and both doubles are cleared
  // because they are singletons that would otherwise carry state over from earlier tests.
  void SetUp() override {
    param_.allocator = &alloc_;
    ASSERT_EQ(json_.initialize(&param_), 0);
    disk_holder::install();
    UpsrvDouble::get().reset();
    // Starts disconnected; tests that want a connected state set it themselves before starting a
    // trigger.
    NetCtlDouble::get().reset(VYK_NET_CTL_STATE_DISCONNECTED);
    setZone(0);
  }
  void TearDown() override {
    // Resetting the zone here keeps a test that changed it from shifting local times in the tests
    // that follow.
    setZone(0);
    disk_holder::uninstall();
    json_.terminate();
  }
  static void setZone(int32_t minutes) { ASSERT_EQ(sys_time_set_timezone(minutes, 0), 0); }

  // Every environment shares the same singleton doubles; only the clock and draw source are per
  // test, and either may be null.
  SchedulerEnv env(FakeClock* clock, DrawSource* draw) const {
    SchedulerEnv e;
    e.clock = clock;
    e.draw = draw;
    e.upsrv = UpsrvDouble::calls();
    e.netCtl = NetCtlDouble::calls();
    return e;
  }
  // The "Updater" holder's count.
  static int32_t updaterHolds() { return disk_holder::count("Updater"); }
  void writeAppDb(const std::string& text) { root_.write("/user/system/updater/xom/appdb.json", text); }

  // Each test gets its own data root, so an app database written here does not leak into other
  // tests.
  TempRoot root_;
  MallocAllocator alloc_;
  vyk::Json::InitParameter param_;
  vyk::Json::Initializer json_;
};

}  // namespace vyk::test::sched
