// The internal interface the online-service libraries use: every
// forwarder answers exactly what its public twin answers, outputs
// included, whether the manager is down or up; the content restriction
// copy lives in the manager heap and a new one gives the old back; the
// daemon is always the system.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ozm/wyx_core/ozm_manager/ozm_result.h"
#include "ozm/wyx_core/ozm_manager/wyx_core.h"

using namespace vyk::ozm;

namespace {

// Shared record of every block the manager's allocator has handed out, keyed by address with the
// size that was asked for. Setting refuse makes later allocations fail, which drives the
// out-of-memory path. The lock guards both fields, because allocator calls may come from any
// thread.
struct Blocks {
  std::mutex lock;
  bool refuse = false;
  std::map<void*, size_t> live;
};

// A function-local static is built on first use, so the record exists by the first allocator call
// whatever the order of static initialisation.
Blocks& blocks() {
  static Blocks b;
  return b;
}

// Blocks not yet freed. Most tests compare this with a baseline taken at their start; only the
// check after Term demands zero.
size_t liveBlocks() {
  std::lock_guard<std::mutex> g(blocks().lock);
  return blocks().live.size();
}

}  // namespace

// Every block of the manager, counted.
void* _vykOzmManagerDefaultMallocImpl(size_t size) {
  // While refuse is set the allocator answers null and records nothing. A size of 0 still asks
  // malloc for one byte, so every block gets its own non-null address as a map key; the recorded
  // size stays the requested 0.
  Blocks& b = blocks();
  std::lock_guard<std::mutex> g(b.lock);
  if (b.refuse) return nullptr;
  void* p = std::malloc(size == 0 ? 1 : size);
  b.live[p] = size;
  return p;
}

// Realloc always answers null and leaves the record untouched, so only malloc and free are
// counted.
void* _vykOzmManagerDefaultReallocImpl(void*, size_t) { return nullptr; }

// A null block is ignored, as free ignores it.
void _vykOzmManagerDefaultFreeImpl(void* block) {
  if (block == nullptr) return;
  Blocks& b = blocks();
  std::lock_guard<std::mutex> g(b.lock);
  // The block must be in the record exactly once. Freeing a block twice, or one this allocator
  // never gave, fails the running test. In this void function ASSERT_EQ then returns early, so
  // that block is never freed.
  ASSERT_EQ(b.live.erase(block), 1u);
  std::free(block);
}

namespace {

// The arguments one call takes; each side of a pair gets its own copy,
// filled alike, so the outputs can be compared byte for byte.
struct Args {
  VykOzmOnlineId onlineId;
  VykOzmId ozmId;
  VykOzmCountryCode country;
  VykOzmDateOfBirth date;
  uint8_t flag;
  VykOzmManagerUserInfo info;
  VykOzmActiveSigninState active;
  VykOzmSigninState signin;
  int32_t count;
  uint64_t accountId;
  // GetMAccountId writes into a plain 65-byte char array, not a struct, so this buffer stands
  // apart from mAccountId.
  char mAccountText[65];
  VykOzmMAccountId mAccountId;
  VykOzmAccessToken access;
  VykOzmIdToken id;
  // size starts at sizeof ticket, so the ticket calls see all 64 bytes as room.
  uint8_t ticket[64];
  size_t size;
  int32_t userId;
  VykOzmManagerOzmEnv env;
  VykOzmManagerServerError error;
  VykOzmClientId client;
  VykOzmAuthorizationCode code;
  VykOzmLanguageCode language;
  int8_t age;
  VykOzmParentalControlInfo parental;

