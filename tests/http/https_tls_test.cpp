// HTTPS against nginx and openssl s_server on loopback with certificates
// chaining to the test list: a GET over TLS, an idle connection reused
// without a new handshake, wrong-host and unusable certificates failing
// with the TLS library's codes, the callback and version settings reaching the TLS
// connection, certificates and the CA list of the context's TLS context,
// and a non-blocking request over TLS.
#include <chrono>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "http/https_fixture.h"
#include "support/nginx_peer.h"

namespace vyk::test::http {
namespace {

class Https : public HttpsClientTest {
 protected:
  void SetUp() override {
    HttpsClientTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(::mkdir((dir_ + "/nginx").c_str(), 0700), 0);
    TlsCertRequest req;
    req.commonName = "elsewhere.test";
    req.dnsNames = {"elsewhere.test"};
    other_ = issueCert(dir_, "other", req, tlsTestFile("ca1.pem"), tlsTestFile("ca1.key"));
    ASSERT_FALSE(other_.certPath.empty());
  }
  std::string url(uint16_t port) const { return "https://localhost:" + std::to_string(port) + "/"; }
  // One GET on a new connection: the send's result, and the body on success.
  int32_t get(uint16_t port, std::string* body = nullptr) {
    int32_t conn = vykHttpCreateConnectionWithURL(tmpl_, url(port).c_str(), 0);
    EXPECT_GT(conn, 0);
    int32_t req = vykHttpCreateRequest(conn, VYK_HTTP_METHOD_GET, "/", 0);
    int32_t ret = vykHttpSendRequest(req, nullptr, 0);
    if (ret == 0 && body != nullptr) *body = readAll(req);
    EXPECT_EQ(vykHttpDeleteRequest(req), 0);
    EXPECT_EQ(vykHttpDeleteConnection(conn), 0);
    return ret;
  }
  static VykSslCertData record(const std::string& pem) {
    return {reinterpret_cast<uint8_t*>(const_cast<char*>(pem.data())), static_cast<uint32_t>(pem.size())};
  }

  TlsCert other_;
};

TEST_F(Https, GetOverTlsAndReuseWithoutNewHandshake) {
  TlsPeer nginx;
  ASSERT_TRUE(nginx.startNginx(good_, dir_ + "/nginx")) << nginx.output();
  int32_t conn = vykHttpCreateConnectionWithURL(
      tmpl_, ("https://localhost:" + std::to_string(nginx.port()) + "/").c_str(), 1);
  ASSERT_GT(conn, 0);
  int32_t tlsId = 0;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    int32_t req = vykHttpCreateRequest(conn, VYK_HTTP_METHOD_GET, "/", 0);
    ASSERT_EQ(vykHttpSendRequest(req, nullptr, 0), 0);
    EXPECT_EQ(readAll(req), "vyk-tls-ok");
    EXPECT_EQ(vykHttpDeleteRequest(req), 0);
    VykHttpObjectHeader* o = nullptr;
    ASSERT_EQ(_vykHttpGetConn(&o, conn), 0);
    auto* c = reinterpret_cast<VykHttpConnection*>(o);
    EXPECT_NE(c->sslConn, 0);
    // The same TLS connection carries the second request.
    if (round == 0) tlsId = c->sslConn; else EXPECT_EQ(c->sslConn, tlsId);
    _vykHttpDecrementConnRefOnCtx(o);
    int32_t created = 0;
    EXPECT_EQ(vykHttpSslIsCtxCreated(conn, &created), 0);
    EXPECT_EQ(created, 1);
  }
  int32_t created = 1;
  EXPECT_EQ(vykHttpSslIsCtxCreated(tmpl_, &created), VYK_HTTP_ERROR_INVALID_ID);

