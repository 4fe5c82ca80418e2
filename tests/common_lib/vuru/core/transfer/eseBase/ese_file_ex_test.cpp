/*
 * Tests three file helpers against a temporary data root. EseFileEx is a file wrapper that answers
 * kernel error codes for create, open, read, write, seek and sync. EseFileCloser closes the file
 * or C stream it holds when its scope ends. EseOutputStream starts on a null sink that refuses
 * everything and moves to a local file sink through OpenLocalFile. Each test makes its own
 * vyk::test::TempRoot, so daemon paths such as /user/vuru resolve inside it, and host() gives the
 * real path for stat or truncate. The last two tests drive the file sink past kWriteBackWindow:
 * one checks where bytes land, the other arms failing sync_file_range calls through the file call
 * hooks.
 */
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
#include "support/file_call_hooks.h"

namespace {

using ese::EseFileEx;
using ese::EseOutputStream;

// A wrapper that was never opened answers EBADF to every data and seek call.
TEST(EseFileEx, ClosedWrapperAnswersBadDescriptor) {
  EseFileEx file;
  EXPECT_FALSE(file.IsValid());
  char buf[4];
  int64_t count = 99;
  EXPECT_EQ(file.Read(buf, sizeof(buf), &count), VYK_KERNEL_ERROR_EBADF);
  EXPECT_EQ(file.Write(buf, sizeof(buf), &count), VYK_KERNEL_ERROR_EBADF);
  // The failed calls leave the count untouched, so 99 survives both of them.
  EXPECT_EQ(count, 99);
  EXPECT_EQ(file.SeekSet(0), VYK_KERNEL_ERROR_EBADF);
  EXPECT_EQ(file.SeekCur(0), VYK_KERNEL_ERROR_EBADF);
  EXPECT_EQ(file.SeekEnd(0), VYK_KERNEL_ERROR_EBADF);
  EXPECT_EQ(file.Sync(), VYK_KERNEL_ERROR_EBADF);
  // Closing a closed wrapper still answers 0.
  EXPECT_EQ(file.Close(), 0);
  // The UFS truncate calls answer kEseErrNotSupported rather than EBADF, even with no file open.
  EXPECT_EQ(file.UfsTruncate(1 << 20), ese::kEseErrNotSupported);
  EXPECT_EQ(file.UfsCancelTruncate(), ese::kEseErrNotSupported);
}

TEST(EseFileEx, CreateTruncatesWithMode0770AndReadsBack) {
  vyk::test::TempRoot root;
  root.write("/user/vuru/f.bin", "old content that is long");
  // umask(0) lets the mode chosen by Create reach the file unchanged, so stat can read back 0770;
  // the old mask is restored right after.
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
  // The 24-byte old content is gone: Create truncated it, so only the six written bytes remain.
  EXPECT_EQ(root.read("/user/vuru/f.bin"), "abcdef");

  ASSERT_EQ(file.Open("/user/vuru/f.bin", VYK_KERNEL_O_RDONLY), 0);
  // Traced through "abcdef": SeekSet(2) and two bytes "cd" leave the position at 4. SeekCur(-3)
  // then goes to 1, which reads "b". SeekEnd(-1) goes to 5, so an 8-byte read returns 1 byte and
  // the next returns 0.
  ASSERT_EQ(file.SeekSet(2), 0);
  ASSERT_EQ(file.Read(buf, 2, &count), 0);
  EXPECT_EQ(std::string(buf, 2), "cd");
  ASSERT_EQ(file.SeekCur(-3), 0);
  // A null count pointer is accepted.
  ASSERT_EQ(file.Read(buf, 1, nullptr), 0);
  EXPECT_EQ(buf[0], 'b');
  ASSERT_EQ(file.SeekEnd(-1), 0);
  ASSERT_EQ(file.Read(buf, 8, &count), 0);
  EXPECT_EQ(count, 1);
  ASSERT_EQ(file.Read(buf, 8, &count), 0);
  EXPECT_EQ(count, 0);
  // The position is 6, the end, so a move of -100 would land before the start and is refused with
  // EINVAL.
  EXPECT_EQ(file.SeekCur(-100), VYK_KERNEL_ERROR_EINVAL);
}

// A failed Open or Create answers the kernel error and leaves the wrapper invalid. The path may be
// missing, be a directory, or sit under a missing folder.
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
  // Only the file held when the closer ended is closed: b is closed, while a, dropped by set,
  // stays open.
  EXPECT_TRUE(a->IsOpened());
  EXPECT_FALSE(b->IsOpened());

