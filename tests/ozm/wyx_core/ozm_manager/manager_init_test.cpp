// The manager's start and stop under a counting allocator: the network
// stack it makes (its requests as a peer sees them), a refusal at every
// allocation and a failing HTTP context leave nothing behind, the five
// workers live exactly while it is up, the worker choice by load, and a
// worker still queuing sign-in events while the manager stops.
#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "http/http_peer.h"
#include "http/http_result.h"
#include "ozm/wyx_core/ozm_manager/ozm_result.h"
#include "ozm/wyx_core/ozm_manager/wyx_core.h"

using namespace vyk::ozm;
using VykOzmManager::JaqCbMgr;
using VykOzmManager::OzmMgrWorkerThread;
using VykOzmManager::WorkerThreadPool;

namespace {

struct Blocks {
  std::mutex lock;
  int failAt = -1;       // index of the allocation to refuse, -1 for none
  size_t failSize = 0;   // with failAt: count only blocks of this size
  int count = 0;
  std::map<void*, size_t> live;
  int freedWithToken = 0;  // blocks given back still holding a token text
};

Blocks& blocks() {
  static Blocks b;
  return b;
}

void failAllocation(int index, size_t size = 0) {
  std::lock_guard<std::mutex> g(blocks().lock);
  blocks().failAt = index;
  blocks().failSize = size;
  blocks().count = 0;
}

size_t liveBlocks() {
  std::lock_guard<std::mutex> g(blocks().lock);
  return blocks().live.size();
}

// The manager's worker threads, by the name the system shows (15 characters).
int workerThreads() {
  int n = 0;
  DIR* d = opendir("/proc/self/task");
  if (d == nullptr) return -1;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream f(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string comm;
    std::getline(f, comm);
    if (comm == "VykOzmMgrWorker") ++n;
  }
  closedir(d);
  return n;
}

class ManagerInit : public ::testing::Test {
 protected:
  void SetUp() override { failAllocation(-1); }
  void TearDown() override {
    failAllocation(-1);
    if (_vykOzmManagerJaqIsUp()) vykOzmManagerJaqTerm();
    EXPECT_EQ(liveBlocks(), 0u);
    EXPECT_EQ(workerThreads(), 0);
  }
};

}  // namespace

void* _vykOzmManagerDefaultMallocImpl(size_t size) {
  Blocks& b = blocks();
  std::lock_guard<std::mutex> g(b.lock);
  if (b.failSize == 0 || b.failSize == size) {
    if (b.count++ == b.failAt) return nullptr;
  }
  void* p = std::malloc(size);
  b.live[p] = size;
  return p;
}

void* _vykOzmManagerDefaultReallocImpl(void*, size_t) { return nullptr; }

void _vykOzmManagerDefaultFreeImpl(void* block) {
  if (block == nullptr) return;
  Blocks& b = blocks();
  std::lock_guard<std::mutex> g(b.lock);
  auto it = b.live.find(block);
  ASSERT_NE(it, b.live.end());
  const std::string bytes(static_cast<const char*>(block), it->second);
  if (bytes.find("pump-token") != std::string::npos) ++b.freedWithToken;
  b.live.erase(it);
  std::free(block);
}

