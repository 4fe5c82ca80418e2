// Which failures of a user's command sign the user out, and how far.
#include "ozm/wyx_core/ozm_manager/ozm_result.h"
#include "ozm/wyx_core/ozm_manager/user_commands.h"

using namespace vyk::ozm;

namespace VykOzmManager {

namespace {

struct ListedCode {
  int32_t code;
  CommandFailureClass failure;
};

// Codes named one by one; every other code falls to the prefix rules.
// 0x805504xx are the ticket server's "NG" answers with their reason.
constexpr ListedCode kListed[] = {
    {kManagerErrorSystemUpdateNeeded, CommandFailureClass::kTemporary},
    {code(kAuthTicketRefusedBase + 0x4f), CommandFailureClass::kTemporary},
    {code(kAuthTicketRefusedBase), CommandFailureClass::kFull},
    {kAuthServerErrorAccountRefused, CommandFailureClass::kFull},
    {authServerErrorCode(0x103f), CommandFailureClass::kFull},
    {authServerErrorCode(0x1045), CommandFailureClass::kFull},
    {kAuthHttpStatusGone, CommandFailureClass::kFull},
    {code(kAuthTicketRefusedBase + 0x30), CommandFailureClass::kFullErrorFlag1},
    {code(kAuthTicketRefusedBase + 0x31), CommandFailureClass::kFullErrorFlag1},
    {authServerErrorCode(0x001b), CommandFailureClass::kFullErrorFlag1},
    {authServerErrorCode(0x001c), CommandFailureClass::kFullErrorFlag1},
    {authServerErrorCode(0x1050), CommandFailureClass::kFullErrorFlag1},
    {code(kAuthTicketRefusedBase + 0x27), CommandFailureClass::kFullErrorFlag2},
    {authServerErrorCode(0x001d), CommandFailureClass::kFullErrorFlag2},
};

constexpr uint32_t kServerCodeMask = 0xff000000u;
constexpr uint32_t kServerCodePrefix = 0x82000000u;
constexpr uint32_t kAuthServerCodeMask = 0xffff0000u;
constexpr uint32_t kAuthServerCodePrefix = 0x82e00000u;
constexpr uint32_t kBits22And23 = 0x00c00000u;

// Bit (type - 1) for each type of the sign-out set.
constexpr uint32_t kForceSignoutTypes = 0x14b07f;

}  // namespace

CommandFailureClass classifyCommandFailure(int32_t code) {
  for (const ListedCode& listed : kListed)
    if (listed.code == code) return listed.failure;
  const auto bits = static_cast<uint32_t>(code);
  // The server's own error codes.
  if ((bits & kAuthServerCodeMask) == kAuthServerCodePrefix) return CommandFailureClass::kTemporary;
  if ((bits & kServerCodeMask) == kServerCodePrefix && (bits & kBits22And23) != kBits22And23)
    return CommandFailureClass::kTemporary;
  return CommandFailureClass::kNone;
}

bool isForceSignoutType(int32_t type) {
  if (type < 1 || type > 21) return false;
  return ((kForceSignoutTypes >> (type - 1)) & 1u) != 0;
}

int32_t bindCommandResult(int32_t result) {
  if (result >= 0) return 0;
  return result == kAuthServerErrorAccountRefused ? kSigninErrorBindRefused : result;
}

}  // namespace VykOzmManager
