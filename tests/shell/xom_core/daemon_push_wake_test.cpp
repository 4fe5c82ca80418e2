// The daemon binary end to end on a leased uplink: its resolver finds the
// online service's role hosts, the push server and the update-list host in
// the peer namespace.  The daemon checks for updates, refreshes the stored
// user's token once, finds the push server, connects and binds the user;
// a remote-download notification for that user then ends the process in
// the remote-download boot request.  In a second run bytes that are no
// packet, notifications for an application, for nobody and for an online
// id no local user has change nothing, and a remote-play wake-up ends the
// process in its boot request.  A link beside the mapped one is never
// touched.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "daemon_process.h"
#include "support/data_root.h"
#include "support/dhcp_peer_ns.h"
#include "support/nginx_peer.h"
#include "support/online_peer.h"
#include "support/push_packet_texts.h"
#include "support/push_peer.h"
#include "support/registry_fixture.h"
#include "support/server_process.h"
#include "support/tls_peer.h"
#include "updater/checker/checker_test_util.h"

namespace {

using daemontest::Binary;
using daemontest::DaemonProcess;
using daemontest::Stdin;
using vyk::test::PeerStep;
using vyk::test::PushPeerConnection;

constexpr char kUserId[] = "0x10000001";           // slot 0 of the default registry
constexpr char kAccountId[] = "1152921504606846977";  // its account, 0x1000000000000001
constexpr char kOnlineId[] = "Player";
constexpr char kFileKey[] = "00112233445566778899aabbccddeeff";
constexpr int kServicePort = 8443;  // every role host and both look-ups
constexpr int kUpdatePort = 9443;
constexpr char kUpdateHost[] = "update.ozm.test";
constexpr char kListPath[] = "/update/qz7/list/us/qz7-updatelist.xml";

// Little-endian 0x10000001, as the boot records carry the user id.
constexpr char kUserIdBytes[] = "01000010";

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The console's own version everywhere: nothing newer to download.
std::string currentList() {
  return std::regex_replace(vyk::test::checker::goodList(), std::regex("01\\.[67][01]0\\.000"), "01.500.000");
}

std::vector<PeerStep> json(const std::string& body) {
  return vyk::test::peer::answer(vyk::test::peer::reply(200, {{"Content-Type", "application/json"}}, body));
}

std::string notification(const std::string& dataType, const std::string& accountId, const std::string& onlineId) {
  return R"({"method":3001,"dataType":")" + dataType + R"(","to":{"accountId":)" + accountId +
         R"(,"onlineId":")" + onlineId + R"("},"from":{"accountId":2,"onlineId":"Friend"},"body":{"data":{}}})";
}

const std::vector<std::pair<std::string, std::string>>& settings() {
  static const std::vector<std::pair<std::string, std::string>> all = {
      {"VYK_OZM_AUTH_HOST_PREFIX", "auth."},
      {"VYK_OZM_TICKET_HOST_PREFIX", "ticket."},
      {"VYK_OZM_USERINFO_HOST_PREFIX", "info."},
      {"VYK_OZM_COMMERCE_HOST_PREFIX", "shop."},
      {"VYK_OZM_HOST_DOMAIN", ".ozm.test:8443"},
      {"VYK_OZM_USERINFO_HOST_DOMAIN", ".ozm.test:8443"},
      {"VYK_OZM_COMMERCE_HOST_DOMAIN", ".ozm.test:8443"},
      {"VYK_OZM_DESIGNATED_USERINFO_HOST", "fixed.ozm.test:8443"},
      {"VYK_OZM_DESIGNATED_HOST_HEADER", "front.ozm.test"},
      {"VYK_OZM_ASM_HOST_PREFIX", "asm."},
      {"VYK_OZM_ASM_HOST_DOMAIN", ".ozm.test:8443"},
      {"VYK_OZM_CLIENT_SECRET_1", "0123456789abcdef0123456789abcdef"},
      {"VYK_OZM_CLIENT_SECRET_2", "fedcba9876543210fedcba9876543210"},
      {"VYK_OZM_ENVS_SECRET_1", "prod"},
      {"VYK_OZM_ENVS_SECRET_2", "dev"},
      {"VYK_OZM_MSG_DOMAIN", "msg.ozm.test.xx"},
      {"VYK_OZM_USER_FILE_KEY", kFileKey},
      {"VYK_UPDATE_HOST", std::string(kUpdateHost) + ":" + std::to_string(kUpdatePort)}};
  return all;
}

class DaemonPushWake : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!env_.ok()) GTEST_SKIP() << "needs root and dnsmasq";
    dir_ = root_.path() + "/srv";
    ASSERT_EQ(::mkdir(dir_.c_str(), 0700), 0);
    root_.mkdirs("/srv/www/update/qz7/list/us");
    std::ofstream(dir_ + "/www" + kListPath, std::ios::binary) << currentList();
    // One certificate of test CA 1 for every name the daemon looks up.
    vyk::test::TlsCertRequest request;
    request.commonName = "auth.prod.ozm.test";
    request.dnsNames = {"auth.prod.ozm.test", "ticket.prod.ozm.test", "info.prod.ozm.test", "fixed.ozm.test",
                        "asm.prod.ozm.test",  "base.ozm.test",        "push.ozm.test",      kUpdateHost};
    cert_ = vyk::test::issueCert(dir_, "service", request, vyk::test::tlsTestFile("ca1.pem"),
                                 vyk::test::tlsTestFile("ca1.key"));
    ASSERT_FALSE(cert_.certPath.empty());
    ASSERT_TRUE(env_.peer().enter());
    nginx_ = std::make_unique<vyk::test::NginxPeer>(
        "    listen " + env_.subnet() + ".1:" + std::to_string(kUpdatePort) + " ssl;\n    ssl_certificate " +
            cert_.certPath + ";\n    ssl_certificate_key " + cert_.keyPath + ";\n    access_log " + dir_ +
            "/access.log req;\n    root " + dir_ + "/www;\n",
        "ssl", "  log_format req 'REQ $request_method $uri';\n");
    ASSERT_TRUE(env_.peer().leave());
    ASSERT_TRUE(nginx_->ok());

    // A retail console of region "us", automatic download on, a timer
    // interval long enough that only the network trigger checks; slot 0's
    // user with a stored refresh token and its account.
    std::string text = readFile(vyk::test::sourceDir() + "/tools/registry/default.txt");
    text = std::regex_replace(text, std::regex("0x2f447ea1 int 0"), "0x2f447ea1 int 388");
    text = std::regex_replace(text, std::regex("0x5163a41d int 0"), "0x5163a41d int 2000000000");
    text = std::regex_replace(text, std::regex("0x226e56e3 int [0-9]+"), "0x226e56e3 int 1");
    vyk::test::loadRegistry(text);
    root_.write("/xom_jaq/common/cert/CA_LIST.cer", readFile(vyk::test::tlsTestFile("CA_LIST.cer")));
    writeUserFiles();

    // A link beside the mapped one, with an address of its own.
    neighbour_ = "vyknb" + std::to_string(::getpid() % 100000);
    ASSERT_EQ(env_.near().run("ip link add " + neighbour_ + " type veth peer name " + neighbour_ + "p && ip addr add " +
                              "10.97.3.2/24 dev " + neighbour_ + " && ip link set " + neighbour_ +
                              "p up && ip link set " + neighbour_ + " up"),
              0);
    neighbourBefore_ = neighbourState();
  }

  void TearDown() override {
    if (!env_.ok() || neighbour_.empty()) return;
    if (HasFailure())
      std::printf("push server's log:\n%s\nservice log:\n%s\n", readFile(dir_ + "/push_peer.log").c_str(),
                  readFile(dir_ + "/peer.log").c_str());
    // The daemon leaves the unmapped link as it found it.
    EXPECT_EQ(neighbourState(), neighbourBefore_);
  }

  std::string neighbourState() const {
    return env_.here("ip -4 -o addr show dev " + neighbour_ + " | awk '{print $4}'; ip -o link show dev " +
                     neighbour_ + " | grep -o 'state [A-Z]*'; ip -4 route show dev " + neighbour_);
  }

  void writeUserFiles() {
    setenv("VYK_OZM_USER_FILE_KEY", kFileKey, 1);
    const std::string base = "/usr/bin/python3 " + vyk::test::sourceDir() + "/tests/support/ozm_user_files.py --root '" +
                             root_.path() + "' --user " + kUserId + " ";
    std::string out;
    // The refresh token's expiry on the network clock, a day ahead.
    const std::string token = base + "token --token refresh-1 --expiry $(( ($(date +%s) + 86400) * 1000000 + " +
                              "62135596800000000 ))";
    ASSERT_EQ(vyk::test::runCommand(token, &out), 0) << token << "\n" << out;
    const std::string account = base + "account --account-id " + kAccountId + " --online-id " + onlineId_;
    ASSERT_EQ(vyk::test::runCommand(account, &out), 0) << account << "\n" << out;
    unsetenv("VYK_OZM_USER_FILE_KEY");
  }

  // The online service: the refresh grant, the user's information and
  // both look-ups of the push server, on one port in the peer namespace.
  void startServicePeer() {
    const std::string tokenReply =
        R"({"access_token":"acc-1","token_type":"bearer","expires_in":3600,"id_token":"id.tok.en",)"
        R"("refresh_token":"refresh-2","scope":"openid"})";
    const std::string userInfo = std::string(R"({"accountId":")") + kAccountId +
                                 R"(","communityDomain":"a1","region":"US","onlineId":")" + onlineId_ +
                                 R"(","language":"en","age":30,"parentalControl":{"chatRestriction":false,)"
                                 R"("ugcRestriction":false,"contentRestriction":false}})";
    ASSERT_TRUE(env_.peer().enter());
    service_ = std::make_unique<vyk::test::OnlinePeer>(
        dir_, cert_,
        vyk::test::PeerScript{json(tokenReply), json(userInfo),
                              json(R"({"url":"https://base.ozm.test:8443/push"})"),
                              json(R"({"fqdn":"push.ozm.test"})")},
        kServicePort, "0.0.0.0");
    ASSERT_TRUE(env_.peer().leave());
    ASSERT_TRUE(service_->ok());
  }

  void startPushPeer(const std::vector<std::string>& steps) {
    PushPeerConnection ws;
    ws.steps = steps;
    ASSERT_TRUE(env_.peer().enter());
    push_ = std::make_unique<vyk::test::PushPeer>(dir_, cert_, std::vector<PushPeerConnection>{ws}, 443, "0.0.0.0");
    ASSERT_TRUE(env_.peer().leave());
    ASSERT_TRUE(push_->ok());
  }

  std::unique_ptr<DaemonProcess> startDaemon() {
    EXPECT_TRUE(env_.near().enter());
    setenv("VYK_NET_IFMAP", ("eth0=" + env_.link() + ",lo0=lo").c_str(), 1);
    for (const auto& [name, value] : settings()) setenv(name.c_str(), value.c_str(), 1);
    unsetenv("VYK_UPDATE_SCHEME");
    auto daemon = std::make_unique<DaemonProcess>(root_.path(), Stdin::kDevNull, Binary::kTestCa);
    for (const auto& [name, value] : settings()) unsetenv(name.c_str());
    unsetenv("VYK_NET_IFMAP");
    EXPECT_TRUE(env_.near().leave());
    return daemon;
  }

  std::vector<std::string> serviceRequestLines() const {
    std::vector<std::string> lines;
    for (const std::string& r : service_->requests()) lines.push_back(vyk::test::parseRequest(r).requestLine);
    return lines;
  }

  // The first connect may come before the updater is up, fail, and be
  // tried again after the controller's 60-s wait: the bound allows for it.
  static constexpr int kRunMs = 120000;

  std::string onlineId_ = kOnlineId;  // the local user's, set before SetUp ends
  vyk::test::DhcpPeerNs env_{{"ozm.test"}};
  vyk::test::TempRoot root_;
  std::string dir_;
  vyk::test::TlsCert cert_;
  std::string neighbour_, neighbourBefore_;
  std::unique_ptr<vyk::test::NginxPeer> nginx_;
  std::unique_ptr<vyk::test::OnlinePeer> service_;
  std::unique_ptr<vyk::test::PushPeer> push_;
};