TEST_F(ManagerInit, LifecycleCodesAndLines) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(vykOzmManagerJaqTerm(), kManagerErrorNotInitialized);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // silently

  ASSERT_EQ(vykOzmManagerJaqInit(), 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(vykOzmManagerJaqInit(), kManagerErrorAlreadyInitialized);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[OzmMgrJaq\t] vykOzmManagerJaqInit() Already initialized\n");
  EXPECT_EQ(workerThreads(), 5);

  // The five workers: the system one on the manager's own contexts, the
  // others on contexts of their own.
  WorkerThreadPool* pool = WorkerThreadPool::GetInstance();
  ASSERT_EQ(pool->Count(), 5);
  const VykOzmManagerJaqState& s = _vykOzmManagerJaqState();
  EXPECT_EQ(pool->Worker(0)->HttpCtxId(), s.httpCtxId);
  EXPECT_EQ(pool->Worker(0)->TemplateId(), s.templateId);
  std::vector<int32_t> contexts = {s.httpCtxId};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(std::string(pool->Worker(i)->Name()), "VykOzmMgrWorkerThreadQueue" + std::to_string(i));
    if (i > 0) {
      EXPECT_GT(pool->Worker(i)->HttpCtxId(), 0);
      EXPECT_EQ(std::count(contexts.begin(), contexts.end(), pool->Worker(i)->HttpCtxId()), 0);
      contexts.push_back(pool->Worker(i)->HttpCtxId());
    }
  }
  ASSERT_EQ(vykOzmManagerJaqTerm(), 0);
  EXPECT_EQ(workerThreads(), 0);
  EXPECT_EQ(_vykOzmManagerGetOzmMemAllocator(0), nullptr);
  testing::internal::CaptureStdout();
  EXPECT_EQ(vykOzmManagerJaqInitSyncUsers(), kManagerErrorNotInitialized);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[OzmMgrJaq\t] vykOzmManagerJaqInitSyncUsers() Not initialized\n");
}

TEST_F(ManagerInit, TwentyStartsAndStopsStartFromScratch) {
  for (int round = 0; round < 20; ++round) {
    ASSERT_EQ(vykOzmManagerJaqInit(), 0) << round;
    // Registrations belong to the callback manager of this start only.
    EXPECT_EQ(vykOzmManagerJaqAddSigninStateCallback(-1, [](int32_t, int32_t, void*) {}, nullptr), 1) << round;
    EXPECT_GT(vykOzmManagerJaqCreateRequest(), 0);  // left for the stop to clear
    EXPECT_EQ(workerThreads(), 5);
    ASSERT_EQ(vykOzmManagerJaqTerm(), 0) << round;
    EXPECT_EQ(liveBlocks(), 0u) << round;
    EXPECT_EQ(workerThreads(), 0) << round;
  }
}

TEST_F(ManagerInit, RefusalAtEveryAllocationLeavesNothing) {
  int at = 0;
  for (;; ++at) {
    ASSERT_LT(at, 500);
    failAllocation(at);
    testing::internal::CaptureStdout();
    const int32_t ret = vykOzmManagerJaqInit();
    testing::internal::GetCapturedStdout();
    failAllocation(-1);
    if (ret == 0) break;
    EXPECT_LT(ret, 0) << at;
    EXPECT_FALSE(_vykOzmManagerJaqIsUp()) << at;
    EXPECT_EQ(liveBlocks(), 0u) << at;
    EXPECT_EQ(workerThreads(), 0) << at;
    EXPECT_EQ(_vykOzmManagerGetOzmMemAllocator(0), nullptr) << at;
    EXPECT_EQ(vykOzmManagerJaqCreateRequest(), kManagerErrorNotInitialized) << at;
  }
  EXPECT_GT(at, 10);  // every object of the start came from the manager heap
  ASSERT_EQ(vykOzmManagerJaqTerm(), 0);
}

TEST_F(ManagerInit, FailingThirdWorkerStopsTheOthersAndFreesAll) {
  // The third work queue allocation is the third worker's.
  failAllocation(2, sizeof(vyk::ozm::WorkQueue) + vyk::ozm::Object::kHeaderSize);
  testing::internal::CaptureStdout();
  EXPECT_EQ(vykOzmManagerJaqInit(), kManagerErrorOutOfMemory);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[OzmMgrWkrThread\t] InitObjectPool() m_workQueue->Init failed. 0x80550005\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(liveBlocks(), 0u);
  EXPECT_EQ(workerThreads(), 0);
  failAllocation(-1);
  ASSERT_EQ(vykOzmManagerJaqInit(), 0);
}

