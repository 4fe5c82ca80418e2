// A manager worker on its own: its network start (twice, refused TLS and
// HTTP contexts undone with their lines), what its stop ends and what it
// leaves to the manager, items still queued at the stop, and the internal
// request ids taken by many threads at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "http/http_result.h"
#include "http/vyk_http.h"
#include "manager_fixture.h"
#include "net/vyk_net.h"
#include "ozm/wyx_core/ozm_manager/ozm_mgr_command.h"
#include "ozm/wyx_core/ozm_manager/work_item.h"
#include "ssl/ssl_result.h"
#include "ssl/vyk_ssl.h"
#include "support/gate.h"

using namespace vyk::ozm;
using namespace ozmtest;
using VykOzmManager::OzmManagerWorkItemBase;
using VykOzmManager::OzmMgrCommand;
using VykOzmManager::OzmMgrWorkerThread;

namespace {

// What finished items reported, in order.
struct Finished {
  std::mutex lock;
  std::condition_variable cv;
  std::vector<std::pair<int32_t, int32_t>> items;  // request id, result

  void add(int32_t id, int32_t result) {
    std::lock_guard<std::mutex> g(lock);
    items.emplace_back(id, result);
    cv.notify_all();
  }
  void waitFor(size_t n) {
    std::unique_lock<std::mutex> g(lock);
    cv.wait(g, [&] { return items.size() >= n; });
  }
};

void onFinish(int32_t id, int32_t result, void* arg) { static_cast<Finished*>(arg)->add(id, result); }

// An item that answers its id, or waits at a gate first.
class Item : public OzmManagerWorkItemBase {
 public:
  Item(int32_t id, vyk::test::Gate* gate) : OzmManagerWorkItemBase(id), gate_(gate) {}
  int32_t Run() override {
    if (gate_ != nullptr) gate_->pass();
    return m_requestId;
  }

 private:
  vyk::test::Gate* gate_;
};

class WorkerThread : public ManagerHeap {
 protected:
  void SetUp() override {
    ManagerHeap::SetUp();
    ASSERT_EQ(vykNetInit(), 0);
    pool_ = vykNetPoolCreate("wkrtest", 0x4000, 0);
    ASSERT_GE(pool_, 0);
  }
  void TearDown() override {
    vykNetPoolDestroy(pool_);
    ManagerHeap::TearDown();
  }

  OzmMgrWorkerThread* make() { return new (allocator()) OzmMgrWorkerThread(); }

  int32_t enqueue(OzmMgrWorkerThread* w, int32_t id, vyk::test::Gate* gate, Finished* f) {
    auto* item = new (allocator()) Item(id, gate);
    item->SetCallback(onFinish, f);
    OzmMgrCommand command;
    command.SetWorkItem(-1, item);
    const int32_t ret = w->Enqueue(&command);
    if (ret != 0) delete item;
    return ret;
  }

