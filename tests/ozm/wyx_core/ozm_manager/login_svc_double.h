// A scripted sign-in service for the manager's tests: cached users and
// account records, token operations answered from the cache or run as work
// items on the manager's own workers, and a count of every call.  Include
// in exactly one source file of a test executable: it defines the
// service's operations, so the library's (not-initialised) ones are not
// linked.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "ozm/wyx_core/ozm_manager/login_svc.h"
#include "ozm/wyx_core/ozm_manager/ozm_result.h"
#include "ozm/wyx_core/ozm_manager/wyx_core.h"

namespace logindouble {

// Returned by GetOzmIdNB and GetFixedAccountInfo when the local user id or the online id matches
// no cached account.
constexpr int32_t kUnknownUser = static_cast<int32_t>(0x80550007);

// One cached account. The online id goes into GetOzmIdNB's output. The m-account id, the date of
// birth and the sub-account flag are written into GetFixedAccountInfo's record at its fixed
// offsets.
struct Account {
  std::string onlineId;
  std::string mAccountId;
  bool subAccount = false;
  uint16_t year = 0;
  uint8_t month = 0;
  uint8_t day = 0;
};

// One process-wide record shared by every operation below and by the work items. The fields are
// read and written under lock, except afterBegin and beforeEnd, which are read without it. parked
// is the condition variable paired with lock.
struct State {
  std::mutex lock;
  std::map<std::string, int> calls;
  std::map<std::string, int32_t> answers;  // operations without a script
  std::map<int32_t, Account> users;        // local user id -> account
  // Token operations: "cache" completes inside Begin, "worker" on a user
  // worker, "park" on a user worker until the request is aborted.
  std::string tokenMode = "cache";
  int32_t endResult = 0;      // the operation's code End hands out
  int32_t endAnswer = 0;      // End's own answer
  // Filled by BeginGetWebAppToken. A null redirect URI or scope is stored as the text "(null)", so
  // a test can tell null from empty.
  std::string lastRedirect;
  std::string lastScope;
  std::map<int32_t, int32_t> results;  // request id -> operation code
  // Notified each time an item parks. Parked items wait on it under lock until aborted is true.
  std::condition_variable parked;
  // Counts items that reached the parked wait since the last reset. It is raised and notified
  // under lock, so a waiter on parked sees every increment.
  int parkedCount = 0;
  // While false, parked items stay blocked. Once true, each of them wakes and reports
  // kRequestErrorAborted.
  bool aborted = false;
  // Run on the caller's thread: after a token Begin answered from the
  // cache, and as EndGetJaqToken starts.
  std::function<void(int32_t id)> afterBegin;
  std::function<void()> beforeEnd;
};

// The function-local static is built once, on first use, and lives for the whole process. Values
// set by one test stay until reset.
inline State& state() {
  static State s;
  return s;
}

// Puts every scripted field back to its default under the lock. The parked condition variable is
// left as it is.
inline void reset() {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  s.calls.clear();
  s.answers.clear();
  s.users.clear();
  s.tokenMode = "cache";
  s.endResult = 0;
  s.endAnswer = 0;
  s.lastRedirect.clear();
  s.lastScope.clear();
  s.results.clear();
  s.parkedCount = 0;
  s.aborted = false;
  s.afterBegin = nullptr;
  s.beforeEnd = nullptr;
}

// Counts the call, then returns the scripted answer. An operation with no entry in answers returns
// kManagerErrorNotInitialized. For example, answers["Signout"] = 0 makes Signout return 0, and
// calls("Signout") rises by one.
inline int32_t answer(const char* name) {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  ++s.calls[name];
  auto it = s.answers.find(name);
  return it != s.answers.end() ? it->second : vyk::ozm::kManagerErrorNotInitialized;
}

// Uses find rather than operator[], so asking about a never-called name returns 0 without adding
// an entry.
inline int calls(const char* name) {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  auto it = s.calls.find(name);
  return it != s.calls.end() ? it->second : 0;
}

// Like answer, but only counts. It is for operations that compute their own result.
inline void count(const char* name) {
  std::lock_guard<std::mutex> g(state().lock);
  ++state().calls[name];
}

// The caller must hold state().lock, as GetFixedAccountInfo does. At most 16 bytes of the id are
// read, stopping at the first NUL. The map is ordered by user id, so with duplicate online ids the
// lowest user id wins.
inline const Account* findOnline(const VykOzmOnlineId* id) {
  for (auto& [user, a] : state().users)
    if (a.onlineId == std::string(id->data, strnlen(id->data, 16))) return &a;
  return nullptr;
}

// The token text a user's operation hands out: the user's online id.
inline std::string tokenFor(const VykOzmOnlineId* id) { return "token-" + std::string(id->data, strnlen(id->data, 16)); }

// Runs on a manager worker: finishes the request like the sign-in
// service's work item, through the completion callback.
class TokenItem : public vyk::ozm::WorkItem {
 public:
  // The worker passed in was acquired by beginToken. From here on the item owns returning it,
  // which happens in Finish.
  TokenItem(int32_t id, bool park, VykOzmManagerAsyncCallback cb, void* arg, VykOzmManager::OzmMgrWorkerThread* w)
      : WorkItem("TokenItem"), id_(id), park_(park), cb_(cb), arg_(arg), worker_(w) {}
  // endResult is read when the item runs, not at Begin, so a test can change it between the two. A
  // parked item reports kRequestErrorAborted whatever endResult holds.
  int32_t Run() override {
    int32_t code = state().endResult;
    if (park_) {
      // Parked as an auth-server exchange: the abort reaches it there.
      _vykOzmManagerRequestSetOzmAuthCoreReqId(id_, reinterpret_cast<VykOzmAuthCoreRequest*>(this));
      // The predicate form of wait handles spurious wakeups. It also returns at once if aborted
      // was already true before the item parked.
      std::unique_lock<std::mutex> g(state().lock);
      ++state().parkedCount;
      state().parked.notify_all();
      state().parked.wait(g, [] { return state().aborted; });
      code = vyk::ozm::kRequestErrorAborted;
    }
    std::lock_guard<std::mutex> g(state().lock);
    // Stored by request id so that a later End call finds it through endToken.
    state().results[id_] = code;
    return code;
  }
  // The order is: clear the auth-core id, give the worker back, then call the completion callback
  // last, with status 0. A callback that calls End therefore finds the result already stored by
  // Run.
  void Finish(int32_t) override {
    if (park_) _vykOzmManagerRequestClearOzmAuthCoreReqId(id_);
    VykOzmManager::WorkerThreadPool::GetInstance()->ReleaseObject(worker_, -1);
    cb_(id_, 0, arg_);
  }

