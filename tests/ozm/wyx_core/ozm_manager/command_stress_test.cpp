// The users' commands under pressure: the manager heap refusing each
// allocation of a Begin in turn (0x80550005, nothing linked, no callback,
// the heap at its level), and 70 blocking token requests for two users
// from as many threads while the workers are held (each completes or gets
// the blocking-request limit's code, nothing leaks).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "command_fixture.h"

using namespace commandtest;

namespace {

// Counts the manager's allocations once armed and refuses the chosen one.
std::atomic<int> g_refuseAt{-1};
std::atomic<int> g_seen{0};

}  // namespace

void* _vykOzmManagerDefaultMallocImpl(size_t size) {
  if (g_refuseAt.load() >= 0 && g_seen.fetch_add(1) == g_refuseAt.load()) return nullptr;
  return _vykOzmManagerMallocImpl(0, size);
}
void* _vykOzmManagerDefaultReallocImpl(void* block, size_t size) { return _vykOzmManagerReallocImpl(0, block, size); }
void _vykOzmManagerDefaultFreeImpl(void* block) { _vykOzmManagerFreeImpl(0, block); }

namespace {

void refuse(int at) {
  g_seen = 0;
  g_refuseAt = at;
}

TEST_F(UserCommands, EachAllocationOfABeginRefusedInTurn) {
  const VykOzmOnlineId id1 = first();
  struct Case {
    const char* what;
    int64_t tokenSeconds;  // the cached token's life
    bool forced;
  };
  // A queued command (item, command, completion record) and a cache answer
  // (its result holder).
  for (const Case& c : {Case{"queued", -60, true}, Case{"from the cache", 3600, false}}) {
    SCOPED_TRACE(c.what);
    giveAccessToken(kUser, secondsFromNow(c.tokenSeconds));
    for (int at = 0;; ++at) {
      ASSERT_LT(at, 32);
      const int32_t id = newRequest();
      const int32_t before = _vykOzmManagerGetLiveCount(0);
      const size_t calls = calls_.count();
      refuse(at);
      const int32_t ret = c.forced ? svc()->BeginUpdateJaqToken(id, &id1, onDone, &calls_)
                                   : svc()->BeginGetJaqToken(id, &id1, onDone, &calls_);
      refuse(-1);
      if (ret == 0) {
        calls_.waitFor(calls + 1);
        drainWorkers();
        EXPECT_EQ(calls_.countOf(id), 1u);
        break;
      }
      EXPECT_EQ(ret, kManagerErrorOutOfMemory) << "allocation " << at;
      EXPECT_EQ(calls_.count(), calls) << "allocation " << at;
      EXPECT_EQ(_vykOzmManagerGetLiveCount(0), before) << "allocation " << at;
      for (int i = 0; i < 5; ++i) EXPECT_EQ(worker(i)->RefCount(), 0);
    }
  }
}

TEST_F(UserCommands, SeventyBlockingRequestsForTwoUsers) {
  giveAccessToken(kUser, secondsFromNow(-60));
  hold(1);
  hold(2);
  constexpr int kThreads = 70;
  std::atomic<int> started{0};
  std::vector<int32_t> created(kThreads, 0);
  std::vector<int32_t> results(kThreads, 1);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const VykOzmOnlineId who = onlineId(t % 2 == 0 ? "First" : "Second");
      VykOzmAccessToken token{};
      VykOzmIdToken idToken{};
      const int32_t id = vykOzmManagerIntCreateRequest();
      created[t] = id;
      ++started;
      if (id <= 0) return;
      results[t] = vykOzmManagerIntGetJaqToken(id, &who, &token, &idToken);
      EXPECT_EQ(vykOzmManagerIntDeleteRequest(id), 0);
    });
  }
  // Every thread holds a request (or was refused one) before the workers go.
  while (started.load() < kThreads) std::this_thread::yield();
  for (vyk::test::Gate* g : gates_) g->openUp();
  for (std::thread& t : threads) t.join();
  int refused = 0;
  for (int t = 0; t < kThreads; ++t) {
    if (created[t] <= 0) {
      EXPECT_TRUE(created[t] == kBlockingErrorNoFreeBit || created[t] == kManagerErrorOutOfMemory) << created[t];
      ++refused;
    } else {
      EXPECT_LT(results[t], 0);  // no service host: each refresh fails, but ends
      EXPECT_NE(results[t], 1);
    }
  }
  EXPECT_GE(refused, kThreads - 64);  // 64 bits of blocking requests
  drainWorkers();
}

}  // namespace
