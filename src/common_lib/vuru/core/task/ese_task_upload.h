// Upload task: the user and the upload service type, the upload action by
// sub type and service type.
#pragma once

#include "common_lib/vuru/core/task/ese_task.h"

namespace ese {

class EseTaskUpload : public EseTask {
 public:
  EseTaskUpload(int32_t taskId, EseTaskEventBroadcaster& broadcaster)
      : EseTask(taskId, broadcaster) {}

  int32_t getType() const override { return VYK_VURU_TASK_TYPE_UPLOAD; }
  void Accept(IEseTaskVisitor& visitor) override { visitor.Visit(this); }
  void WaitForNotRunning(IEseTaskVisitor& visitor) override { visitor.WaitForNotRunning(this); }
  using EseTask::WaitForNotRunning;
  EseAct* createNewActor() override;
  int32_t postrestore(EseParamExtraction& reader, VykVuruTaskParam& param) override;
};

}  // namespace ese
