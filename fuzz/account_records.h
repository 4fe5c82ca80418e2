// The three account records a reader of account information fills,
// cleared, and what it must leave in them whatever the server sent: texts
// terminated within their fields, flags 0 or 1.
#pragma once

#include <cstdlib>
#include <cstring>

#include "ozm/wyx_core/ozm_manager/ozm_auth.h"

namespace vyk::fuzz {

struct AccountRecords {
  VykOzmFixedAccountInfo fixed{};
  VykOzmVariableAccountInfo variable{};
  VykOzmParentalControlInfo parental{};

  void check() const {
    const char* mAccountId = reinterpret_cast<const char*>(fixed.data + kVykOzmFixedInfoMAccountIdOffset);
    if (strnlen(mAccountId, 65) > 64) std::abort();
    VykOzmId id;
    std::memcpy(&id, fixed.data + kVykOzmFixedInfoOzmIdOffset, sizeof id);
    if (strnlen(id.onlineId.data, sizeof id.onlineId.data) > kVykOzmOnlineIdChars) std::abort();
    if (strnlen(reinterpret_cast<const char*>(fixed.data + kVykOzmFixedInfoCountryOffset), 4) > 2) std::abort();
    if (fixed.data[kVykOzmFixedInfoSubAccountOffset] > 1) std::abort();
    if (strnlen(reinterpret_cast<const char*>(variable.data), 16) > 5) std::abort();
    for (uint8_t flag : parental.data)
      if (flag > 1) std::abort();
  }
};

}  // namespace vyk::fuzz