  // nginx's own view: both requests arrive on one of its connections.
  NginxPeer echo(tlsServerLines() + "    location / { return 200 \"$connection\"; }\n", "ssl", "");
  ASSERT_TRUE(echo.ok());
  int32_t reused = vykHttpCreateConnectionWithURL(tmpl_, url(echo.port()).c_str(), 1);
  std::vector<std::string> serials;
  for (int round = 0; round < 2; ++round) {
    int32_t req = vykHttpCreateRequest(reused, VYK_HTTP_METHOD_GET, "/", 0);
    ASSERT_EQ(vykHttpSendRequest(req, nullptr, 0), 0);
    serials.push_back(readAll(req));
    EXPECT_EQ(vykHttpDeleteRequest(req), 0);
  }
  EXPECT_FALSE(serials[0].empty());
  EXPECT_EQ(serials[0], serials[1]);
}

// Bodies over TLS arrive byte for byte whatever the reader's piece size
// against the receive block (smaller, equal, one more, many TLS records),
// and each keep-alive response ends where its length says: the next
// request on the same connection gets its own body, not bytes of this one.
TEST_F(Https, BodiesArriveWholeAtEveryReadSize) {
  std::string body(300 * 1024 + 7, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 131 + i / 977) & 0xff);
  std::string small = "the second body";
  const std::string files = dir_ + "/www";
  ASSERT_EQ(::mkdir(files.c_str(), 0755), 0);
  std::ofstream(files + "/big", std::ios::binary) << body;
  std::ofstream(files + "/small", std::ios::binary) << small;
  NginxPeer server(tlsServerLines() + "    root " + files + ";\n", "ssl", "");
  ASSERT_TRUE(server.ok());
  const struct {
    uint32_t block;  // 0: the default
    size_t piece;
  } cases[] = {{0, 1}, {0, 1499}, {0, 1500}, {0, 1501}, {0, 16384}, {0, 65536}, {0, 400000},
               {4096, 4095}, {4096, 4096}, {4096, 20000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.block) + "/" + std::to_string(c.piece));
    if (c.block != 0) {
      ASSERT_EQ(vykHttpSetRecvBlockSize(tmpl_, c.block), 0);
    }
    int32_t conn = vykHttpCreateConnectionWithURL(tmpl_, url(server.port()).c_str(), 1);
    ASSERT_GT(conn, 0);
    ASSERT_EQ(vykHttpSetRecvBlockSize(tmpl_, 1500), 0);
    for (const auto& [path, want] : {std::pair<const char*, const std::string&>{"/big", body},
                                     std::pair<const char*, const std::string&>{"/small", small}}) {
      int32_t req = vykHttpCreateRequest(conn, VYK_HTTP_METHOD_GET, path, 0);
      ASSERT_EQ(vykHttpSendRequest(req, nullptr, 0), 0) << path;
      int32_t last = 1;
      std::string got = readAll(req, &last, c.piece);
      EXPECT_EQ(last, 0) << path;
      EXPECT_EQ(got.size(), want.size()) << path;
      EXPECT_TRUE(got == want) << path;
      EXPECT_EQ(vykHttpDeleteRequest(req), 0);
    }
    EXPECT_EQ(vykHttpDeleteConnection(conn), 0);
  }
}

