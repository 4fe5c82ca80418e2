// Glue of the network library for the game-patch client: recursive
// mutexes over the system library and the online-service registry getters.
#include "net/vyk_net_ctl.h"
#include "platform/vyk_registry.h"

// The name is accepted for callers that pass one; mutexes keep none.
int32_t vykNetPthreadMutexInit(VykPthreadMutex* mutex, const char*) {
  // A null mutex is rejected with -1 before any attribute object is created, so there is nothing
  // to destroy on that path.
  if (mutex == nullptr) return -1;
  VykPthreadMutexattr attr;
  if (vykPthreadMutexattrInit(&attr) != 0) return -1;
  // A recursive mutex lets the thread that holds it lock it again without deadlocking. Each lock
  // needs its own matching unlock.
  int32_t rc = vykPthreadMutexattrSettype(&attr, VYK_PTHREAD_MUTEX_RECURSIVE);
  if (rc == 0) rc = vykPthreadMutexInit(mutex, &attr, nullptr);
  // The attribute is destroyed once its init has succeeded, whether setting the type or creating
  // the mutex failed. Any nonzero code from either step becomes -1.
  vykPthreadMutexattrDestroy(&attr);
  return rc == 0 ? 0 : -1;
}

// These three wrappers pass the system library's result through unchanged, so callers see its
// error codes, not -1.
int32_t vykNetPthreadMutexDestroy(VykPthreadMutex* mutex) { return vykPthreadMutexDestroy(mutex); }
int32_t vykNetPthreadMutexLock(VykPthreadMutex* mutex) { return vykPthreadMutexLock(mutex); }
int32_t vykNetPthreadMutexUnlock(VykPthreadMutex* mutex) { return vykPthreadMutexUnlock(mutex); }

int32_t vykNetRegMgrGetSystemLanguage(int32_t* value) {
  return vykRegMgrGetInt(vyk::regkey::kSystemLanguage, value);
}
// The number passed is the largest size the getter may write, so the caller's buffer must hold it.
// That is 17 bytes here, 256 for the proxy server and 65 for the proxy user and password.
int32_t vykNetRegMgrGetOzmEnv(char* buffer) { return vykRegMgrGetStr(vyk::regkey::kOzmEnv, buffer, 17); }
int32_t vykNetRegMgrGetOzmTestPatch(int32_t* value) {
  return vykRegMgrGetInt(vyk::regkey::kOzmTestPatch, value);
}
int32_t vykNetRegMgrGetOzmTppsProxyFlag(int32_t* value) {
  return vykRegMgrGetInt(vyk::regkey::kOzmProxyFlag, value);
}
int32_t vykNetRegMgrGetOzmTppsProxySvr(char* buffer) {
  return vykRegMgrGetStr(vyk::regkey::kOzmProxyServer, buffer, 256);
}
int32_t vykNetRegMgrGetOzmTppsProxyPort(int32_t* value) {
  return vykRegMgrGetInt(vyk::regkey::kOzmProxyPort, value);
}
int32_t vykNetRegMgrGetOzmTppsProxyUser(char* buffer) {
  return vykRegMgrGetStr(vyk::regkey::kOzmProxyUser, buffer, 65);
}
int32_t vykNetRegMgrGetOzmTppsProxyPwd(char* buffer) {
  return vykRegMgrGetStr(vyk::regkey::kOzmProxyPassword, buffer, 65);
}
int32_t vykNetRegMgrGetFakeFinalized(int32_t* value) {
  return vykRegMgrGetInt(vyk::regkey::kFakeFinalized, value);
}
