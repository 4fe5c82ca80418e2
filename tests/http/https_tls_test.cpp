// HTTPS against nginx on loopback with a certificate chaining to the test
// list: a GET over TLS, an idle connection reused without a new handshake,
// and a wrong-host certificate failing with the TLS library's codes.
#include <sys/stat.h>

#include "http/http_decode.h"
#include "http/http_peer.h"
#include "ssl/vyk_ssl.h"
#include "support/tls_peer.h"

namespace vyk::test::http {
namespace {

constexpr char kListPath[] = "/xom_jaq/common/cert/CA_LIST.cer";

class Https : public ::testing::Test {
 protected:
  void SetUp() override {
    _vykHttpUseClientHooks();
    const std::string list = vyk::test::readHostFile(vyk::test::tlsTestFile("CA_LIST.cer"));
    ASSERT_FALSE(list.empty());
    root_.write(kListPath, list);
    dir_ = root_.path() + "/tls";
    ASSERT_EQ(::mkdir(dir_.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((dir_ + "/nginx").c_str(), 0700), 0);
    TlsCertRequest req;
    good_ = issueCert(dir_, "good", req, tlsTestFile("ca1.pem"), tlsTestFile("ca1.key"));
    req.commonName = "elsewhere.test";
    req.dnsNames = {"elsewhere.test"};
    other_ = issueCert(dir_, "other", req, tlsTestFile("ca1.pem"), tlsTestFile("ca1.key"));
    ASSERT_FALSE(good_.certPath.empty());
    ASSERT_EQ(vykNetInit(), 0);
    pool_ = vykNetPoolCreate("httpstest", 64 * 1024, 0);
    ssl_ = vykSslInit(1024 * 1024);
    ASSERT_GT(ssl_, 0);
    ctx_ = vykHttpInit(pool_, ssl_, 512 * 1024);
    ASSERT_GT(ctx_, 0);
    tmpl_ = vykHttpCreateTemplate(ctx_, "Tester", VYK_HTTP_VERSION_1_1, 0);
    ASSERT_GT(tmpl_, 0);
    ASSERT_EQ(vykHttpSetRecvTimeOut(tmpl_, 5000000), 0);
    ASSERT_EQ(vykHttpSetConnectTimeOut(tmpl_, 5000000), 0);
  }
  void TearDown() override {
    if (ctx_ > 0) { EXPECT_EQ(vykHttpTerm(ctx_), 0); }
    if (ssl_ > 0) vykSslTerm(ssl_);
    if (pool_ >= 0) vykNetPoolDestroy(pool_);
    _vykHttpSetEngineHooks(nullptr);
    _vykHttpSetStoreHooks(nullptr);
  }
  TempRoot root_;
  std::string dir_;
  TlsCert good_, other_;
  int32_t pool_ = -1, ssl_ = -1, ctx_ = -1, tmpl_ = -1;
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
}

TEST_F(Https, WrongHostCertificateFailsWithTheTlsCodes) {
  TlsPeer nginx;
  ASSERT_TRUE(nginx.startNginx(other_, dir_ + "/nginx")) << nginx.output();
  int32_t conn = vykHttpCreateConnectionWithURL(
      tmpl_, ("https://localhost:" + std::to_string(nginx.port()) + "/").c_str(), 1);
  int32_t req = vykHttpCreateRequest(conn, VYK_HTTP_METHOD_GET, "/", 0);
  EXPECT_EQ(vykHttpSendRequest(req, nullptr, 0), static_cast<int32_t>(0x8095f00bu));
  for (int32_t id : {conn, req}) {
    int32_t err = 0;
    uint32_t detail = 0;
    EXPECT_EQ(vykHttpsGetSslError(id, &err, &detail), 0);
    EXPECT_EQ(err, static_cast<int32_t>(0x8095f00au));
    EXPECT_NE(detail & 0x04u, 0u);
  }
  int32_t err = 0;
  uint32_t detail = 0;
  EXPECT_EQ(vykHttpsGetSslError(tmpl_, &err, &detail), VYK_HTTP_ERROR_INVALID_ID);
  EXPECT_EQ(vykHttpDeleteRequest(req), 0);
}

}  // namespace
}  // namespace vyk::test::http
