// The class-wide list of system commands (commands that belong to no
// listed user): set up by the login service's start, torn down at its stop.
#include <cstdio>

#include "ozm/wyx_core/ozm_manager/manager_core.h"
#include "ozm/wyx_core/ozm_manager/ozm_mgr_command.h"
#include "ozm/wyx_core/ozm_manager/ozm_result.h"
#include "ozm/wyx_core/ozm_manager/user_context.h"

using namespace vyk::ozm;

namespace VykOzmManager {

SystemCommandList& systemCommandList() {
  // The head lives for the whole run of the program.
  static SystemCommandList list;
  return list;
}

int32_t UserContext::SystemInit() {
  SystemCommandList& list = systemCommandList();
  if (list.initialised != 0) return kManagerErrorAlreadyInitialized;
  char name[32] = {};
  std::snprintf(name, sizeof name, "%s", "VykOzmMgrUserCommandSystem");
  VykOzmAllocator* allocator = _vykOzmManagerGetOzmMemAllocator(0);
  Mutex* mutex = allocator != nullptr ? new (*allocator) Mutex() : nullptr;
  if (mutex == nullptr) return kManagerErrorOutOfMemory;
  const int32_t ret = mutex->Init(name, 0);
  if (ret < 0) {
    delete mutex;
    return ret;
  }
  list.mutex = mutex;
  list.initialised = 1;
  return 0;
}

int32_t UserContext::SystemTerm() {
  SystemCommandList& list = systemCommandList();
  if (list.initialised == 0) return kManagerErrorNotInitialized;
  list.mutex->Destroy();
  delete list.mutex;
  list.mutex = nullptr;
  list.initialised = 0;
  return 0;
}

}  // namespace VykOzmManager
