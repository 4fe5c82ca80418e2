// The manager under a heap that refuses a chosen allocation and hands out
// blocks full of a pattern: every refusal answers its code and leaves
// nothing behind, and no holder shows bytes it did not write.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "manager_fixture.h"

using namespace vyk::ozm;
using namespace ozmtest;

namespace {

// The byte every fresh block is filled with, so any holder field the code never writes shows as
// nonzero rather than as zero.
constexpr uint8_t kPattern = 0xa5;

// Shared state of the replacement heap below; every read and write of it in this file takes lock
// first.
struct Blocks {
  std::mutex lock;
  int failAt = -1;  // index of the allocation to refuse, -1 for none
  // Allocations seen since the last failAllocation call; it is compared with failAt before it is
  // incremented, so failAt 0 refuses the very first allocation.
  int count = 0;
  // Each block handed out and not yet freed, with its size, so free can scan exactly its bytes and
  // liveBlocks can count what is left over.
  std::map<void*, size_t> live;
  std::string freedWith;  // set when a freed block still held this text
  std::string watch;
};

// A function-local static is built on first use, so the record exists whenever the heap functions
// are first called.
Blocks& blocks() {
  static Blocks b;
  return b;
}

// Arms one refusal and restarts the count, so index counts allocations from this call on; -1 never
// matches, since count starts at 0 and only grows.
void failAllocation(int index) {
  std::lock_guard<std::mutex> g(blocks().lock);
  blocks().failAt = index;
  blocks().count = 0;
}

size_t liveBlocks() {
  std::lock_guard<std::mutex> g(blocks().lock);
  return blocks().live.size();
}

}  // namespace

// Replaces the manager's default allocator. Example: after failAllocation(1), the first allocation
// sees count 0 and succeeds, the second sees 1 and gets nullptr, and count moves to 2, so later
// ones succeed. A refused allocation is never recorded in live.
void* _vykOzmManagerDefaultMallocImpl(size_t size) {
  Blocks& b = blocks();
  std::lock_guard<std::mutex> g(b.lock);
  if (b.count++ == b.failAt) return nullptr;
  void* p = std::malloc(size);
  std::memset(p, kPattern, size);
  b.live[p] = size;
  return p;
}

void* _vykOzmManagerDefaultReallocImpl(void*, size_t) { return nullptr; }

// A block not found in live fails the test. While watch is set, the block's full recorded size is
// searched for the watched text before release, and a hit is kept in freedWith.
void _vykOzmManagerDefaultFreeImpl(void* block) {
  if (block == nullptr) return;
  Blocks& b = blocks();
  std::lock_guard<std::mutex> g(b.lock);
  auto it = b.live.find(block);
  ASSERT_NE(it, b.live.end());
  if (!b.watch.empty()) {
    const char* bytes = static_cast<const char*>(block);
    if (std::search(bytes, bytes + it->second, b.watch.begin(), b.watch.end()) != bytes + it->second)
      b.freedWith = b.watch;
  }
  b.live.erase(it);
  std::free(block);
}

// Each test starts and ends with no refusal armed, and TearDown requires that every block the heap
// handed out was given back.
class OutOfMemory : public ManagerHeap {
 protected:
  void SetUp() override {
    ManagerHeap::SetUp();
    failAllocation(-1);
  }
  void TearDown() override {
    failAllocation(-1);
    EXPECT_EQ(liveBlocks(), 0u);
    ManagerHeap::TearDown();
  }
};

TEST_F(OutOfMemory, CoreInitRefusedAtEachMutex) {
  const char* lines[] = {
      "[OzmMgrCoreReq\t] _vykOzmManagerInitRequestList() Cannot allocate VykOzmManagerMutex for list\n",
      "[OzmMgrCoreReq\t] _vykOzmManagerInitRequestList() Cannot allocate VykOzmManagerMutex for abort\n",
  };
  for (int at = 0; at < 2; ++at) {
    SCOPED_TRACE(at);
    // Refusing allocation 0 and then 1 makes init fail at the first and then the second mutex;
    // each failure must print its own line, free what it had made, and leave the core
    // uninitialised, so create and term answer not-initialized.
    failAllocation(at);
    testing::internal::CaptureStdout();
    EXPECT_EQ(vykOzmManagerCoreInit(), kManagerErrorOutOfMemory);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), lines[at]);
    EXPECT_EQ(liveBlocks(), 0u);
    failAllocation(-1);
    EXPECT_EQ(vykOzmManagerCoreCreateRequest(), kManagerErrorNotInitialized);
    EXPECT_EQ(vykOzmManagerCoreTerm(), kManagerErrorNotInitialized);
  }
  // After both refusals a plain init still succeeds, so neither failure left state that blocks a
  // fresh start.
  ASSERT_EQ(vykOzmManagerCoreInit(), 0);
  EXPECT_EQ(vykOzmManagerCoreTerm(), 0);
}

