// The automatic download after a system check: the console's setting,
// the check's flag bit 0, and the package the engine already holds decide
// whether the check ends in a boot request with wake cause 8.
#include "engine_fixture.h"

namespace vyk::test::upsrv {
namespace {

class AutoDownload : public EngineCore {
 protected:
  void SetUp() override {
    EngineCore::SetUp();
    if (HasFatalFailure()) return;
    startNginx();
  }
};

TEST_F(AutoDownload, SettingAndFlagDecideWhetherANewerPackageIsFetched) {
  startCore();
  const struct {
    const char* what;
    std::string setting;
    uint32_t flags;
    size_t boots;
  } cases[] = {
      {"on", "0x226e56e3 int 1\n", 0, 1},
      {"off", "0x226e56e3 int 0\n", 0, 0},
      {"off, flag bit 0", "0x226e56e3 int 0\n", 1, 1},
      {"unreadable", "", 0, 1},
      {"on, region gate flag only", "0x226e56e3 int 1\n", 2, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    setAutoDownload(c.setting);
    clearBoots();
    int32_t state = 0;
    EXPECT_EQ(hex(check(0, &state, c.flags)), hex(0));
    EXPECT_EQ(state, 1);
    EXPECT_EQ(updateBoots(), c.boots);
    EXPECT_EQ(events_.take().size(), 1u);
  }
  // A list answered from the cache is not offered again.
  clearBoots();
  EXPECT_EQ(check(1), 0);
  EXPECT_EQ(updateBoots(), 0u);
}

TEST_F(AutoDownload, NothingNewerMeansNoDownload) {
  // The console already runs the list's version.
  put(kListPath, goodList().replace(goodList().find("01.600.000\" label"), 10, "01.500.000"));
  startCore();
  int32_t state = 9;
  EXPECT_EQ(check(0, &state), 0);
  EXPECT_EQ(state, 0);
  EXPECT_EQ(updateBoots(), 0u);
}

TEST_F(AutoDownload, APackageTheEngineHoldsIsReplacedOnlyByANewerOne) {
  const struct {
    const char* what;
    uint32_t held;
    size_t boots;
  } cases[] = {{"equal", kListVersion, 0}, {"older", 0x01550000, 1}, {"newer", 0x01700000, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int32_t id = holdPackage(c.held);
    startCore();
    clearBoots();
    EXPECT_EQ(check(0), 0);
    EXPECT_EQ(updateBoots(), c.boots);
    EXPECT_EQ(vykUpsrvTerminateInt(), 0);
    EXPECT_EQ(vykVuruDownloadUnregisterTask(id), 0);
  }
}

}  // namespace
}  // namespace vyk::test::upsrv
