// Doubles of the authentication server's two clients, the update service,
// the scope lists and the messaging-address conversion, for the server
// operations' tests: every call recorded with its arguments, answers and
// server-error records scripted per operation, and a call that stalls
// until its request is aborted.  Include in exactly one source file.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ozm/wyx_core/ozm_manager/manager_core.h"
#include "ozm/wyx_core/ozm_manager/ozm_result.h"
#include "ozm/wyx_core/ozm_manager/update_check.h"

namespace clients {

// The one record shared by every double. reset puts each field back to the value shown here.
struct State {
  std::mutex lock;
  std::condition_variable cv;
  std::vector<std::string> calls;            // "Name arg arg ..."
  std::map<std::string, std::deque<int32_t>> answers;  // scripted codes, 0 when none left
  // A call whose name equals stallOn blocks inside call until an abort sets aborted. An empty name
  // stalls nothing.
  std::string stallOn;                       // this call waits for an abort
  bool stalling = false;
  bool aborted = false;
  // When set, the matching create call succeeds but hands back a null request.
  bool nullCoreRequest = false;
  bool nullTokenRequest = false;
  bool refreshPresent = true;
  // The length GetTicket reports, whatever the size of the caller's buffer.
  uint32_t ticketLength = 100;
  std::map<int32_t, int32_t> updateAnswer;   // level -> answer (1: needed)
  // Rises on each non-null core or token request created and falls on each destroy, so 0 means
  // every one was destroyed. Update checkers are not counted.
  int live = 0;                              // client requests not destroyed
};

// A function-local static gives every double in the program the same State.
inline State& state() {
  static State s;
  return s;
}

// Declared ahead because reset installs the update service table, which is defined after the
// client functions.
inline const VykOzmManagerUpdateCheck& updateService();

inline void reset() {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  s.calls.clear();
  s.answers.clear();
  s.stallOn.clear();
  s.stalling = s.aborted = false;
  s.nullCoreRequest = s.nullTokenRequest = false;
  s.refreshPresent = true;
  s.ticketLength = 100;
  s.updateAnswer.clear();
  s.live = 0;
  // Reinstalls the update service table on each reset, so the manager's update checks reach these
  // doubles.
  vykOzmManagerSetUpdateCheck(&updateService());
}

// Returns a copy taken under the lock, so callers can scan it while calls keep being recorded.
inline std::vector<std::string> calls() {
  std::lock_guard<std::mutex> g(state().lock);
  return state().calls;
}

// Calls of one client operation.
inline int count(const std::string& name) {
  // A record counts when it is the bare name or the name followed by a space. count("Authorize")
  // thus skips "AuthorizeRedirect ...", whose next character is 'R'.
  int n = 0;
  for (const auto& c : calls())
    if (c == name || c.rfind(name + " ", 0) == 0) ++n;
  return n;
}

// The arguments of the last call of one operation, "" when none.
inline std::string lastArgs(const std::string& name) {
  // Only records with arguments match, since the name must be followed by a space. Each later
  // match overwrites the earlier one, leaving the last.
  std::string found;
  for (const auto& c : calls())
    if (c.rfind(name + " ", 0) == 0) found = c.substr(name.size() + 1);
  return found;
}

// Writes two lowercase hex digits per byte in memory order, and b holds the two digits plus the
// terminator. Bytes 0x01 0xab give "01ab".
inline std::string hex(const void* data, size_t n) {
  std::string s;
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", static_cast<const uint8_t*>(data)[i]);
    s += b;
  }
  return s;
}

// Lets a null string appear in a record as "(null)" instead of being passed to std::string.
inline std::string text(const char* t) { return t != nullptr ? std::string(t) : "(null)"; }

// Records the call, stalls when told to, and gives its scripted code.
inline int32_t call(const std::string& name, const std::string& args) {
  // The record goes in before any stall, so a test woken by waitStalling already finds it in
  // calls.
  State& s = state();
  std::unique_lock<std::mutex> g(s.lock);
  s.calls.push_back(name + (args.empty() ? "" : " " + args));
  if (s.stallOn == name) {
    s.stalling = true;
    s.cv.notify_all();
    // Waits on the shared cv for an abort. Only reset clears aborted, so after one abort every
    // later stall passes straight through.
    s.cv.wait(g, [&] { return s.aborted; });
  }
  // operator[] makes an empty queue for a name with no script, which then answers 0. Codes are
  // taken front first, one per call: a script of {X, Y} answers X, then Y, then 0.
  auto& q = s.answers[name];
  if (q.empty()) return 0;
  const int32_t ret = q.front();
  q.pop_front();
  return ret;
}

// Blocks the test until some call has entered its stall, so an abort sent afterwards finds a
// request waiting.
inline void waitStalling() {
  std::unique_lock<std::mutex> g(state().lock);
  state().cv.wait(g, [] { return state().stalling; });
}

