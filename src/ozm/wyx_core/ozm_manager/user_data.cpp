// The per-user cache: binding, account data, SSO token, error flag, access
// token with its id token and account records, ticket, and the refresh
// token with its environment.  Every getter copies out and answers a
// negative code, 0 (valid), 1 (stale copy) or 2 (nothing cached).
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "ozm/libsrc/ozm_common/ozmext/ticket/ozm_ticket.h"
#include "ozm/wyx_core/ozm_manager/ozm_result.h"
#include "ozm/wyx_core/ozm_manager/server_ops.h"
#include "ozm/wyx_core/ozm_manager/user_data.h"

using namespace vyk::ozm;

namespace VykOzmManager {

using ops::wipe;

namespace {

// Logs with a fixed tag and the caller's name; fmt must carry its own newline.
#define DATA_LOG(name, fmt, ...) std::printf("[%s\t] %s() " fmt, "OzmMgrUser", name, ##__VA_ARGS__)

// Tokens count as expired this many minutes before their stated expiry.
constexpr int32_t kAccessMarginMinutes = 10;

// text must not be null; an empty string means nothing is stored.
bool isEmptyText(const char* text) { return text[0] == '\0'; }

// The refresh-token record of a file is usable only with a terminated
// token text and an environment name of at most 16 characters.
bool wellFormed(const VykOzmAccessToken& token, const VykOzmManagerOzmEnv& env) {
  // A token with no terminator within kTokenTextSize bytes fails, so an unterminated text from the
  // file is never loaded.
  return memchr(token.token, '\0', kTokenTextSize) != nullptr && memchr(env.data, '\0', kOzmEnvChars + 1) != nullptr;
}

// Reads into a zeroed local record and copies it out only on success, so out is untouched when the
// read fails.
int32_t readCurrentEnv(VykOzmManagerOzmEnv* out) {
  VykOzmManagerOzmEnv env{};
  const int32_t ret = vykOzmUtilGetEnv(env.data);
  if (ret < 0) return ret;
  // The name is at most 16 characters; whatever follows stays zero.
  std::memset(env.data + kOzmEnvChars, 0, sizeof env.data - kOzmEnvChars);
  *out = env;
  return 0;
}

}  // namespace

// Valid only if now plus the margin is at or before expiry. With expiry at 12:00, a now of 11:50
// passes and 11:51 fails. A failed tick addition counts as invalid.
bool tokenValidAt(VykRtcTick now, VykRtcTick expiry) {
  VykRtcTick advanced = 0;
  if (vykRtcTickAddMinutes(&advanced, &now, kAccessMarginMinutes) < 0) return false;
  return advanced <= expiry;
}

// If the network clock cannot be read, the token counts as expired.
bool tokenTickStillValid(VykRtcTick expiry) {
  VykRtcTick now = 0;
  if (vykRtcGetCurrentNetworkTick(&now) < 0) return false;
  return tokenValidAt(now, expiry);
}

// Starts unbound with every part NO_CACHED; Init fills the cache from the store.
UserData::UserData()
    : m_userId(-1),
      m_bound(0),
      m_accountId(0),
      m_accountDataState(NO_CACHED),
      m_fixedAccountInfo{},
      m_lastAccountLanguage{},
      m_variableAccountInfo{},
      m_parentalControlInfo{},
      m_ssoState(NO_CACHED),
      m_ssoToken{},
      m_ozmId{},
      m_errorFlagState(NO_CACHED),
      m_errorFlag(0),
      m_accessTokenState(NO_CACHED),
      m_accessToken{},
      m_idToken{},
      m_ticketState(NO_CACHED),
      m_ticketLength(0),
      m_ticket{},
      m_refreshTokenState(NO_CACHED),
      m_refreshToken{},
      m_ozmEnv{} {}

// Closes the store and wipes the secret fields; the account records are not wiped.
UserData::~UserData() {
  m_store.Term();
  wipe(&m_ssoToken, sizeof m_ssoToken);
  wipe(&m_accessToken, sizeof m_accessToken);
  wipe(&m_idToken, sizeof m_idToken);
  wipe(m_ticket, sizeof m_ticket);
  wipe(&m_refreshToken, sizeof m_refreshToken);
}

// Resets every state to NO_CACHED and opens the store. It then loads the account id, the refresh
// token with its environment, and the account data. A load that fails after the store opens leaves
// that part uncached, and Init still answers 0.
int32_t UserData::Init(int32_t userId) {
  m_userId = userId;
  m_bound = 0;
  m_accountDataState = m_ssoState = m_errorFlagState = NO_CACHED;
  m_accessTokenState = m_ticketState = m_refreshTokenState = NO_CACHED;
  int32_t ret = m_store.Init(userId);
  if (ret < 0) return ret;

  uint64_t accountId = 0;
  // The load result is ignored. accountId then stays 0, which leaves the user unbound.
  m_store.LoadAccountId(&accountId);
  m_accountId = accountId;
  setFixedInfoAccountId(&m_fixedAccountInfo, accountId);
  m_bound = accountId != 0 ? 1 : 0;

  VykOzmAccessToken token{};
  VykOzmManagerOzmEnv env{};
  ret = m_store.LoadRefreshTokenData(&token, &env);
  // A malformed record is logged and skipped. A well-formed but empty token also leaves the
  // refresh token NO_CACHED.
  if (ret == 0 && !wellFormed(token, env)) {
    DATA_LOG("Init", "user 0x%08x: the stored refresh token is malformed\n", static_cast<unsigned>(userId));
  } else if (ret == 0 && !isEmptyText(token.token)) {
    // The file's environment is taken only when no environment is set yet.
    if (m_ozmEnv.data[0] == '\0') m_ozmEnv = env;
    m_refreshToken = token;
    m_refreshTokenState = VALID;
  }
  // The local copy is wiped whether or not it was kept.
  wipe(&token, sizeof token);

  VykOzmManagerAccountData account;
  ret = m_store.LoadAccountData(&account.fixedAccountInfo, &account.language);
  if (ret == 0) {
    m_fixedAccountInfo = account.fixedAccountInfo;
    m_lastAccountLanguage = account.language;
    // Account data with no account id stays NO_CACHED, even though its fields were copied in.
    if (fixedInfoAccountId(m_fixedAccountInfo) != 0) m_accountDataState = VALID;
  }
  return 0;
}

int32_t UserData::Term() { return m_store.Term(); }

// Gate used by the access-token, ticket and refresh-token getters and setters. VALID passes,
// NO_CACHED and EXPIRED answer no refresh token, and any other value answers invalid argument.
int32_t UserData::refreshTokenGate() const {
  switch (m_refreshTokenState) {
    case VALID: return 0;
    case NO_CACHED:
    case EXPIRED: return kSigninErrorNoRefreshToken;
    default: return kManagerErrorInvalidArgument;
  }
}

int32_t UserData::GetAccountId(uint64_t* out) {
  if (!isBound()) return kSigninErrorNotBound;
  if (out != nullptr) *out = m_accountId;
  return 0;
}

// With cachedOnly, the state picks the answer: NO_CACHED gives no account text, EXPIRED gives 1,
// VALID gives 0. Without cachedOnly the answer stays 0 and a NO_CACHED record is still copied out.
int32_t UserData::GetFixedAccountInfo(VykOzmFixedAccountInfo* out, bool cachedOnly) {
  if (!isBound()) return kSigninErrorNotBound;
  int32_t result = 0;
  if (cachedOnly) {
    switch (m_accountDataState) {
      case NO_CACHED: return kManagerErrorNoAccountText;
      case EXPIRED: result = 1; break;
      case VALID: result = 0; break;
      default: return kRequestErrorNoResult;
    }
  }
  // With no cached record, the copy carries the bound account id and OZM id over the record's
  // fields. out is required on this path only.
  if (m_accountDataState == NO_CACHED) {
    if (out == nullptr) return kManagerErrorInvalidArgument;
    *out = m_fixedAccountInfo;
    setFixedInfoAccountId(out, m_accountId);
    setFixedInfoOzmId(out, m_ozmId);
    return result;
  }
  if (out != nullptr) *out = m_fixedAccountInfo;
  return result;
}

int32_t UserData::GetLastAccountLanguage(VykOzmLanguageCode* out) {
  if (!isBound()) return kSigninErrorNotBound;
  if (out != nullptr) *out = m_lastAccountLanguage;
  return 0;
}

// An SSO token that was never cached is reported as no refresh token. An EXPIRED one is still
// copied out and answers 1.
int32_t UserData::GetSsoToken(VykOzmSsoToken* out) {
  if (!isBound()) return kSigninErrorNotBound;
  switch (m_ssoState) {
    case NO_CACHED: return kSigninErrorNoRefreshToken;
    case VALID:
      if (out != nullptr) *out = m_ssoToken;
      return 0;
    case EXPIRED:
      if (out != nullptr) *out = m_ssoToken;
      return 1;
    default: return kRequestErrorNoResult;
  }
}

// Needs no binding, and answers 2 when no flag has been stored.
int32_t UserData::GetAuthServerErrorFlag(uint32_t* out) {
  switch (m_errorFlagState) {
    case NO_CACHED: return 2;
    case VALID:
      if (out != nullptr) *out = m_errorFlag;
      return 0;
    default: return kRequestErrorNoResult;
  }
}

// Checks run in order: binding, then the refresh-token gate, then the access-token state. A VALID
// token is re-checked against the network clock and marked EXPIRED once inside the margin. A stale
// copy is still copied out with 1, while NO_CACHED copies nothing and answers 2.
int32_t UserData::GetAccessToken(VykOzmAccessToken* accessToken, VykOzmIdToken* idToken,
                                 VykOzmVariableAccountInfo* variable, VykOzmParentalControlInfo* parental) {
  if (!isBound()) return kSigninErrorNotBound;
  const int32_t gate = refreshTokenGate();
  if (gate != 0) return gate;
  int32_t result = 0;
  switch (m_accessTokenState) {
    case NO_CACHED: return 2;
    case EXPIRED: result = 1; break;
    case VALID:
      if (!tokenTickStillValid(tokenExpiry(m_accessToken))) {
        changeAccessTokenState(EXPIRED);
        result = 1;
      }
      break;
    default: return kRequestErrorNoResult;
  }
  if (accessToken != nullptr) *accessToken = m_accessToken;
  if (idToken != nullptr) *idToken = m_idToken;
  if (variable != nullptr) *variable = m_variableAccountInfo;
  if (parental != nullptr) *parental = m_parentalControlInfo;
  return result;
}

// Unlike the access token, an expired ticket is wiped and reported as nothing cached (2). A null
// buffer with a non-null length asks only for the size. A buffer smaller than the ticket answers
// out of memory after length has been set.
int32_t UserData::GetTicket(size_t bufferSize, uint32_t* length, void* buffer) {
  if (!isBound()) return kSigninErrorNotBound;
  const int32_t gate = refreshTokenGate();
  if (gate != 0) return gate;
  switch (m_ticketState) {
    case NO_CACHED: return 2;
    case EXPIRED:
      dropTicket();
      return 2;
    case VALID: {
      if (isTicketExpired() != 0) {
        dropTicket();
        return 2;
      }
      if (length != nullptr) *length = m_ticketLength;
      if (buffer == nullptr) return 0;
      if (bufferSize < m_ticketLength) return kManagerErrorOutOfMemory;
      std::memcpy(buffer, m_ticket, m_ticketLength);
      return 0;
    }
    default: return kRequestErrorNoResult;
  }
}

// An empty token text in the VALID state resets the state to NO_CACHED and answers 2.
int32_t UserData::GetRefreshToken(VykOzmAccessToken* out) {
  if (!isBound()) return kSigninErrorNotBound;
  const int32_t gate = refreshTokenGate();
  if (gate != 0) return gate;
  if (isEmptyText(m_refreshToken.token)) {
    changeTokenDataState(NO_CACHED);
    return 2;
  }
  if (out != nullptr) *out = m_refreshToken;
  return 0;
}

// Unlike the other getters, this checks out before the binding.
int32_t UserData::GetOzmEnv(VykOzmManagerOzmEnv* out) {
  if (out == nullptr) return kManagerErrorInvalidArgument;
  if (!isBound()) return kSigninErrorNotBound;
  if (m_ozmEnv.data[0] == '\0') return kManagerErrorNoAccountText;
  *out = m_ozmEnv;
  return 0;
}

// Answers 1 for an expired token, and also when the user is unbound or the refresh or access token
// is not VALID. A token found expired by the clock is marked EXPIRED on the way.
int32_t UserData::isAccessTokenExpired() {
  if (!isBound() || m_refreshTokenState != VALID || m_accessTokenState != VALID) return 1;
  if (tokenTickStillValid(tokenExpiry(m_accessToken))) return 0;
  changeAccessTokenState(EXPIRED);
  return 1;
}

// A zero-length ticket drops to NO_CACHED. A ticket whose expiry cannot be parsed counts as
// expired, the same as one inside the margin.
int32_t UserData::isTicketExpired() {
  if (!isBound() || m_refreshTokenState != VALID || m_ticketState != VALID) return 1;
  if (m_ticketLength == 0) {
    changeTicketState(NO_CACHED);
    return 1;
  }
  VykRtcTick expiry = 0;
  if (vykOzmTicketParserGetExpireTime(m_ticket, m_ticketLength, &expiry) >= 0 && tokenTickStillValid(expiry)) return 0;
  changeTicketState(EXPIRED);
  return 1;
}

// Only the binding and the state are checked; the stored token text is not looked at.
int32_t UserData::isRefreshTokenExpired() { return isBound() && m_refreshTokenState == VALID ? 0 : 1; }

int32_t UserData::checkSsoToken() {
  if (!isBound()) return kSigninErrorNotBound;
  return refreshTokenGate();
}

// The cleared record keeps the account id, so later readers still see the account it belongs to.
void UserData::clearAccountData() {
  std::memset(&m_fixedAccountInfo, 0, sizeof m_fixedAccountInfo);
  setFixedInfoAccountId(&m_fixedAccountInfo, m_accountId);
  std::memset(&m_lastAccountLanguage, 0, sizeof m_lastAccountLanguage);
}

// An identical record and language answer 0 without writing to the store. If the write fails, any
// cached data is cleared and the cleared record is written instead, and the write's failure code
// is returned.
int32_t UserData::SetAccountData(const VykOzmFixedAccountInfo* fixed, const VykOzmLanguageCode* language) {
  if (fixed == nullptr || language == nullptr) return kManagerErrorInvalidArgument;
  if (!isBound()) return kSigninErrorNotBound;
  // Any state value above VALID is refused.
  if (m_accountDataState > VALID) return kRequestErrorNoResult;
  if (std::memcmp(fixed, &m_fixedAccountInfo, sizeof *fixed) == 0 &&
      std::memcmp(language, &m_lastAccountLanguage, sizeof *language) == 0)
    return 0;
  m_fixedAccountInfo = *fixed;
  m_lastAccountLanguage = *language;
  const int32_t ret = m_store.StoreAccountData(&m_fixedAccountInfo, &m_lastAccountLanguage);
  if (ret >= 0) {
    changeAccountDataState(VALID);
    return 0;
  }
  if (m_accountDataState == EXPIRED || m_accountDataState == VALID) {
    clearAccountData();
    m_store.StoreAccountData(&m_fixedAccountInfo, &m_lastAccountLanguage);
    changeAccountDataState(NO_CACHED);
  }
  return ret;
}

// The current environment is read first. If that read or the store write fails, the existing SSO
// token is destroyed, which also wipes a stored refresh token and, while that token is VALID, the
// ticket and access token.
int32_t UserData::SetSsoToken(const VykOzmSsoToken* ssoToken, const VykOzmId* ozmId) {
  if (ssoToken == nullptr || ozmId == nullptr) return kManagerErrorInvalidArgument;
  if (!isBound()) return kSigninErrorNotBound;
  if (m_ssoState > VALID) return kRequestErrorNoResult;
  VykOzmManagerOzmEnv env{};
  int32_t ret = readCurrentEnv(&env);
  if (ret < 0) {
    DestroySsoToken();
    return ret;
  }
  m_ozmEnv = env;
  m_ssoToken = *ssoToken;
  m_ozmId = *ozmId;
  ret = m_store.StoreAuthData(&m_ssoToken, &m_ozmId, &m_ozmEnv);
  if (ret < 0) {
    DestroySsoToken();
    // Not kept: the token copied above is never readable, so it goes.
    wipe(&m_ssoToken, sizeof m_ssoToken);
    return ret;
  }
  changeSsoState(VALID);
  return ret;
}

// On a failed write the flag is zeroed, a 0 is written, and the state goes to NO_CACHED; the first
// failure code is returned.
int32_t UserData::SetAuthServerErrorFlag(uint32_t value) {
  m_errorFlag = value;
  const int32_t ret = m_store.StoreAuthServerErrorFlag(value);
  if (ret >= 0) {
    changeAuthServerErrorFlagState(VALID);
  } else {
    m_errorFlag = 0;
    m_store.StoreAuthServerErrorFlag(0);
    changeAuthServerErrorFlagState(NO_CACHED);
  }
  return ret;
}

// fixed and variable are required. A null token pointer keeps the cached value. The access token
// is marked VALID before the account data is written, and a failure of SetAccountData is not
// passed on.
int32_t UserData::SetAccessToken(const VykOzmAccessToken* accessToken, const VykOzmIdToken* idToken,
                                 const VykOzmFixedAccountInfo* fixed, const VykOzmVariableAccountInfo* variable,
                                 const VykOzmParentalControlInfo* parental) {
  if (fixed == nullptr || variable == nullptr) return kManagerErrorInvalidArgument;
  if (!isBound()) return kSigninErrorNotBound;
  const int32_t gate = refreshTokenGate();
  if (gate != 0) return gate;
  if (m_accessTokenState > VALID) return kRequestErrorNoResult;
  if (accessToken != nullptr) m_accessToken = *accessToken;
  if (idToken != nullptr) m_idToken = *idToken;
  m_variableAccountInfo = *variable;
  if (parental != nullptr) m_parentalControlInfo = *parental;
  changeAccessTokenState(VALID);
  VykOzmLanguageCode language;
  std::memcpy(&language, variable->data, sizeof language);
  SetAccountData(fixed, &language);
  return 0;
}

// A length above kVykOzmTicketSize is refused before any copy. A zero length is accepted here, and
// isTicketExpired later drops it to NO_CACHED.
int32_t UserData::SetTicket(const void* ticket, size_t length) {
  if (!isBound()) return kSigninErrorNotBound;
  const int32_t gate = refreshTokenGate();
  if (gate != 0) return gate;
  if (m_ticketState > VALID) return kRequestErrorNoResult;
  if (ticket == nullptr) return kManagerErrorInvalidArgument;
  if (length > kVykOzmTicketSize) return kManagerErrorOutOfMemory;
  std::memcpy(m_ticket, ticket, length);
  m_ticketLength = static_cast<uint32_t>(length);
  changeTicketState(VALID);
  return 0;
}

// A null token writes the cached refresh token back to the store.
int32_t UserData::SetRefreshToken(const VykOzmAccessToken* token) {
  if (!isBound()) return kSigninErrorNotBound;
  const int32_t gate = refreshTokenGate();
  if (gate != 0) return gate;
  if (token != nullptr) m_refreshToken = *token;
  m_store.StoreRefreshTokenData(&m_refreshToken, &m_ozmEnv);
  return 0;
}

// An unbound user or a NO_CACHED token is a no-op answering 0. The wiped record is written back,
// so the file loses the token too.
int32_t UserData::DestroyRefreshToken() {
  if (!isBound() || m_refreshTokenState == NO_CACHED) return 0;
  if (m_refreshTokenState > VALID) return kManagerErrorInvalidArgument;
  wipe(&m_refreshToken, sizeof m_refreshToken);
  m_store.StoreRefreshTokenData(&m_refreshToken, &m_ozmEnv);
  changeTokenDataState(NO_CACHED);
  return 0;
}

// Same pattern as DestroyRefreshToken: the cleared record, which keeps the account id, is written
// back to the store.
int32_t UserData::DestroyAccountData() {
  if (!isBound() || m_accountDataState == NO_CACHED) return 0;
  if (m_accountDataState > VALID) return kManagerErrorInvalidArgument;
  clearAccountData();
  m_store.StoreAccountData(&m_fixedAccountInfo, &m_lastAccountLanguage);
  changeAccountDataState(NO_CACHED);
  return 0;
}

// Wipes the whole buffer, not just m_ticketLength bytes.
void UserData::dropTicket() {
  wipe(m_ticket, sizeof m_ticket);
  m_ticketLength = 0;
  changeTicketState(NO_CACHED);
}

void UserData::dropAccessToken() {
  wipe(&m_accessToken, sizeof m_accessToken);
  wipe(&m_idToken, sizeof m_idToken);
  changeAccessTokenState(NO_CACHED);
}

// The ticket and access token are dropped only while the refresh token is VALID. A refresh token
// that is EXPIRED or VALID, and the SSO token, are wiped and written back to the store.
int32_t UserData::DestroySsoToken() {
  if (!isBound() || m_ssoState == NO_CACHED) return 0;
  if (m_ssoState > VALID) return kManagerErrorInvalidArgument;
  if (m_refreshTokenState == VALID) {
    if (m_ticketState == EXPIRED || m_ticketState == VALID) dropTicket();
    if (m_accessTokenState == EXPIRED || m_accessTokenState == VALID) dropAccessToken();
  }
  if (m_refreshTokenState == EXPIRED || m_refreshTokenState == VALID) {
    wipe(&m_refreshToken, sizeof m_refreshToken);
    m_store.StoreRefreshTokenData(&m_refreshToken, &m_ozmEnv);
    changeTokenDataState(NO_CACHED);
  }
  wipe(&m_ssoToken, sizeof m_ssoToken);
  m_store.StoreSsoToken(&m_ssoToken);
  changeSsoState(NO_CACHED);
  return 0;
}

int32_t UserData::DestroyAuthServerErrorFlag() {
  m_errorFlag = 0;
  m_store.StoreAuthServerErrorFlag(0);
  changeAuthServerErrorFlagState(NO_CACHED);
  return 0;
}

// Answers 1 only for a state value outside the three known ones. Without a VALID refresh token the
// access token is left alone and the answer is 0.
int32_t UserData::DestroyAccessToken() {
  if (!isBound() || m_refreshTokenState != VALID) return 0;
  switch (m_accessTokenState) {
    case EXPIRED:
    case VALID: dropAccessToken(); return 0;
    case NO_CACHED: return 0;
    default: return 1;
  }
}

int32_t UserData::DestroyTicket() {
  if (!isBound() || m_refreshTokenState != VALID) return 0;
  switch (m_ticketState) {
    case EXPIRED:
    case VALID: dropTicket(); return 0;
    case NO_CACHED: return 0;
    default: return 1;
  }
}

// A bound user may only rebind to the same account id. The environment is read, then the account
// id and OZM id are stored in turn. If any step fails for a user that was unbound, the ids are
// reset and zeros are written back. An account id of 0 that succeeds still leaves the user
// unbound.
int32_t UserData::BindAccount(const uint64_t* accountId, const VykOzmId* ozmId) {
  if (accountId == nullptr || ozmId == nullptr) return kManagerErrorInvalidArgument;
  const bool wasBound = isBound();
  if (wasBound && m_accountId != *accountId) return kSigninErrorBoundElsewhere;
  VykOzmManagerOzmEnv env{};
  int32_t ret = readCurrentEnv(&env);
  if (ret >= 0) {
    m_ozmEnv = env;
    m_accountId = *accountId;
    m_ozmId = *ozmId;
    ret = m_store.StoreAccountId(m_accountId);
  }
  if (ret >= 0) ret = m_store.StoreOzmId(&m_ozmId, &m_ozmEnv);
  if (ret >= 0) {
    m_bound = m_accountId != 0 ? 1 : 0;
    return ret;
  }
  // A user already bound to this account keeps the binding.
  if (!wasBound) {
    m_accountId = 0;
    std::memset(&m_ozmId, 0, sizeof m_ozmId);
    m_store.StoreAccountId(0);
    m_store.StoreOzmId(&m_ozmId, &m_ozmEnv);
  }
  return ret;
}

int32_t UserData::CheckAccountId(uint64_t accountId) {
  if (!isBound()) return kSigninErrorNotBound;
  return accountId == m_accountId ? 0 : kSigninErrorOtherAccount;
}

// Returns the read error if the current environment is unavailable. An empty stored environment
// matches only when emptyMatches is set; otherwise the first kOzmEnvChars characters are compared
// without regard to case.
int32_t UserData::compareOzmEnv(bool emptyMatches) {
  VykOzmManagerOzmEnv current{};
  const int32_t ret = readCurrentEnv(&current);
  if (ret < 0) return ret;
  if (m_ozmEnv.data[0] == '\0') return emptyMatches ? 0 : kSigninErrorOtherEnv;
  return strncasecmp(m_ozmEnv.data, current.data, kOzmEnvChars) == 0 ? 0 : kSigninErrorOtherEnv;
}

int32_t UserData::CheckOzmEnv() { return compareOzmEnv(false); }

int32_t UserData::CanSignin() { return compareOzmEnv(true); }

int32_t UserData::loadRegistryOzmEnv(VykOzmManagerOzmEnv* out) {
  if (out == nullptr) return kManagerErrorInvalidArgument;
  return readCurrentEnv(out);
}

// Each change helper only assigns a state that differs from the current one and has no other
// effect.
void UserData::changeTokenDataState(DataState state) {
  if (m_refreshTokenState != state) m_refreshTokenState = state;
}
void UserData::changeAccountDataState(DataState state) {
  if (m_accountDataState != state) m_accountDataState = state;
}
void UserData::changeSsoState(DataState state) {
  if (m_ssoState != state) m_ssoState = state;
}
void UserData::changeAuthServerErrorFlagState(DataState state) {
  if (m_errorFlagState != state) m_errorFlagState = state;
}
void UserData::changeAccessTokenState(DataState state) {
  if (m_accessTokenState != state) m_accessTokenState = state;
}
void UserData::changeTicketState(DataState state) {
  if (m_ticketState != state) m_ticketState = state;
}

const char* UserData::getStateString(uint32_t state) {
  switch (state) {
    case NO_CACHED: return "NO_CACHED";
    case EXPIRED: return "EXPIRED";
    case VALID: return "VALID";
    default: return "UNKNOWN_STATE";
  }
}

}  // namespace VykOzmManager
