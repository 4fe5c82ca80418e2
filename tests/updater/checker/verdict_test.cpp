// Console settings, list URLs and the verdicts taken on package records.
#include <cstdlib>
#include <cstring>

#include "checker_test_util.h"

namespace vyk::test::checker {
namespace {

using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

// Each test starts with the host pattern set and the scheme unset; TearDown unsets both so the
// next test or suite inherits neither.
class ConsoleSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    // The %s in the host receives the region text, so region "us" gives host upd-us.test:8443, as
    // listUrl expects.
    setenv("VYK_UPDATE_HOST", "upd-%s.test:8443", 1);
    // With no scheme setting the expected URLs use https; SchemeSettingSelectsPlainHttp sets it
    // inside the test.
    unsetenv("VYK_UPDATE_SCHEME");
  }
  void TearDown() override {
    unsetenv("VYK_UPDATE_HOST");
    unsetenv("VYK_UPDATE_SCHEME");
  }
};

std::string listUrl(const char* region) {
  return std::string("https://upd-") + region + ".test:8443/update/qz7/list/" + region + "/qz7-updatelist.xml";
}

// Codes 385 and 386 give jp and non-CEX, 387 to 399 are CEX with their own regions, and the
// unknown 1000 falls back to jp non-CEX, logging its hex code (3e8) once for the URL query and
// once for IsCex.
TEST_F(ConsoleSettings, RegionTableGivesUrlCexAndLogLines) {
  struct Case {
    int code;
    const char* region;
    bool cex;
    const char* log;  // of the URL query and of IsCex
  } cases[] = {
      {385, "jp", false, ""}, {386, "jp", false, ""}, {387, "jp", true, ""},  {388, "us", true, ""},
      {389, "eu", true, ""},  {390, "kr", true, ""},  {391, "uk", true, ""},  {392, "mx", true, ""},
      {393, "au", true, ""},  {394, "sa", true, ""},  {395, "tw", true, ""},  {396, "ru", true, ""},
      {397, "jp", true, ""},  {398, "jp", true, ""},  {399, "br", true, ""},
      {1000, "jp", false, "[ERROR]unknown qzcode : 3e8\n\n[ERROR]unknown qzcode : 3e8\n\n"},
  };
  for (const Case& c : cases) {
    loadConsole(c.code);
    char url[512];
    CaptureStdout();
    ASSERT_EQ(UpdateChecker::GetInternetConnectTestPath(url, sizeof url), 0) << c.code;
    // cex starts as the opposite of the expected value, so a call that left it unwritten would
    // fail the check.
    bool cex = !c.cex;
    EXPECT_EQ(Util::IsCex(&cex), 0);
    EXPECT_EQ(GetCapturedStdout(), c.log) << c.code;
    EXPECT_EQ(std::string(url), listUrl(c.region)) << c.code;
    EXPECT_EQ(cex, c.cex) << c.code;
  }
}

TEST_F(ConsoleSettings, UnreadableRegionFailsTheUrlAndIsCex) {
  // Only that one int key is loaded, with no console code, so the region read fails.
  loadRegistry("0x2f427ca1 int 0\n");
  // The sentinel shows that a failed call writes nothing into the buffer.
  char url[512] = "untouched";
  CaptureStdout();
  int32_t ret = UpdateChecker::GetInternetConnectTestPath(url, sizeof url);
  bool cex = true;
  int32_t cexRet = Util::IsCex(&cex);
  const std::string log = GetCapturedStdout();
  EXPECT_LT(ret, 0);
  // Both calls fail with the registry read's code, and IsCex still writes false; the log line
  // prints that code in hex.
  EXPECT_EQ(cexRet, ret);
  EXPECT_FALSE(cex);
  EXPECT_STREQ(url, "untouched");
  char line[64];
  std::snprintf(line, sizeof line, "[ERROR]vykRegMgrGetInt() : %x\n", static_cast<unsigned>(ret));
  EXPECT_NE(log.find(line), std::string::npos) << log;
  // GetRegion answers 0 when the region cannot be read.
  EXPECT_EQ(Util::GetRegion(), 0);
}