  // Every byte, padding included, is filled with 0x5a before the fields are set. Two Args built
  // this way are then identical byte for byte, so memcmp after a call shows only what the call
  // wrote. An output a call leaves alone stays 0x5a on both sides.
  Args() {
    std::memset(this, 0x5a, sizeof *this);
    std::snprintf(onlineId.data, sizeof onlineId.data, "someone");
    // The ozm id carries the same online id, so the id-based calls and the online-id calls get
    // matching inputs.
    ozmId.onlineId = onlineId;
    size = sizeof ticket;
    accountId = 0x1234;
    std::snprintf(mAccountId.data, sizeof mAccountId.data, "acc");
    std::snprintf(client.id, sizeof client.id, "client");
  }
};

// A request id no test creates, so every request-taking pair compares how both doors answer an id
// neither knows.
constexpr int32_t kUnknownRequest = 0x10000777;

using Call = std::function<int32_t(Args&)>;
// One case: a name for failure messages and two calls that must behave alike, each given its own
// Args.
struct Pair {
  const char* name;
  Call internal;
  Call twin;
};

// Built anew on each call. Besides valid calls the list holds null pointers, a zero-room user list
// and a size-only ticket query, so error paths are compared as well as successes.
std::vector<Pair> pairs() {
  return {
      {"GetOnlineId", [](Args& a) { return vykOzmManagerIntGetOnlineId(1, &a.onlineId); },
       [](Args& a) { return vykOzmManagerJaqGetOnlineId(1, &a.onlineId); }},
      {"GetOnlineId null", [](Args&) { return vykOzmManagerIntGetOnlineId(1, nullptr); },
       [](Args&) { return vykOzmManagerJaqGetOnlineId(1, nullptr); }},
      {"GetOzmId", [](Args& a) { return vykOzmManagerIntGetOzmId(1, &a.ozmId); },
       [](Args& a) { return vykOzmManagerJaqGetOzmId(1, &a.ozmId); }},
      {"GetAccountCountry", [](Args& a) { return vykOzmManagerIntGetAccountCountry(&a.onlineId, &a.country); },
       [](Args& a) { return vykOzmManagerJaqGetAccountCountry(&a.onlineId, &a.country); }},
      {"GetAccountDateOfBirth",
       [](Args& a) { return vykOzmManagerIntGetAccountDateOfBirth(&a.onlineId, &a.date); },
       [](Args& a) { return vykOzmManagerJaqGetAccountDateOfBirth(&a.onlineId, &a.date); }},
      {"IsSubAccount", [](Args& a) { return vykOzmManagerIntIsSubAccount(&a.onlineId, &a.flag); },
       [](Args& a) { return vykOzmManagerJaqIsSubAccount(&a.onlineId, &a.flag); }},
      {"IsSubAccountByUserId", [](Args& a) { return vykOzmManagerIntIsSubAccountByUserId(1, &a.flag); },
       [](Args& a) { return vykOzmManagerJaqIsSubAccountByUserId(1, &a.flag); }},
      {"OnlineId2OzmId", [](Args& a) { return vykOzmManagerIntOnlineId2OzmId(&a.onlineId, &a.ozmId); },
       [](Args& a) { return vykOzmManagerJaqOnlineId2OzmId(&a.onlineId, &a.ozmId); }},
      {"OnlineId2OzmId null", [](Args& a) { return vykOzmManagerIntOnlineId2OzmId(nullptr, &a.ozmId); },
       [](Args& a) { return vykOzmManagerJaqOnlineId2OzmId(nullptr, &a.ozmId); }},
      {"GetUserInfo", [](Args& a) { return vykOzmManagerIntGetUserInfo(&a.onlineId, &a.info); },
       [](Args& a) { return vykOzmManagerJaqGetUserInfo(&a.onlineId, &a.info); }},
      {"GetUserState", [](Args& a) { return vykOzmManagerIntGetUserState(&a.onlineId, &a.active); },
       [](Args& a) { return vykOzmManagerJaqGetUserState(&a.onlineId, &a.active); }},
      {"GetUserNum", [](Args& a) { return vykOzmManagerIntGetUserNum(3, &a.count); },
       [](Args& a) { return vykOzmManagerJaqGetUserNum(3, &a.count); }},
      {"GetUserList", [](Args& a) { return vykOzmManagerIntGetUserList(3, &a.info, 1, &a.count); },
       [](Args& a) { return vykOzmManagerJaqGetUserList(3, &a.info, 1, &a.count); }},
      {"GetUserList no room", [](Args& a) { return vykOzmManagerIntGetUserList(3, &a.info, 0, &a.count); },
       [](Args& a) { return vykOzmManagerJaqGetUserList(3, &a.info, 0, &a.count); }},
      {"GetAccountId", [](Args& a) { return vykOzmManagerIntGetAccountId(&a.onlineId, &a.accountId); },
       [](Args& a) { return vykOzmManagerJaqGetAccountId(&a.onlineId, &a.accountId); }},
      {"GetMAccountId", [](Args& a) { return vykOzmManagerIntGetMAccountId(&a.onlineId, a.mAccountText); },
       [](Args& a) { return vykOzmManagerJaqGetMAccountId(&a.onlineId, a.mAccountText); }},
      {"GetJaqTokenNB", [](Args& a) { return vykOzmManagerIntGetJaqTokenNB(&a.onlineId, &a.access, &a.id); },
       [](Args& a) { return vykOzmManagerJaqGetJaqTokenNB(&a.onlineId, &a.access, &a.id); }},
      {"GetTicketNB", [](Args& a) { return vykOzmManagerIntGetTicketNB(&a.ozmId, a.ticket, &a.size); },
       [](Args& a) { return vykOzmManagerJaqGetTicketNB(&a.ozmId, a.ticket, &a.size); }},
      {"GetTicketNB size only", [](Args& a) { return vykOzmManagerIntGetTicketNB(&a.ozmId, nullptr, &a.size); },
       [](Args& a) { return vykOzmManagerJaqGetTicketNB(&a.ozmId, nullptr, &a.size); }},
      {"OnlineId2UserId", [](Args& a) { return vykOzmManagerIntOnlineId2UserId(&a.onlineId, &a.userId); },
       [](Args& a) { return vykOzmManagerJaqOnlineId2UserId(&a.onlineId, &a.userId); }},
      {"OzmId2UserId", [](Args& a) { return vykOzmManagerIntOzmId2UserId(&a.ozmId, &a.userId); },
       [](Args& a) { return vykOzmManagerJaqOzmId2UserId(&a.ozmId, &a.userId); }},
      {"AccountId2UserId", [](Args& a) { return vykOzmManagerIntAccountId2UserId(&a.accountId, &a.userId); },
       [](Args& a) { return vykOzmManagerJaqAccountId2UserId(&a.accountId, &a.userId); }},
      {"MAccountId2UserId", [](Args& a) { return vykOzmManagerIntMAccountId2UserId(&a.mAccountId, &a.userId); },
       [](Args& a) { return vykOzmManagerJaqMAccountId2UserId(&a.mAccountId, &a.userId); }},
      {"GetSigninState", [](Args& a) { return vykOzmManagerIntGetSigninState(1, &a.signin); },
       [](Args& a) { return vykOzmManagerJaqGetSigninState(1, &a.signin); }},
      {"GetActiveSigninState", [](Args& a) { return vykOzmManagerIntGetActiveSigninState(1, &a.active); },
       [](Args& a) { return vykOzmManagerJaqGetActiveSigninState(1, &a.active); }},
      {"GetOzmEnv", [](Args& a) { return vykOzmManagerIntGetOzmEnv(&a.env); },
       [](Args& a) { return vykOzmManagerJaqGetOzmEnv(&a.env); }},
      {"GetAccountOzmEnv", [](Args& a) { return vykOzmManagerIntGetAccountOzmEnv(1, &a.env); },
       [](Args& a) { return vykOzmManagerJaqGetAccountOzmEnv(1, &a.env); }},
      {"Signout", [](Args&) { return vykOzmManagerIntSignout(0x10000010); },
       [](Args&) { return vykOzmManagerJaqSignout(0x10000010); }},
      {"DeleteRequest", [](Args&) { return vykOzmManagerIntDeleteRequest(kUnknownRequest); },
       [](Args&) { return vykOzmManagerJaqDeleteRequest(kUnknownRequest); }},
      {"AbortRequest", [](Args&) { return vykOzmManagerIntAbortRequest(kUnknownRequest); },
       [](Args&) { return vykOzmManagerJaqAbortRequest(kUnknownRequest); }},
      {"GetServerError", [](Args& a) { return vykOzmManagerIntGetServerError(kUnknownRequest, &a.error); },
       [](Args& a) { return vykOzmManagerJaqGetServerError(kUnknownRequest, &a.error); }},
      {"ClearUsedFlag", [](Args&) { return vykOzmManagerIntClearUsedFlag(kUnknownRequest); },
       [](Args&) { return vykOzmManagerJaqClearUsedFlag(kUnknownRequest); }},
      {"SetTimeout", [](Args&) { return vykOzmManagerIntSetTimeout(kUnknownRequest, 1, 2, 3, 4, 5); },
       [](Args&) { return vykOzmManagerJaqSetTimeout(kUnknownRequest, 1, 2, 3, 4, 5); }},
      {"GetJaqToken", [](Args& a) { return vykOzmManagerIntGetJaqToken(kUnknownRequest, &a.onlineId, &a.access, &a.id); },
       [](Args& a) { return vykOzmManagerJaqGetJaqToken(kUnknownRequest, &a.onlineId, &a.access, &a.id); }},
      {"GetJaqToken null", [](Args& a) { return vykOzmManagerIntGetJaqToken(kUnknownRequest, nullptr, &a.access, &a.id); },
       [](Args& a) { return vykOzmManagerJaqGetJaqToken(kUnknownRequest, nullptr, &a.access, &a.id); }},
      {"UpdateJaqToken",
       [](Args& a) { return vykOzmManagerIntUpdateJaqToken(kUnknownRequest, &a.onlineId, &a.access, &a.id); },
       [](Args& a) { return vykOzmManagerJaqUpdateJaqToken(kUnknownRequest, &a.onlineId, &a.access, &a.id); }},
      {"GetWebAppToken",
       [](Args& a) { return vykOzmManagerIntGetWebAppToken(kUnknownRequest, &a.onlineId, &a.access, &a.id); },
       [](Args& a) { return vykOzmManagerJaqGetWebAppToken(kUnknownRequest, &a.onlineId, &a.access, &a.id); }},
      {"GetTicket", [](Args& a) { return vykOzmManagerIntGetTicket(kUnknownRequest, &a.ozmId, a.ticket, &a.size); },
       [](Args& a) { return vykOzmManagerJaqGetTicket(kUnknownRequest, &a.ozmId, a.ticket, &a.size); }},
      {"GetAuthorizationCode",
       [](Args& a) {
         return vykOzmManagerIntGetAuthorizationCode(kUnknownRequest, &a.onlineId, &a.client, "r", "s", &a.code);
       },
       [](Args& a) {
         return vykOzmManagerJaqGetAuthorizationCode(kUnknownRequest, &a.onlineId, &a.client, "r", "s", &a.code);
       }},
      {"GetAccountLanguage",
       [](Args& a) { return vykOzmManagerIntGetAccountLanguage(kUnknownRequest, &a.onlineId, &a.language); },
       [](Args& a) { return vykOzmManagerJaqGetAccountLanguage(kUnknownRequest, &a.onlineId, &a.language); }},
      {"GetParentalControlInfo",
       [](Args& a) { return vykOzmManagerIntGetParentalControlInfo(kUnknownRequest, &a.onlineId, &a.age, &a.parental); },
       [](Args& a) { return vykOzmManagerJaqGetParentalControlInfo(kUnknownRequest, &a.onlineId, &a.age, &a.parental); }},
  };
}

// Runs every pair on two fresh Args and requires equal return codes and equal output bytes. When
// expectedAll is given, every code must also equal it. The phases with the manager down use this
// to demand the not-initialised code from each forwarder.
void expectTwins(const char* phase, int32_t* expectedAll = nullptr) {
  for (const Pair& p : pairs()) {
    Args mine;
    Args theirs;
    const int32_t got = p.internal(mine);
    const int32_t want = p.twin(theirs);
    EXPECT_EQ(got, want) << phase << ": " << p.name;
    EXPECT_EQ(std::memcmp(&mine, &theirs, sizeof mine), 0) << phase << ": outputs of " << p.name;
    // The public OnlineId2OzmId tests its pointers before the state.
    if (expectedAll != nullptr && std::string(p.name) != "OnlineId2OzmId null") {
      EXPECT_EQ(got, *expectedAll) << phase << ": " << p.name;
    }
  }
}

// Three phases: before Init, while up, and after Term. While up only equality between the twins is
// required, not any fixed code.
TEST(ManagerInt, ForwardersAnswerAsTheirPublicTwins) {
  int32_t notInitialised = kManagerErrorNotInitialized;
  expectTwins("before the start", &notInitialised);
  // With the manager down, even request creation answers the not-initialised code instead of an
  // id.
  EXPECT_EQ(vykOzmManagerIntCreateRequest(), kManagerErrorNotInitialized);

  ASSERT_EQ(vykOzmManagerJaqInit(), 0);
  expectTwins("started");
  // A request made through one door is known to the other.
  const int32_t id = vykOzmManagerIntCreateRequest();
  ASSERT_GT(id, 0);
  // The public delete succeeds and the internal delete of the same id then fails. This shows both
  // doors share one request table and that the id is gone after the first delete.
  EXPECT_EQ(vykOzmManagerJaqDeleteRequest(id), 0);
  EXPECT_NE(vykOzmManagerIntDeleteRequest(id), 0);
  ASSERT_EQ(vykOzmManagerJaqTerm(), 0);

  expectTwins("stopped", &notInitialised);
  // After Term the record must be empty: every block the manager took has been freed.
  EXPECT_EQ(liveBlocks(), 0u);
}

// The answer is 1 before system mode is started and stays 1 after it is started once or twice.
TEST(ManagerInt, IsAlwaysTheSystem) {
  EXPECT_EQ(vykOzmManagerIntIsSystem(), 1);
  vykOzmManagerIntStartSystemMode();
  EXPECT_EQ(vykOzmManagerIntIsSystem(), 1);
  vykOzmManagerIntStartSystemMode();
  EXPECT_EQ(vykOzmManagerIntIsSystem(), 1);
}

TEST(ManagerInt, ContentRestrictionKeepsOneCopyInTheManagerHeap) {
  // Counts are taken relative to the blocks that are live when the test starts.
  const size_t baseline = liveBlocks();
  VykOzmAgeRestriction first[3];
  // Each record gets its own fill byte (0x10, 0x11, 0x12), so a record copied out of order fails
  // the memcmp below.
  for (int i = 0; i < 3; ++i) std::memset(first[i].data, 0x10 + i, sizeof first[i].data);
  ASSERT_EQ(_vykOzmManagerIntSetContentRestriction(7, 3, first), 0);
  // Three records take exactly one new block. The search below finds it by its size, three
  // records' worth, and checks that it holds the caller's bytes.
  ASSERT_EQ(liveBlocks(), baseline + 1);
  {
    std::lock_guard<std::mutex> g(blocks().lock);
    auto it = blocks().live.begin();
    for (; it != blocks().live.end(); ++it)
      if (it->second == sizeof first) break;
    ASSERT_NE(it, blocks().live.end());
    EXPECT_EQ(std::memcmp(it->first, first, sizeof first), 0);  // a byte-for-byte copy
  }
  std::memset(first, 0, sizeof first);  // the caller's records are its own again

  // A second restriction gives the first copy back.
  VykOzmAgeRestriction second[1];
  std::memset(second[0].data, 0x77, sizeof second[0].data);
  // One record replaces three and the count stays at baseline + 1, so the first copy was freed
  // when the second was made.
  ASSERT_EQ(_vykOzmManagerIntSetContentRestriction(0, 1, second), 0);
  EXPECT_EQ(liveBlocks(), baseline + 1);

  // A heap that cannot hold the copy: the old one is gone all the same.
  blocks().refuse = true;
  // With allocation refused the call answers out of memory, and the count drops to baseline. The
  // previous copy is freed and nothing replaces it.
  EXPECT_EQ(_vykOzmManagerIntSetContentRestriction(0, 2, first), kManagerErrorOutOfMemory);
  blocks().refuse = false;
  EXPECT_EQ(liveBlocks(), baseline);

  // Records missing behind a count: refused, nothing changes.
  ASSERT_EQ(_vykOzmManagerIntSetContentRestriction(0, 1, second), 0);
  // A count of 4 with null records is refused. The copy made just above survives, so this check
  // happens before the old copy is released.
  EXPECT_EQ(_vykOzmManagerIntSetContentRestriction(0, 4, nullptr), kManagerErrorInvalidArgument);
  EXPECT_EQ(liveBlocks(), baseline + 1);
  // No records: no copy.
  EXPECT_EQ(_vykOzmManagerIntSetContentRestriction(0, 0, nullptr), 0);
  // A count of 0 with null records is accepted. It frees the copy held and takes no new block.
  EXPECT_EQ(liveBlocks(), baseline);
}

}  // namespace
