// A local user's online identity as the manager holds it: the records of
// the user's stored files, the store that reads and verifies them, and the
// per-user cache of binding, account data, tokens, ticket and environment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ozm/wyx_core/ozm_manager/manager_core.h"
#include "platform/vyk_rtc.h"

static_assert(sizeof(VykOzmAccessToken) == 264);
static_assert(sizeof(VykOzmSsoToken) == 1040);
static_assert(sizeof(VykOzmIdToken) == 1552);
static_assert(sizeof(VykOzmFixedAccountInfo) == 120);
static_assert(sizeof(VykOzmVariableAccountInfo) == 81);
static_assert(sizeof(VykOzmParentalControlInfo) == 3);
static_assert(sizeof(VykOzmLanguageCode) == 16);
static_assert(sizeof(VykOzmManagerOzmEnv) == 24);
static_assert(sizeof(VykOzmAuthorizationCode) == 136);
static_assert(sizeof(VykOzmLoginId) == 68);

namespace VykOzmManager {

// An access or refresh token: 256 bytes of text, then the expiry tick.
constexpr size_t kTokenTextSize = sizeof(VykOzmAccessToken::token);
static_assert(kTokenTextSize == 256 && offsetof(VykOzmAccessToken, expiration) == 256);
// The user's VykOzmId in the fixed account info, the age in the variable.
constexpr size_t kFixedInfoOzmIdOffset = kVykOzmFixedInfoOzmIdOffset;
static_assert(kFixedInfoOzmIdOffset + sizeof(VykOzmId) <= kVykOzmFixedInfoCountryOffset);
constexpr size_t kVariableInfoAgeOffset = kVykOzmVariableInfoAgeOffset;
// The environment name: at most 16 characters in its 24 bytes.
constexpr size_t kOzmEnvChars = 16;

inline VykRtcTick tokenExpiry(const VykOzmAccessToken& token) { return token.expiration; }
inline void setTokenExpiry(VykOzmAccessToken* token, VykRtcTick tick) { token->expiration = tick; }
inline uint64_t fixedInfoAccountId(const VykOzmFixedAccountInfo& info) {
  uint64_t id = 0;
  for (int i = 7; i >= 0; --i) id = id << 8 | info.data[i];
  return id;
}
inline void setFixedInfoAccountId(VykOzmFixedAccountInfo* info, uint64_t id) {
  for (int i = 0; i < 8; ++i) info->data[i] = static_cast<uint8_t>(id >> (8 * i));
}
inline VykOzmId fixedInfoOzmId(const VykOzmFixedAccountInfo& info) {
  VykOzmId id;
  std::memcpy(&id, info.data + kFixedInfoOzmIdOffset, sizeof id);
  return id;
}
inline void setFixedInfoOzmId(VykOzmFixedAccountInfo* info, const VykOzmId& id) {
  std::memcpy(info->data + kFixedInfoOzmIdOffset, &id, sizeof id);
}

// The first 328 bytes of "token.dat".
struct VykOzmManagerRefreshTokenData {
  uint32_t version;
  uint32_t reserved0;
  VykOzmManagerOzmEnv ozmEnv;
  VykOzmAccessToken refreshToken;
  uint8_t reserved1[32];
};
static_assert(sizeof(VykOzmManagerRefreshTokenData) == 328);
static_assert(offsetof(VykOzmManagerRefreshTokenData, ozmEnv) == 8);
static_assert(offsetof(VykOzmManagerRefreshTokenData, refreshToken) == 32);
static_assert(offsetof(VykOzmManagerRefreshTokenData, reserved1) == 296);

// The first 184 bytes of "account.dat".
struct VykOzmManagerAccountData {
  uint32_t version;
  uint32_t reserved0;
  VykOzmFixedAccountInfo fixedAccountInfo;
  VykOzmLanguageCode language;
  uint8_t reserved1[40];
};
static_assert(sizeof(VykOzmManagerAccountData) == 184);
static_assert(offsetof(VykOzmManagerAccountData, fixedAccountInfo) == 8);
static_assert(offsetof(VykOzmManagerAccountData, language) == 128);
static_assert(offsetof(VykOzmManagerAccountData, reserved1) == 144);

// The authentication-data record; this console never reads or writes it.
struct VykOzmManagerAuthData {
  uint32_t version;
  uint32_t reserved0;
  VykOzmSsoToken ssoToken;
  VykOzmId ozmId;
  VykOzmManagerOzmEnv ozmEnv;
  uint32_t authServerErrorFlag;
};

// File sizes and digested lengths.
constexpr size_t kTokenFileSize = 368;
constexpr size_t kTokenFileDigested = 328;
constexpr size_t kAccountFileSize = 224;
constexpr size_t kAccountFileDigested = 184;
constexpr size_t kFileDigestChars = 32;
static_assert(kTokenFileDigested + 8 + kFileDigestChars == kTokenFileSize);
static_assert(kAccountFileDigested + 8 + kFileDigestChars == kAccountFileSize);

// The user's stored files, read and verified; nothing is ever written.
// The integrity key comes from the setting VYK_OZM_USER_FILE_KEY.
class UserDataStore : public vyk::ozm::Object {
 public:
  UserDataStore();
  ~UserDataStore() override;
  UserDataStore(const UserDataStore&) = delete;
  UserDataStore& operator=(const UserDataStore&) = delete;

