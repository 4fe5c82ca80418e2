// Finding the push server: the base-URL and server-address requests as the
// servers see them, their replies (honest, refused, malformed, in pieces),
// the refusal of a base URL that would carry the token in clear, and the
// cancel of each blocking step through the caller's handle.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ozm/libsrc/ozm_common/ozmext/json/ozm_json.h"
#include "ozm/wyx_core/ozm_push/core/ozm_push_server_addr.h"
#include "ozm/wyx_core/ozm_push/push_result.h"
#include "push_net_fixture.h"
#include "support/ozm_token_doubles.h"

namespace vyk::test::pushnet {
namespace {

using vyk::ozm::OzmOnlineId;
using vyk::ozm::push::GetServerAddrTrans;
using vyk::ozm::push::ServerAddr;
using vyk::ozm::push::ServiceBaseUrl;
using Headers = std::vector<std::pair<std::string, std::string>>;

// The same value is given to Handle::Cancel and expected as the blocked call's result, so the
// cancel test checks that the code comes back unchanged.
constexpr int32_t kCancel = vyk::ozm::kPushErrorAborted;

// The online id every request in these tests is made for; if the string is refused, the EXPECT
// fails the running test, but the id is still returned.
OzmOnlineId alice() {
  OzmOnlineId id;
  EXPECT_EQ(id.SetOzmOnlineIdStr("alice"), 0);
  return id;
}

// Builds a whole reply with the given status, a JSON content type and the body, then hands it to
// peer::answer to become the peer's script.
std::vector<PeerStep> json(int status, const std::string& body) {
  return peer::answer(peer::reply(status, {{"Content-Type", "application/json"}}, body));
}

// The reply's head in one write and its body one byte per write.
std::vector<PeerStep> bytewise(int status, const std::string& body) {
  // The reply is built in one piece first, so its head matches exactly the head json() would send.
  const std::string all = peer::reply(status, {{"Content-Type", "application/json"}}, body);
  // The body is the reply's last bytes, so taking away its size leaves the status line and
  // headers; for a 120-byte reply with a 24-byte body, head is 96.
  const size_t head = all.size() - body.size();
  // The peer reads the request before it answers, then sends the whole head in one write; the body
  // bytes follow one per write.
  std::vector<PeerStep> steps = {peer::read(), peer::send(all.substr(0, head))};
  for (char c : body) steps.push_back(peer::send(std::string(1, c)));
  // Closing after the last body byte ends the reply, so the client must put the body together from
  // every single-byte write.
  steps.push_back(peer::close());
  return steps;
}

// Resetting the token double and giving it alice's token before the base SetUp means each test
// starts with no recorded token calls and a token to hand out.
class PushDiscoveryTest : public PushNetTest {
 protected:
  void SetUp() override {
    tokendouble::reset();
    tokendouble::state().token = "tok-alice";
    PushNetTest::SetUp();
  }

  // Asks for the pushNotification base URL through the fixture's handle; when the call filled
  // nothing, url becomes "", so failures compare with an empty expected URL.
  int32_t baseUrl(std::string* url) {
    ServiceBaseUrl out;
    const int32_t ret = ServiceBaseUrl::GetServiceBaseUrl(&handle_, "pushNotification", alice(), &out);
    if (url != nullptr) *url = out.GetStr() != nullptr ? out.GetStr() : "";
    return ret;
  }

