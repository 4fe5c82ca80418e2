// The patch checker without a server: its guards, the test-patch answer,
// the checks that refuse unsafe names or missing settings before any
// request, and repeated checks on one checker.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "support/registry_fixture.h"
#include "updater/checker/checker_result.h"
#include "updater/checker/patch_checker.h"
#include "updater/game_update/game_update_result.h"

namespace {

using vyk::Updater::Checker::PatchChecker;
namespace ck = vyk::Updater::Checker;
namespace gu = vyk::GameUpdate;

// Fills a request with the given title, app version 01.00 and a fixed content id; snprintf cuts
// each string to its field and always terminates it.
VykUpsrvUpdateCheckGameUpdateParam param(const char* title = "CUSA00001_00") {
  VykUpsrvUpdateCheckGameUpdateParam p{};
  std::snprintf(p.titleId, sizeof p.titleId, "%s", title);
  std::snprintf(p.appVersion, sizeof p.appVersion, "01.00");
  std::snprintf(p.contentId, sizeof p.contentId, "EP0001-CUSA00001_00-GAME000000000001");
  return p;
}

class PatchCheckerTest : public ::testing::Test {
 protected:
  // Sets the digest key as 64 hex characters, and a host prefix and a suffix in the reserved
  // .invalid domain, so no request could reach a real server. The registry holds the environment
  // env1 and an int 1 that the test-patch test relies on.
  void SetUp() override {
    setenv("VYK_PATCH_DIGEST_KEY", std::string(64, '1').c_str(), 1);
    setenv("VYK_PATCH_HOST_PREFIX", "patch.", 1);
    setenv("VYK_PATCH_HOST_SUFFIX", ".test.invalid", 1);
    vyk::test::loadRegistry("0x3d9d276c string:17 env1\n0x6423f0a5 int 1\n");
  }
};

// Guards answer in a fixed order: a null output comes before "not parsed", and after Cancel the
// cancelled code comes before any output or index check.
TEST_F(PatchCheckerTest, ReadGuardsAnswerInTheirOrder) {
  VykUpsrvUpdateCheckGameUpdatePackageInfo info{};
  VykGameUpdateResultInternal internal{};
  std::string icon = "stale";
  {
    PatchChecker c;
    EXPECT_EQ(c.GetResult(nullptr), ck::kErrInvalidArgument);       // output before "no check"
    EXPECT_EQ(c.GetResult(&internal), ck::kErrNotParsed);
    // Index 0 is out of range while the count is 0.
    EXPECT_EQ(c.GetPackageInfo(0, &info), ck::kErrInvalidArgument);  // index = count (0)
    EXPECT_EQ(c.GetIconUrl(&icon), ck::kErrNotParsed);
    // The icon output is cleared even when the call fails.
    EXPECT_EQ(icon, "");
    ASSERT_EQ(c.Cancel(), 0);
    EXPECT_EQ(c.GetResult(nullptr), ck::kErrCanceled);             // cancelled before output
    EXPECT_EQ(c.GetPackageInfo(-1, &info), ck::kErrCanceled);
    // A second Cancel on a checker that is already cancelled returns kErrNotParsed.
    EXPECT_EQ(c.Cancel(), ck::kErrNotParsed);
    VykUpsrvUpdateCheckGameUpdateResult r{};
    auto p = param();
    // A cancelled checker also refuses a new Check.
    EXPECT_EQ(c.Check(&p, &r), ck::kErrCanceled);
  }
}

// With SetUp's settings the check answers at once with kind 1, version 00.00, flags 0x12 and no
// packages.
TEST_F(PatchCheckerTest, TestPatchSettingAnswersWithoutARequest) {
  PatchChecker c;
  auto p = param();
  VykUpsrvUpdateCheckGameUpdateResult r{};
  ASSERT_EQ(c.Check(&p, &r), 0);
  EXPECT_EQ(r.kind, 1);
  EXPECT_STREQ(r.version, "00.00");
  EXPECT_EQ(r.flags, 0x12u);
  EXPECT_EQ(r.packageCount, 0);
  std::string icon = "x";
  EXPECT_EQ(c.GetIconUrl(&icon), 0);
  EXPECT_EQ(icon, "");
  VykUpsrvUpdateCheckGameUpdatePackageInfo info{};
  // There are no packages, so even index 0 is out of range.
  EXPECT_EQ(c.GetPackageInfo(0, &info), ck::kErrInvalidArgument);
  // A second check on the same checker ends the first client (ASan's leak
  // check would see it otherwise).
  ASSERT_EQ(c.Check(&p, &r), 0);
  EXPECT_EQ(r.kind, 1);
}

// Each row breaks one name or one setting; Check must refuse it with kErrInvalidArgument.
TEST_F(PatchCheckerTest, InitRefusesBeforeAnyRequest) {
  struct Row {
    const char* name;
    const char* title;
    const char* title2;
    const char* version;
    const char* env;
    const char* unsetSetting;
    int32_t code;
  } rows[] = {
      {"title id with a slash", "CUSA/0001_00", "", "01.00", "env1", nullptr, gu::kErrInvalidArgument},
      {"second title id with a dot", "CUSA00001_00", "..", "01.00", "env1", nullptr, gu::kErrInvalidArgument},
      {"environment with a slash", "CUSA00001_00", "", "01.00", "a/b", nullptr, gu::kErrInvalidArgument},
      {"version in D.DD form", "CUSA00001_00", "", "1.05", "env1", nullptr, gu::kErrInvalidArgument},
      {"digest key unset", "CUSA00001_00", "", "01.00", "env1", "VYK_PATCH_DIGEST_KEY", gu::kErrInvalidArgument},
      {"host prefix unset", "CUSA00001_00", "", "01.00", "env1", "VYK_PATCH_HOST_PREFIX", gu::kErrInvalidArgument},
      {"host suffix unset", "CUSA00001_00", "", "01.00", "env1", "VYK_PATCH_HOST_SUFFIX", gu::kErrInvalidArgument},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Run by hand so that a setting unset by the previous row is back before this row changes its
    // own.
    SetUp();
    vyk::test::loadRegistry(std::string("0x3d9d276c string:17 ") + row.env + "\n0x6423f0a5 int 1\n");
    if (row.unsetSetting != nullptr) unsetenv(row.unsetSetting);
    auto p = param(row.title);
    std::snprintf(p.titleId2, sizeof p.titleId2, "%s", row.title2);
    std::snprintf(p.appVersion, sizeof p.appVersion, "%s", row.version);
    PatchChecker c;
    VykUpsrvUpdateCheckGameUpdateResult r{};
    EXPECT_EQ(c.Check(&p, &r), row.code);
  }
}

TEST(GameUpdateDigest, IsHmacSha256OfEnvironmentAndTitleInLowerHex) {
  // Key 32 bytes of 0x11; reference from an independent HMAC-SHA256.
  setenv("VYK_PATCH_DIGEST_KEY", std::string(64, '1').c_str(), 1);
  // Room for 64 hex digits plus the terminator.
  char out[65] = {};
  ASSERT_EQ(GameUpdateGetHmacSha256Str("env1", "CUSA00001_00", out, sizeof out), 0);
  EXPECT_STREQ(out, "4bf5f490420da7039a22ac8a47cc10fdf13f788b380dc68b2ea332a4a60ade31");
  char shortOut[11] = {};
  // With a size of 10 the test expects the first ten digits; the zeroed eleventh byte of shortOut
  // ends the string.
  ASSERT_EQ(GameUpdateGetHmacSha256Str("env1", "CUSA00001_00", shortOut, 10), 0);
  EXPECT_EQ(std::string(shortOut), std::string(out, 10));
}

}  // namespace