 private:
  int32_t id_;
  bool park_;
  VykOzmManagerAsyncCallback cb_;
  void* arg_;
  VykOzmManager::OzmMgrWorkerThread* worker_;
};

// tokenMode is copied under the lock, and the lock is released before any callback runs, so a
// callback can call back into this double. In "cache" mode the result is recorded before cb runs,
// so an End called from cb finds it. Any other mode runs a TokenItem on an acquired worker. Only
// "park" parks, so an unknown mode behaves like "worker".
inline int32_t beginToken(int32_t id, VykOzmManagerAsyncCallback cb, void* arg) {
  std::string mode;
  {
    std::lock_guard<std::mutex> g(state().lock);
    mode = state().tokenMode;
  }
  if (mode == "cache") {
    {
      std::lock_guard<std::mutex> g(state().lock);
      state().results[id] = state().endResult;
    }
    cb(id, 0, arg);
    // Runs on the caller's thread after the completion callback, still inside Begin.
    if (state().afterBegin) state().afterBegin(id);
    return 0;
  }
  VykOzmManager::OzmMgrWorkerThread* worker = nullptr;
  int32_t ret = VykOzmManager::WorkerThreadPool::GetInstance()->AcquireObject(&worker, 1, -1);
  // A negative return from AcquireObject is passed to the caller unchanged, and no item is
  // created.
  if (ret < 0) return ret;
  // The item is constructed with the manager's allocator, through placement new on the object it
  // returns.
  auto* item = new (*_vykOzmManagerGetOzmMemAllocator(0)) TokenItem(id, mode == "park", cb, arg, worker);
  ret = worker->WorkQueue()->Enqueue(id, item);
  // The item never ran, so Finish will not release the worker. Both are undone here instead.
  if (ret < 0) {
    delete item;
    VykOzmManager::WorkerThreadPool::GetInstance()->ReleaseObject(worker, -1);
  }
  return ret;
}

// A negative endAnswer is returned before any lookup. An unknown id gives kRequestErrorNoResult.
// The result is not erased, so End can be called twice with the same answer. out is zero-filled
// and gets at most size - 1 bytes of text, so it stays terminated. For example, size 8 with
// "token-12345" yields "token-1".
inline int32_t endToken(int32_t id, int32_t* result, char* out, size_t size, const std::string& text) {
  std::lock_guard<std::mutex> g(state().lock);
  if (state().endAnswer < 0) return state().endAnswer;
  auto it = state().results.find(id);
  if (it == state().results.end()) return vyk::ozm::kRequestErrorNoResult;
  *result = it->second;
  if (out != nullptr) {
    std::memset(out, 0, size);
    std::memcpy(out, text.data(), std::min(text.size(), size - 1));
  }
  return 0;
}

}  // namespace logindouble

