// The user table: loading from the registry and access to one slot's fields
// by info type.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "platform/vyk_registry.h"
#include "platform/vyk_user_service.h"

namespace {

// Registry keys of the 16 home slots.
constexpr uint32_t kUserIdKeys[kVykUserServiceHomeSlots] = {
    0x2a447ca1, 0xab9c21ee, 0xe9d1e224, 0x239e266c, 0x6ba9c57d, 0x7a24f1a5,
    0x276852e3, 0xe4a31c27, 0x20e42cc4, 0xc3f4a0f0, 0x1aaaef53, 0x5468251d,
    0x1aab6d2d, 0x2a497ca1, 0xab9321ee, 0xe9dce224};
// All four key tables are indexed by home slot; LoadUserRegistry and SaveUserRegistry use entry
// slot of each for that slot's id, name, account id and 0x102 value.
constexpr uint32_t kUserNameKeys[kVykUserServiceHomeSlots] = {
    0x239d256c, 0x6bacc67d, 0x7a23f2a5, 0x276d51e3, 0xe4a01f27, 0x20e92fc4,
    0xc3fba3f0, 0x1aa7ec53, 0x546b261d, 0x1aae6e2d, 0x2a4e7fa1, 0xab9622ee,
    0xe9dfe124, 0x2390256c, 0x6ba3c67d, 0x7a2ef2a5};
constexpr uint32_t kAccountIdKeys[kVykUserServiceHomeSlots] = {
    0x1aa7692d, 0x2a4578a1, 0xab9f25ee, 0xe9d0e624, 0x2399226c, 0x6ba8c17d,
    0x7a27f5a5, 0x276956e3, 0xe4ac1827, 0x20e528c4, 0xc3f7a4f0, 0x1aabeb53,
    0x546f211d, 0x1aaa692d, 0x2a4a78a1, 0xab9225ee};
constexpr uint32_t kRegistryValueKeys[kVykUserServiceHomeSlots] = {
    0xab9d90ef, 0xe9d25325, 0x239f976d, 0x6bae747c, 0x7a2540a4, 0x276be3e2,
    0xe4a2ad26, 0x20eb9dc5, 0xc3f511f1, 0x1aa95e52, 0x5469941c, 0x1aacdc2c,
    0x2a48cda0, 0xab9090ef, 0xe9dd5325, 0x2392976d};

// A string field: where it lives, its width, and the smallest buffer a
// reader must hand.  Every field keeps a terminator, so a reader's buffer
// must hold the whole width.
struct StringField {
  // text points into the slot's own array, and width is that array's full size, terminator
  // included.
  char* text;
  size_t width;
};

// Any type without a string field answers false, which callers report as an invalid argument.
bool stringField(VykUserServiceUserInfo& u, uint32_t type, StringField* out) {
  switch (type) {
    case kVykUserInfoUserName: *out = {u.userName, sizeof u.userName}; return true;
    case kVykUserInfoPasscode: *out = {u.passcode, sizeof u.passcode}; return true;
    case kVykUserInfoAccountRemarks: *out = {u.accountRemarks, sizeof u.accountRemarks}; return true;
    case kVykUserInfoOzmLoginId: *out = {u.ozmLoginId, sizeof u.ozmLoginId}; return true;
    case 0x606: *out = {u.text606, sizeof u.text606}; return true;
    case 0x60a: *out = {u.text60a, sizeof u.text60a}; return true;
    case 0x60b: *out = {u.text60b, sizeof u.text60b}; return true;
    default: return false;
  }
}

// The 32-bit fields reached through the 32-bit interface.
int32_t* int32Field(VykUserServiceUserInfo& u, uint32_t type) {
  // Each range maps onto an array by offset: type 0x305 reaches value300[5]. The 0x600 ranges skip
  // 0x606, 0x60a and 0x60b, which are string fields.
  if (type >= 0x202 && type <= 0x204) return &u.value202[type - 0x202];
  if (type >= 0x300 && type <= 0x316) return &u.value300[type - 0x300];
  if (type >= 0x400 && type <= 0x403) return &u.value400[type - 0x400];
  if (type >= 0x500 && type <= 0x504) return &u.value500[type - 0x500];
  if (type >= 0x600 && type <= 0x605) return &u.value600[type - 0x600];
  if (type >= 0x607 && type <= 0x609) return &u.value607[type - 0x607];
  switch (type) {
    case 0x200: return &u.value200;
    case 0x102: return &u.value102;
    case 0x103: return &u.value103;
    case 6: return &u.value6;
    case 0x205: return &u.value205;
    case 0x60c: return &u.value60c;
    default: return nullptr;
  }
}

// The unsigned 32-bit fields reached through the 64-bit interface.
uint32_t* uint32Field(VykUserServiceUserInfo& u, uint32_t type) {
  // 0x201 and the account id are not here; the 64-bit accessors handle them before calling this.
  switch (type) {
    case 3: return &u.value3;
    case 4: return &u.value4;
    case 5: return &u.value5;
    case 8: return &u.value8;
    case 9: return &u.value9;
    default: return nullptr;
  }
}

void clearSlot(VykUserServiceUserInfo& u) {
  // A cleared slot has zero values, empty strings and the invalid id.
  std::memset(&u, 0, sizeof u);
  u.userId = kVykUserIdInvalid;
}

bool isRegisteredId(int32_t id) {
  // Both bounds are inclusive.
  return id >= kVykUserIdRegisteredFirst && id <= kVykUserIdRegisteredLast;
}

// Copies text into a field of `width` bytes: at most width - 1 characters,
// zero-filled behind them.
void storeText(char* field, size_t width, const char* text) {
  // Text longer than width - 1 is cut: with width 17, a 20-character text keeps 16 and field[16]
  // is 0.
  const size_t n = strnlen(text, width - 1);
  std::memcpy(field, text, n);
  std::memset(field + n, 0, width - n);
}

int32_t formatPath(const char* base, int32_t userId, char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return kVykUserServiceErrInvalidArgument;
  // The id is printed as 8 hex digits: id 5 gives base followed by "/00000005", and -1 gives
  // "ffffffff".
  std::snprintf(buffer, size, "%s/%08x", base, static_cast<unsigned>(userId));
  return 0;
}

}  // namespace