template <class E>
void fillError(E* e, const char* name, int32_t code) {
  // A null error record is skipped. Otherwise the record is zeroed and errorCode is set to the
  // call's code, even on success. errorText gets the operation's name and errorDescription "answer
  // of <name>", both cut to their fields.
  if (e == nullptr) return;
  std::memset(e, 0, sizeof *e);
  e->errorCode = code;
  std::snprintf(e->errorText, sizeof e->errorText, "%s", name);
  std::snprintf(e->errorDescription, sizeof e->errorDescription, "answer of %s", name);
}

// An allocation handed out as an opaque request or checker. Serial 1 marks core requests, 2 token
// requests and 3 update checkers.
struct Request {
  int serial;
};

}  // namespace clients

int32_t vykOzmAuthCoreCreateRequest(const VykOzmAuthCoreConfig* config, VykOzmAuthCoreRequest** out) {
  // A negative scripted code returns before *out is touched. The lock is taken only after call
  // returns, because call locks the same non-recursive mutex.
  const int32_t ret = clients::call("CoreCreate", "ctx=" + std::to_string(config->httpCtxId));
  if (ret < 0) return ret;
  std::lock_guard<std::mutex> g(clients::state().lock);
  // With nullCoreRequest the create reports success, but the request is null and live is not
  // raised.
  if (clients::state().nullCoreRequest) {
    *out = nullptr;
    return 0;
  }
  ++clients::state().live;
  *out = reinterpret_cast<VykOzmAuthCoreRequest*>(new clients::Request{1});
  return 0;
}

int32_t vykOzmAuthCoreDestroyRequest(VykOzmAuthCoreRequest* request) {
  std::lock_guard<std::mutex> g(clients::state().lock);
  // Decrements live for each destroy, pairing with the increment on creation.
  --clients::state().live;
  delete reinterpret_cast<clients::Request*>(request);
  return 0;
}

int32_t vykOzmAuthCoreSetTimeout(VykOzmAuthCoreRequest*, uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e) {
  // Records the five timeout values joined by commas, in argument order.
  return clients::call("CoreSetTimeout", std::to_string(a) + "," + std::to_string(b) + "," + std::to_string(c) +
                                             "," + std::to_string(d) + "," + std::to_string(e));
}

int32_t vykOzmAuthCoreAbortRequest(VykOzmAuthCoreRequest*) {
  // Bypasses call, so an abort is recorded as the bare "CoreAbort", never stalls and never takes a
  // scripted code. It wakes any call stalled in call.
  std::lock_guard<std::mutex> g(clients::state().lock);
  clients::state().calls.push_back("CoreAbort");
  clients::state().aborted = true;
  clients::state().cv.notify_all();
  return 0;
}

int32_t vykOzmAuthCoreAuthenticate(VykOzmAuthCoreRequest*, const VykOzmClientId* clientId,
                                   const VykOzmClientSecret* secret, const char* loginId, const char* password,
                                   VykOzmSsoToken* ssoToken, VykOzmAuthCoreServerError* error) {
  // The secret is recorded as the hex of its first 16 bytes.
  const int32_t ret = clients::call("Authenticate", std::string(clientId->id) + " " + clients::hex(secret->data, 16) +
                                                        " " + loginId + " " + password);
  clients::fillError(error, "Authenticate", ret);
  // The token is written only for a non-negative code, while the error record is filled either
  // way.
  if (ret >= 0) std::snprintf(ssoToken->token, sizeof ssoToken->token, "sso-token");
  return ret;
}

int32_t vykOzmAuthCoreAuthorize(VykOzmAuthCoreRequest*, const VykOzmSsoToken* ssoToken, const VykOzmClientId* clientId,
                                const char* redirectUri, const char* scope, const void*, size_t length,
                                VykOzmAuthorizationCode* code, VykOzmAuthCoreServerError* error) {
  // A null SSO token, redirect URI or scope is recorded as "(null)". Only the length of the extra
  // data is recorded, not its bytes.
  const int32_t ret =
      clients::call("Authorize", clients::text(ssoToken != nullptr ? ssoToken->token : nullptr) + " " + clientId->id +
                                     " " + clients::text(redirectUri) + " " + clients::text(scope) + " " +
                                     std::to_string(length));
  clients::fillError(error, "Authorize", ret);
  if (ret >= 0) std::snprintf(code->code, sizeof code->code, "auth-code");
  return ret;
}

