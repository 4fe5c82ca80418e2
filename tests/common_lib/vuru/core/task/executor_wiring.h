// The execution objects as the task manager wires them, laid open for the
// executor tests: the factory, three queues with the manager's limits, both
// executors, the dispatcher, and queue changes turned into task events.
#pragma once

#include "common_lib/vuru/core/task/ese_dispatcher.h"
#include "common_lib/vuru/core/task/ese_executor_kinds.h"
#include "common_lib/vuru/core/task/ese_task.h"
#include "common_lib/vuru/core/task/ese_task_event_broadcaster.h"
#include "common_lib/vuru/core/task/ese_task_factory.h"
#include "common_lib/vuru/core/task/ese_task_queue.h"

namespace vyk::test {

class ExecutorWiring : public ese::IEseTaskQueueListener {
 public:
  // reserveWaitMs bounds ReserveWorker's wait, as the manager passes it.
  explicit ExecutorWiring(ese::EseTaskEventBroadcaster& broadcaster,
                            uint32_t reserveWaitMs = ese::EseTaskPooledExecutor::kReserveWaitMs)
      : broadcaster(broadcaster),
        downloadExecutor(downloads, qavels, reserveWaitMs),
        uploadExecutor(uploads, reserveWaitMs) {
    downloads.addListener(this);
    qavels.addListener(this);
    uploads.addListener(this);
  }
  ~ExecutorWiring() override {
    downloadExecutor.Shutdown();
    uploadExecutor.Shutdown();
  }

  // As the manager's startup: downloads first, the first error stops it.
  int32_t Startup() {
    int32_t rc = downloadExecutor.Startup();
    return rc != 0 ? rc : uploadExecutor.Startup();
  }

  void insertedTask(const ese::EseTask& t) override { tell(VYK_VURU_TASK_EVENT_ADDED, t); }
  void willDeleteTask(const ese::EseTask& t) override { tell(VYK_VURU_TASK_EVENT_WILL_DELETE, t); }
  void deletedTask(const ese::EseTask& t) override { tell(VYK_VURU_TASK_EVENT_DELETED, t); }

  ese::EseTaskEventBroadcaster& broadcaster;
  ese::EseTaskFactory factory{broadcaster};
  ese::EseDownloadTaskQueue downloads{128, 64};
  ese::EseTaskQueue qavels{1000, 1000};
  ese::EseTaskQueue uploads{128, 64};
  ese::EseTaskDownloadExecutor downloadExecutor;
  ese::EseTaskUploadExecutor uploadExecutor;
  ese::EseTaskDispatcher dispatcher{downloadExecutor, uploadExecutor};

 private:
  void tell(VykVuruTaskEventMsg event, const ese::EseTask& t) {
    broadcaster.Broadcast(event, t.getTaskId(), t.getParam());
  }
};

}  // namespace vyk::test