VykUserService::VykUserService() : mutex_("VykUserService") {
  // Slots are cleared before loading, so any slot that is not loaded stays empty; load errors are
  // only printed and never stop construction.
  for (auto& u : users_) clearSlot(u);
  InitWithRegistry();
  const int32_t rc = LoadUserInfoFromRegistry();
  if (rc < 0) std::printf("LoadUserInfoFromRegistry: 0x%x\n", static_cast<unsigned>(rc));
}

// Guests are never loaded: their slots stay empty.
void VykUserService::InitWithRegistry() {}

int32_t VykUserService::LoadUserInfoFromRegistry() {
  // Every home slot is tried even after a failure; the last failing code is returned, or 0.
  int32_t last = 0;
  for (int slot = 0; slot < kVykUserServiceHomeSlots; ++slot) {
    const int32_t rc = LoadUserRegistry(slot);
    if (rc < 0) {
      std::printf("LoadUserRegistry: 0x%x\n", static_cast<unsigned>(rc));
      last = rc;
    }
  }
  return last;
}

int32_t VykUserService::LoadUserRegistry(int slot) {
  VykUserServiceUserInfo& u = users_[slot];
  int32_t id = 0;
  int32_t rc = vykRegMgrGetInt(kUserIdKeys[slot], &id);
  // A failed read leaves userId at 0 rather than the invalid id, and 0 still counts as empty for
  // FindUser.
  u.userId = rc < 0 ? 0 : id;
  if (rc < 0) return rc;
  // A slot without a user keeps its other fields cleared and counts as success.
  if (u.userId < 1) return 0;

  char name[kVykUserNameSize] = {};
  // A missing name or account id falls back to empty or 0 without being reported.
  if (vykRegMgrGetStr(kUserNameKeys[slot], name, sizeof name) < 0) name[0] = '\0';
  storeText(u.userName, sizeof u.userName, name);

  uint64_t account = 0;
  if (vykRegMgrGetBin(kAccountIdKeys[slot], &account, sizeof account) < 0) account = 0;
  u.ozmAccountId = account;

  int32_t value = 0;
  rc = vykRegMgrGetInt(kRegistryValueKeys[slot], &value);
  u.value102 = rc < 0 ? 0 : value;
  // Only the id read and this last read can make the load fail.
  return rc;
}

