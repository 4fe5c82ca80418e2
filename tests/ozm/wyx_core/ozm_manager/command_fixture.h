// The manager started on a fixture root with two signed-in users, for the
// tests of the users' commands: callbacks recorded with their threads,
// workers held by gate items queued ahead, items that end with a preset
// result, the sign-in events recorded in order, and the heap's live count
// checked back at its level once every worker has settled.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "login_fixture.h"
#include "ozm/wyx_core/ozm_manager/ozm_mgr_command.h"
#include "ozm/wyx_core/ozm_manager/user_commands.h"
#include "ozm/wyx_core/ozm_manager/work_item.h"
#include "support/gate.h"
#include "support/update_check_double.h"

namespace commandtest {

using namespace vyk::ozm;
using namespace logintest;
using namespace VykOzmManager;


constexpr int32_t kUser = 0x10000001;
constexpr int32_t kSecond = 0x10000002;
constexpr int32_t kAborted = code(0x80559b02);

// Every callback of a test: its request, result and thread, in order.
struct Calls {
  struct Call {
    int32_t requestId;
    int32_t result;
    std::thread::id thread;
  };
  std::mutex lock;
  std::condition_variable cv;
  std::vector<Call> calls;

  void add(int32_t id, int32_t result) {
    std::lock_guard<std::mutex> g(lock);
    calls.push_back({id, result, std::this_thread::get_id()});
    cv.notify_all();
  }
  void waitFor(size_t n) {
    std::unique_lock<std::mutex> g(lock);
    cv.wait(g, [&] { return calls.size() >= n; });
  }
  size_t count() {
    std::lock_guard<std::mutex> g(lock);
    return calls.size();
  }
  size_t countOf(int32_t id) {
    std::lock_guard<std::mutex> g(lock);
    return std::count_if(calls.begin(), calls.end(), [&](const Call& c) { return c.requestId == id; });
  }
  Call of(int32_t id) {
    std::lock_guard<std::mutex> g(lock);
    for (const Call& c : calls)
      if (c.requestId == id) return c;
    return {0, 0, {}};
  }
};

inline void onDone(int32_t id, int32_t result, void* arg) { static_cast<Calls*>(arg)->add(id, result); }

// Holds a worker: runs once the queue reaches it and waits for the gate.
class GateItem : public OzmManagerWorkItemBase {
 public:
  // Ids of its own: a queue holds one item per id.
  explicit GateItem(vyk::test::Gate* gate)
      : OzmManagerWorkItemBase(OzmMgrWorkerThread::CreateInternalRequestId()), m_gate(gate) {}
  int32_t Run() override {
    m_gate->pass();
    return 0;
  }

 private:
  vyk::test::Gate* m_gate;
};

// Finishes with a preset result, as a server step would.
class ResultItem : public OzmManagerWorkItemBase {
 public:
  ResultItem(int32_t requestId, int32_t result) : OzmManagerWorkItemBase(requestId), m_result(result) {}
  int32_t Run() override { return m_result; }

 private:
  int32_t m_result;
};

// The sign-in events delivered, in order: "S<state>", "A<state>",
// "U<state>", "B" (before sign-out).
struct Events {
  std::mutex lock;
  std::vector<std::string> seen;
  void add(const std::string& e) {
    std::lock_guard<std::mutex> g(lock);
    seen.push_back(e);
  }
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> g(lock);
    std::vector<std::string> out;
    out.swap(seen);
    return out;
  }
};
inline Events g_events;

inline void onSignin(int32_t, VykOzmSigninState s, void*) { g_events.add("S" + std::to_string(s)); }
inline void onActive(int32_t, VykOzmActiveSigninState s, void*) { g_events.add("A" + std::to_string(s)); }
inline void onUserState(const VykOzmOnlineId*, VykOzmActiveSigninState s, void*) { g_events.add("U" + std::to_string(s)); }
inline void onBeforeSignout(int32_t, const VykOzmManagerBeforeSignoutArg*, void*) { g_events.add("B"); }

