// The push client's resources: its heap, the protocol configuration row
// chosen by environment, the network contexts (made in order, all given
// back when one is refused) and the timer thread.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "http/vyk_http.h"
#include "net/vyk_net.h"
#include "ozm/wyx_core/ozm_push/core/ozm_push_callout.h"
#include "ozm/wyx_core/ozm_push/core/ozm_push_core.h"
#include "ozm/wyx_core/ozm_push/core/ozm_push_net.h"
#include "ozm/wyx_core/ozm_push/core/ozm_push_packet.h"
#include "ozm/wyx_core/ozm_push/push_result.h"
#include "ssl/vyk_ssl.h"
#include "support/data_root.h"

namespace vyk::ozm::push {
namespace {

// Each test starts on a fresh push heap and network layer, and TearDown insists the heap is back
// at zero, so every test must free everything it allocates.
class PushResourcesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(vykOzmPushMemoryInit(kVykOzmPushHeapSize), 0);
    ASSERT_EQ(vykNetInit(), 0);
  }
  // Clearing both test environment names and re-choosing the configuration row with an empty name
  // keeps the row picked in one test from carrying into the next.
  void TearDown() override {
    EXPECT_EQ(vykOzmPushMemoryInUse(), 0u);
    vykOzmPushMemoryTerm();
    unsetenv("VYK_OZM_PUSH_TEST_ENV_1");
    unsetenv("VYK_OZM_PUSH_TEST_ENV_2");
    _vykOzmPushInitProtocolConfig("");
  }

  // -1 is how each getter reports that its context is not held.
  static void expectNoIds() {
    EXPECT_EQ(GetNetMemId(), -1);
    EXPECT_EQ(GetSslCtxId(), -1);
    EXPECT_EQ(GetHttpCtxId(), -1);
  }

  vyk::test::TempRoot root_;
};

// Growing 100 bytes to 5000 through realloc must succeed, free must accept null, and strndup must
// stop at its length, so "abcdef" with 3 gives "abc".
TEST_F(PushResourcesTest, TheHeapServesTheEntryPointsAndTheAllocatorRecords) {
  void* block = _vykOzmPushMallocImpl(100);
  ASSERT_NE(block, nullptr);
  EXPECT_GT(vykOzmPushMemoryInUse(), 0u);
  block = _vykOzmPushReallocImpl(block, 5000);
  ASSERT_NE(block, nullptr);
  _vykOzmPushFreeImpl(block);
  _vykOzmPushFreeImpl(nullptr);
  char* copy = _vykOzmPushStrndupImpl("abcdef", 3);
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "abc");
  _vykOzmPushFreeImpl(copy);
  copy = _vykOzmPushStrdupImpl("whole");
  EXPECT_STREQ(copy, "whole");
  _vykOzmPushFreeImpl(copy);
  // One byte more than the whole heap can never be served, so the result must be null.
  EXPECT_EQ(_vykOzmPushMallocImpl(kVykOzmPushHeapSize + 1), nullptr);

  // The plain and the extended allocator records both serve from the push heap; the extended one
  // also carries the out-of-memory error code.
  VykOzmAllocator* plain = vykOzmPushMemoryGetAllocator();
  VykOzmAllocatorEx* ex = vykOzmPushMemoryGetAllocatorEx();
  EXPECT_EQ(ex->errorCode, kPushErrorOutOfMemory);
  void* a = plain->malloc(64, plain->arg);
  void* b = ex->allocator.malloc(64, ex->allocator.arg);
  EXPECT_NE(a, nullptr);
  EXPECT_NE(b, nullptr);
  plain->free(a, plain->arg);
  ex->allocator.free(b, ex->allocator.arg);
}

