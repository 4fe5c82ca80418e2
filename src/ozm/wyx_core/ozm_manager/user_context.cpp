// A local user's sign-in context: start state, state changes with their
// trace lines and events, sign-out, and the queries answered from the
// cache.  Traces print user and online ids only, never a token.
#include <cstdio>
#include <cstring>

#include "ozm/wyx_core/ozm_manager/ozm_result.h"
#include "ozm/wyx_core/ozm_manager/server_ops.h"
#include "ozm/wyx_core/ozm_manager/user_context.h"
#include "platform/vyk_user_service.h"

using namespace vyk::ozm;

namespace VykOzmManager {

using ops::wipe;

namespace {

// Tag printed at the start of every trace line of this file, both by USER_TRACE and by
// invalidCode.
constexpr char kTag[] = "OzmMgrUser";

// Each trace line starts with the tag and a "T" field. The ## before __VA_ARGS__ is the GNU form
// that lets a call pass the format alone, with no arguments after it.
#define USER_TRACE(fmt, ...) std::printf("[%s\tT]" fmt, kTag, ##__VA_ARGS__)

// Called when a cache read answers a positive code other than the ones its caller handles. It
// prints the caller's name and then the code in hex, and the caller then returns
// kRequestErrorNoResult.
void invalidCode(const char* name, const char* label, int32_t answer) {
  std::printf("[%s\t] %s() ", kTag, name);
  std::printf("Invalid return code. %s = 0x%08x\n", label, static_cast<unsigned>(answer));
}

// Relies on the state values being ordered so that every signed-in state lies between
// SIGNED_IN_ACTIVE and SIGNED_IN_NOT_VALIDATED_BG.
bool isSignedIn(uint32_t state) { return state >= UserContext::SIGNED_IN_ACTIVE && state <= UserContext::SIGNED_IN_NOT_VALIDATED_BG; }

// One row per context state: the trace text, then the sign-in, active sign-in and manager values
// that the conv functions report for that state.
struct StateRow {
  const char* text;
  VykOzmSigninState signin;
  VykOzmActiveSigninState active;
  int32_t manager;
};

// Indexed directly by state value, so the rows must keep the order of the state constants.
// SIGNED_IN_ACTIVE and SIGNED_IN_BG share sign-in value 3 but differ in active value (3 against
// 4), so a move between them raises only the active-state callback in changeState.
constexpr StateRow kStates[] = {
    {"NOT_SIGN_UP", 1, 1, 1},
    {"SIGNED_OUT_INVALID_SSO", 2, 2, 1},
    {"SIGNED_OUT_VALID_SSO", 2, 2, 1},
    {"SIGNED_IN_ACTIVE", 3, 3, 2},
    {"SIGNED_IN_REFRESHING_TOKEN", 3, 3, 2},
    {"SIGNED_IN_NETWORK_DISCONNECTED", 3, 3, 2},
    {"SIGNED_IN_BG", 3, 4, 2},
    {"SIGNED_IN_WAITING", 3, 4, 2},
    {"SIGNED_IN_NOT_VALIDATED_ACTIVE", 3, 3, 2},
    {"SIGNED_IN_NOT_VALIDATED_BG", 3, 4, 2},
};
// Bound for every table lookup: a state at or past it maps to 0, or to "UNKNOWN_STATE" for text.
constexpr uint32_t kStateCount = sizeof kStates / sizeof kStates[0];

// Joined with the user id to name the per-user command mutex. For user 5 the name is
// "VykOzmMgrUserCommand5"; even an 11-character id such as -2147483648 fits the 32-byte name
// buffer.
constexpr char kCommandMutexPrefix[] = "VykOzmMgrUserCommand";

}  // namespace

// A state outside the table reports sign-in state 0.
VykOzmSigninState UserContext::convOzmSigninState(uint32_t state) {
  return state < kStateCount ? kStates[state].signin : 0;
}

VykOzmActiveSigninState UserContext::convOzmActiveSigninState(uint32_t state) {
  return state < kStateCount ? kStates[state].active : 0;
}

int32_t UserContext::convOzmState(uint32_t state) { return state < kStateCount ? kStates[state].manager : 0; }

const char* UserContext::getStateString(uint32_t state) {
  return state < kStateCount ? kStates[state].text : "UNKNOWN_STATE";
}

// The context starts as NOT_SIGN_UP, not logged in and without a mutex; only Init creates the
// mutex and reads the cached state.
UserContext::UserContext(int32_t userId)
    : m_userId(userId),
      m_state(NOT_SIGN_UP),
      m_loggedIn(0),
      m_commands(nullptr),
      m_commandMutex(nullptr),
      m_workerThread(nullptr),
      m_systemMessageFlags{} {}

// An id of -1 marks a context that Init refuses, so for it nothing is torn down. For other
// contexts the user data is terminated and the mutex freed here even if Term already ran.
UserContext::~UserContext() {
  if (m_userId != -1) {
    m_userData.Term();
    deleteMutex();
  }
}

// The mutex is nulled after deletion, so a second call, from the destructor after TermInternal,
// deletes a null pointer, which does nothing.
void UserContext::deleteMutex() {
  delete m_commandMutex;
  m_commandMutex = nullptr;
}

// Order: mutex, user-existence check, user data, then the start state. Every failure after the
// mutex is made frees it again, so a failed Init leaves no mutex behind.
int32_t UserContext::Init() {
  if (m_userId == -1) {
    m_state = NOT_SIGN_UP;
    return kManagerErrorInvalidArgument;
  }
  char name[32];
  // snprintf truncates the name to 31 characters, but as shown above any int32 id fits.
  std::snprintf(name, sizeof name, "%s%d", kCommandMutexPrefix, m_userId);
  VykOzmAllocator* allocator = _vykOzmManagerGetOzmMemAllocator(0);
  m_commandMutex = allocator != nullptr ? new (*allocator) Mutex() : nullptr;
  if (m_commandMutex == nullptr) return kManagerErrorOutOfMemory;
  int32_t ret = m_commandMutex->Init(name, 0);
  if (ret < 0) {
    deleteMutex();
    return ret;
  }
  uint64_t accountId = 0;
  // Only the no-such-user answer fails Init; any other answer, and the account id read, are not
  // used further.
  if (vykUserServiceGetOzmAccountId(m_userId, &accountId) == kVykUserServiceErrNoSuchUser) {
    deleteMutex();
    return kSigninErrorUnknownUser;
  }
  const int32_t initResult = m_userData.Init(m_userId);
  if (initResult < 0) {
    deleteMutex();
    return initResult;
  }

  // Start state: an unbound user is NOT_SIGN_UP. A bound user is SIGNED_OUT_INVALID_SSO unless
  // isRefreshTokenExpired answers 0, in which case it is SIGNED_IN_NOT_VALIDATED_BG, or signed out
  // again when CheckOzmEnv answers kSigninErrorOtherEnv.
  uint32_t start = NOT_SIGN_UP;
  if (m_userData.isBound()) {
    start = SIGNED_OUT_INVALID_SSO;
    if (m_userData.isRefreshTokenExpired() == 0) {
      ret = m_userData.CheckOzmEnv();
      start = ret == kSigninErrorOtherEnv ? SIGNED_OUT_INVALID_SSO : SIGNED_IN_NOT_VALIDATED_BG;
    }
  }
  // After construction m_state is NOT_SIGN_UP, so a start of NOT_SIGN_UP returns early with no
  // trace and no callback.
  changeState(start, 1);

  // changeState traces a signed-out line only when leaving a signed-in state, so a start that is
  // signed out, or still NOT_SIGN_UP, gets its trace line here instead.
  if (m_state == SIGNED_OUT_INVALID_SSO || m_state == SIGNED_OUT_VALID_SSO) {
    VykOzmFixedAccountInfo info;
    if (m_userData.GetFixedAccountInfo(&info, false) >= 0) {
      const VykOzmId id = fixedInfoOzmId(info);
      USER_TRACE("SIGNED_OUT user 0x%08x(%.16s)\n", static_cast<unsigned>(m_userId), id.onlineId.data);
    } else {
      USER_TRACE("SIGNED_OUT user 0x%08x(NULL)\n", static_cast<unsigned>(m_userId));
    }
  } else if (m_state == NOT_SIGN_UP) {
    USER_TRACE("NOT_SIGNED_UP user 0x%08x\n", static_cast<unsigned>(m_userId));
  }
  // Returns the user data's Init answer, which may be positive, not the CheckOzmEnv answer held in
  // ret.
  return initResult;
}

// A user in SIGNED_OUT_VALID_SSO or any signed-in state first gets the before-signout event while
// its tokens are still cached. Its refresh and SSO tokens are then destroyed, so the user is left
// SIGNED_OUT_INVALID_SSO.
int32_t UserContext::Term() {
  if (m_userId == -1) return 0;
  if (m_state >= SIGNED_OUT_VALID_SSO && m_state <= SIGNED_IN_NOT_VALIDATED_BG) {
    callJaqBeforeSignoutCallback();
    m_userData.DestroyRefreshToken();
    m_userData.DestroySsoToken();
    changeState(SIGNED_OUT_INVALID_SSO, 1);
  }
  return TermInternal();
}

// Commands are cancelled first, while the user data and the mutex still exist, and the user data's
// Term answer is returned.
int32_t UserContext::TermInternal() {
  cancelCommands();
  const int32_t ret = m_userData.Term();
  deleteMutex();
  return ret;
}

// The event carries the given state values and, if a token is given, that heap token. When there
// is no callback manager or the enqueue fails, the token is wiped and freed here; the overflow
// output is not read.
void UserContext::queueEvent(int32_t type, VykOzmSigninState signin, VykOzmActiveSigninState active,
                             const VykOzmOnlineId* onlineId, VykOzmAccessToken* token) {
  JaqCbMgr::JaqEventInfo event{};
  event.type = type;
  event.userId = m_userId;
  if (onlineId != nullptr) event.onlineId = *onlineId;
  event.signinState = signin;
  event.activeSigninState = active;
  event.accessToken = token;
  JaqCbMgr* cbMgr = JaqCbMgr::GetInstance();
  int32_t overflow = 0;
  // Refused, the token copy stays ours.
  if ((cbMgr == nullptr || cbMgr->EnqueueEvent(&event, &overflow) < 0) && token != nullptr) {
    wipe(token, sizeof *token);
    _vykOzmManagerDefaultFreeImpl(token);
  }
}

// Storing an equal state does nothing. With notify 0, or from a state past the table, the state is
// only stored. Otherwise a SIGNED_IN or SIGNED_OUT line is traced for moves across the signed-in
// boundary, then a callback is raised only for each mapped value that changed. For example,
// SIGNED_IN_ACTIVE to SIGNED_IN_REFRESHING_TOKEN maps 3/3 to 3/3 and raises no event at all.
void UserContext::changeState(uint32_t state, int32_t notify) {
  if (state == m_state) return;
  const uint32_t old = m_state;
  m_state = state;
  if (notify == 0 || old > SIGNED_IN_NOT_VALIDATED_BG) return;

  VykOzmFixedAccountInfo info;
  const bool readable = m_userData.GetFixedAccountInfo(&info, false) >= 0;
  const VykOzmId id = readable ? fixedInfoOzmId(info) : VykOzmId{};
  // This path prints "NULL" in place of the online id, whatever the fixed-info read answered.
  if (isSignedIn(old) && state == NOT_SIGN_UP) {
    USER_TRACE("SIGNED_OUT user 0x%08x(%s)\n", static_cast<unsigned>(m_userId), "NULL");
  } else if (isSignedIn(old) && (state == SIGNED_OUT_INVALID_SSO || state == SIGNED_OUT_VALID_SSO)) {
    if (readable) USER_TRACE("SIGNED_OUT user 0x%08x(%.16s)\n", static_cast<unsigned>(m_userId), id.onlineId.data);
  } else if (old <= SIGNED_OUT_VALID_SSO && isSignedIn(state)) {
    if (readable) USER_TRACE("SIGNED_IN user 0x%08x(%.16s)\n", static_cast<unsigned>(m_userId), id.onlineId.data);
  }

  // The sign-in callback is queued before the active one, so listeners see the two events in that
  // order.
  if (convOzmSigninState(old) != convOzmSigninState(state))
    callJaqSigninStateCallback(convOzmSigninState(state));
  if (convOzmActiveSigninState(old) != convOzmActiveSigninState(state))
    callJaqActiveSigninStateCallback(convOzmActiveSigninState(state));
}

void UserContext::callJaqSigninStateCallback(VykOzmSigninState state) {
  queueEvent(JaqCbMgr::kEventSigninState, state, 0, nullptr, nullptr);
}

// Besides the active-state event, a user-state event carrying the online id is queued, unless the
// new state is kActiveStateNotSignedUp or the fixed info cannot be read.
void UserContext::callJaqActiveSigninStateCallback(VykOzmActiveSigninState state) {
  queueEvent(JaqCbMgr::kEventActiveSigninState, 0, state, nullptr, nullptr);
  VykOzmFixedAccountInfo info;
  if (state != kActiveStateNotSignedUp && m_userData.GetFixedAccountInfo(&info, false) >= 0) {
    const VykOzmId id = fixedInfoOzmId(info);
    queueEvent(JaqCbMgr::kEventUserState, 0, state, &id.onlineId, nullptr);
  }
}

// No event is sent when the fixed info is unreadable or the token buffer cannot be allocated.
// Answers 1, 2 and any negative answer free the buffer and still send the event, without a token.
// An answer above 2 is traced and sends nothing. On answer 0, ownership of the token passes to
// queueEvent.
void UserContext::callJaqBeforeSignoutCallback() {
  VykOzmFixedAccountInfo info;
  if (m_userData.GetFixedAccountInfo(&info, false) < 0) return;
  const VykOzmId id = fixedInfoOzmId(info);
  auto* token = static_cast<VykOzmAccessToken*>(_vykOzmManagerDefaultMallocImpl(sizeof(VykOzmAccessToken)));
  if (token == nullptr) return;
  const int32_t answer = m_userData.GetAccessToken(token, nullptr, nullptr, nullptr);
  if (answer != 0) {
    wipe(token, sizeof *token);
    _vykOzmManagerDefaultFreeImpl(token);
    token = nullptr;
    if (answer > 2) {
      invalidCode("callJaqBeforeSignoutCallback", "retTmp", answer);
      return;
    }
  }
  queueEvent(JaqCbMgr::kEventBeforeSignout, 0, 0, &id.onlineId, token);
}

// Only these two cache errors move the state; every other answer leaves it. setupOzmManagerState
// applies the same rule.
void UserContext::followCacheAnswer(int32_t answer) {
  if (answer == kSigninErrorNoRefreshToken) changeState(SIGNED_OUT_INVALID_SSO, 1);
  if (answer == kSigninErrorNotBound) changeState(NOT_SIGN_UP, 1);
}

// State is checked before the cache read: NOT_SIGN_UP and SIGNED_OUT_INVALID_SSO fail without
// reading. Cache answers 1 and 2 drop the user to SIGNED_OUT_INVALID_SSO and report that no token
// is cached. checkCache calls this with a null output, only for these state effects.
int32_t UserContext::getCachedRefreshToken(VykOzmAccessToken* out) {
  if (m_state == NOT_SIGN_UP) return kSigninErrorNotSignedUp;
  if (m_state == SIGNED_OUT_INVALID_SSO) return kSigninErrorNoRefreshToken;
  if (m_state > SIGNED_IN_NOT_VALIDATED_BG) return kRequestErrorNoResult;
  const int32_t answer = m_userData.GetRefreshToken(out);
  if (answer == 0) return 0;
  if (answer == 1 || answer == 2) {
    changeState(SIGNED_OUT_INVALID_SSO, 1);
    return kSigninErrorNoCachedToken;
  }
  if (answer < 0) {
    followCacheAnswer(answer);
    return answer;
  }
  invalidCode("getCachedRefreshToken", "ret", answer);
  return kRequestErrorNoResult;
}

// No state precheck here. Answer 1 counts as success with *expired set, and moves the user to
// SIGNED_IN_REFRESHING_TOKEN if logged in, or else to SIGNED_IN_WAITING. Answer 2 reports no
// cached token and leaves the state as it is.
int32_t UserContext::getCachedAccessToken(VykOzmAccessToken* accessToken, VykOzmIdToken* idToken,
                                          int32_t* expired, VykOzmVariableAccountInfo* variable,
                                          VykOzmParentalControlInfo* parental) {
  if (expired != nullptr) *expired = 0;
  const int32_t answer = m_userData.GetAccessToken(accessToken, idToken, variable, parental);
  if (answer == 0) return 0;
  if (answer == 2) return kSigninErrorNoCachedToken;
  if (answer == 1) {
    if (expired != nullptr) *expired = 1;
    changeState(m_loggedIn != 0 ? SIGNED_IN_REFRESHING_TOKEN : SIGNED_IN_WAITING, 1);
    return 0;
  }
  if (answer < 0) {
    followCacheAnswer(answer);
    return answer;
  }
  invalidCode("getCachedAccessToken", "ret", answer);
  return kRequestErrorNoResult;
}

// Answer 1 succeeds with *expired set but signs the user out: the before-signout event goes first,
// then the state becomes SIGNED_OUT_INVALID_SSO. Answer 2 signs out the same way but without the
// event.
int32_t UserContext::getCachedSsoToken(VykOzmSsoToken* out, int32_t* expired) {
  if (expired != nullptr) *expired = 0;
  if (m_state == NOT_SIGN_UP) return kSigninErrorNotSignedUp;
  if (m_state > SIGNED_IN_NOT_VALIDATED_BG) return kRequestErrorNoResult;
  const int32_t answer = m_userData.GetSsoToken(out);
  if (answer == 0) return 0;
  if (answer == 1) {
    if (expired != nullptr) *expired = 1;
    callJaqBeforeSignoutCallback();
    changeState(SIGNED_OUT_INVALID_SSO, 1);
    return 0;
  }
  if (answer == 2) {
    changeState(SIGNED_OUT_INVALID_SSO, 1);
    return kSigninErrorNoCachedToken;
  }
  if (answer < 0) {
    followCacheAnswer(answer);
    return answer;
  }
  invalidCode("getCachedSsoToken", "ret", answer);
  return kRequestErrorNoResult;
}

int32_t UserContext::getValidRefreshToken(VykOzmAccessToken* out) { return getCachedRefreshToken(out); }

// An expired token becomes a failure here. For example, a cache answer of 1 makes
// getCachedAccessToken return 0 with expired set to 1, so this returns kSigninErrorNoCachedToken,
// after the state has already moved to refreshing or waiting.
int32_t UserContext::getValidAccessToken(VykOzmAccessToken* accessToken, VykOzmIdToken* idToken,
                                         VykOzmVariableAccountInfo* variable, VykOzmParentalControlInfo* parental) {
  int32_t expired = 0;
  const int32_t ret = getCachedAccessToken(accessToken, idToken, &expired, variable, parental);
  if (ret < 0) return ret;
  return expired != 0 ? kSigninErrorNoCachedToken : ret;
}

int32_t UserContext::getValidSsoToken(VykOzmSsoToken* out) {
  int32_t expired = 0;
  const int32_t ret = getCachedSsoToken(out, &expired);
  if (ret < 0) return ret;
  return expired != 0 ? kSigninErrorNoCachedToken : ret;
}

// A negative answer is checked first, so cache errors still move the state; answers 1 and 2 both
// report no cached token and change nothing.
int32_t UserContext::getValidTicket(size_t bufferSize, uint32_t* length, void* buffer) {
  const int32_t answer = m_userData.GetTicket(bufferSize, length, buffer);
  if (answer < 0) {
    followCacheAnswer(answer);
    return answer;
  }
  if (answer == 1 || answer == 2) return kSigninErrorNoCachedToken;
  if (answer == 0) return 0;
  invalidCode("getValidTicket", "ret", answer);
  return kRequestErrorNoResult;
}

// Runs both reads only for their effects on the state, refresh token first, with null outputs;
// both answers are discarded.
void UserContext::checkCache() {
  getCachedRefreshToken(nullptr);
  getCachedAccessToken(nullptr, nullptr, nullptr, nullptr, nullptr);
}

void UserContext::clearSystemMessageFlags() { std::memset(m_systemMessageFlags, 0, sizeof m_systemMessageFlags); }

// Called once a token is stored: the system-message flags are cleared and the user becomes active
// or background according to the logged-in flag.
void UserContext::tokenStored() {
  clearSystemMessageFlags();
  changeState(m_loggedIn != 0 ? SIGNED_IN_ACTIVE : SIGNED_IN_BG, 1);
}

void UserContext::setupOzmManagerState(int32_t code) {
  if (code == kSigninErrorNoRefreshToken) changeState(SIGNED_OUT_INVALID_SSO, 1);
  if (code == kSigninErrorNotBound) changeState(NOT_SIGN_UP, 1);
}

// NOT_SIGN_UP and SIGNED_OUT_INVALID_SSO return 0 untouched. The before-signout event runs before
// the tokens are destroyed, so it can still carry the access token.
int32_t UserContext::Signout() {
  if (m_state <= SIGNED_OUT_INVALID_SSO) return 0;
  if (m_state > SIGNED_IN_NOT_VALIDATED_BG) return kRequestErrorNoResult;
  callJaqBeforeSignoutCallback();
  m_userData.DestroyRefreshToken();
  m_userData.DestroySsoToken();
  changeState(SIGNED_OUT_INVALID_SSO, 1);
  return 0;
}

// Keeps the refresh and SSO tokens and drops only the ticket and access token; any state up to
// SIGNED_OUT_VALID_SSO is a no-op.
int32_t UserContext::TemporarySignout() {
  if (m_state <= SIGNED_OUT_VALID_SSO) return 0;
  if (m_state > SIGNED_IN_NOT_VALIDATED_BG) return kRequestErrorNoResult;
  callJaqBeforeSignoutCallback();
  m_userData.DestroyTicket();
  m_userData.DestroyAccessToken();
  changeState(SIGNED_OUT_VALID_SSO, 1);
  return 0;
}

// Works only from SIGNED_OUT_VALID_SSO. m_state is set directly, so no trace or callback runs;
// both signed-out rows map to 2/2, so no callback value changes anyway.
int32_t UserContext::TemporarySignout2Signout() {
  if (m_state <= SIGNED_OUT_INVALID_SSO) return 0;
  if (m_state != SIGNED_OUT_VALID_SSO) return kRequestErrorNoResult;
  m_userData.DestroyRefreshToken();
  m_userData.DestroySsoToken();
  m_state = SIGNED_OUT_INVALID_SSO;
  return 0;
}

// The flag is set before the range check, so it stays set even when an error is returned.
// Background states move to their active counterparts, SIGNED_IN_WAITING to
// SIGNED_IN_REFRESHING_TOKEN, and the cache is then rechecked.
int32_t UserContext::Login() {
  if (m_loggedIn == 1) return 0;
  m_loggedIn = 1;
  if (m_state > SIGNED_IN_NOT_VALIDATED_BG) return kRequestErrorNoResult;
  if (m_state == SIGNED_IN_BG) changeState(SIGNED_IN_ACTIVE, 1);
  else if (m_state == SIGNED_IN_WAITING) changeState(SIGNED_IN_REFRESHING_TOKEN, 1);
  else if (m_state == SIGNED_IN_NOT_VALIDATED_BG) changeState(SIGNED_IN_NOT_VALIDATED_ACTIVE, 1);
  checkCache();
  return 0;
}

// The mirror of Login: active states go to background, SIGNED_IN_NETWORK_DISCONNECTED goes to
// SIGNED_IN_WAITING, and the flags are cleared even when an error is returned.
int32_t UserContext::Logout() {
  if (m_loggedIn == 0) return 0;
  m_loggedIn = 0;
  clearSystemMessageFlags();
  if (m_state > SIGNED_IN_NOT_VALIDATED_BG) return kRequestErrorNoResult;
  if (m_state == SIGNED_IN_ACTIVE || m_state == SIGNED_IN_REFRESHING_TOKEN) changeState(SIGNED_IN_BG, 1);
  else if (m_state == SIGNED_IN_NETWORK_DISCONNECTED) changeState(SIGNED_IN_WAITING, 1);
  else if (m_state == SIGNED_IN_NOT_VALIDATED_ACTIVE) changeState(SIGNED_IN_NOT_VALIDATED_BG, 1);
  checkCache();
  return 0;
}

// checkCache runs first so the state checks see current cache answers. A zero account id, an empty
// online id or an empty SSO token is refused. On success the old ticket and access token are
// dropped and the user becomes not validated, active or background by the logged-in flag.
int32_t UserContext::SigninByData(const VykOzmSsoToken* ssoToken, const VykOzmFixedAccountInfo* fixed,
                                  const VykOzmLanguageCode* language) {
  if (ssoToken == nullptr || fixed == nullptr) return kManagerErrorInvalidArgument;
  checkCache();
  if (m_state == NOT_SIGN_UP) return kSigninErrorNotSignedUp;
  if (m_state > SIGNED_IN_NOT_VALIDATED_BG) return kRequestErrorNoResult;
  const VykOzmId id = fixedInfoOzmId(*fixed);
  if (fixedInfoAccountId(*fixed) == 0 || id.onlineId.data[0] == '\0' || ssoToken->token[0] == '\0')
    return kManagerErrorInvalidArgument;
  int32_t ret = m_userData.CheckAccountId(fixedInfoAccountId(*fixed));
  if (ret < 0) return ret;
  ret = m_userData.SetSsoToken(ssoToken, &id);
  if (ret < 0) return ret;
  ret = m_userData.SetAccountData(fixed, language);
  if (ret < 0) return ret;
  m_userData.SetAuthServerErrorFlag(0);
  m_userData.DestroyTicket();
  m_userData.DestroyAccessToken();
  changeState(m_loggedIn != 0 ? SIGNED_IN_NOT_VALIDATED_ACTIVE : SIGNED_IN_NOT_VALIDATED_BG, 1);
  return ret;
}

// Only the bind's failure is reported; the setters' answers are ignored. A non-empty SSO token
// leaves the user not validated; an empty one leaves the user SIGNED_OUT_INVALID_SSO.
int32_t UserContext::signupAccout(const uint64_t* accountId, const VykOzmId* ozmId, const VykOzmSsoToken* ssoToken,
                                  const VykOzmFixedAccountInfo* fixed, const VykOzmLanguageCode* language) {
  if (accountId == nullptr || ozmId == nullptr || ssoToken == nullptr) return kManagerErrorInvalidArgument;
  const int32_t ret = m_userData.BindAccount(accountId, ozmId);
  if (ret < 0) return ret;
  if (ssoToken->token[0] != '\0') {
    m_userData.SetSsoToken(ssoToken, ozmId);
    m_userData.SetAuthServerErrorFlag(0);
    m_userData.SetAccountData(fixed, language);
    changeState(m_loggedIn != 0 ? SIGNED_IN_NOT_VALIDATED_ACTIVE : SIGNED_IN_NOT_VALIDATED_BG, 1);
  } else {
    m_userData.SetAuthServerErrorFlag(0);
    m_userData.SetAccountData(fixed, language);
    changeState(SIGNED_OUT_INVALID_SSO, 1);
  }
  return ret;
}

// Answers 0 only for signed-in states: NOT_SIGN_UP, both signed-out states and states past the
// table each have their own error.
int32_t UserContext::signedInRule() const {
  if (m_state == NOT_SIGN_UP) return kSigninErrorNotSignedUp;
  if (m_state <= SIGNED_OUT_VALID_SSO) return kSigninErrorNoRefreshToken;
  if (m_state > SIGNED_IN_NOT_VALIDATED_BG) return kRequestErrorNoResult;
  return 0;
}

int32_t UserContext::GetSigninState(VykOzmSigninState* out) {
  if (out == nullptr) return kManagerErrorInvalidArgument;
  checkCache();
  if (m_state > SIGNED_IN_NOT_VALIDATED_BG) return kRequestErrorNoResult;
  *out = convOzmSigninState(m_state);
  return 0;
}

int32_t UserContext::GetActiveSigninState(VykOzmActiveSigninState* out) {
  if (out == nullptr) return kManagerErrorInvalidArgument;
  checkCache();
  if (m_state > SIGNED_IN_NOT_VALIDATED_BG) return kRequestErrorNoResult;
  *out = convOzmActiveSigninState(m_state);
  return 0;
}

// Indexed by state, ten entries matching kStates. Only SIGNED_IN_ACTIVE and SIGNED_IN_BG answer 0;
// the refreshing, disconnected, waiting and not-validated states answer
// kManagerErrorNoAccountText.
int32_t UserContext::CheckSigninNB() {
  checkCache();
  static constexpr int32_t kAnswers[] = {kSigninErrorNotSignedUp,   kSigninErrorNoRefreshToken, kSigninErrorNoRefreshToken,
                                         0,                         kManagerErrorNoAccountText, kManagerErrorNoAccountText,
                                         0,                         kManagerErrorNoAccountText, kManagerErrorNoAccountText,
                                         kManagerErrorNoAccountText};
  return m_state < kStateCount ? kAnswers[m_state] : kRequestErrorNoResult;
}

// Only the validated, settled states ACTIVE and BG serve a token; the other signed-in states
// report no cached token.
int32_t UserContext::GetAccessTokenNB(VykOzmAccessToken* accessToken, VykOzmIdToken* idToken) {
  checkCache();
  const int32_t rule = signedInRule();
  if (rule != 0) return rule;
  if (m_state != SIGNED_IN_ACTIVE && m_state != SIGNED_IN_BG) return kSigninErrorNoCachedToken;
  return getValidAccessToken(accessToken, idToken, nullptr, nullptr);
}

// With sizeOnly, the ticket is read with size 0 and a null buffer so that only its length is
// returned.
int32_t UserContext::GetTicketNB(bool sizeOnly, size_t bufferSize, uint32_t* length, void* buffer) {
  checkCache();
  const int32_t rule = signedInRule();
  if (rule != 0) return rule;
  if (m_state != SIGNED_IN_ACTIVE && m_state != SIGNED_IN_BG) return kSigninErrorNoCachedToken;
  return sizeOnly ? getValidTicket(0, length, nullptr) : getValidTicket(bufferSize, length, buffer);
}

int32_t UserContext::GetOzmIdNB(VykOzmId* out) {
  checkCache();
  const int32_t rule = signedInRule();
  if (rule != 0) return rule;
  return getOzmId(out, 0);
}

// Skips checkCache and the signed-in rule but, with quiet 0, still moves the state on cache
// errors.
int32_t UserContext::GetOzmIdNBInternal(VykOzmId* out) { return getOzmId(out, 0); }

// Changes no state, and accepts a null output, returning only the read's answer.
int32_t UserContext::GetOzmId(VykOzmId* out) {
  VykOzmFixedAccountInfo info;
  const int32_t ret = m_userData.GetFixedAccountInfo(&info, false);
  if (ret >= 0 && out != nullptr) *out = fixedInfoOzmId(info);
  return ret;
}

int32_t UserContext::getOzmId(VykOzmId* out, int32_t quiet) {
  if (out == nullptr) return kManagerErrorInvalidArgument;
  VykOzmFixedAccountInfo info;
  const int32_t ret = m_userData.GetFixedAccountInfo(&info, false);
  if (ret >= 0) *out = fixedInfoOzmId(info);
  if (quiet == 0) followCacheAnswer(ret);
  return ret;
}

// Only a value of exactly 1 applies the cache check and the signed-in rule; any other value reads
// the account id unconditionally.
int32_t UserContext::GetAccountId(int32_t signedInOnly, uint64_t* out) {
  if (signedInOnly == 1) {
    checkCache();
    const int32_t rule = signedInRule();
    if (rule != 0) return rule;
  }
  return m_userData.GetAccountId(out);
}

int32_t UserContext::GetFixedAccountInfo(int32_t signedInOnly, VykOzmFixedAccountInfo* out) {
  if (signedInOnly == 1) {
    checkCache();
    const int32_t rule = signedInRule();
    if (rule != 0) return rule;
  }
  return m_userData.GetFixedAccountInfo(out, false);
}

int32_t UserContext::getFixedAccountInfo(VykOzmFixedAccountInfo* out, int32_t quiet) {
  if (out == nullptr) return kManagerErrorInvalidArgument;
  const int32_t ret = m_userData.GetFixedAccountInfo(out, true);
  if (quiet == 0) followCacheAnswer(ret);
  return ret;
}

// The country code is copied out of the fixed info at its offset, only when the read succeeded and
// the output is non-null.
int32_t UserContext::GetAccountCountry(int32_t signedInOnly, VykOzmCountryCode* out) {
  if (signedInOnly == 1) {
    checkCache();
    const int32_t rule = signedInRule();
    if (rule != 0) return rule;
  }
  VykOzmFixedAccountInfo info;
  const int32_t ret = m_userData.GetFixedAccountInfo(&info, true);
  if (ret >= 0 && out != nullptr) std::memcpy(out, info.data + kVykOzmFixedInfoCountryOffset, sizeof *out);
  return ret;
}

int32_t UserContext::GetLastAccountLanguage(VykOzmLanguageCode* out) {
  return m_userData.GetLastAccountLanguage(out) != 0 ? kManagerErrorNoAccountText : 0;
}

// Not-validated states are refused. The read goes through the access-token path, so an expired
// token (answer 1) also moves the state to refreshing or waiting, and is reported as
// kManagerErrorNoAccountText.
int32_t UserContext::GetParentalControlInfoNB(int8_t* age, VykOzmParentalControlInfo* out) {
  checkCache();
  const int32_t rule = signedInRule();
  if (rule != 0) return rule;
  if (m_state == SIGNED_IN_NOT_VALIDATED_ACTIVE || m_state == SIGNED_IN_NOT_VALIDATED_BG)
    return kManagerErrorNoAccountText;
  VykOzmVariableAccountInfo variable;
  int32_t expired = 0;
  const int32_t ret = getCachedAccessToken(nullptr, nullptr, &expired, &variable, out);
  if (ret < 0 || expired != 0) return kManagerErrorNoAccountText;
  if (age != nullptr) *age = static_cast<int8_t>(variable.data[kVariableInfoAgeOffset]);
  return 0;
}

// Drops the access token and ticket, which hold the parental data, so the next read must fetch
// them again.
int32_t UserContext::ClearParentalControlInfo() {
  checkCache();
  const int32_t rule = signedInRule();
  if (rule != 0) return rule;
  m_userData.DestroyAccessToken();
  m_userData.DestroyTicket();
  return 0;
}

int32_t UserContext::GetAuthServerErrorFlag(uint32_t* out) {
  return m_userData.GetAuthServerErrorFlag(out) != 0 ? kManagerErrorNoAccountText : 0;
}

// Only states from SIGNED_OUT_VALID_SSO through the signed-in range can hold a refresh token. The
// scratch copy is wiped so the token does not stay on the stack.
bool UserContext::IsValidRefreshToken() {
  checkCache();
  if (m_state < SIGNED_OUT_VALID_SSO || m_state > SIGNED_IN_NOT_VALIDATED_BG) return false;
  VykOzmAccessToken scratch;
  const bool valid = getCachedRefreshToken(&scratch) >= 0;
  wipe(&scratch, sizeof scratch);
  return valid;
}

int32_t UserContext::GetOzmEnv(VykOzmManagerOzmEnv* out) { return m_userData.GetOzmEnv(out); }

int32_t UserContext::CheckOzmEnv() { return m_userData.CheckOzmEnv(); }

// With no condition bit set the answer is 0. Any bit also requires the user to be logged in and to
// pass the per-state table. For example, only the signed-up bit, with a logged-in user in
// SIGNED_OUT_VALID_SSO, passes the first check but gets index 2, kSigninErrorNoRefreshToken.
int32_t UserContext::CheckOzmState(uint32_t conditions) {
  checkCache();
  if ((conditions & kOzmStateSignedUp) != 0 && m_state == NOT_SIGN_UP) return kSigninErrorNotSignedUp;
  if ((conditions & kOzmStateSignedIn) != 0) {
    if (m_state == NOT_SIGN_UP) return kSigninErrorNotSignedUp;
    if (m_state <= SIGNED_OUT_VALID_SSO) return kSigninErrorNoRefreshToken;
  }
  if ((conditions & kOzmStateLoggedIn) != 0 && m_loggedIn == 0) return kSigninErrorNotLoggedIn;
  if ((conditions & (kOzmStateSignedUp | kOzmStateSignedIn | kOzmStateLoggedIn)) == 0) return 0;
  if (m_loggedIn == 0) return kSigninErrorNotLoggedIn;
  static constexpr int32_t kAnswers[] = {kSigninErrorNotSignedUp, kSigninErrorNoRefreshToken, kSigninErrorNoRefreshToken,
                                         0,                       0,                          0,
                                         kSigninErrorNotLoggedIn, kSigninErrorNotLoggedIn,    0,
                                         kSigninErrorNotLoggedIn};
  // A state past the table answers 0 here, where the other lookups answer kRequestErrorNoResult.
  return m_state < kStateCount ? kAnswers[m_state] : 0;
}

}  // namespace VykOzmManager
