// The login request's holder: a new one holds nothing, its flags, and the
// account records copied one by one.
#include <gtest/gtest.h>

#include <cstring>

#include "manager_fixture.h"

using namespace ozmtest;

namespace {

// Tests of the login-request result holder, each made with placement new on the manager's
// allocator through make(), inspected, then deleted. TearDown checks that the heap's live count is
// back at zero before the base teardown, so a holder left undeleted, or a block one of its calls
// leaves behind, fails the test. The cases cover the empty state, the set and clear flags with
// null destinations, and account records copied only into the destinations given.
class LoginHolder : public ManagerHeap {
 protected:
  void TearDown() override {
    EXPECT_EQ(_vykOzmManagerGetLiveCount(0), 0);
    ManagerHeap::TearDown();
  }
  VykOzmManagerCoreResultLoginRequest* make() { return new (allocator()) VykOzmManagerCoreResultLoginRequest(); }
};

TEST_F(LoginHolder, NewHolderHoldsNothing) {
  VykOzmManagerCoreResultLoginRequest* h = make();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->type, kVykOzmManagerCoreResultLoginRequest);
  EXPECT_FALSE(h->IsSetSsoToken());
  EXPECT_FALSE(h->IsSetRefreshToken());
  EXPECT_FALSE(h->isSetEmail);
  const VykOzmLoginId empty{};
  EXPECT_EQ(std::memcmp(&h->email, &empty, sizeof empty), 0);
  // Filled with 0x33 so that a zero first byte can only come from GetRefreshToken writing the
  // empty holder's token.
  VykOzmAccessToken refresh;
  std::memset(&refresh, 0x33, sizeof refresh);
  h->GetRefreshToken(&refresh);
  EXPECT_EQ(refresh.token[0], 0);
  delete h;
}

TEST_F(LoginHolder, FlagsSetAndCleared) {
  VykOzmManagerCoreResultLoginRequest* h = make();
  ASSERT_NE(h, nullptr);
  std::strcpy(h->SsoToken()->token, "sso");
  // Set twice: a second set must leave the flag set, not toggle it.
  h->SetSsoToken();
  h->SetSsoToken();
  EXPECT_TRUE(h->IsSetSsoToken());
  VykOzmSsoToken sso{};
  h->GetSsoToken(&sso);
  EXPECT_STREQ(sso.token, "sso");
  std::strcpy(h->RefreshToken()->token, "refresh");
  h->SetRefreshToken(true);
  EXPECT_TRUE(h->IsSetRefreshToken());
  h->SetRefreshToken(false);
  EXPECT_FALSE(h->IsSetRefreshToken());
  // Each getter is called with a null destination; the test passes as long as none of them faults.
  h->GetSsoToken(nullptr);
  h->GetAccessToken(nullptr);
  h->GetIdToken(nullptr);
  h->GetAuthCode(nullptr);
  h->GetRefreshToken(nullptr);
  delete h;
}

TEST_F(LoginHolder, AccountRecordsCopiedOneByOne) {
  VykOzmManagerCoreResultLoginRequest* h = make();
  ASSERT_NE(h, nullptr);
  std::memset(h->FixedAccountInfo()->data, 0x11, sizeof h->FixedAccountInfo()->data);
  std::memset(h->VariableAccountInfo()->data, 0x22, sizeof h->VariableAccountInfo()->data);
  std::memset(h->ParentalControlInfo()->data, 0x01, sizeof h->ParentalControlInfo()->data);
  VykOzmFixedAccountInfo fixed;
  VykOzmVariableAccountInfo variable;
  VykOzmParentalControlInfo parental;
  std::memset(&fixed, 0x77, sizeof fixed);
  std::memset(&variable, 0x77, sizeof variable);
  std::memset(&parental, 0x77, sizeof parental);
  // The 0x77 fill marks what a call writes: only the non-null destinations change, so here fixed
  // and parental keep their fill.
  h->GetAccountInfo(nullptr, &variable, nullptr);
  EXPECT_EQ(variable.data[80], 0x22);
  EXPECT_EQ(fixed.data[0], 0x77);
  EXPECT_EQ(parental.data[0], 0x77);
  h->GetAccountInfo(&fixed, nullptr, &parental);
  // Indices 119, 80 and 2 are sample bytes inside each record, not its bounds.
  EXPECT_EQ(fixed.data[119], 0x11);
  EXPECT_EQ(parental.data[2], 0x01);
  delete h;
}

}  // namespace