// Row 0 answers to the value of VYK_OZM_PUSH_TEST_ENV_1 and row 1 to that of
// VYK_OZM_PUSH_TEST_ENV_2; the match is exact, so "NP", "np " and the rest fall to row 2.
TEST_F(PushResourcesTest, TheConfigurationRowIsChosenByEnvironmentNameAndTheLastServesTheRest) {
  setenv("VYK_OZM_PUSH_TEST_ENV_1", "np", 1);
  setenv("VYK_OZM_PUSH_TEST_ENV_2", "sp-int", 1);
  struct Case {
    const char* env;
    int32_t row;
  };
  const std::vector<Case> cases = {{"np", 0},       {"sp-int", 1}, {"NP", 2},  {"np ", 2},
                                   {"prod", 2},     {"", 2},       {nullptr, 2}, {"abcdefghijklmnop", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env != nullptr ? c.env : "(null)");
    _vykOzmPushInitProtocolConfig(c.env);
    EXPECT_EQ(GetProtocolConfigRow(), c.row);
    uint32_t value = 0;
    // Seeded with 9 so that a getter that wrote nothing would show.
    ProtocolConfigGetServerAddr addrSettings = 9;
    ProtocolConfigPushConnection connSettings = 9;
    GetProtocolConfigGetServerAddr(&value, &addrSettings);
    EXPECT_EQ(value, 0x10001u);
    EXPECT_EQ(addrSettings, 0);
    Version version;
    GetProtocolConfigPushConnection(&version, &connSettings);
    EXPECT_STREQ(version.GetStr(), "1.1");
    EXPECT_EQ(connSettings, 1);
    // Null outputs, through either pointer type, must be accepted without a write.
    GetProtocolConfigGetServerAddr(static_cast<Version*>(nullptr), nullptr);
    GetProtocolConfigPushConnection(static_cast<uint32_t*>(nullptr), nullptr);
  }
  // Unset names match nothing, the empty name included.
  unsetenv("VYK_OZM_PUSH_TEST_ENV_1");
  // Set but empty, the second name still matches neither "np" nor the empty name.
  setenv("VYK_OZM_PUSH_TEST_ENV_2", "", 1);
  for (const char* env : {"np", ""}) {
    _vykOzmPushInitProtocolConfig(env);
    EXPECT_EQ(GetProtocolConfigRow(), 2);
  }
}

// Ids are -1 before NetInit, at least 0 after, and -1 again after NetTerm.
TEST_F(PushResourcesTest, NetInitMakesThreeContextsAndTheSharedClientAndNetTermGivesThemBack) {
  expectNoIds();
  ASSERT_EQ(NetInit(), 0);
  EXPECT_GE(GetNetMemId(), 0);
  EXPECT_GE(GetSslCtxId(), 0);
  EXPECT_GE(GetHttpCtxId(), 0);
  ASSERT_NE(GetOzmHttpClient(), nullptr);
  EXPECT_GT(GetOzmHttpClient()->GetTemplate().GetId(), 0);
  const int32_t http = GetHttpCtxId();
  EXPECT_EQ(NetTerm(), 0);
  expectNoIds();
  // A negative result shows that NetTerm already ended this HTTP context.
  EXPECT_LT(vykHttpTerm(http), 0) << "the HTTP context outlived NetTerm";
  // And once more: nothing of the first round stands in the way.
  ASSERT_EQ(NetInit(), 0);
  EXPECT_EQ(NetTerm(), 0);
}

// Takes every free slot of one table; gives them back when it goes.
struct TableFiller {
  // Ids taken per table; refusal keeps the failing result of the last fillSsl or fillHttp.
  std::vector<int32_t> pools, ssls, https;
  int32_t refusal = 0;

  void fillPools() {
    for (int32_t id; (id = vykNetPoolCreate("filler", 4096, 0)) >= 0;) pools.push_back(id);
  }
  void fillSsl() {
    int32_t id;
    while ((id = vykSslInit(64 * 1024)) >= 0) ssls.push_back(id);
    refusal = id;
  }
  // An HTTP context needs a pool and a TLS context, so one of each is made first and kept for the
  // destructor.
  void fillHttp() {
    const int32_t pool = vykNetPoolCreate("filler", 16 * 1024, 0);
    const int32_t ssl = vykSslInit(64 * 1024);
    ASSERT_GE(pool, 0);
    ASSERT_GE(ssl, 0);
    pools.push_back(pool);
    ssls.push_back(ssl);
    int32_t id;
    while ((id = vykHttpInit(pool, ssl, 16 * 1024)) >= 0) https.push_back(id);
    refusal = id;
  }
  // HTTP contexts go first, then TLS contexts, then pools, the reverse of the order fillHttp
  // builds on them.
  ~TableFiller() {
    for (int32_t id : https) vykHttpTerm(id);
    for (int32_t id : ssls) vykSslTerm(id);
    for (int32_t id : pools) vykNetPoolDestroy(id);
  }
};

