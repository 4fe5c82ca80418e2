// The user data cache over fixture roots: what a user's files give at the
// start, the 10-minute margin of the access token, tickets and their own
// expiry, the refresh token that gates both, a clock that cannot be read,
// the environment, the binding and malformed stored records.
#include <cstring>

#include "ozm/libsrc/ozm_common/ozmext/ticket/ticket_builder.h"
#include "user_fixture.h"

using namespace ozmtest;
using VykOzmManager::UserData;

namespace {

const int32_t kNoRefresh = code(0x80550006);
const int32_t kNotBound = code(0x80559b08);
const int32_t kTooLong = code(0x80550005);
const int32_t kOtherEnv = code(0x80559b0c);

VykOzmFixedAccountInfo fixedInfo(uint64_t account, const char* onlineId) {
  VykOzmFixedAccountInfo f{};
  VykOzmManager::setFixedInfoAccountId(&f, account);
  VykOzmId id{};
  std::snprintf(id.onlineId.data, sizeof id.onlineId.data, "%s", onlineId);
  id.marker = 1;
  VykOzmManager::setFixedInfoOzmId(&f, id);
  return f;
}

VykOzmVariableAccountInfo variableInfo(const char* language, int8_t age) {
  VykOzmVariableAccountInfo v{};
  std::snprintf(reinterpret_cast<char*>(v.data), 16, "%s", language);
  v.data[VykOzmManager::kVariableInfoAgeOffset] = static_cast<uint8_t>(age);
  return v;
}

// A service ticket expiring `minutes` from the network clock.
std::vector<uint8_t> ticketExpiringIn(int64_t minutes) {
  vyk::test::ticket::TicketLayout layout;
  const VykRtcTick expiry = minutesFromNow(minutes);
  layout.expires = static_cast<int64_t>((expiry - kVykRtcTick1970) / 1000);
  layout.issued = layout.expires - 3600000;
  return vyk::test::ticket::buildTicket(layout);
}

class Cache : public UserFiles {
 protected:
  // A bound user with a valid refresh token and account data.
  void startSignedIn() {
    writeSignedIn(kBound, kBoundAccount, "PlayerOne");
    ASSERT_EQ(data_.Init(kBound), 0);
  }
  int32_t setAccess(VykRtcTick expiry) {
    const VykOzmAccessToken t = accessToken("access-1", expiry);
    const VykOzmIdToken id{};
    const VykOzmFixedAccountInfo f = fixedInfo(kBoundAccount, "PlayerOne");
    const VykOzmVariableAccountInfo v = variableInfo("de", 21);
    const VykOzmParentalControlInfo p{{1, 0, 1}};
    return data_.SetAccessToken(&t, &id, &f, &v, &p);
  }
  UserData data_;
};

TEST_F(Cache, StartFromTheUsersFiles) {
  startSignedIn();
  uint64_t account = 0;
  EXPECT_EQ(data_.GetAccountId(&account), 0);
  EXPECT_EQ(account, kBoundAccount);
  VykOzmAccessToken refresh{};
  EXPECT_EQ(data_.GetRefreshToken(&refresh), 0);
  EXPECT_STREQ(refresh.token, "refresh-PlayerOne");
  VykOzmFixedAccountInfo fixed{};
  EXPECT_EQ(data_.GetFixedAccountInfo(&fixed, true), 0);
  EXPECT_STREQ(VykOzmManager::fixedInfoOzmId(fixed).onlineId.data, "PlayerOne");
  VykOzmManagerOzmEnv env{};
  EXPECT_EQ(data_.GetOzmEnv(&env), 0);
  EXPECT_STREQ(env.data, "prod");
  EXPECT_EQ(data_.CheckOzmEnv(), 0);
  // Nothing of the access token or ticket until a server step stores one.
  EXPECT_EQ(data_.GetAccessToken(nullptr, nullptr, nullptr, nullptr), 2);
  EXPECT_EQ(data_.GetTicket(0, nullptr, nullptr), 2);
  EXPECT_EQ(data_.isAccessTokenExpired(), 1);
}

// Valid while the network clock advanced by 10 minutes has not passed the
// expiry; a stale token is still copied out.
TEST_F(Cache, AccessTokenTenMinuteMargin) {
  startSignedIn();
  const VykRtcTick now = networkNow();
  const VykRtcTick margin = 600ULL * 1000000ULL;
  EXPECT_TRUE(VykOzmManager::tokenValidAt(now, now + margin));
  EXPECT_FALSE(VykOzmManager::tokenValidAt(now, now + margin - 1));
  EXPECT_TRUE(VykOzmManager::tokenValidAt(now, now + margin + 1));

  struct Case {
    int64_t minutes;
    int32_t expected;
  };
  for (const Case& c : {Case{11, 0}, Case{60, 0}, Case{9, 1}, Case{-5, 1}}) {
    SCOPED_TRACE(c.minutes);
    ASSERT_EQ(setAccess(minutesFromNow(c.minutes)), 0);
    VykOzmAccessToken out{};
    VykOzmVariableAccountInfo variable{};
    VykOzmParentalControlInfo parental{};
    EXPECT_EQ(data_.GetAccessToken(&out, nullptr, &variable, &parental), c.expected);
    EXPECT_STREQ(out.token, "access-1");
    EXPECT_STREQ(reinterpret_cast<char*>(variable.data), "de");
    EXPECT_EQ(parental.data[2], 1);
    EXPECT_EQ(data_.isAccessTokenExpired(), c.expected);
    // Once read expired it stays expired, even with the clock moved back.
    if (c.expected == 1) {
      vykSimXomRtcSetOffset(-3600);
      EXPECT_EQ(data_.GetAccessToken(nullptr, nullptr, nullptr, nullptr), 1);
      vykSimXomRtcSetOffset(0);
    }
  }
  // The account data came with the token; its language too.
  VykOzmLanguageCode language{};
  EXPECT_EQ(data_.GetLastAccountLanguage(&language), 0);
  EXPECT_STREQ(language.data, "de");
}

// A network clock that cannot be read makes every valid token and ticket
// read as expired.
TEST_F(Cache, FailingNetworkClockExpiresEverything) {
  startSignedIn();
  ASSERT_EQ(setAccess(minutesFromNow(120)), 0);
  const std::vector<uint8_t> ticket = ticketExpiringIn(120);
  ASSERT_EQ(data_.SetTicket(ticket.data(), ticket.size()), 0);
  vykSimXomRtcSetStatus(0);
  EXPECT_EQ(data_.isTicketExpired(), 1);
  EXPECT_EQ(data_.GetAccessToken(nullptr, nullptr, nullptr, nullptr), 1);
  uint32_t length = 0;
  EXPECT_EQ(data_.GetTicket(0, &length, nullptr), 2);
  vykSimXomRtcSetStatus(kVykSimXomRtcStatusValid);
  // The expired ticket was dropped; the token stays, stale.
  EXPECT_EQ(data_.GetTicket(0, &length, nullptr), 2);
  EXPECT_EQ(data_.GetAccessToken(nullptr, nullptr, nullptr, nullptr), 1);
}

TEST_F(Cache, TicketLimitsAndItsOwnExpiry) {
  startSignedIn();
  std::vector<uint8_t> big(1537, 0x41);
  EXPECT_EQ(data_.SetTicket(big.data(), 1537), kTooLong);
  EXPECT_EQ(data_.SetTicket(nullptr, 10), code(0x80550003));
  EXPECT_EQ(data_.SetTicket(big.data(), 1536), 0);
  // Not a ticket the parser reads: it counts as expired.
  EXPECT_EQ(data_.GetTicket(2000, nullptr, big.data()), 2);

  const std::vector<uint8_t> ticket = ticketExpiringIn(120);
  ASSERT_EQ(data_.SetTicket(ticket.data(), ticket.size()), 0);
  std::vector<uint8_t> out(ticket.size() - 1, 0xcc);
  uint32_t length = 0;
  EXPECT_EQ(data_.GetTicket(out.size(), &length, out.data()), kTooLong);
  EXPECT_EQ(length, ticket.size());
  EXPECT_EQ(out[0], 0xcc);
  length = 0;
  EXPECT_EQ(data_.GetTicket(0, &length, nullptr), 0);
  EXPECT_EQ(length, ticket.size());
  out.assign(ticket.size(), 0);
  EXPECT_EQ(data_.GetTicket(out.size(), &length, out.data()), 0);
  EXPECT_EQ(out, ticket);

  // A ticket that expires within the margin, or has expired, is dropped.
  for (int64_t minutes : {9, -1}) {
    SCOPED_TRACE(minutes);
    const std::vector<uint8_t> stale = ticketExpiringIn(minutes);
    ASSERT_EQ(data_.SetTicket(stale.data(), stale.size()), 0);
    EXPECT_EQ(data_.isTicketExpired(), 1);
    EXPECT_EQ(data_.GetTicket(0, &length, nullptr), 2);
  }
  EXPECT_EQ(data_.DestroyTicket(), 0);
}

// The refresh token gates the access token and the ticket.
TEST_F(Cache, EmptyRefreshTokenLeavesNothingUsable) {
  writeToken(kBound, "", later());
  writeAccount(kBound, kBoundAccount, "PlayerOne");
  ASSERT_EQ(data_.Init(kBound), 0);
  EXPECT_EQ(data_.isRefreshTokenExpired(), 1);
  EXPECT_EQ(data_.GetRefreshToken(nullptr), kNoRefresh);
  EXPECT_EQ(data_.GetAccessToken(nullptr, nullptr, nullptr, nullptr), kNoRefresh);
  EXPECT_EQ(setAccess(minutesFromNow(60)), kNoRefresh);
  uint8_t byte = 1;
  EXPECT_EQ(data_.SetTicket(&byte, 1), kNoRefresh);
  EXPECT_EQ(data_.GetTicket(0, nullptr, nullptr), kNoRefresh);
  EXPECT_EQ(data_.SetRefreshToken(nullptr), kNoRefresh);
  EXPECT_EQ(data_.checkSsoToken(), kNoRefresh);
}

// Malformed stored records give nothing that could be read past its field.
TEST_F(Cache, MalformedTokenRecordsAreNotCached) {
  struct Case {
    const char* name;
    std::string after;
  };
  const Case cases[] = {
      {"token text without terminator", "--token-bytes " + hex(std::string(256, 'T')) + " --expiry 1"},
      {"environment of 24 characters", "--token t --env-bytes " + hex(std::string(24, 'e'))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    script(kBound, "", "token", c.after);
    UserData data;
    ASSERT_EQ(data.Init(kBound), 0);
    EXPECT_EQ(data.GetRefreshToken(nullptr), kNoRefresh);
    VykOzmManagerOzmEnv env{};
    EXPECT_EQ(data.GetOzmEnv(&env), code(0x80559b0a));
  }
}

TEST_F(Cache, MissingAccountFileGivesTheBindingAndCachedId) {
  writeToken(kBound, "refresh", later());
  ASSERT_EQ(data_.Init(kBound), 0);
  VykOzmFixedAccountInfo fixed;
  std::memset(&fixed, 0x77, sizeof fixed);
  EXPECT_EQ(data_.GetFixedAccountInfo(&fixed, true), code(0x80559b0a));
  EXPECT_EQ(data_.GetFixedAccountInfo(&fixed, false), 0);
  EXPECT_EQ(VykOzmManager::fixedInfoAccountId(fixed), kBoundAccount);
  EXPECT_EQ(VykOzmManager::fixedInfoOzmId(fixed).onlineId.data[0], 0);
  EXPECT_EQ(data_.GetFixedAccountInfo(nullptr, false), code(0x80550003));

  // The OzmId that SetSsoToken caches shows there, though the token is not kept.
  VykOzmSsoToken sso{};
  std::strcpy(sso.token, "sso");
  VykOzmId id{};
  std::strcpy(id.onlineId.data, "Cached");
  EXPECT_EQ(data_.SetSsoToken(&sso, &id), code(0x80559b00));
  EXPECT_EQ(data_.GetFixedAccountInfo(&fixed, false), 0);
  EXPECT_STREQ(VykOzmManager::fixedInfoOzmId(fixed).onlineId.data, "Cached");

  // Records equal to the cached ones change nothing, not even the state.
  VykOzmFixedAccountInfo same{};
  VykOzmManager::setFixedInfoAccountId(&same, kBoundAccount);
  const VykOzmLanguageCode none{};
  EXPECT_EQ(data_.SetAccountData(&same, &none), 0);
  EXPECT_EQ(data_.GetFixedAccountInfo(&fixed, true), code(0x80559b0a));
}

// SetSsoToken is refused by the store, yet leaves the environment it read,
// which CheckOzmEnv then compares.
TEST_F(Cache, SsoTokenRefusedButEnvironmentTaken) {
  writeToken(kBound, "refresh", later(), "other");
  ASSERT_EQ(data_.Init(kBound), 0);
  EXPECT_EQ(data_.CheckOzmEnv(), kOtherEnv);
  EXPECT_EQ(data_.CanSignin(), kOtherEnv);
  VykOzmSsoToken sso{};
  std::strcpy(sso.token, "sso-token");
  VykOzmId id{};
  EXPECT_EQ(data_.SetSsoToken(&sso, &id), code(0x80559b00));
  EXPECT_EQ(data_.GetSsoToken(&sso), kNoRefresh);
  EXPECT_EQ(data_.CheckOzmEnv(), 0);
  // An environment in other case is the same one.
  EXPECT_EQ(data_.GetOzmEnv(nullptr), code(0x80550003));
  EXPECT_EQ(data_.SetAuthServerErrorFlag(5), code(0x80559b00));
  uint32_t flag = 9;
  EXPECT_EQ(data_.GetAuthServerErrorFlag(&flag), 2);
  EXPECT_EQ(flag, 9u);
}

TEST_F(Cache, EnvironmentComparedWithoutCase) {
  writeToken(kBound, "refresh", later(), "PROD");
  ASSERT_EQ(data_.Init(kBound), 0);
  EXPECT_EQ(data_.CheckOzmEnv(), 0);
}

TEST_F(Cache, NoCachedEnvironment) {
  writeAccount(kBound, kBoundAccount, "PlayerOne");
  ASSERT_EQ(data_.Init(kBound), 0);
  EXPECT_EQ(data_.CanSignin(), 0);
  EXPECT_EQ(data_.CheckOzmEnv(), kOtherEnv);
}

TEST_F(Cache, AnUnboundUserHasNothing) {
  writeSignedIn(kUnbound, 0x55, "Nobody");
  ASSERT_EQ(data_.Init(kUnbound), 0);
  uint64_t account = 0;
  VykOzmFixedAccountInfo fixed{};
  VykOzmLanguageCode language{};
  VykOzmSsoToken sso{};
  VykOzmManagerOzmEnv env{};
  EXPECT_EQ(data_.GetAccountId(&account), kNotBound);
  EXPECT_EQ(data_.GetFixedAccountInfo(&fixed, false), kNotBound);
  EXPECT_EQ(data_.GetLastAccountLanguage(&language), kNotBound);
  EXPECT_EQ(data_.GetSsoToken(&sso), kNotBound);
  EXPECT_EQ(data_.GetAccessToken(nullptr, nullptr, nullptr, nullptr), kNotBound);
  EXPECT_EQ(data_.GetTicket(0, nullptr, nullptr), kNotBound);
  EXPECT_EQ(data_.GetRefreshToken(nullptr), kNotBound);
  EXPECT_EQ(data_.GetOzmEnv(&env), kNotBound);
  EXPECT_EQ(data_.GetOzmEnv(nullptr), code(0x80550003));
  EXPECT_EQ(data_.CheckAccountId(0x55), kNotBound);
  EXPECT_EQ(data_.checkSsoToken(), kNotBound);
  EXPECT_EQ(setAccess(minutesFromNow(60)), kNotBound);
  EXPECT_EQ(data_.isRefreshTokenExpired(), 1);
  for (auto destroy : {&UserData::DestroyRefreshToken, &UserData::DestroyAccountData, &UserData::DestroySsoToken,
                       &UserData::DestroyAccessToken, &UserData::DestroyTicket})
    EXPECT_EQ((data_.*destroy)(), 0);
}

TEST_F(Cache, ARefreshTokenIsReplacedNeverMade) {
  startSignedIn();
  VykOzmAccessToken empty{};
  EXPECT_EQ(data_.SetRefreshToken(&empty), 0);
  EXPECT_EQ(data_.GetRefreshToken(nullptr), 2);
  EXPECT_EQ(data_.GetRefreshToken(nullptr), kNoRefresh);
  VykOzmAccessToken again = accessToken("new", 1);
  EXPECT_EQ(data_.SetRefreshToken(&again), kNoRefresh);
}

TEST_F(Cache, DestroyingClearsWhatWasHeld) {
  startSignedIn();
  ASSERT_EQ(setAccess(minutesFromNow(60)), 0);
  EXPECT_EQ(data_.DestroyAccessToken(), 0);
  EXPECT_EQ(data_.GetAccessToken(nullptr, nullptr, nullptr, nullptr), 2);
  EXPECT_EQ(data_.DestroyAccountData(), 0);
  VykOzmFixedAccountInfo fixed{};
  EXPECT_EQ(data_.GetFixedAccountInfo(&fixed, true), code(0x80559b0a));
  EXPECT_EQ(data_.GetFixedAccountInfo(&fixed, false), 0);
  EXPECT_EQ(VykOzmManager::fixedInfoAccountId(fixed), kBoundAccount);
  EXPECT_EQ(data_.DestroyRefreshToken(), 0);
  EXPECT_EQ(data_.GetRefreshToken(nullptr), kNoRefresh);
}

// Binding cannot complete here (the store keeps no OzmId): a first binding
// is undone, an existing binding to the same account is kept.
TEST_F(Cache, BindingFailuresKeepOrUndo) {
  VykOzmId id{};
  std::strcpy(id.onlineId.data, "NewUser");
  {
    UserData unbound;
    ASSERT_EQ(unbound.Init(kUnbound), 0);
    const uint64_t account = 0x99;
    EXPECT_EQ(unbound.BindAccount(&account, &id), code(0x80559b00));
    EXPECT_FALSE(unbound.isBound());
    uint64_t kept = 1;
    EXPECT_EQ(vykUserServiceGetOzmAccountId(kUnbound, &kept), 0);
    EXPECT_EQ(kept, 0u);
    EXPECT_EQ(unbound.BindAccount(nullptr, &id), code(0x80550003));
  }
  startSignedIn();
  const uint64_t other = kSecondAccount;
  EXPECT_EQ(data_.BindAccount(&other, &id), code(0x80559b07));
  const uint64_t same = kBoundAccount;
  EXPECT_EQ(data_.BindAccount(&same, &id), code(0x80559b00));
  EXPECT_TRUE(data_.isBound());
  uint64_t account = 0;
  EXPECT_EQ(data_.GetAccountId(&account), 0);
  EXPECT_EQ(account, kBoundAccount);
  EXPECT_EQ(data_.CheckAccountId(kSecondAccount), code(0x80559b05));
  EXPECT_EQ(data_.CheckAccountId(kBoundAccount), 0);
}

TEST_F(Cache, StateTexts) {
  EXPECT_STREQ(UserData::getStateString(0), "NO_CACHED");
  EXPECT_STREQ(UserData::getStateString(1), "EXPIRED");
  EXPECT_STREQ(UserData::getStateString(2), "VALID");
  EXPECT_STREQ(UserData::getStateString(3), "UNKNOWN_STATE");
}

}  // namespace