  // A C stream is closed too: the pipe's reader then sees its end.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  FILE* writer = fdopen(fds[1], "w");
  ASSERT_NE(writer, nullptr);
  { ese::EseFileCloser closer(writer); }
  char c;
  // read answers 0, end of file, only once no write end is open. So the closer closed the stream,
  // and fds[1] with it.
  EXPECT_EQ(read(fds[0], &c, 1), 0);
  close(fds[0]);
}

// --- Output streams ----------------------------------------------------------

TEST(EseOutputStream, NullSinkRefusesEverything) {
  // A default stream has the null sink. Seeks answer kEseErrSeekRefused, writes and sync answer
  // kEseErrWriteShort, and Close answers 0 without changing that behaviour.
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
  // Null and empty paths are refused as arguments before any file call is made.
  EXPECT_EQ(stream.OpenLocalFile(nullptr), ese::kEseErrInvalidArgument);
  EXPECT_EQ(stream.OpenLocalFile(""), ese::kEseErrInvalidArgument);
  EXPECT_EQ(stream.OpenLocalFile("/user/vuru/task/missing.pkg"), VYK_KERNEL_ERROR_ENOENT);
  // The failed open does not create the missing file.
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
  // The file sink is still in place, so SeekEnd(0) moves to byte 10 and "!" lands as the eleventh
  // byte.
  ASSERT_EQ(stream.SeekEnd(0), 0);
  ASSERT_EQ(stream.Write("!", 1), 0);
  EXPECT_EQ(root.read("/user/vuru/a.pkg"), "0123ab6789!");

  // After Close the stream is back on the null sink: no seeking, writes refused, and the file
  // keeps what was last written.
  EXPECT_EQ(stream.Close(), 0);
  EXPECT_FALSE(stream.CanSeek());
  EXPECT_EQ(stream.Write("x", 1), ese::kEseErrWriteShort);
  EXPECT_EQ(root.read("/user/vuru/a.pkg"), "0123ab6789!");
}

TEST(EseOutputStream, LocalFileSinkOnItsOwn) {
  vyk::test::TempRoot root;
  root.write("/user/vuru/b.pkg", "");
  ese::IEseOutputStream* sink = nullptr;
  // On failure the out pointer is left null. On success the caller owns the sink and must delete
  // it.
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
    // Caps the file size at 40 bytes until this scope ends.
    vyk::test::FileSizeLimit cap(40);
    // The first 100-byte write gets only 40 bytes in, and the shortfall is reported as
    // kEseErrWriteShort.
    EXPECT_EQ(stream.Write(block.data(), block.size()), ese::kEseErrWriteShort);
    // At the cap nothing more goes in: the write error itself comes back.
    EXPECT_EQ(stream.Write(block.data(), block.size()), static_cast<int32_t>(0x8002001Bu));
  }
  // The cap ended with its scope, yet the file holds only the 40 bytes the first write got in.
  EXPECT_EQ(root.read("/user/vuru/c.pkg").size(), 40u);
}