TEST_F(ManagerInit, FailingHttpContextUndoesTheNetworkStack) {
  // Take every HTTP context but none of the other resources.
  ASSERT_EQ(vykNetInit(), 0);
  const int32_t pool = vykNetPoolCreate("fill", 0x4000, 0);
  ASSERT_GE(pool, 0);
  std::vector<int32_t> taken;
  for (;;) {
    const int32_t ctx = vykHttpInit(pool, 0, 4096);
    if (ctx < 0) break;
    taken.push_back(ctx);
  }
  ASSERT_FALSE(taken.empty());
  // More rounds than there are pools or TLS contexts: each round gives its
  // pool, TLS context and heap back.
  for (int round = 0; round < 130; ++round) {
    testing::internal::CaptureStdout();
    ASSERT_EQ(vykOzmManagerJaqInit(), VYK_HTTP_ERROR_NO_CONTEXT) << round;
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(out, "[OzmMgrJaq\t] _vykOzmManagerJaqNetworkInit() network initialization failed. ret = 0x80431002\n")
        << round;
    ASSERT_EQ(_vykOzmManagerGetOzmMemAllocator(0), nullptr);
  }
  for (int32_t ctx : taken) vykHttpTerm(ctx);
  vykNetPoolDestroy(pool);
  ASSERT_EQ(vykOzmManagerJaqInit(), 0);
}

TEST_F(ManagerInit, RequestsCarryTheAgentAndNoCookies) {
  using namespace vyk::test::http;
  ASSERT_EQ(vykOzmManagerJaqInit(), 0);
  WorkerThreadPool* pool = WorkerThreadPool::GetInstance();
  // The system worker's template is the manager's; a user worker's is its own.
  for (int index : {0, 3}) {
    SCOPED_TRACE(index);
    const char* setCookie = "HTTP/1.1 200 OK\r\nSet-Cookie: sid=forged; Path=/\r\nContent-Length: 0\r\n\r\n";
    const char* ok = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
    RawPeer peer({{readStep(), sendStep(setCookie), readStep(), sendStep(ok)}});
    ASSERT_NE(peer.port(), 0);
    const int32_t tmpl = pool->Worker(index)->TemplateId();
    const int32_t conn = vykHttpCreateConnectionWithURL(tmpl, peer.url().c_str(), 1);
    ASSERT_GT(conn, 0);
    EXPECT_EQ(getStatus(conn, "/a"), 200);
    EXPECT_EQ(getStatus(conn, "/b"), 200);
    vykHttpDeleteConnection(conn);
    auto reqs = peer.waitRequests(2);
    ASSERT_EQ(reqs.size(), 2u);
    for (const auto& [c, bytes] : reqs) {
      EXPECT_NE(bytes.find(" HTTP/1.1\r\n"), std::string::npos) << bytes;
      EXPECT_NE(bytes.find("User-Agent: OzmManager-agent/1.0.0"), std::string::npos) << bytes;
    }
    EXPECT_EQ(reqs[1].second.find("Cookie"), std::string::npos) << reqs[1].second;
  }
}