// Finds the user by local user id. The output is zeroed first, so an online id shorter than 16
// bytes is NUL-padded. marker is set to 1 on success.
int32_t VykOzmManager::LoginSvc::GetOzmIdNB(int32_t userId, bool, VykOzmId* out) {
  // count takes the service lock itself, so it runs before this lock_guard; in the other order the
  // non-recursive std::mutex would be locked twice on the same thread.
  logindouble::count("GetOzmIdNB");
  std::lock_guard<std::mutex> g(logindouble::state().lock);
  auto it = logindouble::state().users.find(userId);
  if (it == logindouble::state().users.end()) return logindouble::kUnknownUser;
  std::memset(out, 0, sizeof *out);
  std::memcpy(out->onlineId.data, it->second.onlineId.data(), std::min<size_t>(it->second.onlineId.size(), 16));
  out->marker = 1;
  return 0;
}

// Writes the m-account id with its terminating NUL, the date of birth and the sub-account byte at
// their offsets. The output is not cleared first, so all other bytes keep whatever the caller left
// in them.
int32_t VykOzmManager::LoginSvc::GetFixedAccountInfo(const VykOzmOnlineId* onlineId, bool, VykOzmFixedAccountInfo* out) {
  logindouble::count("GetFixedAccountInfo");
  std::lock_guard<std::mutex> g(logindouble::state().lock);
  const logindouble::Account* a = logindouble::findOnline(onlineId);
  if (a == nullptr) return logindouble::kUnknownUser;
  std::memcpy(out->data + kVykOzmFixedInfoMAccountIdOffset, a->mAccountId.c_str(), a->mAccountId.size() + 1);
  const VykOzmDateOfBirth dob{a->year, a->month, a->day};
  std::memcpy(out->data + kVykOzmFixedInfoDateOfBirthOffset, &dob, sizeof dob);
  out->data[kVykOzmFixedInfoSubAccountOffset] = a->subAccount ? 1 : 0;
  return 0;
}

// Gives the same answer for any online id: age 12 and an info record filled with byte 1. The
// pointers are used without a null check.
int32_t VykOzmManager::LoginSvc::GetParentalControlInfoNB(const VykOzmOnlineId*, int8_t* age, VykOzmParentalControlInfo* info) {
  logindouble::count("GetParentalControlInfoNB");
  *age = 12;
  std::memset(info, 1, sizeof *info);
  return 0;
}

int32_t VykOzmManager::LoginSvc::BeginGetJaqToken(int32_t id, const VykOzmOnlineId*, VykOzmManagerAsyncCallback cb, void* arg) {
  logindouble::count("BeginGetJaqToken");
  return logindouble::beginToken(id, cb, arg);
}

