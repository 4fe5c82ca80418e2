// The function interface's door to the JSON command interface.
#include "common_lib/vuru/core/manager/ese_task_manager.h"
#include "common_lib/vuru/core/vyk_vuru.h"

int32_t vykVuruSyncCall(VykVuruApiId id, const VykVuruJsonText& request, VykVuruJsonText& response) {
  return ese::EseTaskManager::register_json(id, request, response);
}