// Certificates a TLS server must not be trusted with: each send fails with
// the TLS library's code, and the connection and the request report its
// last error and flag.
TEST_F(Https, RefusedCertificatesFailWithTheTlsCodes) {
  const std::string ca1 = tlsTestFile("ca1.pem"), ca1Key = tlsTestFile("ca1.key");
  TlsCertRequest clientOnly;
  clientOnly.clientUse = true;
  TlsCertRequest sha1;
  sha1.digest = "sha1";
  TlsCertRequest rsa1024;
  rsa1024.keyBits = 1024;
  const struct {
    const char* name;
    TlsCert cert;
    int32_t result;
    uint32_t flag;
  } cases[] = {
      {"wrong host", other_, static_cast<int32_t>(0x8095f00bu), 0x04},
      {"client-only purpose", issueCert(dir_, "clientonly", clientOnly, ca1, ca1Key),
       static_cast<int32_t>(0x8095f00au), 0x02},
      {"sha1 leaf", issueCert(dir_, "sha1", sha1, ca1, ca1Key), static_cast<int32_t>(0x8095f00au), 0x02},
      {"rsa-1024 leaf", issueCert(dir_, "rsa1024", rsa1024, ca1, ca1Key), static_cast<int32_t>(0x8095f00au),
       0x02},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.cert.certPath.empty());
    // The server itself takes weak certificates.
    NginxPeer nginx("    ssl_certificate " + c.cert.certPath + ";\n    ssl_certificate_key " + c.cert.keyPath +
                        ";\n    ssl_ciphers DEFAULT:@SECLEVEL=0;\n    location / { return 200 \"vyk-tls-ok\"; }\n",
                    "ssl", "");
    ASSERT_TRUE(nginx.ok());
    int32_t conn = vykHttpCreateConnectionWithURL(tmpl_, url(nginx.port()).c_str(), 1);
    int32_t req = vykHttpCreateRequest(conn, VYK_HTTP_METHOD_GET, "/", 0);
    EXPECT_EQ(vykHttpSendRequest(req, nullptr, 0), c.result);
    for (int32_t id : {conn, req}) {
      int32_t err = 0;
      uint32_t detail = 0;
      EXPECT_EQ(vykHttpsGetSslError(id, &err, &detail), 0);
      EXPECT_EQ(err, static_cast<int32_t>(0x8095f00au));
      EXPECT_NE(detail & c.flag, 0u);
    }
    EXPECT_EQ(vykHttpDeleteRequest(req), 0);
    EXPECT_EQ(vykHttpDeleteConnection(conn), 0);
  }
  int32_t err = 0;
  uint32_t detail = 0;
  EXPECT_EQ(vykHttpsGetSslError(tmpl_, &err, &detail), VYK_HTTP_ERROR_INVALID_ID);

  TlsPeer nginx;
  ASSERT_TRUE(nginx.startNginx(other_, dir_ + "/nginx")) << nginx.output();
  // The request's own option bits go to the new TLS connection: without
  // the host-name check the same server is accepted.
  int32_t fresh = vykHttpCreateConnectionWithURL(
      tmpl_, ("https://localhost:" + std::to_string(nginx.port()) + "/").c_str(), 1);
  int32_t req = vykHttpCreateRequest(fresh, VYK_HTTP_METHOD_GET, "/", 0);
  ASSERT_EQ(vykHttpsDisableOption(req, 0x04), 0);
  EXPECT_EQ(vykHttpSendRequest(req, nullptr, 0), 0);
  EXPECT_EQ(readAll(req), "vyk-tls-ok");
  EXPECT_EQ(vykHttpDeleteRequest(req), 0);
}

struct Seen {
  int calls = 0;
  int32_t contextId = 0;
  uint32_t flags = 0;
  std::vector<std::vector<uint8_t>> records;
  int32_t answer = 0;
};

int32_t recordingCallback(int32_t contextId, uint32_t verifyErr, void* const certs[], int32_t certNum,
                          void* userArg) {
  auto* seen = static_cast<Seen*>(userArg);
  ++seen->calls;
  seen->contextId = contextId;
  seen->flags = verifyErr;
  seen->records.clear();
  for (int32_t i = 0; i < certNum; ++i) {
    const auto* r = static_cast<const VykSslCertData*>(certs[i]);
    seen->records.emplace_back(r->ptr, r->ptr + r->size);
  }
  return seen->answer;
}