  int32_t pool_ = -1;
};

TEST_F(WorkerThread, SecondNetworkStartLogsAndCreatesNothing) {
  OzmMgrWorkerThread* w = make();
  ASSERT_EQ(w->networkInit(pool_), 0);
  const int32_t ssl = w->SslCtxId(), http = w->HttpCtxId(), tmpl = w->TemplateId();
  EXPECT_GT(http, 0);
  int32_t cookies = -1;
  ASSERT_EQ(vykHttpGetCookieEnabled(tmpl, &cookies), 0);
  EXPECT_EQ(cookies, 0);

  testing::internal::CaptureStdout();
  EXPECT_EQ(w->networkInit(pool_), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[OzmMgrWkrThread\t] networkInit() network resource was created already\n");
  EXPECT_EQ(w->SslCtxId(), ssl);
  EXPECT_EQ(w->HttpCtxId(), http);
  EXPECT_EQ(w->TemplateId(), tmpl);
  delete w;
  // The destructor ended what the thread owned.
  EXPECT_LT(vykHttpDeleteTemplate(tmpl), 0);
}

TEST_F(WorkerThread, RefusedContextsAreLoggedAndUndone) {
  struct Case {
    const char* what;
    bool fillTls;  // else every HTTP context is taken
    const char* line;
    int32_t code;
  };
  const Case cases[] = {
      {"TLS", true, "[OzmMgrWkrThread\t] networkInit() vykSslInit() failed. ret = 0x8095f008 \n", vyk::ssl::kSslErrNoSpace},
      {"HTTP", false, "[OzmMgrWkrThread\t] networkInit() vykHttpInit() failed. ret = 0x80431002 \n",
       VYK_HTTP_ERROR_NO_CONTEXT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<int32_t> taken;
    for (;;) {
      const int32_t id = c.fillTls ? vykSslInit(0x8000) : vykHttpInit(pool_, 0, 4096);
      if (id < 0) break;
      taken.push_back(id);
    }
    ASSERT_FALSE(taken.empty());
    OzmMgrWorkerThread* w = make();
    // More rounds than there are TLS contexts: each gives its own back.
    for (int round = 0; round < (c.fillTls ? 1 : 130); ++round) {
      testing::internal::CaptureStdout();
      ASSERT_EQ(w->InitUserThread("VykOzmMgrWorkerThreadQueue1", 0, 0x8000, pool_), c.code);
      ASSERT_EQ(testing::internal::GetCapturedStdout(), c.line);
      ASSERT_FALSE(w->OwnsNetwork());
      ASSERT_EQ(w->WorkQueue(), nullptr);
    }
    for (int32_t id : taken) c.fillTls ? vykSslTerm(id) : vykHttpTerm(id);
    // Nothing was left half made: the thread now starts.
    EXPECT_EQ(w->InitUserThread("VykOzmMgrWorkerThreadQueue1", 0, 0x8000, pool_), 0);
    delete w;
  }
}

TEST_F(WorkerThread, StopEndsOwnContextsAndLeavesBorrowedOnes) {
  // The manager's own set, lent to the system thread.
  const int32_t ssl = vykSslInit(0x28000);
  ASSERT_GE(ssl, 0);
  const int32_t http = vykHttpInit(pool_, ssl, 0xc000);
  ASSERT_GT(http, 0);
  const int32_t tmpl = vykHttpCreateTemplate(http, "OzmManager-agent/1.0.0", VYK_HTTP_VERSION_1_1, 0);
  ASSERT_GT(tmpl, 0);

  OzmMgrWorkerThread* system = make();
  OzmMgrWorkerThread* user = make();
  ASSERT_EQ(system->InitSystemThread("VykOzmMgrWorkerThreadQueue0", 0, 0x8000, pool_, ssl, http, tmpl), 0);
  ASSERT_EQ(user->InitUserThread("VykOzmMgrWorkerThreadQueue1", 0, 0x8000, pool_), 0);
  EXPECT_FALSE(system->OwnsNetwork());
  EXPECT_TRUE(user->OwnsNetwork());
  const int32_t userTmpl = user->TemplateId();
  const int32_t userHttp = user->HttpCtxId();
  ASSERT_NE(userHttp, http);

  EXPECT_EQ(system->Term(), 0);
  EXPECT_EQ(user->Term(), 0);
  EXPECT_EQ(user->Term(), 0);  // twice is harmless
  EXPECT_LT(vykHttpDeleteTemplate(userTmpl), 0);
  EXPECT_LT(vykHttpTerm(userHttp), 0);
  // The manager's set is still alive and is ended by its owner.
  EXPECT_EQ(vykHttpDeleteTemplate(tmpl), 0);
  EXPECT_EQ(vykHttpTerm(http), 0);
  EXPECT_EQ(vykSslTerm(ssl), 0);
  delete system;
  delete user;
}

TEST_F(WorkerThread, ItemsRunInOrderAndQueuedOnesFinishAbortedAtTheStop) {
  OzmMgrWorkerThread* w = make();
  ASSERT_EQ(w->InitUserThread("VykOzmMgrWorkerThreadQueue2", 0, 0x8000, pool_), 0);
  ASSERT_EQ(vykOzmManagerCoreInit(), 0);
  Finished f;
  // Two that run, one held at the gate, two behind it.
  ASSERT_EQ(enqueue(w, 11, nullptr, &f), 0);
  ASSERT_EQ(enqueue(w, 12, nullptr, &f), 0);
  f.waitFor(2);
  vyk::test::Gate gate;
  ASSERT_EQ(enqueue(w, 13, &gate, &f), 0);
  gate.waitReached();
  ASSERT_EQ(enqueue(w, 14, nullptr, &f), 0);
  ASSERT_EQ(enqueue(w, 15, nullptr, &f), 0);
  // The same id twice in one queue is refused; the caller keeps the item.
  EXPECT_LT(enqueue(w, 15, nullptr, &f), 0);

  std::thread stopper([&] { w->Term(); });
  f.waitFor(4);  // the pending ones finish on the stopping thread
  gate.openUp();
  stopper.join();
  ASSERT_EQ(f.items.size(), 5u);
  EXPECT_EQ(f.items[0], std::make_pair(11, 11));
  EXPECT_EQ(f.items[1], std::make_pair(12, 12));
  EXPECT_EQ(f.items[2], std::make_pair(14, kRequestErrorAborted));
  EXPECT_EQ(f.items[3], std::make_pair(15, kRequestErrorAborted));
  EXPECT_EQ(f.items[4], std::make_pair(13, 13));
  EXPECT_EQ(w->RefCount(), 0);
  // Without a queue nothing is taken.
  Finished none;
  EXPECT_EQ(enqueue(w, 16, nullptr, &none), kManagerErrorNotInitialized);
  EXPECT_EQ(w->Cancel(16, kRequestErrorAborted), kManagerErrorNotInitialized);
  EXPECT_EQ(vykOzmManagerCoreTerm(), 0);
  delete w;
}

TEST_F(WorkerThread, CancelFinishesAPendingItemOnTheCancellingThread) {
  OzmMgrWorkerThread* w = make();
  ASSERT_EQ(w->InitUserThread("VykOzmMgrWorkerThreadQueue3", 0, 0x8000, pool_), 0);
  ASSERT_EQ(vykOzmManagerCoreInit(), 0);
  Finished f;
  vyk::test::Gate gate;
  ASSERT_EQ(enqueue(w, 21, &gate, &f), 0);
  gate.waitReached();
  ASSERT_EQ(enqueue(w, 22, nullptr, &f), 0);
  EXPECT_EQ(w->Cancel(22, 0x1234), 0);
  ASSERT_EQ(f.items.size(), 1u);
  EXPECT_EQ(f.items[0], std::make_pair(22, 0x1234));
  EXPECT_EQ(w->Cancel(99, kRequestErrorAborted), kObjectErrorNoSuchItem);
  gate.openUp();
  f.waitFor(2);
  EXPECT_EQ(vykOzmManagerCoreTerm(), 0);
  delete w;
}

TEST(WorkerThreadIds, InternalIdsStartAtTheBaseAndStayDistinctAcrossThreads) {
  // The seed lives as long as the process: its ids run on from the base
  // through every repeat of this test.
  static int32_t next = 0x70000000;
  EXPECT_EQ(OzmMgrWorkerThread::CreateInternalRequestId(), next);
  EXPECT_EQ(OzmMgrWorkerThread::CreateInternalRequestId(), next + 1);
  constexpr int kThreads = 8;
  constexpr int kEach = 2000;
  std::vector<std::vector<int32_t>> got(kThreads);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ++ready;
      while (ready.load() < kThreads) {
      }
      for (int i = 0; i < kEach; ++i) got[t].push_back(OzmMgrWorkerThread::CreateInternalRequestId());
    });
  }
  for (auto& th : threads) th.join();
  std::set<int32_t> all;
  for (const auto& v : got) all.insert(v.begin(), v.end());
  ASSERT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
  EXPECT_EQ(*all.begin(), next + 2);
  EXPECT_EQ(*all.rbegin(), next + 2 + kThreads * kEach - 1);
  next += 2 + kThreads * kEach;
}

TEST(WorkerThreadRefs, ReleaseAtZeroStaysAtZero) {
  OzmMgrWorkerThread w;
  w.ReleaseRef();
  EXPECT_EQ(w.RefCount(), 0);
  w.AddRef();
  w.ReleaseRef();
  w.ReleaseRef();
  EXPECT_EQ(w.RefCount(), 0);
}

}  // namespace