int32_t VykOzmManager::LoginSvc::EndGetJaqToken(int32_t id, int32_t* result, VykOzmAccessToken* accessToken, VykOzmIdToken* idToken) {
  logindouble::count("EndGetJaqToken");
  // Runs before the result lookup, so a hook can change endAnswer or endResult, or set aborted,
  // and the lookup below will see it.
  if (logindouble::state().beforeEnd) logindouble::state().beforeEnd();
  // The token names the request, so a caller sees whose answer it got.
  const std::string text = "token-" + std::to_string(id);
  int32_t ret = logindouble::endToken(id, result, accessToken->token, sizeof accessToken->token, text);
  // The id token is written only when the lookup succeeded. For request 5 it reads "id-5".
  if (ret == 0) std::snprintf(idToken->token, sizeof idToken->token, "id-%d", id);
  return ret;
}

// The redirect URI and scope are recorded before Begin runs, so a test can read them even when
// Begin fails.
int32_t VykOzmManager::LoginSvc::BeginGetWebAppToken(int32_t id, const VykOzmOnlineId*, const char* redirectUri, const char* scope, VykOzmManagerAsyncCallback cb, void* arg) {
  logindouble::count("BeginGetWebAppToken");
  {
    std::lock_guard<std::mutex> g(logindouble::state().lock);
    logindouble::state().lastRedirect = redirectUri != nullptr ? redirectUri : "(null)";
    logindouble::state().lastScope = scope != nullptr ? scope : "(null)";
  }
  return logindouble::beginToken(id, cb, arg);
}

int32_t VykOzmManager::LoginSvc::EndGetWebAppToken(int32_t id, int32_t* result, VykOzmAccessToken* accessToken, VykOzmIdToken* idToken) {
  logindouble::count("EndGetWebAppToken");
  // The access token is always "webapp", not tied to the request. Only the stored result code
  // tells requests apart.
  int32_t ret = logindouble::endToken(id, result, accessToken->token, sizeof accessToken->token, "webapp");
  if (ret == 0) std::snprintf(idToken->token, sizeof idToken->token, "id-webapp");
  return ret;
}

int32_t VykOzmManager::LoginSvc::BeginGetVariableAccountInfo(int32_t id, const VykOzmOnlineId*, VykOzmManagerAsyncCallback cb, void* arg) {
  logindouble::count("BeginGetVariableAccountInfo");
  return logindouble::beginToken(id, cb, arg);
}

int32_t VykOzmManager::LoginSvc::EndGetVariableAccountInfo(int32_t id, int32_t* result, VykOzmVariableAccountInfo* info) {
  logindouble::count("EndGetVariableAccountInfo");
  // The account info's data bytes receive "en-GB" as text, zero-filled and truncated like a token.
  return logindouble::endToken(id, result, reinterpret_cast<char*>(info->data), sizeof info->data, "en-GB");
}

