// Sign-in contexts under a manager heap that refuses one chosen allocation:
// a context's start, each event it queues and the before-sign-out token
// copy.  Every refusal gives a code or a missing event, never a broken
// list, and no block is left behind.
#include <cstdlib>
#include <map>
#include <mutex>

#include "user_fixture.h"

using namespace ozmtest;
using VykOzmManager::JaqCbMgr;
using VykOzmManager::UserContext;

namespace {

struct Blocks {
  std::mutex lock;
  int failAt = -1;  // index of the allocation to refuse from now, -1 none
  int count = 0;
  std::map<void*, size_t> live;
};

Blocks& blocks() {
  static Blocks b;
  return b;
}

void failAllocation(int index) {
  std::lock_guard<std::mutex> g(blocks().lock);
  blocks().failAt = index;
  blocks().count = 0;
}

int allocations() {
  std::lock_guard<std::mutex> g(blocks().lock);
  return blocks().count;
}

size_t liveBlocks() {
  std::lock_guard<std::mutex> g(blocks().lock);
  return blocks().live.size();
}

}  // namespace

void* _vykOzmManagerDefaultMallocImpl(size_t size) {
  Blocks& b = blocks();
  std::lock_guard<std::mutex> g(b.lock);
  if (b.count++ == b.failAt) return nullptr;
  void* p = std::malloc(size);
  b.live[p] = size;
  return p;
}

void* _vykOzmManagerDefaultReallocImpl(void*, size_t) { return nullptr; }

void _vykOzmManagerDefaultFreeImpl(void* block) {
  if (block == nullptr) return;
  Blocks& b = blocks();
  std::lock_guard<std::mutex> g(b.lock);
  ASSERT_EQ(b.live.erase(block), 1u) << "freed a block the heap never gave";
  std::free(block);
}

namespace {

class ContextsOutOfMemory : public UserFiles {
 protected:
  void SetUp() override {
    failAllocation(-1);
    UserFiles::SetUp();
    writeSignedIn(kBound, kBoundAccount, "PlayerOne");
    baselineBlocks_ = liveBlocks();
  }
  void TearDown() override {
    failAllocation(-1);
    drainEvents();
    EXPECT_EQ(liveBlocks(), baselineBlocks_);
    UserFiles::TearDown();
  }
  size_t baselineBlocks_ = 0;
};

// A signed-in start allocates the mutex and three events; refusing any one
// of them answers its code or drops that event alone.
TEST_F(ContextsOutOfMemory, EachAllocationOfAStart) {
  failAllocation(-1);
  {
    UserContext probe(kBound);
    ASSERT_EQ(probe.Init(), 0);
  }
  const int needed = allocations();
  drainEvents();
  ASSERT_GE(needed, 4);
  for (int n = 0; n < needed; ++n) {
    SCOPED_TRACE(n);
    UserContext c(kBound);
    failAllocation(n);
    const int32_t ret = c.Init();
    failAllocation(-1);
    if (n == 0) {
      EXPECT_EQ(ret, code(0x80550005));
      EXPECT_EQ(c.commandMutex(), nullptr);
      EXPECT_TRUE(drainEvents().empty());
    } else {
      EXPECT_EQ(ret, 0);
      EXPECT_EQ(c.state(), 9u);
      EXPECT_EQ(drainEvents().size(), 2u) << "one event refused, the others queued";
    }
  }
}

// The before-sign-out token copy, then its event: refused either way,
// nothing queued and the copy freed.
TEST_F(ContextsOutOfMemory, TokenCopyAndItsEvent) {
  UserContext c(kBound);
  ASSERT_EQ(c.Init(), 0);
  VykOzmAccessToken token = accessToken("access", minutesFromNow(60));
  VykOzmIdToken id{};
  VykOzmFixedAccountInfo fixed{};
  c.userData().GetFixedAccountInfo(&fixed, false);
  VykOzmVariableAccountInfo variable{};
  ASSERT_EQ(c.userData().SetAccessToken(&token, &id, &fixed, &variable, nullptr), 0);
  drainEvents();
  for (int n = 0; n < 2; ++n) {
    SCOPED_TRACE(n);
    failAllocation(n);
    c.callJaqBeforeSignoutCallback();
    failAllocation(-1);
    EXPECT_TRUE(drainEvents().empty());
    EXPECT_EQ(liveBlocks(), baselineBlocks_ + 1) << "only the command mutex is held";
  }
  c.callJaqBeforeSignoutCallback();
  const std::vector<Event> events = drainEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(events[0].carriesToken);
}

}  // namespace
