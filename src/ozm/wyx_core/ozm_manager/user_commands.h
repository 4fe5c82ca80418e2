// The sign-in contexts' command machinery beside the context itself: the
// failure rule's classes of result codes, the commands that may sign a
// user out, and the result folding of the completion handlers.
#pragma once

#include <cstdint>

namespace VykOzmManager {

// What a failed command does to its user (see applyFailureRule).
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
bool needsForceSignout(int32_t type);

// A negative result stays, anything else becomes 0.
inline int32_t foldCommandResult(int32_t result) { return result < 0 ? result : 0; }

// The bind's answer: success folded to 0, the server's refusal of the
// account as the bind's own code, other failures unchanged.
int32_t bindCommandResult(int32_t result);

}  // namespace VykOzmManager