TEST_F(Https, CallbackSetOnTemplateOrConnectionDecidesTheHandshake) {
  TlsPeer wrongHost;
  ASSERT_TRUE(wrongHost.startNginx(other_, dir_ + "/nginx")) << wrongHost.output();
  {
    SCOPED_TRACE("template: copied into its connections, accepts a wrong host");
    Seen seen;
    ASSERT_EQ(vykHttpsSetSslCallback(tmpl_, recordingCallback, &seen), 0);
    std::string body;
    EXPECT_EQ(get(wrongHost.port(), &body), 0);
    EXPECT_EQ(body, "vyk-tls-ok");
    ASSERT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.contextId, ssl_);
    EXPECT_EQ(seen.flags, 0x04u);
    ASSERT_EQ(seen.records.size(), 2u);
    EXPECT_EQ(seen.records[0], certDer(other_.certPem()));
    EXPECT_EQ(seen.records[1], certDer(readHostFile(tlsTestFile("ca1.pem"))));
    ASSERT_EQ(vykHttpsSetSslCallback(tmpl_, nullptr, nullptr), 0);
    EXPECT_EQ(get(wrongHost.port()), static_cast<int32_t>(0x8095f00bu)) << "removed again";
  }
  {
    SCOPED_TRACE("connection: a refusal ends the send with the callback's value");
    Seen seen;
    seen.answer = -7;
    int32_t conn = vykHttpCreateConnectionWithURL(tmpl_, url(wrongHost.port()).c_str(), 0);
    ASSERT_EQ(vykHttpsSetSslCallback(conn, recordingCallback, &seen), 0);
    int32_t req = vykHttpCreateRequest(conn, VYK_HTTP_METHOD_GET, "/", 0);
    EXPECT_EQ(vykHttpSendRequest(req, nullptr, 0), -7);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(vykHttpsSetSslCallback(req, recordingCallback, &seen), VYK_HTTP_ERROR_INVALID_ID);
    EXPECT_EQ(vykHttpDeleteRequest(req), 0);
    EXPECT_EQ(vykHttpDeleteConnection(conn), 0);
  }
  EXPECT_EQ(vykHttpsSetSslCallback(0x7fffffff, recordingCallback, nullptr), VYK_HTTP_ERROR_INVALID_ID);
}

TEST_F(Https, VersionSetterReachesTheTlsConnection) {
  TlsPeer nginx;
  ASSERT_TRUE(nginx.startNginx(good_, dir_ + "/nginx")) << nginx.output();
  constexpr int32_t kInvalid = static_cast<int32_t>(0x8095f007u);
  // The TLS library offers no old protocol: a version other than the
  // default makes the handshake fail with its invalid-argument code.
  ASSERT_EQ(vykHttpsSetSslVersion(tmpl_, 2), 0);
  EXPECT_EQ(get(nginx.port()), kInvalid);
  int32_t conn = vykHttpCreateConnectionWithURL(tmpl_, url(nginx.port()).c_str(), 1);
  ASSERT_EQ(vykHttpsSetSslVersion(conn, 0), 0);
  int32_t req = vykHttpCreateRequest(conn, VYK_HTTP_METHOD_GET, "/", 0);
  ASSERT_EQ(vykHttpsSetSslVersion(req, 3), 0);  // the connection's setting counts
  EXPECT_EQ(vykHttpSendRequest(req, nullptr, 0), 0);
  EXPECT_EQ(readAll(req), "vyk-tls-ok");
  EXPECT_EQ(vykHttpDeleteRequest(req), 0);
  EXPECT_EQ(vykHttpDeleteConnection(conn), 0);
  EXPECT_EQ(vykHttpsSetSslVersion(0x7fffffff, 0), VYK_HTTP_ERROR_INVALID_ID);
}

