// The local user table over small registry files: loading, listing, field
// access by info type, buffer sizes and the home paths.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/vyk_registry.h"
#include "platform/vyk_user_service.h"
#include "support/registry_fixture.h"

namespace {

constexpr int32_t code(uint32_t c) { return static_cast<int32_t>(c); }

// Slots 0..2 hold three users out of order; slot 3 holds 0, slot 4 a
// negative id with a name and account, slot 5 a guest-range id.
constexpr char kThreeUsers[] = R"(
0x2a447ca1 int 0x10000003
0x239d256c string:17 Third
0x1aa7692d binary 0300000000000010
0xab9d90ef int 7
0xab9c21ee int 0x10000001
0x6bacc67d string:17 "sixteen chars..."
0x2a4578a1 binary 0100000000000010
0xe9d1e224 int 0x10000002
0x7a23f2a5 string:17 Second
0x239e266c int 0
0x276d51e3 string:17 Ghost
0xe9d0e624 binary 0000000000000000
0x6ba9c57d int -5
0xe4a01f27 string:17 Negative
0x2399226c binary 0500000000000010
0x7a24f1a5 int 0x20000001
)";

class UserService : public ::testing::Test {
 protected:
  void SetUp() override {
    vyk::test::loadRegistry(kThreeUsers);
    ASSERT_EQ(vykUserServiceInitialize(), 0);
  }
  void TearDown() override { vykUserServiceTerminate(); }
};

TEST_F(UserService, ListsRegisteredIdsSortedAndSkipsEmptySlots) {
  VykUserServiceRegisteredUserIdList list;
  std::memset(&list, 0x55, sizeof list);
  ASSERT_EQ(vykUserServiceGetRegisteredUserIdList(&list), 0);
  EXPECT_EQ(list.userId[0], 0x10000001);
  EXPECT_EQ(list.userId[1], 0x10000002);
  EXPECT_EQ(list.userId[2], 0x10000003);
  // The guest-range id in a home slot is not a registered user either.
  for (int i = 3; i < kVykUserServiceMaxUsers; ++i) EXPECT_EQ(list.userId[i], -1) << i;
  EXPECT_EQ(vykUserServiceGetRegisteredUserIdList(nullptr), code(0x80960005));
}

TEST_F(UserService, SlotsWithoutAUserKeepNoNameOrAccount) {
  char name[kVykUserNameSize];
  // Slot 3 (id 0) and slot 4 (id -5) are no users: their fields were never
  // loaded and neither id reaches a slot.
  EXPECT_EQ(vykUserServiceGetUserName(0, name, sizeof name), code(0x80960105));
  EXPECT_EQ(vykUserServiceGetUserName(-5, name, sizeof name), code(0x80960105));
  EXPECT_EQ(vykUserServiceGetUserName(-1, name, sizeof name), code(0x80960105));
  int32_t user = 42;
  EXPECT_EQ(vykUserServiceGetUserIdByOzmAccountId(0x1000000000000005ULL, &user),
            code(0x80960105));
  EXPECT_EQ(user, 42);
}

TEST_F(UserService, ReadsLoadedNamesAndAccountIds) {
  char name[kVykUserNameSize];
  ASSERT_EQ(vykUserServiceGetUserName(0x10000003, name, sizeof name), 0);
  EXPECT_STREQ(name, "Third");
  ASSERT_EQ(vykUserServiceGetUserName(0x10000001, name, sizeof name), 0);
  EXPECT_STREQ(name, "sixteen chars...");
  uint64_t account = 0;
  ASSERT_EQ(vykUserServiceGetOzmAccountId(0x10000003, &account), 0);
  EXPECT_EQ(account, 0x1000000000000003ULL);
  int32_t user = 0;
  ASSERT_EQ(vykUserServiceGetUserIdByOzmAccountId(0x1000000000000001ULL, &user), 0);
  EXPECT_EQ(user, 0x10000001);
}

TEST_F(UserService, UnknownUserLeavesOutputUntouched) {
  uint64_t account = 0x1234;
  EXPECT_EQ(vykUserServiceGetOzmAccountId(0x10000009, &account), code(0x80960105));
  EXPECT_EQ(account, 0x1234u);
  char buffer[kVykUserNameSize] = "keep";
  EXPECT_EQ(vykUserServiceGetUserName(0x10000009, buffer, sizeof buffer), code(0x80960105));
  EXPECT_STREQ(buffer, "keep");
}

TEST_F(UserService, AccountIdIsSetInMemoryAndFoundBack) {
  ASSERT_EQ(vykUserServiceSetOzmAccountId(0x10000002, 0xabcdef0123456789ULL), 0);
  int32_t user = 0;
  ASSERT_EQ(vykUserServiceGetUserIdByOzmAccountId(0xabcdef0123456789ULL, &user), 0);
  EXPECT_EQ(user, 0x10000002);
  // The registry is not written: a new instance loads the old value.
  ASSERT_EQ(vykUserServiceTerminate(), 0);
  ASSERT_EQ(vykUserServiceInitialize(), 0);
  EXPECT_EQ(vykUserServiceGetUserIdByOzmAccountId(0xabcdef0123456789ULL, &user),
            code(0x80960105));
}

