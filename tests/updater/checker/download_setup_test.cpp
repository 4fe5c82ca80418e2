// The download's set-up and tear-down: a failure at any creation step
// leaves nothing behind, and a finished check leaves no pool or context.
#include <vector>

#include "checker_test_util.h"
#include "http/vyk_http.h"
#include "net/vyk_net.h"

namespace vyk::test::checker {
namespace {

// Pools the network library can still create (all given back again).
int freePools() {
  // Creates pools until creation fails, then destroys them all, so counting leaves the table as it
  // was; a slot leaked by the code under test shows as a smaller count.
  std::vector<int32_t> ids;
  for (int32_t id; (id = vykNetPoolCreate("count", 4096, 0)) >= 0;) ids.push_back(id);
  for (int32_t id : ids) vykNetPoolDestroy(id);
  return static_cast<int>(ids.size());
}

// HTTP contexts that can still be created on a pool.
int freeContexts(int32_t pool) {
  // Unlike pools, only positive context ids count as created.
  std::vector<int32_t> ids;
  for (int32_t id; (id = vykHttpInit(pool, 0, 16384)) > 0;) ids.push_back(id);
  for (int32_t id : ids) vykHttpTerm(id);
  return static_cast<int>(ids.size());
}

class DownloadSetup : public ::testing::Test {
 protected:
  // pool_ is made before counting, so it is not among the free pools, and the contexts are counted
  // on it.
  void SetUp() override {
    ASSERT_EQ(vykNetInit(), 0);
    pool_ = vykNetPoolCreate("setup", 64 * 1024, 0);
    ASSERT_GE(pool_, 0);
    pools_ = freePools();
    contexts_ = freeContexts(pool_);
    ASSERT_GT(pools_, 0);
    ASSERT_GT(contexts_, 0);
  }
  // Both counts must match SetUp's, showing the test gave back every pool and context it took;
  // pool_ is destroyed last because the context count needs it.
  void TearDown() override {
    EXPECT_EQ(freePools(), pools_);
    EXPECT_EQ(freeContexts(pool_), contexts_);
    vykNetPoolDestroy(pool_);
  }
  int32_t pool_ = -1;
  int pools_ = 0, contexts_ = 0;
};

// With the pool table full, Initialize must fail; only the upper 16 bits of the code are compared.
TEST_F(DownloadSetup, FullPoolTableFailsAndLeavesNothing) {
  std::vector<int32_t> fill;
  for (int32_t id; (id = vykNetPoolCreate("fill", 4096, 0)) >= 0;) fill.push_back(id);
  Download d;
  int32_t ret = d.Initialize();
  EXPECT_LT(ret, 0);
  EXPECT_EQ(static_cast<uint32_t>(ret) >> 16, 0x8041u);
  d.Finalize();
  for (int32_t id : fill) vykNetPoolDestroy(id);
}

// The contexts are filled on pool_. Download's own context creation must then fail, and the pool
// it made must be gone again, so the free-pool count equals the one taken while the table was
// full.
TEST_F(DownloadSetup, FullContextTableFailsAndGivesThePoolBack) {
  std::vector<int32_t> fill;
  for (int32_t id; (id = vykHttpInit(pool_, 0, 16384)) > 0;) fill.push_back(id);
  const int poolsWhileFull = freePools();
  Download d;
  int32_t ret = d.Initialize();
  EXPECT_LT(ret, 0);
  EXPECT_EQ(static_cast<uint32_t>(ret) >> 16, 0x8043u);
  d.Finalize();
  EXPECT_EQ(freePools(), poolsWhileFull);
  for (int32_t id : fill) vykHttpTerm(id);
}

// Before any request, Recv, Abort and DestroyRequest answer kErrNoRequest while Disconnect answers
// 0. A second CreateRequest while one exists is refused with kErrNoRequest too.
TEST_F(DownloadSetup, CallsWithoutARequestAnswerTheirCodes) {
  Download d;
  char buf[4];
  size_t n = 0;
  EXPECT_EQ(hex(d.Recv(buf, sizeof buf, &n)), hex(kErrNoRequest));
  EXPECT_EQ(hex(d.Abort()), hex(kErrNoRequest));
  EXPECT_EQ(hex(d.DestroyRequest()), hex(kErrNoRequest));
  EXPECT_EQ(d.Disconnect(), 0);
  ASSERT_EQ(d.Initialize(), 0);
  EXPECT_EQ(d.Connect("https://localhost:1/x"), 0);
  EXPECT_EQ(hex(d.CreateRequest(nullptr, true)), hex(kErrInvalidArgument));
  EXPECT_EQ(d.CreateRequest("https://localhost:1/x", true), 0);
  EXPECT_EQ(hex(d.CreateRequest("https://localhost:1/x", true)), hex(kErrNoRequest));
  EXPECT_EQ(d.DestroyRequest(), 0);
  EXPECT_EQ(d.Disconnect(), 0);
  d.Finalize();
}

// The extra entry gives a list URL on port 1, where the check fails; TearDown's counts then show
// that the failed check gave back its pool and context.
TEST_F(DownloadSetup, FailedCheckLeavesNoPoolOrContext) {
  loadConsole(388, "0xe1a41c27 string:513 http://127.0.0.1:1/l.xml\n");
  UpdateChecker checker;
  EXPECT_LT(checker.ParseUpdateList(false, nullptr), 0);
  EXPECT_FALSE(checker.parsed());
}

}  // namespace
}  // namespace vyk::test::checker
