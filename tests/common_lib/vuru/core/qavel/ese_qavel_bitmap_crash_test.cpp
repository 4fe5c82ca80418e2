// The block bitmap against the file calls underneath a commit: their
// order, a process killed around each of them, copies cut at every length
// and a full disk.  Whatever happens, open loads the old or the new bitmap
// or answers a code; it never loads a wrong one.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common_lib/vuru/core/qavel/ese_qavel_bitmap.h"
#include "common_lib/vuru/core/task/ese_heap.h"
#include "support/data_root.h"
#include "support/file_call_hooks.h"

namespace hooks = vyk::test::file_calls;

namespace vyk::test::qavel {
namespace {

using ese::EseQavelBitmap;
using hooks::Action;

// Runs EseQavelBitmap commits while the file-call hooks record, kill or fail the calls in the
// bitmap's folder, then checks what a fresh open loads. SetUp creates a 64-block package and
// commits blocks 0 and 1 as the old bitmap; commitNew adds block 40 through a new object. loaded()
// opens yet another object and names the result by its bit count and two block queries. The tests
// rely on a commit truncating and syncing the backup before the file, and on open falling back
// from a bad copy to the other one.
constexpr uint64_t kBlock = 65536;
constexpr uint64_t kBlocks = 64;
constexpr const char* kFolder = "/user/app/ABCD12345";
constexpr const char* kPath = "/user/app/ABCD12345/app.pbm";
constexpr const char* kBackup = "/user/app/ABCD12345/app.pbm.backup";

class BitmapCrash : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ese::EseHeap::init(ese::kEseHeapSize, ese::kEseHeapName), 0);
    root_.mkdirs(kFolder);
    // Points the hooks at the bitmap's folder.
    hooks::g_watched = kFolder;
    EseQavelBitmap::CreateParam p{};
    p.path = kPath;
    std::memcpy(p.titleId, "ABCD12345", 10);
    p.blockSize = kBlock;
    p.packageSize = kBlocks * kBlock;
    ASSERT_EQ(EseQavelBitmap::Create(p), 0);
    // The old bitmap: blocks 0 and 1.
    ASSERT_EQ(markAndCommit({0, 1}), 0);
  }
  void TearDown() override {
    // Disarms any pending hook and stops recording before the heap is torn down, so no hook
    // carries over into the next test.
    hooks::disarm();
    hooks::g_recording = false;
    ese::EseHeap::term();
  }

  static int32_t markAndCommit(const std::vector<uint64_t>& blocks) {
    EseQavelBitmap bitmap;
    int32_t rc = bitmap.open(kPath);
    // Stops at the first failing call and returns its code; commit runs only when open and every
    // mark succeeded.
    for (uint64_t b : blocks)
      if (rc == 0) rc = bitmap.enableBlock(b * kBlock, kBlock);
    return rc == 0 ? bitmap.commit() : rc;
  }
  // The new bitmap adds block 40.
  static int32_t commitNew() { return markAndCommit({40}); }

  // "old", "new", "refused" or what was loaded when it is none of them.
  static std::string loaded() {
    EseQavelBitmap bitmap;
    int32_t rc = bitmap.open(kPath);
    if (rc != 0) return "refused";
    uint64_t n = 0;
    // GetBits counts the set bits: 2 for the old bitmap, 3 once block 40 is set.
    bitmap.GetBits(n);
    const bool base = bitmap.IsBlockEnabled(0, 2 * kBlock);
    const bool added = bitmap.IsBlockEnabled(40 * kBlock, kBlock);
    if (base && !added && n == 2) return "old";
    if (base && added && n == 3) return "new";
    // Any other mix, such as block 40 without blocks 0 and 1, is reported with its count so a
    // failing case shows what was loaded.
    return "wrong (" + std::to_string(n) + " blocks)";
  }

  TempRoot root_;
};

TEST_F(BitmapCrash, CommitWritesAndSyncsTheBackupBeforeTheFile) {
  hooks::g_log.clear();
  hooks::g_recording = true;
  ASSERT_EQ(commitNew(), 0);
  hooks::g_recording = false;
  // Both copies are truncated and synced, the backup entirely before the file.
  const std::vector<std::string> expected = {"ftruncate app.pbm.backup", "fsync app.pbm.backup",
                                             "ftruncate app.pbm", "fsync app.pbm"};
  EXPECT_EQ(hooks::g_log, expected);
}