TEST_F(ConsoleSettings, UrlThatDoesNotFitWritesNothing) {
  loadConsole(388);
  char url[40];
  // Filling both ends with 'x' catches any partial write, including a lone terminator.
  std::memset(url, 'x', sizeof url);
  EXPECT_EQ(hex(UpdateChecker::GetInternetConnectTestPath(url, sizeof url)), hex(kErrInvalidArgument));
  EXPECT_EQ(url[0], 'x');
  EXPECT_EQ(url[sizeof url - 1], 'x');
  // A null buffer or a zero size gives the same code as a buffer that is too short.
  EXPECT_EQ(hex(UpdateChecker::GetInternetConnectTestPath(nullptr, 512)), hex(kErrInvalidArgument));
  EXPECT_EQ(hex(UpdateChecker::GetInternetConnectTestPath(url, 0)), hex(kErrInvalidArgument));
  const std::string want = listUrl("us");
  std::vector<char> exact(want.size() + 1);
  // 62 characters plus the terminator make 63 bytes, exactly the buffer, so the terminator counts
  // toward the size.
  EXPECT_EQ(UpdateChecker::GetInternetConnectTestPath(exact.data(), exact.size()), 0);
  EXPECT_EQ(std::string(exact.data()), want);
}

TEST_F(ConsoleSettings, SchemeSettingSelectsPlainHttp) {
  loadConsole(388);
  setenv("VYK_UPDATE_SCHEME", "http", 1);
  char url[512];
  ASSERT_EQ(UpdateChecker::GetInternetConnectTestPath(url, sizeof url), 0);
  // substr(5) drops "https", so only the scheme differs from the default URL.
  EXPECT_EQ(std::string(url), "http" + listUrl("us").substr(5));
}

// A non-empty registry URL wins on both sides; an empty or missing one falls back to the default
// only on CEX (388), while non-CEX codes 1000 and 385 answer kErrNoUrl for an empty entry.
TEST_F(ConsoleSettings, GetUrlFollowsTheRegistryRuleOnBothSidesOfCex) {
  struct Case {
    int code;
    std::string registry;  // list URL entry, "" for none
    int32_t ret;
    std::string url;
  } cases[] = {
      {388, "0xe1a41c27 string:513 https://mine/l.xml\n", 0, "https://mine/l.xml"},
      {388, "0xe1a41c27 string:513 \"\"\n", 0, listUrl("us")},
      {388, "", 0, listUrl("us")},
      {1000, "0xe1a41c27 string:513 https://mine/l.xml\n", 0, "https://mine/l.xml"},
      {1000, "0xe1a41c27 string:513 \"\"\n", kErrNoUrl, ""},
      {385, "0xe1a41c27 string:513 \"\"\n", kErrNoUrl, ""},
  };
  for (const Case& c : cases) {
    loadConsole(c.code, c.registry);
    UpdateChecker checker;
    char url[kListUrlSize] = "";
    // hex() prints both codes, so a mismatch shows as hex values in the failure message.
    EXPECT_EQ(hex(checker.getUrl(url)), hex(c.ret)) << c.code << c.registry;
    if (c.ret == 0) {
      EXPECT_EQ(std::string(url), c.url) << c.code << c.registry;
    }
  }
  loadConsole(1000);  // non-CEX without the key: the read's code, logged
  UpdateChecker checker;
  char url[kListUrlSize];
  CaptureStdout();
  int32_t ret = checker.getUrl(url);
  EXPECT_LT(ret, 0);
  EXPECT_NE(ret, kErrNoUrl);
  EXPECT_NE(GetCapturedStdout().find("[ERROR]vykRegMgrGetStr() failed : "), std::string::npos);
}

