// The abort before power-off with a task whose action never lets go: the
// abort cancels it, waits twenty times 100 ms for it and answers anyway.
// A process of its own: the abort's shutdown request stays set.
#include <gtest/gtest.h>

#include <atomic>

#include "common_lib/vuru/core/manager/ese_task_manager.h"
#include "common_lib/vuru/core/task/ese_act.h"
#include "common_lib/vuru/core/task/ese_task.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_ut.h"
#include "support/gate.h"
#include "vuru_fixture.h"

namespace {

using namespace vyk::test;

constexpr int32_t kStored = 0x41;

struct Control {
  Gate gate;
  std::atomic<bool> cancelled{false};
};

// Holds its worker until the test opens the gate, cancelled or not.
class Stubborn : public ese::EseAct {
 public:
  Stubborn(ese::EseTask* task, Control& control) : EseAct(task), control_(control) {}
  static ese::EseAct* make(ese::EseTask& task, void* arg) {
    return new Stubborn(&task, *static_cast<Control*>(arg));
  }

 protected:
  int32_t mainProcess() override {
    control_.gate.pass();
    return 0;
  }
  void onCancelled() override { control_.cancelled = true; }

 private:
  Control& control_;
};

TEST(VuruAbort, ARunningTaskThatNeverStopsIsCancelledAndWaitedForTwoSeconds) {
  netUp();
  storeTasks({{kStored, storedTask(1, 6)}});
  const VykVuruInitParam param{0, 0};
  stdoutOf([&] { ASSERT_EQ(vykVuruInit(&param), 0); });
  Control control;
  ese::EseTask::setActorFactory(&Stubborn::make, &control);
  ASSERT_EQ(ese::EseTaskManager::startup(), 0);
  control.gate.waitReached();

  const uint64_t before = ese::EseUT::getProcessTime();
  int32_t rc = -1;
  const std::string out = stdoutOf([&] { rc = vykVuruAbortAllTask(); });
  const uint64_t waited = ese::EseUT::getProcessTime() - before;
  EXPECT_EQ(rc, 0);
  const size_t start = out.find("[VykVuru] Qov Abort\n");
  ASSERT_NE(start, std::string::npos) << out;
  EXPECT_NE(out.find("[VykVuru]Qov Aborted\n", start), std::string::npos) << out;
  EXPECT_TRUE(control.cancelled.load());
  // Twenty sleeps of 100 ms: never less than two seconds.
  EXPECT_GE(waited, 2000000u);
  int32_t running = 0;
  ASSERT_EQ(vykVuruGetActiveTaskCount(&running), 0);
  EXPECT_EQ(running, 1) << "the abort answers with the task still running";

  control.gate.openUp();
  stdoutOf([] { EXPECT_EQ(vykVuruTerm(), 0); });
  ese::EseTask::setActorFactory(nullptr, nullptr);
}

}  // namespace