int32_t vykOzmAuthCoreAuthorizeRedirect(VykOzmAuthCoreRequest*, const VykOzmSsoToken*, const VykOzmClientId* clientId,
                                        const char* redirectUri, const char* scope, const char* state, const void*,
                                        size_t, size_t urlSize, char* url, VykOzmAuthCoreServerError* error) {
  // The redirect URI itself is not recorded, but urlSize is, so tests can see the buffer size the
  // caller offered.
  const int32_t ret = clients::call("AuthorizeRedirect", std::string(clientId->id) + " " + clients::text(scope) + " " +
                                                             clients::text(state) + " " + std::to_string(urlSize));
  clients::fillError(error, "AuthorizeRedirect", ret);
  if (ret >= 0) {
    // The location fills the buffer to its last byte but one.
    std::memset(url, 'u', urlSize - 1);
    url[urlSize - 1] = '\0';
    // The URI is copied over the start without a terminator of its own, cut to urlSize - 1 bytes
    // when longer.
    std::memcpy(url, redirectUri, std::min(std::strlen(redirectUri), urlSize - 1));
  }
  return ret;
}

int32_t vykOzmAuthCoreGetTicket(VykOzmAuthCoreRequest*, const VykOzmAccessToken* accessToken, size_t bufferSize,
                                uint32_t* ticketLength, void* ticket, VykOzmAuthCoreServerError* error) {
  const int32_t ret = clients::call("GetTicket", std::string(accessToken->token) + " " + std::to_string(bufferSize));
  clients::fillError(error, "GetTicket", ret);
  if (ret >= 0) {
    std::lock_guard<std::mutex> g(clients::state().lock);
    *ticketLength = clients::state().ticketLength;
    // The reported length is ticketLength even when it exceeds the buffer, but only min(length,
    // bufferSize) bytes are filled. A length of 100 with a 64-byte buffer reports 100 and fills 64
    // bytes with 't'.
    std::memset(ticket, 't', std::min<size_t>(*ticketLength, bufferSize));
  }
  return ret;
}

int32_t vykOzmAuthCoreRefreshSsoToken(VykOzmAuthCoreRequest*, VykOzmSsoToken* ssoToken, const VykOzmClientId* clientId,
                                      const VykOzmClientSecret*, VykOzmAuthCoreServerError* error) {
  // Records the token passed in, which is then overwritten with "sso-renewed" on success.
  const int32_t ret = clients::call("RefreshSso", std::string(ssoToken->token) + " " + clientId->id);
  clients::fillError(error, "RefreshSso", ret);
  if (ret >= 0) std::snprintf(ssoToken->token, sizeof ssoToken->token, "sso-renewed");
  return ret;
}

int32_t vykOzmAuthCoreUserInfo(VykOzmAuthCoreRequest*, const VykOzmAccessToken* accessToken, const VykOzmIdToken*,
                               VykOzmFixedAccountInfo* fixed, VykOzmVariableAccountInfo*, VykOzmParentalControlInfo*,
                               VykOzmAuthCoreServerError* error) {
  const int32_t ret = clients::call("UserInfo", accessToken->token);
  clients::fillError(error, "UserInfo", ret);
  if (ret >= 0) {
    // A fixed 64-bit value is copied into the start of fixed->data in the host's byte order. The
    // other account records are left as passed.
    const uint64_t account = 0x1122334455667788ull;
    std::memcpy(fixed->data, &account, sizeof account);
  }
  return ret;
}

int32_t vykOzmAuthTokenCreateRequest(const VykOzmAuthTokenConfig* config, VykOzmAuthTokenRequest** out) {
  const int32_t ret = clients::call("TokenCreate", "ctx=" + std::to_string(config->httpCtxId));
  if (ret < 0) return ret;
  std::lock_guard<std::mutex> g(clients::state().lock);
  // Mirrors the core create: nullTokenRequest gives a null request, and otherwise live rises and
  // the request carries serial 2.
  if (clients::state().nullTokenRequest) {
    *out = nullptr;
    return 0;
  }
  ++clients::state().live;
  *out = reinterpret_cast<VykOzmAuthTokenRequest*>(new clients::Request{2});
  return 0;
}

int32_t vykOzmAuthTokenDestroyRequest(VykOzmAuthTokenRequest* request) {
  std::lock_guard<std::mutex> g(clients::state().lock);
  --clients::state().live;
  delete reinterpret_cast<clients::Request*>(request);
  return 0;
}

int32_t vykOzmAuthTokenAbortRequest(VykOzmAuthTokenRequest*) {
  std::lock_guard<std::mutex> g(clients::state().lock);
  // Recorded as the bare "TokenAbort". It sets the same aborted flag as the core abort, so either
  // one releases a stall in any operation.
  clients::state().calls.push_back("TokenAbort");
  clients::state().aborted = true;
  clients::state().cv.notify_all();
  return 0;
}