TEST_F(UserService, StringBuffersMustHoldTheWholeField) {
  struct Case {
    uint32_t type;
    size_t smallest;
  };
  const Case cases[] = {{0, 17}, {1, 16}, {7, 32}, {0x101, 65}, {0x606, 32}, {0x60a, 41},
                        {0x60b, 41}};
  char buffer[128];
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(vykUserServiceGetUserInfoString(0x10000001, c.type, buffer, c.smallest - 1),
              code(0x8096000a));
    EXPECT_EQ(vykUserServiceGetUserInfoString(0x10000001, c.type, buffer, c.smallest), 0);
  }
  EXPECT_EQ(vykUserServiceGetUserName(0x10000001, buffer, 16), code(0x8096000a));
  EXPECT_EQ(vykUserServiceGetUserInfoString(0x10000001, 0x99, buffer, sizeof buffer),
            code(0x80960005));
  EXPECT_EQ(vykUserServiceGetUserName(0x10000001, nullptr, 17), code(0x80960005));
  EXPECT_EQ(vykUserServiceSetUserName(0x10000001, nullptr), code(0x80960005));
}

// A text at or beyond a field's width keeps width - 1 characters and its
// terminator, and reads back terminated in a buffer of exactly that size.
TEST_F(UserService, FullWidthTextsStayTerminated) {
  struct Case {
    uint32_t type;
    size_t width;
  };
  const Case cases[] = {{0, 17}, {1, 16}, {7, 32}, {0x101, 65}, {0x606, 32}, {0x60a, 41},
                        {0x60b, 41}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    const std::string text(c.width + 3, 'x');
    ASSERT_EQ(vykUserServiceSetUserInfoString(0x10000002, c.type, text.c_str()), 0);
    std::string buffer(c.width, '#');
    ASSERT_EQ(vykUserServiceGetUserInfoString(0x10000002, c.type, buffer.data(), c.width), 0);
    EXPECT_EQ(std::strlen(buffer.c_str()), c.width - 1);
    // A shorter text replaces it whole.
    ASSERT_EQ(vykUserServiceSetUserInfoString(0x10000002, c.type, "ab"), 0);
    ASSERT_EQ(vykUserServiceGetUserInfoString(0x10000002, c.type, buffer.data(), c.width), 0);
    EXPECT_STREQ(buffer.c_str(), "ab");
  }
}

TEST_F(UserService, NumericFieldsByInfoType) {
  int32_t v = 0;
  // 32-bit fields keep their value.
  for (uint32_t type : {0x200u, 0x204u, 0x316u, 0x403u, 0x504u, 0x103u, 6u, 0x205u, 0x605u,
                        0x609u, 0x60cu}) {
    SCOPED_TRACE(type);
    ASSERT_EQ(vykUserServiceSetUserInfoInt32(0x10000001, type, -17), 0);
    ASSERT_EQ(vykUserServiceGetUserInfoInt32(0x10000001, type, &v), 0);
    EXPECT_EQ(v, -17);
  }
  // The auto-login setting is never available; unknown types are refused.
  EXPECT_EQ(vykUserServiceGetAutoLoginEnabled(0x10000001, &v), code(0x80960006));
  EXPECT_EQ(vykUserServiceSetAutoLoginEnabled(0x10000001, 1), code(0x80960006));
  EXPECT_EQ(vykUserServiceGetUserInfoInt32(0x10000001, 0x317, &v), code(0x80960005));
  EXPECT_EQ(vykUserServiceGetUserInfoInt32(0x10000001, 0x200, nullptr), code(0x80960005));

  // 64-bit interface: unsigned fields zero-extended, 0x201 sign-extended,
  // only the low 32 bits stored in 32-bit fields.
  uint64_t w = 0;
  ASSERT_EQ(vykUserServiceSetUserInfoUInt64(0x10000001, 3, 0x1ffffffffULL), 0);
  ASSERT_EQ(vykUserServiceGetUserInfoUInt64(0x10000001, 3, &w), 0);
  EXPECT_EQ(w, 0xffffffffULL);
  ASSERT_EQ(vykUserServiceSetUserInfoUInt64(0x10000001, 0x201, 0xfffffffeULL), 0);
  ASSERT_EQ(vykUserServiceGetUserInfoUInt64(0x10000001, 0x201, &w), 0);
  EXPECT_EQ(w, 0xfffffffffffffffeULL);
  EXPECT_EQ(vykUserServiceGetUserInfoUInt64(0x10000001, 0x200, &w), code(0x80960005));
}

