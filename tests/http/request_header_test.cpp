// The request header as it goes out, captured byte for byte by the raw
// peer, and the header list operations behind it.
#include <functional>

#include "http/http_peer.h"

namespace vyk::test::http {
namespace {

// Canned reply the raw peer sends after reading a request: a 200 with an empty body, so each send
// completes after one request.
const char kOk[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";

// Calls the builder twice, first with a null buffer to learn the size and then to fill it;
// returning c_str() cuts the string at the first zero, so any terminator counted in size is
// dropped.
std::string userAgent() {
  size_t size = 0;
  _vykHttpCreateUserAgentStr(nullptr, "Tester", &size);
  std::string s(size, '\0');
  EXPECT_EQ(_vykHttpCreateUserAgentStr(s.data(), "Tester", &size), 0);
  return s.c_str();
}

// Each case builds a request on a new connection to a raw peer and compares the exact bytes the
// peer captured with a golden text built from the peer's host and port.
TEST(HttpRequestHeader, GoldenHeaders) {
  const std::string ua = "User-Agent: " + userAgent() + "\r\n";
  // In the table, httpVer 2 yields "HTTP/1.1" and 1 yields "HTTP/1.0" in the goldens; make turns a
  // connection id into a request id, and golden maps the Host value to the expected bytes.
  struct Case {
    const char* what;
    int32_t httpVer = VYK_HTTP_VERSION_1_1;
    int32_t keepAlive = 1;
    std::function<int32_t(int32_t)> make;
    std::string body;
    std::function<std::string(const std::string& host)> golden;
  };
  auto hostLine = [](const std::string& host) { return "Host: " + host + "\r\n"; };
  std::vector<Case> cases = {
      {"dot segments swept, query kept", 2, 1,
       [](int32_t c) { return vykHttpCreateRequestWithURL(c, 0, "http://x/a/./b/../c?q=1", 0); }, "",
       [&](const std::string& h) {
         // "./" is dropped and "b/.." collapses, so "/a/./b/../c" is sent as "/a/c"; the query
         // passes unchanged.
         return "GET /a/c?q=1 HTTP/1.1\r\n" + hostLine(h) + ua + "Connection: Keep-Alive\r\n\r\n";
       }},
      {"empty path is /", 2, 1, [](int32_t c) { return vykHttpCreateRequest(c, 0, "", 0); }, "",
       [&](const std::string& h) {
         return "GET / HTTP/1.1\r\n" + hostLine(h) + ua + "Connection: Keep-Alive\r\n\r\n";
       }},
      {"one blank path is /", 2, 1, [](int32_t c) { return vykHttpCreateRequest(c, 0, " ", 0); }, "",
       [&](const std::string& h) {
         // A lone blank is treated like the empty path.
         return "GET / HTTP/1.1\r\n" + hostLine(h) + ua + "Connection: Keep-Alive\r\n\r\n";
       }},
      {"no keep-alive", 2, 0, [](int32_t c) { return vykHttpCreateRequest(c, 0, "/x", 0); }, "",
       [&](const std::string& h) {
         return "GET /x HTTP/1.1\r\n" + hostLine(h) + ua + "Connection: close\r\n\r\n";
       }},
      {"HTTP/1.0 template", 1, 1, [](int32_t c) { return vykHttpCreateRequest(c, 0, "/", 0); }, "",
       [&](const std::string& h) {
         return "GET / HTTP/1.0\r\n" + hostLine(h) + ua + "Connection: Keep-Alive\r\n\r\n";
       }},
      {"POST of length 0 carries its length", 2, 1,
       [](int32_t c) { return vykHttpCreateRequest(c, 1, "/p", 0); }, "",
       [&](const std::string& h) {
         // A POST declaring length 0 still sends "Content-Length: 0", while the GET below sends
         // none.
         return "POST /p HTTP/1.1\r\n" + hostLine(h) + ua +
                "Connection: Keep-Alive\r\nContent-Length: 0\r\n\r\n";
       }},
      {"PUT with a body", 2, 1, [](int32_t c) { return vykHttpCreateRequest(c, 4, "/u", 3); }, "abc",
       [&](const std::string& h) {
         return "PUT /u HTTP/1.1\r\n" + hostLine(h) + ua +
                "Connection: Keep-Alive\r\nContent-Length: 3\r\n\r\nabc";
       }},
      {"GET with a length carries none", 2, 1,
       [](int32_t c) { return vykHttpCreateRequest(c, 0, "/g", 5); }, "ignored",
       [&](const std::string& h) {
         // The GET declares length 5 and is handed "ignored", yet neither a Content-Length nor the
         // body reaches the wire.
         return "GET /g HTTP/1.1\r\n" + hostLine(h) + ua + "Connection: Keep-Alive\r\n\r\n";
       }},
      {"method as text", 2, 1,
       [](int32_t c) { return vykHttpCreateRequest2(c, "PATCH", "/m", 0); }, "",
       [&](const std::string& h) {
         // A method given as text gets a Content-Length like POST.
         return "PATCH /m HTTP/1.1\r\n" + hostLine(h) + ua +
                "Connection: Keep-Alive\r\nContent-Length: 0\r\n\r\n";
       }},
      {"method text with a known prefix", 2, 1,
       [](int32_t c) { return vykHttpCreateRequest2(c, "DELETEX", "/d", 0); }, "",
       [&](const std::string& h) {
         // "DELETEX" goes out as "DELETE": only the known method prefix is used.
         return "DELETE /d HTTP/1.1\r\n" + hostLine(h) + ua +
                "Connection: Keep-Alive\r\nContent-Length: 0\r\n\r\n";
       }},
      {"headers added last come first; mode 0 replaces", 2, 1,
       [](int32_t c) {
         // Trace: after A:1, B:2 and A:3 the list reads A:3, B:2, A:1, newest first; mode 0 with
         // "a" removes both A entries regardless of case and puts a:4 in front; the raw line then
         // goes first.
         int32_t r = vykHttpCreateRequest(c, 0, "/h", 0);
         EXPECT_EQ(vykHttpAddRequestHeader(r, "A", "1", 1), 0);
         EXPECT_EQ(vykHttpAddRequestHeader(r, "B", "2", 1), 0);
         EXPECT_EQ(vykHttpAddRequestHeader(r, "A", "3", 1), 0);
         EXPECT_EQ(vykHttpAddRequestHeader(r, "a", "4", 0), 0);  // both A go
         // The raw line loses its leading blanks, and the two blanks after the colon become one,
         // giving "Raw : v w"; the blank before the colon stays.
         EXPECT_EQ(vykHttpAddRequestHeaderRaw(r, "  Raw :  v w", 1), 0);
         return r;
       },
       "",
       [&](const std::string& h) {
         // Added headers come before the built-in Host, User-Agent and Connection lines.
         return "GET /h HTTP/1.1\r\nRaw : v w\r\na: 4\r\nB: 2\r\n" + hostLine(h) + ua +
                "Connection: Keep-Alive\r\n\r\n";
       }},
      {"removal by name", 2, 1,
       [](int32_t c) {
         int32_t r = vykHttpCreateRequest(c, 0, "/r", 0);
         EXPECT_EQ(vykHttpAddRequestHeader(r, "X", "1", 1), 0);
         EXPECT_EQ(vykHttpAddRequestHeader(r, "X", "2", 1), 0);
         // Removal ignores case and drops every X, so the second call finds nothing.
         EXPECT_EQ(vykHttpRemoveRequestHeader(r, "x"), 0);
         EXPECT_EQ(vykHttpRemoveRequestHeader(r, "x"), VYK_HTTP_ERROR_NOT_FOUND);
         // The built-in User-Agent can be removed too, which is why this golden lacks ua.
         EXPECT_EQ(vykHttpRemoveRequestHeader(r, "User-Agent"), 0);
         return r;
       },
       "",
       [&](const std::string& h) {
         return "GET /r HTTP/1.1\r\n" + hostLine(h) + "Connection: Keep-Alive\r\n\r\n";
       }},
      {"template and connection headers reach the request", 2, 1,
       [](int32_t c) {
         // A header set on the connection before the request exists shows up ahead of the
         // request's own Host line.
         EXPECT_EQ(vykHttpAddRequestHeader(c, "C", "conn", 1), 0);
         return vykHttpCreateRequest(c, 0, "/t", 0);
       },
       "",
       [&](const std::string& h) {
         return "GET /t HTTP/1.1\r\nC: conn\r\n" + hostLine(h) + ua +
                "Connection: Keep-Alive\r\n\r\n";
       }},
  };
  for (const Case& c : cases) {
    struct {
      int32_t send = 1;
      std::string bytes;
    } got;
    std::string host;
    {
      // Peer script: read one request, answer with kOk, then drain.
      RawPeer peer({{readStep(), sendStep(kOk), drainStep()}});
      Client client(c.httpVer);
      int32_t conn =
          vykHttpCreateConnection(client.tmpl(), "127.0.0.1", "http", peer.port(), c.keepAlive);
      ASSERT_GT(conn, 0) << c.what;
      int32_t req = c.make(conn);
      ASSERT_GT(req, 0) << c.what;
      // An empty body is passed as nullptr with size 0.
      got.send = vykHttpSendRequest(req, c.body.empty() ? nullptr : c.body.data(), c.body.size());
      auto r = peer.waitRequests(1);
      // If no request arrived, bytes stay empty and the golden check fails, naming the case.
      if (!r.empty()) got.bytes = r[0].second;
      // The golden Host value carries the peer's port, because only a scheme's default port is
      // omitted.
      host = "127.0.0.1:" + std::to_string(peer.port());
    }
    EXPECT_EQ(got.send, 0) << c.what;
    EXPECT_EQ(got.bytes, c.golden(host)) << c.what;
  }
}

// Plain with 80 and secure with 443 drop the port; a default port on the other scheme is kept.
TEST(HttpRequestHeader, HostValueOmitsTheDefaultPort) {
  Client client;
  struct Case {
    int32_t secure;
    uint16_t port;
    const char* value;
  } cases[] = {{0, 80, "h.example"}, {0, 8080, "h.example:8080"}, {1, 443, "h.example"},
               {1, 80, "h.example:80"}, {0, 443, "h.example:443"}};
  for (const Case& c : cases) {
    char* v = nullptr;
    ASSERT_EQ(_vykHttpCreateHostHeaderOnCtx(client.ctx(), &v, c.secure, "h.example", c.port), 0);
    EXPECT_STREQ(v, c.value);
    // The value is allocated on the client's context and must be freed there.
    _vykHttpCtxFree(client.ctx(), v);
  }
}

// A CR or LF anywhere in a name or value is refused, alike on template, connection and request
// ids.
TEST(HttpRequestHeader, LineEndsInHeadersAreRefused) {
  Client client;
  // Nothing is sent here, so only the ids matter and port 9 is never used for traffic.
  int32_t conn = vykHttpCreateConnection(client.tmpl(), "127.0.0.1", "http", 9, 1);
  int32_t req = vykHttpCreateRequest(conn, 0, "/", 0);
  ASSERT_GT(req, 0);
  struct Case {
    const char* name;
    const char* value;
  } cases[] = {{"X", "a\r\nEvil: 1"}, {"X", "a\nb"}, {"X", "a\r"}, {"X\r\nEvil", "1"},
               {"X\n", "1"}};
  for (int32_t id : {client.tmpl(), conn, req}) {
    for (const Case& c : cases)
      EXPECT_EQ(vykHttpAddRequestHeader(id, c.name, c.value, 1), VYK_HTTP_ERROR_INVALID_VALUE)
          << c.name << "|" << c.value;
    EXPECT_EQ(vykHttpAddRequestHeaderRaw(id, "X: 1\r\nEvil: 2", 1), VYK_HTTP_ERROR_INVALID_VALUE);
    // Even a single trailing CRLF makes a raw line invalid.
    EXPECT_EQ(vykHttpAddRequestHeaderRaw(id, "X: 1\r\n", 1), VYK_HTTP_ERROR_INVALID_VALUE);
  }
  // The raw add refuses mode 0, and the plain add refuses mode 2.
  EXPECT_EQ(vykHttpAddRequestHeaderRaw(req, "X: 1", 0), VYK_HTTP_ERROR_INVALID_VALUE);
  EXPECT_EQ(vykHttpAddRequestHeader(req, "X", "1", 2), VYK_HTTP_ERROR_INVALID_VALUE);
  // Request targets with line ends are refused at creation.
  EXPECT_EQ(vykHttpCreateRequest(conn, 0, "/a\r\nb", 0), VYK_HTTP_ERROR_INVALID_VALUE);
  // Only a negative result is required for a line end inside a URL query.
  EXPECT_LT(vykHttpCreateRequestWithURL(conn, 0, "http://h/a?x=\r\n", 0), 0);
  EXPECT_EQ(vykHttpCreateRequest(conn, 3, "/", 0), VYK_HTTP_ERROR_BAD_METHOD);  // OPTIONS
  EXPECT_EQ(vykHttpCreateRequest(conn, 7, "/", 0), VYK_HTTP_ERROR_BAD_METHOD);  // CONNECT
  // Method code 9 is refused like the two named codes above it.
  EXPECT_EQ(vykHttpCreateRequest(conn, 9, "/", 0), VYK_HTTP_ERROR_BAD_METHOD);
  // A null path is refused, unlike the empty path, which becomes "/".
  EXPECT_EQ(vykHttpCreateRequest(conn, 0, nullptr, 0), VYK_HTTP_ERROR_INVALID_VALUE);
}

// The listing of a request's headers holds exactly the header lines the
// request then sends, in order.
TEST(HttpRequestHeader, ListingMatchesWhatGoesOut) {
  // body also sets the declared length; gzip turns on the Accept-Encoding request header.
  struct Case {
    const char* what;
    int32_t method;
    std::string body;
    bool gzip;
    int32_t keepAlive;
  } cases[] = {
      {"GET", VYK_HTTP_METHOD_GET, "", false, 1},
      {"POST with gzip", VYK_HTTP_METHOD_POST, "12345", true, 1},
      {"DELETE without keep-alive", VYK_HTTP_METHOD_DELETE, "", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawPeer peer({{readStep(), sendStep(kOk), drainStep()}});
    Client client;
    int32_t conn = client.conn(peer.url(), c.keepAlive);
    int32_t req = vykHttpCreateRequest(conn, c.method, "/p", c.body.size());
    ASSERT_GT(req, 0);
    ASSERT_EQ(vykHttpAddRequestHeader(req, "X-One", "1", 1), 0);
    if (c.gzip) {
      ASSERT_EQ(vykHttpSetAcceptEncodingGZIPEnabled(req, 1), 0);
    }
    size_t count = 0, size = 0;
    // A first call with null buffers only counts the name/value pairs.
    ASSERT_EQ(vykHttpRequestGetAllHeaders(req, nullptr, &count, nullptr, &size), 0);
    std::vector<char*> pairs(2 * count);
    // 21 bytes hold any Content-Length text, since a 64-bit decimal has at most 20 digits plus the
    // terminator.
    char digits[21];
    size = sizeof digits;
    size_t again = 0;
    // The second call fills two pointers per header; a Content-Length value is written into
    // digits.
    ASSERT_EQ(vykHttpRequestGetAllHeaders(req, pairs.data(), &again, digits, &size), 0);
    EXPECT_EQ(again, count);
    std::string listed;
    for (size_t i = 0; i < count; ++i) {
      std::string name = pairs[2 * i];
      // A name may already end in ": " and then gets no second separator; a null value is listed
      // as empty.
      listed += name + (name.size() > 2 && name.substr(name.size() - 2) == ": " ? "" : ": ") +
                (pairs[2 * i + 1] != nullptr ? pairs[2 * i + 1] : "") + "\r\n";
    }
    ASSERT_EQ(vykHttpSendRequest(req, c.body.data(), c.body.size()), 0);
    auto seen = peer.waitRequests(1);
    ASSERT_EQ(seen.size(), 1u);
    const std::string& r = seen[0].second;
    // Keeps the text from after the request line up to and including the last header's CRLF; "GET
    // /p HTTP/1.1\r\nHost: h\r\n\r\n" yields "Host: h\r\n".
    size_t first = r.find("\r\n") + 2;
    EXPECT_EQ(listed, r.substr(first, r.find("\r\n\r\n") + 2 - first));
  }
}

TEST(HttpRequestHeader, ListingArgumentsAndRoom) {
  Client client;
  int32_t conn = vykHttpCreateConnection(client.tmpl(), "127.0.0.1", "http", 9, 1);
  int32_t req = vykHttpCreateRequest(conn, VYK_HTTP_METHOD_PUT, "/", 1234567);
  ASSERT_GT(req, 0);
  size_t count = 0, size = 0;
  // A null count pointer is refused.
  EXPECT_EQ(vykHttpRequestGetAllHeaders(req, nullptr, nullptr, nullptr, &size),
            VYK_HTTP_ERROR_INVALID_VALUE);
  // The template id is not a request, so it is refused as a bad id.
  EXPECT_EQ(vykHttpRequestGetAllHeaders(client.tmpl(), nullptr, &count, nullptr, &size),
            VYK_HTTP_ERROR_INVALID_ID);
  // Without a buffer the room the length needs is told.
  EXPECT_EQ(vykHttpRequestGetAllHeaders(req, nullptr, &count, nullptr, &size), 0);
  // Without a buffer, 21 bytes are asked for even though "1234567" needs only 8.
  EXPECT_EQ(size, 21u);
  char small[7];
  size = sizeof small;
  // 7 bytes cannot hold 7 digits plus the terminator; the 8 below can.
  EXPECT_EQ(vykHttpRequestGetAllHeaders(req, nullptr, &count, small, &size),
            VYK_HTTP_ERROR_INSUFFICIENT);
  char room[8];
  size = sizeof room;
  std::vector<char*> pairs(2 * count);
  EXPECT_EQ(vykHttpRequestGetAllHeaders(req, pairs.data(), &count, room, &size), 0);
  // Content-Length is listed as the last pair.
  EXPECT_STREQ(pairs[2 * count - 2], "Content-Length");
  EXPECT_STREQ(pairs[2 * count - 1], "1234567");
}

// The debug figures are those of the live objects: no socket before the
// first send, the one in use after it.
TEST(HttpRequestHeader, DebugFiguresFollowTheSocket) {
  RawPeer peer({{readStep(), sendStep(kOk), drainStep()}});
  Client client;
  int32_t conn = client.conn(peer.url());
  int32_t req = vykHttpCreateRequest(conn, 0, "/", 0);
  VykHttpDbgConnectionStat cs{};
  VykHttpDbgRequestStat rs{};
  // A null output is refused, and a connection id given to the request query is refused as a bad
  // id.
  EXPECT_EQ(vykHttpDbgGetConnectionStat(conn, nullptr), VYK_HTTP_ERROR_INVALID_VALUE);
  EXPECT_EQ(vykHttpDbgGetRequestStat(conn, &rs), VYK_HTTP_ERROR_INVALID_ID);
  ASSERT_EQ(vykHttpDbgGetConnectionStat(conn, &cs), 0);
  // No socket exists before the first send, shown as -1.
  EXPECT_EQ(cs.sockId, -1);
  ASSERT_EQ(vykHttpSendRequest(req, nullptr, 0), 0);
  ASSERT_EQ(vykHttpDbgGetRequestStat(req, &rs), 0);
  ASSERT_EQ(vykHttpDbgGetConnectionStat(conn, &cs), 0);
  EXPECT_EQ(rs.connId, conn);
  EXPECT_GE(cs.sockId, 0);
  EXPECT_EQ(rs.sockId, cs.sockId);
  // The socket the figure names is the one the request went out on.
  VykNetSockaddrIn peerAddr{};
  VykNetSocklen len = sizeof peerAddr;
  // The peer's port comes back in network byte order and is converted before the comparison.
  ASSERT_EQ(vykNetGetpeername(cs.sockId, reinterpret_cast<VykNetSockaddr*>(&peerAddr), &len), 0);
  EXPECT_EQ(vykNetNtohs(peerAddr.sin_port), peer.port());
}

}  // namespace
}  // namespace vyk::test::http