int32_t vykOzmAuthTokenGetAuthToken(VykOzmAuthTokenRequest*, const VykOzmClientId* clientId,
                                    const VykOzmClientSecret* secret, const VykOzmAuthorizationCode* code,
                                    const char* redirectUri, VykOzmAccessToken* accessToken, VykOzmIdToken* idToken,
                                    bool* refreshPresent, VykOzmAccessToken* refreshToken,
                                    VykOzmAuthTokenServerError* error) {
  const int32_t ret = clients::call("GetAuthToken", std::string(clientId->id) + " " + clients::hex(secret->data, 16) +
                                                        " " + code->code + " " + clients::text(redirectUri));
  clients::fillError(error, "GetAuthToken", ret);
  if (ret >= 0) {
    std::snprintf(accessToken->token, sizeof accessToken->token, "access-token");
    std::snprintf(idToken->token, sizeof idToken->token, "id-token");
    // Whether a refresh token comes back depends on refreshPresent. A null flag pointer or
    // refresh-token pointer is skipped.
    const bool present = clients::state().refreshPresent;
    if (refreshPresent != nullptr) *refreshPresent = present;
    if (present && refreshToken != nullptr)
      std::snprintf(refreshToken->token, sizeof refreshToken->token, "refresh-token");
  }
  return ret;
}

// The last two outputs are left untouched; only the access and ID tokens are renewed.
int32_t vykOzmAuthTokenGetAuthTokenByRefreshToken(VykOzmAuthTokenRequest*, const VykOzmClientId* clientId,
                                                  const VykOzmClientSecret* secret,
                                                  const VykOzmAccessToken* refreshToken, const char* scope,
                                                  VykOzmAccessToken* accessToken, VykOzmIdToken* idToken,
                                                  VykOzmAuthTokenServerError* error, bool*, VykOzmAccessToken*) {
  const int32_t ret =
      clients::call("GetAuthTokenByRefresh", std::string(clientId->id) + " " + clients::hex(secret->data, 16) + " " +
                                                 refreshToken->token + " " + clients::text(scope));
  clients::fillError(error, "GetAuthTokenByRefresh", ret);
  if (ret >= 0) {
    std::snprintf(accessToken->token, sizeof accessToken->token, "access-renewed");
    std::snprintf(idToken->token, sizeof idToken->token, "id-renewed");
  }
  return ret;
}

namespace clients {

// Recorded as the bare "UpdateCreate". A checker is created only for a non-negative code and does
// not count in live.
inline int32_t updateCreate(UpsrvUpdateChecker** out) {
  const int32_t ret = call("UpdateCreate", "");
  if (ret >= 0) *out = reinterpret_cast<UpsrvUpdateChecker*>(new Request{3});
  return ret;
}

inline int32_t updateDestroy(UpsrvUpdateChecker* handler) {
  // Destroying a checker is not recorded and always returns 0.
  delete reinterpret_cast<Request*>(handler);
  return 0;
}

inline int32_t updateCheck(UpsrvUpdateChecker*, int32_t level, int32_t mode, const char* titleId, int32_t* answer) {
  // The title id is read for at most 12 characters, so it need not be terminated. A null one is
  // recorded as an empty field after the mode.
  const int32_t ret = call("UpdateCheck", std::to_string(level) + " " + std::to_string(mode) + " " +
                                              (titleId != nullptr ? std::string(titleId, strnlen(titleId, 12)) : ""));
  std::lock_guard<std::mutex> g(state().lock);
  // The answer comes from updateAnswer for the level, or 0 when none is set. It is written even
  // when the scripted code is negative.
  auto it = state().updateAnswer.find(level);
  *answer = it != state().updateAnswer.end() ? it->second : 0;
  return ret;
}

inline const VykOzmManagerUpdateCheck& updateService() {
  // The functions are listed in the order create, destroy, check, and reset installs this table.
  static const VykOzmManagerUpdateCheck table = {updateCreate, updateDestroy, updateCheck};
  return table;
}

}  // namespace clients

int32_t vykOzmManagerUtilGetJaqScopeList(char* buffer, size_t size) {
  // The buffer is zeroed and filled before the scripted code is taken, so a failing call still
  // leaves the list in it.
  std::memset(buffer, 0, size);
  std::snprintf(buffer, size, "openid,user:account.get");
  return clients::call("ScopeList", "");
}

int32_t vykOzmManagerUtilGetJaqXomScopeList(char* buffer, size_t size) {
  // Unlike the other scope list, this one is not recorded and always returns 0.
  std::memset(buffer, 0, size);
  std::snprintf(buffer, size, "wyx:xom");
  return 0;
}

int32_t vykOzmManagerUtilConvertOzmIdToJid(const VykOzmId*, char* buffer, size_t size) {
  // Writes "jid" whatever the outcome, then returns the scripted "ToJid" code.
  std::snprintf(buffer, size, "jid");
  return clients::call("ToJid", "");
}