TEST_F(Https, CertificatesLoadIntoTheContextsTlsContext) {
  // A server whose certificate chains to a CA outside the list, asking for
  // a client certificate from the test CA 2.
  TlsCert extraCa = makeCa(dir_, "extraca", "Vyk Extra Test CA");
  TlsCertRequest serverReq;
  TlsCert server = issueCert(dir_, "extra", serverReq, extraCa.certPath, extraCa.keyPath);
  TlsCertRequest clientReq;
  clientReq.commonName = "Vyk Https Client";
  clientReq.dnsNames = {};
  clientReq.clientUse = true;
  TlsCert client = issueCert(dir_, "client", clientReq, tlsTestFile("ca2.pem"), tlsTestFile("ca2.key"));
  ASSERT_FALSE(server.certPath.empty());
  ASSERT_FALSE(client.certPath.empty());
  TlsPeer peer;
  ASSERT_TRUE(peer.startSServer(server, {"-www", "-Verify", "1", "-CAfile", tlsTestFile("ca2.pem")}));

  EXPECT_EQ(get(peer.port()), static_cast<int32_t>(0x8095f00cu)) << "no root for the server yet";
  const std::string rootPem = extraCa.certPem();
  VykSslCertData root = record(rootPem);
  const void* roots[] = {&root};
  ASSERT_EQ(vykHttpsLoadCert(ctx_, 1, roots, nullptr, nullptr), 0);
  EXPECT_LT(get(peer.port()), 0) << "the server still wants a client certificate";

  const std::string certPem = client.certPem(), keyPem = client.keyPem();
  VykSslCertData cert = record(certPem), key = record(keyPem);
  ASSERT_EQ(vykHttpsLoadCert(ctx_, 0, nullptr, &cert, &key), 0);
  std::string body;
  ASSERT_EQ(get(peer.port(), &body), 0);
  EXPECT_NE(body.find("Vyk Https Client"), std::string::npos) << body;

  ASSERT_EQ(vykHttpsUnloadCert(ctx_), 0);
  EXPECT_EQ(get(peer.port()), static_cast<int32_t>(0x8095f00cu)) << "roots and identity are gone";

  EXPECT_EQ(vykHttpsLoadCert(ctx_, -1, roots, nullptr, nullptr), VYK_HTTP_ERROR_INVALID_VALUE);
  std::string notPem = "no certificate";
  VykSslCertData bad = record(notPem);
  EXPECT_EQ(vykHttpsLoadCert(ctx_, 0, nullptr, &bad, nullptr), static_cast<int32_t>(0x8095f005u));
  EXPECT_LT(vykHttpsUnloadCert(ctx_ + 1000), 0);
}

TEST_F(Https, CaListIsTheTlsContextsList) {
  VykSslCaList list{};
  ASSERT_EQ(vykHttpsGetCaList(ctx_, &list), 0);
  EXPECT_EQ(list.caNum, 50u) << "the test list file";
  ASSERT_GT(list.caNum, 0u);
  EXPECT_EQ(std::vector<uint8_t>(list.caCerts[0]->ptr, list.caCerts[0]->ptr + list.caCerts[0]->size),
            certDer(readHostFile(tlsTestFile("ca1.pem"))));
  EXPECT_EQ(vykHttpsFreeCaList(ctx_, &list), 0);
  EXPECT_EQ(list.caNum, 0u);
  EXPECT_EQ(vykHttpsFreeCaList(ctx_, &list), static_cast<int32_t>(0x8095f007u)) << "already freed";

  const std::string extra = readHostFile(tlsTestFile("ca2.pem"));
  VykSslCertData root = record(extra);
  const void* roots[] = {&root};
  ASSERT_EQ(vykHttpsLoadCert(ctx_, 1, roots, nullptr, nullptr), 0);
  ASSERT_EQ(vykHttpsGetCaList(ctx_, &list), 0);
  EXPECT_EQ(list.caNum, 51u) << "an added root comes first";
  EXPECT_EQ(vykHttpsFreeCaList(ctx_, &list), 0);

  EXPECT_EQ(vykHttpsGetCaList(ctx_, nullptr), VYK_HTTP_ERROR_INVALID_VALUE);
  EXPECT_EQ(vykHttpsFreeCaList(ctx_, nullptr), VYK_HTTP_ERROR_INVALID_VALUE);
  EXPECT_LT(vykHttpsGetCaList(ctx_ + 1000, &list), 0);
}

