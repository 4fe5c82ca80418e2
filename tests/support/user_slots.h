// Registry descriptions of local users for tests of the online-service
// manager: the user service's slot keys (16 home slots), the environment
// name (key 0x3d9d276c) and the network-time offset (key 0xeb46e324), in
// the text form that loadRegistry takes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vyk::test {

struct SlotUser {
  int32_t userId;
  uint64_t accountId;  // 0: not bound to an online account
  std::string name;
};

// The entries of home slot `slot` (0 to 15).
std::string userSlotEntries(int slot, const SlotUser& user);

// A registry with the users in slots 0.. (at most 16), the environment name
// and the network-time offset in seconds.
std::string userRegistry(const std::vector<SlotUser>& users, const std::string& env = "prod",
                         int64_t networkOffsetSeconds = 0);

}  // namespace vyk::test
