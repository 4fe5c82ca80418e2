/*
 * Runs the emulated variant of the action. preProcess applies the record's language mask through
 * the task, initialises the install-speed handler and starts listening to the task's model.
 * mainProcess loops on the handler's DoSuspend until cancelled, and postProcess stops listening
 * and finalises the handler. Speed notifications resume or suspend the handler.
 */
#include "common_lib/vuru/core/qavel/ese_act_qavel.h"
#include "common_lib/vuru/core/task/ese_param_key.h"
#include "common_lib/vuru/core/task/ese_result.h"
#include "common_lib/vuru/core/task/ese_task_qavel.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_trace.h"

namespace ese {

namespace {
constexpr uint32_t kTraceCode = 0x1006;
}

EseActQavelEmu::EseActQavelEmu(EseTaskQavel* task)
    : EseAct(task), m_qavel_task(task), m_own_handler(task->getQavel()), m_handler(m_own_handler) {}

EseActQavelEmu::EseActQavelEmu(EseTaskQavel* task, EseQavelInstallSpeedHandler& handler)
    : EseAct(task), m_qavel_task(task), m_own_handler(task->getQavel()), m_handler(handler) {}

EseActQavelEmu::~EseActQavelEmu() = default;

int32_t EseActQavelEmu::preProcess() {
  if (!m_qavel_task->hasQavel()) {
    EseErrorTrace(kTraceCode, 34, "\n");
    return kEseErrRefused;
  }
  uint64_t mask = 0;
  int32_t rc = getValue(ESE_PARAM_KEY_QAVEL_LANGUAGE_MASK, mask);
  if (rc != 0) return rc;
  // Through the task, which keeps the model from going meanwhile.
  if ((rc = m_qavel_task->setLanguageMask(mask)) != 0) return rc;
  if ((rc = m_handler.Initialize()) != 0) return rc;
  EseQavel* model = m_qavel_task->getQavel();
  if (model == nullptr) return kEseErrRefused;
  model->addListener(this);
  // postProcess takes this back with exchange, so the listener is removed at most once.
  m_listened.store(model);
  return 0;
}

int32_t EseActQavelEmu::mainProcess() {
  // A negative DoSuspend result ends the loop with that code; otherwise cancellation ends it with
  // kEseErrCancelled.
  while (!m_cancel.isCancelled()) {
    int32_t rc = m_handler.DoSuspend();
    if (rc < 0) return rc;
  }
  return kEseErrCancelled;
}

int32_t EseActQavelEmu::postProcess() {
  EseQavel* model = m_listened.exchange(nullptr);
  // Removal happens only while the task still returns the same model that was listened to.
  if (model != nullptr && m_qavel_task->getQavel() == model) model->removeListener(this);
  return m_handler.Finalize();
}

void EseActQavelEmu::onInstallSpeedChanged(int32_t speed) {
  if (speed == EseQavel::kSpeedDefault || speed == EseQavel::kSpeedFull)
    m_handler.Resume();
  else if (speed == EseQavel::kSpeedSuspended)
    m_handler.Suspend();
}

}  // namespace ese
