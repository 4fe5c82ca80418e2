// Directory listing, creation and (recursive) removal.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common_lib/qib/dir.h"
#include "common_lib/qib/qib_result.h"
#include "support/data_root.h"

namespace {

namespace fs = std::filesystem;
using qib::Dir;
using qib::DirEnt;

class DirTest : public ::testing::Test {
 protected:
  // symlink_status does not follow links, so a dangling link still counts as present. Passing an
  // error_code makes a missing path yield not_found instead of throwing.
  bool present(const std::string& daemonPath) const {
    std::error_code ec;
    return fs::symlink_status(root_.host(daemonPath), ec).type() != fs::file_type::not_found;
  }
  // Every entry of a listing, by name.
  std::map<std::string, int32_t> list(const std::string& daemonPath) {
    // Keyed by name, so each entry appears once. The dot entries are kept, which is why the counts
    // below include two extra entries.
    std::map<std::string, int32_t> out;
    Dir d;
    EXPECT_EQ(0, d.Open(daemonPath.c_str()));
    DirEnt e;
    int32_t rc;
    while ((rc = d.Read(&e)) == 0) out[e.name] = e.type;
    // The loop stops on any nonzero code. This check ensures it stopped at the normal end of the
    // listing rather than on an error.
    EXPECT_EQ(qib::kResultDirEnd, rc);
    d.Close();
    return out;
  }

