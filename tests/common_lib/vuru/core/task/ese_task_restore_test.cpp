// Rebuilding task objects from their records, and the record queries.
#include <cstring>
#include <memory>

#include "task_fixture.h"

namespace vyk::test {
namespace {

using ese::EseTask;
// These codes are checked by the cases below. kAbsent comes back when a required key is erased,
// and kTooLong when an 8-byte value sits where a 4-byte one is read. kRefused comes with a printed
// trace, and kBadContentId is returned for a content id in the wrong form.
constexpr int32_t kAbsent = static_cast<int32_t>(0x80990020u);
constexpr int32_t kRefused = static_cast<int32_t>(0x80990008u);
constexpr int32_t kBadContentId = static_cast<int32_t>(0x80990055u);
constexpr int32_t kTooLong = static_cast<int32_t>(0x80990021u);

// Lets unique_ptr hand tasks back through Release instead of delete.
struct Deleter {
  void operator()(EseTask* t) const { EseTask::Release(t); }
};
using TaskPtr = std::unique_ptr<EseTask, Deleter>;

class RestoreTest : public TaskTest {
 protected:
  // Picks the class from key 100 when it holds a 4-byte integer: 2 gives upload, 3 gives qavel,
  // anything else gives download. A record with a bad or wide key 100 therefore still reaches the
  // download restore and its error. Every task here uses id 0x10.
  TaskPtr restore(const Record& r, int32_t* rc) {
    int32_t type = r.count(100) && r.at(100).kind == RecordValue::I32 ? static_cast<int32_t>(r.at(100).number) : 1;
    EseTask* t = nullptr;
    if (type == 2) {
      t = restored<ese::EseTaskUpload>(0x10, r, rc);
    } else if (type == 3) {
      t = restored<ese::EseTaskQavel>(0x10, r, rc);
    } else {
      t = restored<ese::EseTaskDownload>(0x10, r, rc);
    }
    return TaskPtr(t);
  }
};

// One row of the record table: edit changes the base record for type and subType before restore.
struct RestoreCase {
  const char* name;
  int32_t type, subType;
  std::function<void(Record&)> edit;
  int32_t result;
  uint32_t param;       // checked when result is 0
  const char* trace;    // expected on stdout, or null
};

// Takes r by value, so each case edits its own copy of the base record.
Record with(Record r, std::function<void(Record&)> edit) {
  if (edit) edit(r);
  return r;
}

TEST_F(RestoreTest, TableOfRecords) {
  auto drop = [](int32_t key) { return [key](Record& r) { r.erase(key); }; };
  auto set = [](int32_t key, RecordValue v) { return [key, v](Record& r) { r[key] = v; }; };
  // Worked param: 0x161 is type 1 | sub type 6 << 4 | state 1 << 8. Key 114 = 0xF keeps its low
  // three bits, 7, at bit 23. Key 120 = 1 sets bit 21 and a negative key 104 sets bit 26. Key 109
  // lands at bit 14, and keys 112 and 300 land at bit 27. Key 131 sets bit 22 just when it is 1,
  // and key 129 sets bit 20 for sub type 8 but not 6. The short content id trace prints its length
  // 6 against 36.
  const RestoreCase cases[] = {
      // Parameter word: type | sub type << 4 | state << 8 | ...
      {"download game", 1, 6, nullptr, 0, 0x161, nullptr},
      {"upload savedata", 2, 10, nullptr, 0, 0x1a2, nullptr},
      {"qavel network", 3, 0, nullptr, 0, 0x103, nullptr},
      {"missing 100", 1, 6, drop(100), kAbsent, 0, nullptr},
      {"missing 107", 1, 6, drop(107), kAbsent, 0, nullptr},
      {"missing 101", 1, 6, drop(101), kAbsent, 0, nullptr},
      {"missing 120", 1, 6, drop(120), kAbsent, 0, nullptr},
      {"missing 102", 1, 6, drop(102), kAbsent, 0, nullptr},
      {"missing 104", 1, 6, drop(104), kAbsent, 0, nullptr},
      {"type 0", 1, 6, set(100, RecordValue::i32(0)), kRefused, 0, "[VURU] ERROR [1005][134]\nINTERNAL 64\n"},
      {"type 4", 1, 6, set(100, RecordValue::i32(4)), kRefused, 0, "[VURU] ERROR [1005][134]\nINTERNAL 64\n"},
      {"type as 8 bytes", 1, 6, set(100, RecordValue::u64(1)), kTooLong, 0, nullptr},
      {"key 114 low bits", 1, 6, set(114, RecordValue::i32(0xF)), 0, 0x161 | (7u << 23), nullptr},
      {"key 114 too wide", 1, 6, set(114, RecordValue::u64(1)), kTooLong, 0, nullptr},
      {"hidden and error", 1, 6,
       [](Record& r) { r[120] = RecordValue::i32(1); r[104] = RecordValue::i32(-5); }, 0,
       0x161 | (1u << 21) | (1u << 26), nullptr},
      {"run state", 1, 6, set(109, RecordValue::i32(3)), 0, 0x161 | (3u << 14), nullptr},
      {"run state absent", 1, 6, drop(109), 0, 0x161, nullptr},
      {"flag 22", 1, 6, set(131, RecordValue::i32(1)), 0, 0x161 | (1u << 22), nullptr},
      {"flag 22 not 1", 1, 7, set(131, RecordValue::i32(2)), 0, 0x171, nullptr},
      {"flag 20 patch", 1, 8, set(129, RecordValue::i32(1)), 0, 0x181 | (1u << 20), nullptr},
      {"flag 20 not for game", 1, 6, set(129, RecordValue::i32(1)), 0, 0x161, nullptr},
      {"game title id 8 chars", 1, 6, set(124, RecordValue::str("ABCD1234")), kRefused, 0, "[VURU] ERROR [1015][91]\n\n"},
      {"update title id not read", 1, 5, set(124, RecordValue::str("ABCD1234")), 0, 0x151, nullptr},
      {"game missing 116", 1, 6, drop(116), kAbsent, 0, nullptr},
      {"game bad content id", 1, 6, set(116, RecordValue::str("ab1234-ABCD12345_00-0123456789ABCDEF")), kBadContentId, 0, nullptr},
      {"game short content id", 1, 6, set(116, RecordValue::str("AB1234")), kRefused, 0, "[VURU] ERROR [1014][84]\n6 36\n"},
      {"update source 2", 1, 5, set(112, RecordValue::i32(2)), 0, 0x151 | (2u << 27), nullptr},
      {"update source 3", 1, 5, set(112, RecordValue::i32(3)), kRefused, 0, "[VURU] ERROR [1015][126]\n\n"},
      {"update source absent", 1, 5, drop(112), kAbsent, 0, nullptr},
      {"upload service 3", 2, 9, set(300, RecordValue::i32(3)), 0, 0x192 | (3u << 27), nullptr},
      {"upload service absent", 2, 9, nullptr, 0, 0x192, nullptr},
      {"qavel title id 10 chars", 3, 0, set(124, RecordValue::str("ABCD123456")), kRefused, 0, "[VURU] ERROR [1019][299]\n\n"},
      {"qavel missing 410", 3, 0, drop(410), kAbsent, 0, nullptr},
      {"qavel disc copy running", 3, 0,
       [](Record& r) { r[410] = RecordValue::i32(1); r[101] = RecordValue::i32(2); r[109] = RecordValue::i32(3); },
       0, 0x003, nullptr},
  };
  for (const RestoreCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears task 0x10's folder so no record from the previous case is read.
    removeTree(root_.host(folder(0x10)));
    int32_t rc = 0;
    // Stdout is captured around the restore to compare the trace printed by refused cases.
    testing::internal::CaptureStdout();
    TaskPtr t = restore(with(baseRecord(c.type, c.subType), c.edit), &rc);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, c.result);
    // The param is compared just for rows that restore, since a failed row has no task to read.
    if (c.result == 0) {
      EXPECT_EQ(t->getParam(), c.param) << std::hex << t->getParam();
    }
    if (c.trace != nullptr) {
      EXPECT_EQ(out, c.trace);
    }
  }
}

// For a qavel disc copy with record state 2 and run state 3, the task reports state 0. The
// progress status still keeps the record state in bits 0-1 and the run state in bits 2-4.
TEST_F(RestoreTest, DiscCopyKeepsRecordStateInProgressImage) {
  Record r = baseRecord(3, 0, 2);
  r[410] = RecordValue::i32(1);
  r[109] = RecordValue::i32(3);
  int32_t rc = 0;
  TaskPtr t = restore(r, &rc);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(t->getState(), 0);
  VykVuruTaskProgress p{};
  t->getProgress(&p);
  EXPECT_EQ(p.status & 3u, 2u);
  EXPECT_EQ((p.status >> 2) & 7u, 3u);
  EXPECT_FALSE(t->CanPostpone());
}

// Key 500 is the item count and key 501 the index. Each item takes 32 keys from 5002 (length) and
// 5003 (transferred), so item 1 sits at 5034 and 5035 and item 2's length at 5066.
TEST_F(RestoreTest, ItemCountAndIndexRules) {
  struct Case {
    const char* name;
    std::function<void(Record&)> edit;
    int32_t result;
    uint64_t itemLength, itemTransferred;
    uint32_t number, count;
  };
  auto items = [](Record& r) {
    r[123] = RecordValue::u64(300);
    r[122] = RecordValue::u64(150);
    r[500] = RecordValue::i32(2);
    r[5002] = RecordValue::u64(100);
    r[5003] = RecordValue::u64(100);
    r[5034] = RecordValue::u64(200);
    r[5035] = RecordValue::u64(50);
  };
  // Without key 501, the totals in 123 and 122 are reported as one item. Index 1 reports item 1 as
  // number 2 of 2. Restore reads the length of every item before the index, so dropping 5002
  // fails, and index 3 needs 5066. An index at or past the count reports zero sizes with number
  // index + 1.
  const Case cases[] = {
      {"count without index is one item", [&](Record& r) { items(r); }, 0, 300, 150, 1, 1},
      {"second item", [&](Record& r) { items(r); r[501] = RecordValue::i32(1); }, 0, 200, 50, 2, 2},
      {"earlier length missing",
       [&](Record& r) { items(r); r.erase(5002); r[501] = RecordValue::i32(1); }, kAbsent, 0, 0, 0, 0},
      // All items done: the task still restores, its action finishes it.
      {"index at the count", [&](Record& r) { items(r); r[501] = RecordValue::i32(2); }, 0, 0, 0, 3, 2},
      {"index past the count",
       [&](Record& r) { items(r); r[5066] = RecordValue::u64(7); r[501] = RecordValue::i32(3); }, 0, 0, 0, 4, 2},
      {"index past the count, a length missing",
       [&](Record& r) { items(r); r[501] = RecordValue::i32(3); }, kAbsent, 0, 0, 0, 0},
      {"huge index", [&](Record& r) { items(r); r[500] = RecordValue::i32(-1); r[501] = RecordValue::i32(0x7fffffff); },
       kAbsent, 0, 0, 0, 0},
      {"no items", nullptr, 0, 0, 0, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with no folder for task 0x10.
    removeTree(root_.host(folder(0x10)));
    int32_t rc = 0;
    TaskPtr t = restore(with(baseRecord(1, 6), c.edit), &rc);
    ASSERT_EQ(rc, c.result);
    if (rc != 0) continue;
    VykVuruTaskProgress p{};
    EXPECT_EQ(t->getProgress(&p), 0);
    EXPECT_EQ(p.itemLength, c.itemLength);
    EXPECT_EQ(p.itemTransferred, c.itemTransferred);
    EXPECT_EQ(p.itemNumber, c.number);
    EXPECT_EQ(p.itemCount, c.count);
    EXPECT_EQ(p.itemRestSec, 0xFFFFFFFFu);
    EXPECT_EQ(p.totalRestSec, 0xFFFFFFFFu);
  }
}

// A good record is written first. Then d1.pdb, when f0.pdb exists, or d0.pdb otherwise, is
// overwritten with that content cut 6 bytes short, and Restore on a reader of that folder fails.
TEST_F(RestoreTest, DamagedRecordIsRefused) {
  ASSERT_EQ(writeRecord(0x11, baseRecord(1, 6)), 0);
  std::string file = current(0x11);
  // Cut the last chunk in half.
  std::string path = folder(0x11) + (exists(0x11, "f0.pdb") ? "/d1.pdb" : "/d0.pdb");
  root_.write(path, file.substr(0, file.size() - 6));
  auto* t = new ese::EseTaskDownload(0x11, *broadcaster_);
  ese::EseParamExtraction reader(0x11);
  ASSERT_EQ(reader.open(), 0);
  EXPECT_LT(t->Restore(reader), 0);
  EseTask::Release(t);
}

// Record state 2 with error -7 and run state 2: the progress hides the error and getErrorResult
// gives 0. The status is 2 | 2 << 2 | 6 << 5, that is 202. Once setState(0) stops the task, -7
// shows in both.
TEST_F(RestoreTest, ProgressErrorOnlyWhileStopped) {
  Record r = baseRecord(1, 6, 2);
  r[104] = RecordValue::i32(-7);
  r[109] = RecordValue::i32(2);
  int32_t rc = 0;
  TaskPtr t = restore(r, &rc);
  ASSERT_EQ(rc, 0);
  VykVuruTaskProgress p{};
  t->getProgress(&p);
  EXPECT_EQ(p.error, 0);
  EXPECT_EQ(p.status, 2u | (2u << 2) | (6u << 5));
  EXPECT_EQ(t->getErrorResult(), 0);
  ASSERT_EQ(t->setState(0), 0);
  t->getProgress(&p);
  EXPECT_EQ(p.error, -7);
  EXPECT_EQ(t->getErrorResult(), -7);
}

// The 300-character title is cut to 255 characters and the 3000-character upload URL to 2127. The
// 0x55 fill shows that bytes behind each text are zeroed. serviceType reads 1 when key 300 is
// absent.
TEST_F(RestoreTest, TaskInfoLayoutsTruncateTexts) {
  Record r = baseRecord(2, 9);
  r[105] = RecordValue::str(std::string(300, 't'));
  r[106] = RecordValue::str("/icon.png");
  r[118] = RecordValue::u64(12345);
  r[306] = RecordValue::str(std::string(3000, 'u'));
  int32_t rc = 0;
  TaskPtr t = restore(r, &rc);
  ASSERT_EQ(rc, 0);
  VykVuruDownloadTaskInfo info;
  std::memset(&info, 0x55, sizeof(info));
  ASSERT_EQ(t->getTaskInfo(&info), 0);
  EXPECT_EQ(std::string(info.title), std::string(255, 't'));
  EXPECT_EQ(std::string(info.iconPath), "/icon.png");
  EXPECT_EQ(info.iconPath[20], 0);  // zero-filled behind the text
  EXPECT_EQ(info.notificationTick, 12345u);

  VykVuruUploadTaskInfo up;
  std::memset(&up, 0x55, sizeof(up));
  ASSERT_EQ(t->getTaskUploadInfo(&up), 0);
  EXPECT_EQ(std::string(up.uploadedUrl), std::string(2127, 'u'));
  EXPECT_EQ(up.serviceType, 1);  // key 300 absent
  EXPECT_EQ(up.reserved[0], 0);

  // Without a record the output stays untouched.
  removeTree(root_.host(folder(0x10)));
  std::memset(&info, 0x55, sizeof(info));
  EXPECT_LT(t->getTaskInfo(&info), 0);
  EXPECT_EQ(static_cast<uint8_t>(info.title[0]), 0x55);
}

// The int ids used here map to keys: 3 to 500, 5 to 123, 7 to 129, 9 to 112 and 16 to 118. Table
// ids 12, 13 and 14 read 5002, 5011 and 5012 plus 32 times the index, for indexes 0 to 31.
TEST_F(RestoreTest, ValueIdTables) {
  Record r = baseRecord(1, 5);
  r[500] = RecordValue::i32(3);
  r[123] = RecordValue::u64(0x123456789ull);
  r[129] = RecordValue::i32(1);
  r[112] = RecordValue::i32(2);
  // 5002 + 32 * 31 is the last table slot, index 31.
  r[5002 + 32 * 31] = RecordValue::u64(77);
  // -1 stored as a 4-byte integer comes back zero-extended as 0xFFFFFFFF.
  r[5011 + 32 * 1] = RecordValue::i32(-1);
  r[5012] = RecordValue::i32(0x01500000);
  r[118] = RecordValue::u64(99);
  r[124] = RecordValue::str(kTitleId);
  r[5000 + 32 * 2] = RecordValue::str("http://x/2");
  r[5001] = RecordValue::str("/out/0");
  r[132] = RecordValue::str("");
  int32_t rc = 0;
  TaskPtr t = restore(r, &rc);
  ASSERT_EQ(rc, 0);

  struct IntCase { int32_t id, index, result; int64_t value; };
  // Index 32, index -1, an index on non-table id 5 and unknown id 17 all give the same error.
  // Table id 12 at index 0 has no key and gives kAbsent. On every failure, v keeps its -1.
  const IntCase ints[] = {
      {3, 0, 0, 3},          {5, 0, 0, 0x123456789ll}, {6, 0, static_cast<int32_t>(0x80990006u), -1},
      {7, 0, 0, 1},          {9, 0, 0, 2},             {12, 31, 0, 77},
      {13, 1, 0, 0xFFFFFFFFll}, {14, 0, 0, 0x01500000}, {16, 0, 0, 99},
      {12, 32, static_cast<int32_t>(0x80990004u), -1}, {5, 1, static_cast<int32_t>(0x80990004u), -1},
      {12, -1, static_cast<int32_t>(0x80990004u), -1}, {17, 0, static_cast<int32_t>(0x80990004u), -1},
      {12, 0, kAbsent, -1},
  };
  for (const IntCase& c : ints) {
    SCOPED_TRACE(testing::Message() << "id " << c.id << " index " << c.index);
    int64_t v = -1;
    EXPECT_EQ(t->getTaskInfoValueInt(c.id, &v, c.index), c.result);
    EXPECT_EQ(v, c.value);
  }

  struct TextCase { int32_t id, index, result; const char* value; };
  // Text ids read 0 from key 124, and 10 and 11 from 5000 and 5001 per item. Int ids 3 and 16 are
  // refused as text. out keeps "old" whenever a call fails.
  const TextCase texts[] = {
      {0, 0, 0, kTitleId},   {10, 2, 0, "http://x/2"}, {11, 0, 0, "/out/0"},
      {8, 0, 0, "old"},      {1, 0, kAbsent, "old"},   {10, 32, static_cast<int32_t>(0x80990004u), "old"},
      {3, 0, static_cast<int32_t>(0x80990004u), "old"}, {16, 0, static_cast<int32_t>(0x80990004u), "old"},
  };
  for (const TextCase& c : texts) {
    SCOPED_TRACE(testing::Message() << "id " << c.id << " index " << c.index);
    ese::esestring out = "old";
    EXPECT_EQ(t->getTaskInfoValueString(c.id, &out, c.index), c.result);
    EXPECT_EQ(std::string(out.c_str()), c.value);
  }
}

}  // namespace
}  // namespace vyk::test