// The registry refuses every write, so nothing of the table is kept.
int32_t VykUserService::SaveUserRegistry(int slot) {
  const VykUserServiceUserInfo& u = users_[slot];
  // Writes the four fields in the order they are loaded and stops at the first failure.
  int32_t rc = vykRegMgrSetInt(kUserIdKeys[slot], u.userId);
  if (rc < 0) return rc;
  rc = vykRegMgrSetStr(kUserNameKeys[slot], u.userName, sizeof u.userName);
  if (rc < 0) return rc;
  rc = vykRegMgrSetBin(kAccountIdKeys[slot], &u.ozmAccountId, sizeof u.ozmAccountId);
  if (rc < 0) return rc;
  return vykRegMgrSetInt(kRegistryValueKeys[slot], u.value102);
}

void VykUserService::RefreshRegistryValue(int slot) {
  int32_t value = 0;
  // A failed read stores 0.
  users_[slot].value102 = vykRegMgrGetInt(kRegistryValueKeys[slot], &value) < 0 ? 0 : value;
}

// Ids below 1 mark empty or unloaded slots, never a user.
VykUserServiceUserInfo* VykUserService::FindUser(int32_t userId, int* slot) {
  // Searches home and guest slots alike, returning the first match; slot is optional.
  if (userId < 1) return nullptr;
  for (int i = 0; i < kVykUserServiceMaxUsers; ++i) {
    if (users_[i].userId == userId) {
      if (slot) *slot = i;
      return &users_[i];
    }
  }
  return nullptr;
}

int32_t VykUserService::GetRegisteredUserIdList(VykUserServiceRegisteredUserIdList* list) {
  if (list == nullptr) return kVykUserServiceErrInvalidArgument;
  // The lock is released on every return path; FindUser and the underscore helpers run under it.
  qib::thread::ScopedLock<qib::thread::RMutex> lock(mutex_);
  int32_t ids[kVykUserServiceMaxUsers];
  int n = 0;
  for (int i = 0; i < kVykUserServiceMaxUsers; ++i) {
    const int32_t id = users_[i].userId;
    // Home slots are listed only with registered ids, later slots only with guest ids.
    const bool listed = i < kVykUserServiceHomeSlots
                            ? isRegisteredId(id)
                            : vykUserServiceIsGuestUser(id);
    if (listed) ids[n++] = id;
  }
  std::sort(ids, ids + n);
  // Ids are sorted ascending, and the entries past them are filled with the invalid id.
  std::fill(std::begin(list->userId), std::end(list->userId), kVykUserIdInvalid);
  std::copy(ids, ids + n, list->userId);
  return 0;
}

int32_t VykUserService::GetUserInfoString(int32_t userId, uint32_t type, char* buffer,
                                          size_t size) {
  if (buffer == nullptr) return kVykUserServiceErrInvalidArgument;
  qib::thread::ScopedLock<qib::thread::RMutex> lock(mutex_);
  const VykUserServiceUserInfo* u = FindUser(userId);
  if (u == nullptr) return kVykUserServiceErrNoSuchUser;
  // The buffer size is checked in _GetUserInfoString against the field width.
  return _GetUserInfoString(*u, type, buffer, size);
}

int32_t VykUserService::SetUserInfoString(int32_t userId, uint32_t type, const char* text) {
  if (text == nullptr) return kVykUserServiceErrInvalidArgument;
  qib::thread::ScopedLock<qib::thread::RMutex> lock(mutex_);
  VykUserServiceUserInfo* u = FindUser(userId);
  if (u == nullptr) return kVykUserServiceErrNoSuchUser;
  return _SetUserInfoString(*u, type, text);
}

