/*
 * Tests the static file helpers of EseFileUT against a temporary data root, with a 0x400000-byte
 * heap per test. The groups cover block copying and its cleanup after failure, truncate and
 * truncate2, single-file calls and their traces, existence checks, directory creation, tree
 * removal that does not follow links, and one-level copyFiles and moveFiles. Failures are judged
 * by their answer code and, through traced, by exactly what the call printed to stdout, so
 * changing a trace line breaks these tests. The null and empty path test requires every listed
 * call to answer kEseErrInvalidArgument and print nothing.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common_lib/vuru/core/task/ese_heap.h"
#include "common_lib/vuru/core/task/ese_result.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_file_ut.h"
#include "file_size_limit.h"
#include "platform/vyk_kernel.h"
#include "support/data_root.h"

namespace {

using ese::EseFileUT;
using ::testing::HasSubstr;

// A failed read or write of a copy, and the framework's answer to a failed open.
constexpr int32_t kFailed = -1;

// Letters step by 7, with a shift of one every 300 bytes, so a block copied to the wrong offset
// shows up as a mismatch.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 300) % 26);
  return s;
}

// Runs a call and keeps what it printed.
template <class F>
int32_t traced(std::string* out, F call) {
  ::testing::internal::CaptureStdout();
  // Capture starts before the call and is collected after it whatever the answer, so the output of
  // one call never mixes into the next.
  int32_t rc = call();
  *out = ::testing::internal::GetCapturedStdout();
  return rc;
}

class EseFileUTTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test starts a heap of its own and ends it in TearDown.
    ASSERT_EQ(ese::EseHeap::init(0x400000, "VykVuruHeap"), 0);
    root_.mkdirs("/user/vuru");
  }
  void TearDown() override { ese::EseHeap::term(); }

  bool isDir(const std::string& daemonPath) {
    struct stat st;
    // lstat does not follow a final link, so a link to a directory answers false here.
    return lstat(root_.host(daemonPath).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }

  vyk::test::TempRoot root_;
};

// --- copy ----------------------------------------------------------------------

TEST_F(EseFileUTTest, CopyMovesTheWholeFileInBlocks) {
  // Sizes take in one byte, 32768, one byte more, and over three times 32768. Each target starts
  // at 200000 bytes, so a tail left behind by a missing truncate would show.
  for (size_t size : {size_t{1}, size_t{32768}, size_t{32769}, size_t{100000}}) {
    const std::string data = pattern(size);
    root_.write("/user/vuru/src.bin", data);
    root_.write("/user/vuru/dst.bin", std::string(200000, 'o'));  // truncated by the copy
    ASSERT_EQ(EseFileUT::copy("/user/vuru/src.bin", "/user/vuru/dst.bin"), 0) << size;
    EXPECT_EQ(root_.read("/user/vuru/dst.bin"), data) << size;
  }
}

TEST_F(EseFileUTTest, CopyOfAnEmptySourceGivesAnEmptyTarget) {
  root_.write("/user/vuru/empty", "");
  ASSERT_EQ(EseFileUT::copy("/user/vuru/empty", "/user/vuru/copy"), 0);
  EXPECT_TRUE(root_.exists("/user/vuru/copy"));
  EXPECT_EQ(root_.read("/user/vuru/copy"), "");
}

TEST_F(EseFileUTTest, CopyFailuresGiveCodesAndLeaveNoTarget) {
  root_.write("/user/vuru/src", "content");
  root_.mkdirs("/user/vuru/dir");
  // 256 characters: one more than the 255-character name that CreateDirectory still accepts below.
  const std::string longName = "/user/vuru/" + std::string(256, 'n');
  struct Case {
    const char* name;
    const char* source;
    const char* target;
    int32_t rc;
    const char* mustNotExist;
  };
  // mustNotExist names what a failed copy must not leave behind, the target or its missing folder.
  // It is null where the target already existed or cannot be named.
  const std::vector<Case> cases = {
      {"null source", nullptr, "/user/vuru/t1", ese::kEseErrInvalidArgument, "/user/vuru/t1"},
      {"null target", "/user/vuru/src", nullptr, ese::kEseErrInvalidArgument, nullptr},
      {"missing source", "/user/vuru/none", "/user/vuru/t2", VYK_KERNEL_ERROR_ENOENT,
       "/user/vuru/t2"},
      {"directory source", "/user/vuru/dir", "/user/vuru/t3", ese::kEseErrInvalidArgument,
       "/user/vuru/t3"},
      {"target folder missing", "/user/vuru/src", "/user/vuru/no/t4", kFailed, "/user/vuru/no"},
      {"target is a directory", "/user/vuru/src", "/user/vuru/dir", kFailed, nullptr},
      {"target name too long", "/user/vuru/src", longName.c_str(), kFailed, nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EseFileUT::copy(c.source, c.target), c.rc) << c.name;
    if (c.mustNotExist != nullptr) {
      EXPECT_FALSE(root_.exists(c.mustNotExist)) << c.name;
    }
  }
  // The failed copy onto a directory leaves the directory standing and the source unchanged.
  EXPECT_TRUE(isDir("/user/vuru/dir"));
  EXPECT_EQ(root_.read("/user/vuru/src"), "content");
}

TEST_F(EseFileUTTest, CopyOntoItselfIsRefusedAndLosesNothing) {
  root_.write("/user/vuru/self", "precious");
  EXPECT_EQ(EseFileUT::copy("/user/vuru/self", "/user/vuru/self"), ese::kEseErrInvalidArgument);
  // A path that climbs out and back in names the same file and is refused too, so sameness is
  // judged beyond the literal text.
  EXPECT_EQ(EseFileUT::copy("/user/vuru/self", "/user/vuru/../vuru/self"),
            ese::kEseErrInvalidArgument);
  EXPECT_EQ(root_.read("/user/vuru/self"), "precious");
}

TEST_F(EseFileUTTest, FailureInTheMiddleRemovesTheTarget) {
  root_.write("/user/vuru/big", pattern(100000));
  {
    vyk::test::FileSizeLimit cap(40000);  // the second block crosses it
    EXPECT_EQ(EseFileUT::copy("/user/vuru/big", "/user/vuru/partial"), kFailed);
  }
  // The partial target is removed, and the source keeps all 100000 bytes.
  EXPECT_FALSE(root_.exists("/user/vuru/partial"));
  EXPECT_EQ(root_.read("/user/vuru/big").size(), 100000u);
}

// --- truncate, truncate2 -----------------------------------------------------------

TEST_F(EseFileUTTest, TruncateCreatesAndSetsTheLength) {
  // truncate creates a missing file as zeros up to the length; an existing one is cut short.
  ASSERT_EQ(EseFileUT::truncate("/user/vuru/t.bin", 5000), 0);
  EXPECT_EQ(root_.read("/user/vuru/t.bin"), std::string(5000, '\0'));
  root_.write("/user/vuru/u.bin", "abcdef");
  ASSERT_EQ(EseFileUT::truncate("/user/vuru/u.bin", 3), 0);
  EXPECT_EQ(root_.read("/user/vuru/u.bin"), "abc");
  EXPECT_EQ(EseFileUT::truncate(nullptr, 3), ese::kEseErrInvalidArgument);
  // A missing parent folder is not created; the call fails with kFailed.
  EXPECT_EQ(EseFileUT::truncate("/user/vuru/none/x", 3), kFailed);
  EXPECT_FALSE(root_.exists("/user/vuru/none"));
}

TEST_F(EseFileUTTest, Truncate2WritesTheFileOut) {
  root_.write("/user/vuru/w.bin", "old");
  std::string out;
  const uint64_t size = 1048576 + 1000;
  // 1048576 + 1000 is 1049576, the size the trace prints along with the seconds taken.
  ASSERT_EQ(traced(&out, [&] { return EseFileUT::truncate2("/user/vuru/w.bin", size); }), 0);
  EXPECT_EQ(root_.read("/user/vuru/w.bin"), std::string(size, '\0'));
  EXPECT_THAT(out, HasSubstr("@@@@@@@@@@@@@ size = 1049576, 0 sec\n"));

  {
    // The length cannot even be set beyond the cap.
    vyk::test::FileSizeLimit cap(1000);
    // With a 1000-byte cap even the length of 2000 cannot be set, and the kernel's write error
    // comes back unchanged.
    EXPECT_EQ(EseFileUT::truncate2("/user/vuru/w2.bin", 2000), static_cast<int32_t>(0x8002001Bu));
  }
  EXPECT_EQ(EseFileUT::truncate2(nullptr, 10), ese::kEseErrInvalidArgument);
}

// --- remove, DeleteFile, Move, CreateFile, GetFileLength ---------------------------

TEST_F(EseFileUTTest, FailuresAreTracedWithTheirLineAndDetail) {
  root_.write("/user/vuru/exists", "1234");
  root_.mkdirs("/user/vuru/dir");
  struct Case {
    const char* name;
    std::function<int32_t()> call;
    int32_t rc;
    const char* trace;  // "" = nothing printed
  };
  // 77 must survive every failed GetFileLength call; it is checked after the loop.
  uint64_t length = 77;
  const std::vector<Case> cases = {
      {"remove missing", [] { return EseFileUT::remove("/user/vuru/none"); },
       ese::kEseErrRefused, "[VURU] ERROR [1007][624]\n80020002\n"},
      {"DeleteFile missing", [] { return EseFileUT::DeleteFile("/user/vuru/none"); },
       ese::kEseErrRefused, "[VURU] ERROR [1007][624]\n80020002\n"},
      {"remove null", [] { return EseFileUT::remove(nullptr); }, ese::kEseErrInvalidArgument,
       ""},
      {"CreateFile existing", [] { return EseFileUT::CreateFile("/user/vuru/exists"); },
       ese::kEseErrRefused, "[VURU] ERROR [1007][602]\n80020011\n"},
      {"CreateFile null", [] { return EseFileUT::CreateFile(nullptr); },
       ese::kEseErrInvalidArgument, ""},
      {"GetFileLength missing",
       [&] { return EseFileUT::GetFileLength("/user/vuru/none", &length); },
       ese::kEseErrRefused, "[VURU] ERROR [1007][639]\n\n"},
      {"GetFileLength directory",
       [&] { return EseFileUT::GetFileLength("/user/vuru/dir", &length); },
       ese::kEseErrInvalidArgument, ""},
      {"GetFileLength null", [&] { return EseFileUT::GetFileLength(nullptr, &length); },
       ese::kEseErrInvalidArgument, ""},
      {"Move missing", [] { return EseFileUT::Move("/user/vuru/none", "/user/vuru/x"); },
       ese::kEseErrRefused, "[VURU] ERROR [1007][660]\n80020002\n"},
      {"Move null", [] { return EseFileUT::Move(nullptr, "/user/vuru/x"); },
       ese::kEseErrInvalidArgument, ""},
      {"CreateDirectory relative", [] { return EseFileUT::CreateDirectory("user/a"); },
       ese::kEseErrInvalidArgument, ""},
      {"CreateDirectory under a file",
       [] { return EseFileUT::CreateDirectory("/user/vuru/exists/sub/leaf"); },
       ese::kEseErrRefused, "[VURU] ERROR [1007][565]\n/user/vuru/exists\n"},
      {"CreateDirectory over a file",
       [] { return EseFileUT::CreateDirectory("/user/vuru/exists"); }, ese::kEseErrRefused,
       "[VURU] ERROR [1007][572]\n/user/vuru/exists\n"},
  };
  // Each case must answer its code and print exactly its trace. An empty trace means nothing was
  // printed.
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(traced(&out, c.call), c.rc) << c.name;
    EXPECT_EQ(out, c.trace) << c.name;
  }
  EXPECT_EQ(length, 77u);
  EXPECT_EQ(root_.read("/user/vuru/exists"), "1234");
  EXPECT_FALSE(root_.exists("/user/vuru/x"));
}

TEST_F(EseFileUTTest, NullAndEmptyPathsAreBadArgumentsAndCreateNothing) {
  root_.write("/user/vuru/f", "f");
  root_.mkdirs("/user/vuru/d");
  uint64_t length = 5;
  // Every call runs once with a null path and once with an empty one.
  for (const char* bad : {static_cast<const char*>(nullptr), ""}) {
    const std::string name = bad == nullptr ? "null" : "empty";
    const std::vector<std::pair<const char*, std::function<int32_t()>>> calls = {
        {"copy from", [&] { return EseFileUT::copy(bad, "/user/vuru/c"); }},
        {"copy to", [&] { return EseFileUT::copy("/user/vuru/f", bad); }},
        {"truncate", [&] { return EseFileUT::truncate(bad, 10); }},
        {"truncate2", [&] { return EseFileUT::truncate2(bad, 10); }},
        {"remove", [&] { return EseFileUT::remove(bad); }},
        {"DeleteFile", [&] { return EseFileUT::DeleteFile(bad); }},
        {"removeDir", [&] { return EseFileUT::removeDir(bad); }},
        {"removeDirUfs", [&] { return EseFileUT::removeDirUfs(bad); }},
        {"removeDirExfat", [&] { return EseFileUT::removeDirExfat(bad); }},
        {"createDir", [&] { return EseFileUT::createDir(bad, 0770, true); }},
        {"CreateDirectory", [&] { return EseFileUT::CreateDirectory(bad); }},
        {"copyFiles from", [&] { return EseFileUT::copyFiles(bad, "/user/vuru/c", true); }},
        {"copyFiles to", [&] { return EseFileUT::copyFiles("/user/vuru/d", bad, true); }},
        {"moveFiles from", [&] { return EseFileUT::moveFiles(bad, "/user/vuru/c", true); }},
        {"moveFiles to", [&] { return EseFileUT::moveFiles("/user/vuru/d", bad, true); }},
        {"CreateFile", [&] { return EseFileUT::CreateFile(bad); }},
        {"GetFileLength", [&] { return EseFileUT::GetFileLength(bad, &length); }},
        {"Move from", [&] { return EseFileUT::Move(bad, "/user/vuru/c"); }},
        {"Move to", [&] { return EseFileUT::Move("/user/vuru/f", bad); }},
    };
    for (const auto& [what, call] : calls) {
      std::string out;
      EXPECT_EQ(traced(&out, call), ese::kEseErrInvalidArgument) << name << " " << what;
      // Argument checks print nothing, unlike the refused calls of the previous test.
      EXPECT_EQ(out, "") << name << " " << what;
    }
    // The existence checks answer false here rather than an error.
    EXPECT_FALSE(EseFileUT::IsFileExists(bad));
    EXPECT_FALSE(EseFileUT::IsDirectoryExists(bad));
  }
  EXPECT_EQ(length, 5u);
  EXPECT_FALSE(root_.exists("/user/vuru/c"));
  EXPECT_EQ(root_.read("/user/vuru/f"), "f");
  EXPECT_TRUE(isDir("/user/vuru/d"));
}

TEST_F(EseFileUTTest, FileOperationsOnTheirMainPath) {
  // umask(0) lets CreateFile's 0770 reach the file unchanged; the old mask is restored before any
  // assertion can leave.
  mode_t oldMask = umask(0);
  int32_t created = EseFileUT::CreateFile("/user/vuru/new");
  umask(oldMask);
  ASSERT_EQ(created, 0);
  EXPECT_EQ(root_.read("/user/vuru/new"), "");
  struct stat st;
  ASSERT_EQ(stat(root_.host("/user/vuru/new").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0770u);

  root_.write("/user/vuru/len", std::string(1234, 'l'));
  uint64_t length = 0;
  ASSERT_EQ(EseFileUT::GetFileLength("/user/vuru/len", &length), 0);
  EXPECT_EQ(length, 1234u);

  ASSERT_EQ(EseFileUT::Move("/user/vuru/len", "/user/vuru/moved"), 0);
  EXPECT_FALSE(root_.exists("/user/vuru/len"));
  EXPECT_EQ(root_.read("/user/vuru/moved").size(), 1234u);
  ASSERT_EQ(EseFileUT::rename("/user/vuru/moved", "/user/vuru/renamed"), 0);
  // rename answers -1, not a framework code, once its source is gone.
  EXPECT_EQ(EseFileUT::rename("/user/vuru/moved", "/user/vuru/renamed"), -1);

  ASSERT_EQ(EseFileUT::remove("/user/vuru/renamed"), 0);
  ASSERT_EQ(EseFileUT::DeleteFile("/user/vuru/new"), 0);
  EXPECT_FALSE(root_.exists("/user/vuru/renamed"));
  EXPECT_FALSE(root_.exists("/user/vuru/new"));
}

TEST_F(EseFileUTTest, ExistenceTests) {
  root_.write("/user/vuru/file", "x");
  root_.mkdirs("/user/vuru/dir");
  // The link points at a directory. The existence checks follow it, so it counts as a directory,
  // unlike isDir with lstat.
  ASSERT_EQ(symlink(root_.host("/user/vuru/dir").c_str(), root_.host("/user/vuru/link").c_str()),
            0);
  struct Case {
    const char* path;
    bool file;
    bool dir;
  };
  for (const Case& c : {Case{"/user/vuru/file", true, false}, Case{"/user/vuru/dir", false, true},
                        Case{"/user/vuru/link", false, true}, Case{"/user/vuru/none", false, false},
                        Case{nullptr, false, false}}) {
    const char* name = c.path != nullptr ? c.path : "null";
    EXPECT_EQ(EseFileUT::IsFileExists(c.path), c.file) << name;
    EXPECT_EQ(EseFileUT::IsDirectoryExists(c.path), c.dir) << name;
  }
}

TEST_F(EseFileUTTest, PathsCannotClimbOutOfTheDataRoot) {
  vyk::test::TempRoot outside;  // a sibling folder, not below the data root
  outside.write("/marker", "keep");
  // The last part of the sibling's host path, which the '..' paths below climb to.
  const std::string name = outside.path().substr(outside.path().rfind('/') + 1);
  // root_ is the current root again once `outside` would end; point back at it now.
  setenv("VYK_ROOT", root_.path().c_str(), 1);
  const std::string climbing = "/user/../../../" + name + "/marker";
  std::string out;
  // Both '..' paths aim at the sibling outside the data root. Each is refused, and the marker
  // stays.
  EXPECT_EQ(traced(&out, [&] { return EseFileUT::remove(climbing.c_str()); }),
            ese::kEseErrRefused);
  EXPECT_EQ(EseFileUT::removeDirUfs(("/../" + name).c_str()), ese::kEseErrRefused);
  EXPECT_EQ(outside.read("/marker"), "keep");
}

// --- Directories -----------------------------------------------------------------

TEST_F(EseFileUTTest, CreateDirectoryMakesEveryMissingParent) {
  ASSERT_EQ(EseFileUT::CreateDirectory("/user/vuru/a/b/c"), 0);
  EXPECT_TRUE(isDir("/user/vuru/a/b/c"));
  // Creating a directory that already exists answers 0.
  EXPECT_EQ(EseFileUT::CreateDirectory("/user/vuru/a/b/c"), 0);
  // A trailing slash is accepted.
  ASSERT_EQ(EseFileUT::CreateDirectory("/user/vuru/d/e/"), 0);
  EXPECT_TRUE(isDir("/user/vuru/d/e"));
  EXPECT_EQ(EseFileUT::CreateDirectory(nullptr), ese::kEseErrInvalidArgument);
  std::string out;
  const std::string longName = "/user/vuru/" + std::string(256, 'd');
  // A 256-character name is refused with a trace, while 255 characters are still made.
  EXPECT_EQ(traced(&out, [&] { return EseFileUT::CreateDirectory(longName.c_str()); }),
            ese::kEseErrRefused);
  const std::string limit = "/user/vuru/" + std::string(255, 'd');
  EXPECT_EQ(EseFileUT::CreateDirectory(limit.c_str()), 0);
}

TEST_F(EseFileUTTest, CreateDirAnswersTheLastCreate) {
  EXPECT_EQ(EseFileUT::createDir(nullptr, 0770, true), ese::kEseErrInvalidArgument);
  EXPECT_EQ(EseFileUT::createDir("", 0770, true), ese::kEseErrInvalidArgument);
  // The third argument decides whether missing parents are made. Without it the call answers
  // ENOENT and makes nothing; with it the whole path is made.
  EXPECT_EQ(EseFileUT::createDir("/user/vuru/p/q", 0770, false), VYK_KERNEL_ERROR_ENOENT);
  EXPECT_FALSE(root_.exists("/user/vuru/p"));
  EXPECT_EQ(EseFileUT::createDir("/user/vuru/p/q", 0770, true), 0);
  EXPECT_TRUE(isDir("/user/vuru/p/q"));
  // A path that already exists, directory or file, answers kFrameworkDirExists.
  EXPECT_EQ(EseFileUT::createDir("/user/vuru/p/q", 0770, true), ese::kFrameworkDirExists);
  root_.write("/user/vuru/f", "");
  EXPECT_EQ(EseFileUT::createDir("/user/vuru/f", 0770, false), ese::kFrameworkDirExists);
}

// A tree with a link to a folder outside it; removal must not follow it.
void buildTree(const vyk::test::TempRoot& root) {
  root.write("/user/vuru/tree/a.txt", "a");
  root.write("/user/vuru/tree/sub/b.txt", "b");
  root.write("/user/vuru/tree/sub/deeper/c.txt", "c");
  root.mkdirs("/user/vuru/tree/empty");
  root.write("/keep/precious.txt", "precious");
  // Three kinds of link: to a folder outside the tree, to a file outside it, and to nothing.
  // Removal must unlink each without touching its target.
  symlink(root.host("/keep").c_str(), root.host("/user/vuru/tree/sub/dirlink").c_str());
  symlink(root.host("/keep/precious.txt").c_str(), root.host("/user/vuru/tree/filelink").c_str());
  symlink("/nowhere", root.host("/user/vuru/tree/dangling").c_str());
}

TEST_F(EseFileUTTest, TreeRemovalsRemoveEveryLevelAndNeverFollowLinks) {
  using Remove = int32_t (*)(const char*);
  struct Case {
    const char* name;
    Remove remove;
  };
  // The same fresh tree and the same cases are run through each of the three removal functions.
  for (const Case& c : {Case{"ufs", &EseFileUT::removeDirUfs},
                        Case{"exfat", &EseFileUT::removeDirExfat},
                        Case{"removeDir", &EseFileUT::removeDir}}) {
    buildTree(root_);
    EXPECT_EQ(c.remove("/user/vuru/tree"), 0) << c.name;
    EXPECT_FALSE(root_.exists("/user/vuru/tree")) << c.name;
    // Only the tree goes; its parent folder stays.
    EXPECT_TRUE(isDir("/user/vuru")) << c.name;
    EXPECT_EQ(root_.read("/keep/precious.txt"), "precious") << c.name;

    // A link given as the path itself is unlinked, its target kept.
    symlink(root_.host("/keep").c_str(), root_.host("/user/vuru/toplink").c_str());
    EXPECT_EQ(c.remove("/user/vuru/toplink"), 0) << c.name;
    EXPECT_EQ(root_.read("/keep/precious.txt"), "precious") << c.name;

    root_.write("/user/vuru/plain", "p");
    // A plain file given as the path is removed too.
    EXPECT_EQ(c.remove("/user/vuru/plain"), 0) << c.name;
    EXPECT_FALSE(root_.exists("/user/vuru/plain")) << c.name;

    std::string out;
    EXPECT_EQ(traced(&out, [&] { return c.remove("/user/vuru/none"); }), ese::kEseErrRefused)
        << c.name;
    // A missing path is refused with the same trace that remove prints.
    EXPECT_EQ(out, "[VURU] ERROR [1007][624]\n80020002\n") << c.name;
    EXPECT_EQ(c.remove(nullptr), ese::kEseErrInvalidArgument) << c.name;
  }
}

TEST_F(EseFileUTTest, CopyFilesTakesTheRegularFilesOfOneLevel) {
  root_.write("/user/vuru/src/one", "1");
  root_.write("/user/vuru/src/two", "22");
  root_.write("/user/vuru/src/sub/deep", "d");
  symlink(root_.host("/user/vuru/src/one").c_str(), root_.host("/user/vuru/src/link").c_str());
  // Both missing target folders are made, and only the top level's regular files are copied. The
  // subfolder and the link are left out, and the source stays.
  ASSERT_EQ(EseFileUT::copyFiles("/user/vuru/src", "/user/vuru/dst/inner", false), 0);
  EXPECT_EQ(root_.read("/user/vuru/dst/inner/one"), "1");
  EXPECT_EQ(root_.read("/user/vuru/dst/inner/two"), "22");
  EXPECT_FALSE(root_.exists("/user/vuru/dst/inner/sub"));
  EXPECT_FALSE(root_.exists("/user/vuru/dst/inner/link"));
  EXPECT_TRUE(root_.exists("/user/vuru/src/one"));

  // An existing target goes on only with overwrite.
  root_.write("/user/vuru/src/two", "changed");
  // Without overwrite, an existing target file answers kFrameworkDirExists and keeps its old
  // content.
  EXPECT_EQ(EseFileUT::copyFiles("/user/vuru/src", "/user/vuru/dst/inner", false),
            ese::kFrameworkDirExists);
  EXPECT_EQ(root_.read("/user/vuru/dst/inner/two"), "22");
  EXPECT_EQ(EseFileUT::copyFiles("/user/vuru/src", "/user/vuru/dst/inner", true), 0);
  EXPECT_EQ(root_.read("/user/vuru/dst/inner/two"), "changed");

  // A file or a missing path as the source both answer ENOTDIR, and nothing is made at the target.
  EXPECT_EQ(EseFileUT::copyFiles("/user/vuru/src/one", "/user/vuru/x", true),
            VYK_KERNEL_ERROR_ENOTDIR);
  EXPECT_EQ(EseFileUT::copyFiles("/user/vuru/none", "/user/vuru/x", true),
            VYK_KERNEL_ERROR_ENOTDIR);
  EXPECT_FALSE(root_.exists("/user/vuru/x"));
}

TEST_F(EseFileUTTest, MoveFilesRemovesTheSourceWhenItEmptied) {
  root_.write("/user/vuru/up/a", "a");
  root_.write("/user/vuru/up/b", "b");
  // Once every file has moved, the emptied source folder is removed as well.
  ASSERT_EQ(EseFileUT::moveFiles("/user/vuru/up", "/user/vuru/task/1", false), 0);
  EXPECT_EQ(root_.read("/user/vuru/task/1/a"), "a");
  EXPECT_EQ(root_.read("/user/vuru/task/1/b"), "b");
  EXPECT_FALSE(root_.exists("/user/vuru/up"));

  // A subfolder stays behind, so the source folder cannot go.
  root_.write("/user/vuru/up2/a", "a");
  root_.write("/user/vuru/up2/sub/s", "s");
  // The subfolder keeps the source folder from being removed, so the call fails even though its
  // files went over.
  EXPECT_NE(EseFileUT::moveFiles("/user/vuru/up2", "/user/vuru/task/2", false), 0);
  EXPECT_EQ(root_.read("/user/vuru/task/2/a"), "a");
  EXPECT_EQ(root_.read("/user/vuru/up2/sub/s"), "s");

  root_.write("/user/vuru/up3/a", "a");
  // task/2 already holds a, so without overwrite the move stops with kFrameworkDirExists and the
  // source file stays.
  EXPECT_EQ(EseFileUT::moveFiles("/user/vuru/up3", "/user/vuru/task/2", false),
            ese::kFrameworkDirExists);
  EXPECT_EQ(root_.read("/user/vuru/up3/a"), "a");
}

}  // namespace