// A long copy is handed to the disk behind the writer; whatever the order
// of writes and seeks, the file holds what was written where it was
// written, and the sync still answers.
TEST(EseOutputStream, LongCopiesLandWhereTheyWereWritten) {
  vyk::test::TempRoot root;
  // Sizes are derived from the sink's own write-back window, so the writes cross it several times
  // whatever its value.
  constexpr int64_t kWindow = EseOutputStream::LocalFileOutputStream::kWriteBackWindow;
  // Three windows plus 12345 bytes, so the end does not fall on a window boundary.
  const int64_t size = 3 * kWindow + 12345;
  root.write("/user/vuru/d.pkg", "");
  // The file is sized up front. Blocks that are skipped stay zero in the file, just as in
  // `expected`.
  ASSERT_EQ(::truncate(root.host("/user/vuru/d.pkg").c_str(), size), 0);
  std::string expected(static_cast<size_t>(size), '\0');
  EseOutputStream stream;
  ASSERT_EQ(stream.OpenLocalFile("/user/vuru/d.pkg"), 0);
  // 64 KiB blocks, one block in 7 skipped (present already), then a second
  // pass from the middle, and a tail written after a seek from the end.
  const int64_t block = 64 * 1024;
  std::string bytes(static_cast<size_t>(block), '\0');
  // Fills n bytes with one letter, records them at `at` in `expected`, and writes them at the
  // stream's current position. Callers keep `at` and the position equal.
  auto writeAt = [&](int64_t at, int64_t n, char fill) {
    bytes.assign(static_cast<size_t>(n), fill);
    expected.replace(static_cast<size_t>(at), static_cast<size_t>(n), bytes);
    return stream.Write(bytes.data(), static_cast<uint64_t>(n));
  };
  int64_t at = 0;
  // The loop stops after the last whole 64 KiB block, leaving `at` at the start of a tail shorter
  // than one block.
  for (int i = 0; at + block <= size; ++i, at += block) {
    // Blocks 3, 10, 17 and so on are passed over by seeking, so they keep their zeros.
    if (i % 7 == 3) {
      ASSERT_EQ(stream.SeekCur(block), 0);
      continue;
    }
    ASSERT_EQ(writeAt(at, block, static_cast<char>('a' + i % 26)), 0) << at;
  }
  ASSERT_EQ(stream.SeekSet(size / 2), 0);
  // One window plus one byte, written from the middle, overwrites bytes from the first pass.
  ASSERT_EQ(writeAt(size / 2, kWindow + 1, 'M'), 0);
  // Seeking back from the end by size - at lands exactly on `at`, the tail the loop left
  // unwritten.
  ASSERT_EQ(stream.SeekEnd(-(size - at)), 0);
  ASSERT_EQ(writeAt(at, size - at, 'T'), 0);
  EXPECT_EQ(stream.Sync(), 0);
  EXPECT_EQ(stream.Close(), 0);
  // Comparing with == inside EXPECT_TRUE keeps a failure from printing both multi-window strings.
  EXPECT_TRUE(root.read("/user/vuru/d.pkg") == expected);
}

// The kernel reports a failed write-back once, to whoever waits for it
// first: when that is the write-behind, the write that met the failure
// answers it, so no copy goes on past a lost block.  Each of the first
// write-back calls refused in turn.
TEST(EseOutputStream, AWriteBackFailureBehindTheWriterIsAnsweredByAWrite) {
  namespace calls = vyk::test::file_calls;
  constexpr int64_t kWindow = EseOutputStream::LocalFileOutputStream::kWriteBackWindow;
  // nth picks which sync_file_range call on e.pkg fails with EIO: the first, the second or the
  // third.
  for (int nth : {1, 2, 3}) {
    SCOPED_TRACE(nth);
    vyk::test::TempRoot root;
    root.write("/user/vuru/e.pkg", "");
    EseOutputStream stream;
    ASSERT_EQ(stream.OpenLocalFile("/user/vuru/e.pkg"), 0);
    const std::string block(64 * 1024, 'e');
    calls::arm(calls::Plan{"sync_file_range", "e.pkg", nth, calls::Action::kFail, EIO});
    int32_t answer = 0;
    int64_t written = 0;
    // Writes 64 KiB at a time until a write answers non-zero. Four windows bound the loop in case
    // the failure never surfaces.
    while (answer == 0 && written < 4 * kWindow) {
      answer = stream.Write(block.data(), block.size());
      written += static_cast<int64_t>(block.size());
    }
    calls::disarm();
    EXPECT_EQ(answer, VYK_KERNEL_ERROR_EIO);
    // The failure must reach a write within three windows of data, well before the four-window
    // bound.
    EXPECT_LE(written, 3 * kWindow);
  }
}

}  // namespace
