// The "WyxCore" module: brings up the common library, the manager, the
// push client's core and service, the local users and the push connection;
// each finished step is recorded so that a stop, or a later failure,
// undoes exactly those, in reverse.
#include "ozm/wyx_core/ozm_manager/wyx_core.h"

#include <cstdio>

#include "ozm/wyx_core/ozm_push/push_core.h"

namespace {

constexpr uint32_t kStepArch = 0x1;
constexpr uint32_t kStepManager = 0x2;
constexpr uint32_t kStepPushCore = 0x8;
constexpr uint32_t kStepPushService = 0x10;
constexpr uint32_t kStepPushStart = 0x20000;

uint32_t s_init = 0;

void prefix(const char* name) { std::printf("[VykWyxCore] %s() ", name); }

void undoStep(uint32_t bit, int32_t (*undo)(), const char* name) {
  if ((s_init & bit) == 0) return;
  const int32_t ret = undo();
  if (ret < 0) {
    prefix("_vykWyxCoreTerm");
    std::printf("%s() failed. ret = 0x%08x \n", name, static_cast<uint32_t>(ret));
    return;
  }
  s_init &= ~bit;
}

void undoAll() {
  undoStep(kStepPushStart, vykOzmPushCoreStop, "vykOzmPushCoreStop");
  undoStep(kStepPushService, vykOzmPushServiceTerm, "vykOzmPushServiceTerm");
  undoStep(kStepPushCore, vykOzmPushCoreTerm, "vykOzmPushCoreTerm");
  undoStep(kStepManager, vykOzmManagerJaqTerm, "vykOzmManagerJaqTerm");
  if (s_init & kStepArch) vykOzmArchTerm();
  s_init = 0;
}

struct Step {
  int32_t (*call)();
  const char* name;
  uint32_t bit;
};

}  // namespace

int32_t vykWyxCoreInit() {
  static const Step kSteps[] = {
      {vykOzmArchInit, "vykOzmArchInit", kStepArch},
      {vykOzmManagerJaqInit, "vykOzmManagerJaqInit", kStepManager},
      {vykOzmPushCoreInit, "vykOzmPushCoreInit", kStepPushCore},
      {vykOzmPushServiceInit, "vykOzmPushServiceInit", kStepPushService},
      {vykOzmManagerJaqInitSyncUsers, "vykOzmManagerJaqInitSyncUsers", 0},
      {vykOzmPushCoreStart, "vykOzmPushCoreStart", kStepPushStart},
  };
  for (const Step& step : kSteps) {
    const int32_t ret = step.call();
    prefix("_vykWyxCoreInit");
    if (ret < 0) {
      std::printf("%s() failed. ret = 0x%08x \n", step.name, static_cast<uint32_t>(ret));
      prefix("vykWyxCoreInit");
      std::printf("Failed to init WyxCore\n");
      undoAll();
      return ret;
    }
    s_init |= step.bit;
    std::printf("%s() finished\n", step.name);
  }
  return 0;
}

int32_t vykWyxCoreTerm() {
  undoAll();
  return 0;
}