int32_t VykUserService::GetUserInfoUInt64(int32_t userId, uint32_t type, uint64_t* value) {
  if (value == nullptr) return kVykUserServiceErrInvalidArgument;
  qib::thread::ScopedLock<qib::thread::RMutex> lock(mutex_);
  const VykUserServiceUserInfo* u = FindUser(userId);
  if (u == nullptr) return kVykUserServiceErrNoSuchUser;
  return _GetUserInfoUInt64(*u, type, value);
}

int32_t VykUserService::SetUserInfoUInt64(int32_t userId, uint32_t type, uint64_t value) {
  qib::thread::ScopedLock<qib::thread::RMutex> lock(mutex_);
  VykUserServiceUserInfo* u = FindUser(userId);
  // The value is taken by value, so only the user has to exist.
  if (u == nullptr) return kVykUserServiceErrNoSuchUser;
  return _SetUserInfoUInt64(*u, type, value);
}

int32_t VykUserService::GetUserInfoInt32(int32_t userId, uint32_t type, int32_t* value) {
  if (value == nullptr) return kVykUserServiceErrInvalidArgument;
  qib::thread::ScopedLock<qib::thread::RMutex> lock(mutex_);
  int slot = 0;
  const VykUserServiceUserInfo* u = FindUser(userId, &slot);
  if (u == nullptr) return kVykUserServiceErrNoSuchUser;
  // The 0x102 value may change in the registry behind the table.
  if (slot < kVykUserServiceHomeSlots) RefreshRegistryValue(slot);
  return _GetUserInfoInt32(*u, type, value);
}

int32_t VykUserService::SetUserInfoInt32(int32_t userId, uint32_t type, int32_t value) {
  qib::thread::ScopedLock<qib::thread::RMutex> lock(mutex_);
  VykUserServiceUserInfo* u = FindUser(userId);
  if (u == nullptr) return kVykUserServiceErrNoSuchUser;
  return _SetUserInfoInt32(*u, type, value);
}

int32_t VykUserService::GetUserIdByOzmAccountId(uint64_t accountId, int32_t* userId) {
  if (userId == nullptr) return kVykUserServiceErrInvalidArgument;
  qib::thread::ScopedLock<qib::thread::RMutex> lock(mutex_);
  for (const auto& u : users_) {
    // Cleared slots fail the id test, so an account id of 0 never matches an empty slot.
    if (u.userId >= 1 && u.ozmAccountId == accountId) {
      *userId = u.userId;
      return 0;
    }
  }
  return kVykUserServiceErrNoSuchUser;
}

int32_t VykUserService::GetHomeDirectory(int32_t userId, char* buffer, size_t size) {
  // Neither the lock nor the user's existence is checked; any id is formatted.
  return formatPath("/user/home", userId, buffer, size);
}

int32_t VykUserService::GetSecureHomeDirectory(int32_t userId, char* buffer, size_t size) {
  return formatPath("/system_data/priv/home", userId, buffer, size);
}

int32_t VykUserService::FindUnusedHomeIndex() {
  qib::thread::ScopedLock<qib::thread::RMutex> lock(mutex_);
  // Answers the first home slot that still holds the invalid id.
  for (int i = 0; i < kVykUserServiceHomeSlots; ++i)
    if (users_[i].userId == kVykUserIdInvalid) return i;
  return kVykUserServiceErrNoFreeSlot;
}

int32_t VykUserService::GetIndexByUserId(int32_t userId) {
  qib::thread::ScopedLock<qib::thread::RMutex> lock(mutex_);
  int slot = 0;
  if (FindUser(userId, &slot) == nullptr) return kVykUserServiceErrNoSuchUser;
  // Guest slots count from the first guest slot: slot kVykUserServiceHomeSlots + 2 gives 2.
  return slot < kVykUserServiceHomeSlots ? slot : slot - kVykUserServiceHomeSlots;
}

