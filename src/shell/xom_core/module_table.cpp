#include "shell/xom_core/daemon.h"

#include "platform/vyk_kernel.h"

namespace vyk::xomcore {
namespace {

// Rows whose module has not joined the build yet answer this, and start-up
// goes on as it does for any failing module.
int32_t moduleNotBuilt() { return kModuleNotBuilt; }

}  // namespace

const ModuleRecord* moduleTable(size_t* count) {
  static const ModuleRecord table[] = {
      {"KernelXomInit", vykKernelXomInit, nullptr},
      {"PowerControl", moduleNotBuilt, nullptr},
      {"VykXomCoreMain", moduleNotBuilt, nullptr},
      {"RTC", moduleNotBuilt, nullptr},
      {"UserService", moduleNotBuilt, nullptr},
      {"Net", moduleNotBuilt, nullptr},
      {"WyxCore", moduleNotBuilt, nullptr},
      {"JSON", moduleNotBuilt, nullptr},
      {"VURU", moduleNotBuilt, nullptr},
      {"Updater", moduleNotBuilt, nullptr},
      {"AbstractStorage", moduleNotBuilt, nullptr},
      {"XomCoreMonitor", moduleNotBuilt, nullptr},
      {"DeviceDiscovery", moduleNotBuilt, nullptr},
      {"OzmPushReceive", moduleNotBuilt, nullptr},
  };
  if (count) *count = sizeof table / sizeof table[0];
  return table;
}

}  // namespace vyk::xomcore