TEST_F(OutOfMemory, ARefusedRecordLeavesNoRequest) {
  ASSERT_EQ(vykOzmManagerCoreInit(), 0);
  // before counts the blocks that core init keeps, so the comparison sees only what the refused
  // create might add.
  const size_t before = liveBlocks();
  failAllocation(0);
  EXPECT_EQ(vykOzmManagerCoreCreateRequest(), kManagerErrorOutOfMemory);
  EXPECT_EQ(liveBlocks(), before);
  failAllocation(-1);
  // The refused create took no id: the next create still gets the first one.
  EXPECT_EQ(vykOzmManagerCoreCreateRequest(), kFirstId);
  EXPECT_EQ(vykOzmManagerCoreTerm(), 0);
}

TEST_F(OutOfMemory, BlockingRequestsRefusedAtEachAllocation) {
  ASSERT_EQ(vykOzmManagerCoreInit(), 0);
  Mutex lock;
  ASSERT_EQ(lock.Init("VykOzmMgrJaqBlockingReqMgr", 0), 0);
  {
    // The manager lives in its own scope, so its destructor runs before the core is terminated.
    VykOzmManager::BlockingRequestMgr mgr(&lock);
    failAllocation(0);
    EXPECT_EQ(mgr.Init(), kManagerErrorOutOfMemory);  // the event flag
    EXPECT_FALSE(mgr.isInit());
    failAllocation(-1);
    ASSERT_EQ(mgr.Init(), 0);
    const size_t before = liveBlocks();
    // The table's record is made, the blocking record is refused: the
    // table's request is deleted again and the bit is free.
    failAllocation(1);
    EXPECT_EQ(mgr.CreateRequest(), kBlockingErrorNotHeld);
    failAllocation(-1);
    EXPECT_EQ(liveBlocks(), before);
    // Getting kFirstId again shows the table request made before the refusal no longer holds that
    // id.
    const int32_t id = mgr.CreateRequest();
    EXPECT_EQ(id, kFirstId);
    // The full create, flag, begin, wait, end and delete round on the new id shows the manager
    // still works after the refusal.
    EXPECT_EQ(mgr.SetEventFlag(id), 0);
    EXPECT_EQ(mgr.BeginRequest(id), 0);
    EXPECT_EQ(mgr.WaitRequest(id), 0);
    EXPECT_EQ(mgr.EndRequest(id), 0);
    EXPECT_EQ(mgr.DeleteRequest(id), 0);
  }
  EXPECT_EQ(vykOzmManagerCoreTerm(), 0);
}

// Every holder is made in a block full of the pattern; all it shows before
// a server step writes is zeros.
TEST_F(OutOfMemory, HoldersShowOnlyZerosOverAPatternedHeap) {
  const VykOzmAllocator& a = allocator();
  // Order matters: the casts below take index 3 as the ticket holder and index 12 as the pf-auth
  // holder.
  VykOzmManagerCoreResult* holders[] = {
      new (a) VykOzmManagerCoreResultBind(),
      new (a) VykOzmManagerCoreResultUpdateAccessToken(),
      new (a) VykOzmManagerCoreResultUpdateAccessTokenAndTicket(),
      new (a) VykOzmManagerCoreResultUpdateTicket(),
      new (a) VykOzmManagerCoreResultValidateCredential(),
      new (a) VykOzmManagerCoreResultValidateQrCodeSession(),
      new (a) VykOzmManagerCoreResultCheckSignin(),
      new (a) VykOzmManagerCoreResultGetAuthorizationCode(),
      new (a) VykOzmManagerCoreResultGetAuthorizationCodeRedirect(),
      new (a) VykOzmManagerCoreResultGetAppAccessToken(),
      new (a) VykOzmManagerCoreResultCheckSystemUpdate(),
      new (a) VykOzmManagerCoreResultCheckTitlePatch(),
      new (a) VykOzmManagerCoreResultPfAuth(),
  };
  auto zeros = [](const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < n; ++i)
      if (b[i] != 0) return false;
    return true;
  };
  // Each output struct is first filled with 1s, so a getter that copies zeros can be told apart
  // from one that writes nothing.
  for (VykOzmManagerCoreResult* h : holders) {
    SCOPED_TRACE(h->type);
    EXPECT_TRUE(zeros(&h->serverError, sizeof h->serverError));
    VykOzmSsoToken sso;
    VykOzmAccessToken access, refresh;
    VykOzmIdToken id;
    VykOzmFixedAccountInfo fixed;
    VykOzmVariableAccountInfo variable;
    VykOzmParentalControlInfo parental;
    VykOzmAuthorizationCode code;
    std::memset(&sso, 1, sizeof sso);
    std::memset(&access, 1, sizeof access);
    std::memset(&refresh, 1, sizeof refresh);
    std::memset(&id, 1, sizeof id);
    std::memset(&fixed, 1, sizeof fixed);
    std::memset(&variable, 1, sizeof variable);
    std::memset(&parental, 1, sizeof parental);
    std::memset(&code, 1, sizeof code);
    h->GetSsoToken(&sso);
    h->GetAccessToken(&access);
    h->GetIdToken(&id);
    h->GetAccountInfo(&fixed, &variable, &parental);
    h->GetAuthCode(&code);
    h->GetRefreshToken(&refresh);
    // A getter either copied zeros or left the caller's ones alone.
    auto ok = [&](const void* p, size_t n) {
      const auto* b = static_cast<const uint8_t*>(p);
      return zeros(p, n) || std::all_of(b, b + n, [](uint8_t v) { return v == 1; });
    };
    EXPECT_TRUE(ok(&sso, sizeof sso));
    EXPECT_TRUE(ok(&access, sizeof access));
    EXPECT_TRUE(ok(&id, sizeof id));
    EXPECT_TRUE(ok(&fixed, sizeof fixed));
    EXPECT_TRUE(ok(&variable, sizeof variable));
    EXPECT_TRUE(ok(&parental, sizeof parental));
    EXPECT_TRUE(ok(&code, sizeof code));
    EXPECT_TRUE(ok(&refresh, sizeof refresh));
  }
  // The ticket and data arrays have no getter, so they are read straight from the holders.
  auto* ticket = static_cast<VykOzmManagerCoreResultUpdateTicket*>(holders[3]);
  EXPECT_TRUE(zeros(ticket->ticket, sizeof ticket->ticket));
  auto* pf = static_cast<VykOzmManagerCoreResultPfAuth*>(holders[12]);
  EXPECT_TRUE(zeros(pf->data, sizeof pf->data));
  // Each delete returns its block to the counting heap, which the leftover check in TearDown
  // relies on.
  for (VykOzmManagerCoreResult* h : holders) delete h;
}