TEST_F(BitmapCrash, AProcessKilledAroundAnyCallLeavesTheOldOrTheNewBitmap) {
  struct Step {
    const char* call;
    const char* path;
  } steps[] = {{"write", "app.pbm.backup"}, {"ftruncate", "app.pbm.backup"}, {"fsync", "app.pbm.backup"},
               {"write", "app.pbm"},        {"ftruncate", "app.pbm"},        {"fsync", "app.pbm"}};
  const std::string oldFile = root_.read(kPath);
  for (const Step& s : steps) {
    // Each call is hit at its first occurrence (count 1), and the process is killed either just
    // before or just after it.
    for (Action a : {Action::kKillBefore, Action::kKillAfter}) {
      SCOPED_TRACE(std::string(s.call) + " " + s.path + (a == Action::kKillBefore ? " before" : " after"));
      // Both copies are reset to the old image, so every case starts from the same disk state.
      root_.write(kPath, oldFile);
      root_.write(kBackup, oldFile);
      ASSERT_TRUE(hooks::killedAt({s.call, s.path, 1, a}, [] { commitNew(); }));
      const std::string seen = loaded();
      EXPECT_TRUE(seen == "old" || seen == "new") << seen;
      // Loading repaired the file: the next commit goes through.
      ASSERT_EQ(commitNew(), 0);
      EXPECT_EQ(loaded(), "new");
    }
  }
}

TEST_F(BitmapCrash, CopiesCutAtEveryLengthNeverLoadAWrongBitmap) {
  const std::string oldImage = root_.read(kPath);
  ASSERT_EQ(commitNew(), 0);
  const std::string newImage = root_.read(kPath);
  ASSERT_EQ(oldImage.size(), newImage.size());
  // Both images have the same length, so a prefix of the new one joined to the rest of the old one
  // is a file caught partway through its overwrite. At length 0 the mixed file is simply the old
  // one.
  for (size_t length = 0; length < newImage.size(); ++length) {
    // The file cut during its rewrite, the backup already new.
    root_.write(kBackup, newImage);
    root_.write(kPath, newImage.substr(0, length) + oldImage.substr(length));
    std::string seen = loaded();
    EXPECT_TRUE(seen == "new" || seen == "old") << "file mixed at " << length << ": " << seen;
    root_.write(kPath, newImage.substr(0, length));
    root_.write(kBackup, newImage);
    EXPECT_EQ(loaded(), "new") << "file cut at " << length;
    // The backup cut during its rewrite, the file still old.
    root_.write(kPath, oldImage);
    root_.write(kBackup, newImage.substr(0, length));
    EXPECT_EQ(loaded(), "old") << "backup cut at " << length;
    // Both cut: refused.
    root_.write(kPath, newImage.substr(0, length));
    root_.write(kBackup, oldImage.substr(0, length));
    // With each copy shorter than a whole image neither can be loaded, and open must refuse.
    EXPECT_EQ(loaded(), "refused") << "both cut at " << length;
  }
}

TEST_F(BitmapCrash, AFullDiskFailsTheCommitAndKeepsALoadableBitmap) {
  // The expected code is the errno added to a fixed base.
  const int32_t kNoSpace = static_cast<int32_t>(0x80020000u + ENOSPC);
  struct Case {
    const char* what;
    const char* call;
    const char* path;
  } cases[] = {{"the backup cannot be written", "write", "app.pbm.backup"},
               {"the file cannot be written", "write", "app.pbm"},
               {"the backup cannot be cut", "ftruncate", "app.pbm.backup"}};
  const std::string oldFile = root_.read(kPath);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    root_.write(kPath, oldFile);
    root_.write(kBackup, oldFile);
    EseQavelBitmap bitmap;
    ASSERT_EQ(bitmap.open(kPath), 0);
    ASSERT_EQ(bitmap.enableBlock(40 * kBlock, kBlock), 0);
    // The first matching call fails with ENOSPC instead of running.
    hooks::arm({c.call, c.path, 1, Action::kFail, ENOSPC});
    EXPECT_EQ(bitmap.commit(), kNoSpace);
    hooks::disarm();
    const std::string seen = loaded();
    EXPECT_TRUE(seen == "old" || seen == "new") << seen;
    EXPECT_TRUE(bitmap.IsModified()) << "the failed commit is not forgotten";
    // Retrying on the same object, with the hook gone, writes the pending block 40.
    EXPECT_EQ(bitmap.commit(), 0);
    EXPECT_EQ(loaded(), "new");
  }
}

}  // namespace
}  // namespace vyk::test::qavel