TEST_F(DaemonPushWake, ARemoteDownloadForTheBoundUserEndsInItsBootRequest) {
  startServicePeer();
  startPushPeer({vyk::test::push::reply(0),
                 vyk::test::push::text(notification("ozm:service:remoteDownload:new", kAccountId, kOnlineId)),
                 vyk::test::push::hold()});
  auto daemon = startDaemon();
  const int status = daemon->wait(kRunMs);
  const std::string out = daemon->out();
  ASSERT_EQ(status, 0) << out;

  // A lease of the peer's range on the mapped link.
  EXPECT_NE(out.find("*** network ready. myaddr: " + env_.subnet() + ".1"), std::string::npos) << out;
  // The update list was fetched, one refresh grant and the user's
  // information went out, then both look-ups.
  EXPECT_NE(readFile(dir_ + "/access.log").find(std::string("REQ GET ") + kListPath), std::string::npos);
  const std::vector<std::string> lines = serviceRequestLines();
  ASSERT_GE(lines.size(), 4u) << out;
  EXPECT_EQ(count(readFile(dir_ + "/peer.log"), "REQ "), 4u) << out;
  EXPECT_EQ(lines[0], "POST /2.0/oauth/token HTTP/1.1");
  EXPECT_NE(vyk::test::parseRequest(service_->requests()[0]).body.find("grant_type=refresh_token&refresh_token=refresh-1"),
            std::string::npos);
  EXPECT_EQ(lines[1], "GET /vl/api/v1/users/me/info HTTP/1.1");
  EXPECT_EQ(lines[2].rfind("GET /asm/v1/apps/me/baseUrls/pushNotification", 0), 0u) << lines[2];

  // The user was bound on the push connection, opened with the token the
  // grant brought.
  bool bearer = false;
  for (const auto& [name, value] : push_->headers(0)) bearer |= name == "Authorization" && value == "Bearer acc-1";
  EXPECT_TRUE(bearer);
  const std::vector<vyk::test::PushPeerMessage> messages = push_->messages();
  ASSERT_FALSE(messages.empty()) << out;
  EXPECT_NE(messages[0].payload.find(R"("method":1001)"), std::string::npos) << messages[0].payload;

  std::string record = std::string("kind=1 cause=0x10 size=36 data=") + kUserIdBytes + "616464";
  record += std::string(2 * 29, '0') + "\n";
  EXPECT_EQ(root_.read("/coproc/boot_requests"), record) << out;
}

