// One whole connection attempt with the online-service manager itself
// answering the token requests: the manager runs on a fixture root with a
// signed-in user whose access token is cached, so the base-URL request,
// the server-address request and the WebSocket handshake all carry that
// user's token, each fetched afresh from the manager; and a lookup cancelled
// while its request waits on the server.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ozm/wyx_core/ozm_manager/login_fixture.h"
#include "ozm/wyx_core/ozm_push/core/ozm_push_connection.h"
#include "ozm/wyx_core/ozm_push/core/ozm_push_server_addr.h"
#include "ozm/wyx_core/ozm_push/push_result.h"
#include "push_net_fixture.h"
#include "support/update_check_double.h"

namespace vyk::test::pushnet {
namespace {

constexpr int32_t kUser = 0x10000001;

class PushWithManagerTest : public PushNetTest {
 protected:
  void SetUp() override {
    PushNetTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    setenv("VYK_OZM_USER_FILE_KEY", logintest::kFileKey, 1);
    vykSimXomRtcSetOffset(0);
    vykSimXomRtcSetStatus(kVykSimXomRtcStatusValid);
    vyk::test::disk_holder::install();
    updatedouble::reset();
    logintest::startManager({{kUser, 0x5000000001ull, "First", true, "prod", ""}});
    managerUp_ = true;
    logintest::giveAccessToken(kUser, logintest::secondsFromNow(3600));
  }
  void TearDown() override {
    if (managerUp_) {
      EXPECT_EQ(vykOzmManagerJaqTerm(), 0);
      vykUserServiceTerminate();
      removeTree(logintest::root() + "/user/home");
      unsetenv("VYK_OZM_USER_FILE_KEY");
    }
    PushNetTest::TearDown();
  }
  bool managerUp_ = false;
};

TEST_F(PushWithManagerTest, TheBaseUrlServerAddressAndHandshakeCarryTheUsersCachedToken) {
  const std::string bearer = "Bearer access-" + std::to_string(kUser);
  startPeer({peer::answer(peer::reply(200, {}, R"({"url":"https://base.ozm.test/"})")),
             peer::answer(peer::reply(200, {}, R"({"fqdn":"push.ozm.test"})"))});
  vyk::ozm::OzmOnlineId first;
  ASSERT_EQ(first.SetOzmOnlineIdStr("First"), 0);

  vyk::ozm::push::ServiceBaseUrl base;
  ASSERT_EQ(vyk::ozm::push::ServiceBaseUrl::GetServiceBaseUrl(&handle_, "pushNotification", first, &base), 0);
  vyk::ozm::push::ServerAddr host;
  uint32_t retry = 777;
  ASSERT_EQ(vyk::ozm::push::ServerAddr::GetServerAddr(&handle_, base.GetStr(), first, &host, &retry), 0);
  EXPECT_STREQ(host.GetStr(), kPushHost);
  const std::vector<PeerRequest> requests = received();
  ASSERT_EQ(requests.size(), 2u);
  for (const PeerRequest& r : requests) EXPECT_EQ(r.header("Authorization"), bearer);
  peer_.reset();  // the WebSocket peer takes port 443 next

  PushPeerConnection c;
  c.headers = {{"X-OZM-ACTIVE", "First"}};
  c.steps = {push::hold()};
  ASSERT_NO_FATAL_FAILURE(startWsPeer({c}));
  std::unique_ptr<vyk::ozm::push::Connection> conn(new (*vykOzmPushMemoryGetAllocator()) vyk::ozm::push::Connection());
  vyk::ozm::push::Connection::BindUserInfo info{};
  ASSERT_EQ(conn->Connect(&handle_, first, host.GetStr(), &info), 0);
  EXPECT_EQ(info.activeNum, 1u);
  std::string authorization;
  for (const auto& [name, value] : wsPeer_->headers(0))
    if (name == "Authorization") authorization = value;
  EXPECT_EQ(authorization, bearer);
  conn.reset();

  // A user the manager does not know gets no token, and nothing is sent.
  vyk::ozm::OzmOnlineId stranger;
  ASSERT_EQ(stranger.SetOzmOnlineIdStr("Nobody"), 0);
  vyk::ozm::push::ServerAddr none;
  retry = 777;
  EXPECT_LT(vyk::ozm::push::ServerAddr::GetServerAddr(&handle_, "https://base.ozm.test/", stranger, &none, &retry), 0);
  EXPECT_EQ(retry, 777u);
}

// With the manager's token in hand, a lookup blocked on its server ends with
// the cancel code once its handle is cancelled, and leaves the manager
// answering the next caller.
TEST_F(PushWithManagerTest, CancellingTheHandleDuringEachRequestEndsTheLookupWithTheCancelCode) {
  vyk::ozm::OzmOnlineId first;
  ASSERT_EQ(first.SetOzmOnlineIdStr("First"), 0);
  const std::string bearer = "Bearer access-" + std::to_string(kUser);
  for (const bool serverAddress : {false, true}) {
    SCOPED_TRACE(serverAddress ? "server address" : "base URL");
    const std::string gate = dir_ + "/gate_" + std::to_string(serverAddress);
    startPeer({{peer::read(), peer::gate(gate), peer::send(peer::reply(200, {}, "{}")), peer::close()}});
    vyk::ozm::Handle handle;
    ASSERT_EQ(handle.Init(), 0);
    int32_t result = 0;
    uint32_t retry = 777;
    std::thread call([&] {
      if (serverAddress) {
        vyk::ozm::push::ServerAddr out;
        result = vyk::ozm::push::ServerAddr::GetServerAddr(&handle, "https://base.ozm.test/", first, &out, &retry);
      } else {
        vyk::ozm::push::ServiceBaseUrl out;
        result = vyk::ozm::push::ServiceBaseUrl::GetServiceBaseUrl(&handle, "pushNotification", first, &out);
      }
    });
    EXPECT_TRUE(peer_->waitRequests(1));
    handle.Cancel(vyk::ozm::kPushErrorAborted);
    call.join();
    EXPECT_EQ(result, vyk::ozm::kPushErrorAborted);
    EXPECT_EQ(retry, 777u) << "no reply was read";
    const std::vector<PeerRequest> requests = received();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("Authorization"), bearer);
    handle.Destroy();
    std::ofstream(gate).put('x');
    expectAtBaseline();
  }

  startPeer({peer::answer(peer::reply(200, {}, R"({"url":"https://base.ozm.test/"})"))});
  vyk::ozm::push::ServiceBaseUrl base;
  EXPECT_EQ(vyk::ozm::push::ServiceBaseUrl::GetServiceBaseUrl(&handle_, "pushNotification", first, &base), 0);
  EXPECT_STREQ(base.GetStr(), "https://base.ozm.test/");
}

}  // namespace
}  // namespace vyk::test::pushnet
