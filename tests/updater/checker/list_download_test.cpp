// The whole check against real servers: nginx over TLS with a certificate of
// test CA 1 and small python3 peers that misbehave.
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "checker_test_util.h"
#include "net/vyk_net_ctl.h"
#include "net/vyk_net_errors.h"
#include "support/data_root.h"
#include "support/nginx_peer.h"
#include "support/server_process.h"
#include "support/tls_peer.h"

// The system proxy is off in these tests (network control's items 19 to 21).
int32_t vykNetCtlGetInfoJaq(int32_t code, void* buffer) {
  // Writes a 32-bit zero into the buffer only for the proxy item; every code returns 0, so other
  // items leave the caller's buffer untouched.
  if (code == VYK_NET_CTL_INFO_HTTP_PROXY_CONFIG) {
    const uint32_t off = 0;
    std::memcpy(buffer, &off, sizeof off);
  }
  return 0;
}

namespace vyk::test::checker {
namespace {

// The path the checker asks for on a region-388 console when given no URL; SetUp puts the list
// there, and the first test compares the logged request line with it.
const char* kListPath = "/update/qz7/list/us/qz7-updatelist.xml";

class ListDownload : public ::testing::Test {
 protected:
  // Copies the CA list into the temporary root at the path the checker reads, issues a server
  // certificate from test CA 1, and places the good list under the served path.
  void SetUp() override {
    const std::string list = readHostFile(tlsTestFile("CA_LIST.cer"));
    ASSERT_FALSE(list.empty());
    root_.write("/xom_jaq/common/cert/CA_LIST.cer", list);
    dir_ = root_.path() + "/srv";
    // Must succeed, so each test gets a fresh directory and no stale server files carry over.
    ASSERT_EQ(::mkdir(dir_.c_str(), 0700), 0);
    good_ = issueCert(dir_, "good", TlsCertRequest{}, tlsTestFile("ca1.pem"), tlsTestFile("ca1.key"));
    ASSERT_FALSE(good_.certPath.empty());
    www_ = dir_ + "/www";
    put(kListPath, goodList());
    // Cleared so the checker builds list URLs with its default scheme; the host variable is set
    // per server in startNginx and cleared in TearDown.
    unsetenv("VYK_UPDATE_SCHEME");
    loadConsole(388);
  }
  void TearDown() override { unsetenv("VYK_UPDATE_HOST"); }

  // Makes each missing directory between www_ and the file, one slash at a time; mkdir failures
  // for directories that already exist are ignored. Binary mode keeps the byte count exact for the
  // size and padding tests.
  void put(const std::string& path, const std::string& bytes) {
    std::string full = www_ + path;
    for (size_t i = www_.size(); i < full.size(); ++i) {
      if (full[i] == '/') ::mkdir(full.substr(0, i).c_str(), 0700);
    }
    std::ofstream(full, std::ios::binary) << bytes;
  }

  // nginx over TLS; every request is logged as "REQ <method> <uri> <ua> <accept-encoding>".
  void startNginx(const std::string& extra = "") {
    // The extra text goes inside the same server block; /s503 always answers 503.
    log_ = dir_ + "/access.log";
    nginx_ = std::make_unique<NginxPeer>(
        "    ssl_certificate " + good_.certPath + ";\n    ssl_certificate_key " + good_.keyPath + ";\n" +
            "    access_log " + log_ + " req;\n    root " + www_ + ";\n" +
            "    location = /s503 { return 503; }\n" + extra,
        "ssl", "  log_format req 'REQ $request_method $uri \"$http_user_agent\" \"$http_accept_encoding\"';\n");
    ASSERT_TRUE(nginx_->ok());
    // Points the checker's default list URL at this server and port, so tests that pass nullptr
    // reach it.
    setenv("VYK_UPDATE_HOST", ("localhost:" + std::to_string(nginx_->port())).c_str(), 1);
  }
  std::string https(const std::string& path) const {
    return "https://localhost:" + std::to_string(nginx_->port()) + path;
  }
  std::vector<std::string> requests() { return LogLines(log_).fresh("REQ "); }