TEST_F(DaemonPushWake, NothingButTheWakeUpOfALocalUserBoots) {
  startServicePeer();
  // Before them, what a misbehaving server might send: bytes that are no
  // packet, a remote download addressed to an application of the user and
  // one addressed to nobody; none of them may wake the console.
  const std::string forApp = R"({"method":3001,"dataType":"ozm:service:remoteDownload:new","to":{"accountId":)" +
                             std::string(kAccountId) + R"(,"onlineId":")" + kOnlineId +
                             R"(","ozmComId":"ABCD12345_00"},"body":{"data":{}}})";
  const std::string toNobody = R"({"method":3001,"dataType":"ozm:service:remoteDownload:new","body":{"data":{}}})";
  startPushPeer({vyk::test::push::reply(0), vyk::test::push::text("{\"method\":3001,\"dataType\":"),
                 vyk::test::push::text(forApp), vyk::test::push::text(toNobody),
                 vyk::test::push::text(notification("ozm:service:remoteDownload:new", "99", "Stranger")),
                 vyk::test::push::text(notification("ozm:service:wakeup:Sarlink", kAccountId, kOnlineId)),
                 vyk::test::push::hold()});
  auto daemon = startDaemon();
  const int status = daemon->wait(kRunMs);
  const std::string out = daemon->out();
  ASSERT_EQ(status, 0) << out;
  // No local user has that online id: one failure line, no record.
  EXPECT_EQ(count(out, "[VykXomCore] vykOzmManagerJaqOnlineId2UserId: 0x"), 1u) << out;
  EXPECT_EQ(root_.read("/coproc/boot_requests"), std::string("kind=1 cause=0x4 size=4 data=") + kUserIdBytes + "\n")
      << out;
}