// Takes every free pool slot and gives each back, so the count leaves the table as it found it.
int countFreePools() {
  std::vector<int32_t> ids;
  for (int32_t id; (id = vykNetPoolCreate("count", 4096, 0)) >= 0;) ids.push_back(id);
  for (int32_t id : ids) vykNetPoolDestroy(id);
  return static_cast<int>(ids.size());
}

int countFreeSsl() {
  std::vector<int32_t> ids;
  for (int32_t id; (id = vykSslInit(64 * 1024)) >= 0;) ids.push_back(id);
  for (int32_t id : ids) vykSslTerm(id);
  return static_cast<int>(ids.size());
}

// For each of the three tables, filling it makes NetInit fail at that context; the counts taken
// before the loop then show that NetInit kept no pool and no TLS context it had made before the
// refusal.
TEST_F(PushResourcesTest, ARefusedContextRollsBackToNoIdsWithNothingKept) {
  const int pools = countFreePools();
  const int ssls = countFreeSsl();
  const uint32_t heap = vykOzmPushMemoryInUse();
  for (int which = 0; which < 3; ++which) {
    SCOPED_TRACE(which == 0 ? "pool" : which == 1 ? "TLS" : "HTTP");
    {
      // The filler ends at the close of this block, before the free slots are counted again.
      TableFiller filler;
      if (which == 0) filler.fillPools();
      if (which == 1) filler.fillSsl();
      if (which == 2) filler.fillHttp();
      EXPECT_LT(NetInit(), 0);
      expectNoIds();
      EXPECT_EQ(vykOzmPushMemoryInUse(), heap);
    }
    EXPECT_EQ(countFreePools(), pools) << "a pool was kept";
    EXPECT_EQ(countFreeSsl(), ssls) << "a TLS context was kept";
  }
  // With every table free again, NetInit must succeed.
  ASSERT_EQ(NetInit(), 0);
  EXPECT_EQ(NetTerm(), 0);
}

// Reads the name of each thread from its comm file under /proc/self/task; "." and ".." are
// skipped.
std::vector<std::string> threadNames() {
  std::vector<std::string> names;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return names;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    names.push_back(name);
  }
  closedir(dir);
  return names;
}

// Hands over, through a promise, the name of the thread on which the timer fires.
struct NameRecorder : Callout::Handler {
  std::promise<std::string> name;
  void onCallout() override {
    // Linux thread names are at most 15 characters plus the terminator, which "VykOzmPushCallo"
    // fills.
    char buffer[32] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    name.set_value(buffer);
  }
};

// InitCallout must add exactly one thread of that name, and TermCallout must end it.
TEST_F(PushResourcesTest, TimersRunOnTheNamedCalloutThreadUntilTermCallout) {
  auto count = [](const std::vector<std::string>& names) {
    int n = 0;
    for (const std::string& name : names) n += name == "VykOzmPushCallo";
    return n;
  };
  EXPECT_EQ(GetCalloutContext(), nullptr);
  ASSERT_EQ(InitCallout(), 0);
  ASSERT_NE(GetCalloutContext(), nullptr);
  EXPECT_EQ(count(threadNames()), 1);
  {
    NameRecorder recorder;
    Callout timer(GetCalloutContext());
    std::future<std::string> name = recorder.name.get_future();
    ASSERT_EQ(timer.Start(1000, &recorder), 0);
    // get blocks until the timer has fired on its thread.
    EXPECT_EQ(name.get(), "VykOzmPushCallo");
  }
  EXPECT_EQ(TermCallout(), 0);
  EXPECT_EQ(GetCalloutContext(), nullptr);
  EXPECT_EQ(count(threadNames()), 0);
}

}  // namespace
}  // namespace vyk::ozm::push
