#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "common_lib/vuru/core/task/ese_heap.h"
#include "common_lib/vuru/core/task/ese_result.h"
#include "common_lib/qib/local_file.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_file_closer.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_file_ex.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_output_stream.h"
#include "file_size_limit.h"
#include "platform/vyk_kernel.h"
#include "support/data_root.h"

namespace {

using ese::EseFileEx;
using ese::EseOutputStream;

TEST(EseFileEx, ClosedWrapperAnswersBadDescriptor) {
  EseFileEx file;
  EXPECT_FALSE(file.IsValid());
  char buf[4];
  int64_t count = 99;
  EXPECT_EQ(file.Read(buf, sizeof(buf), &count), VYK_KERNEL_ERROR_EBADF);
  EXPECT_EQ(file.Write(buf, sizeof(buf), &count), VYK_KERNEL_ERROR_EBADF);
  EXPECT_EQ(count, 99);
  EXPECT_EQ(file.SeekSet(0), VYK_KERNEL_ERROR_EBADF);
  EXPECT_EQ(file.SeekCur(0), VYK_KERNEL_ERROR_EBADF);
  EXPECT_EQ(file.SeekEnd(0), VYK_KERNEL_ERROR_EBADF);
  EXPECT_EQ(file.Sync(), VYK_KERNEL_ERROR_EBADF);
  EXPECT_EQ(file.Close(), 0);
  EXPECT_EQ(file.UfsTruncate(1 << 20), ese::kEseErrNotSupported);
  EXPECT_EQ(file.UfsCancelTruncate(), ese::kEseErrNotSupported);
}

TEST(EseFileEx, CreateTruncatesWithMode0770AndReadsBack) {
  vyk::test::TempRoot root;
  root.write("/user/vuru/f.bin", "old content that is long");
  mode_t oldMask = umask(0);
  EseFileEx file;
  ASSERT_EQ(file.Create("/user/vuru/new.bin"), 0);
  umask(oldMask);
  EXPECT_TRUE(file.IsValid());
  struct stat st;
  ASSERT_EQ(stat(root.host("/user/vuru/new.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0770u);

  ASSERT_EQ(file.Create("/user/vuru/f.bin"), 0);  // closes the first, truncates
  int64_t count = 0;
  ASSERT_EQ(file.Write("abcdef", 6, &count), 0);
  EXPECT_EQ(count, 6);
  EXPECT_EQ(file.Sync(), 0);
  char buf[8] = {};
  EXPECT_LT(file.Read(buf, 2, &count), 0);  // write-only
  EXPECT_EQ(file.Close(), 0);
  EXPECT_EQ(root.read("/user/vuru/f.bin"), "abcdef");

  ASSERT_EQ(file.Open("/user/vuru/f.bin", VYK_KERNEL_O_RDONLY), 0);
  ASSERT_EQ(file.SeekSet(2), 0);
  ASSERT_EQ(file.Read(buf, 2, &count), 0);
  EXPECT_EQ(std::string(buf, 2), "cd");
  ASSERT_EQ(file.SeekCur(-3), 0);
  ASSERT_EQ(file.Read(buf, 1, nullptr), 0);
  EXPECT_EQ(buf[0], 'b');
  ASSERT_EQ(file.SeekEnd(-1), 0);
  ASSERT_EQ(file.Read(buf, 8, &count), 0);
  EXPECT_EQ(count, 1);
  ASSERT_EQ(file.Read(buf, 8, &count), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(file.SeekCur(-100), VYK_KERNEL_ERROR_EINVAL);
}

TEST(EseFileEx, OpenFailuresKeepTheWrapperClosed) {
  vyk::test::TempRoot root;
  EseFileEx file;
  EXPECT_EQ(file.Open("/user/vuru/missing", VYK_KERNEL_O_RDONLY), VYK_KERNEL_ERROR_ENOENT);
  EXPECT_FALSE(file.IsValid());
  root.mkdirs("/user/vuru/dir");
  EXPECT_EQ(file.Create("/user/vuru/dir"), VYK_KERNEL_ERROR_EISDIR);
  EXPECT_FALSE(file.IsValid());
  EXPECT_EQ(file.Create("/user/vuru/none/f"), VYK_KERNEL_ERROR_ENOENT);
}

// --- Scoped closer ------------------------------------------------------------

TEST(EseFileCloser, ClosesWhatItHoldsWhenItEnds) {
  vyk::test::TempRoot root;
  root.write("/user/vuru/a", "a");
  root.write("/user/vuru/b", "b");
  int32_t rc = 0;
  auto a = qib::LocalFile::Open("/user/vuru/a", VYK_KERNEL_O_RDONLY, 0, &rc);
  auto b = qib::LocalFile::Open("/user/vuru/b", VYK_KERNEL_O_RDONLY, 0, &rc);
  ASSERT_TRUE(a && b);
  {
    ese::EseFileCloser closer(a);
    closer.set(a);  // the same file: nothing happens
    closer.set(b);  // a is dropped, not closed
    EXPECT_TRUE(a->IsOpened());
    EXPECT_EQ(closer.getError(), 0);
  }
  EXPECT_TRUE(a->IsOpened());
  EXPECT_FALSE(b->IsOpened());

  // A C stream is closed too: the pipe's reader then sees its end.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  FILE* writer = fdopen(fds[1], "w");
  ASSERT_NE(writer, nullptr);
  { ese::EseFileCloser closer(writer); }
  char c;
  EXPECT_EQ(read(fds[0], &c, 1), 0);
  close(fds[0]);
}

// --- Output streams ----------------------------------------------------------

TEST(EseOutputStream, NullSinkRefusesEverything) {
  EseOutputStream stream;
  EXPECT_FALSE(stream.CanSeek());
  EXPECT_EQ(stream.SeekSet(0), ese::kEseErrSeekRefused);
  EXPECT_EQ(stream.SeekCur(0), ese::kEseErrSeekRefused);
  EXPECT_EQ(stream.SeekEnd(0), ese::kEseErrSeekRefused);
  EXPECT_EQ(stream.Write("x", 1), ese::kEseErrWriteShort);
  EXPECT_EQ(stream.Sync(), ese::kEseErrWriteShort);
  EXPECT_EQ(stream.Close(), 0);
  EXPECT_EQ(stream.Write("x", 1), ese::kEseErrWriteShort);
}

TEST(EseOutputStream, OpenLocalFileNeedsAnExistingFileAndKeepsTheOldSinkOnFailure) {
  vyk::test::TempRoot root;
  EseOutputStream stream;
  EXPECT_EQ(stream.OpenLocalFile(nullptr), ese::kEseErrInvalidArgument);
  EXPECT_EQ(stream.OpenLocalFile(""), ese::kEseErrInvalidArgument);
  EXPECT_EQ(stream.OpenLocalFile("/user/vuru/task/missing.pkg"), VYK_KERNEL_ERROR_ENOENT);
  EXPECT_FALSE(root.exists("/user/vuru/task/missing.pkg"));
  EXPECT_EQ(stream.Write("x", 1), ese::kEseErrWriteShort);  // still the null sink

  root.write("/user/vuru/a.pkg", "0123456789");
  ASSERT_EQ(stream.OpenLocalFile("/user/vuru/a.pkg"), 0);
  EXPECT_TRUE(stream.CanSeek());
  // Neither truncated nor appended: writes start at 0 and overwrite.
  ASSERT_EQ(stream.SeekSet(4), 0);
  ASSERT_EQ(stream.Write("ab", 2), 0);
  ASSERT_EQ(stream.Sync(), 0);
  EXPECT_EQ(root.read("/user/vuru/a.pkg"), "0123ab6789");

  // A failed open keeps the file sink.
  EXPECT_EQ(stream.OpenLocalFile("/user/vuru/missing"), VYK_KERNEL_ERROR_ENOENT);
  ASSERT_EQ(stream.SeekEnd(0), 0);
  ASSERT_EQ(stream.Write("!", 1), 0);
  EXPECT_EQ(root.read("/user/vuru/a.pkg"), "0123ab6789!");

  EXPECT_EQ(stream.Close(), 0);
  EXPECT_FALSE(stream.CanSeek());
  EXPECT_EQ(stream.Write("x", 1), ese::kEseErrWriteShort);
  EXPECT_EQ(root.read("/user/vuru/a.pkg"), "0123ab6789!");
}

TEST(EseOutputStream, LocalFileSinkOnItsOwn) {
  vyk::test::TempRoot root;
  root.write("/user/vuru/b.pkg", "");
  ese::IEseOutputStream* sink = nullptr;
  EXPECT_EQ(EseOutputStream::LocalFileOutputStream::Open("/user/vuru/none", sink),
            VYK_KERNEL_ERROR_ENOENT);
  EXPECT_EQ(sink, nullptr);
  ASSERT_EQ(EseOutputStream::LocalFileOutputStream::Open("/user/vuru/b.pkg", sink), 0);
  ASSERT_NE(sink, nullptr);
  EXPECT_EQ(sink->Write("data", 4), 0);
  delete sink;  // closes the file
  EXPECT_EQ(root.read("/user/vuru/b.pkg"), "data");
}

TEST(EseOutputStream, ShortWriteIsReported) {
  vyk::test::TempRoot root;
  root.write("/user/vuru/c.pkg", "");
  EseOutputStream stream;
  ASSERT_EQ(stream.OpenLocalFile("/user/vuru/c.pkg"), 0);
  const std::string block(100, 'w');
  {
    vyk::test::FileSizeLimit cap(40);
    EXPECT_EQ(stream.Write(block.data(), block.size()), ese::kEseErrWriteShort);
    // At the cap nothing more goes in: the write error itself comes back.
    EXPECT_EQ(stream.Write(block.data(), block.size()), static_cast<int32_t>(0x8002001Bu));
  }
  EXPECT_EQ(root.read("/user/vuru/c.pkg").size(), 40u);
}

}  // namespace
