// A newer patch whose packages cannot all be read when the automatic
// download asks for them: the download is handed on (a boot request of the
// main processor) with every package or not at all.  The version client's package reader is stood in for
// here; it reads the first `g_readable` packages and fails after them.
#include <atomic>

#include "patch_check_fixture.h"

namespace {
std::atomic<int32_t> g_readable{1 << 30};
}  // namespace

int32_t vykGameUpdateGetPkgInfoInternal(VykGameUpdateHandle* h, int32_t index, VykGameUpdatePkgInfo* info) {
  if (h == nullptr || info == nullptr) return vyk::GameUpdate::kErrInvalidArgument;
  if (index < 0 || index >= g_readable) return vyk::GameUpdate::kErrNoPackageInfo;
  *info = VykGameUpdatePkgInfo{};
  info->size = 1000;
  std::snprintf(info->manifestUrl, sizeof info->manifestUrl, "https://cdn.example/p%d.json", index);
  return 0;
}

namespace vyk::test::upsrv {
namespace {

TEST_F(PatchCheck, APackageThatCannotBeReadHandsNoDownloadOn) {
  startPatchNginx();
  startCore();
  const struct {
    const char* what;
    const char* title;
    int32_t readable;
    size_t boots;
  } cases[] = {
      {"the second package fails", "CUSA00011_00", 1, 0},
      {"the first package fails", "CUSA00012_00", 0, 0},
      {"every package reads", "CUSA00013_00", 1 << 30, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    serve(c.title, versionDoc(c.title, package("01.03") + package("01.05")));
    g_readable = c.readable;
    clearBoots();
    VykUpsrvUpdateCheckGameUpdateResult r{};
    ASSERT_EQ(game(gameParam(c.title), &r), 0);
    // The check itself succeeded and was reported.
    EXPECT_EQ(hex(r.checkResult), hex(0));
    EXPECT_EQ(r.kind, 1);
    EXPECT_EQ(r.packageCount, 2);
    const auto events = gameEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].code, 0);
    EXPECT_EQ(updateBoots(), c.boots);
  }
  g_readable = 1 << 30;
}

}  // namespace
}  // namespace vyk::test::upsrv
