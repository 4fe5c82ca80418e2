// The manager started with its real workers against the online-service
// stand-in: signed-in users not yet validated (by default one, 0x10000001
// "Player"), the client secrets' settings, user workers that wait long for
// a reply, and the request table and the manager heap measured at the
// start so that a test can show it left nothing behind.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "auth_fixture.h"
#include "command_fixture.h"
#include "login_fixture.h"
#include "ozm/wyx_core/ozm_manager/wyx_core.h"
#include "support/disk_holder_double.h"
#include "support/update_check_double.h"

namespace vyk::test::auth {

constexpr int32_t kUser = 0x10000001;

inline VykOzmManager::OzmMgrWorkerThread* worker(int i) {
  return VykOzmManager::WorkerThreadPool::GetInstance()->Worker(i);
}

class ManagerPeer : public AuthClientTest {
 protected:
  void SetUp() override {
    AuthClientTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    setenv("VYK_OZM_USER_FILE_KEY", logintest::kFileKey, 1);
    vyk::test::disk_holder::install();
    updatedouble::reset();
    for (const auto& [name, value] : secrets()) setenv(name, value, 1);
    logintest::startManager(users());
    for (const logintest::FixtureUser& u : users())
      ASSERT_EQ(logintest::stateOf(u.userId), VykOzmManager::UserContext::SIGNED_IN_NOT_VALIDATED_BG);
    // Long enough that only an answer or an abort ends a wait.
    for (int i = 1; i < 5; ++i) ASSERT_EQ(vykHttpSetRecvTimeOut(worker(i)->TemplateId(), 120000000), 0);
    firstFreeId_ = probeId();
    liveBaseline_ = settledLiveCount();
  }
  void TearDown() override {
    if (_vykOzmManagerJaqIsUp()) {
      EXPECT_EQ(vykOzmManagerJaqTerm(), 0);
    }
    vykUserServiceTerminate();
    for (const auto& [name, value] : secrets()) unsetenv(name);
    EXPECT_EQ(updatedouble::liveHandlers(), 0u);
    AuthClientTest::TearDown();
  }

  virtual std::vector<logintest::FixtureUser> users() { return {{kUser, 77, "Player", true}}; }

  static std::vector<std::pair<const char*, const char*>> secrets() {
    return {{"VYK_OZM_CLIENT_SECRET_1", "0123456789abcdef0123456789abcdef"},
            {"VYK_OZM_CLIENT_SECRET_2", "fedcba9876543210fedcba9876543210"},
            {"VYK_OZM_ENVS_SECRET_1", "prod"},
            {"VYK_OZM_ENVS_SECRET_2", "dev"},
            {"VYK_OZM_MSG_DOMAIN", "msg.ozm.test.xx"}};
  }

  // The lowest free id of the request table: a request left behind in the
  // table takes it.
  static int32_t probeId() {
    const int32_t id = vykOzmManagerCoreCreateRequest();
    EXPECT_GT(id, 0);
    EXPECT_EQ(vykOzmManagerCoreDeleteRequest(id), 0);
    return id;
  }

  // The heap's live count once every worker has destroyed what it ran:
  // each worker held at a gate item (whose block is not counted).
  static int32_t settledLiveCount() {
    std::vector<std::unique_ptr<Gate>> held;
    for (int i = 0; i < 5; ++i) {
      held.push_back(std::make_unique<Gate>());
      VykOzmManager::OzmMgrCommand command;
      command.SetWorkItem(-1, new (*_vykOzmManagerGetOzmMemAllocator(0)) commandtest::GateItem(held.back().get()));
      EXPECT_EQ(worker(i)->Enqueue(&command), 0);
      held.back()->waitReached();
    }
    const int32_t live = _vykOzmManagerGetLiveCount(0) - 5;
    for (auto& g : held) g->openUp();
    // The gates live until each worker has left its item.
    for (int i = 0; i < 5; ++i) {
      Gate marker;
      marker.openUp();
      VykOzmManager::OzmMgrCommand command;
      command.SetWorkItem(-1, new (*_vykOzmManagerGetOzmMemAllocator(0)) commandtest::GateItem(&marker));
      EXPECT_EQ(worker(i)->Enqueue(&command), 0);
      marker.waitReached();
    }
    return live;
  }

  void expectBaseline() {
    EXPECT_EQ(probeId(), firstFreeId_) << "a request left in the table";
    EXPECT_EQ(settledLiveCount(), liveBaseline_) << "blocks left in the manager heap";
  }

  std::vector<std::string> requestLines() const {
    std::vector<std::string> lines;
    for (const PeerRequest& r : received()) lines.push_back(r.requestLine);
    return lines;
  }

  const VykOzmOnlineId player_ = logintest::onlineId("Player");
  int32_t firstFreeId_ = 0;
  int32_t liveBaseline_ = 0;
};

}  // namespace vyk::test::auth
