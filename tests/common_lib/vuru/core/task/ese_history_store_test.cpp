// The notification history files: byte layout, generations, damaged files
// and appends that cannot be stored.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "common_lib/vuru/core/task/ese_heap.h"
#include "common_lib/vuru/core/task/ese_history_store.h"
#include "common_lib/vuru/core/task/ese_result.h"
#include "support/data_root.h"

namespace {

using ese::EseHistory;
using ese::EseHistoryParamTransaction;
using History = ese::EseHistoryParamBase::History;

// The folder lies two levels below /user/vuru, which the fixture creates; the first add has to
// create both "history" and "download" itself.
constexpr const char* kFolder = "/user/vuru/history/download";

// Builds the string from byte values one by one, each cut to a char, so zero bytes and values like
// 0xff stay in it; a plain string literal would end at its first zero.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

// Every generation file begins with these 8 bytes, and records follow at offset 8, 32 bytes each.
const std::string kHeader = bytes({0x48, 0x52, 0x55, 0x56, 1, 0, 0, 0});

// Each field gets a value with distinct bytes, so the layout check shows each field's offset and
// byte order: taskId 0x01020304 lands as 04 03 02 01, and userId -1 lands as four 0xff bytes.
History sample(int32_t taskId) {
  History h;
  h.taskId = taskId;
  h.userId = -1;
  h.eventType = 11;
  h.tick = 0x1122334455667788ull;
  h.flags = 3;
  return h;
}

// sample(0x01020304) as it lies on the disk.
const std::string kSampleBytes = bytes({0x04, 0x03, 0x02, 0x01, 0xff, 0xff, 0xff, 0xff,
                                        0x0b, 0, 0, 0, 0, 0, 0, 0,
                                        0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11,
                                        3, 0, 0, 0, 0, 0, 0, 0});

class HistoryStore : public testing::Test {
 protected:
  // Each test gets a fresh temp root containing /user/vuru and a newly initialised heap; TearDown
  // terms the heap again.
  void SetUp() override {
    root_.mkdirs("/user/vuru");
    ASSERT_EQ(ese::EseHeap::init(ese::kEseHeapSize, ese::kEseHeapName), 0);
  }
  void TearDown() override { ese::EseHeap::term(); }

  std::string file(const char* name) const { return root_.read(std::string(kFolder) + "/" + name); }
  // f0.pdb is the marker: while it exists d1.pdb is the current generation, and without it d0.pdb
  // is.
  bool marker() const { return root_.exists(std::string(kFolder) + "/f0.pdb"); }
  std::string current() const { return file(marker() ? "d1.pdb" : "d0.pdb"); }
  // Returns only the permission bits of a path in the temp root; a failed stat is reported with
  // the path, and the zeroed struct then yields 0.
  mode_t mode(const std::string& path) const {
    struct stat st {};
    EXPECT_EQ(stat(root_.host(path).c_str(), &st), 0) << path;
    return st.st_mode & 0777;
  }

