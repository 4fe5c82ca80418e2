// The login service against a registry it cannot take whole and a manager
// heap that refuses one chosen allocation: more users than the user
// service has home slots, one id in several slots, ids outside the
// registered and guest ranges; a refused allocation while a command's work
// item is made, and while a running item makes and parks its token-endpoint
// request.  Each answers a code, keeps the user list sane and leaves the
// heap's live count where it was.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "login_fixture.h"
#include "ozm/wyx_core/ozm_manager/manager_core.h"
#include "ozm/wyx_core/ozm_manager/ozm_mgr_command.h"
#include "ozm/wyx_core/ozm_manager/work_item.h"
#include "support/update_check_double.h"

using namespace vyk::ozm;
using namespace logintest;
using namespace VykOzmManager;

namespace {

// Refuses the allocation numbered `failAt` among those made on the chosen
// side (the test's own thread, or every other thread); everything else
// goes to the manager's heap, so its live count stays the measure.
struct Refusal {
  std::mutex lock;
  std::thread::id testThread;
  bool onTestThread = true;
  int failAt = -1;
  int count = 0;
};

Refusal& refusal() {
  static Refusal r;
  return r;
}

void refuse(int index, bool onTestThread) {
  Refusal& r = refusal();
  std::lock_guard<std::mutex> g(r.lock);
  r.testThread = std::this_thread::get_id();
  r.onTestThread = onTestThread;
  r.failAt = index;
  r.count = 0;
}

// Stops refusing; answers whether the chosen allocation was reached.
bool refused() {
  Refusal& r = refusal();
  std::lock_guard<std::mutex> g(r.lock);
  const bool reached = r.failAt >= 0 && r.count > r.failAt;
  r.failAt = -1;
  return reached;
}

bool refuseNow() {
  Refusal& r = refusal();
  std::lock_guard<std::mutex> g(r.lock);
  if (r.failAt < 0) return false;
  if ((std::this_thread::get_id() == r.testThread) != r.onTestThread) return false;
  return r.count++ == r.failAt;
}

}  // namespace

void* _vykOzmManagerDefaultMallocImpl(size_t size) {
  return refuseNow() ? nullptr : _vykOzmManagerMallocImpl(0, size);
}

void* _vykOzmManagerDefaultReallocImpl(void* block, size_t size) {
  return refuseNow() ? nullptr : _vykOzmManagerReallocImpl(0, block, size);
}

void _vykOzmManagerDefaultFreeImpl(void* block) { _vykOzmManagerFreeImpl(0, block); }