// A wake-up notification as large as the push connection takes, its data
// many small members, behind a burst of others as large of many array
// elements (the dearest to hold parsed): it still wakes the console, and
// no message is dropped.
TEST_F(DaemonPushWake, ALargeRemoteDownloadBehindABurstOfLargeNotificationsWakes) {
  using vyk::test::pushtext::digitsOf;
  using vyk::test::pushtext::notificationOfSize;
  using vyk::test::pushtext::smallMembersOf;
  startServicePeer();
  std::vector<std::string> steps = {vyk::test::push::reply(0)};
  for (int i = 0; i < 3; ++i)
    steps.push_back(vyk::test::push::text(notificationOfSize(16383, "ozm:service:other", kAccountId, kOnlineId, digitsOf)));
  steps.push_back(vyk::test::push::text(
      notificationOfSize(16383, "ozm:service:remoteDownload:new", kAccountId, kOnlineId, smallMembersOf)));
  steps.push_back(vyk::test::push::hold());
  startPushPeer(steps);
  auto daemon = startDaemon();
  const int status = daemon->wait(kRunMs);
  const std::string out = daemon->out();
  ASSERT_EQ(status, 0) << out;
  EXPECT_EQ(out.find("dropped: out of memory"), std::string::npos) << out;
  std::string record = std::string("kind=1 cause=0x10 size=36 data=") + kUserIdBytes + "616464";
  record += std::string(2 * 29, '0') + "\n";
  EXPECT_EQ(root_.read("/coproc/boot_requests"), record) << out;
}

// A local user whose online id has 16 characters: a remote download for
// that id and one more character addresses nobody (it is not cut to the
// user's id); the user's own wake-up then boots.
class DaemonPushWakeLongId : public DaemonPushWake {
 protected:
  DaemonPushWakeLongId() { onlineId_ = "Player6789012345"; }
};

TEST_F(DaemonPushWakeLongId, AnOnlineIdOfSeventeenCharactersWakesNobody) {
  startServicePeer();
  startPushPeer({vyk::test::push::reply(0),
                 vyk::test::push::text(notification("ozm:service:remoteDownload:new", kAccountId, onlineId_ + "X")),
                 vyk::test::push::text(notification("ozm:service:wakeup:Sarlink", kAccountId, onlineId_)),
                 vyk::test::push::hold()});
  auto daemon = startDaemon();
  const int status = daemon->wait(kRunMs);
  const std::string out = daemon->out();
  ASSERT_EQ(status, 0) << out;
  EXPECT_EQ(root_.read("/coproc/boot_requests"), std::string("kind=1 cause=0x4 size=4 data=") + kUserIdBytes + "\n")
      << out;
}

}  // namespace