TEST_F(UserService, Int32ReadRefreshesTheRegistryValue) {
  int32_t v = 0;
  ASSERT_EQ(vykUserServiceGetUserInfoInt32(0x10000003, 0x102, &v), 0);
  EXPECT_EQ(v, 7);
  // Set in memory, then the registry changes behind the table.
  ASSERT_EQ(vykUserServiceSetUserInfoInt32(0x10000003, 0x102, 99), 0);
  std::string changed(kThreeUsers);
  changed.replace(changed.find("0xab9d90ef int 7"), 16, "0xab9d90ef int 8");
  vyk::test::loadRegistry(changed);
  ASSERT_EQ(vykUserServiceGetUserInfoInt32(0x10000003, 0x200, &v), 0);
  ASSERT_EQ(vykUserServiceGetUserInfoInt32(0x10000003, 0x102, &v), 0);
  EXPECT_EQ(v, 8);
  // A key that cannot be read reads as 0 (slot 1 has none).
  ASSERT_EQ(vykUserServiceSetUserInfoInt32(0x10000001, 0x102, 5), 0);
  ASSERT_EQ(vykUserServiceGetUserInfoInt32(0x10000001, 0x102, &v), 0);
  EXPECT_EQ(v, 0);
}

TEST_F(UserService, HomePathsDoNotLookUpTheUser) {
  struct Case {
    int32_t user;
    const char* home;
    const char* secure;
  };
  const Case cases[] = {
      {0x10000001, "/user/home/10000001", "/system_data/priv/home/10000001"},
      {0x1abcdef0, "/user/home/1abcdef0", "/system_data/priv/home/1abcdef0"},
      {-1, "/user/home/ffffffff", "/system_data/priv/home/ffffffff"},
  };
  char buffer[64];
  for (const Case& c : cases) {
    ASSERT_EQ(vykUserServiceGetHomeDirectory(c.user, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, c.home);
    ASSERT_EQ(vykUserServiceGetSecureHomeDirectory(c.user, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, c.secure);
  }
  // A short buffer gets a cut, terminated path.
  char small[8];
  ASSERT_EQ(vykUserServiceGetHomeDirectory(0x10000001, small, sizeof small), 0);
  EXPECT_STREQ(small, "/user/h");
}

TEST_F(UserService, SlotHelpers) {
  VykUserService* s = VykUserService::GetInstance();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->GetIndexByUserId(0x10000002), 2);
  EXPECT_EQ(s->GetIndexByUserId(0x10000009), code(0x80960105));
  // Slots 6..15 have no id key: their ids read as 0, so no slot is unused.
  EXPECT_EQ(s->FindUnusedHomeIndex(), code(0x80960102));
  EXPECT_EQ(s->GetRegisteredHomeUserNum(), 16);
}

TEST(UserServiceLifecycle, EntriesNeedTheInstance) {
  vyk::test::loadRegistry(kThreeUsers);
  VykUserServiceRegisteredUserIdList list;
  char buffer[64];
  uint64_t account = 0;
  int32_t v = 0;
  const int32_t notInit = code(0x80960002);
  EXPECT_EQ(vykUserServiceGetRegisteredUserIdList(&list), notInit);
  EXPECT_EQ(vykUserServiceGetUserName(0x10000001, buffer, sizeof buffer), notInit);
  EXPECT_EQ(vykUserServiceGetOzmAccountId(0x10000001, &account), notInit);
  EXPECT_EQ(vykUserServiceSetOzmAccountId(0x10000001, 1), notInit);
  EXPECT_EQ(vykUserServiceGetUserIdByOzmAccountId(1, &v), notInit);
  EXPECT_EQ(vykUserServiceGetUserInfoInt32(0x10000001, 0x200, &v), notInit);
  EXPECT_EQ(vykUserServiceGetHomeDirectory(0x10000001, buffer, sizeof buffer), notInit);
  EXPECT_EQ(vykUserServiceGetSecureHomeDirectory(0x10000001, buffer, sizeof buffer), notInit);
  EXPECT_EQ(vykUserServiceTerminate(), notInit);

  EXPECT_TRUE(vykUserServiceIsGuestUser(0x20000000));
  EXPECT_TRUE(vykUserServiceIsGuestUser(0x2FFFFFFF));
  EXPECT_FALSE(vykUserServiceIsGuestUser(0x1FFFFFFF));
  EXPECT_FALSE(vykUserServiceIsGuestUser(0x30000000));

  ASSERT_EQ(vykUserServiceInitialize(), 0);
  EXPECT_EQ(vykUserServiceInitialize(), code(0x80960003));
  EXPECT_EQ(vykUserServiceTerminate(), 0);
  EXPECT_EQ(vykUserServiceTerminate(), notInit);
}

TEST(UserServiceLifecycle, UnreadableRegistryLeavesAnEmptyTable) {
  // No registry file: every key fails, the load is logged, creation succeeds.
  vyk::test::removeRegistryFile();
  vykRegMgrModuleStart();
  testing::internal::CaptureStdout();
  ASSERT_EQ(vykUserServiceInitialize(), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("LoadUserRegistry: 0x"), std::string::npos) << out;
  EXPECT_NE(out.find("LoadUserInfoFromRegistry: 0x"), std::string::npos) << out;
  VykUserServiceRegisteredUserIdList list;
  ASSERT_EQ(vykUserServiceGetRegisteredUserIdList(&list), 0);
  EXPECT_EQ(list.userId[0], -1);
  EXPECT_EQ(vykUserServiceTerminate(), 0);
}

}  // namespace