TEST_F(Https, NonBlockingRequestOverTlsThroughAWaitSet) {
  TlsPeer nginx;
  ASSERT_TRUE(nginx.startNginx(good_, dir_ + "/nginx")) << nginx.output();
  VykHttpEpollHandle eh = nullptr;
  ASSERT_EQ(vykHttpCreateEpoll(ctx_, &eh), 0);
  int32_t conn = vykHttpCreateConnectionWithURL(tmpl_, url(nginx.port()).c_str(), 1);
  int32_t req = vykHttpCreateRequest(conn, VYK_HTTP_METHOD_GET, "/", 0);
  ASSERT_EQ(vykHttpSetNonblock(req, 1), 0);
  ASSERT_EQ(vykHttpSetEpoll(req, eh, nullptr), 0);
  auto stateOf = [&] {
    VykHttpObjectHeader* o = nullptr;
    EXPECT_EQ(_vykHttpGetRequest(&o, req), 0);
    int32_t state = reinterpret_cast<VykHttpRequest*>(o)->state;
    _vykHttpDecrementReqRefOnCtx(o);
    return state;
  };
  auto waitOnce = [&] {
    VykHttpNBEvent ev[4];
    EXPECT_GT(vykHttpWaitRequest(eh, ev, 4, 2000000), 0);
  };
  // The wait set is destroyed also when an assertion ends the test early.
  struct EpollGuard {
    int32_t ctx;
    VykHttpEpollHandle eh;
    ~EpollGuard() { vykHttpDestroyEpoll(ctx, eh); }
  } guard{ctx_, eh};
  // The server is held until the handshake has been seen waiting for it: a
  // fast answer could otherwise finish the handshake in one call.
  nginx.hold(true);
  struct HoldGuard {
    TlsPeer& peer;
    ~HoldGuard() { peer.hold(false); }
  } held{nginx};
  // Bounded by time, not by rounds: a loaded machine needs more rounds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool blockedInHandshake = false;
  int32_t ret = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    ret = vykHttpSendRequest(req, nullptr, 0);
    if (ret != VYK_HTTP_ERROR_EAGAIN) break;
    if (!blockedInHandshake && stateOf() == REQ_TLS_HANDSHAKE) {
      blockedInHandshake = true;
      nginx.hold(false);
    }
    waitOnce();
  }
  ASSERT_EQ(ret, 0);
  EXPECT_TRUE(blockedInHandshake) << "the handshake waits for the server without blocking";
  std::string body;
  char buf[64];
  while (std::chrono::steady_clock::now() < deadline) {
    int32_t n = vykHttpReadData(req, buf, sizeof buf);
    if (n == VYK_HTTP_ERROR_EAGAIN) {
      waitOnce();
      continue;
    }
    ASSERT_GE(n, 0);
    if (n == 0) break;
    body.append(buf, static_cast<size_t>(n));
  }
  EXPECT_EQ(body, "vyk-tls-ok");
  EXPECT_EQ(vykHttpDeleteRequest(req), 0);
}

// A second thread reads the TLS state of a request and deletes it while
// the first handshake runs: both threads come back every round.
TEST_F(Https, SecondThreadDuringTheFirstHandshake) {
  TlsPeer nginx;
  ASSERT_TRUE(nginx.startNginx(good_, dir_ + "/nginx")) << nginx.output();
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    int32_t conn = vykHttpCreateConnectionWithURL(tmpl_, url(nginx.port()).c_str(), 1);
    ASSERT_GT(conn, 0);
    int32_t req = vykHttpCreateRequest(conn, VYK_HTTP_METHOD_GET, "/", 0);
    ASSERT_GT(req, 0);
    std::atomic<bool> sent{false};
    std::thread other([&] {
      int32_t created = 0;
      while (!sent.load() && created == 0) {
        int32_t err = 0;
        uint32_t detail = 0;
        vykHttpsGetSslError(req, &err, &detail);
        vykHttpSslIsCtxCreated(req, &created);
      }
      EXPECT_EQ(vykHttpDeleteRequest(req), 0);
    });
    // Done before the delete or ended by it: either result, but back.
    vykHttpSendRequest(req, nullptr, 0);
    sent.store(true);
    other.join();
    EXPECT_EQ(vykHttpDeleteConnection(conn), 0);
  }
}

}  // namespace
}  // namespace vyk::test::http
