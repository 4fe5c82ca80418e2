// The automatic download after a system check: the console's setting,
// the check's flag bit 0, and the package the engine already holds decide
// whether the check ends in a boot request with wake cause 8; a list that
// would come over plain http after an https request, or that names a
// package elsewhere than on an http(s) server, never does.
#include "engine_fixture.h"

namespace vyk::test::upsrv {
namespace {

class AutoDownload : public EngineCore {
 protected:
  void SetUp() override {
    EngineCore::SetUp();
    if (HasFatalFailure()) return;
    startNginx();
  }
  // nginx over plain http serving the same folder; requests logged to
  // <dir>/plain.log as "REQ <method> <uri>".
  std::unique_ptr<NginxPeer> plainServer() {
    return std::make_unique<NginxPeer>("    access_log " + dir_ + "/plain.log req;\n    root " + www_ + ";\n", "",
                                       "  log_format req 'REQ $request_method $uri';\n");
  }
};

constexpr int32_t kRedirectRefused = static_cast<int32_t>(0x80431064);
constexpr int32_t kNoUsableData = static_cast<int32_t>(0x80182213);

TEST_F(AutoDownload, SettingAndFlagDecideWhetherANewerPackageIsFetched) {
  startCore();
  const struct {
    const char* what;
    std::string setting;
    uint32_t flags;
    size_t boots;
  } cases[] = {
      {"on", "0x226e56e3 int 1\n", 0, 1},
      {"off", "0x226e56e3 int 0\n", 0, 0},
      {"off, flag bit 0", "0x226e56e3 int 0\n", 1, 1},
      {"unreadable", "", 0, 1},
      {"on, region gate flag only", "0x226e56e3 int 1\n", 2, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    setAutoDownload(c.setting);
    clearBoots();
    int32_t state = 0;
    EXPECT_EQ(hex(check(0, &state, c.flags)), hex(0));
    EXPECT_EQ(state, 1);
    EXPECT_EQ(updateBoots(), c.boots);
    EXPECT_EQ(events_.take().size(), 1u);
  }
  // A list answered from the cache is not offered again.
  clearBoots();
  EXPECT_EQ(check(1), 0);
  EXPECT_EQ(updateBoots(), 0u);
}

TEST_F(AutoDownload, NothingNewerMeansNoDownload) {
  // The console already runs the list's version.
  put(kListPath, goodList().replace(goodList().find("01.600.000\" label"), 10, "01.500.000"));
  startCore();
  int32_t state = 9;
  EXPECT_EQ(check(0, &state), 0);
  EXPECT_EQ(state, 0);
  EXPECT_EQ(updateBoots(), 0u);
}

TEST_F(AutoDownload, APackageTheEngineHoldsIsReplacedOnlyByANewerOne) {
  const struct {
    const char* what;
    uint32_t held;
    size_t boots;
  } cases[] = {{"equal", kListVersion, 0}, {"older", 0x01550000, 1}, {"newer", 0x01700000, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int32_t id = holdPackage(c.held);
    startCore();
    clearBoots();
    EXPECT_EQ(check(0), 0);
    EXPECT_EQ(updateBoots(), c.boots);
    EXPECT_EQ(vykUpsrvTerminateInt(), 0);
    EXPECT_EQ(vykVuruDownloadUnregisterTask(id), 0);
  }
}

// A download the engine kept from a disc, which the task manager cannot
// restore, leaves the automatic download working: a newer package from the
// list replaces it.
TEST_F(AutoDownload, AStoredDownloadThatCannotBeRestoredDoesNotStopLaterOnes) {
  const int32_t fromDisc = holdPackage(0x01550000, {"/mnt/disc/QZ7UPDATE.ZUB"}, "1.55", 1);
  startCore();
  clearBoots();
  int32_t state = 0;
  EXPECT_EQ(hex(check(0, &state)), hex(0));
  EXPECT_EQ(state, 1);
  EXPECT_EQ(updateBoots(), 1u);
  int32_t count = -1;
  EXPECT_EQ(hex(vykUpsrvUpdateCreateUpdateTaskInt(&count)), hex(0));  // the task manager is up
  vykVuruDownloadUnregisterTask(fromDisc);
}

// The list is asked for over https and the server sends the check on to
// plain http, where a newer package waits: the redirect is refused, the
// check and its event carry the HTTP client's redirect error, and neither
// the plain server nor a download is reached.
TEST_F(AutoDownload, AnHttpsListRedirectedToPlainHttpIsNotRead) {
  put("/plain/qz7-updatelist.xml", goodList());
  auto plain = plainServer();
  ASSERT_TRUE(plain->ok());
  startNginx("    location = " + std::string(kListPath) + " { return 302 " + plain->url("/plain/qz7-updatelist.xml") +
             "; }\n");
  startCore();
  clearBoots();
  int32_t state = 9;
  EXPECT_EQ(hex(check(0, &state)), hex(kRedirectRefused));
  EXPECT_EQ(state, 0);
  const auto events = events_.take();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(hex(events[0].code), hex(kRedirectRefused));
  EXPECT_EQ(events[0].available, 0u);
  EXPECT_EQ(updateBoots(), 0u);
  EXPECT_EQ(requests(), std::vector<std::string>{"GET " + std::string(kListPath)});
  EXPECT_EQ(readHostFile(dir_ + "/plain.log"), "");
}

// A package named by a list from the network is fetched from an http(s)
// server, over https when the list came over https. Anything else (a path
// that would make it a disc or USB download, another scheme) fails the
// check: its event carries the refusal, one line is logged, and nothing
// is downloaded.
TEST_F(AutoDownload, APackageOfANetworkListComesFromTheNetworkOnly) {
  auto plain = plainServer();
  ASSERT_TRUE(plain->ok());
  const std::string secureHost = "localhost:" + std::to_string(nginx_->port());
  const std::string plainHost = "127.0.0.1:" + std::to_string(plain->port());
  const std::string refusedLine = "[ERROR][UpdateChecker::checkZubUrl] ";
  const struct {
    const char* what;
    bool plainList;
    std::string system, recovery;  // image texts ("": as in the good list)
    int32_t code;
  } cases[] = {
      {"https", false, "https://cdn.example/sys.zub", "", 0},
      {"below the USB mount", false, "/mnt/usb/../../etc/shadow", "", kNoUsableData},
      {"below the disc mount", false, "/mnt/disc/QZ7UPDATE.ZUB", "", kNoUsableData},
      {"file URL", false, "file:///etc/shadow", "", kNoUsableData},
      {"plain http from an https list", false, "http://cdn.example/sys.zub", "", kNoUsableData},
      {"scheme in capitals", false, "HTTPS://cdn.example/sys.zub", "", kNoUsableData},
      {"a scheme that begins with http", false, "httpx://cdn.example/sys.zub", "", kNoUsableData},
      {"recovery image below the USB mount", false, "https://cdn.example/sys.zub", "/mnt/usb/rec.zub",
       kNoUsableData},
      {"plain http from a plain list", true, "http://cdn.example/sys.zub", "", 0},
      {"below the USB mount from a plain list", true, "/mnt/usb/QZ7UPDATE.ZUB", "", kNoUsableData},
  };
  startCore();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string list = goodList(c.system);
    if (!c.recovery.empty()) {
      const std::string shipped = " https://cdn.example/rec.zub ";
      list.replace(list.find(shipped), shipped.size(), c.recovery);
    }
    put(kListPath, list);
    if (c.plainList) setenv("VYK_UPDATE_SCHEME", "http", 1);
    else unsetenv("VYK_UPDATE_SCHEME");
    setenv("VYK_UPDATE_HOST", (c.plainList ? plainHost : secureHost).c_str(), 1);
    clearBoots();
    testing::internal::CaptureStdout();
    const int32_t ret = check(0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(hex(ret), hex(c.code));
    const auto events = events_.take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(hex(events[0].code), hex(c.code));
    EXPECT_EQ(events[0].available, c.code == 0 ? 1u : 0u);
    size_t lines = 0;
    for (size_t at = out.find(refusedLine); at != std::string::npos; at = out.find(refusedLine, at + 1)) ++lines;
    EXPECT_EQ(lines, c.code == 0 ? 0u : 1u) << out;
    if (c.code != 0) {
      EXPECT_EQ(updateBoots(), 0u);
    }
  }
  unsetenv("VYK_UPDATE_SCHEME");
}

}  // namespace
}  // namespace vyk::test::upsrv
