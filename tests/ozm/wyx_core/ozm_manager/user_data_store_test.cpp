// The stored user files as the console's writer leaves them, and damaged:
// each file by a table of cases, the checks in their order, the hard-disk
// hold around every read, nothing ever written, and the integrity key's
// setting.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>

#include "user_fixture.h"

using namespace ozmtest;
using VykOzmManager::UserData;
using VykOzmManager::UserDataStore;

namespace {

// Reads the whole host file as raw bytes, binary so nothing is translated; it gives the snapshot
// each case restores and the bytes that patch edits.
std::string readHost(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// Truncates and rewrites the file; it both restores the as-written snapshot and shrinks, grows or
// empties the file for a case.
void writeHost(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << bytes;
}

// Read-modify-write of one stretch: bytes.size() characters from offset are overwritten, so an
// offset equal to the file's length appends instead, and an offset past it throws.
void patch(const std::string& path, size_t offset, const std::string& bytes) {
  std::string data = readHost(path);
  data.replace(offset, bytes.size(), bytes);
  writeHost(path, data);
}

// One row of the table: a name for the trace, a damage applied to a freshly restored copy of the
// file, and the code the read must return.
struct FileCase {
  const char* name;
  std::function<void(const std::string& path)> damage;
  int32_t expected;
};

// Each test gets a store initialised for the bound user; the ASSERT in SetUp ends the test before
// any read if Init fails.
class StoredFiles : public UserFiles {
 protected:
  void SetUp() override {
    UserFiles::SetUp();
    ASSERT_EQ(store_.Init(kBound), 0);
  }
  UserDataStore store_;
};

// One refusal code per check. The table shows the order size, then digest, then version: a short
// file with a changed digest gives kSize, and version 0 written over digested bytes gives kDigest.
const int32_t kSize = code(0x80559b10);
const int32_t kVersion = code(0x80559b11);
const int32_t kDigest = code(0x80559b12);

// Cases on a file of `size` bytes digested over its first `digested`.
std::vector<FileCase> damages(size_t size, size_t digested) {
  // [=] copies size and digested into the lambdas, which outlive this call. For the token file
  // (368, 328), "a digested byte changed" edits byte 327, the last digested one, and gives
  // kDigest. "unread bytes changed" rewrites bytes 328 to 335 and still reads as 0. A directory in
  // the file's place fails the size check.
  return {
      {"as written", [](const std::string&) {}, 0},
      {"one byte short", [](const std::string& p) { ASSERT_EQ(truncate(p.c_str(), static_cast<off_t>(readHost(p).size() - 1)), 0); }, kSize},
      {"one byte long", [](const std::string& p) { writeHost(p, readHost(p) + "x"); }, kSize},
      {"empty", [](const std::string& p) { writeHost(p, ""); }, kSize},
      {"1 MiB", [](const std::string& p) { writeHost(p, std::string(1 << 20, 'x')); }, kSize},
      {"a directory", [](const std::string& p) { unlink(p.c_str()); mkdir(p.c_str(), 0700); }, kSize},
      {"missing", [](const std::string& p) { unlink(p.c_str()); }, code(0x80020002)},
      {"unread bytes changed", [=](const std::string& p) { patch(p, digested, std::string(8, '\xee')); }, 0},
      {"a digested byte changed", [=](const std::string& p) { patch(p, digested - 1, "\x01"); }, kDigest},
      {"digest changed", [=](const std::string& p) { patch(p, size - 1, "Z"); }, kDigest},
      {"version 0 in the clear", [](const std::string& p) { patch(p, 0, std::string(4, '\0')); }, kDigest},
      {"short and digest changed", [=](const std::string& p) { patch(p, size - 1, "Z"); writeHost(p, readHost(p).substr(1)); }, kSize},
  };
}

TEST_F(StoredFiles, TokenFileCasesInTheOrderOfTheChecks) {
  const VykRtcTick expiry = 0x0123456789abcdefULL;
  const std::string path = home(kBound) + "token.dat";
  writeToken(kBound, "refresh-text", expiry, "dev");
  const std::string written = readHost(path);
  for (const FileCase& c : damages(368, 328)) {
    SCOPED_TRACE(c.name);
    // A previous case may have left a directory, which writeHost cannot overwrite, so the path is
    // removed before the snapshot is put back.
    vyk::test::removeTree(path);
    writeHost(path, written);
    c.damage(path);
    VykOzmManager::VykOzmManagerRefreshTokenData record;
    // Filling the record with 0x5a makes both outcomes visible: a read that succeeds must have set
    // each checked field, and one that refuses must have zeroed the whole record.
    std::memset(&record, 0x5a, sizeof record);
    EXPECT_EQ(store_.readRefreshTokenData(&record), c.expected);
    if (c.expected == 0) {
      EXPECT_EQ(record.version, 1u);
      EXPECT_STREQ(record.ozmEnv.data, "dev");
      EXPECT_STREQ(record.refreshToken.token, "refresh-text");
      EXPECT_EQ(VykOzmManager::tokenExpiry(record.refreshToken), expiry);
    } else {
      // Nothing of a refused file is handed out.
      const VykOzmManager::VykOzmManagerRefreshTokenData zero{};
      EXPECT_EQ(std::memcmp(&record, &zero, sizeof record), 0);
    }
  }
}

TEST_F(StoredFiles, AccountFileCasesInTheOrderOfTheChecks) {
  const std::string path = home(kBound) + "account.dat";
  writeAccount(kBound, kBoundAccount, "PlayerOne");
  const std::string written = readHost(path);
  // The account file is 224 bytes, digested over its first 184, so "a digested byte changed" edits
  // byte 183.
  for (const FileCase& c : damages(224, 184)) {
    SCOPED_TRACE(c.name);
    vyk::test::removeTree(path);
    writeHost(path, written);
    c.damage(path);
    VykOzmFixedAccountInfo fixed;
    VykOzmLanguageCode language;
    std::memset(&fixed, 0x5a, sizeof fixed);
    EXPECT_EQ(store_.LoadAccountData(&fixed, &language), c.expected);
    if (c.expected == 0) {
      EXPECT_EQ(VykOzmManager::fixedInfoAccountId(fixed), kBoundAccount);
      EXPECT_STREQ(VykOzmManager::fixedInfoOzmId(fixed).onlineId.data, "PlayerOne");
      EXPECT_STREQ(language.data, "en");
    } else {
      // Unlike the token read, a refused account read leaves the caller's record as it was, so its
      // first byte keeps the fill.
      EXPECT_EQ(fixed.data[0], 0x5a) << "a refused file filled the caller's record";
    }
  }
}

TEST_F(StoredFiles, DigestCaseAndVersionUnderAMatchingDigest) {
  struct Case {
    const char* before;
    int32_t expected;
  };
  // Each text is passed to the fixture's writer. With the digest still matching, a bad version
  // reaches the version check. A lower-case digest is refused as a digest mismatch even when the
  // version is also bad, so the digest is checked first.
  const Case cases[] = {{"--lower-digest", kDigest},
                        {"--version 2", kVersion},
                        {"--version 0xFFFFFFFF", kVersion},
                        {"--version 2 --lower-digest", kDigest}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    writeToken(kBound, "t", 1, "prod", c.before);
    writeAccount(kBound, kBoundAccount, "P", c.before);
    VykOzmManager::VykOzmManagerRefreshTokenData token;
    VykOzmManager::VykOzmManagerAccountData account;
    EXPECT_EQ(store_.readRefreshTokenData(&token), c.expected);
    EXPECT_EQ(store_.readAccountData(&account), c.expected);
  }
}

TEST_F(StoredFiles, ALinkLoopInPlaceOfTheFileIsAReadFailure) {
  vyk::test::runCommand("mkdir -p '" + home(kBound) + "'");
  // The two links point at each other, so opening either path follows them until the open fails;
  // each read is only required to report a negative code.
  ASSERT_EQ(symlink("account.dat", (home(kBound) + "token.dat").c_str()), 0);
  ASSERT_EQ(symlink("token.dat", (home(kBound) + "account.dat").c_str()), 0);
  VykOzmManager::VykOzmManagerRefreshTokenData token;
  VykOzmManager::VykOzmManagerAccountData account;
  EXPECT_LT(store_.readRefreshTokenData(&token), 0);
  EXPECT_LT(store_.readAccountData(&account), 0);
}

// Every read holds the disk under "OzmManager" and lets it go again,
// whatever the outcome.
TEST_F(StoredFiles, EachReadTakesAndReleasesTheHold) {
  writeSignedIn(kBound, kBoundAccount, "PlayerOne");
  VykOzmManager::VykOzmManagerRefreshTokenData token;
  VykOzmManager::VykOzmManagerAccountData account;
  // In the second round the token file is gone, so the token read fails with the missing-file
  // code. The recorded acquire and release pairs are the same as in the first round, with the
  // count going 1 then 0 each time.
  for (int round = 0; round < 2; ++round) {
    vyk::test::disk_holder::clearRecord();
    const int32_t tokenRead = store_.readRefreshTokenData(&token);
    const int32_t accountRead = store_.readAccountData(&account);
    EXPECT_EQ(tokenRead, round == 0 ? 0 : code(0x80020002));
    EXPECT_EQ(accountRead, 0);
    EXPECT_EQ(vyk::test::disk_holder::record(),
              (std::vector<std::string>{"acquire OzmManager 1", "release OzmManager 0", "acquire OzmManager 1",
                                        "release OzmManager 0"}));
    // Removed after the checks, so round 1 exercises the failing read.
    vyk::test::removeTree(home(kBound) + "token.dat");  // the failing read too
  }
}

// The store writes nothing: storing, destroying and the write steps leave
// both files as they were.
TEST_F(StoredFiles, NothingIsEverWritten) {
  writeSignedIn(kBound, kBoundAccount, "PlayerOne");
  const std::string token = readHost(home(kBound) + "token.dat");
  const std::string account = readHost(home(kBound) + "account.dat");
  {
    UserData data;
    ASSERT_EQ(data.Init(kBound), 0);
    VykOzmAccessToken other = accessToken("another-refresh", 99);
    EXPECT_EQ(data.SetRefreshToken(&other), 0);
    VykOzmFixedAccountInfo fixed{};
    VykOzmManager::setFixedInfoAccountId(&fixed, kBoundAccount);
    VykOzmLanguageCode fr{};
    std::strcpy(fr.data, "fr");
    EXPECT_EQ(data.SetAccountData(&fixed, &fr), 0);
    EXPECT_EQ(data.DestroyAccountData(), 0);
    EXPECT_EQ(data.DestroyRefreshToken(), 0);
    EXPECT_EQ(data.DestroySsoToken(), 0);
  }
  // Even null arguments give 0: these write steps return success without touching the files.
  EXPECT_EQ(store_.StoreAccountData(nullptr, nullptr), 0);
  EXPECT_EQ(store_.writeAccountData(nullptr), 0);
  EXPECT_EQ(store_.writeRefreshTokenData(nullptr), 0);
  EXPECT_EQ(store_.recreateAccountData(), 0);
  EXPECT_EQ(store_.recreateRefreshTokenData(), 0);
  EXPECT_EQ(store_.createOzmDirectory(), 0);
  EXPECT_EQ(store_.createSecureOzmDirectory(), 0);
  EXPECT_EQ(store_.createXomOzmDirectory(), 0);
  EXPECT_EQ(readHost(home(kBound) + "token.dat"), token);
  EXPECT_EQ(readHost(home(kBound) + "account.dat"), account);

  VykOzmManager::VykOzmManagerAuthData auth{};
  VykOzmSsoToken sso{};
  VykOzmId id{};
  VykOzmManagerOzmEnv env{};
  // Every auth-data operation, whether load, store or write, returns this one code.
  const int32_t unsupported = code(0x80559b00);
  EXPECT_EQ(store_.LoadAuthData(&auth), unsupported);
  EXPECT_EQ(store_.readAuthData(&auth), unsupported);
  EXPECT_EQ(store_.recreateAuthData(), unsupported);
  EXPECT_EQ(store_.StoreAuthData(&sso, &id, &env), unsupported);
  EXPECT_EQ(store_.writeAuthData(&auth), unsupported);
  EXPECT_EQ(store_.StoreSsoToken(&sso), unsupported);
  EXPECT_EQ(store_.StoreSsoToken(&sso), unsupported);
  EXPECT_EQ(store_.StoreOzmId(&id, &env), unsupported);
  EXPECT_EQ(store_.StoreAuthServerErrorFlag(1), unsupported);
}

TEST_F(StoredFiles, PathsOfTheThreeFiles) {
  char path[128];
  // The auth file lives under a different root from the other two. The Xom home directory takes
  // its user id as an argument and has no ozm part.
  store_.getPathTokenData(path, sizeof path);
  EXPECT_STREQ(path, "/user/home/10000001/ozm/token.dat");
  store_.getPathAccountData(path, sizeof path);
  EXPECT_STREQ(path, "/user/home/10000001/ozm/account.dat");
  store_.getPathAuthData(path, sizeof path);
  EXPECT_STREQ(path, "/system_data/priv/home/10000001/ozm/auth.dat");
  store_.getXomHomeDirectory(0x20000004, path, sizeof path);
  EXPECT_STREQ(path, "/xom_user/home/20000004");
}

// The hex digest fills as many whole pairs as the text holds.
TEST_F(StoredFiles, HexDigestCutToWholePairs) {
  char full[32];
  // MD5 gives 16 bytes, which is 32 hex digits, so a 32-byte buffer is filled completely with
  // upper-case digits and no terminator.
  ASSERT_EQ(store_.getHmacMd5HexDigest("abc", 3, full, sizeof full), 0);
  for (char c : full) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << c;
  char cut[8];
  std::memset(cut, '#', sizeof cut);
  // With room for 5 characters, only two whole pairs fit: 4 digits are written, and the fifth byte
  // and beyond keep their '#'.
  ASSERT_EQ(store_.getHmacMd5HexDigest("abc", 3, cut, 5), 0);
  EXPECT_EQ(std::string(cut, 8), std::string(full, 4) + "####");
}

// Without the key every read fails at its digest step with the digest's
// code; one line names the setting, and the key's value never shows.
TEST_F(StoredFiles, WithoutTheKeyNoFileIsRead) {
  writeSignedIn(kBound, kBoundAccount, "PlayerOne");
  // With the key set the read succeeds, and nothing printed may contain the key's value.
  testing::internal::CaptureStdout();
  VykOzmManager::VykOzmManagerRefreshTokenData token;
  EXPECT_EQ(store_.readRefreshTokenData(&token), 0);
  std::fflush(stdout);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find(kFileKey), std::string::npos);
  // Unset, empty, odd-length, and a text whose last character is not a hex digit; each must make
  // both reads fail with the same code.
  const char* const settings[] = {nullptr, "", "0f1e2d3c4b5a69788796a5b4c3d2e1f", "0f1e2d3c4b5a69788796a5b4c3d2e1fg"};
  // The loop runs in a child process so the environment changes stay out of the parent. _Exit
  // skips normal teardown, which is why stdout is flushed first.
  EXPECT_EXIT(
      {
        for (const char* v : settings) {
          if (v == nullptr) unsetenv("VYK_OZM_USER_FILE_KEY");
          else setenv("VYK_OZM_USER_FILE_KEY", v, 1);
          VykOzmManager::VykOzmManagerRefreshTokenData t;
          VykOzmManager::VykOzmManagerAccountData a;
          if (store_.readRefreshTokenData(&t) != code(0x80481000) || store_.readAccountData(&a) != code(0x80481000))
            std::_Exit(1);
        }
        std::fflush(stdout);
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "");
  // The child's single line, seen through a second child with its output.
  std::string line;
  unsetenv("VYK_OZM_USER_FILE_KEY");
  // Capturing before the fork lets the child's writes land in the parent's capture. The child
  // reads twice, so a count of one shows the setting is named once per process, not once per read.
  testing::internal::CaptureStdout();
  EXPECT_EXIT(
      {
        VykOzmManager::VykOzmManagerRefreshTokenData t;
        store_.readRefreshTokenData(&t);
        store_.readRefreshTokenData(&t);
        std::fflush(stdout);
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "");
  std::fflush(stdout);
  out = testing::internal::GetCapturedStdout();
  // Restores the key for the tests that follow.
  setenv("VYK_OZM_USER_FILE_KEY", kFileKey, 1);
  size_t lines = 0;
  for (size_t at = out.find("VYK_OZM_USER_FILE_KEY"); at != std::string::npos;
       at = out.find("VYK_OZM_USER_FILE_KEY", at + 1))
    ++lines;
  EXPECT_EQ(lines, 1u) << out;
}

}  // namespace
