// The sign-in contexts' command machinery beside the context itself: the
// completion record and functions, the failure rule's classes of result
// codes, the commands that may sign a user out, and the result folding of
// the completion handlers.
#pragma once

#include <cstdint>
#include <utility>

#include "ozm/wyx_core/ozm_manager/manager_core.h"
#include "ozm/wyx_core/ozm_manager/server_ops.h"

namespace VykOzmManager {

class OzmMgrCommand;

// Handed to a command's work item with its completion function; from the
// manager heap, freed first thing by the completion.
struct CommandCompletion {
  OzmMgrCommand* command;
  int32_t userId;  // 0 for a system command
  int32_t type;
};
CommandCompletion* newCommandCompletion(OzmMgrCommand* command, int32_t userId, int32_t type);

// The completion functions of user and of system work items.
void CommandFinished(int32_t requestId, int32_t result, void* arg);
void SystemCommandFinished(int32_t requestId, int32_t result, void* arg);

// A command whose user was removed while it was queued or running: taken
// off the hand-over list and freed; false when the list does not hold it.
bool takeRemovedUsersCommand(OzmMgrCommand* command);

// An item, command or result of the manager heap; null when exhausted.
template <class T, class... Args>
T* newCommandItem(Args&&... args) {
  VykOzmAllocator* allocator = _vykOzmManagerGetOzmMemAllocator(0);
  return allocator != nullptr ? new (*allocator) T(std::forward<Args>(args)...) : nullptr;
}

// Ids of the request table; 0 and the manager's internal ids are not.
bool isTableRequestId(int32_t requestId);

// What a token-bearing result holds, read for the cache; cleared when it
// goes.
struct CommandTokens {
  int32_t code = 0;
  VykOzmSsoToken sso{};
  VykOzmAccessToken access{};
  VykOzmIdToken id{};
  VykOzmFixedAccountInfo fixed{};
  VykOzmVariableAccountInfo variable{};
  VykOzmParentalControlInfo parental{};
  bool refreshSet = false;
  VykOzmAccessToken refresh{};
  uint32_t ticketLength = 0;
  uint8_t ticket[kVykOzmTicketSize] = {};
  CommandTokens() = default;
  CommandTokens(const CommandTokens&) = delete;
  CommandTokens& operator=(const CommandTokens&) = delete;
  ~CommandTokens() {
    ops::wipe(&sso, sizeof sso);
    ops::wipe(&access, sizeof access);
    ops::wipe(&id, sizeof id);
    ops::wipe(&refresh, sizeof refresh);
    ops::wipe(ticket, sizeof ticket);
  }
};

// What a failed command does to its user.
enum class CommandFailureClass {
  kNone,            // nothing
  kTemporary,       // signed-in users are signed out temporarily
  kFull,            // signed out for good, refresh and SSO tokens gone
  kFullErrorFlag1,  // as kFull, and the user's auth-server error flag 1
  kFullErrorFlag2,  // as kFull, and the error flag 2
};

CommandFailureClass classifyCommandFailure(int32_t code);

// Command types whose failure may sign the user out: 1 to 7, 13, 14, 16,
// 19 and 21.
bool isForceSignoutType(int32_t type);

// A negative result stays, anything else becomes 0.
inline int32_t foldCommandResult(int32_t result) { return result < 0 ? result : 0; }

// The bind's answer: success folded to 0, the server's refusal of the
// account as the bind's own code, other failures unchanged.
int32_t bindCommandResult(int32_t result);

}  // namespace VykOzmManager