namespace {

constexpr int32_t kFirst = 0x10000001;
constexpr int32_t kSecond = 0x10000002;

struct Done {
  std::mutex lock;
  std::condition_variable cv;
  int calls = 0;
  int32_t result = 1;
  void finish(int32_t r) {
    std::lock_guard<std::mutex> g(lock);
    ++calls;
    result = r;
    cv.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> g(lock);
    cv.wait(g, [&] { return calls > 0; });
  }
  int callsSoFar() {
    std::lock_guard<std::mutex> g(lock);
    return calls;
  }
};

void onDone(int32_t, int32_t result, void* arg) { static_cast<Done*>(arg)->finish(result); }

int32_t live() { return _vykOzmManagerGetLiveCount(0); }

// The worker releases an item after its completion has run: waits for the
// live count to come back, generously, so only a leak fails.
bool liveBackAt(int32_t level) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (live() != level && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
  return live() == level;
}

// Loads a registry of bare users in home slots 0.. and restarts the user
// service on it.
void loadSlots(const std::vector<int32_t>& ids) {
  std::vector<vyk::test::SlotUser> slots;
  for (int32_t id : ids) slots.push_back({id, 0, "User"});
  vyk::test::loadRegistry(vyk::test::userRegistry(slots));
  vykUserServiceTerminate();
  ASSERT_EQ(vykUserServiceInitialize(), 0);
}

class LoginFaults : public LoginFixture {
 protected:
  void SetUp() override {
    LoginFixture::SetUp();
    refused();
    updatedouble::reset();
    setenv("VYK_OZM_CLIENT_SECRET_1", "0123456789abcdef0123456789abcdef", 1);
    setenv("VYK_OZM_CLIENT_SECRET_2", "fedcba9876543210fedcba9876543210", 1);
    setenv("VYK_OZM_ENVS_SECRET_1", "prod", 1);
    setenv("VYK_OZM_ENVS_SECRET_2", "dev", 1);
  }
  void TearDown() override {
    refused();
    for (const char* s : {"VYK_OZM_CLIENT_SECRET_1", "VYK_OZM_CLIENT_SECRET_2", "VYK_OZM_ENVS_SECRET_1",
                          "VYK_OZM_ENVS_SECRET_2"})
      unsetenv(s);
    LoginFixture::TearDown();
    EXPECT_EQ(updatedouble::liveHandlers(), 0u);
  }
};

TEST_F(LoginFaults, RegistriesTheUserServiceCannotTakeWhole) {
  start({{kFirst}});
  // Twenty users: the user service has 16 home slots and loads no guest,
  // so the registry holds the first 16 and the rest exist only as homes.
  std::vector<int32_t> twenty;
  for (int32_t i = 0; i < 20; ++i) twenty.push_back(kFirst + i);
  const std::vector<int32_t> sixteen(twenty.begin(), twenty.begin() + 16);
  struct Case {
    const char* what;
    std::vector<int32_t> slots;
    std::vector<int32_t> listed;
    std::vector<int32_t> unknown;
  };
  const Case cases[] = {
      {"sixteen held, four more without a slot", sixteen, sixteen,
       {twenty[16], twenty[17], twenty[18], twenty[19]}},
      {"one id in three slots", {kSecond, kFirst, kSecond, kSecond}, {kFirst, kSecond}, {}},
      {"ids outside the registered and guest ranges",
       {5, 0x0fffffff, kFirst, 0x30000000, 0x7fffffff, static_cast<int32_t>(0xfffffffb), 0},
       {kFirst},
       {5, 0x0fffffff, 0x30000000, 0x7fffffff, static_cast<int32_t>(0xfffffffb), 0}},
      {"a guest id in a home slot", {0x20000001, kSecond}, {kSecond}, {0x20000001}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    loadSlots(c.slots);
    EXPECT_EQ(svc()->SyncLocalUsers(), 0);
    EXPECT_EQ(listedUsers(), c.listed);
    int32_t n = -1;
    EXPECT_EQ(svc()->GetUserNum(0x0f, &n), 0);
    EXPECT_EQ(n, static_cast<int32_t>(c.listed.size()));
    for (int32_t id : c.unknown) {
      SCOPED_TRACE(id);
      VykOzmSigninState state = 0;
      EXPECT_EQ(svc()->GetSigninState(id, &state), kSigninErrorUnknownUser);
    }
    // A sync on the same registry changes nothing.
    EXPECT_EQ(svc()->SyncLocalUsers(), 0);
    EXPECT_EQ(listedUsers(), c.listed);
  }
  // Back to a plain registry: the list follows.
  loadSlots({kFirst});
  EXPECT_EQ(svc()->SyncLocalUsers(), 0);
  EXPECT_EQ(listedUsers(), (std::vector<int32_t>{kFirst}));
}

TEST_F(LoginFaults, AStartOnAFullRegistryWithDuplicatesAndStrangers) {
  std::vector<int32_t> slots = {0x7fffffff, kFirst, kFirst, 0x20000002};
  for (int32_t i = 0; i < 12; ++i) slots.push_back(kSecond + i);
  loadSlots(slots);
  ASSERT_EQ(vykOzmManagerJaqInit(), 0);
  ASSERT_EQ(vykOzmManagerJaqInitSyncUsers(), 0);
  std::vector<int32_t> expected = {kFirst};
  for (int32_t i = 0; i < 12; ++i) expected.push_back(kSecond + i);
  EXPECT_EQ(listedUsers(), expected);
}

// A command's Begin under a heap that refuses its n-th allocation, for
// every n the Begin reaches: the refusal answers 0x80550005 without a
// callback, and nothing of it stays behind.
TEST_F(LoginFaults, ARefusedAllocationWhileQueueingACommand) {
  start({{kFirst, 0x5000000001ull, "First", true}, {kSecond, 0x5000000002ull, "Second", true}});
  const VykOzmOnlineId first = onlineId("First");
  const std::vector<int32_t> users = listedUsers();
  bool queued = false;
  for (int at = 0; at < 64 && !queued; ++at) {
    SCOPED_TRACE(at);
    const int32_t id = vykOzmManagerCoreCreateRequest();
    ASSERT_GT(id, 0);
    const int32_t before = live();
    Done done;
    refuse(at, true);
    const int32_t ret = svc()->BeginUpdateJaqToken(id, &first, onDone, &done);
    if (refused()) {
      EXPECT_EQ(ret, kManagerErrorOutOfMemory);
      EXPECT_EQ(done.callsSoFar(), 0);
      EXPECT_EQ(live(), before);
    } else {
      // Every allocation went through: the command runs to its end.
      ASSERT_EQ(ret, 0);
      done.wait();
      EXPECT_EQ(done.calls, 1);
      queued = true;
    }
    EXPECT_EQ(listedUsers(), users);
    EXPECT_EQ(vykOzmManagerCoreDeleteRequest(id), 0);
  }
  EXPECT_TRUE(queued);
}

// A forced token refresh run by a manager worker under a heap that refuses
// the n-th allocation made off the test thread: its result holder, the
// token-endpoint request it makes and parks, and that request's buffers.
// Every run finishes once with a code, leaves nothing parked in the
// record, and once the request is deleted the live count is back.
TEST_F(LoginFaults, ARefusedAllocationWhileARunningItemParksItsRequest) {
  start({{kFirst, 0x5000000001ull, "First", true}});
  const std::vector<int32_t> users = listedUsers();
  OzmMgrWorkerThread* worker = WorkerThreadPool::GetInstance()->Worker(1);
  int reached = 0;
  bool ranThrough = false;
  for (int at = 0; at < 256 && !ranThrough; ++at) {
    SCOPED_TRACE(at);
    updatedouble::reset();
    const int32_t before = live();
    const int32_t id = vykOzmManagerCoreCreateRequest();
    ASSERT_GT(id, 0);
    auto* item = new (*_vykOzmManagerGetOzmMemAllocator(0)) UpdateAccessTokenWorkItem(id, kFirst, 1);
    ASSERT_NE(item, nullptr);
    Done done;
    item->SetCallback(onDone, &done);
    OzmMgrCommand command;
    command.SetWorkItem(-1, item);
    refuse(at, false);
    ASSERT_EQ(worker->Enqueue(&command), 0);
    done.wait();
    ranThrough = !refused();
    if (!ranThrough) ++reached;
    EXPECT_EQ(done.calls, 1);
    // No peer here: a run answers a code either way, never success.
    EXPECT_LT(done.result, 0);
    // Nothing stays parked: a new token request could be parked now.
    int parked = 0;
    EXPECT_EQ(_vykOzmManagerRequestSetOzmAuthTokenReqId(id, reinterpret_cast<VykOzmAuthTokenRequest*>(&parked)), 0);
    EXPECT_EQ(_vykOzmManagerRequestClearOzmAuthTokenReqId(id), 0);
    EXPECT_EQ(vykOzmManagerCoreDeleteRequest(id), 0);
    EXPECT_TRUE(liveBackAt(before)) << live() << " blocks, " << before << " before";
    EXPECT_EQ(listedUsers(), users);
  }
  EXPECT_TRUE(ranThrough);
  // The token-endpoint request was among the refused allocations.
  EXPECT_GT(reached, 2);
}

}  // namespace
