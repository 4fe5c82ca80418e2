// The framework's local file object and its path helpers.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common_lib/qib/local_file.h"
#include "common_lib/qib/qib_result.h"
#include "platform/bsd_abi.h"
#include "support/data_root.h"

namespace {

namespace fs = std::filesystem;
using qib::File;
using qib::LocalFile;

// The flag values come from vyk::bsd and are passed to LocalFile as they are.
constexpr uint32_t kRead = vyk::bsd::kO_RDONLY;
constexpr uint32_t kReadWrite = vyk::bsd::kO_RDWR;
constexpr uint32_t kWriteCreate = 0x601;  // write-only, create, truncate
constexpr uint32_t kReadWriteCreate = vyk::bsd::kO_RDWR | vyk::bsd::kO_CREAT | vyk::bsd::kO_TRUNC;

// Widens a 32-bit result code to compare with the 64-bit results of Read, Write and Seek.
int64_t code(int32_t c) { return static_cast<int64_t>(c); }

// Counts this process's open descriptors from /proc/self/fd. The iterator's own descriptor is
// included in every count, so differences between counts stay exact.
size_t openDescriptors() {
  size_t n = 0;
  for (auto it = fs::directory_iterator("/proc/self/fd"); it != fs::directory_iterator(); ++it) ++n;
  return n;
}

// root_ gives each test a fresh tree, and root_.host turns a /user path into its host path.
class LocalFileTest : public ::testing::Test {
 protected:
  vyk::test::TempRoot root_;
};

// A missing file, a missing parent directory and a 5000-character path each give an empty pointer
// and rc -1. A null rc pointer is accepted.
TEST_F(LocalFileTest, StaticOpenOfAMissingPathGivesNothing) {
  int32_t rc = 0;
  auto f = LocalFile::Open("/user/missing", kRead, 0, &rc);
  EXPECT_FALSE(f);
  EXPECT_EQ(-1, rc);
  EXPECT_FALSE(LocalFile::Open("/user/no/parent/x", kWriteCreate, 0640, &rc));
  EXPECT_EQ(-1, rc);
  std::string tooLong = "/user/" + std::string(5000, 'x');
  EXPECT_FALSE(LocalFile::Open(tooLong.c_str(), kWriteCreate, 0640, &rc));
  EXPECT_EQ(-1, rc);
  EXPECT_FALSE(LocalFile::Open("/user/missing", kRead, 0, nullptr));
}

TEST_F(LocalFileTest, CreateFlagsMakeAnEmptyFileWithTheMaskedMode) {
  root_.mkdirs("/user/c");
  // Setting the umask and immediately restoring it is the only way to read it. The expected mode
  // is mode & ~mask; for example, with mask 022, 0777 gives 0755 and 0770 gives 0750.
  mode_t mask = ::umask(022);
  ::umask(mask);
  for (uint32_t mode : {0640u, 0777u, 0770u}) {
    std::string path = "/user/c/f" + std::to_string(mode);
    // rc starts at -5 to show that a successful open overwrites it with 0.
    int32_t rc = -5;
    auto f = LocalFile::Open(path.c_str(), kWriteCreate, mode, &rc);
    ASSERT_TRUE(f) << mode;
    EXPECT_EQ(0, rc);
    EXPECT_TRUE(f->IsOpened());
    EXPECT_EQ(0, f->GetFileSize());
    struct stat st;
    ASSERT_EQ(0, ::stat(root_.host(path).c_str(), &st));
    EXPECT_EQ(mode & ~mask, st.st_mode & 0777) << mode;
  }
}

// Seeking to the end returns 10, and a read there returns 0.
TEST_F(LocalFileTest, WriteReadSeekAndEnd) {
  root_.mkdirs("/user/w");
  auto f = LocalFile::Open("/user/w/data", kReadWriteCreate, 0600, nullptr);
  ASSERT_TRUE(f);
  EXPECT_EQ(10, f->Write("0123456789", 10));
  EXPECT_EQ(10, f->Seek(0, File::kSeekEnd));
  EXPECT_TRUE(f->IsEof());
  char buf[16] = {};
  EXPECT_EQ(0, f->Read(buf, sizeof(buf)));
  EXPECT_EQ(2, f->Seek(2, File::kSeekSet));
  EXPECT_FALSE(f->IsEof());
  // A position of 2 after IsEof shows that the check did not move the file position.
  EXPECT_EQ(2, f->Seek(0, File::kSeekCur));  // IsEof kept the position
  EXPECT_EQ(8, f->Read(buf, sizeof(buf)));
  EXPECT_EQ(0, std::memcmp(buf, "23456789", 8));
  EXPECT_TRUE(f->IsEof());
  // A negative absolute seek fails with -1. After Close, a second Close returns kResultFileNotOpen
  // and Read returns -1.
  EXPECT_EQ(-1, f->Seek(-100, File::kSeekSet));
  EXPECT_EQ(0, f->Flush());
  EXPECT_EQ(10, f->GetFileSize());
  qib::FileStat st;
  EXPECT_EQ(0, f->Getstat(&st));
  EXPECT_EQ(10, st.size);
  EXPECT_TRUE(st.mode & 0x8000);
  EXPECT_EQ(0, f->Close());
  EXPECT_FALSE(f->IsOpened());
  EXPECT_EQ(qib::kResultFileNotOpen, f->Close());
  EXPECT_EQ(-1, f->Read(buf, 1));
}

TEST_F(LocalFileTest, ArgumentAndStateCodes) {
  // A default-constructed LocalFile is not open. Flag changes, a null OpenArg and an OpenArg whose
  // first field is 2 instead of 1 are refused.
  LocalFile f;
  EXPECT_EQ(qib::kResultFileNotOpen, f.Close());
  EXPECT_FALSE(f.IsOpened());
  EXPECT_EQ(1, f.GetFileType());
  EXPECT_EQ(0x7FFF, f.GetCapability());
  EXPECT_EQ(qib::kResultFileFlagsNotSupported, f.SetFlag(1));
  EXPECT_EQ(qib::kResultFileFlagsNotSupported, f.ClearFlag(1));
  EXPECT_EQ(qib::kResultFileBadOpenArg, f.Open(nullptr));
  File::OpenArg notLocal{2, "/user/x", kRead, 0};
  EXPECT_EQ(qib::kResultFileBadOpenArg, f.Open(&notLocal));
  EXPECT_EQ(qib::kResultFileBadOpenArg, f.OpenAsync(nullptr));
  File::OpenArg missing{1, "/user/x", kRead, 0};
  // A valid OpenArg for a missing file gives -1 from Open, and OpenAsync is unsupported even with
  // a valid argument.
  EXPECT_EQ(-1, f.Open(&missing));
  EXPECT_EQ(qib::kResultFileNotSupported, f.OpenAsync(&missing));
  EXPECT_EQ(qib::kResultFileNoAsyncPending, f.WaitAsync(nullptr));
  for (int32_t rc : {f.CloseAsync(), f.SeekAsync(0, 0), f.PollAsync(nullptr), f.SetPriority(1),
                     LocalFile::Chstat("/user/x", nullptr, 0),
                     LocalFile::SetThreadDefaultPriority(3)})
    EXPECT_EQ(qib::kResultFileNotSupported, rc);
}

// A second Open or OpenAsync is refused, and the first file stays open and readable.
TEST_F(LocalFileTest, SecondOpenKeepsTheFirstFile) {
  root_.write("/user/one", "first");
  root_.write("/user/two", "second");
  LocalFile f;
  File::OpenArg one{1, "/user/one", kRead, 0};
  File::OpenArg two{1, "/user/two", kRead, 0};
  ASSERT_EQ(0, f.Open(&one));
  EXPECT_EQ(qib::kResultFileAlreadyOpen, f.Open(&two));
  EXPECT_EQ(qib::kResultFileAlreadyOpen, f.OpenAsync(&two));
  char buf[8] = {};
  EXPECT_EQ(5, f.Read(buf, sizeof(buf)));
  EXPECT_STREQ("first", buf);
}

// While an asynchronous read is pending, every synchronous call, Close and another ReadAsync
// return kResultFileAsyncPending. WaitAsync ends the transfer and reports the byte count.
TEST_F(LocalFileTest, PendingReadBlocksSynchronousCallsUntilWaited) {
  root_.write("/user/a", "abcdefghijkl");
  auto f = LocalFile::Open("/user/a", kRead, 0, nullptr);
  ASSERT_TRUE(f);
  char buf[8] = {};
  ASSERT_EQ(0, f->ReadAsync(buf, 4));
  char other[4];
  EXPECT_EQ(code(qib::kResultFileAsyncPending), f->Read(other, 1));
  EXPECT_EQ(code(qib::kResultFileAsyncPending), f->Write("x", 1));
  EXPECT_EQ(code(qib::kResultFileAsyncPending), f->Seek(0, File::kSeekSet));
  EXPECT_EQ(qib::kResultFileAsyncPending, f->Flush());
  EXPECT_EQ(qib::kResultFileAsyncPending, f->Close());
  EXPECT_EQ(qib::kResultFileAsyncPending, f->ReadAsync(other, 1));
  int64_t n = -7;
  EXPECT_EQ(0, f->WaitAsync(&n));
  EXPECT_EQ(4, n);
  EXPECT_EQ(0, std::memcmp(buf, "abcd", 4));
  EXPECT_EQ(qib::kResultFileNoAsyncPending, f->WaitAsync(&n));
  // The transfer moved the position: the next ones continue after it.
  ASSERT_EQ(0, f->ReadAsync(buf, 4));
  EXPECT_EQ(0, f->WaitAsync(&n));
  EXPECT_EQ(0, std::memcmp(buf, "efgh", 4));
  EXPECT_EQ(4, f->Read(buf, 8));
  EXPECT_EQ(0, std::memcmp(buf, "ijkl", 4));
  // At the end an asynchronous read transfers nothing.
  ASSERT_EQ(0, f->ReadAsync(buf, 4));
  EXPECT_EQ(0, f->WaitAsync(&n));
  EXPECT_EQ(0, n);
}

// The asynchronous write lands at position 3, after the synchronous "abc". FlushAsync returns 0
// even while the write is pending.
TEST_F(LocalFileTest, AsyncWriteGoesToTheCurrentPosition) {
  root_.mkdirs("/user/w");
  auto f = LocalFile::Open("/user/w/out", kReadWriteCreate, 0600, nullptr);
  ASSERT_TRUE(f);
  EXPECT_EQ(3, f->Write("abc", 3));
  ASSERT_EQ(0, f->WriteAsync("def", 3));
  EXPECT_EQ(0, f->FlushAsync());
  int64_t n = 0;
  EXPECT_EQ(0, f->WaitAsync(&n));
  EXPECT_EQ(3, n);
  EXPECT_EQ(6, f->Seek(0, File::kSeekCur));
  EXPECT_EQ(0, f->FlushAsync());
  EXPECT_EQ(0, f->Close());
  EXPECT_EQ("abcdef", root_.read("/user/w/out"));
}

// Starting the read succeeds even though the descriptor is write-only. The failure only shows at
// WaitAsync: -1 with a negative count.
TEST_F(LocalFileTest, FailedAsyncTransferAnswersMinusOne) {
  root_.mkdirs("/user/w");
  auto f = LocalFile::Open("/user/w/wo", kWriteCreate, 0600, nullptr);
  ASSERT_TRUE(f);
  char buf[4];
  ASSERT_EQ(0, f->ReadAsync(buf, sizeof(buf)));  // the descriptor cannot read
  int64_t n = 0;
  EXPECT_EQ(-1, f->WaitAsync(&n));
  EXPECT_LT(n, 0);
  // The failure ended the transfer: the file is usable again.
  EXPECT_EQ(qib::kResultFileNoAsyncPending, f->WaitAsync(&n));
  EXPECT_EQ(2, f->Write("ok", 2));
}

TEST_F(LocalFileTest, FullHeapGivesAnObjectWithoutImplementation) {
  qib::memory::HeapAllocator::Option quiet;
  quiet.quiet = true;
  // A 1000-byte heap has no usable space, so LocalFile gets no implementation and every call
  // returns kResultFileNoImpl. quiet suppresses the heap's warning.
  qib::memory::HeapAllocator full(nullptr, 1000, "full", &quiet);
  LocalFile f(&full);
  char buf[4];
  root_.write("/user/x", "x");
  File::OpenArg arg{1, "/user/x", kRead, 0};
  EXPECT_FALSE(f.IsOpened());
  EXPECT_FALSE(f.IsEof());
  EXPECT_EQ(code(qib::kResultFileNoImpl), f.Read(buf, 1));
  EXPECT_EQ(qib::kResultFileNoImpl, f.Open(&arg));
  EXPECT_EQ(qib::kResultFileNoImpl, f.Close());
  EXPECT_EQ(qib::kResultFileNoImpl, f.ReadAsync(buf, 1));
  EXPECT_EQ(qib::kResultFileNoImpl, f.WaitAsync(nullptr));
  EXPECT_EQ(code(qib::kResultFileNoImpl), f.Seek(0, 0));
}

// The implementation is allocated from the given heap when the object is built and returned when
// it is destroyed, bringing the used size back to 0.
TEST_F(LocalFileTest, ImplementationComesFromTheGivenHeapAndGoesBack) {
  qib::memory::HeapAllocator heap(nullptr, 65536, "files");
  root_.write("/user/x", "xyz");
  {
    LocalFile f(&heap);
    EXPECT_GT(heap.GetUsedSize(), 0u);
    File::OpenArg arg{1, "/user/x", kRead, 0};
    ASSERT_EQ(0, f.Open(&arg));
    char buf[4] = {};
    EXPECT_EQ(3, f.Read(buf, 3));
  }
  EXPECT_EQ(0u, heap.GetUsedSize());
}

// The descriptor is closed only when the last SharedPtr reference is released, not the first.
TEST_F(LocalFileTest, LastSharedReleaseClosesTheFile) {
  root_.write("/user/x", "x");
  size_t before = openDescriptors();
  auto f = LocalFile::Open("/user/x", kRead, 0, nullptr);
  ASSERT_TRUE(f);
  qib::common::SharedPtr<File> copy = f;
  EXPECT_EQ(2, f.use_count());
  EXPECT_EQ(before + 1, openDescriptors());
  f.reset();
  EXPECT_EQ(before + 1, openDescriptors());
  copy.reset();
  EXPECT_EQ(before, openDescriptors());
}

// The last reference to a file with a 4 MiB read pending is dropped. Destruction must wait for the
// transfer and close the descriptor; a 'z' in the buffer's last byte shows the read completed.
TEST_F(LocalFileTest, DestroyingWithAReadPendingWaitsAndCloses) {
  std::string big(4 << 20, 'z');
  root_.write("/user/big", big);
  size_t before = openDescriptors();
  std::vector<char> buf(big.size());
  {
    auto f = LocalFile::Open("/user/big", kRead, 0, nullptr);
    ASSERT_TRUE(f);
    ASSERT_EQ(0, f->ReadAsync(buf.data(), buf.size()));
  }
  EXPECT_EQ(before, openDescriptors());
  EXPECT_EQ('z', buf.back());
}

// Depending on timing, Abort may cancel the read or find it already done, so any of 1, 2 or 3 is
// accepted and WaitAsync may give 0 or -1. Afterwards nothing is pending.
TEST_F(LocalFileTest, AbortCancelsOrFindsTheTransferDone) {
  root_.write("/user/a", "abc");
  auto f = LocalFile::Open("/user/a", kRead, 0, nullptr);
  ASSERT_TRUE(f);
  char buf[4];
  ASSERT_EQ(0, f->ReadAsync(buf, 3));
  int32_t rc = f->Abort();
  EXPECT_TRUE(rc == 1 || rc == 2 || rc == 3) << rc;
  int64_t n = 0;
  int32_t waited = f->WaitAsync(&n);
  EXPECT_TRUE(waited == 0 || waited == -1);
  EXPECT_EQ(qib::kResultFileNoAsyncPending, f->WaitAsync(&n));
}

// The cases show that Exists holds only for regular files and directories: a FIFO reports false
// for all three checks, like a missing path.
TEST_F(LocalFileTest, PathHelpers) {
  root_.write("/user/h/file", "12345");
  root_.mkdirs("/user/h/dir");
  ASSERT_EQ(0, ::mkfifo(root_.host("/user/h/pipe").c_str(), 0600));
  struct Case {
    const char* path;
    bool exists, isFile, isDir;
  };
  for (Case c : {Case{"/user/h/file", true, true, false}, Case{"/user/h/dir", true, false, true},
                 Case{"/user/h/pipe", false, false, false},
                 Case{"/user/h/none", false, false, false}}) {
    EXPECT_EQ(c.exists, LocalFile::Exists(c.path)) << c.path;
    EXPECT_EQ(c.isFile, LocalFile::IsFile(c.path)) << c.path;
    EXPECT_EQ(c.isDir, LocalFile::IsDirectory(c.path)) << c.path;
  }
  EXPECT_EQ(5, LocalFile::GetFileSize("/user/h/file"));
  EXPECT_EQ(-1, LocalFile::GetFileSize("/user/h/none"));

  qib::LocalFileStat st;
  // A directory's type bits are 0x4000. A failed Getstat leaves the caller's struct as it was.
  ASSERT_EQ(0, LocalFile::Getstat("/user/h/dir", &st));
  EXPECT_EQ(0x4000, st.mode & 0xF000);
  qib::LocalFileStat untouched;
  untouched.size = 99;
  EXPECT_EQ(-1, LocalFile::Getstat("/user/h/none", &untouched));
  EXPECT_EQ(99, untouched.size);

  // Renaming a source that is no longer there, or removing a file a second time, returns -1.
  EXPECT_EQ(0, LocalFile::RenameFile("/user/h/file", "/user/h/moved"));
  EXPECT_EQ("12345", root_.read("/user/h/moved"));
  EXPECT_EQ(-1, LocalFile::RenameFile("/user/h/file", "/user/h/again"));
  EXPECT_EQ(0, LocalFile::RemoveFile("/user/h/moved"));
  EXPECT_EQ(-1, LocalFile::RemoveFile("/user/h/moved"));
}

// OpenUrl opens only when its last argument points to false. With true or null it returns nothing
// and leaves rc at 12345.
TEST_F(LocalFileTest, OpenUrlOpensOnlyWhenTheFlagIsGivenAndFalse) {
  root_.write("/user/u", "u");
  int32_t rc = 12345;
  bool no = false;
  bool yes = true;
  EXPECT_TRUE(LocalFile::OpenUrl("/user/u", kRead, 0, &rc, &no));
  EXPECT_EQ(0, rc);
  rc = 12345;
  EXPECT_FALSE(LocalFile::OpenUrl("/user/u", kRead, 0, &rc, &yes));
  EXPECT_FALSE(LocalFile::OpenUrl("/user/u", kRead, 0, &rc, nullptr));
  EXPECT_EQ(12345, rc);
}

// Read-write flags without create or truncate open the existing file at offset 0. The write
// overwrites the five bytes, and reset closes the file before it is read back.
TEST_F(LocalFileTest, ReadWriteFlagsOpenAnExistingFile) {
  root_.write("/user/rw", "hello");
  auto f = LocalFile::Open("/user/rw", kReadWrite, 0, nullptr);
  ASSERT_TRUE(f);
  EXPECT_EQ(5, f->Write("HELLO", 5));
  f.reset();
  EXPECT_EQ("HELLO", root_.read("/user/rw"));
}

}  // namespace