class UserCommands : public LoginFixture {
 protected:
  void SetUp() override {
    LoginFixture::SetUp();
    updatedouble::reset();
    for (const auto& [name, value] : secrets()) setenv(name, value, 1);
    start({{kUser, 0x5000000001ull, "First", true, "prod", ""}, {kSecond, 0x5000000002ull, "Second", true, "prod", ""}});
    ASSERT_GE(vykOzmManagerJaqAddSigninStateCallback(kUser, onSignin, nullptr), 1);
    ASSERT_GE(vykOzmManagerJaqAddActiveSigninStateCallback(kUser, onActive, nullptr), 1);
    ASSERT_GE(vykOzmManagerJaqAddUserStateCallback(nullptr, onUserState, nullptr), 1);
    ASSERT_GE(vykOzmManagerJaqAddBeforeSignoutCallback(kUser, onBeforeSignout, nullptr), 1);
    g_events.take();
    baseline_ = _vykOzmManagerGetLiveCount(0);
  }
  void TearDown() override {
    for (vyk::test::Gate* g : gates_) g->openUp();
    drainWorkers();
    for (int32_t id : requests_) vykOzmManagerCoreDeleteRequest(id);
    if (_vykOzmManagerJaqIsUp()) {
      EXPECT_EQ(settledLiveCount(), baseline_) << "blocks left in the manager heap";
      for (int i = 0; i < 5; ++i) EXPECT_EQ(worker(i)->RefCount(), 0) << "worker " << i;
    }
    LoginFixture::TearDown();
    // Only now are the workers gone that may still be leaving a gate.
    for (vyk::test::Gate* g : gates_) delete g;
    for (const auto& [name, value] : secrets()) unsetenv(name);
    EXPECT_EQ(updatedouble::liveHandlers(), 0u);
  }

  // The manager's client secrets: a refresh gets as far as the updater's
  // check and fails at the unset service host.
  static std::vector<std::pair<const char*, const char*>> secrets() {
    return {{"VYK_OZM_CLIENT_SECRET_1", "0123456789abcdef0123456789abcdef"},
            {"VYK_OZM_CLIENT_SECRET_2", "fedcba9876543210fedcba9876543210"},
            {"VYK_OZM_ENVS_SECRET_1", "prod"},
            {"VYK_OZM_ENVS_SECRET_2", "dev"}};
  }

  static OzmMgrWorkerThread* worker(int i) { return WorkerThreadPool::GetInstance()->Worker(i); }

  // Queues a gate item on worker i; the worker stops there until the gate
  // opens (at the latest when the test ends).
  vyk::test::Gate* hold(int i) {
    auto* gate = new vyk::test::Gate;
    gates_.push_back(gate);
    OzmMgrCommand command;
    command.SetWorkItem(-1, new (*_vykOzmManagerGetOzmMemAllocator(0)) GateItem(gate));
    EXPECT_EQ(worker(i)->Enqueue(&command), 0);
    gate->waitReached();
    return gate;
  }

  // Waits until every worker has finished what was queued before.
  void drainWorkers() {
    if (!_vykOzmManagerJaqIsUp()) return;
    for (int i = 0; i < 5; ++i) {
      vyk::test::Gate marker;
      marker.openUp();
      OzmMgrCommand command;
      command.SetWorkItem(-1, new (*_vykOzmManagerGetOzmMemAllocator(0)) GateItem(&marker));
      ASSERT_EQ(worker(i)->Enqueue(&command), 0);
      marker.waitReached();
    }
    // The marker's own completion runs after its Run: one more round.
    for (int i = 0; i < 5; ++i) {
      vyk::test::Gate marker;
      marker.openUp();
      OzmMgrCommand command;
      command.SetWorkItem(-1, new (*_vykOzmManagerGetOzmMemAllocator(0)) GateItem(&marker));
      ASSERT_EQ(worker(i)->Enqueue(&command), 0);
      marker.waitReached();
    }
  }

  // The heap's live count once every worker has destroyed what it ran:
  // each worker held at a gate item (whose block is not counted).
  int32_t settledLiveCount() {
    std::vector<vyk::test::Gate*> held;
    for (int i = 0; i < 5; ++i) held.push_back(hold(i));
    const int32_t live = _vykOzmManagerGetLiveCount(0) - 5;
    for (vyk::test::Gate* g : held) g->openUp();
    return live;
  }

  int32_t newRequest() {
    const int32_t id = vykOzmManagerCoreCreateRequest();
    EXPECT_GT(id, 0);
    requests_.push_back(id);
    return id;
  }

  // Runs an operation on a user's context under the service mutex, then
  // delivers the events as the service does.
  template <class F>
  static int32_t onUser(int32_t userId, F f) {
    svc()->lockUserMutex();
    UserContext* u = svc()->getUser(userId);
    const int32_t ret = u != nullptr ? f(*u) : kSigninErrorUnknownUser;
    svc()->unlockUserMutex();
    notifyLoginEvents();
    return ret;
  }

  std::vector<vyk::test::Gate*> gates_;
  std::vector<int32_t> requests_;
  int32_t baseline_ = 0;
  Calls calls_;
};

inline VykOzmOnlineId first() { return onlineId("First"); }

}  // namespace commandtest