  // Passes retry through untouched, so a test can tell whether the call wrote the retry interval
  // or left the caller's value.
  int32_t serverAddr(const std::string& base, std::string* host, uint32_t* retry) {
    ServerAddr out;
    const int32_t ret = ServerAddr::GetServerAddr(&handle_, base.c_str(), alice(), &out, retry);
    if (host != nullptr) *host = out.GetStr() != nullptr ? out.GetStr() : "";
    return ret;
  }
};

// The base URL comes back with its double slash kept, but the second request is expected to go to
// /push/ozm/serveraddr. Each request also carries alice's token as a bearer header.
TEST_F(PushDiscoveryTest, TheTwoRequestsCarryTheirPathsAndTheUsersBearerToken) {
  startPeer({json(200, R"({"url":"https://base.ozm.test/push//"})"), json(200, R"({"fqdn":"push.ozm.test"})")});
  std::string url, host;
  // Starts at 777 so that the expected 0 shows the call wrote the interval.
  uint32_t retry = 777;
  // printedBy collects what the two calls print; the token text must not appear in it.
  const std::string printed = printedBy([&] {
    ASSERT_EQ(baseUrl(&url), 0);
    ASSERT_EQ(serverAddr(url, &host, &retry), 0);
  });
  EXPECT_EQ(printed.find("tok-alice"), std::string::npos) << "the token was logged";
  EXPECT_EQ(url, "https://base.ozm.test/push//");
  EXPECT_EQ(host, kPushHost);
  EXPECT_EQ(retry, 0u);

  const std::vector<PeerRequest> requests = received();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].requestLine, "GET /asm/v1/apps/me/baseUrls/pushNotification HTTP/1.1");
  EXPECT_EQ(requests[0].header("Host"), kAsmHost);
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok-alice");
  EXPECT_EQ(requests[1].requestLine, "GET /push/ozm/serveraddr?version=1.1 HTTP/1.1");
  EXPECT_EQ(requests[1].header("Host"), kBaseHost);
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer tok-alice");
  // Each request fetched the user's token afresh.
  int gets = 0;
  // Counts token-double calls that begin with "get " and name alice; 2 means one fetch for each of
  // the two requests.
  for (const std::string& call : tokendouble::calls()) gets += call.rfind("get ", 0) == 0 && call.find(" alice") != std::string::npos;
  EXPECT_EQ(gets, 2);
}

// One base-URL reply and the code and URL it should give; url is "" where the call fails.
struct BaseUrlCase {
  const char* name;
  std::vector<PeerStep> reply;
  int32_t result;
  std::string url;
};

TEST_F(PushDiscoveryTest, BaseUrlRepliesGiveTheUrlOrTheirCode) {
  // The expected code for the 404 case comes from the same conversion the client uses, so the test
  // checks that the client passes it through, not its value.
  const std::string errorBody = R"({"error":{"code":2105858,"message":"no such app"}})";
  // About 3000 bytes of padding put before the url member, so the member is found only after a
  // long string.
  const std::string late = R"({"pad":")" + std::string(3000, 'p') + R"(","url":"https://base.ozm.test/late"})";
  const std::vector<BaseUrlCase> cases = {
      {"string", json(200, R"({"url":"https://base.ozm.test/a"})"), 0, "https://base.ozm.test/a"},
      {"other members", json(200, R"({"x":{"url":1},"url":"https://base.ozm.test/b","y":[1]})"), 0, "https://base.ozm.test/b"},
      {"number", json(200, R"({"url":5})"), vyk::ozm::kPushErrorBadValue, ""},
      {"empty object", json(200, "{}"), vyk::ozm::kPushErrorNoBaseUrl, ""},
      {"empty body", json(200, ""), vyk::ozm::kPushErrorNoBaseUrl, ""},
      {"refused", json(404, errorBody),
       vykOzmServerErrorJsonGetErrorCode(404, errorBody.data(), errorBody.size()), ""},
      {"one byte per write", bytewise(200, R"({"url":"https://base.ozm.test/bytes"})"), 0, "https://base.ozm.test/bytes"},
      {"3000 bytes, url last", json(200, late), 0, "https://base.ozm.test/late"},
      {"plain http", json(200, R"({"url":"http://base.ozm.test/push"})"), vyk::ozm::kPushErrorUnsafeBaseUrl, ""},
      {"no host", json(200, R"({"url":"https:///push"})"), vyk::ozm::kPushErrorUnsafeBaseUrl, ""},
      {"not a URL", json(200, R"({"url":"base.ozm.test"})"), vyk::ozm::kPushErrorUnsafeBaseUrl, ""},
  };
  // Each case gets a fresh peer, so its script answers only that case's single request.
  for (const BaseUrlCase& c : cases) {
    SCOPED_TRACE(c.name);
    startPeer({c.reply});
    std::string url;
    EXPECT_EQ(baseUrl(&url), c.result);
    EXPECT_EQ(url, c.url);
  }
}

TEST_F(PushDiscoveryTest, ABaseUrlThatWouldSendTheTokenInClearIsNeverUsed) {
  // A plain listener where an http base would lead.
  startPeer({}, 80);
  for (const char* base : {"http://base.ozm.test/", "http://base.ozm.test:443/", "https://", "base.ozm.test/push"}) {
    SCOPED_TRACE(base);
    uint32_t retry = 777;
    EXPECT_EQ(serverAddr(base, nullptr, &retry), vyk::ozm::kPushErrorUnsafeBaseUrl);
    // A refused base returns before anything is read, so the caller's retry value stays as it was.
    EXPECT_EQ(retry, 777u);
  }
  // No request line and no failed TLS handshake on the listener show that no connection was
  // attempted. No token calls show the refusal comes before the token fetch.
  EXPECT_TRUE(peer_->lines("REQ").empty());
  EXPECT_TRUE(peer_->lines("TLSFAIL").empty());
  EXPECT_TRUE(tokendouble::calls().empty()) << "the token was fetched for a refused base";
}

struct AddrCase {
  const char* name;
  std::vector<PeerStep> reply;
  int32_t result;  // 1: any negative code
  std::string host;
  uint32_t retry;
};

TEST_F(PushDiscoveryTest, ServerAddressRepliesGiveTheHostOrTheirCodeAndTheRetryInterval) {
  // 1 << 20 is 1048576 padding bytes ahead of fqdn, so the reply is read well past one buffer.
  const std::string big = R"({"pad":")" + std::string(1 << 20, 'p') + R"(","fqdn":"push.ozm.test"})";
  // Worked codes: error code 4660 is 0x1234, giving 0x82001234. 12582911 is 0xbfffff, the largest
  // kept; 12582912 and -7 give 0x82ffffff. With no code, the status goes in: 503 is 0x1f7, giving
  // 0x82f001f7. A retry interval given as digit text is read, but other text leaves it 0.
  const std::vector<AddrCase> cases = {
      {"fqdn", json(200, R"({"fqdn":"push.ozm.test"})"), 0, kPushHost, 0},
      {"fqdn bytewise", bytewise(200, R"({"fqdn":"push.ozm.test"})"), 0, kPushHost, 0},
      {"fqdn after 1 MiB", json(200, big), 0, kPushHost, 0},
      {"no fqdn", json(200, "{}"), vyk::ozm::kPushErrorBadValue, "", 0},
      {"fqdn number", json(200, R"({"fqdn":5})"), vyk::ozm::kPushErrorBadValue, "", 0},
      {"empty 200", json(200, ""), vyk::ozm::kPushErrorBadValue, "", 0},
      {"not JSON", json(200, "<html>busy</html>"), 1, "", 0},
      {"busy", json(503, R"({"error":{"code":4660,"message":"busy","retryInterval":120}})"),
       vyk::ozm::code(0x82001234), "", 120},
      {"busy bytewise", bytewise(503, R"({"error":{"code":4660,"message":"busy","retryInterval":120}})"),
       vyk::ozm::code(0x82001234), "", 120},
      {"empty 503", json(503, ""), vyk::ozm::code(0x82f001f7), "", 0},
      {"no code", json(503, R"({"error":{"message":"x","retryInterval":30}})"), vyk::ozm::code(0x82f001f7), "", 30},
      {"status 600", json(600, "{}"), vyk::ozm::code(0x82ffffff), "", 0},
      {"code too large", json(503, R"({"error":{"code":12582912}})"), vyk::ozm::code(0x82ffffff), "", 0},
      {"largest code", json(503, R"({"error":{"code":12582911}})"), vyk::ozm::code(0x82bfffff), "", 0},
      {"negative code", json(503, R"({"error":{"code":-7}})"), vyk::ozm::code(0x82ffffff), "", 0},
      {"code as number text", json(503, R"({"error":{"code":"4660","retryInterval":"90"}})"),
       vyk::ozm::code(0x82001234), "", 90},
      {"code as other text", json(503, R"({"error":{"code":"busy","retryInterval":120}})"),
       vyk::ozm::kErrorNotANumber, "", 0},
      {"retry as other text", json(503, R"({"error":{"code":1,"retryInterval":"soon"}})"), vyk::ozm::code(0x82000001),
       "", 0},
  };
  for (const AddrCase& c : cases) {
    SCOPED_TRACE(c.name);
    startPeer({c.reply});
    std::string host;
    uint32_t retry = 777;
    const int32_t ret = serverAddr("https://base.ozm.test/", &host, &retry);
    // A result of 1 only checks that the call fails, because the code for a non-JSON reply is not
    // pinned down.
    if (c.result == 1) {
      EXPECT_LT(ret, 0);
    } else {
      EXPECT_EQ(ret, c.result);
    }
    EXPECT_EQ(host, c.host);
    // Cases with no interval in the reply expect 0, not 777, because once a reply is read the call
    // writes the interval even when there is none.
    EXPECT_EQ(retry, c.retry) << "the retry interval is written once the reply was read";
  }
}

TEST_F(PushDiscoveryTest, TheErrorCodeConversionCoversItsRanges) {
  struct Case {
    int32_t code, status;
    uint32_t result;
  };
  // Ranges in the table: codes 0 to 0xbfffff become 0x82000000 plus the code. Code -1 with a
  // status from 100 to 599 becomes 0x82f00000 plus the status; 599 is 0x257. Any other code, or -1
  // with a status outside 100..599, becomes 0x82ffffff.
  for (const Case& c : std::vector<Case>{{0, 500, 0x82000000},
                                         {0xbfffff, 500, 0x82bfffff},
                                         {0xc00000, 500, 0x82ffffff},
                                         {-2, 500, 0x82ffffff},
                                         {-1, 100, 0x82f00064},
                                         {-1, 599, 0x82f00257},
                                         {-1, 99, 0x82ffffff},
                                         {-1, 600, 0x82ffffff}})
    EXPECT_EQ(GetServerAddrTrans::ConvertJsonErrorCode(c.code, c.status), vyk::ozm::code(c.result))
        << c.code << " " << c.status;
}

TEST_F(PushDiscoveryTest, AFailureBeforeTheReplyLeavesTheRetryIntervalAlone) {
  // The token double refuses with NoToken, so both requests stop at the token step before anything
  // is sent.
  tokendouble::state().tokenAnswer = vyk::ozm::kRequestErrorNoToken;
  startPeer({json(200, R"({"fqdn":"push.ozm.test"})")});
  uint32_t retry = 777;
  EXPECT_EQ(serverAddr("https://base.ozm.test/", nullptr, &retry), vyk::ozm::kRequestErrorNoToken);
  // The call failed before any reply, so the interval is not written.
  EXPECT_EQ(retry, 777u);
  EXPECT_TRUE(peer_->lines("REQ").empty());
  EXPECT_EQ(baseUrl(nullptr), vyk::ozm::kRequestErrorNoToken);
}

TEST_F(PushDiscoveryTest, TheBaseUrlRequestNeedsItsHostSettingsAndAUrlThatFits) {
  startPeer({json(200, R"({"url":"https://base.ozm.test/"})")});
  // With no host domain set, the base URL is not built, and both calls are expected to answer
  // TooLong.
  unsetenv("VYK_OZM_ASM_HOST_DOMAIN");
  std::string out = printedBy([&] { EXPECT_EQ(baseUrl(nullptr), vyk::ozm::kPushErrorTooLong); });
  out += printedBy([&] { EXPECT_EQ(baseUrl(nullptr), vyk::ozm::kPushErrorTooLong); });
  size_t lines = 0;
  // Counts every place the setting's name appears in the two calls' output; ++at moves past each
  // match so none is counted twice.
  for (size_t at = 0; (at = out.find("VYK_OZM_ASM_HOST_DOMAIN", at)) != std::string::npos; ++at) ++lines;
  EXPECT_LE(lines, 1u) << "the missing setting is logged once: " << out;

  // 127 characters fit; a prefix that makes the URL longer is not sent cut.
  const std::string fixedPart = std::string("https://") + "prod" + ".ozm.test" + "/asm/v1/apps/me/baseUrls/pushNotification";
  setenv("VYK_OZM_ASM_HOST_DOMAIN", ".ozm.test", 1);
  setenv("VYK_OZM_ASM_HOST_PREFIX", std::string(128 - fixedPart.size(), 'a').c_str(), 1);
  EXPECT_EQ(baseUrl(nullptr), vyk::ozm::kPushErrorTooLong);
  // No request and no token fetch show that the length is checked before either.
  EXPECT_TRUE(peer_->lines("REQ").empty()) << "nothing is sent for a URL that does not fit";
  EXPECT_TRUE(tokendouble::calls().empty());
}

TEST_F(PushDiscoveryTest, CancellingTheHandleEndsEachBlockingStepWithTheCancelCode) {
  struct Case {
    const char* name;
    bool serverAddress;
    bool inTokenFetch;
  };
  for (const Case& c : std::vector<Case>{{"base URL, token", false, true},
                                         {"base URL, HTTP", false, false},
                                         {"server address, token", true, true},
                                         {"server address, HTTP", true, false}}) {
    SCOPED_TRACE(c.name);
    tokendouble::reset();
    // In the token cases, the token double blocks until aborted. In the HTTP cases, the peer reads
    // the request and then waits on the gate file, so the client blocks waiting for the reply.
    tokendouble::state().blockUntilAbort = c.inTokenFetch;
    // The gate file's name differs for each case, so an earlier case's gate file cannot release a
    // later case's peer.
    const std::string gate = dir_ + "/gate_" + std::to_string(c.serverAddress) + std::to_string(c.inTokenFetch);
    startPeer({{peer::read(), peer::gate(gate), peer::send(peer::reply(200, {}, "{}")), peer::close()}});
    // A handle of the case's own, so cancelling and destroying it does not touch the fixture's
    // handle_.
    vyk::ozm::Handle handle;
    ASSERT_EQ(handle.Init(), 0);
    int32_t result = 0;
    uint32_t retry = 777;
    std::thread call([&] {
      if (c.serverAddress) {
        ServerAddr out;
        result = ServerAddr::GetServerAddr(&handle, "https://base.ozm.test/", alice(), &out, &retry);
      } else {
        ServiceBaseUrl out;
        result = ServiceBaseUrl::GetServiceBaseUrl(&handle, "pushNotification", alice(), &out);
      }
    });
    // Cancel only once the call is known to be blocked in the step under test; cancelling earlier
    // would test a different path.
    if (c.inTokenFetch) {
      EXPECT_TRUE(tokendouble::waitBlocked());
    } else {
      EXPECT_TRUE(peer_->waitRequests(1));
    }
    handle.Cancel(kCancel);
    call.join();
    EXPECT_EQ(result, kCancel);
    if (c.inTokenFetch) {
      // Only the token cases check retry: there the cancel comes before any reply, so the interval
      // must stay at 777.
      EXPECT_EQ(retry, 777u);
    }
    handle.Destroy();
    // Writing the gate lets the peer's script go on to send and close, after the call has already
    // ended.
    std::ofstream(gate).put('x');
  }
}

}  // namespace
}  // namespace vyk::test::pushnet