int32_t VykUserService::GetRegisteredHomeUserNum() {
  qib::thread::ScopedLock<qib::thread::RMutex> lock(mutex_);
  int32_t n = 0;
  for (int i = 0; i < kVykUserServiceHomeSlots; ++i)
    if (users_[i].userId != kVykUserIdInvalid) ++n;
  return n;
}

int32_t VykUserService::_GetUserInfoString(const VykUserServiceUserInfo& info, uint32_t type,
                                           char* buffer, size_t size) {
  StringField f{};
  if (!stringField(const_cast<VykUserServiceUserInfo&>(info), type, &f))
    return kVykUserServiceErrInvalidArgument;
  // The buffer must cover the whole field width even for a short text: with width 17, size 16
  // fails even when the name is empty.
  if (size < f.width) return kVykUserServiceErrBufferTooSmall;
  // Bounded by width - 1, so a field without a terminator still copies at most that many bytes.
  const size_t n = strnlen(f.text, f.width - 1);
  std::memcpy(buffer, f.text, n);
  buffer[n] = '\0';
  return 0;
}

int32_t VykUserService::_SetUserInfoString(VykUserServiceUserInfo& info, uint32_t type,
                                           const char* text) {
  StringField f{};
  if (!stringField(info, type, &f)) return kVykUserServiceErrInvalidArgument;
  storeText(f.text, f.width, text);
  return 0;
}

int32_t VykUserService::_GetUserInfoUInt64(const VykUserServiceUserInfo& info, uint32_t type,
                                           uint64_t* value) {
  // Only read here; the cast lets the non-const field helpers be shared with the setters.
  auto& u = const_cast<VykUserServiceUserInfo&>(info);
  // 0x201 holds a signed value and is sign-extended, so -1 reads as 0xFFFFFFFFFFFFFFFF.
  if (type == kVykUserInfoOzmAccountId) {
    *value = u.ozmAccountId;
  } else if (type == 0x201) {
    *value = static_cast<uint64_t>(static_cast<int64_t>(u.value201));
  } else if (const uint32_t* f = uint32Field(u, type)) {
    *value = *f;
  } else {
    return kVykUserServiceErrInvalidArgument;
  }
  return 0;
}

int32_t VykUserService::_SetUserInfoUInt64(VykUserServiceUserInfo& info, uint32_t type,
                                           uint64_t value) {
  if (type == kVykUserInfoOzmAccountId) {
    info.ozmAccountId = value;
  } else if (type == 0x201) {
    // Only the low 32 bits are kept: 0x100000005 stores 5. The uint32 fields below are cut the
    // same way.
    info.value201 = static_cast<int32_t>(static_cast<uint32_t>(value));
  } else if (uint32_t* f = uint32Field(info, type)) {
    *f = static_cast<uint32_t>(value);
  } else {
    return kVykUserServiceErrInvalidArgument;
  }
  return 0;
}

int32_t VykUserService::_GetUserInfoInt32(const VykUserServiceUserInfo& info, uint32_t type,
                                          int32_t* value) {
  // The auto-login key does not exist on this processor.
  if (type == kVykUserInfoAutoLogin) return kVykUserServiceErrNotAvailable;
  // Types the int32 map does not know, 0x201 and the string types among them, fail as invalid
  // arguments.
  const int32_t* f = int32Field(const_cast<VykUserServiceUserInfo&>(info), type);
  if (f == nullptr) return kVykUserServiceErrInvalidArgument;
  *value = *f;
  return 0;
}

int32_t VykUserService::_SetUserInfoInt32(VykUserServiceUserInfo& info, uint32_t type,
                                          int32_t value) {
  if (type == kVykUserInfoAutoLogin) return kVykUserServiceErrNotAvailable;
  // Rejects the auto-login type before the map lookup, just as the getter does.
  int32_t* f = int32Field(info, type);
  if (f == nullptr) return kVykUserServiceErrInvalidArgument;
  *f = value;
  return 0;
}
