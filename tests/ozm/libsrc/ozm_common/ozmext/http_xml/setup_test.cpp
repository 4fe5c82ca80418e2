// Set-up and tear-down of the upload client through a recording table of
// its library calls: the resources and settings it asks for, the undo in
// reverse order when any step fails, a set-up client left alone by a second
// Init, the set-up on first use by two threads at once, and the host
// setting left unset.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "calls_double.h"
#include "http/http_internal.h"
#include "http/vyk_http.h"
#include "net/vyk_net.h"
#include "ozm/libsrc/ozm_common/ozmext/http_xml/ozm_http_xml.h"

namespace vyk::test::upload {
namespace {

using Calls = std::vector<std::string>;

const Calls kSetUp = {
    "poolCreate VykOzmCommunityXomCore 262144 0",
    "sslInit 131072",
    "httpInit pool ssl 65536",
    "createTemplate http XOM-Community-agent/1.0.0 2 0",
    "createConnectionWithURL tmpl https://localhost:4431/ubs/sec/set_save_data_by_signed 0",
    "setConnectTimeOut tmpl 30000000",
    "setSendTimeOut tmpl 120000000",
    "setRecvTimeOut tmpl 120000000",
};
const Calls kTearDown = {"deleteConnection conn", "deleteTemplate tmpl", "httpTerm http", "sslTerm ssl",
                         "poolDestroy pool"};

class UploadSetUp : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(vykNetInit(), 0);
    setenv("VYK_OZM_UPLOAD_HOST", "localhost:4431", 1);
    resetCalls();
  }
  void TearDown() override {
    resetCalls();
    vykNetHttpXmlAppTerm();
    unsetenv("VYK_OZM_UPLOAD_HOST");
  }
};

TEST_F(UploadSetUp, InitAsksForEachResourceOnceAndTermReleasesThem) {
  ASSERT_EQ(vykNetHttpXmlAppInit(), 0);
  EXPECT_EQ(calls(), kSetUp);
  // The template holds the settings, and the certificate checks of every
  // HTTPS connection are kept.
  VykHttpTemplate* tmpl = nullptr;
  ASSERT_EQ(_vykHttpGetTemplate(&tmpl, madeId("tmpl")), 0);
  EXPECT_EQ(tmpl->httpVer, VYK_HTTP_VERSION_1_1);
  EXPECT_EQ(tmpl->connectTimeOut, 30000000u);
  EXPECT_EQ(tmpl->sendTimeOut, 120000000u);
  EXPECT_EQ(tmpl->recvTimeOut, 120000000u);
  const uint32_t checks = VYK_HTTPS_FLAG_SERVER_VERIFY | VYK_HTTPS_FLAG_CN_CHECK |
                          VYK_HTTPS_FLAG_NOT_AFTER_CHECK | VYK_HTTPS_FLAG_NOT_BEFORE_CHECK;
  EXPECT_EQ(tmpl->httpsFlags & checks, checks);
  _vykHttpDecrementTemplateRefOnCtx(tmpl);

  EXPECT_EQ(vykNetHttpXmlAppInit(), 0);
  EXPECT_EQ(calls(), kSetUp) << "a second Init changes nothing";
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(vykNetHttpXmlAppCreateClient(), 1);
    EXPECT_EQ(vykNetHttpXmlAppDeleteClient(), 0);
  }
  resetCalls();
  EXPECT_EQ(vykNetHttpXmlAppTerm(), 0);
  EXPECT_EQ(calls(), kTearDown);
}

TEST_F(UploadSetUp, TermAnswersThePoolDestructionsCode) {
  ASSERT_EQ(vykNetHttpXmlAppInit(), 0);
  resetCalls("poolDestroy", int32_t(0x80410177u));
  EXPECT_EQ(vykNetHttpXmlAppTerm(), int32_t(0x80410177u));
}

TEST_F(UploadSetUp, AFailingStepUndoesTheEarlierOnesInReverse) {
  // Step that fails -> the calls that undo the steps before it.
  const std::vector<std::pair<std::string, Calls>> rows = {
      {"poolCreate", {}},
      {"sslInit", {"poolDestroy pool"}},
      {"httpInit", {"sslTerm ssl", "poolDestroy pool"}},
      {"createTemplate", {"httpTerm http", "sslTerm ssl", "poolDestroy pool"}},
      {"createConnectionWithURL", {"deleteTemplate tmpl", "httpTerm http", "sslTerm ssl", "poolDestroy pool"}},
      {"setConnectTimeOut", kTearDown},
      {"setSendTimeOut", kTearDown},
      {"setRecvTimeOut", kTearDown},
  };
  int32_t code = int32_t(0x80990001u);
  for (const auto& [step, undo] : rows) {
    SCOPED_TRACE(step);
    resetCalls(step, ++code);
    EXPECT_EQ(vykNetHttpXmlAppInit(), code);
    const Calls got = calls();
    auto failed = std::find_if(got.begin(), got.end(), [&](const std::string& c) { return c.rfind(step, 0) == 0; });
    ASSERT_NE(failed, got.end());
    EXPECT_EQ(Calls(got.begin(), failed + 1),
              Calls(kSetUp.begin(), kSetUp.begin() + (failed - got.begin()) + 1));
    EXPECT_EQ(Calls(failed + 1, got.end()), undo);
    // Nothing is left half set up: the next Init starts from the first step.
    resetCalls();
    ASSERT_EQ(vykNetHttpXmlAppInit(), 0);
    EXPECT_EQ(calls(), kSetUp);
    ASSERT_EQ(vykNetHttpXmlAppTerm(), 0);
  }
}

TEST_F(UploadSetUp, TwoFirstUploadsAtOnceSetTheClientUpOnce) {
  int32_t a = 0, b = 0;
  std::thread other([&] { a = vykNetHttpXmlCreateTransaction(0, 0, 0); });
  b = vykNetHttpXmlCreateTransaction(0, 0, 0);
  other.join();
  EXPECT_GT(a, 0);
  EXPECT_GT(b, 0);
  EXPECT_NE(a, b);
  EXPECT_EQ(calls(), kSetUp);
  EXPECT_EQ(vykNetHttpXmlDeleteTransaction(a), 0);
  EXPECT_EQ(vykNetHttpXmlDeleteTransaction(b), 0);
}

TEST_F(UploadSetUp, AFailedFirstUploadAnswersTheStepsCode) {
  resetCalls("sslInit", int32_t(0x8095f001u));
  EXPECT_EQ(vykNetHttpXmlCreateTransaction(0, 0, 0), int32_t(0x8095f001u));
  EXPECT_EQ(calls(), (Calls{kSetUp[0], kSetUp[1], "poolDestroy pool"}));
}

TEST_F(UploadSetUp, AnUnsetHostStopsBeforeTheConnection) {
  unsetenv("VYK_OZM_UPLOAD_HOST");
  testing::internal::CaptureStdout();
  EXPECT_EQ(vykNetHttpXmlAppInit(), VYK_HTTP_ERROR_INVALID_URL);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("VYK_OZM_UPLOAD_HOST"), std::string::npos);
  EXPECT_EQ(calls(), (Calls{kSetUp[0], kSetUp[1], kSetUp[2], kSetUp[3], "deleteTemplate tmpl", "httpTerm http",
                            "sslTerm ssl", "poolDestroy pool"}));
}

}  // namespace
}  // namespace vyk::test::upload
