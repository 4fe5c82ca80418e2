// A client context with a TLS context behind it, the test root list in
// the data root and a server certificate for "localhost" from test CA 1.
#pragma once

#include <sys/stat.h>

#include <string>

#include "http/http_decode.h"
#include "http/http_peer.h"
#include "ssl/vyk_ssl.h"
#include "support/tls_peer.h"

namespace vyk::test::http {

class HttpsClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    _vykHttpUseClientHooks();
    const std::string list = readHostFile(tlsTestFile("CA_LIST.cer"));
    ASSERT_FALSE(list.empty());
    root_.write("/xom_jaq/common/cert/CA_LIST.cer", list);
    dir_ = root_.path() + "/tls";
    ASSERT_EQ(::mkdir(dir_.c_str(), 0700), 0);
    TlsCertRequest req;
    good_ = issueCert(dir_, "good", req, tlsTestFile("ca1.pem"), tlsTestFile("ca1.key"));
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
    if (ctx_ > 0) {
      EXPECT_EQ(vykHttpTerm(ctx_), 0);
    }
    if (ssl_ > 0) vykSslTerm(ssl_);
    if (pool_ >= 0) vykNetPoolDestroy(pool_);
    _vykHttpSetEngineHooks(nullptr);
    _vykHttpSetStoreHooks(nullptr);
  }
  // nginx server-block lines that make it a TLS server with good_.
  std::string tlsServerLines() const {
    return "    ssl_certificate " + good_.certPath + ";\n    ssl_certificate_key " + good_.keyPath +
           ";\n";
  }

  TempRoot root_;
  std::string dir_;
  TlsCert good_;
  int32_t pool_ = -1, ssl_ = -1, ctx_ = -1, tmpl_ = -1;
};

}  // namespace vyk::test::http