  vyk::test::TempRoot root_;
};

TEST_F(HistoryStore, TheFirstRecordCreatesTheFolderAndLaterOnesAlternate) {
  EseHistory history(kFolder);
  history.add(sample(0x01020304));
  // The umask can only be read by setting it, so the second call puts it back; with a umask of 022
  // the expected mode is 0770 & ~022 = 0750.
  mode_t mask = umask(0);
  umask(mask);
  mode_t expectedMode = 0770 & ~mask;
  EXPECT_EQ(mode("/user/vuru/history"), expectedMode);
  EXPECT_EQ(mode(kFolder), expectedMode);
  // With no marker d0 counts as current, so the first record goes into d1 behind a new header, the
  // marker is created and d0 is never written.
  EXPECT_EQ(file("d1.pdb"), kHeader + kSampleBytes);
  EXPECT_TRUE(marker());
  EXPECT_FALSE(root_.exists(std::string(kFolder) + "/d0.pdb"));

  History second = sample(2);
  second.userId = 7;
  second.eventType = 3;
  second.flags = 1;
  second.tick = 5;
  history.add(second);
  // Same slots as kSampleBytes: taskId 2, userId 7, type 3 plus four zero bytes, tick 5 as eight
  // bytes, then flags 1 plus four zero bytes.
  std::string secondBytes = bytes({2, 0, 0, 0, 7, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0,
                                   5, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0});
  // Generations alternate: the marker is removed and d0 gets d1's whole content plus the new
  // record, while d1 stays as the previous generation.
  EXPECT_FALSE(marker());
  EXPECT_EQ(file("d0.pdb"), kHeader + kSampleBytes + secondBytes);
  EXPECT_EQ(file("d1.pdb"), kHeader + kSampleBytes);  // the old generation

  // The third add goes back to d1, copies all of d0 and appends one more record.
  history.add(sample(0x01020304));
  EXPECT_TRUE(marker());
  EXPECT_EQ(file("d1.pdb"), kHeader + kSampleBytes + secondBytes + kSampleBytes);
}

TEST_F(HistoryStore, DamagedFilesAreCopiedOnAsTheyAre) {
  struct Case {
    const char* name;
    std::string current;
  } cases[] = {
      {"short tail", kHeader + kSampleBytes + "12345"},
      {"damaged header", "XXXX" + std::string("\x02\0\0\0", 4) + kSampleBytes},
      {"shorter than a header", "abc"},
      {"empty", ""},
  };
  // Whatever the current file holds is copied byte for byte and the record is appended; no header
  // is written or checked, so the empty case yields just the 32 record bytes.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vyk::test::TempRoot root;
    root.write(std::string(kFolder) + "/d0.pdb", c.current);  // no marker: d0 is current
    EseHistory(kFolder).add(sample(0x01020304));
    EXPECT_TRUE(root.exists(std::string(kFolder) + "/f0.pdb"));
    EXPECT_EQ(root.read(std::string(kFolder) + "/d1.pdb"), c.current + kSampleBytes);
    EXPECT_EQ(root.read(std::string(kFolder) + "/d0.pdb"), c.current);
  }
}

TEST_F(HistoryStore, DownloadsAndUploadsKeepTheirOwnFolders) {
  EseHistory(kFolder).add(sample(1));
  EseHistory("/user/vuru/history/upload").add(sample(2));
  // One header plus one record is 8 + 32 = 40 bytes; byte 8 is the low byte of the upload record's
  // taskId, which is 2.
  EXPECT_EQ(root_.read("/user/vuru/history/download/d1.pdb").size(), 40u);
  EXPECT_EQ(root_.read("/user/vuru/history/upload/d1.pdb").size(), 40u);
  EXPECT_EQ(root_.read("/user/vuru/history/upload/d1.pdb")[8], 2);
}

TEST_F(HistoryStore, AFolderThatCannotBeMadeLosesOnlyTheRecord) {
  // A plain file where the history folder belongs makes folder creation fail; add returns nothing
  // and the file is left as it was.
  root_.write("/user/vuru/history", "a file where the folder belongs");
  EseHistory(kFolder).add(sample(1));  // reports nothing
  EXPECT_EQ(root_.read("/user/vuru/history"), "a file where the folder belongs");

  // Through the transaction the failure is visible: open is negative, and set and commit after
  // that failed open answer kEseErrNotOpen.
  EseHistoryParamTransaction writer(kFolder);
  EXPECT_LT(writer.open(), 0);
  EXPECT_EQ(writer.set(sample(1)), ese::kEseErrNotOpen);
  EXPECT_EQ(writer.commit(), ese::kEseErrNotOpen);
}

// A transaction dropped without commit leaves the marker and the current generation unchanged; the
// next add then builds on the 40-byte file, giving 8 + 2 × 32 = 72 bytes.
TEST_F(HistoryStore, AWriterDestroyedWithoutCommitChangesNothing) {
  EseHistory history(kFolder);
  history.add(sample(1));
  std::string before = current();
  {
    EseHistoryParamTransaction writer(kFolder);
    ASSERT_EQ(writer.open(), 0);
    ASSERT_EQ(writer.set(sample(9)), 0);
  }
  EXPECT_TRUE(marker());
  EXPECT_EQ(current(), before);
  history.add(sample(2));
  EXPECT_EQ(current().size(), 72u);
}

TEST_F(HistoryStore, AFolderPathTooLongForThePathBufferIsRefused) {
  // The folder path is 11 + 60 = 71 characters; open refuses it with kEseErrInvalidArgument and
  // creates no folder.
  std::string longFolder = "/user/vuru/" + std::string(60, 'x');
  EseHistoryParamTransaction writer(longFolder.c_str());
  EXPECT_EQ(writer.open(), ese::kEseErrInvalidArgument);
  EXPECT_FALSE(root_.exists(longFolder));
}

}  // namespace