// With the check flag true, getCdnUrl refuses both codes with kErrRegionNotAllowed, logs 181 for
// 385 or 182 for 386, and leaves the buffer untouched.
TEST_F(ConsoleSettings, DefaultUrlIsNeverBuiltForACheckOnRegions385And386) {
  for (int code : {385, 386}) {
    loadConsole(code);
    char url[512] = "untouched";
    CaptureStdout();
    EXPECT_EQ(hex(UpdateChecker::getCdnUrl(url, sizeof url, true)), hex(kErrRegionNotAllowed));
    EXPECT_NE(GetCapturedStdout().find("[ERROR]CDN URL qzcode : " + std::to_string(code == 385 ? 181 : 182)),
              std::string::npos);
    EXPECT_STREQ(url, "untouched");
  }
}

// On 385 a permit of 0, and on 386 a missing permit, skip the fetch; a permit of 1 or noSkip true
// makes the checker try the closed port and fail.
TEST_F(ConsoleSettings, CheckWithoutPermitOn385And386SendsNothing) {
  // The list URL leads to a closed port: any attempt to fetch fails.
  const std::string closed = "0xe1a41c27 string:513 http://127.0.0.1:1/l.xml\n";
  struct Case {
    int code;
    std::string permit;
    bool noSkip;
    bool skipped;
  } cases[] = {
      {385, "0xae9da1ee int 0\n", false, true}, {386, "", false, true},
      {385, "0xae9da1ee int 1\n", false, false}, {386, "0xae9da1ee int 0\n", true, false},
  };
  for (const Case& c : cases) {
    loadConsole(c.code, c.permit + closed);
    UpdateChecker checker;
    int32_t ret = checker.ParseUpdateList(c.noSkip, nullptr);
    EXPECT_EQ(checker.skipped(), c.skipped) << c.code << c.permit;
    // Nothing is ever parsed: skipped checks never fetch, and the other checks fail on the closed
    // port.
    EXPECT_FALSE(checker.parsed());
    if (!c.skipped) {
      EXPECT_LT(ret, 0) << c.code << c.permit;
      continue;
    }
    EXPECT_EQ(ret, 0);
    bool offered = true;
    // A skipped check answers 0 and offers no update; the force check writes state 0, and zub info
    // stays unavailable with kErrNotParsed.
    EXPECT_EQ(checker.CheckSystemUpdate(&offered), 0);
    EXPECT_FALSE(offered);
    // The state is preset to 7 so the test can see that the call overwrote it with 0.
    VykUpsrvUpdateCheckResult result{7};
    EXPECT_EQ(checker.CheckForceSystemUpdate(1, nullptr, &result), 0);
    EXPECT_EQ(result.state, 0);
    zubInfo_t info;
    EXPECT_EQ(hex(checker.GetSystemZubInfo(&info)), hex(kErrNotParsed));
  }
}

TEST_F(ConsoleSettings, UnsetHostGivesTheArgumentCode) {
  loadConsole(388);
  unsetenv("VYK_UPDATE_HOST");
  char url[512] = "untouched";
  // With no host pattern the URL cannot be built: the argument code is returned and the buffer is
  // untouched.
  EXPECT_EQ(hex(UpdateChecker::GetInternetConnectTestPath(url, sizeof url)), hex(kErrInvalidArgument));
  EXPECT_STREQ(url, "untouched");
}

