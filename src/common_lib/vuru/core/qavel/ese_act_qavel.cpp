/*
 * Wires the base play-while-installing action to its task: it joins as Qavel and game listener
 * when built, leaves in reverse order when destroyed, and its main process returns
 * not-initialized.
 */
#include "common_lib/vuru/core/qavel/ese_act_qavel.h"

#include "common_lib/vuru/core/task/ese_result.h"
#include "common_lib/vuru/core/task/ese_task_qavel.h"

namespace ese {

EseActQavelBase::EseActQavelBase(EseTaskQavel* task) : EseAct(task), m_qavel_task(task) {
  m_qavel_task->AddTaskQavelListener(this);
  m_qavel_task->SetGameListener(this);
}

EseActQavelBase::~EseActQavelBase() {
  m_qavel_task->ResetGameListener();
  m_qavel_task->RemoveTaskQavelListener(this);
}

int32_t EseActQavelBase::mainProcess() { return kEseErrNotInitialized; }

}  // namespace ese