  TempRoot root_;
  std::string dir_, www_, log_;
  TlsCert good_;
  std::unique_ptr<NginxPeer> nginx_;
};

// With nullptr the checker builds the URL from the host variable and the region. Exactly one GET
// must be logged, with a user agent that starts with Download/1.00 and an accept-encoding field of
// gzip.
TEST_F(ListDownload, CexConsoleFetchesItsRegionListOnceWithItsHeaders) {
  startNginx();
  UpdateChecker checker;
  ASSERT_EQ(hex(checker.ParseUpdateList(false, nullptr)), hex(0));
  EXPECT_TRUE(checker.parsed());
  const auto lines = requests();
  ASSERT_EQ(lines.size(), 1u);
  const std::string want = std::string("GET ") + kListPath + " \"Download/1.00";
  EXPECT_EQ(lines[0].substr(0, want.size()), want);
  // The last seven characters are the quoted accept-encoding field with its leading space.
  EXPECT_EQ(lines[0].substr(lines[0].size() - 7), " \"gzip\"");
  zubInfo_t info{};
  ASSERT_EQ(checker.GetSystemZubInfo(&info), 0);
  EXPECT_STREQ(info.url, "https://cdn.example/sys.zub");
  // The list's 01.600.000 read as packed digits gives 0x01600000.
  EXPECT_EQ(info.version, 0x01600000u);
  EXPECT_EQ(info.size, 1000u);
}

// Parses once, then changes the console's region and IDU entries between questions without parsing
// again.
TEST_F(ListDownload, VerdictsOnAParsedListFollowTheConsole) {
  startNginx();
  UpdateChecker checker;
  ASSERT_EQ(checker.ParseUpdateList(false, nullptr), 0);
  // The records stay; the console facts are read anew on every question.
  struct Case {
    int region;
    int idu;
    bool offered;
    int32_t level1State;  // system level-1 is 01.400.000: nothing forced
    int32_t level2State;  // level-2 is 01.600.000: forced, denied in IDU mode
  } cases[] = {{388, 0, true, 0, 1}, {1000, 0, true, 0, 1}, {388, 1, false, 0, 2}};
  for (const Case& c : cases) {
    // Reloading the registry replaces the region and adds the IDU value under the second key.
    loadConsole(c.region, "0x2f427ca1 int " + std::to_string(c.idu) + "\n");
    // Seeded with the opposite of the expected answer, so a call that leaves it unwritten fails.
    bool offered = !c.offered;
    EXPECT_EQ(checker.CheckSystemUpdate(&offered), 0);
    EXPECT_EQ(offered, c.offered) << c.region << c.idu;
    // Starts with a nonzero first field so that an unwritten result would show.
    VykUpsrvUpdateCheckResult result{7};
    EXPECT_EQ(checker.CheckForceSystemUpdate(1, nullptr, &result), 0);
    EXPECT_EQ(result.state, c.level1State);
    EXPECT_EQ(checker.CheckForceSystemUpdate(2, nullptr, &result), 0);
    EXPECT_EQ(result.state, c.level2State) << c.region << c.idu;
    // Level 4 with the product id of the list's requirement (level-2 01.700.000) must give the
    // same state as system level 2.
    EXPECT_EQ(checker.CheckForceSystemUpdate(4, "QZAS00001", &result), 0);
    EXPECT_EQ(result.state, c.level2State);
    EXPECT_EQ(checker.CheckForceSystemUpdate(5, nullptr, &result), 0);
    // Level 5 follows the plain offer: 1 when offered, 0 when not.
    EXPECT_EQ(result.state, c.offered ? 1 : 0);
  }
}

// Issued by the trusted CA but for another name, so the check fails in the TLS handshake and nginx
// logs no request.
TEST_F(ListDownload, ServerWithAnotherHostsCertificateIsRefused) {
  TlsCertRequest req;
  req.commonName = "elsewhere.example";
  req.dnsNames = {"elsewhere.example"};
  good_ = issueCert(dir_, "other", req, tlsTestFile("ca1.pem"), tlsTestFile("ca1.key"));
  startNginx();
  UpdateChecker checker;
  EXPECT_LT(checker.ParseUpdateList(false, nullptr), 0);
  EXPECT_FALSE(checker.parsed());
  EXPECT_TRUE(requests().empty());
}

TEST_F(ListDownload, GzipChunkedListParsesLikeThePlainOne) {
  // Compression is on for every type and length, so the list arrives gzip-encoded in chunks.
  startNginx("    gzip on;\n    gzip_min_length 1;\n    gzip_types *;\n");
  UpdateChecker checker;
  // The URL is passed explicitly here instead of being built from the host variable.
  ASSERT_EQ(hex(checker.ParseUpdateList(false, https(kListPath).c_str())), hex(0));
  zubInfo_t info{};
  ASSERT_EQ(checker.GetSystemZubInfo(&info), 0);
  EXPECT_STREQ(info.url, "https://cdn.example/sys.zub");
}

TEST_F(ListDownload, BodyOfAMultipleOf512EndsOnTheEmptyRead) {
  std::string doc = goodList();
  // Pads with newlines up to the next multiple of 1024. A 1500-byte list gets 548 to reach 2048,
  // and one already on a multiple gets a whole 1024. The body thus ends on a 512 boundary, and the
  // last full read is followed by an empty one.
  doc.append(1024 - doc.size() % 1024, '\n');
  ASSERT_EQ(doc.size() % 512, 0u);
  put("/exact.xml", doc);
  startNginx();
  UpdateChecker checker;
  ASSERT_EQ(hex(checker.ParseUpdateList(false, https("/exact.xml").c_str())), hex(0));
  EXPECT_TRUE(checker.parsed());
}

TEST_F(ListDownload, StatusesOtherThan200FailTheCheck) {
  startNginx();
  struct Case {
    const char* path;
    int32_t code;
  } cases[] = {{"/s503", kErrUnavailable}, {"/missing.xml", kErrStatus}};
  for (const Case& c : cases) {
    UpdateChecker checker;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(hex(checker.ParseUpdateList(false, https(c.path).c_str())), hex(c.code)) << c.path;
    const std::string err = ::testing::internal::GetCapturedStderr();
    // The checker's error line must name the status the server sent.
    const std::string line = std::string("[UpdateChecker] vykHttpGetStatusCode() status code failed : ") +
                             (c.code == kErrUnavailable ? "503" : "404") + "\n";
    EXPECT_NE(err.find(line), std::string::npos) << err;
    EXPECT_FALSE(checker.parsed());
  }
}

TEST_F(ListDownload, ImageWithoutSizeIsAskedOnceByHead) {
  startNginx();
  put("/pkg/sys.zub", std::string(4321, 'z'));
  // A size of 0 counts as no size, so the checker asks the package URL by HEAD and takes its
  // length, 4321.
  put("/nosize.xml", goodList(https("/pkg/sys.zub"), "0"));
  UpdateChecker checker;
  ASSERT_EQ(hex(checker.ParseUpdateList(false, https("/nosize.xml").c_str())), hex(0));
  zubInfo_t info{};
  ASSERT_EQ(checker.GetSystemZubInfo(&info), 0);
  EXPECT_EQ(info.size, 4321u);
  const auto lines = requests();
  // One GET for the list, then one HEAD for the package, and no second GET.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].substr(0, 18), "HEAD /pkg/sys.zub ");
}

// Builds the argv for the python peer: interpreter, script, port, mode and, only when given, a
// file.
std::vector<std::string> pyPeer(uint16_t port, const std::string& mode, const std::string& file) {
  std::vector<std::string> argv = {"/usr/bin/python3", sourceDir() + "/tests/updater/checker/list_peer.py",
                                   std::to_string(port), mode};
  if (!file.empty()) argv.push_back(file);
  return argv;
}

TEST_F(ListDownload, HeadAnswersWithoutALengthFailTheCheck) {
  // The list comes over plain http: it may name a plain package server.
  NginxPeer plain("    root " + www_ + ";\n");
  ASSERT_TRUE(plain.ok());
  struct Case {
    const char* mode;
    int32_t code;
  } cases[] = {{"headchunk", kErrChunked}, {"headbare", kErrNoLength}};
  for (const Case& c : cases) {
    ServerProcess peer([&](uint16_t port) { return pyPeer(port, c.mode, ""); });
    ASSERT_NE(peer.port(), 0);
    // Rewritten for each case because each peer gets its own port.
    put("/head.xml", goodList("http://localhost:" + std::to_string(peer.port()) + "/p.zub", "0"));
    UpdateChecker checker;
    EXPECT_EQ(hex(checker.ParseUpdateList(false, plain.url("/head.xml").c_str())), hex(c.code)) << c.mode;
    EXPECT_FALSE(checker.parsed());
  }
}

// The trickle peer sends the list one byte per segment over plain http; the parsed label shows the
// whole document arrived.
TEST_F(ListDownload, OneBytePerSegmentStillYieldsTheWholeList) {
  const std::string file = dir_ + "/list.xml";
  std::ofstream(file) << goodList();
  ServerProcess peer([&](uint16_t port) { return pyPeer(port, "trickle", file); });
  ASSERT_NE(peer.port(), 0);
  UpdateChecker checker;
  const std::string url = "http://localhost:" + std::to_string(peer.port()) + kListPath;
  ASSERT_EQ(hex(checker.ParseUpdateList(false, url.c_str())), hex(0));
  zubInfo_t info{};
  ASSERT_EQ(checker.GetSystemZubInfo(&info), 0);
  EXPECT_STREQ(info.label, "1.60");
}

TEST_F(ListDownload, CancelFromAnotherThreadEndsAStalledDownload) {
  const std::string out = dir_ + "/peer.out";
  // The peer's output goes to out, which the main thread watches to learn that the request is in
  // flight.
  ServerProcess peer([&](uint16_t port) { return pyPeer(port, "stall", ""); }, out);
  ASSERT_NE(peer.port(), 0);
  UpdateChecker checker;
  // Cancel with no request under way answers kErrNoRequest.
  EXPECT_EQ(hex(checker.Cancel()), hex(kErrNoRequest));  // idle
  int32_t result = 1;
  std::thread check([&] {
    const std::string url = "http://localhost:" + std::to_string(peer.port()) + "/l.xml";
    result = checker.ParseUpdateList(false, url.c_str());
  });
  // The peer has answered once its line is in the output.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Busy-waits, re-reading the peer's output for up to 20 seconds; past the deadline the test
  // cancels anyway.
  while (readHostFile(out).find("answered GET") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  EXPECT_EQ(hex(checker.Cancel()), hex(0));
  check.join();
  EXPECT_LT(result, 0);
  // Either the loop saw the cancel, or the aborted read ended it first.
  EXPECT_TRUE(result == kErrCanceled || result == vyk::net::kNetErrInterrupted) << hex(result);
  EXPECT_FALSE(checker.parsed());
  // Once the check has returned no request is left, so a further Cancel answers kErrNoRequest
  // again.
  EXPECT_EQ(hex(checker.Cancel()), hex(kErrNoRequest));
}

}  // namespace
}  // namespace vyk::test::checker
