/*
 * Builds registry text for tests: the entries for a user's home slot and a whole registry with the
 * environment name and network-time offset. The key tables hold one key per slot, and each slot
 * contributes three lines, an int user id, a 17-byte string name and an 8-byte binary account id,
 * each starting with its key in 0x%08x form.
 */
#include "support/user_slots.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace vyk::test {

namespace {

// As the user service reads them, slot by slot.
constexpr uint32_t kUserIdKeys[16] = {0x2a447ca1, 0xab9c21ee, 0xe9d1e224, 0x239e266c, 0x6ba9c57d, 0x7a24f1a5,
                                      0x276852e3, 0xe4a31c27, 0x20e42cc4, 0xc3f4a0f0, 0x1aaaef53, 0x5468251d,
                                      0x1aab6d2d, 0x2a497ca1, 0xab9321ee, 0xe9dce224};
// Entry i of each table belongs to home slot i, so all three tables must keep the same slot order.
constexpr uint32_t kUserNameKeys[16] = {0x239d256c, 0x6bacc67d, 0x7a23f2a5, 0x276d51e3, 0xe4a01f27, 0x20e92fc4,
                                        0xc3fba3f0, 0x1aa7ec53, 0x546b261d, 0x1aae6e2d, 0x2a4e7fa1, 0xab9622ee,
                                        0xe9dfe124, 0x2390256c, 0x6ba3c67d, 0x7a2ef2a5};
constexpr uint32_t kAccountIdKeys[16] = {0x1aa7692d, 0x2a4578a1, 0xab9f25ee, 0xe9d0e624, 0x2399226c, 0x6ba8c17d,
                                         0x7a27f5a5, 0x276956e3, 0xe4ac1827, 0x20e528c4, 0xc3f7a4f0, 0x1aabeb53,
                                         0x546f211d, 0x1aaa692d, 0x2a4a78a1, 0xab9225ee};
constexpr uint32_t kEnvKey = 0x3d9d276c;
constexpr uint32_t kNetworkOffsetKey = 0xeb46e324;

// Writes the 8 bytes lowest first as hex, e.g. 0x0102 gives "0201000000000000".
std::string hexLe(uint64_t v) {
  std::string out;
  char byte[3];
  for (int i = 0; i < 8; ++i) {
    std::snprintf(byte, sizeof byte, "%02x", static_cast<unsigned>(v >> (8 * i) & 0xff));
    out += byte;
  }
  return out;
}

std::string key(uint32_t k) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", k);
  return text;
}

}  // namespace

std::string userSlotEntries(int slot, const SlotUser& user) {
  // An out-of-range slot records a gtest failure and yields no text, without aborting the test.
  if (slot < 0 || slot >= 16) {
    ADD_FAILURE() << "no home slot " << slot;
    return std::string();
  }
  char id[16];
  // The id is printed as unsigned 32-bit hex, so -1 appears as 0xffffffff.
  std::snprintf(id, sizeof id, "0x%08x", static_cast<unsigned>(user.userId));
  return key(kUserIdKeys[slot]) + " int " + id + "\n" + key(kUserNameKeys[slot]) + " string:17 \"" + user.name +
         "\"\n" + key(kAccountIdKeys[slot]) + " binary " + hexLe(user.accountId) + "\n";
}

std::string userRegistry(const std::vector<SlotUser>& users, const std::string& env, int64_t networkOffsetSeconds) {
  std::string text = key(kEnvKey) + " string:17 \"" + env + "\"\n";
  // A negative offset is written in two's complement, e.g. -1 becomes "ffffffffffffffff".
  text += key(kNetworkOffsetKey) + " binary " + hexLe(static_cast<uint64_t>(networkOffsetSeconds)) + "\n";
  // Users go to slots in vector order; a seventeenth user reaches the out-of-range check and fails
  // the test.
  for (size_t i = 0; i < users.size(); ++i) text += userSlotEntries(static_cast<int>(i), users[i]);
  return text;
}

}  // namespace vyk::test