  int32_t Init(int32_t userId);
  int32_t Term();
  int32_t getXomHomeDirectory(int32_t userId, char* buffer, size_t size);

  void LoadAccountId(uint64_t* out);
  int32_t StoreAccountId(uint64_t accountId);

  int32_t LoadRefreshTokenData(VykOzmAccessToken* token, VykOzmManagerOzmEnv* env);
  int32_t readRefreshTokenData(VykOzmManagerRefreshTokenData* out);
  int32_t StoreRefreshTokenData(const VykOzmAccessToken* token, const VykOzmManagerOzmEnv* env);
  int32_t LoadAccountData(VykOzmFixedAccountInfo* fixed, VykOzmLanguageCode* language);
  int32_t readAccountData(VykOzmManagerAccountData* out);

  // Writing does nothing on this console.
  int32_t StoreAccountData(const VykOzmFixedAccountInfo* fixed, const VykOzmLanguageCode* language);
  int32_t writeAccountData(const VykOzmManagerAccountData* record);
  int32_t writeRefreshTokenData(const VykOzmManagerRefreshTokenData* record);
  int32_t recreateAccountData();
  int32_t recreateRefreshTokenData();
  int32_t createSecureOzmDirectory();
  int32_t createOzmDirectory();
  int32_t createXomOzmDirectory();

  // The authentication data is not kept: each answers 0x80559b00.
  int32_t LoadAuthData(VykOzmManagerAuthData* out);
  int32_t readAuthData(VykOzmManagerAuthData* out);
  int32_t recreateAuthData();
  int32_t StoreAuthData(const VykOzmSsoToken* ssoToken, const VykOzmId* ozmId, const VykOzmManagerOzmEnv* env);
  int32_t writeAuthData(const VykOzmManagerAuthData* record);
  int32_t StoreSsoToken(const VykOzmSsoToken* ssoToken);
  int32_t StoreOzmId(const VykOzmId* ozmId, const VykOzmManagerOzmEnv* env);
  int32_t StoreAuthServerErrorFlag(uint32_t value);

  void printAuthData() {}
  void printAccountData() {}
  void printRefreshTokenData() {}

  int32_t getPathAuthData(char* buffer, size_t size);
  int32_t getPathAccountData(char* buffer, size_t size);
  int32_t getPathTokenData(char* buffer, size_t size);
  int32_t acquireHdd();
  int32_t releaseHdd();
  // Upper-case hex pairs of the HMAC-MD5 under the integrity key, as many
  // as the text has room for (at most 32 characters, no terminator).
  int32_t getHmacMd5HexDigest(const void* data, size_t length, char* text, size_t size);

  int32_t userId() const { return m_userId; }

 private:
  int32_t readFile(const char* name, size_t fileSize, size_t digested, uint8_t* bytes);

  int32_t m_userId;
  char m_secureHomeDirectory[32];
  char m_homeDirectory[32];
  char m_xomHomeDirectory[32];
};

// One read of a stored user file: in a file of its own so that a program
// may supply its own.  The count read, 0 at the end, or a negative code.
int32_t _vykOzmManagerUserFileRead(int32_t fd, void* buffer, size_t size);

// The per-user cache.  No lock of its own: callers hold the login
// service's lock.
class UserData : public vyk::ozm::Object {
 public:
  enum DataState : uint32_t { NO_CACHED = 0, EXPIRED = 1, VALID = 2 };

  UserData();
  ~UserData() override;
  UserData(const UserData&) = delete;
  UserData& operator=(const UserData&) = delete;

  int32_t Init(int32_t userId);
  int32_t Term();