// Each operation from here on is answered only by the script through answer. Unscripted ones
// return kManagerErrorNotInitialized.
int32_t VykOzmManager::LoginSvc::DoSyncLocalUsersJob() { return logindouble::answer("DoSyncLocalUsersJob"); }
int32_t VykOzmManager::LoginSvc::Signout(int32_t) { return logindouble::answer("Signout"); }
int32_t VykOzmManager::LoginSvc::CheckOzmState(const VykOzmOnlineId*, uint32_t) { return logindouble::answer("CheckOzmState"); }
int32_t VykOzmManager::LoginSvc::BeginUpdateJaqToken(int32_t, const VykOzmOnlineId*, VykOzmManagerAsyncCallback, void*) { return logindouble::answer("BeginUpdateJaqToken"); }
int32_t VykOzmManager::LoginSvc::BeginGetTicket(int32_t, const VykOzmId*, size_t, VykOzmManagerAsyncCallback, void*) { return logindouble::answer("BeginGetTicket"); }
int32_t VykOzmManager::LoginSvc::BeginValidateQrCodeSession(int32_t, int32_t, const VykOzmQrCodeSession*, VykOzmManagerAsyncCallback, void*) { return logindouble::answer("BeginValidateQrCodeSession"); }
int32_t VykOzmManager::LoginSvc::BeginGetAuthorizationCode(int32_t, const VykOzmOnlineId*, const VykOzmClientId*, const char*, const char*, int32_t, VykOzmManagerAsyncCallback, void*) { return logindouble::answer("BeginGetAuthorizationCode"); }
int32_t VykOzmManager::LoginSvc::BeginGetParentalControlInfo(int32_t, const VykOzmOnlineId*, VykOzmManagerAsyncCallback, void*) { return logindouble::answer("BeginGetParentalControlInfo"); }
int32_t VykOzmManager::LoginSvc::EndUpdateJaqToken(int32_t, int32_t*, VykOzmAccessToken*, VykOzmIdToken*) { return logindouble::answer("EndUpdateJaqToken"); }
int32_t VykOzmManager::LoginSvc::EndGetTicket(int32_t, int32_t*, bool, size_t, void*, size_t*) { return logindouble::answer("EndGetTicket"); }
int32_t VykOzmManager::LoginSvc::EndValidateQrCodeSession(int32_t, int32_t*) { return logindouble::answer("EndValidateQrCodeSession"); }
int32_t VykOzmManager::LoginSvc::EndGetAuthorizationCode(int32_t, int32_t*, VykOzmAuthorizationCode*) { return logindouble::answer("EndGetAuthorizationCode"); }
int32_t VykOzmManager::LoginSvc::EndGetParentalControlInfo(int32_t, int32_t*, int8_t*, VykOzmParentalControlInfo*) { return logindouble::answer("EndGetParentalControlInfo"); }
int32_t VykOzmManager::LoginSvc::GetAccountId(const VykOzmOnlineId*, bool, uint64_t*) { return logindouble::answer("GetAccountId"); }
int32_t VykOzmManager::LoginSvc::GetAccountCountry(const VykOzmOnlineId*, bool, VykOzmCountryCode*) { return logindouble::answer("GetAccountCountry"); }
int32_t VykOzmManager::LoginSvc::GetFixedAccountInfoByUserId(int32_t, bool, VykOzmFixedAccountInfo*) { return logindouble::answer("GetFixedAccountInfoByUserId"); }
int32_t VykOzmManager::LoginSvc::GetAccountOzmEnv(int32_t, VykOzmManagerOzmEnv*) { return logindouble::answer("GetAccountOzmEnv"); }
int32_t VykOzmManager::LoginSvc::GetJaqTokenNB(const VykOzmOnlineId*, VykOzmAccessToken*, VykOzmIdToken*) { return logindouble::answer("GetJaqTokenNB"); }
int32_t VykOzmManager::LoginSvc::GetSigninState(int32_t, VykOzmSigninState*) { return logindouble::answer("GetSigninState"); }
int32_t VykOzmManager::LoginSvc::GetActiveSigninState(int32_t, VykOzmActiveSigninState*) { return logindouble::answer("GetActiveSigninState"); }
int32_t VykOzmManager::LoginSvc::GetTicketNB(const VykOzmId*, bool, size_t, size_t*, void*) { return logindouble::answer("GetTicketNB"); }
// All four GetUserId overloads share the one counter "GetUserId".
int32_t VykOzmManager::LoginSvc::GetUserId(const VykOzmOnlineId*, int32_t*) { return logindouble::answer("GetUserId"); }
int32_t VykOzmManager::LoginSvc::GetUserId(const VykOzmId*, int32_t*) { return logindouble::answer("GetUserId"); }
int32_t VykOzmManager::LoginSvc::GetUserId(const uint64_t*, int32_t*) { return logindouble::answer("GetUserId"); }
int32_t VykOzmManager::LoginSvc::GetUserId(const VykOzmMAccountId*, int32_t*) { return logindouble::answer("GetUserId"); }
int32_t VykOzmManager::LoginSvc::GetUserInfo(const VykOzmOnlineId*, VykOzmManagerUserInfo*) { return logindouble::answer("GetUserInfo"); }
int32_t VykOzmManager::LoginSvc::GetUserState(const VykOzmOnlineId*, VykOzmActiveSigninState*) { return logindouble::answer("GetUserState"); }
int32_t VykOzmManager::LoginSvc::GetUserNum(int32_t, int32_t*) { return logindouble::answer("GetUserNum"); }
int32_t VykOzmManager::LoginSvc::GetUserList(int32_t, VykOzmManagerUserInfo*, int32_t, int32_t*) { return logindouble::answer("GetUserList"); }
