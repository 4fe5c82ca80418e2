/*
 * Checks that vykKernelStatvfs looks a co-processor path up under the temporary data root and
 * reports that host directory's file system, and that its failures come back as VYK_KERNEL_ERROR_
 * codes.
 */
#include "platform/fs_status.h"

#include <sys/statvfs.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/vyk_kernel.h"
#include "support/data_root.h"

namespace {

class FsStatus : public ::testing::Test {
 protected:
  vyk::test::TempRoot root;
};

TEST_F(FsStatus, ReadsTheFileSystemOfTheMappedPath) {
  root.mkdirs("/user/vuru");
  // Value-initialised so that any field the call leaves unset compares as zero.
  struct statvfs mine {};
  ASSERT_EQ(vykKernelStatvfs("/user/vuru", &mine), 0);
  struct statvfs host {};
  ASSERT_EQ(statvfs(root.host("/user/vuru").c_str(), &host), 0);
  // The file system id, fragment size and block count must equal what the host's own statvfs gives
  // for the mapped directory.
  EXPECT_EQ(mine.f_fsid, host.f_fsid);
  EXPECT_EQ(mine.f_frsize, host.f_frsize);
  EXPECT_EQ(mine.f_blocks, host.f_blocks);
}

TEST_F(FsStatus, FailuresAnswerCoProcessorCodes) {
  root.write("/user/file", "x");
  struct statvfs st {};
  struct Case {
    const char* what;
    std::string path;
    bool withBuffer;
    int32_t expected;
  } cases[] = {
      {"no path", "", true, VYK_KERNEL_ERROR_EFAULT},
      {"no buffer", "/user", false, VYK_KERNEL_ERROR_EFAULT},
      // Would exist on the host itself: the path is looked up under the root.
      {"missing under the root", "/usr/lib", true, VYK_KERNEL_ERROR_ENOENT},
      {"through a file", "/user/file/x", true, VYK_KERNEL_ERROR_ENOTDIR},
      // 36 on this host, 63 on the co-processor.
      {"name too long", "/user/" + std::string(300, 'n'), true, VYK_KERNEL_ERROR_ENAMETOOLONG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // An empty path in the table stands for a null pointer.
    const char* path = c.path.empty() ? nullptr : c.path.c_str();
    EXPECT_EQ(vykKernelStatvfs(path, c.withBuffer ? &st : nullptr), c.expected);
  }
}

}  // namespace