// On CEX 388, 0x01500001 is offered and 0x01500000 or below is not; on non-CEX 1000, 0x01400000 is
// offered; version 0 and IDU mode (key value 1) are never offered.
TEST(PackageVerdicts, CheckUpdateOnBothSidesOfCexAndInIduMode) {
  struct Case {
    int region;
    int idu;
    uint32_t version;
    bool offered;
  } cases[] = {
      {388, 0, 0x01500000, false}, {388, 0, 0x01500001, true}, {388, 0, 0x01400000, false},
      {388, 0, 0, false},          {1000, 0, 0x01400000, true}, {1000, 0, 0, false},
      {388, 1, 0x01600000, false}, {1000, 1, 0x01600000, false},
  };
  for (const Case& c : cases) {
    loadConsole(c.region, "0x2f427ca1 int " + std::to_string(c.idu) + "\n");
    SystemZub zub;
    zub.version = c.version;
    bool answer = !c.offered;
    // CheckUpdate answers kErrNoData until SetUpdateData has run.
    EXPECT_EQ(hex(zub.CheckUpdate(&answer)), hex(kErrNoData));
    zub.SetUpdateData(1, 10, "u");
    EXPECT_EQ(zub.CheckUpdate(&answer), 0);
    EXPECT_EQ(answer, c.offered) << c.region << " " << c.idu << " " << std::hex << c.version;
    bool permitted = false;
    EXPECT_EQ(zub.CheckIduPermission(&permitted), 0);
    // The IDU permission is granted only when IDU mode is off or the version is 0.
    EXPECT_EQ(permitted, c.idu == 0 || c.version == 0);
    bool idu = false;
    EXPECT_EQ(Util::CheckIduMode(&idu), 0);
    EXPECT_EQ(idu, c.idu == 1);
  }
}

// Levels 1 and 2 use the system pair, and levels 3 and 4 use the product pair of the given title;
// for the same pair, 1 and 3 give one state and 2 and 4 the other.
TEST(PackageVerdicts, ForceLevelTable) {
  loadConsole(388);
  ForceUpdate force;
  force.SetSystemRequirement(0x01600000, 0x01400000);
  force.SetProductRequirement("QZAS00001", 0x01600000, 0x01400000);
  force.SetProductRequirement("QZAS00001", 0x01000000, 0x01900000);  // a second one with that id never counts
  force.SetProductRequirement("QZAS00002", 0x01000000, 0x01900000);
  struct Case {
    int level;
    const char* title;
    int32_t ret;
    // An unknown or null title at level 3 gives state 0, level 5 is refused, and level 6 answers 0
    // without writing the state.
    int32_t state;  // 7: left unwritten
  } cases[] = {
      {0, nullptr, 0, 0},           {1, nullptr, 0, 1},       {2, nullptr, 0, 0},
      {3, "QZAS00001", 0, 1},       {4, "QZAS00001", 0, 0},   {3, "QZAS00002", 0, 0},
      {4, "QZAS00002", 0, 1},       {3, "QZAS99999", 0, 0},   {3, nullptr, 0, 0},
      {5, nullptr, kErrInvalidArgument, 7}, {6, nullptr, 0, 7},
  };
  for (const Case& c : cases) {
    VykUpsrvUpdateCheckResult result{7};
    EXPECT_EQ(hex(force.CheckSystemUpdate(c.level, c.title, &result)), hex(c.ret)) << c.level;
    EXPECT_EQ(result.state, c.state) << c.level << " " << (c.title ? c.title : "-");
  }
  // With no requirement set, level 1 gives state 0.
  ForceUpdate none;  // a list without force_update requires nothing
  VykUpsrvUpdateCheckResult result{7};
  EXPECT_EQ(none.CheckSystemUpdate(1, nullptr, &result), 0);
  EXPECT_EQ(result.state, 0);
}

TEST(PackageVerdicts, ZubInfoWithoutLabelPrintsTheFlag) {
  SystemZub zub;
  zub.SetUpdateData(1, 10, "u");
  char label[kTextSize], url[kTextSize];
  uint32_t version = 0;
  uint64_t size = 0;
  CaptureStdout();
  EXPECT_EQ(hex(zub.GetZubInfo(label, &version, url, &size)), hex(kErrNoData));
  // Without a label, GetZubInfo fails with kErrNoData and logs the label flag as 0.
  EXPECT_EQ(GetCapturedStdout(), "[ERROR]m_labelFlag   : 0\n\n");
}

}  // namespace
}  // namespace vyk::test::checker
