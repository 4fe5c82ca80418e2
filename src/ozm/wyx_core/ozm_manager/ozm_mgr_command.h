// One queued user or system command: the work item that does the work and
// the caller's completion, linked into its user's (or the system's) list.
#pragma once

#include <cstdint>

#include "ozm/wyx_core/ozm_manager/manager_core.h"

namespace VykOzmManager {

class OzmManagerWorkItemBase;

class OzmMgrCommand : public vyk::ozm::Object {
 public:
  OzmMgrCommand() = default;
  ~OzmMgrCommand() override = default;
  OzmMgrCommand(const OzmMgrCommand&) = delete;
  OzmMgrCommand& operator=(const OzmMgrCommand&) = delete;

  void SetCallback(VykOzmManagerAsyncCallback callback, void* arg) {
    m_callback = callback;
    m_arg = arg;
  }
  // Takes the item's request id; the command does not own the item: once
  // queued it is the work queue's.
  void SetWorkItem(int32_t workId, OzmManagerWorkItemBase* item);

  int32_t WorkId() const { return m_workId; }
  int32_t RequestId() const { return m_requestId; }
  OzmManagerWorkItemBase* WorkItem() const { return m_workItem; }
  VykOzmManagerAsyncCallback Callback() const { return m_callback; }
  void* Arg() const { return m_arg; }

  int32_t m_workId = 0;
  int32_t m_requestId = 0;
  OzmManagerWorkItemBase* m_workItem = nullptr;
  VykOzmManagerAsyncCallback m_callback = nullptr;
  void* m_arg = nullptr;
  OzmMgrCommand* m_next = nullptr;
  // The previous command, or the list head for the first one.
  OzmMgrCommand* m_prev = nullptr;
};

// The class-wide list of system commands: usable between the context's
// SystemInit and SystemTerm; its head lives for the whole program.
struct SystemCommandList {
  int32_t initialised = 0;
  OzmMgrCommand head;
  vyk::ozm::Mutex* mutex = nullptr;
  OzmMgrWorkerThread* worker = nullptr;
};
SystemCommandList& systemCommandList();

}  // namespace VykOzmManager
