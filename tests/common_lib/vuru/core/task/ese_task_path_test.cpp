/*
 * Tests EseTaskPath: a task folder path built from a 32-bit id printed as eight hex digits, join
 * swapping a file suffix in behind that folder, truncation to the buffer size given to initialize,
 * and existence checks. Each test gets a fresh ese heap in SetUp and gives it back in TearDown,
 * because initialize fails without one.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "common_lib/vuru/core/task/ese_heap.h"
#include "common_lib/vuru/core/task/ese_result.h"
#include "common_lib/vuru/core/task/ese_task_path.h"
#include "support/data_root.h"

namespace {

using ese::EseTaskPath;

class EseTaskPathTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(ese::EseHeap::init(ese::kEseHeapSize, ese::kEseHeapName), 0); }
  void TearDown() override { ese::EseHeap::term(); }
};

// The id is printed as its unsigned 32-bit bits: -1 becomes ffffffff and INT32_MIN becomes
// 80000000. The 16-character prefix plus eight digits therefore always gives 24 characters.
TEST_F(EseTaskPathTest, FolderIsAlwaysTwentyFourCharacters) {
  struct Case {
    int32_t id;
    const char* folder;
  } cases[] = {
      {0, "/user/vuru/task/00000000"},
      {1, "/user/vuru/task/00000001"},
      {0x1abcdef0, "/user/vuru/task/1abcdef0"},
      {-1, "/user/vuru/task/ffffffff"},
      {INT32_MIN, "/user/vuru/task/80000000"},
  };
  for (const Case& c : cases) {
    EseTaskPath path;
    ASSERT_EQ(path.initialize(c.id, EseTaskPath::kDirBufferSize), 0);
    EXPECT_STREQ(path.getDir(), c.folder) << c.id;
    EXPECT_EQ(std::string(path.path()).size(), 24u);
    EseTaskPath record;
    ASSERT_EQ(record.initialize(c.id, EseTaskPath::kRecordBufferSize), 0);
    EXPECT_EQ(std::string(record.join("/f0.pdb")), std::string(c.folder) + "/f0.pdb");
  }
}

// Each join overwrites the previous suffix instead of appending to it. A shorter suffix leaves no
// tail of a longer one behind.
TEST_F(EseTaskPathTest, JoinReplacesTheSuffixAndGetDirDropsIt) {
  EseTaskPath path;
  ASSERT_EQ(path.initialize(1, EseTaskPath::kRecordBufferSize), 0);
  std::string marker = path.join("/f0.pdb");
  EXPECT_EQ(marker, "/user/vuru/task/00000001/f0.pdb");
  EXPECT_EQ(marker.size(), 31u);
  EXPECT_STREQ(path.join("/d1.pdb"), "/user/vuru/task/00000001/d1.pdb");
  EXPECT_STREQ(path.join("/d0.pdb"), "/user/vuru/task/00000001/d0.pdb");
  EXPECT_STREQ(path.getDir(), "/user/vuru/task/00000001");
  EXPECT_STREQ(path.join("/x"), "/user/vuru/task/00000001/x");
}

TEST_F(EseTaskPathTest, SmallBuffersCutRatherThanOverrun) {
  // A folder-sized buffer has no room for a suffix; a smaller one cuts
  // the folder.  Under the address sanitizer any overrun is fatal.
  EseTaskPath folderOnly;
  ASSERT_EQ(folderOnly.initialize(1, EseTaskPath::kDirBufferSize), 0);
  EXPECT_STREQ(folderOnly.join("/d0.pdb"), "/user/vuru/task/00000001");
  EseTaskPath tiny;
  // A size of 6 keeps five characters and the terminator, so both getDir and join give "/user".
  ASSERT_EQ(tiny.initialize(1, 6), 0);
  EXPECT_STREQ(tiny.getDir(), "/user");
  EXPECT_STREQ(tiny.join("/d0.pdb"), "/user");
  EseTaskPath longSuffix;
  ASSERT_EQ(longSuffix.initialize(1, EseTaskPath::kRecordBufferSize), 0);
  // The cut after "/much-t" leaves 31 characters, the length of a normal "/f0.pdb" path, so the
  // record buffer holds 31 characters plus a terminator.
  EXPECT_STREQ(longSuffix.join("/much-too-long.pdb"), "/user/vuru/task/00000001/much-t");

  EseTaskPath none;
  // A zero size is refused and no buffer is kept: getDir and join return null and isExist is
  // false.
  EXPECT_EQ(none.initialize(1, 0), ese::kEseErrInvalidArgument);
  EXPECT_EQ(none.getDir(), nullptr);
  EXPECT_EQ(none.join("/d0.pdb"), nullptr);
  EXPECT_FALSE(none.isExist());
}

TEST_F(EseTaskPathTest, InitializeFailsWithoutTheHeap) {
  ese::EseHeap::term();
  EseTaskPath path;
  EXPECT_LT(path.initialize(1, EseTaskPath::kDirBufferSize), 0);
  EXPECT_EQ(path.path(), nullptr);
  // Setting the heap up again gives TearDown's term a live heap to release.
  ASSERT_EQ(ese::EseHeap::init(ese::kEseHeapSize, ese::kEseHeapName), 0);
}

// TempRoot's write creates the folders above the file, so task 7's folder and its d0.pdb exist
// while f0.pdb and task 8's folder do not. The instance isExist checks whatever path join last
// left in the buffer.
TEST_F(EseTaskPathTest, IsExistSeesFilesAndFoldersAlike) {
  vyk::test::TempRoot root;
  root.write("/user/vuru/task/00000007/d0.pdb", "");
  EseTaskPath path;
  ASSERT_EQ(path.initialize(7, EseTaskPath::kRecordBufferSize), 0);
  EXPECT_TRUE(EseTaskPath::isExist(path.getDir()));
  EXPECT_TRUE(path.isExist());
  path.join("/d0.pdb");
  EXPECT_TRUE(path.isExist());
  path.join("/f0.pdb");
  EXPECT_FALSE(path.isExist());
  EXPECT_FALSE(EseTaskPath::isExist(nullptr));
  EseTaskPath other;
  ASSERT_EQ(other.initialize(8, EseTaskPath::kDirBufferSize), 0);
  EXPECT_FALSE(other.isExist());
}

}  // namespace
