// The system's proxy settings read before each request of a template made
// with automatic proxy configuration, with a stand-in for the network
// control information items.
#include <cstring>

#include "http/http_decode.h"
#include "http/http_peer.h"
#include "net/vyk_net_ctl.h"

namespace {
uint32_t g_inUse = 0;
uint16_t g_port = 0;
std::string g_server;
int g_reads = 0;
}  // namespace

// Test double of the network control's information items 19 to 21.
int32_t vykNetCtlGetInfoJaq(int32_t code, void* buffer) {
  ++g_reads;
  if (code == VYK_NET_CTL_INFO_HTTP_PROXY_CONFIG) std::memcpy(buffer, &g_inUse, sizeof(g_inUse));
  if (code == VYK_NET_CTL_INFO_HTTP_PROXY_PORT) std::memcpy(buffer, &g_port, sizeof(g_port));
  if (code == VYK_NET_CTL_INFO_HTTP_PROXY_SERVER) std::memcpy(buffer, g_server.c_str(), g_server.size() + 1);
  return 0;
}

namespace vyk::test::http {
namespace {

class SystemProxy : public ::testing::Test {
 protected:
  void SetUp() override { _vykHttpUseClientHooks(); }
  void TearDown() override { _vykHttpSetEngineHooks(nullptr); }
};

TEST_F(SystemProxy, OffGoesDirectOnUsesTheServerHostAndPortItem) {
  RawPeer origin({{readStep(), sendStep("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\ndirect"), drainStep()}});
  RawPeer proxy({{readStep(), sendStep("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nproxy"), drainStep()}});
  Client client;
  int32_t tmpl = vykHttpCreateTemplate(client.ctx(), "Tester", VYK_HTTP_VERSION_1_1, 1);
  ASSERT_GT(tmpl, 0);
  int32_t conn = vykHttpCreateConnectionWithURL(tmpl, origin.url().c_str(), 0);
  ASSERT_GT(conn, 0);

  g_inUse = 0;
  g_reads = 0;
  int32_t req = vykHttpCreateRequest(conn, VYK_HTTP_METHOD_GET, "/", 0);
  ASSERT_EQ(vykHttpSendRequest(req, nullptr, 0), 0);
  EXPECT_EQ(readAll(req), "direct");
  EXPECT_EQ(g_reads, 1);
  EXPECT_EQ(vykHttpDeleteRequest(req), 0);

  // A URI with scheme and port: its host name, with the port item.
  g_inUse = 1;
  g_port = proxy.port();
  g_server = "http://127.0.0.1:1/ignored";
  req = vykHttpCreateRequest(conn, VYK_HTTP_METHOD_GET, "/", 0);
  ASSERT_EQ(vykHttpSendRequest(req, nullptr, 0), 0);
  EXPECT_EQ(readAll(req), "proxy");
  auto seen = proxy.waitRequests(1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].second.substr(0, 11), "GET http://");
  EXPECT_EQ(vykHttpDeleteRequest(req), 0);
  EXPECT_EQ(origin.waitRequests(1).size(), 1u);
}

}  // namespace
}  // namespace vyk::test::http