TEST_F(ManagerInit, WorkerChoiceByLoad) {
  ASSERT_EQ(vykOzmManagerJaqInit(), 0);
  WorkerThreadPool* pool = WorkerThreadPool::GetInstance();
  struct Case {
    std::vector<int32_t> counts;  // workers 1 to 4
    int expected;
  };
  for (const Case& c : std::vector<Case>{{{2, 1, 1, 0}, 4}, {{3, 1, 1, 2}, 2}, {{1, 1, 1, 1}, 1},
                                         {{0, 0, 0, 0}, 1}, {{0, 5, 0, 0}, 1}, {{4, 4, 3, 3}, 3}}) {
    for (int i = 1; i <= 4; ++i) {
      while (pool->Worker(i)->RefCount() > 0) pool->Worker(i)->ReleaseRef();
      for (int k = 0; k < c.counts[i - 1]; ++k) pool->Worker(i)->AddRef();
    }
    OzmMgrWorkerThread* got = nullptr;
    ASSERT_EQ(pool->AcquireObject(&got, 1, 7), 0);
    EXPECT_EQ(got, pool->Worker(c.expected)) << c.expected;
    EXPECT_EQ(got->RefCount(), c.counts[c.expected - 1] + 1);
  }
  // The system purpose always gets worker 0; an unknown purpose nothing.
  OzmMgrWorkerThread* got = nullptr;
  ASSERT_EQ(pool->AcquireObject(&got, 0, -1), 0);
  EXPECT_EQ(got, pool->Worker(0));
  EXPECT_EQ(got->RefCount(), 1);
  std::vector<int32_t> before;
  for (int i = 0; i < 5; ++i) before.push_back(pool->Worker(i)->RefCount());
  got = nullptr;
  EXPECT_EQ(pool->AcquireObject(&got, 2, -1), kManagerErrorInvalidArgument);
  EXPECT_EQ(got, nullptr);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(pool->Worker(i)->RefCount(), before[i]);
  // A release never takes a count below 0.
  ASSERT_EQ(pool->ReleaseObject(pool->Worker(0), -1), 0);
  ASSERT_EQ(pool->ReleaseObject(pool->Worker(0), -1), 0);
  EXPECT_EQ(pool->Worker(0)->RefCount(), 0);

  // A pool of one serves both purposes from worker 0; an empty pool none.
  VykOzmAllocator* allocator = _vykOzmManagerGetOzmMemAllocator(0);
  auto* one = new (*allocator) WorkerThreadPool();
  auto* empty = new (*allocator) WorkerThreadPool();
  testing::internal::CaptureStdout();
  EXPECT_EQ(empty->InitObjectPool(0, -1, -1, -1, -1), kManagerErrorInvalidArgument);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[OzmMgrWkrThread\t] InitObjectPool() invalid arg\n");
  ASSERT_EQ(one->InitObjectPool(1, -1, -1, -1, -1), 0);
  for (int32_t purpose : {0, 1, 2}) {
    got = nullptr;
    ASSERT_EQ(one->AcquireObject(&got, purpose, -1), 0) << purpose;
    EXPECT_EQ(got, one->Worker(0));
  }
  EXPECT_EQ(empty->AcquireObject(&got, 1, -1), kManagerErrorNotInitialized);
  EXPECT_EQ(empty->ReleaseObject(got, -1), kManagerErrorNotInitialized);
  EXPECT_EQ(workerThreads(), 6);
  EXPECT_EQ(one->TermObjectPool(), 0);
  delete one;
  delete empty;
}

namespace {

// A sign-in worker that keeps queuing events, each with a token copy,
// until its queue cancels it.
class EventPump : public WorkItem {
 public:
  explicit EventPump(std::atomic<int>* queued) : WorkItem("EventPump"), queued_(queued) {}
  void Cancel(int32_t code) override {
    stop_ = true;
    WorkItem::Cancel(code);
  }
  int32_t Run() override {
    while (!stop_) {
      JaqCbMgr::JaqEventInfo e{};
      e.type = JaqCbMgr::kEventBeforeSignout;
      e.accessToken = static_cast<VykOzmAccessToken*>(_vykOzmManagerDefaultMallocImpl(sizeof(VykOzmAccessToken)));
      if (e.accessToken == nullptr) continue;
      std::snprintf(e.accessToken->token, sizeof e.accessToken->token, "pump-token");
      if (JaqCbMgr::GetInstance()->EnqueueEvent(&e, nullptr) != 0) JaqCbMgr::clearHeap(&e);
      ++*queued_;
    }
    return 0;
  }
  void Finish(int32_t) override {}

 private:
  std::atomic<int>* queued_;
  std::atomic<bool> stop_{false};
};

}  // namespace

TEST_F(ManagerInit, StopWhileAWorkerQueuesEvents) {
  for (int round = 0; round < 5; ++round) {
    ASSERT_EQ(vykOzmManagerJaqInit(), 0);
    std::atomic<int> queued{0};
    OzmMgrWorkerThread* worker = WorkerThreadPool::GetInstance()->Worker(1 + round % 4);
    ASSERT_EQ(worker->WorkQueue()->Enqueue(1, new (*_vykOzmManagerGetOzmMemAllocator(0)) EventPump(&queued)), 0);
    while (queued.load() < 300) std::this_thread::yield();  // past the queue's limit
    testing::internal::CaptureStdout();
    ASSERT_EQ(vykOzmManagerJaqTerm(), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(liveBlocks(), 0u);  // every queued token copy went with its event
  }
  // Dropped at the overflow or at the stop, each copy was wiped first.
  std::lock_guard<std::mutex> g(blocks().lock);
  EXPECT_EQ(blocks().freedWithToken, 0);
}