  // Getters: negative code; 0 valid and copied; 1 expired, stale copy;
  // 2 nothing cached.
  int32_t GetAccountId(uint64_t* out);
  int32_t GetFixedAccountInfo(VykOzmFixedAccountInfo* out, bool cachedOnly);
  int32_t GetLastAccountLanguage(VykOzmLanguageCode* out);
  int32_t GetSsoToken(VykOzmSsoToken* out);
  int32_t GetAuthServerErrorFlag(uint32_t* out);
  int32_t GetAccessToken(VykOzmAccessToken* accessToken, VykOzmIdToken* idToken,
                         VykOzmVariableAccountInfo* variable, VykOzmParentalControlInfo* parental);
  int32_t GetTicket(size_t bufferSize, uint32_t* length, void* buffer);
  int32_t GetRefreshToken(VykOzmAccessToken* out);
  int32_t GetOzmEnv(VykOzmManagerOzmEnv* out);

  int32_t isAccessTokenExpired();
  int32_t isTicketExpired();
  int32_t isRefreshTokenExpired();
  int32_t checkSsoToken();

  int32_t SetAccountData(const VykOzmFixedAccountInfo* fixed, const VykOzmLanguageCode* language);
  int32_t SetSsoToken(const VykOzmSsoToken* ssoToken, const VykOzmId* ozmId);
  int32_t SetAuthServerErrorFlag(uint32_t value);
  int32_t SetAccessToken(const VykOzmAccessToken* accessToken, const VykOzmIdToken* idToken,
                         const VykOzmFixedAccountInfo* fixed, const VykOzmVariableAccountInfo* variable,
                         const VykOzmParentalControlInfo* parental);
  int32_t SetTicket(const void* ticket, size_t length);
  int32_t SetRefreshToken(const VykOzmAccessToken* token);

  int32_t DestroyRefreshToken();
  int32_t DestroyAccountData();
  int32_t DestroySsoToken();
  int32_t DestroyAuthServerErrorFlag();
  int32_t DestroyAccessToken();
  int32_t DestroyTicket();

  int32_t BindAccount(const uint64_t* accountId, const VykOzmId* ozmId);
  int32_t CheckAccountId(uint64_t accountId);
  int32_t CheckOzmEnv();
  int32_t CanSignin();
  int32_t loadRegistryOzmEnv(VykOzmManagerOzmEnv* out);

  void changeTokenDataState(DataState state);
  void changeAccountDataState(DataState state);
  void changeSsoState(DataState state);
  void changeAuthServerErrorFlagState(DataState state);
  void changeAccessTokenState(DataState state);
  void changeTicketState(DataState state);
  static const char* getStateString(uint32_t state);

  bool isBound() const { return m_bound != 0; }
  int32_t userId() const { return m_userId; }
  UserDataStore& store() { return m_store; }

 private:
  // 0 when the refresh token is VALID, else the code of the invariant.
  int32_t refreshTokenGate() const;
  void dropTicket();
  void dropAccessToken();
  // Fixed info and language cleared, the account id kept in its place.
  void clearAccountData();
  int32_t compareOzmEnv(bool emptyMatches);

  int32_t m_userId;
  UserDataStore m_store;
  uint32_t m_bound;
  uint64_t m_accountId;
  uint32_t m_accountDataState;
  VykOzmFixedAccountInfo m_fixedAccountInfo;
  VykOzmLanguageCode m_lastAccountLanguage;
  VykOzmVariableAccountInfo m_variableAccountInfo;
  VykOzmParentalControlInfo m_parentalControlInfo;
  uint32_t m_ssoState;
  VykOzmSsoToken m_ssoToken;
  VykOzmId m_ozmId;
  uint32_t m_errorFlagState;
  uint32_t m_errorFlag;
  uint32_t m_accessTokenState;
  VykOzmAccessToken m_accessToken;
  VykOzmIdToken m_idToken;
  uint32_t m_ticketState;
  uint32_t m_ticketLength;
  uint8_t m_ticket[kVykOzmTicketSize];
  uint32_t m_refreshTokenState;
  VykOzmAccessToken m_refreshToken;
  VykOzmManagerOzmEnv m_ozmEnv;
};

// True while the network clock advanced by 10 minutes has not passed the
// expiry; a clock that cannot be read counts as passed.  The rule itself
// for a given clock reading is tokenValidAt.
bool tokenTickStillValid(VykRtcTick expiry);
bool tokenValidAt(VykRtcTick now, VykRtcTick expiry);

}  // namespace VykOzmManager
