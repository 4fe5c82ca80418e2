// The push client's entry points: initialisation makes the module's
// resources and the controller in order, the service adds the dispatcher;
// a failed step undoes the ones done.  Called one at a time by the
// online-service core's start and stop.
#include "ozm/wyx_core/ozm_push/push_core.h"

#include "ozm/libsrc/ozm_common/ozmext/util/ozm_util.h"
#include "ozm/wyx_core/ozm_push/core/ozm_push_callout.h"
#include "ozm/wyx_core/ozm_push/core/ozm_push_core.h"
#include "ozm/wyx_core/ozm_push/core/ozm_push_ctl.h"
#include "ozm/wyx_core/ozm_push/core/ozm_push_dispatcher.h"
#include "ozm/wyx_core/ozm_push/core/ozm_push_net.h"
#include "ozm/wyx_core/ozm_push/push_result.h"

namespace {

using vyk::ozm::push::Ctl;
using vyk::ozm::push::Dispatcher;

// A step's bit is set in s_progress only after that step succeeds, so Undo tears down exactly the
// steps that completed.
constexpr uint32_t kStepHeap = 0x1;
constexpr uint32_t kStepNet = 0x2;
constexpr uint32_t kStepCtl = 0x4;
constexpr uint32_t kStepCallout = 0x8;

uint32_t s_progress = 0;
// Records only whether the dispatcher exists. It is kept apart from s_progress, so core teardown
// does not clear it.
uint32_t s_init = 0;

// Teardown runs in the reverse order of initialisation, so the controller goes first and the heap
// goes last. Clearing s_progress lets CoreInit run again.
void Undo() {
  if (s_progress & kStepCtl) Ctl::DestroyInstance();
  if (s_progress & kStepCallout) vyk::ozm::push::TermCallout();
  if (s_progress & kStepNet) vyk::ozm::push::NetTerm();
  if (s_progress & kStepHeap) vykOzmPushMemoryTerm();
  s_progress = 0;
}

}  // namespace

int32_t vykOzmPushCoreInit() {
  if (s_progress != 0) return vyk::ozm::kPushErrorAlreadyInitialized;
  // The index-16 terminator holds even if all 16 characters were filled.
  char env[17] = {};
  int32_t result = vykOzmUtilGetEnv(env);
  env[16] = '\0';
  if (result < 0) {
    // Nothing has been built yet at this point, so Undo only clears the progress bits.
    Undo();
    return result;
  }
  _vykOzmPushInitProtocolConfig(env);
  struct Step {
    int32_t (*run)();
    uint32_t bit;
  };
  // The array order is the build order. For example, when InitCallout fails, the loop stops, and
  // Undo removes only the network and the heap.
  static const Step kSteps[] = {
      {[] { return vykOzmPushMemoryInit(kVykOzmPushHeapSize); }, kStepHeap},
      {vyk::ozm::push::NetInit, kStepNet},
      {vyk::ozm::push::InitCallout, kStepCallout},
      {Ctl::InitInstance, kStepCtl},
  };
  for (const Step& step : kSteps) {
    result = step.run();
    if (result < 0) {
      Undo();
      return result;
    }
    s_progress |= step.bit;
  }
  return 0;
}

int32_t vykOzmPushCoreTerm() {
  if (s_progress == 0) return vyk::ozm::kPushErrorNotStarted;
  Undo();
  return 0;
}

int32_t vykOzmPushCoreStart() {
  Ctl* ctl = Ctl::GetInstance();
  if (ctl == nullptr) return vyk::ozm::kPushErrorNotStarted;
  if (ctl->IsStarted()) return vyk::ozm::kPushErrorAlreadyStarted;
  // When Start fails, Stop is called before the failure code is returned.
  const int32_t result = ctl->Start();
  if (result < 0) {
    ctl->Stop();
    return result;
  }
  return 0;
}

int32_t vykOzmPushCoreStop() {
  Ctl* ctl = Ctl::GetInstance();
  if (ctl == nullptr) return vyk::ozm::kPushErrorNotStarted;
  // Stop is called whether or not the controller was started, and the answer is always 0.
  ctl->Stop();
  return 0;
}

int32_t vykOzmPushServiceInit() {
  if (s_init != 0) return vyk::ozm::kPushErrorAlreadyInitialized;
  // The dispatcher registers with the controller, which must exist and not run.
  if (Ctl::GetInstance() == nullptr) return vyk::ozm::kPushErrorNotStarted;
  if (Ctl::GetInstance()->IsStarted()) return vyk::ozm::kPushErrorAlreadyStarted;
  const int32_t result = Dispatcher::InitInstance();
  if (result < 0) {
    s_init = 0;
    return result;
  }
  // The service counts as initialised only after the dispatcher was made.
  s_init |= 0x1;
  return 0;
}

int32_t vykOzmPushServiceTerm() {
  if (s_init == 0) return vyk::ozm::kPushErrorNotStarted;
  // The service layer can be terminated without touching the core, and the core's progress bits
  // stay as they were.
  Dispatcher::DestroyInstance();
  s_init = 0;
  return 0;
}
