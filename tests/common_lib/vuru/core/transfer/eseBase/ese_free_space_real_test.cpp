// The engine's own free-space reading: the file system that holds the
// storage area under the data root.
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include "common_lib/vuru/core/transfer/eseBase/ese_file_ut.h"
#include "platform/vyk_kernel.h"
#include "support/data_root.h"

namespace {

using ese::EseFileUT;

TEST(FreeSpaceReal, ReadsTheDataRootsFileSystem) {
  vyk::test::TempRoot root;
  uint64_t available = 12345;
  EXPECT_EQ(EseFileUT::getAvailableFreeSpace(&available), VYK_KERNEL_ERROR_ENOENT);
  EXPECT_EQ(available, 12345u);
  EXPECT_EQ(EseFileUT::CheckUserFreeSpace(), VYK_KERNEL_ERROR_ENOENT);

  root.mkdirs("/user/vuru");
  ASSERT_EQ(EseFileUT::getAvailableFreeSpace(&available), 0);
  struct statvfs st {};
  ASSERT_EQ(statvfs(root.host("/user/vuru").c_str(), &st), 0);
  const uint64_t bytes = static_cast<uint64_t>(st.f_frsize) * st.f_bavail;
  const uint64_t reserved = bytes > EseFileUT::kFreeSpaceReserve ? bytes - EseFileUT::kFreeSpaceReserve : 0;
  // Other tests write meanwhile: allow some drift.
  const uint64_t drift = 256u << 20;
  EXPECT_LE(available, reserved + drift);
  EXPECT_GE(available + drift, reserved);
}

}  // namespace
