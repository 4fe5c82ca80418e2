// Result holders: which field each virtual getter copies and each accessor
// points to, their first values, the server-error copy, and the login
// request's holder reached through the request operations.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>

#include "manager_fixture.h"

using namespace vyk::ozm;
using namespace ozmtest;

namespace {

// Made pairs a new holder, typed as its base class, with sizeof its most-derived type, so `inside`
// can bound the whole object even though only a base pointer is kept.
struct Made {
  VykOzmManagerCoreResult* holder;
  size_t size;
};

// make<T> builds a value-initialised T with the allocator's placement new and records sizeof(T);
// holderCases keeps one instantiation per holder type as a plain function pointer.
template <typename T>
Made make(const VykOzmAllocator& a) {
  return {new (a) T(), sizeof(T)};
}

// One row per holder: type is the value h.type must hold after construction, and slots decides
// every expectation, since an accessor slot in the set means a non-null pointer into the object
// and an absent one means the base behaviour (null pointer, getter leaves the record alone).
struct HolderCase {
  uint32_t type;
  Made (*make)(const VykOzmAllocator&);
  std::set<int> slots;  // the virtual slots the holder overrides
};

// Slots shared by the account-bearing holders; the tests read 3/12 and 4/13 as getter/accessor
// pairs and slot 5 as the account-record getter.
const std::set<int> kAccount = {3, 4, 5, 12, 13, 14, 15, 16};

// Takes the base set by value, so kAccount itself is never changed; repeated numbers collapse
// because it is a set.
std::set<int> with(std::set<int> s, std::initializer_list<int> more) {
  s.insert(more);
  return s;
}

// Built once on first call. Example: type 5 is kAccount plus {2, 7, 9, 10, 18, 19}, so checkPair
// expects real fields for the SSO (2/10), access (3/12), id (4/13) and refresh (7/18) pairs and
// the base null for the auth code (6/17).
const std::vector<HolderCase>& holderCases() {
  static const std::vector<HolderCase> cases = {
      {1, make<VykOzmManagerCoreResultBind>, with(kAccount, {2, 10})},
      {2, make<VykOzmManagerCoreResultUpdateAccessToken>, with(kAccount, {7, 9, 18, 19})},
      {3, make<VykOzmManagerCoreResultUpdateAccessTokenAndTicket>, kAccount},
      {4, make<VykOzmManagerCoreResultUpdateTicket>, {}},
      {5, make<VykOzmManagerCoreResultValidateCredential>, with(kAccount, {2, 7, 9, 10, 18, 19})},
      {6, make<VykOzmManagerCoreResultValidateQrCodeSession>, with(kAccount, {2, 7, 9, 10, 18, 19})},
      {7, make<VykOzmManagerCoreResultCheckSignin>, with(kAccount, {7, 9, 18, 19})},
      {8, make<VykOzmManagerCoreResultGetAuthorizationCode>, {6, 17}},
      {9, make<VykOzmManagerCoreResultGetAuthorizationCodeRedirect>, {}},
      {10, make<VykOzmManagerCoreResultGetAppAccessToken>, {3, 4, 12, 13}},
      {14, make<VykOzmManagerCoreResultCheckSystemUpdate>, {}},
      {15, make<VykOzmManagerCoreResultCheckTitlePatch>, {}},
      {16, make<VykOzmManagerCoreResultPfAuth>, {}},
  };
  return cases;
}

// Whether p lies inside the holder's own object.
bool inside(const void* p, const Made& m, size_t size) {
  // True only when the whole range [p, p + size) lies within [holder, holder + m.size). With a
  // 64-byte holder at 0x1000, a 16-byte field at 0x1030 ends exactly at 0x1040 and passes; one at
  // 0x1031 fails.
  auto* b = reinterpret_cast<const char*>(m.holder);
  auto* q = static_cast<const char*>(p);
  return q >= b && q + size <= b + m.size;
}

template <typename T>
T filled(uint8_t byte) {
  // Every byte, padding included, is overwritten, so byte comparisons with `same` see a known
  // pattern everywhere.
  T t;
  std::memset(&t, byte, sizeof t);
  return t;
}

template <typename T>
bool same(const T& a, const T& b) {
  // Raw byte comparison, padding included, which is why the values it checks are built by filled
  // or memset.
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Writes a marker through the accessor and reads it back through the
// getter; a base slot pair gives null and leaves the caller's record alone.
template <typename T>
void checkPair(const Made& m, const std::set<int>& slots, int getterSlot, int accessorSlot,
               T* (VykOzmManagerCoreResult::*accessor)(),
               void (VykOzmManagerCoreResult::*getter)(T*)) {
  // Labels any failure with the getter/accessor slot pair under test.
  SCOPED_TRACE("slots " + std::to_string(getterSlot) + "/" + std::to_string(accessorSlot));
  VykOzmManagerCoreResult& h = *m.holder;
  T* field = (h.*accessor)();
  // 0xee is a sentinel: if the getter writes anything into out, the byte comparison below fails.
  T out = filled<T>(0xee);
  // Accessor slot not overridden: the base accessor must return null and the base getter must
  // leave the caller's record exactly as it was.
  if (slots.count(accessorSlot) == 0) {
    EXPECT_EQ(field, nullptr);
    (h.*getter)(&out);
    EXPECT_TRUE(same(out, filled<T>(0xee)));
    return;
  }
  ASSERT_NE(field, nullptr);
  // The field must be the holder's own member, not storage elsewhere.
  EXPECT_TRUE(inside(field, m, sizeof(T)));
  *field = filled<T>(static_cast<uint8_t>(accessorSlot));
  (h.*getter)(&out);
  // The marker byte is the accessor slot number, e.g. 12 for the access token, so a getter copying
  // from another field shows different bytes.
  EXPECT_TRUE(same(out, filled<T>(static_cast<uint8_t>(accessorSlot))));
  (h.*getter)(nullptr);  // a null record is skipped
}

}  // namespace

TEST_F(ManagerHeap, EachHolderOverridesItsOwnSlots) {
  for (const HolderCase& c : holderCases()) {
    SCOPED_TRACE("type " + std::to_string(c.type));
    Made m = c.make(allocator());
    ASSERT_NE(m.holder, nullptr);
    VykOzmManagerCoreResult& h = *m.holder;
    // The constructor alone must have set the type tag.
    EXPECT_EQ(h.type, c.type);
    checkPair(m, c.slots, 2, 10, &VykOzmManagerCoreResult::SsoToken, &VykOzmManagerCoreResult::GetSsoToken);
    checkPair(m, c.slots, 3, 12, &VykOzmManagerCoreResult::AccessToken,
              &VykOzmManagerCoreResult::GetAccessToken);
    checkPair(m, c.slots, 4, 13, &VykOzmManagerCoreResult::IdToken, &VykOzmManagerCoreResult::GetIdToken);
    checkPair(m, c.slots, 6, 17, &VykOzmManagerCoreResult::AuthCode, &VykOzmManagerCoreResult::GetAuthCode);
    checkPair(m, c.slots, 7, 18, &VykOzmManagerCoreResult::RefreshToken,
              &VykOzmManagerCoreResult::GetRefreshToken);

    // Slot 5 and its three accessors.
    auto fixed = filled<VykOzmFixedAccountInfo>(0xee);
    auto variable = filled<VykOzmVariableAccountInfo>(0xee);
    auto parental = filled<VykOzmParentalControlInfo>(0xee);
    // Slot 5 alone decides whether all three account records exist.
    if (c.slots.count(5)) {
      ASSERT_NE(h.FixedAccountInfo(), nullptr);
      EXPECT_TRUE(inside(h.FixedAccountInfo(), m, sizeof fixed));
      EXPECT_TRUE(inside(h.VariableAccountInfo(), m, sizeof variable));
      EXPECT_TRUE(inside(h.ParentalControlInfo(), m, sizeof parental));
      *h.FixedAccountInfo() = filled<VykOzmFixedAccountInfo>(1);
      *h.VariableAccountInfo() = filled<VykOzmVariableAccountInfo>(2);
      *h.ParentalControlInfo() = filled<VykOzmParentalControlInfo>(3);
      // A null variable record still lets the other two through.
      h.GetAccountInfo(&fixed, nullptr, &parental);
      // Bytes 1, 2 and 3 were written to the three records, so a getter that swapped them fails
      // here; the variable record stays 0xee because null was passed for it.
      EXPECT_TRUE(same(fixed, filled<VykOzmFixedAccountInfo>(1)));
      EXPECT_TRUE(same(variable, filled<VykOzmVariableAccountInfo>(0xee)));
      EXPECT_TRUE(same(parental, filled<VykOzmParentalControlInfo>(3)));
      // Only the variable record is requested; its copy must arrive on its own.
      h.GetAccountInfo(nullptr, &variable, nullptr);
      EXPECT_TRUE(same(variable, filled<VykOzmVariableAccountInfo>(2)));
    } else {
      // Base holder: all three accessors give null and the getter leaves the caller's records
      // untouched.
      EXPECT_EQ(h.FixedAccountInfo(), nullptr);
      EXPECT_EQ(h.VariableAccountInfo(), nullptr);
      EXPECT_EQ(h.ParentalControlInfo(), nullptr);
      h.GetAccountInfo(&fixed, &variable, &parental);
      EXPECT_TRUE(same(fixed, filled<VykOzmFixedAccountInfo>(0xee)));
    }

    // Refresh flag (slots 9 and 19); the SSO flag is never overridden.
    EXPECT_FALSE(h.IsSetRefreshToken());
    h.SetRefreshToken(true);
    // Only a holder overriding slot 19 keeps the flag: type 2 lists 19 and reads true afterwards,
    // type 3 does not and stays false.
    EXPECT_EQ(h.IsSetRefreshToken(), c.slots.count(19) == 1);
    h.SetSsoToken();
    // Holds for every table entry: none makes SetSsoToken change IsSetSsoToken.
    EXPECT_FALSE(h.IsSetSsoToken());
    delete m.holder;
  }
}

TEST_F(ManagerHeap, HoldersStartWithTheirFirstValues) {
  for (const HolderCase& c : holderCases()) {
    SCOPED_TRACE("type " + std::to_string(c.type));
    Made m = c.make(allocator());
    const VykOzmManagerServerError zero{};
    // Every holder's server-error record starts as all-zero bytes.
    EXPECT_TRUE(same(m.holder->serverError, zero));
    // Only holders with a refresh-token field are checked: flag clear and token zeroed.
    if (m.holder->RefreshToken() != nullptr) {
      EXPECT_FALSE(m.holder->IsSetRefreshToken());
      EXPECT_TRUE(same(*m.holder->RefreshToken(), VykOzmAccessToken{}));
    }
    delete m.holder;
  }
  auto* both = new (allocator()) VykOzmManagerCoreResultUpdateAccessTokenAndTicket();
  EXPECT_EQ(both->ticketLength, 0u);
  // OR of the first and last ticket bytes is zero only when both are zero.
  EXPECT_EQ(both->ticket[0] | both->ticket[kVykOzmTicketSize - 1], 0);
  delete both;
  auto* ticket = new (allocator()) VykOzmManagerCoreResultUpdateTicket();
  EXPECT_EQ(ticket->ticketLength, 0u);
  delete ticket;
  auto* redirect = new (allocator()) VykOzmManagerCoreResultGetAuthorizationCodeRedirect();
  EXPECT_EQ(redirect->url, nullptr);
  EXPECT_EQ(redirect->urlCapacity, 0u);
  delete redirect;  // no buffer to return
  auto* update = new (allocator()) VykOzmManagerCoreResultCheckSystemUpdate();
  EXPECT_FALSE(update->updateNeeded);
  // The level's first value is 6, not zero.
  EXPECT_EQ(update->level, 6);
  delete update;
  auto* patch = new (allocator()) VykOzmManagerCoreResultCheckTitlePatch();
  EXPECT_FALSE(patch->flag0);
  EXPECT_FALSE(patch->flag1);
  delete patch;
  auto* pf = new (allocator()) VykOzmManagerCoreResultPfAuth();
  EXPECT_EQ(pf->length, 0u);
  delete pf;
}

// ---------------------------------------------------------------------------
// Server-error copy.

TEST(ServerErrorCopy, CutsTextAndDescriptionWithTheirTerminator) {
  VykOzmAuthCoreServerError core{};
  core.errorFlag = 1;
  core.httpStatus = 2;
  core.serverErrorFlag = 3;
  core.errorCode = -7;
  std::memset(core.errorText, 't', sizeof core.errorText);  // no terminator at all
  std::memset(core.errorDescription, 'd', sizeof core.errorDescription);
  VykOzmManagerServerError out;
  // Every output byte starts as 0xee, so any field the copy skipped would show.
  std::memset(&out, 0xee, sizeof out);
  ASSERT_EQ(copyAuthCoreServerError(&core, &out), 0);
  // word0 comes from errorFlag and word1 from httpStatus.
  EXPECT_EQ(out.word0, 1u);
  EXPECT_EQ(out.word1, 2u);
  EXPECT_EQ(out.errorCode, -7);
  // The sources hold no terminator, yet the copies stop at 32 and 128 characters and are
  // terminated, so the output arrays hold at least 33 and 129 bytes.
  EXPECT_EQ(std::string(out.errorText), std::string(32, 't'));
  EXPECT_EQ(std::string(out.errorDescription), std::string(128, 'd'));

  // The token form has no description: the copy replaces the 128 'd' characters left from above
  // with an empty string.
  VykOzmAuthTokenServerError token{};
  token.errorCode = 400;
  std::strcpy(token.errorText, "short");
  ASSERT_EQ(copyAuthTokenServerError(&token, &out), 0);
  EXPECT_STREQ(out.errorText, "short");
  EXPECT_STREQ(out.errorDescription, "");
  EXPECT_EQ(out.errorCode, 400);
}

// Any null pointer argument returns kManagerErrorInvalidArgument, prints exactly one tagged line
// on stdout and leaves the output bytes as they were.
TEST(ServerErrorCopy, ANullSideLogsAndCopiesNothing) {
  VykOzmAuthCoreServerError core{};
  core.errorCode = 5;
  VykOzmManagerServerError out;
  std::memset(&out, 0xee, sizeof out);
  const VykOzmManagerServerError before = out;
  struct Case {
    const char* line;
    std::function<int32_t()> call;
  };
  const Case cases[] = {
      {"[OzmMgrCore\t] copyAuthCoreServerError() Invalid arguments\n",
       [&] { return copyAuthCoreServerError(nullptr, &out); }},
      {"[OzmMgrCore\t] copyAuthCoreServerError() Invalid arguments\n",
       [&] { return copyAuthCoreServerError(&core, nullptr); }},
      {"[OzmMgrCore\t] copyAuthTokenServerError() Invalid arguments\n",
       [&] { return copyAuthTokenServerError(nullptr, &out); }},
  };
  for (const Case& c : cases) {
    // Capturing per call lets each case's log line be compared exactly.
    testing::internal::CaptureStdout();
    EXPECT_EQ(c.call(), kManagerErrorInvalidArgument);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
    EXPECT_TRUE(same(out, before));
  }
}

// ---------------------------------------------------------------------------
// The login request's holder, through the request operations.

namespace {

// Stands in for the sign-in service's login-request holder.
class LoginHolder : public VykOzmManagerCoreResult {
 public:
  // The login-request type is what the request operations check for; every getter and accessor
  // below is overridden onto this object's own members, so writes through the operations are
  // visible in the fields.
  LoginHolder() : VykOzmManagerCoreResult(kVykOzmManagerCoreResultLoginRequest) {}
  void GetSsoToken(VykOzmSsoToken* out) override {
    if (out) *out = sso;
  }
  void GetAccessToken(VykOzmAccessToken* out) override {
    if (out) *out = access;
  }
  void GetIdToken(VykOzmIdToken* out) override {
    if (out) *out = id;
  }
  void GetAccountInfo(VykOzmFixedAccountInfo* f, VykOzmVariableAccountInfo* v,
                      VykOzmParentalControlInfo* p) override {
    if (f) *f = fixed;
    if (v) *v = variable;
    if (p) *p = parental;
  }
  void GetAuthCode(VykOzmAuthorizationCode* out) override {
    if (out) *out = code;
  }
  // The SSO flag is overridden here, so GetSsoToken's answer follows SetSsoToken.
  bool IsSetSsoToken() override { return ssoSet; }
  void SetSsoToken() override { ssoSet = true; }
  VykOzmSsoToken* SsoToken() override { return &sso; }
  VykOzmAccessToken* AccessToken() override { return &access; }
  VykOzmIdToken* IdToken() override { return &id; }
  VykOzmFixedAccountInfo* FixedAccountInfo() override { return &fixed; }
  VykOzmVariableAccountInfo* VariableAccountInfo() override { return &variable; }
  VykOzmParentalControlInfo* ParentalControlInfo() override { return &parental; }
  VykOzmAuthorizationCode* AuthCode() override { return &code; }

