// Whole transactions against nginx on loopback: the methods, a body in
// pieces, and keep-alive reuse of one TCP connection.
#include "http/http_peer.h"
#include "support/nginx_peer.h"

namespace vyk::test::http {
namespace {

// $connection is nginx's serial of the TCP connection.
const char kLocations[] =
    "    location /conn { return 200 \"$connection $request_method\"; }\n"
    "    location /close { keepalive_timeout 0; return 200 \"bye\"; }\n"
    "    location /post { client_body_buffer_size 64k;\n"
    "      if ($request_method = GET) { return 405; }\n"
    "      return 200 \"$request_method $content_length\"; }\n";

class HttpNginx : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(nginx_.ok()); }
  NginxPeer nginx_{kLocations};
};

std::string transact(int32_t conn, int32_t method, const char* path, const std::string& body = "",
                     int32_t* status = nullptr) {
  int32_t req = vykHttpCreateRequest(conn, method, path, body.size());
  EXPECT_GT(req, 0);
  EXPECT_EQ(vykHttpSendRequest(req, body.empty() ? nullptr : body.data(), body.size()), 0);
  int32_t st = 0;
  EXPECT_EQ(vykHttpGetStatusCode(req, &st), 0);
  if (status != nullptr) *status = st;
  std::string out = method == VYK_HTTP_METHOD_HEAD ? "" : readAll(req);
  EXPECT_EQ(vykHttpDeleteRequest(req), 0);
  return out;
}

std::string connectionOf(const std::string& reply) { return reply.substr(0, reply.find(' ')); }

TEST_F(HttpNginx, TwoSequentialRequestsShareOneConnection) {
  Client client;
  int32_t conn = client.conn(nginx_.url());
  std::string a = transact(conn, VYK_HTTP_METHOD_GET, "/conn");
  std::string b = transact(conn, VYK_HTTP_METHOD_GET, "/conn");
  EXPECT_EQ(connectionOf(a), connectionOf(b));
  EXPECT_EQ(a.substr(a.find(' ')), " GET");
  // The server asks for the close; the next request gets a new connection.
  EXPECT_EQ(transact(conn, VYK_HTTP_METHOD_GET, "/close"), "bye");
  std::string c = transact(conn, VYK_HTTP_METHOD_GET, "/conn");
  EXPECT_NE(connectionOf(c), connectionOf(b));
  // Without keep-alive every request has its own.
  int32_t once = client.conn(nginx_.url(), 0);
  std::string d = transact(once, VYK_HTTP_METHOD_GET, "/conn");
  std::string e = transact(once, VYK_HTTP_METHOD_GET, "/conn");
  EXPECT_NE(connectionOf(d), connectionOf(e));
}

TEST_F(HttpNginx, MethodsAndBodies) {
  Client client;
  int32_t conn = client.conn(nginx_.url());
  int32_t status = 0;
  EXPECT_EQ(transact(conn, VYK_HTTP_METHOD_POST, "/post", "hello", &status), "POST 5");
  EXPECT_EQ(transact(conn, VYK_HTTP_METHOD_PUT, "/post", std::string(40000, 'p')), "PUT 40000");
  EXPECT_EQ(transact(conn, VYK_HTTP_METHOD_DELETE, "/post"), "DELETE 0");
  transact(conn, VYK_HTTP_METHOD_HEAD, "/conn", "", &status);
  EXPECT_EQ(status, 200);
  transact(conn, VYK_HTTP_METHOD_GET, "/post", "", &status);
  EXPECT_EQ(status, 405);
  EXPECT_EQ(transact(conn, VYK_HTTP_METHOD_GET, "/conn").substr(0, 1).empty(), false);

  // A method given as text, and a body in two calls.
  int32_t req = vykHttpCreateRequestWithURL2(conn, "POST", nginx_.url("/post").c_str(), 7);
  ASSERT_GT(req, 0);
  EXPECT_GE(vykHttpSendRequest(req, "abc", 3), 0);
  EXPECT_EQ(vykHttpSendRequest(req, "defg", 4), 0);
  EXPECT_EQ(readAll(req), "POST 7");
  // A method of its own reaches the server by its name.
  int32_t own = vykHttpCreateRequest2(conn, "PATCH", "/conn", 0);
  ASSERT_EQ(vykHttpSendRequest(own, nullptr, 0), 0);
  std::string reply = readAll(own);
  EXPECT_EQ(reply.substr(reply.find(' ')), " PATCH");
}

}  // namespace
}  // namespace vyk::test::http
