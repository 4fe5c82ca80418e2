/*
 * Binds a command to its work item and copies the item's request id, or 0 when there is no item.
 */
#include "ozm/wyx_core/ozm_manager/ozm_mgr_command.h"

#include "ozm/wyx_core/ozm_manager/work_item.h"

namespace VykOzmManager {

void OzmMgrCommand::SetWorkItem(int32_t workId, OzmManagerWorkItemBase* item) {
  m_workId = workId;
  m_workItem = item;
  m_requestId = item != nullptr ? item->RequestId() : 0;
}

}  // namespace VykOzmManager