  VykOzmSsoToken sso{};
  VykOzmAccessToken access{};
  VykOzmIdToken id{};
  VykOzmFixedAccountInfo fixed{};
  VykOzmVariableAccountInfo variable{};
  VykOzmParentalControlInfo parental{};
  VykOzmAuthorizationCode code{};
  bool ssoSet = false;
};

}  // namespace

TEST_F(ManagerCore, LoginRequestOperationsWorkThroughItsHolder) {
  const int32_t login = vykOzmManagerCoreCreateLoginRequest(3);
  // A plain request, used to show that the login-only operations refuse it.
  const int32_t plain = vykOzmManagerCoreCreateRequest();
  auto access = filled<VykOzmAccessToken>('a');
  auto id = filled<VykOzmIdToken>('i');
  auto sso = filled<VykOzmSsoToken>('s');

  // No holder yet, or not a login request: refused.
  EXPECT_EQ(_vykOzmManagerRequestSetAccessToken(login, &access, &id), kManagerErrorInvalidArgument);
  // The set of the access token above was refused because no holder was attached yet.
  auto* holder = new (allocator()) LoginHolder();
  ASSERT_EQ(_vykOzmManagerRequestSetResult(login, 0, holder), 0);
  // The plain request gets a Bind holder, yet setting an access token is still refused because it
  // is not a login request.
  ASSERT_EQ(_vykOzmManagerRequestSetResult(plain, 0, new (allocator()) VykOzmManagerCoreResultBind()), 0);
  EXPECT_EQ(_vykOzmManagerRequestSetAccessToken(plain, &access, &id), kManagerErrorInvalidArgument);

  EXPECT_EQ(_vykOzmManagerRequestSetAccessToken(login, &access, &id), 0);
  // Both tokens land in the holder's own members.
  EXPECT_TRUE(same(holder->access, access));
  EXPECT_TRUE(same(holder->id, id));
  VykOzmAccessToken accessOut{};
  // A null id-token output is accepted and skipped.
  EXPECT_EQ(_vykOzmManagerRequestGetAccessToken(login, &accessOut, nullptr), 0);
  EXPECT_TRUE(same(accessOut, access));

  VykOzmSsoToken ssoOut{};
  // Until SetSsoToken sets ssoSet, reading the SSO token answers kManagerErrorNoAccountText.
  EXPECT_EQ(_vykOzmManagerRequestGetSsoToken(login, &ssoOut), kManagerErrorNoAccountText);
  EXPECT_EQ(_vykOzmManagerRequestSetSsoToken(login, &sso), 0);
  EXPECT_EQ(_vykOzmManagerRequestGetSsoToken(login, &ssoOut), 0);
  EXPECT_TRUE(same(ssoOut, sso));

  auto fixed = filled<VykOzmFixedAccountInfo>(4);
  auto parental = filled<VykOzmParentalControlInfo>(5);
  auto variable = filled<VykOzmVariableAccountInfo>(6);
  // The three records are stored together: a missing one is refused.
  EXPECT_EQ(_vykOzmManagerRequestSetAccountInfo(login, &fixed, nullptr, &parental), kManagerErrorInvalidArgument);
  // The refused set wrote none of the three records.
  EXPECT_TRUE(same(holder->fixed, VykOzmFixedAccountInfo{}));
  EXPECT_EQ(_vykOzmManagerRequestSetAccountInfo(login, &fixed, &variable, &parental), 0);
  VykOzmFixedAccountInfo fixedOut{};
  // Pre-filled with 9 to show the get overwrites it; the null parental output is skipped.
  VykOzmVariableAccountInfo variableOut = filled<VykOzmVariableAccountInfo>(9);
  EXPECT_EQ(_vykOzmManagerRequestGetAccountInfo(login, &fixedOut, &variableOut, nullptr), 0);
  EXPECT_TRUE(same(fixedOut, fixed));
  EXPECT_TRUE(same(variableOut, variable));

  // The code is written straight into the holder; the get reads it back through GetAuthCode.
  holder->code = filled<VykOzmAuthorizationCode>('c');
  VykOzmAuthorizationCode codeOut{};
  EXPECT_EQ(_vykOzmManagerRequestGetAuthCode(login, &codeOut), 0);
  EXPECT_TRUE(same(codeOut, holder->code));
  // Id 0 is refused.
  EXPECT_EQ(_vykOzmManagerRequestGetAuthCode(0, &codeOut), kManagerErrorInvalidArgument);
}
