// The patch kind through the engine's workers, with pre-sizing that works
// and a recording installer: not installed while its title runs, applied
// to a pre-installed title under the launch lock (released on every
// path), a failed apply reported with the patch back at its download
// path, and a repeated install that finds the patch already moved.
#include <cstring>

#include "common_lib/vuru/core/task/ese_app_ut.h"
#include "common_lib/vuru/core/transfer/eseBase/netctl_double.h"
#include "download_fixture.h"
#include "support/pkg_fixture.h"
#include "support/pkg_installer_double.h"
#include "support/ufs_presize_double.h"

// The title's application counts as installed.
int32_t ese::EseAppUT::IsApplicationInstalled(const char*, bool* installed) {
  *installed = true;
  return 0;
}

namespace vyk::test::download {
namespace {

namespace pkg = vyk::test::pkg;

constexpr int32_t kApplyFailed = -77;
const std::string kPatchId = "UP0001-ABCD12345_00-GAMEPACKAGE00001";
constexpr const char* kTitle = "ABCD12345";

class PatchTest : public DownloadTest {
 protected:
  void SetUp() override {
    installer::reset();
    DownloadTest::SetUp();
    serve();
    pkg::Blueprint b;
    b.type = pkg::Type::kPatch;
    b.contentId = kPatchId;
    b.bodySize = 2 * 65536 + 5;
    bytes_ = pkg::build(b);
    root_.write("/www/p.pkg", bytes_);
  }
  int32_t registerPatch() {
    const std::string u = url("/p.pkg");
    VykVuruDownloadPatchItem item{u.c_str(), {}};
    VykVuruDownloadPatchParam p{};
    p.iconPath = "/icon.png";
    p.contentName = "A patch";
    p.items = &item;
    p.itemCount = 1;
    std::memcpy(p.patchVersion, "01.00", 6);
    p.packageType = 2;
    p.contentId = kPatchId.c_str();
    int32_t id = -1;
    EXPECT_EQ(vykVuruDownloadRegisterTaskPatch(&p, &id), 0);
    return id;
  }
  // Each launch prohibition was followed by an allowance.
  static void expectLaunchLockReleased() {
    int held = 0;
    for (const std::string& c : installer::calls()) {
      if (c.rfind("ProhibitLaunchOfApplication", 0) == 0) ++held;
      if (c.rfind("AllowLaunchOfApplication", 0) == 0) --held;
    }
    EXPECT_EQ(held, 0);
  }
  std::string bytes_;
};

TEST_F(PatchTest, NotInstalledWhileItsTitleRuns) {
  ASSERT_EQ(ese::EseAppUT::AddLaunchedApplication(kTitle), 0);
  int32_t id = registerPatch();
  ASSERT_TRUE(settle(id));
  EXPECT_EQ(task(id)->getState(), kStopped);
  EXPECT_EQ(task(id)->getRunStatus(), 3);
  EXPECT_EQ(task(id)->getErrorResult(), 0);
  EXPECT_TRUE(root_.read(folder(id) + "/patch.pkg") == bytes_);
  EXPECT_TRUE(installer::calls().empty());
}

TEST_F(PatchTest, AppliedToAPreinstalledTitleUnderTheLaunchLock) {
  root_.write(std::string("/preinst2/app/") + kTitle + "/app.pkg", "app");
  installer::g_answers["ProhibitLaunchOfApplication"] = 0;
  installer::g_answers["AllowLaunchOfApplication"] = 0;
  installer::g_answers["ApplyPatch"] = 0;
  int32_t id = registerPatch();
  ASSERT_TRUE(settle(id));
  EXPECT_EQ(task(id)->getState(), kFinished);
  EXPECT_EQ(task(id)->getRunStatus(), 4);
  const std::string placed = std::string("/user/patch/") + kTitle + "/patch.pkg.new";
  EXPECT_TRUE(root_.read(placed) == bytes_);
  EXPECT_FALSE(root_.exists(folder(id) + "/patch.pkg"));
  EXPECT_EQ(installer::calls(),
            (std::vector<std::string>{std::string("ProhibitLaunchOfApplication ") + kTitle,
                                      std::string("ApplyPatch ") + kTitle,
                                      std::string("AllowLaunchOfApplication ") + kTitle}));
}

// A failed apply is the task's failure, each attempt puts the patch back
// where it was downloaded; started again after the patch was moved by
// hand, the install finds the ".new" file and applies it.
TEST_F(PatchTest, AFailedApplyIsReportedAndARepeatFindsTheMovedPatch) {
  root_.write(std::string("/preinst2/app/") + kTitle + "/app.pkg", "app");
  installer::g_answers["ProhibitLaunchOfApplication"] = 0;
  installer::g_answers["AllowLaunchOfApplication"] = 0;
  installer::g_answers["ApplyPatch"] = kApplyFailed;
  int32_t id = registerPatch();
  ASSERT_TRUE(settle(id));
  EXPECT_EQ(task(id)->getState(), kStopped);
  EXPECT_EQ(task(id)->getErrorResult(), kApplyFailed);
  EXPECT_EQ(task(id)->getRunStatus(), 3);
  const std::string out = folder(id) + "/patch.pkg";
  const std::string placed = std::string("/user/patch/") + kTitle + "/patch.pkg.new";
  EXPECT_TRUE(root_.read(out) == bytes_);
  EXPECT_FALSE(root_.exists(placed));
  size_t applies = 0;
  for (const std::string& c : installer::calls()) applies += c.rfind("ApplyPatch", 0) == 0;
  EXPECT_EQ(applies, 3u);  // the attempt and two retries
  expectLaunchLockReleased();

  ASSERT_EQ(::rename(root_.host(out).c_str(), root_.host(placed).c_str()), 0);
  installer::g_answers["ApplyPatch"] = 0;
  ASSERT_EQ(vykVuruDownloadStartTask(id), 0);
  ASSERT_TRUE(settle(id));
  EXPECT_EQ(task(id)->getState(), kFinished);
  EXPECT_EQ(task(id)->getRunStatus(), 4);
  EXPECT_TRUE(root_.read(placed) == bytes_);
  expectLaunchLockReleased();
}

// A refused launch lock fails the install before anything is moved.
TEST_F(PatchTest, ARefusedLaunchLockMovesNothing) {
  root_.write(std::string("/preinst2/app/") + kTitle + "/app.pkg", "app");
  installer::g_answers["ProhibitLaunchOfApplication"] = kApplyFailed;
  int32_t id = registerPatch();
  ASSERT_TRUE(settle(id));
  EXPECT_EQ(task(id)->getErrorResult(), kApplyFailed);
  EXPECT_TRUE(root_.exists(folder(id) + "/patch.pkg"));
  for (const std::string& c : installer::calls()) EXPECT_EQ(c.rfind("ApplyPatch", 0), std::string::npos) << c;
}

}  // namespace
}  // namespace vyk::test::download
