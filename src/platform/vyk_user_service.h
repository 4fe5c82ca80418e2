// Local user service: the table of the console's local users as the daemon
// sees them (16 registered home slots loaded from the registry, 4 guest
// slots), with their names, online account ids and home paths.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common_lib/qib/mutex.h"

// Result codes of the user service.
constexpr int32_t kVykUserServiceErrNotInitialized = static_cast<int32_t>(0x80960002);
// Every result code of the service carries the 0x8096 prefix, so a nonzero answer from any entry
// below can be matched against this group.
constexpr int32_t kVykUserServiceErrAlreadyInitialized = static_cast<int32_t>(0x80960003);
constexpr int32_t kVykUserServiceErrNoMemory = static_cast<int32_t>(0x80960004);
constexpr int32_t kVykUserServiceErrInvalidArgument = static_cast<int32_t>(0x80960005);
constexpr int32_t kVykUserServiceErrNotAvailable = static_cast<int32_t>(0x80960006);
constexpr int32_t kVykUserServiceErrBufferTooSmall = static_cast<int32_t>(0x8096000a);
constexpr int32_t kVykUserServiceErrNoFreeSlot = static_cast<int32_t>(0x80960102);
constexpr int32_t kVykUserServiceErrNoSuchUser = static_cast<int32_t>(0x80960105);

// User ids.
constexpr int32_t kVykUserIdInvalid = -1;
// Registered and guest ids sit in disjoint ranges (0x10000000..0x1FFFFFFF and
// 0x20000000..0x2FFFFFFF), so an id's kind follows from its value alone; kVykUserIdInvalid (-1)
// lies in neither range.
constexpr int32_t kVykUserIdRegisteredFirst = 0x10000000;
constexpr int32_t kVykUserIdRegisteredLast = 0x1FFFFFFF;
constexpr int32_t kVykUserIdGuestFirst = 0x20000000;
constexpr int32_t kVykUserIdGuestLast = 0x2FFFFFFF;

// 16 home slots plus 4 guest slots give 20, which sizes both users_ and the id list returned by
// GetRegisteredUserIdList.
constexpr int kVykUserServiceHomeSlots = 16;
constexpr int kVykUserServiceGuestSlots = 4;
constexpr int kVykUserServiceMaxUsers = kVykUserServiceHomeSlots + kVykUserServiceGuestSlots;

// Info types with entries of their own.
constexpr uint32_t kVykUserInfoUserName = 0;
constexpr uint32_t kVykUserInfoPasscode = 1;
constexpr uint32_t kVykUserInfoAutoLogin = 2;
constexpr uint32_t kVykUserInfoAccountRemarks = 7;
constexpr uint32_t kVykUserInfoOzmAccountId = 0x100;
constexpr uint32_t kVykUserInfoOzmLoginId = 0x101;
// Shares its number with the value102 field of VykUserServiceUserInfo, the one field the struct
// marks as kept in the registry.
constexpr uint32_t kVykUserInfoRegistryValue = 0x102;

// Buffer sizes of the string fields (text and terminator).
constexpr size_t kVykUserNameSize = 17;
// Each size counts the terminator, so a 17-byte name holds at most 16 characters; these sizes
// match the char arrays of VykUserServiceUserInfo.
constexpr size_t kVykUserPasscodeSize = 16;
constexpr size_t kVykUserAccountRemarksSize = 32;
constexpr size_t kVykUserOzmLoginIdSize = 65;

// Has room for all 20 slots, home and guest alike.
struct VykUserServiceRegisteredUserIdList {
  int32_t userId[kVykUserServiceMaxUsers];
};

// One slot of the table; the info type of each field is noted beside it.
struct VykUserServiceUserInfo {
  // -1 is kVykUserIdInvalid, so a slot is free exactly when its id is the invalid id.
  int32_t userId;               // -1: empty slot
  char userName[17];            // 0
  int32_t autoLoginEnabled;     // 2
  uint32_t value3;              // 3
  uint32_t value4;              // 4
  int32_t value200;             // 0x200
  int32_t value201;             // 0x201
  int32_t value202[3];          // 0x202..0x204
  uint32_t value5;              // 5
  int32_t value300[23];         // 0x300..0x316
  int32_t value400[4];          // 0x400..0x403
  int32_t value500[5];          // 0x500..0x504
  char passcode[16];            // 1
  int32_t value102;             // 0x102, kept in the registry
  int32_t value103;             // 0x103
  int32_t value6;               // 6
  char accountRemarks[32];      // 7
  uint32_t value8;              // 8
  uint32_t value9;              // 9
  int32_t value205;             // 0x205
  uint64_t ozmAccountId;        // 0x100
  char ozmLoginId[65];          // 0x101
  int32_t value600[6];          // 0x600..0x605
  char text606[32];             // 0x606
  int32_t value607[3];          // 0x607..0x609
  char text60a[41];             // 0x60a
  char text60b[41];             // 0x60b
  int32_t value60c;             // 0x60c
};

// The constructor is private, so instances come only from the class itself and the two friend
// functions that initialise and terminate the service; the function interface reaches the instance
// through GetInstance.
class VykUserService {
 public:
  static VykUserService* GetInstance();

