// Downloads onto a file system that fills up: the update folder and the
// task folders are small tmpfs mounts (in this program's own mount
// namespace, so nothing stays mounted on the host), partly taken by a
// filler file.  A full disk ends the attempt with a code; no short file is
// renamed into place or handed to the installer, and once room is made the
// next start completes the same file byte for byte.
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

#include "common_lib/vuru/core/qavel/ese_qavel_bitmap.h"
#include "common_lib/vuru/core/transfer/eseBase/netctl_double.h"
#include "download_fixture.h"
#include "support/pkg_fixture.h"
#include "support/pkg_installer_double.h"
#include "support/ufs_presize_double.h"

namespace vyk::test::download {
namespace {

namespace pkg = vyk::test::pkg;

// Before main, while the program has one thread: mounts made from here on
// are this process's alone and go away with it.
const bool g_privateMounts = [] {
  return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}();

constexpr size_t kMiB = 1048576;

class FullDiskTest : public DownloadTest {
 protected:
  void SetUp() override {
    if (!g_privateMounts) GTEST_SKIP() << "needs root for a mount namespace";
    installer::reset();
    DownloadTest::SetUp();
  }
  void TearDown() override {
    DownloadTest::TearDown();
    for (const std::string& m : mounted_) ::umount2(m.c_str(), MNT_DETACH);
  }
  // 2 MiB tmpfs mounts where the downloads write.
  void beforeInit() override {
    for (const char* dir : {"/update", "/user/vuru/task"}) {
      root_.mkdirs(dir);
      const std::string host = root_.host(dir);
      ASSERT_EQ(::mount("tmpfs", host.c_str(), "tmpfs", 0, "size=2m"), 0) << dir;
      mounted_.push_back(host);
    }
  }
  // Takes all but `room` bytes of the mount holding `dir`.
  void fill(const std::string& dir, size_t room) {
    struct statvfs st {};
    ASSERT_EQ(::statvfs(root_.host(dir).c_str(), &st), 0);
    const size_t avail = static_cast<size_t>(st.f_bavail) * st.f_frsize;
    ASSERT_GT(avail, room);
    root_.write(dir + "/filler", std::string(avail - room, 'f'));
  }
  void unfill(const std::string& dir) { ASSERT_EQ(::unlink(root_.host(dir + "/filler").c_str()), 0); }

  std::vector<std::string> mounted_;
};

TEST_F(FullDiskTest, AnUpdateFileThatDoesNotFitStaysTemporaryAndResumesOnceThereIsRoom) {
  serve();
  const std::string bytes = pattern(kMiB + 4321, 5);
  root_.write("/www/big.pup", bytes);
  fill("/update", 256 * 1024);
  const std::string u = url("/big.pup");
  VykVuruDownloadZubItem item{u.c_str(), "/update/big.pup", bytes.size(), 1, 1};
  VykVuruDownloadZubParam p{5, 0, bytes.size(), "/icon.png", "Update", &item, 1, 0};
  int32_t id = -1;
  ASSERT_EQ(vykVuruDownloadRegisterTaskZub(&p, &id), 0);
  ASSERT_TRUE(settle(id));
  EXPECT_EQ(task(id)->getState(), kStopped);
  EXPECT_LT(task(id)->getErrorResult(), 0);
  EXPECT_EQ(task(id)->getRunStatus(), 2);
  EXPECT_FALSE(root_.exists("/update/big.pup"));
  // Laid out at full size or not, it holds source bytes and holes only.
  const std::string temp = root_.read("/update/big.pup.net.temp");
  EXPECT_LE(temp.size(), bytes.size());
  size_t foreign = 0;
  for (size_t i = 0; i < temp.size(); ++i) foreign += temp[i] != 0 && temp[i] != bytes[i];
  EXPECT_EQ(foreign, 0u);

  unfill("/update");
  ASSERT_EQ(vykVuruDownloadStartTask(id), 0);
  ASSERT_TRUE(settle(id));
  EXPECT_EQ(task(id)->getRunStatus(), 3);
  EXPECT_EQ(task(id)->getErrorResult(), 0);
  EXPECT_TRUE(root_.read("/update/big.pup") == bytes);
  EXPECT_FALSE(root_.exists("/update/big.pup.net.temp"));
}

TEST_F(FullDiskTest, APackageThatDoesNotFitIsNotInstalledAndCompletesOnceThereIsRoom) {
  serve();
  const std::string contentId = "UP0001-ABCD12345_00-GAMEPACKAGE00001";
  pkg::Blueprint b;
  b.type = pkg::Type::kAddon;
  b.contentId = contentId;
  b.bodySize = 16 * 65536 + 999;
  b.chunkTables = false;
  const std::string bytes = pkg::build(b);
  root_.write("/www/full.pkg", bytes);
  installer::g_answers["CanInstallGameAc"] = 0;
  installer::g_answers["Install"] = 0;
  installer::g_mayInstall = true;
  // Room for the task's records and about half of the package.
  fill("/user/vuru/task", 640 * 1024);
  const std::string u = url("/full.pkg");
  VykVuruDownloadParam p{registration::kUser, 5, contentId.c_str(), u.c_str(), "An add-on", "/icon.png", "SKU", 0,
                         nullptr};
  int32_t id = -1;
  ASSERT_EQ(vykVuruDownloadRegisterTaskAddcont(&p, &id), 0);
  ASSERT_TRUE(settle(id));
  EXPECT_EQ(task(id)->getState(), kStopped);
  EXPECT_LT(task(id)->getErrorResult(), 0);
  EXPECT_LT(task(id)->getRunStatus(), 3);
  for (const std::string& call : installer::calls()) EXPECT_EQ(call.rfind("Install ", 0), std::string::npos) << call;

  unfill("/user/vuru/task");
  ASSERT_EQ(vykVuruDownloadStartTask(id), 0);
  ASSERT_TRUE(settle(id));
  EXPECT_EQ(task(id)->getErrorResult(), 0);
  EXPECT_EQ(task(id)->getRunStatus(), 4);
  EXPECT_EQ(task(id)->getState(), kFinished);
  EXPECT_TRUE(root_.read(folder(id) + "/ac.pkg") == bytes);
  ese::EseQavelBitmap bitmap;
  ASSERT_EQ(bitmap.open((folder(id) + "/ac.pbm").c_str()), 0);
  EXPECT_TRUE(bitmap.IsBlockEnabled(0, bytes.size()));
}

}  // namespace
}  // namespace vyk::test::download
