// Client life without a server: init failures (each block's allocation,
// the reserved word, version forms) leak nothing; run once, then answers
// from the finished state; package information by state.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "support/registry_fixture.h"
#include "updater/game_update/game_update.h"
#include "updater/game_update/game_update_result.h"

namespace {

using namespace vyk::GameUpdate;

// Allocations still allowed to succeed: each successful call counts it down and at 0 every later
// call returns null, while -1 never runs out; with 2, the first two allocations succeed and the
// third fails.
int gAllowed = -1;  // allocations that succeed; -1 all
// Blocks handed out minus non-null blocks freed; a test that ends with 0 has released everything
// the client allocated.
int gLive = 0;
void* countingAllocate(size_t n) {
  if (gAllowed == 0) return nullptr;
  if (gAllowed > 0) --gAllowed;
  ++gLive;
  return std::malloc(n);
}
// A null free is not counted, so releasing an empty pointer cannot drive gLive below zero.
void countingFree(void* p) {
  if (p != nullptr) --gLive;
  std::free(p);
}

class ClientLife : public ::testing::Test {
 protected:
  // Each test starts with every allocation allowed and the live count at zero, after the patch
  // environment and registry values are in place.
  void SetUp() override {
    setenv("VYK_PATCH_DIGEST_KEY", std::string(64, 'a').c_str(), 1);
    setenv("VYK_PATCH_HOST_PREFIX", "patch.", 1);
    setenv("VYK_PATCH_HOST_SUFFIX", ".test.invalid", 1);
    vyk::test::loadRegistry("0x3d9d276c string:17 env1\n0x6423f0a5 int 1\n");
    gAllowed = -1;
    gLive = 0;
  }
  // Init parameters whose allocations all pass through the counting hooks, with a valid title id
  // and a version in DD.DD form.
  VykGameUpdateInitParamInternal param() {
    VykGameUpdateInitParamInternal p{};
    p.allocate = countingAllocate;
    p.free = countingFree;
    std::snprintf(p.titleId, sizeof p.titleId, "CUSA00001_00");
    std::snprintf(p.appVersion, sizeof p.appVersion, "01.00");
    return p;
  }
};

// With 1 allowed, the first allocation succeeds and the second fails; gLive back at 0 shows that
// init frees blocks it already got before returning kErrNoMemory and leaves the handle's context
// null.
TEST_F(ClientLife, InitFailuresLeakNothing) {
  for (int allowed : {0, 1, 2}) {
    SCOPED_TRACE(allowed);
    gAllowed = allowed;
    auto p = param();
    VykGameUpdateHandle h{};
    EXPECT_EQ(vykGameUpdateInitInternal(&p, &h), kErrNoMemory);
    EXPECT_EQ(h.context, nullptr);
    EXPECT_EQ(gLive, 0);
  }
  gAllowed = -1;
  // A nonzero reserved word or a version not in DD.DD form is refused as an invalid argument,
  // again with nothing left allocated.
  struct Row {
    const char* name;
    int32_t reserved;
    const char* version;
  } rows[] = {{"reserved word", 1, "01.00"}, {"D.DD", 0, "1.05"}, {"DD.DDDD", 0, "01.0507"}, {"letters", 0, "ab.cd"}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto p = param();
    p.reserved = r.reserved;
    std::snprintf(p.appVersion, sizeof p.appVersion, "%s", r.version);
    VykGameUpdateHandle h{};
    EXPECT_EQ(vykGameUpdateInitInternal(&p, &h), kErrInvalidArgument);
    EXPECT_EQ(gLive, 0);
  }
  // On a handle never initialized, a null result is refused as an invalid argument before the
  // missing initialization is reported.
  VykGameUpdateHandle h{};
  EXPECT_EQ(vykGameUpdateInitInternal(nullptr, &h), kErrInvalidArgument);
  EXPECT_EQ(vykGameUpdateRunInternal(&h, nullptr), kErrInvalidArgument);
  VykGameUpdateResultInternal r{};
  EXPECT_EQ(vykGameUpdateRunInternal(&h, &r), kErrNotInitialized);
  EXPECT_EQ(vykGameUpdateTermInternal(&h), kErrNotInitialized);
}

TEST_F(ClientLife, RunsOnceAndServesPackageInfoOnlyWhenDone) {
  auto p = param();
  VykGameUpdateHandle h{};
  ASSERT_EQ(vykGameUpdateInitInternal(&p, &h), 0);
  VykGameUpdatePkgInfo info{};
  // Before the run there is no package information; a null info pointer is refused as an invalid
  // argument instead.
  EXPECT_EQ(vykGameUpdateGetPkgInfoInternal(&h, 0, &info), kErrNoPackageInfo);  // ready
  EXPECT_EQ(vykGameUpdateGetPkgInfoInternal(&h, 0, nullptr), kErrInvalidArgument);
  VykGameUpdateResultInternal r{};
  ASSERT_EQ(vykGameUpdateRunInternal(&h, &r), 0);
  EXPECT_EQ(r.kind, 1);
  EXPECT_STREQ(r.version, "00.00");
  EXPECT_EQ(r.flags, 0x12u);
  // A second run returns 0 but writes nothing into the result, so the check runs only once.
  VykGameUpdateResultInternal second{};
  second.kind = 77;
  EXPECT_EQ(vykGameUpdateRunInternal(&h, &second), 0);
  EXPECT_EQ(second.kind, 77);  // left untouched
  EXPECT_EQ(vykGameUpdateGetPkgInfoInternal(&h, 0, &info), kErrNoPackageInfo);  // beyond the list
  // Abort after the run has finished still succeeds; term then clears the context and frees every
  // block.
  EXPECT_EQ(vykGameUpdateAbortInternal(&h), 0);
  EXPECT_EQ(vykGameUpdateTermInternal(&h), 0);
  EXPECT_EQ(h.context, nullptr);
  EXPECT_EQ(gLive, 0);
}

}  // namespace