// Tokens do not outlive their holder in the heap.
TEST_F(OutOfMemory, DestroyedHoldersLeaveNoTokenBehind) {
  // The secret is 31 characters plus a terminator, so each field strcpy writes it into must take
  // 32 bytes.
  const std::string secret = "token-of-user-7-token-of-user-7";
  struct Case {
    const char* name;
    VykOzmManagerCoreResult* (*make)(const VykOzmAllocator&);
  };
  const Case cases[] = {
      {"bind", [](const VykOzmAllocator& a) -> VykOzmManagerCoreResult* { return new (a) VykOzmManagerCoreResultBind(); }},
      {"credential",
       [](const VykOzmAllocator& a) -> VykOzmManagerCoreResult* { return new (a) VykOzmManagerCoreResultValidateCredential(); }},
      {"update", [](const VykOzmAllocator& a) -> VykOzmManagerCoreResult* {
         return new (a) VykOzmManagerCoreResultUpdateAccessToken();
       }},
      {"app token", [](const VykOzmAllocator& a) -> VykOzmManagerCoreResult* {
         return new (a) VykOzmManagerCoreResultGetAppAccessToken();
       }},
      {"auth code", [](const VykOzmAllocator& a) -> VykOzmManagerCoreResult* {
         return new (a) VykOzmManagerCoreResultGetAuthorizationCode();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VykOzmManagerCoreResult* h = c.make(allocator());
    // Only the pointers a holder returns as non-null are filled, so each case writes just the
    // fields its type has.
    if (h->SsoToken()) std::strcpy(h->SsoToken()->token, secret.c_str());
    if (h->AccessToken()) std::strcpy(h->AccessToken()->token, secret.c_str());
    if (h->IdToken()) std::strcpy(h->IdToken()->token, secret.c_str());
    if (h->RefreshToken()) std::strcpy(h->RefreshToken()->token, secret.c_str());
    if (h->AuthCode()) std::strcpy(h->AuthCode()->code, secret.c_str());
    {
      // watch is set after the writes and before the delete, so only the frees caused by this
      // holder are searched; freedWith is cleared so a hit from an earlier case cannot carry over.
      std::lock_guard<std::mutex> g(blocks().lock);
      blocks().watch = secret;
      blocks().freedWith.clear();
    }
    delete h;
    std::lock_guard<std::mutex> g(blocks().lock);
    // An empty freedWith means no block freed while watching still held the secret.
    EXPECT_EQ(blocks().freedWith, "");
    blocks().watch.clear();
  }
  // The redirect holder gives its URL buffer back, wiped.
  auto* redirect = new (allocator()) VykOzmManagerCoreResultGetAuthorizationCodeRedirect();
  // The buffer comes from the counting heap itself, so the leftover check in TearDown fails unless
  // deleting the holder frees it.
  redirect->urlCapacity = 64;
  redirect->url = static_cast<char*>(_vykOzmManagerDefaultMallocImpl(64));
  std::strcpy(redirect->url, "https://example.invalid/?code=abc");
  delete redirect;
}