  vyk::test::TempRoot root_;
};

TEST_F(DirTest, EmptyDirectoryListsDotsThenEnd) {
  root_.mkdirs("/user/empty");
  auto entries = list("/user/empty");
  // An empty directory still lists "." and "..", both reported as directories.
  EXPECT_EQ((std::map<std::string, int32_t>{{".", DirEnt::kDirectory}, {"..", DirEnt::kDirectory}}),
            entries);
}

TEST_F(DirTest, EntryKindsFollowTheListing) {
  root_.mkdirs("/user/k/sub");
  root_.write("/user/k/file", "x");
  // A link to a directory must be reported as kSymlink rather than followed and reported as
  // kDirectory.
  ASSERT_EQ(0, ::symlink(root_.host("/user/k/sub").c_str(), root_.host("/user/k/link").c_str()));
  ASSERT_EQ(0, ::mkfifo(root_.host("/user/k/pipe").c_str(), 0600));
  auto entries = list("/user/k");
  EXPECT_EQ(DirEnt::kDirectory, entries["sub"]);
  EXPECT_EQ(DirEnt::kFile, entries["file"]);
  EXPECT_EQ(DirEnt::kSymlink, entries["link"]);
  EXPECT_EQ(DirEnt::kOther, entries["pipe"]);
  // Six entries: sub, file, link, pipe, plus "." and "..".
  EXPECT_EQ(6u, entries.size());
}

TEST_F(DirTest, ManyEntriesSpanSeveralKernelReads) {
  root_.mkdirs("/user/many");
  // Long names make the listing large enough to need several reads. Expected: 600 files plus "."
  // and ".." gives 602.
  for (int i = 0; i < 600; ++i) root_.write("/user/many/entry_with_a_longish_name_" + std::to_string(i), "");
  EXPECT_EQ(602u, list("/user/many").size());
}

TEST_F(DirTest, BadHandlesAndPathsAreRefused) {
  Dir d;
  DirEnt e;
  // Read is refused while no directory is open.
  EXPECT_EQ(qib::kResultDirCannotOpen, d.Read(&e));  // before Open
  root_.mkdirs("/user/d");
  root_.write("/user/f", "x");
  ASSERT_EQ(0, d.Open("/user/d"));
  // A null output pointer is refused even on an open handle.
  EXPECT_EQ(qib::kResultDirCannotOpen, d.Read(nullptr));
  d.Close();
  EXPECT_EQ(qib::kResultDirCannotOpen, d.Read(&e));  // after Close
  // A second Close on a closed handle must be harmless.
  d.Close();
  // The 5000-character component is far beyond usual path length limits.
  std::string tooLong = "/user/" + std::string(5000, 'a');
  // A null path, a missing directory, a plain file, a missing parent and an overlong path all fail
  // the same way.
  for (const char* path : {static_cast<const char*>(nullptr), "/user/missing", "/user/f",
                           "/user/missing/parent", tooLong.c_str()}) {
    EXPECT_EQ(qib::kResultDirCannotOpen, d.Open(path)) << (path ? path : "null");
  }
}

TEST_F(DirTest, CreateAndCreateRecursive) {
  root_.mkdirs("/user/a");
  EXPECT_EQ(0, Dir::CreateRecursive("/user/a/b/c"));
  EXPECT_TRUE(Dir::IsDirectory("/user/a/b/c"));
  struct stat st;
  ASSERT_EQ(0, ::stat(root_.host("/user/a/b/c").c_str(), &st));
  // CreateRecursive makes new directories with mode 0700.
  EXPECT_EQ(0700u, st.st_mode & 0777);
  // Create fails on an existing directory rather than treating it as success.
  EXPECT_EQ(-1, Dir::Create("/user/a/b/c"));           // exists
  EXPECT_EQ(-1, Dir::Create("/user/none/x"));           // missing parent
  EXPECT_EQ(0, Dir::Create("/user/a/m", 0750));
  ASSERT_EQ(0, ::stat(root_.host("/user/a/m").c_str(), &st));
  // Both sides drop group and other write bits, so a umask such as 022 cannot change the result.
  // Here 0750 & ~0022 stays 0750.
  EXPECT_EQ(0750u & ~0022u, st.st_mode & 0777 & ~0022u);
  std::string tooLong = "/user/" + std::string(5000, 'b') + "/c";
  EXPECT_EQ(-1, Dir::Create(tooLong.c_str()));
  EXPECT_EQ(-1, Dir::CreateRecursive(tooLong.c_str()));
  // Create returns -1 for a null path, while Remove returns kResultDirCannotOpen for one.
  EXPECT_EQ(-1, Dir::Create(nullptr));
}

TEST_F(DirTest, ExistenceTests) {
  root_.mkdirs("/user/e");
  root_.write("/user/e/f", "x");
  EXPECT_TRUE(Dir::IsExist("/user/e"));
  EXPECT_TRUE(Dir::IsExist("/user/e/f"));
  EXPECT_FALSE(Dir::IsExist("/user/e/none"));
  EXPECT_TRUE(Dir::IsDirectory("/user/e"));
  EXPECT_FALSE(Dir::IsDirectory("/user/e/f"));
  EXPECT_FALSE(Dir::IsExist(nullptr));
}

TEST_F(DirTest, RemoveTakesFilesAndEmptyDirectoriesOnly) {
  root_.mkdirs("/user/r/full");
  root_.write("/user/r/full/keep", "k");
  root_.mkdirs("/user/r/empty");
  root_.write("/user/r/file", "f");
  // Removing a missing path counts as success.
  EXPECT_EQ(0, Dir::Remove("/user/r/missing"));
  // A non-empty directory is refused, and its contents stay intact.
  EXPECT_EQ(-1, Dir::Remove("/user/r/full"));
  EXPECT_EQ("k", root_.read("/user/r/full/keep"));
  EXPECT_EQ(0, Dir::Remove("/user/r/empty"));
  EXPECT_FALSE(present("/user/r/empty"));
  EXPECT_EQ(0, Dir::Remove("/user/r/file"));
  EXPECT_FALSE(present("/user/r/file"));
  EXPECT_EQ(qib::kResultDirCannotOpen, Dir::Remove(nullptr));
  std::string tooLong = "/user/" + std::string(5000, 'c');
  EXPECT_EQ(-1, Dir::Remove(tooLong.c_str()));
}

TEST_F(DirTest, RemoveRecursiveTakesAThreeLevelTree) {
  // No mkdirs precedes these writes, so write builds the parent directories itself.
  for (const char* f : {"/user/t/f0", "/user/t/l1/f1", "/user/t/l1/l2/f2", "/user/t/l1/l2/l3/f3",
                        "/user/t/other/g"})
    root_.write(f, "data");
  root_.mkdirs("/user/t/l1/empty");
  EXPECT_EQ(0, Dir::RemoveRecursive("/user/t"));
  EXPECT_FALSE(present("/user/t"));
  // Only the named tree is removed; its parent remains.
  EXPECT_TRUE(present("/user"));
}

TEST_F(DirTest, RemoveRecursiveOfAFileOrNothing) {
  root_.write("/user/plain", "p");
  EXPECT_EQ(0, Dir::RemoveRecursive("/user/plain"));
  EXPECT_FALSE(present("/user/plain"));
  // Repeating the removal, or naming a path under a missing parent, still returns 0.
  EXPECT_EQ(0, Dir::RemoveRecursive("/user/plain"));
  EXPECT_EQ(0, Dir::RemoveRecursive("/user/none/deeper"));
  std::string tooLong = "/user/" + std::string(5000, 'd');
  EXPECT_EQ(-1, Dir::RemoveRecursive(tooLong.c_str()));
}

// Links are removed, never followed: what they point at stays whole.
TEST_F(DirTest, RemoveRecursiveNeverFollowsLinks) {
  root_.write("/outside/target/precious", "keep");
  root_.write("/outside/file", "keep too");
  root_.mkdirs("/user/tree/sub");
  ASSERT_EQ(0, ::symlink(root_.host("/outside/target").c_str(),
                         root_.host("/user/tree/sub/dirlink").c_str()));
  ASSERT_EQ(0, ::symlink(root_.host("/outside/file").c_str(),
                         root_.host("/user/tree/filelink").c_str()));
  // A dangling link must be removed without trying to resolve its target.
  ASSERT_EQ(0, ::symlink("/nowhere/at/all", root_.host("/user/tree/dangling").c_str()));
  EXPECT_EQ(0, Dir::RemoveRecursive("/user/tree"));
  EXPECT_FALSE(present("/user/tree"));
  EXPECT_EQ("keep", root_.read("/outside/target/precious"));
  EXPECT_EQ("keep too", root_.read("/outside/file"));

  // A link given as the path itself is removed as a file.
  ASSERT_EQ(0, ::symlink(root_.host("/outside/target").c_str(), root_.host("/user/top").c_str()));
  EXPECT_EQ(0, Dir::RemoveRecursive("/user/top"));
  EXPECT_FALSE(present("/user/top"));
  EXPECT_EQ("keep", root_.read("/outside/target/precious"));
}

// Another thread deletes inside the tree meanwhile: the removal finishes or
// stops with a failure, and nothing outside the tree is touched.
TEST_F(DirTest, RemoveRecursiveSurvivesConcurrentDeletion) {
  root_.write("/outside/target/precious", "keep");
  // Several rounds give the race more chances to hit different interleavings.
  for (int round = 0; round < 5; ++round) {
    for (int d = 0; d < 8; ++d) {
      for (int f = 0; f < 30; ++f)
        root_.write("/user/race/d" + std::to_string(d) + "/s/f" + std::to_string(f), "x");
      ASSERT_EQ(0, ::symlink(root_.host("/outside/target").c_str(),
                             root_.host("/user/race/d" + std::to_string(d) + "/s/link").c_str()));
    }
    // The flag holds the other thread until the removal is about to start, so both run at once.
    std::atomic<bool> go{false};
    std::thread other([&] {
      while (!go) std::this_thread::yield();
      std::error_code ec;
      // Errors are collected in ec so a subtree already removed by the main thread does not throw.
      for (int d = 7; d >= 0; --d) fs::remove_all(root_.host("/user/race/d" + std::to_string(d)), ec);
    });
    go = true;
    int32_t rc = Dir::RemoveRecursive("/user/race");
    other.join();
    // Which code comes back depends on timing, so any of the three outcomes is accepted.
    EXPECT_TRUE(rc == 0 || rc == -1 || rc == qib::kResultDirCannotOpen) << rc;
    // With the other thread finished, a second pass must clear whatever the first left behind.
    EXPECT_EQ(0, Dir::RemoveRecursive("/user/race"));
    EXPECT_FALSE(present("/user/race"));
    // Each subtree held a link to this target; the target must survive the race.
    EXPECT_EQ("keep", root_.read("/outside/target/precious"));
  }
}

}  // namespace
