/*
 * Exercises the vykKernel file calls against a fresh temporary data root per test: every path is
 * looked up under that root, flags, whence values and fcntl commands arrive in co-processor
 * numbering, and failures come back as VYK_KERNEL_ERROR_ codes. The returned descriptors are host
 * descriptors, since plain fcntl works on them. Each test writes its own files through the root
 * and reads them back the same way to check the effect.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "platform/vyk_kernel.h"
#include "support/data_root.h"

namespace {

class KernelFile : public ::testing::Test {
 protected:
  vyk::test::TempRoot root;
};

TEST_F(KernelFile, OpenOfAMissingFileAnswersEnoent) {
  EXPECT_EQ(vykKernelOpen("/user/missing.dat", VYK_KERNEL_O_RDONLY, 0), VYK_KERNEL_ERROR_ENOENT);
  // The null buffer is reported as EFAULT even though the file is also missing.
  EXPECT_EQ(vykKernelStat("/user/missing.dat", nullptr), VYK_KERNEL_ERROR_EFAULT);
  struct stat st;
  EXPECT_EQ(vykKernelStat("/user/missing.dat", &st), VYK_KERNEL_ERROR_ENOENT);
  EXPECT_EQ(vykKernelOpen(nullptr, 0, 0), VYK_KERNEL_ERROR_EFAULT);
}

TEST_F(KernelFile, CoProcessorFlagsCreateAndTruncateUnderTheDataRoot) {
  root.write("/user/a.txt", "old contents");
  // 0x601 is write + create + truncate on the co-processor.
  int32_t fd = vykKernelOpen("/user/a.txt", 0x601, 0644);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(vykKernelWrite(fd, "new", 3), 3);
  // Masking with 3 keeps the access mode, which comes back in co-processor numbering.
  EXPECT_EQ(vykKernelFcntl(fd, VYK_KERNEL_F_GETFL, 0) & 0x3, VYK_KERNEL_O_WRONLY);
  EXPECT_EQ(vykKernelClose(fd), 0);
  // The truncate flag dropped the old twelve bytes, so only the three written remain.
  EXPECT_EQ(root.read("/user/a.txt"), "new");

  fd = vykKernelOpen("/user/b.txt", 0x601, 0600);
  ASSERT_GE(fd, 0);
  vykKernelClose(fd);
  EXPECT_TRUE(root.exists("/user/b.txt"));
  // O_EXCL (0x800) on an existing file.
  EXPECT_EQ(vykKernelOpen("/user/b.txt", 0x0A01, 0600), VYK_KERNEL_ERROR_EEXIST);
  // ".." never leaves the data root.
  fd = vykKernelOpen("/user/../../../c.txt", 0x601, 0600);
  ASSERT_GE(fd, 0);
  vykKernelClose(fd);
  // Three ".." steps from "/user" would climb past the root; the file lands at the root's top
  // level instead.
  EXPECT_TRUE(root.exists("/c.txt"));
}

TEST_F(KernelFile, ReadSeekAndPositionedIo) {
  root.write("/f", "0123456789");
  int32_t fd = vykKernelOpen("/f", VYK_KERNEL_O_RDWR, 0);
  ASSERT_GE(fd, 0);
  char buf[16] = {};
  EXPECT_EQ(vykKernelRead(fd, buf, 4), 4);
  EXPECT_EQ(std::string(buf, 4), "0123");
  // Whence 1 and 2 here are current position and end: after reading 4 bytes the offset is 4, and
  // -2 from the end of ten bytes is 8.
  EXPECT_EQ(vykKernelLseek(fd, 0, 1), 4);
  EXPECT_EQ(vykKernelLseek(fd, -2, 2), 8);
  EXPECT_EQ(vykKernelPread(fd, buf, 3, 1), 3);
  EXPECT_EQ(std::string(buf, 3), "123");
  // Writing at offset 10 extends the file to "0123456789ab", twelve bytes.
  EXPECT_EQ(vykKernelPwrite(fd, "ab", 2, 10), 2);
  EXPECT_EQ(vykKernelLseek(fd, 0, 1), 8);  // positioned I/O leaves the offset
  struct iovec iov[2] = {{buf, 2}, {buf + 2, 2}};
  // Reading from offset 8 fills the two 2-byte vectors with "89" and "ab".
  EXPECT_EQ(vykKernelReadv(fd, iov, 2), 4);
  EXPECT_EQ(std::string(buf, 4), "89ab");
  // The offset is now 12, the end of the file, so the read returns 0.
  EXPECT_EQ(vykKernelRead(fd, buf, sizeof buf), 0);
  EXPECT_EQ(vykKernelFtruncate(fd, 5), 0);
  struct stat st;
  EXPECT_EQ(vykKernelFstat(fd, &st), 0);
  EXPECT_EQ(st.st_size, 5);
  EXPECT_EQ(vykKernelClose(fd), 0);
  EXPECT_EQ(vykKernelTruncate("/f", 2), 0);
  EXPECT_EQ(root.read("/f"), "01");
}

TEST_F(KernelFile, LseekFailureIsTheCodeWidenedWithItsSign) {
  int64_t r = vykKernelLseek(-1, 0, 0);
  // The low 32 bits are the error code and the high 32 bits are all ones, so the 64-bit result is
  // the negative 32-bit code sign-extended.
  EXPECT_EQ(static_cast<uint32_t>(r), 0x80020009u);
  EXPECT_EQ(static_cast<uint32_t>(static_cast<uint64_t>(r) >> 32), 0xffffffffu);
  EXPECT_EQ(vykKernelRead(-1, nullptr, 0), VYK_KERNEL_ERROR_EBADF);
  EXPECT_EQ(vykKernelClose(-1), VYK_KERNEL_ERROR_EBADF);
}

TEST_F(KernelFile, FcntlTakesCoProcessorNumbers) {
  root.write("/g", "x");
  int32_t fd = vykKernelOpen("/g", VYK_KERNEL_O_RDONLY, 0);
  ASSERT_GE(fd, 0);
  // F_SETFL with the co-processor's O_NONBLOCK (4) and O_APPEND (8).
  EXPECT_EQ(vykKernelFcntl(fd, VYK_KERNEL_F_SETFL, 0x4), 0);
  EXPECT_EQ(vykKernelFcntl(fd, VYK_KERNEL_F_GETFL, 0) & 0x4, 0x4);
  // The host's own fcntl on the same number sees its O_NONBLOCK, so the co-processor flag value
  // was translated.
  EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, O_NONBLOCK);
  EXPECT_EQ(vykKernelFcntl(fd, VYK_KERNEL_F_SETFD, 1), 0);
  EXPECT_EQ(vykKernelFcntl(fd, VYK_KERNEL_F_GETFD, 0), 1);
  // The duplicate is the lowest free descriptor at or above 100.
  int32_t dup = vykKernelFcntl(fd, VYK_KERNEL_F_DUPFD_CLOEXEC, 100);
  EXPECT_GE(dup, 100);
  vykKernelClose(dup);
  // A command number the call does not know is refused instead of being passed through.
  EXPECT_EQ(vykKernelFcntl(fd, 9999, 0), VYK_KERNEL_ERROR_EINVAL);
  vykKernelClose(fd);
}

TEST_F(KernelFile, DirectoriesRenameUnlinkAndListing) {
  EXPECT_EQ(vykKernelMkdir("/xom_user/d", 0755), VYK_KERNEL_ERROR_ENOENT);  // no parent yet
  root.mkdirs("/xom_user");
  EXPECT_EQ(vykKernelMkdir("/xom_user/d", 0755), 0);
  EXPECT_EQ(vykKernelMkdir("/xom_user/d", 0755), VYK_KERNEL_ERROR_EEXIST);
  root.write("/xom_user/d/one", "1");
  root.write("/xom_user/d/two", "2");
  EXPECT_EQ(vykKernelRmdir("/xom_user/d"), VYK_KERNEL_ERROR_ENOTEMPTY);
  EXPECT_EQ(vykKernelRename("/xom_user/d/two", "/xom_user/d/three"), 0);

  int32_t fd = vykKernelOpen("/xom_user/d", VYK_KERNEL_O_RDONLY | 0x00020000, 0);
  ASSERT_GE(fd, 0);
  alignas(8) char buf[4096];
  // Starts at -1 so the check below shows the call really wrote the base offset.
  int64_t base = -1;
  int32_t n = vykKernelGetdirentries(fd, buf, sizeof buf, &base);
  ASSERT_GT(n, 0);
  EXPECT_EQ(base, 0);
  std::set<std::string> names;
  // Records have varying sizes; each one's d_reclen gives the step to the next.
  for (int32_t off = 0; off < n;) {
    auto* d = reinterpret_cast<struct dirent64*>(buf + off);
    names.insert(d->d_name);
    off += d->d_reclen;
  }
  EXPECT_EQ(names, (std::set<std::string>{".", "..", "one", "three"}));
  // A second read on the same descriptor is past the last entry and returns 0.
  EXPECT_EQ(vykKernelGetdents(fd, buf, sizeof buf), 0);  // the end
  vykKernelClose(fd);

  EXPECT_EQ(vykKernelUnlink("/xom_user/d/one"), 0);
  // The second unlink of the same name finds nothing.
  EXPECT_EQ(vykKernelUnlink("/xom_user/d/one"), VYK_KERNEL_ERROR_ENOENT);
  EXPECT_EQ(vykKernelUnlink("/xom_user/d/three"), 0);
  EXPECT_EQ(vykKernelRmdir("/xom_user/d"), 0);
}

TEST_F(KernelFile, ModesAndTimes) {
  root.write("/m", "x");
  EXPECT_EQ(vykKernelChmod("/m", 0600), 0);
  struct stat st;
  ASSERT_EQ(vykKernelStat("/m", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The first entry is the access time and the second the modification time, hence the mtime of
  // 2000 checked below.
  struct timeval times[2] = {{1000, 0}, {2000, 0}};
  EXPECT_EQ(vykKernelUtimes("/m", times), 0);
  ASSERT_EQ(vykKernelStat("/m", &st), 0);
  EXPECT_EQ(st.st_mtime, 2000);
  int32_t fd = vykKernelOpen("/m", VYK_KERNEL_O_RDONLY, 0);
  EXPECT_EQ(vykKernelFchmod(fd, 0644), 0);
  EXPECT_EQ(vykKernelFlock(fd, 2 | 4), 0);  // LOCK_EX | LOCK_NB
  EXPECT_EQ(vykKernelFlock(fd, 8), 0);      // LOCK_UN
  EXPECT_EQ(vykKernelFsync(fd), 0);
  vykKernelClose(fd);
  EXPECT_EQ(vykKernelSync(), 0);
}

// Range write-back of a file being written: started, waited for, to the
// end with length 0; flags it does not know, a negative range and a
// closed descriptor are refused with the kernel's codes.
TEST_F(KernelFile, RangeWriteBack) {
  root.write("/w", "");
  int32_t fd = vykKernelOpen("/w", VYK_KERNEL_O_WRONLY, 0);
  ASSERT_GE(fd, 0);
  const std::string block(1 << 20, 'w');
  ASSERT_EQ(vykKernelWrite(fd, block.data(), block.size()), static_cast<int32_t>(block.size()));
  // Starts write-back of the first half of the 1 MiB just written.
  EXPECT_EQ(vykKernelSyncFileRange(fd, 0, 1 << 19, VYK_KERNEL_SYNC_RANGE_WRITE), 0);
  EXPECT_EQ(vykKernelSyncFileRange(fd, 0, 0,
                                   VYK_KERNEL_SYNC_RANGE_WAIT_BEFORE | VYK_KERNEL_SYNC_RANGE_WRITE |
                                       VYK_KERNEL_SYNC_RANGE_WAIT_AFTER),
            0);
  // 8 is not one of the three known flags.
  EXPECT_EQ(vykKernelSyncFileRange(fd, 0, 0, 8), VYK_KERNEL_ERROR_EINVAL);
  EXPECT_EQ(vykKernelSyncFileRange(fd, -1, 4096, VYK_KERNEL_SYNC_RANGE_WRITE), VYK_KERNEL_ERROR_EINVAL);
  vykKernelClose(fd);
  EXPECT_EQ(vykKernelSyncFileRange(fd, 0, 0, VYK_KERNEL_SYNC_RANGE_WRITE), VYK_KERNEL_ERROR_EBADF);
  // None of the write-back calls changed the file's contents.
  EXPECT_EQ(root.read("/w"), block);
}

}  // namespace
