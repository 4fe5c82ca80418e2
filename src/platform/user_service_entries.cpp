// Function interface of the user service over its single instance.
#include <new>

#include "platform/vyk_user_service.h"

namespace {

// Published on the main thread before any other module runs.
VykUserService* gInstance = nullptr;

}  // namespace

// Answers null before vykUserServiceInitialize succeeds and again after vykUserServiceTerminate,
// so code that reaches the class directly must handle a null result.
VykUserService* VykUserService::GetInstance() { return gInstance; }

// A second call while an instance exists fails with kVykUserServiceErrAlreadyInitialized and
// leaves the existing instance untouched.
int32_t vykUserServiceInitialize() {
  if (gInstance != nullptr) return kVykUserServiceErrAlreadyInitialized;
  // The nothrow form turns an allocation failure into a null pointer instead of an exception, so
  // gInstance stays null, the call answers kVykUserServiceErrNoMemory, and a later call may try
  // again.
  gInstance = new (std::nothrow) VykUserService();
  return gInstance != nullptr ? 0 : kVykUserServiceErrNoMemory;
}

// Terminating when no instance exists reports kVykUserServiceErrNotInitialized and deletes
// nothing.
int32_t vykUserServiceTerminate() {
  if (gInstance == nullptr) return kVykUserServiceErrNotInitialized;
  delete gInstance;
  // Clearing the pointer after delete makes every entry below report not-initialized instead of
  // reaching freed memory, and lets vykUserServiceInitialize build a fresh instance.
  gInstance = nullptr;
  return 0;
}

// Each entry of this shape refuses with kVykUserServiceErrNotInitialized when no instance exists;
// otherwise it forwards its arguments and returns the member's result code unchanged.
int32_t vykUserServiceGetRegisteredUserIdList(VykUserServiceRegisteredUserIdList* list) {
  if (gInstance == nullptr) return kVykUserServiceErrNotInitialized;
  return gInstance->GetRegisteredUserIdList(list);
}

int32_t vykUserServiceGetUserInfoInt32(int32_t userId, uint32_t type, int32_t* value) {
  if (gInstance == nullptr) return kVykUserServiceErrNotInitialized;
  return gInstance->GetUserInfoInt32(userId, type, value);
}

int32_t vykUserServiceSetUserInfoInt32(int32_t userId, uint32_t type, int32_t value) {
  if (gInstance == nullptr) return kVykUserServiceErrNotInitialized;
  return gInstance->SetUserInfoInt32(userId, type, value);
}

int32_t vykUserServiceGetUserInfoUInt64(int32_t userId, uint32_t type, uint64_t* value) {
  if (gInstance == nullptr) return kVykUserServiceErrNotInitialized;
  return gInstance->GetUserInfoUInt64(userId, type, value);
}

int32_t vykUserServiceSetUserInfoUInt64(int32_t userId, uint32_t type, uint64_t value) {
  if (gInstance == nullptr) return kVykUserServiceErrNotInitialized;
  return gInstance->SetUserInfoUInt64(userId, type, value);
}

int32_t vykUserServiceGetUserInfoString(int32_t userId, uint32_t type, char* buffer,
                                        size_t size) {
  if (gInstance == nullptr) return kVykUserServiceErrNotInitialized;
  return gInstance->GetUserInfoString(userId, type, buffer, size);
}

int32_t vykUserServiceSetUserInfoString(int32_t userId, uint32_t type, const char* text) {
  if (gInstance == nullptr) return kVykUserServiceErrNotInitialized;
  return gInstance->SetUserInfoString(userId, type, text);
}

// The named getters and setters fix the info type and go through the generic string, int32 or
// uint64 entries, so they share the same initialization check and result codes.
int32_t vykUserServiceGetUserName(int32_t userId, char* buffer, size_t size) {
  return vykUserServiceGetUserInfoString(userId, kVykUserInfoUserName, buffer, size);
}

int32_t vykUserServiceSetUserName(int32_t userId, const char* text) {
  return vykUserServiceSetUserInfoString(userId, kVykUserInfoUserName, text);
}

int32_t vykUserServiceGetPasscode(int32_t userId, char* buffer, size_t size) {
  return vykUserServiceGetUserInfoString(userId, kVykUserInfoPasscode, buffer, size);
}

int32_t vykUserServiceSetPasscode(int32_t userId, const char* text) {
  return vykUserServiceSetUserInfoString(userId, kVykUserInfoPasscode, text);
}

int32_t vykUserServiceGetAccountRemarks(int32_t userId, char* buffer, size_t size) {
  return vykUserServiceGetUserInfoString(userId, kVykUserInfoAccountRemarks, buffer, size);
}

int32_t vykUserServiceSetAccountRemarks(int32_t userId, const char* text) {
  return vykUserServiceSetUserInfoString(userId, kVykUserInfoAccountRemarks, text);
}

int32_t vykUserServiceGetOzmLoginId(int32_t userId, char* buffer, size_t size) {
  return vykUserServiceGetUserInfoString(userId, kVykUserInfoOzmLoginId, buffer, size);
}

int32_t vykUserServiceSetOzmLoginId(int32_t userId, const char* text) {
  return vykUserServiceSetUserInfoString(userId, kVykUserInfoOzmLoginId, text);
}

int32_t vykUserServiceGetAutoLoginEnabled(int32_t userId, int32_t* value) {
  return vykUserServiceGetUserInfoInt32(userId, kVykUserInfoAutoLogin, value);
}

int32_t vykUserServiceSetAutoLoginEnabled(int32_t userId, int32_t value) {
  return vykUserServiceSetUserInfoInt32(userId, kVykUserInfoAutoLogin, value);
}

int32_t vykUserServiceGetOzmAccountId(int32_t userId, uint64_t* accountId) {
  return vykUserServiceGetUserInfoUInt64(userId, kVykUserInfoOzmAccountId, accountId);
}

int32_t vykUserServiceSetOzmAccountId(int32_t userId, uint64_t accountId) {
  return vykUserServiceSetUserInfoUInt64(userId, kVykUserInfoOzmAccountId, accountId);
}

// Runs opposite to vykUserServiceGetOzmAccountId: it starts from an account id and asks the
// instance for a user id.
int32_t vykUserServiceGetUserIdByOzmAccountId(uint64_t accountId, int32_t* userId) {
  if (gInstance == nullptr) return kVykUserServiceErrNotInitialized;
  return gInstance->GetUserIdByOzmAccountId(accountId, userId);
}

// GetHomeDirectory is a static member and does not use the instance, yet this entry still answers
// kVykUserServiceErrNotInitialized when no instance exists, as the others do.
int32_t vykUserServiceGetHomeDirectory(int32_t userId, char* buffer, size_t size) {
  if (gInstance == nullptr) return kVykUserServiceErrNotInitialized;
  return VykUserService::GetHomeDirectory(userId, buffer, size);
}

int32_t vykUserServiceGetSecureHomeDirectory(int32_t userId, char* buffer, size_t size) {
  if (gInstance == nullptr) return kVykUserServiceErrNotInitialized;
  return VykUserService::GetSecureHomeDirectory(userId, buffer, size);
}

// A pure range test with both bounds included, for example kVykUserIdGuestFirst itself answers
// true. It needs no instance, so it works before initialization and after termination, and its
// bool result has no room for an error code.
bool vykUserServiceIsGuestUser(int32_t userId) {
  return userId >= kVykUserIdGuestFirst && userId <= kVykUserIdGuestLast;
}