  int32_t GetRegisteredUserIdList(VykUserServiceRegisteredUserIdList* list);
  int32_t GetUserInfoString(int32_t userId, uint32_t type, char* buffer, size_t size);
  int32_t SetUserInfoString(int32_t userId, uint32_t type, const char* text);
  int32_t GetUserInfoUInt64(int32_t userId, uint32_t type, uint64_t* value);
  int32_t SetUserInfoUInt64(int32_t userId, uint32_t type, uint64_t value);
  int32_t GetUserInfoInt32(int32_t userId, uint32_t type, int32_t* value);
  int32_t SetUserInfoInt32(int32_t userId, uint32_t type, int32_t value);
  int32_t GetUserIdByOzmAccountId(uint64_t accountId, int32_t* userId);
  // Static, so it works without the table; the path is formatted from the id, e.g. 0x10000001
  // gives "/user/home/10000001", 20 bytes with the terminator.
  static int32_t GetHomeDirectory(int32_t userId, char* buffer, size_t size);
  static int32_t GetSecureHomeDirectory(int32_t userId, char* buffer, size_t size);

  // Helpers the daemon does not call.
  int32_t FindUnusedHomeIndex();
  int32_t GetIndexByUserId(int32_t userId);
  int32_t GetRegisteredHomeUserNum();

 private:
  friend int32_t vykUserServiceInitialize();
  friend int32_t vykUserServiceTerminate();

  VykUserService();

  void InitWithRegistry();
  int32_t LoadUserInfoFromRegistry();
  int32_t LoadUserRegistry(int slot);
  int32_t SaveUserRegistry(int slot);
  void RefreshRegistryValue(int slot);
  // The slot out-parameter defaults to null for callers that need only the record.
  VykUserServiceUserInfo* FindUser(int32_t userId, int* slot = nullptr);

  // These helpers are static and get one record, so they touch neither mutex_ nor users_; the type
  // argument picks the field as listed beside the VykUserServiceUserInfo members.
  static int32_t _GetUserInfoString(const VykUserServiceUserInfo& info, uint32_t type,
                                    char* buffer, size_t size);
  static int32_t _SetUserInfoString(VykUserServiceUserInfo& info, uint32_t type,
                                    const char* text);
  static int32_t _GetUserInfoUInt64(const VykUserServiceUserInfo& info, uint32_t type,
                                    uint64_t* value);
  static int32_t _SetUserInfoUInt64(VykUserServiceUserInfo& info, uint32_t type, uint64_t value);
  static int32_t _GetUserInfoInt32(const VykUserServiceUserInfo& info, uint32_t type,
                                   int32_t* value);
  static int32_t _SetUserInfoInt32(VykUserServiceUserInfo& info, uint32_t type, int32_t value);

  qib::thread::RMutex mutex_;
  // One record per slot, kVykUserServiceMaxUsers (20) in all; an unused record has userId -1.
  VykUserServiceUserInfo users_[kVykUserServiceMaxUsers];
};

// Function interface.  Every entry but vykUserServiceIsGuestUser answers
// kVykUserServiceErrNotInitialized while the service does not exist.
int32_t vykUserServiceInitialize();
int32_t vykUserServiceTerminate();
int32_t vykUserServiceGetRegisteredUserIdList(VykUserServiceRegisteredUserIdList* list);
int32_t vykUserServiceGetUserInfoInt32(int32_t userId, uint32_t type, int32_t* value);
int32_t vykUserServiceSetUserInfoInt32(int32_t userId, uint32_t type, int32_t value);
int32_t vykUserServiceGetUserInfoUInt64(int32_t userId, uint32_t type, uint64_t* value);
int32_t vykUserServiceSetUserInfoUInt64(int32_t userId, uint32_t type, uint64_t value);
int32_t vykUserServiceGetUserInfoString(int32_t userId, uint32_t type, char* buffer, size_t size);
int32_t vykUserServiceSetUserInfoString(int32_t userId, uint32_t type, const char* text);
int32_t vykUserServiceGetUserName(int32_t userId, char* buffer, size_t size);
int32_t vykUserServiceSetUserName(int32_t userId, const char* text);
int32_t vykUserServiceGetPasscode(int32_t userId, char* buffer, size_t size);
int32_t vykUserServiceSetPasscode(int32_t userId, const char* text);
int32_t vykUserServiceGetAccountRemarks(int32_t userId, char* buffer, size_t size);
int32_t vykUserServiceSetAccountRemarks(int32_t userId, const char* text);
int32_t vykUserServiceGetOzmLoginId(int32_t userId, char* buffer, size_t size);
int32_t vykUserServiceSetOzmLoginId(int32_t userId, const char* text);
int32_t vykUserServiceGetAutoLoginEnabled(int32_t userId, int32_t* value);
int32_t vykUserServiceSetAutoLoginEnabled(int32_t userId, int32_t value);
int32_t vykUserServiceGetOzmAccountId(int32_t userId, uint64_t* accountId);
// Changes the table in memory only; the registry is never written.
int32_t vykUserServiceSetOzmAccountId(int32_t userId, uint64_t accountId);
int32_t vykUserServiceGetUserIdByOzmAccountId(uint64_t accountId, int32_t* userId);
// "/user/home/%08x" and "/system_data/priv/home/%08x"; the user is not looked up.
int32_t vykUserServiceGetHomeDirectory(int32_t userId, char* buffer, size_t size);
// With the same formatting, 0x10000001 gives "/system_data/priv/home/10000001", 31 characters plus
// the terminator, so the buffer needs 32 bytes.
int32_t vykUserServiceGetSecureHomeDirectory(int32_t userId, char* buffer, size_t size);
// Needs no instance.
bool vykUserServiceIsGuestUser(int32_t userId);
