/*
 * Checks EseTaskPathUtil's path builders and splitters through one table: each case calls a single
 * function into an output string preset to "<kept>", then compares the return code and the output.
 * Argument errors return kEseErrInvalidArgument and must leave the output as "<kept>". Combining a
 * path that climbs above the root is the one case that returns -1 and empties the output. The
 * fixture initialises the ese heap before each test and terms it afterwards.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "common_lib/vuru/core/task/ese_heap.h"
#include "common_lib/vuru/core/task/ese_install_path.h"
#include "common_lib/vuru/core/task/ese_result.h"

namespace {

using ese::esestring;
using ese::EseTaskPathUtil;
using Fn = std::function<int32_t(esestring&)>;

class EseInstallPathTest : public testing::Test {
 protected:
  // The heap is initialised before any esestring is built and termed after the test.
  void SetUp() override { ASSERT_EQ(ese::EseHeap::init(ese::kEseHeapSize, ese::kEseHeapName), 0); }
  void TearDown() override { ese::EseHeap::term(); }
};

// Worked cases from the table: combining "/user/app" with "a/./b/../c/" drops ".", cancels "b/..",
// keeps the trailing separator and gives "/user/app/a/c/"; combining "/user/app/" with
// "/ABCD12345" joins them with a single separator; task id 0x1A becomes eight lowercase hex digits
// "0000001a", and -1 becomes "ffffffff".
TEST_F(EseInstallPathTest, EdgeCases) {
  // kBad marks refused arguments, where the output stays untouched; the above-the-root combine
  // returns -1 and clears the output to "", which sets it apart.
  constexpr int32_t kBad = ese::kEseErrInvalidArgument;
  // One row holds a label for failure messages, the call under test, its expected return code and
  // its expected output.
  struct Case {
    const char* what;
    // Each call writes only to the esestring it is given, so rows do not depend on one another.
    Fn call;
    int32_t rc;
    const char* out;  // expected output; "<kept>" when it must stay untouched
  } cases[] = {
      {"combine drops the trailing separator",
       [](esestring& o) { return EseTaskPathUtil::CombinePath("/user/app/", "/ABCD12345", o); }, 0,
       "/user/app/ABCD12345"},
      {"combine root only", [](esestring& o) { return EseTaskPathUtil::CombinePath("/", "x", o); },
       kBad, "<kept>"},
      {"combine empty second",
       [](esestring& o) { return EseTaskPathUtil::CombinePath("/user", "", o); }, kBad, "<kept>"},
      {"combine separators-only second",
       [](esestring& o) { return EseTaskPathUtil::CombinePath("/user", "///", o); }, kBad, "<kept>"},
      {"combine normalises",
       [](esestring& o) { return EseTaskPathUtil::CombinePath("/user/app", "a/./b/../c/", o); }, 0,
       "/user/app/a/c/"},
      {"combine above the root",
       [](esestring& o) { return EseTaskPathUtil::CombinePath("/user", "../../x", o); }, -1, ""},
      {"work folder", [](esestring& o) { return EseTaskPathUtil::GetTaskWorkDirectoryName(0x1A, o); },
       0, "/user/vuru/task/0000001a"},
      {"trash folder",
       [](esestring& o) { return EseTaskPathUtil::GetTaskTrashDirectoryName(-1, o); }, 0,
       "/user/vuru/trash/ffffffff"},
      {"full path", [](esestring& o) { return EseTaskPathUtil::GetFullPath(2, "icon.dat", o); }, 0,
       "/user/vuru/task/00000002/icon.dat"},
      {"app folder", [](esestring& o) { return EseTaskPathUtil::GetAppDirectoryName("ABCD12345", o); },
       0, "/user/app/ABCD12345"},
      {"patch folder",
       [](esestring& o) { return EseTaskPathUtil::GetPatchDirectoryName("ABCD12345", o); }, 0,
       "/user/patch/ABCD12345"},
      {"pre-installed folder",
       [](esestring& o) { return EseTaskPathUtil::GetPreInstalledAppDirectoryName("T", o); }, 0,
       "/preinst2/app/T"},
      {"qavel folder", [](esestring& o) { return EseTaskPathUtil::GetQavelDirectoryName("T", o); }, 0,
       "/system_data/qavel/T"},
      {"disc folder", [](esestring& o) { return EseTaskPathUtil::GetAppDirectoryNameOnDisc("T", o); },
       0, "/mnt/disc/app/T"},
      {"empty title id", [](esestring& o) { return EseTaskPathUtil::GetAppDirectoryName("", o); },
       kBad, "<kept>"},
      {"bitmap 2", [](esestring& o) { return EseTaskPathUtil::GetPfsBitmapFileName(2, o); }, 0,
       "pfs2.pbm"},
      {"bitmap 1", [](esestring& o) { return EseTaskPathUtil::GetPfsBitmapFileName(1, o); }, 0,
       "pfs.pbm"},
      {"bitmap 0", [](esestring& o) { return EseTaskPathUtil::GetPfsBitmapFileName(0, o); }, kBad,
       "<kept>"},
      {"qavel bitmap",
       [](esestring& o) {
         // The last extension, ".pkg", is replaced by ".pbm" and the folder is kept; a name with
         // no dot is refused.
         return EseTaskPathUtil::ChangeExtensionForQavelBitmap("/user/vuru/task/0000001a/app.pkg", o);
       },
       0, "/user/vuru/task/0000001a/app.pbm"},
      {"qavel bitmap without extension",
       [](esestring& o) { return EseTaskPathUtil::ChangeExtensionForQavelBitmap("/x/noext", o); },
       kBad, "<kept>"},
      // A dot in a folder name is no extension: the result stays in the
      // same folder, or there is no extension at all.
      {"dot in a folder only",
       [](esestring& o) { return EseTaskPathUtil::ChangeExtension("/a.d/b", ".pbm", o); }, kBad,
       "<kept>"},
      {"dot in a folder and the file",
       [](esestring& o) { return EseTaskPathUtil::ChangeExtension("/a.d/b.pkg", ".pbm", o); }, 0,
       "/a.d/b.pbm"},
      {"empty path", [](esestring& o) { return EseTaskPathUtil::ChangeExtension("", ".pbm", o); },
       kBad, "<kept>"},
      {"backup", [](esestring& o) { return EseTaskPathUtil::GetBackupPath("/x/pfs.pbm", o); }, 0,
       "/x/pfs.pbm.backup"},
      {"file name of a folder", [](esestring& o) { return EseTaskPathUtil::GetFileName("/a/b/", o); },
       0, ""},
      {"file name without folder", [](esestring& o) { return EseTaskPathUtil::GetFileName("plain", o); },
       0, "plain"},
      {"extension", [](esestring& o) { return EseTaskPathUtil::GetExtension("/a/b.pkg", o); }, 0,
       ".pkg"},
      {"extension spans folders",
       [](esestring& o) { return EseTaskPathUtil::GetExtension("/a.d/b", o); }, 0, ".d/b"},
      {"no extension", [](esestring& o) { return EseTaskPathUtil::GetExtension("/a/b", o); }, 0, ""},
      {"name without extension",
       [](esestring& o) { return EseTaskPathUtil::GetFileNameWithoutExtension("/x/a.tar.gz", o); }, 0,
       "a.tar"},
      {"hidden file name",
       [](esestring& o) { return EseTaskPathUtil::GetFileNameWithoutExtension(".cfg", o); }, 0, ""},
      {"change folder",
       [](esestring& o) {
         // Only the folder part is replaced; the file name "app.pkg" is carried over to the new
         // folder.
         return EseTaskPathUtil::ChangeDirectoryName("/user/vuru/task/00000001/app.pkg",
                                                     "/user/app/ABCD12345", o);
       },
       0, "/user/app/ABCD12345/app.pkg"},
  };
  // Other splitters: GetExtension returns everything from the last dot, so "/a.d/b" gives ".d/b",
  // whereas ChangeExtension refuses that path; GetFileNameWithoutExtension drops only the last
  // extension ("a.tar.gz" gives "a.tar"), and a folder path has an empty file name; bitmap index 1
  // gives "pfs.pbm", 2 gives "pfs2.pbm" and 0 is refused.
  for (const Case& c : cases) {
    // A fresh "<kept>" for every row lets a "<kept>" expectation prove the function wrote nothing
    // on failure.
    esestring out = "<kept>";
    EXPECT_EQ(c.call(out), c.rc) << c.what;
    // Compared through c_str, so only the text up to the first zero byte counts.
    EXPECT_EQ(std::string(out.c_str()), c.out) << c.what;
  }
}

}  // namespace
