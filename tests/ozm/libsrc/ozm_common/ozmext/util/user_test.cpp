// Local users: registration and account ids from the user service.
#include <gtest/gtest.h>

#include "ozm/libsrc/ozm_common/ozmext/util/ozm_util.h"
#include "platform/vyk_user_service.h"
#include "support/registry_fixture.h"

namespace {

using vyk::ozm::User;

// Turns an unsigned result constant into the int32_t the calls return.
constexpr int32_t code(uint32_t c) { return static_cast<int32_t>(c); }

// Slot 0: user 0x10000003 with account 0x1000000000000003; slot 1: user
// 0x10000001 with account 0 (none).
constexpr char kUsers[] = R"(
0x2a447ca1 int 0x10000003
0x1aa7692d binary 0300000000000010
0xab9c21ee int 0x10000001
0x2a4578a1 binary 0000000000000000
)";

class OzmUser : public ::testing::Test {
 protected:
  // The registry must be loaded before the service starts. Stopping the service afterwards leaves
  // OzmUserStopped with no running service.
  void SetUp() override {
    vyk::test::loadRegistry(kUsers);
    ASSERT_EQ(vykUserServiceInitialize(), 0);
  }
  void TearDown() override { vykUserServiceTerminate(); }
};

TEST_F(OzmUser, FindsOnlyRegisteredUsers) {
  User user;
  // A default-constructed User has id -1.
  EXPECT_EQ(user.GetUserId(), -1);
  ASSERT_EQ(User::GetUser(0x10000003, &user), 0);
  EXPECT_EQ(user.GetUserId(), 0x10000003);
  User other(user);
  EXPECT_EQ(other.GetUserId(), 0x10000003);
  // Failed lookups, including one for -1, leave the User as it was.
  EXPECT_EQ(User::GetUser(0x10000002, &user), code(0x80559e2a));
  EXPECT_EQ(User::GetUser(-1, &user), code(0x80559e2a));  // the empty entries' mark
  EXPECT_EQ(user.GetUserId(), 0x10000003);
}

TEST_F(OzmUser, AccountIds) {
  User with(0x10000003);
  User without(0x10000001);
  User stranger(0x10000009);
  uint64_t account = 7;
  ASSERT_EQ(with.GetAccountId(&account), 0);
  EXPECT_EQ(account, 0x1000000000000003ULL);
  // For the slot whose account is 0, GetAccountId refuses but still writes 0, while
  // GetAccountIdFromRegistory returns success. A user with no slot gets the service's error from
  // both account calls.
  EXPECT_EQ(without.GetAccountId(&account), code(0x80559e2b));
  EXPECT_EQ(account, 0u);
  EXPECT_EQ(without.GetAccountIdFromRegistory(&account), 0);
  EXPECT_EQ(stranger.GetAccountId(&account), code(0x80960105));
  bool has = false;
  ASSERT_EQ(with.HasAccountId(&has), 0);
  EXPECT_TRUE(has);
  ASSERT_EQ(without.HasAccountId(&has), 0);
  EXPECT_FALSE(has);
  EXPECT_EQ(stranger.HasAccountId(&has), code(0x80960105));
}

TEST(OzmUserStopped, ServiceErrorsArePassedOn) {
  User user;
  // No fixture runs here, so the service is not initialised and its error reaches the caller
  // unchanged.
  EXPECT_EQ(User::GetUser(0x10000003, &user), code(0x80960002));
  bool has = true;
  EXPECT_EQ(User(0x10000003).HasAccountId(&has), code(0x80960002));
}

}  // namespace
