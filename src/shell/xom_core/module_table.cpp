/*
 * Gives the daemon its list of modules. Each row pairs a name with an init function and a term
 * function, or with null where there is none. The table is a function-local static, so the
 * returned pointer stays valid for the life of the process, and count, when it is non-null,
 * receives the 14 rows.
 */
#include "shell/xom_core/daemon.h"

#include "ozm/wyx_core/ozm_manager/wyx_core.h"
#include "platform/vyk_kernel.h"
#include "platform/vyk_rtc.h"
#include "platform/vyk_user_service.h"
#include "shell/xom_core/device_discovery.h"
#include "shell/xom_core/json_module.h"
#include "shell/xom_core/modules.h"
#include "shell/xom_core/net_module.h"
#include "shell/xom_core/ozm_push_rcv/ozm_push_rcv.h"
#include "shell/xom_core/power/power_control.h"
#include "shell/xom_core/updater_adapter.h"

namespace vyk::xomcore {
const ModuleRecord* moduleTable(size_t* count) {
  // XomCoreMonitor's init registers network and updater listeners, and its row comes after the Net
  // and Updater rows. VykXomCoreMain's hard-disk hold comes after the PowerControl row.
  static const ModuleRecord table[] = {
      {"KernelXomInit", vykKernelXomInit, nullptr},
      {"PowerControl", PowerControl::Init, PowerControl::Term},
      {"VykXomCoreMain", xomCoreMainInit, nullptr},
      {"RTC", vykRtcUtilInitialize, vykRtcUtilTerminate},
      {"UserService", vykUserServiceInitialize, vykUserServiceTerminate},
      {"Net", netInit, netTerm},
      {"WyxCore", vykWyxCoreInit, vykWyxCoreTerm},
      {"JSON", jsonInit, nullptr},
      {"VURU", vuruInit, vuruTerm},
      {"Updater", vykUpdaterXomInit, vykUpdaterXomTerm},
      {"AbstractStorage", abstractStorageInit, abstractStorageTerm},
      {"XomCoreMonitor", vzqInit, vzqTerm},
      {"DeviceDiscovery", vykDeviceDiscoveryInitialize, vykDeviceDiscoveryTerminate},
      {"OzmPushReceive", ozmPushRcvInit, ozmPushRcvTerm},
  };
  // A null count is allowed, and the table is returned either way.
  if (count) *count = sizeof table / sizeof table[0];
  return table;
}

}  // namespace vyk::xomcore
