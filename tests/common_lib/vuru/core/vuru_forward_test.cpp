// The forwarding functions of the function interface over a running
// engine with restored tasks: pointer checks and their order, results
// written only on success, the list's own array and limit, the text copy
// rule, the unsupported list update and the bitmap-information records.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <functional>
#include <string>
#include <vector>

#include "vuru_fixture.h"

namespace {

using namespace vyk::test;

// Error codes compared by value with what the interface returns.
constexpr int32_t kInvalid = static_cast<int32_t>(0x80990004u);
constexpr int32_t kNotSupported = static_cast<int32_t>(0x80990006u);
constexpr int32_t kNoSuchTask = static_cast<int32_t>(0x80990019u);
// The task ids under which the suite stores its records; kUnknown is never stored.
constexpr int32_t kGame = 0x31, kPatch = 0x32, kUpload = 0x33, kUnknown = 0x7777;
// Byte used to pre-fill outputs; untouched checks every byte of a value against it.
constexpr unsigned char kFill = 0xAB;

// The engine is started once for the whole suite, so a state change made by one test, such as
// stopping a task, is still in place for the tests that run after it.
class ForwardTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    StoredRecord game = storedTask(1, 6);
    // Key 123 of the game task comes back as its total length, 5000. The patch task gets the patch
    // content id, and the upload task's key 117 comes back as user id 5.
    game[123] = u64(5000);
    StoredRecord patch = storedTask(1, 8);
    patch[116] = text(kVuruPatchContentId);
    StoredRecord upload = storedTask(2, 10);
    upload[117] = i32(5);
    netUp();
    storeTasks({{kGame, game}, {kPatch, patch}, {kUpload, upload}});
    const VykVuruInitParam param{0, 0};
    // Init's printed output is captured and dropped.
    stdoutOf([&] { ASSERT_EQ(vykVuruInit(&param), 0); });
  }
  static void TearDownTestSuite() {
    stdoutOf([] { EXPECT_EQ(vykVuruTerm(), 0); });
  }

  template <class T>
  static T filled() {
    T v;
    std::memset(&v, kFill, sizeof v);
    return v;
  }
  template <class T>
  static bool untouched(const T& v) {
    const auto* p = reinterpret_cast<const unsigned char*>(&v);
    for (size_t i = 0; i < sizeof v; ++i)
      if (p[i] != kFill) return false;
    return true;
  }
};

// Every case must be refused with the listed code, and none may write through the pointers given.
// For example, the patch id with the GAME sub type and a null output returns kNotSupported rather
// than kInvalid, which shows the sub type is checked before the output.
TEST_F(ForwardTest, NullPointersAreRefusedInTheirOrderBeforeTheManagerIsAsked) {
  char buffer[8];
  uint32_t length = 0;
  const struct Case {
    const char* name;
    std::function<int32_t()> call;
    int32_t code;
  } cases[] = {
      {"active count", [] { return vykVuruGetActiveTaskCount(nullptr); }, kInvalid},
      {"standby count", [] { return vykVuruGetTaskCountInStandbyMode(nullptr); }, kInvalid},
      {"progress", [] { return vykVuruGetTaskProgress(kGame, nullptr); }, kInvalid},
      {"download progress", [] { return vykVuruDownloadGetProgress(kGame, nullptr); }, kInvalid},
      {"progress by content id: no id", [] {
         VykVuruTaskProgress p{};
         return vykVuruGetTaskProgressByContentId(nullptr, &p);
       }, kInvalid},
      {"progress by content id: no record", [] { return vykVuruGetTaskProgressByContentId(kVuruContentId, nullptr); },
       kInvalid},
      {"task info", [] { return vykVuruDownloadGetTaskInfo(kGame, nullptr); }, kInvalid},
      {"list: no count", [] {
         VykVuruQueryTaskResult r[1];
         return vykVuruDownloadQueryTask(0, 1, static_cast<VykVuruTaskSubType>(0), VYK_VURU_TASK_SORT_ORDER_NORMAL,
                                         VYK_VURU_TASK_FILTER_ALL, nullptr, r);
       }, kInvalid},
      {"list: no array", [] {
         uint32_t n = 0;
         return vykVuruDownloadQueryTask(0, 1, static_cast<VykVuruTaskSubType>(0), VYK_VURU_TASK_SORT_ORDER_NORMAL,
                                         VYK_VURU_TASK_FILTER_ALL, &n, nullptr);
       }, kInvalid},
      // The content id is checked first, then the sub type, then the output.
      {"find: nothing given", [] {
         return vykVuruDownloadFindTaskByContentId(nullptr, VYK_VURU_TASK_SUB_TYPE_GAME, nullptr);
       }, kInvalid},
      {"find: wrong sub type before the output", [] {
         return vykVuruDownloadFindTaskByContentId(kVuruPatchContentId, VYK_VURU_TASK_SUB_TYPE_GAME, nullptr);
       }, kNotSupported},
      {"find: no output", [] {
         return vykVuruDownloadFindTaskByContentId(kVuruPatchContentId, VYK_VURU_TASK_SUB_TYPE_GAME_PATCH, nullptr);
       }, kInvalid},
      {"int value", [] { return vykVuruGetTaskInfoValueInt(kGame, VYK_VURU_TASK_INFO_TOTAL_LENGTH, nullptr); },
       kInvalid},
      {"int value by index", [] {
         return vykVuruGetTaskInfoValueIntIndex(kGame, 0, VYK_VURU_TASK_INFO_TOTAL_LENGTH, nullptr);
       }, kInvalid},
      {"text: no buffer", [&] {
         return vykVuruGetTaskInfoValueString(kGame, VYK_VURU_TASK_INFO_CONTENT_ID, nullptr, 8, &length);
       }, kInvalid},
      {"text: size 0", [&] {
         return vykVuruGetTaskInfoValueString(kGame, VYK_VURU_TASK_INFO_CONTENT_ID, buffer, 0, &length);
       }, kInvalid},
      {"text: no length", [&] {
         return vykVuruGetTaskInfoValueString(kGame, VYK_VURU_TASK_INFO_CONTENT_ID, buffer, 8, nullptr);
       }, kInvalid},
      {"text by index: size 0", [&] {
         return vykVuruGetTaskInfoValueStringIndex(kGame, 0, VYK_VURU_TASK_INFO_CONTENT_ID, buffer, 0, &length);
       }, kInvalid},
      {"user", [] { return vykVuruGetTaskUserId(kUpload, nullptr); }, kInvalid},
      {"prohibit", [] { return vykVuruDownloadProhibitRegisterTask(nullptr); }, kInvalid},
      {"permit", [] { return vykVuruDownloadPermitRegisterTask(nullptr); }, kInvalid},
      {"recovery", [] { return vykVuruDownloadRecoveryQavelTask(nullptr); }, kInvalid},
  };
  // The buffer is filled only here, after the table is built, because the lambdas capture it by
  // reference.
  std::memset(buffer, kFill, sizeof buffer);
  for (const Case& c : cases) EXPECT_EQ(c.call(), c.code) << c.name;
  // length started at 0 and must still be 0, since no refused call wrote it.
  EXPECT_EQ(length, 0u);
  EXPECT_TRUE(untouched(buffer));
}

// Every output starts filled with kFill. After a failure, whether from an unknown task or from an
// out-of-range index (1 for the int value, 32 for the URL), each one must be unchanged byte for
// byte.
TEST_F(ForwardTest, ResultsAreWrittenOnlyWhenTheManagerAnswersZero) {
  auto progress = filled<VykVuruTaskProgress>();
  auto info = filled<VykVuruDownloadTaskInfo>();
  auto value = filled<int64_t>();
  auto user = filled<int32_t>();
  auto found = filled<int32_t>();
  char buffer[16];
  std::memset(buffer, kFill, sizeof buffer);
  auto length = filled<uint32_t>();
  EXPECT_EQ(vykVuruGetTaskProgress(kUnknown, &progress), kNoSuchTask);
  EXPECT_EQ(vykVuruDownloadGetProgress(kUnknown, &progress), kNoSuchTask);
  EXPECT_EQ(vykVuruGetTaskProgressByContentId("AB1234-ABCD12345_00-NOSUCHCONTENT000", &progress), kNoSuchTask);
  EXPECT_EQ(vykVuruDownloadGetTaskInfo(kUnknown, &info), kNoSuchTask);
  EXPECT_EQ(vykVuruGetTaskInfoValueInt(kUnknown, VYK_VURU_TASK_INFO_TOTAL_LENGTH, &value), kNoSuchTask);
  EXPECT_EQ(vykVuruGetTaskInfoValueIntIndex(kGame, 1, VYK_VURU_TASK_INFO_TOTAL_LENGTH, &value), kInvalid);
  EXPECT_EQ(vykVuruGetTaskUserId(kUnknown, &user), kNoSuchTask);
  EXPECT_EQ(vykVuruDownloadFindTaskByContentId(kVuruContentId, VYK_VURU_TASK_SUB_TYPE_GAME_PATCH, &found),
            kNoSuchTask);
  EXPECT_EQ(vykVuruGetTaskInfoValueString(kUnknown, VYK_VURU_TASK_INFO_CONTENT_ID, buffer, sizeof buffer, &length),
            kNoSuchTask);
  EXPECT_EQ(vykVuruGetTaskInfoValueStringIndex(kGame, 32, VYK_VURU_TASK_INFO_ITEM_URL, buffer, sizeof buffer,
                                               &length),
            kInvalid);
  EXPECT_TRUE(untouched(progress));
  EXPECT_TRUE(untouched(info));
  EXPECT_TRUE(untouched(value));
  EXPECT_TRUE(untouched(user));
  EXPECT_TRUE(untouched(found));
  EXPECT_TRUE(untouched(buffer));
  EXPECT_TRUE(untouched(length));

  // On success the whole record comes over.
  ASSERT_EQ(vykVuruGetTaskProgress(kGame, &progress), 0);
  auto whole = filled<VykVuruTaskProgress>();
  ASSERT_EQ(vykVuruDownloadGetProgress(kGame, &whole), 0);
  // Two getters giving byte-equal records shows that the whole record is copied, including any
  // padding.
  EXPECT_EQ(std::memcmp(&progress, &whole, sizeof whole), 0);
  // The low two bits of the status read 1 for the waiting tasks written with state 1, and 0 after
  // a stop.
  EXPECT_EQ(whole.status & 3u, 1u);
  EXPECT_EQ(whole.totalLength, 5000u);
  ASSERT_EQ(vykVuruGetTaskProgressByContentId(kVuruContentId, &whole), 0);
  EXPECT_EQ(std::memcmp(&progress, &whole, sizeof whole), 0);
  ASSERT_EQ(vykVuruGetTaskInfoValueInt(kGame, VYK_VURU_TASK_INFO_TOTAL_LENGTH, &value), 0);
  EXPECT_EQ(value, 5000);
  ASSERT_EQ(vykVuruGetTaskUserId(kUpload, &user), 0);
  EXPECT_EQ(user, 5);
  ASSERT_EQ(vykVuruDownloadFindTaskByContentId(kVuruPatchContentId, VYK_VURU_TASK_SUB_TYPE_GAME_PATCH, &found), 0);
  EXPECT_EQ(found, kPatch);
  ASSERT_EQ(vykVuruDownloadGetTaskInfo(kGame, &info), 0);
  EXPECT_EQ(info.title[0], '\0');
  int32_t active = -1;
  uint32_t standby = 0;
  ASSERT_EQ(vykVuruGetActiveTaskCount(&active), 0);
  EXPECT_EQ(active, 0);
  ASSERT_EQ(vykVuruGetTaskCountInStandbyMode(&standby), 0);
  // All three stored tasks are in standby and none is active.
  EXPECT_EQ(standby, 3u);
}

TEST_F(ForwardTest, TextsAreCopiedUpToTheBufferWithoutATerminatingZero) {
  const std::string id = kVuruContentId;
  // The copy length is min(size, 36). For example, size 4 gives "AB12" with length 4, and size 64
  // copies all 36 characters without adding a terminating zero.
  for (uint32_t size : {1u, 4u, 36u, 64u}) {
    SCOPED_TRACE(size);
    // One extra byte past the given size also lets the check below catch a write just beyond the
    // buffer.
    std::vector<char> buffer(size + 1, '#');
    uint32_t length = 999;
    ASSERT_EQ(vykVuruGetTaskInfoValueString(kGame, VYK_VURU_TASK_INFO_CONTENT_ID, buffer.data(), size, &length), 0);
    const uint32_t n = size < id.size() ? size : static_cast<uint32_t>(id.size());
    EXPECT_EQ(length, n);
    EXPECT_EQ(std::string(buffer.data(), n), id.substr(0, n));
    // Nothing is written past the copied characters.
    for (size_t i = n; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], '#') << i;
  }
  char title[16];
  uint32_t length = 0;
  ASSERT_EQ(vykVuruGetTaskInfoValueStringIndex(kGame, 0, VYK_VURU_TASK_INFO_TITLE_ID, title, sizeof title, &length), 0);
  EXPECT_EQ(std::string(title, length), kVuruTitleId);
}

// Only the game and the patch task are listed, in that order. The upload task is not among the
// entries found.
TEST_F(ForwardTest, TheListUsesItsOwnArrayAndCopiesOnlyTheEntriesFound) {
  const auto list = [](uint32_t offset, uint32_t limit, uint32_t* count, VykVuruQueryTaskResult* out) {
    return vykVuruDownloadQueryTask(offset, limit, static_cast<VykVuruTaskSubType>(0),
                                    VYK_VURU_TASK_SORT_ORDER_NORMAL, VYK_VURU_TASK_FILTER_ALL, count, out);
  };
  std::vector<VykVuruQueryTaskResult> out(130);
  const auto reset = [&] { std::memset(out.data(), kFill, out.size() * sizeof out[0]); };
  uint32_t count = 77;
  reset();
  // A limit of 129 is refused with kInvalid, leaving the count and the array untouched; 128 is
  // accepted.
  EXPECT_EQ(list(0, 129, &count, out.data()), kInvalid);
  EXPECT_EQ(count, 77u);
  EXPECT_TRUE(untouched(out[0]));

  // The limit is the most entries; only the tasks found are written.
  ASSERT_EQ(list(0, 128, &count, out.data()), 0);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(out[0].taskId, kGame);
  EXPECT_EQ(out[1].taskId, kPatch);
  EXPECT_TRUE(untouched(out[2]));
  reset();
  // Offset 1 with limit 1 skips the game task and returns only the patch task.
  ASSERT_EQ(list(1, 1, &count, out.data()), 0);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(out[0].taskId, kPatch);
  EXPECT_TRUE(untouched(out[1]));
  reset();
  count = 77;
  // A zero limit, or an offset past the two found tasks, gives a count of 0 and writes no entries.
  ASSERT_EQ(list(0, 0, &count, out.data()), 0);
  EXPECT_EQ(count, 0u);
  ASSERT_EQ(list(5, 10, &count, out.data()), 0);
  EXPECT_EQ(count, 0u);
  EXPECT_TRUE(untouched(out[0]));
}

TEST_F(ForwardTest, TheListUpdateIsNotImplemented) {
  // The update prints a notice and reports kNotSupported.
  const std::string out = stdoutOf([] { EXPECT_EQ(vykVuruDownloadUpdateDLList(), kNotSupported); });
  EXPECT_EQ(out, "[VykVuru] vykVuruDownloadUpdateDLList are not implemented yet.\n");
}

// Each variant zeroes only the records it is given a pointer to. records[4] is never passed and
// guards against a write past the fourth record. Calls with all records null still succeed.
TEST_F(ForwardTest, BitmapInformationZeroesOnlyTheRecordsGiven) {
  using Info = VykVuruQavelPfsBitmapInfo;
  using Call = std::function<int32_t(Info*, Info*, Info*, Info*)>;
  const int anchor = 0;
  const struct Case {
    const char* name;
    Call call;
  } cases[] = {
      {"plain", [&](Info* a, Info* b, Info* c, Info* d) { return vykVuruQavelGetPfsBitmapInfo(&anchor, a, b, c, d); }},
      {"hard disk", [](Info* a, Info* b, Info* c, Info* d) {
         return vykVuruQavelGetPfsBitmapInfoToMountHdd(nullptr, a, b, c, d);
       }},
      {"disc", [](Info* a, Info* b, Info* c, Info* d) {
         return vykVuruQavelGetPfsBitmapInfoToMountDisc(nullptr, nullptr, a, b, c, d);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Info records[5];
    std::memset(records, kFill, sizeof records);
    // The second and the fifth are not given.
    ASSERT_EQ(c.call(&records[0], nullptr, &records[2], &records[3]), 0);
    const Info zero{};
    for (int i : {0, 2, 3}) EXPECT_EQ(std::memcmp(&records[i], &zero, sizeof zero), 0) << i;
    EXPECT_TRUE(untouched(records[1]));
    EXPECT_TRUE(untouched(records[4]));
    EXPECT_EQ(c.call(nullptr, nullptr, nullptr, nullptr), 0);
  }
  Info record = filled<Info>();
  // The plain variant refuses a null first argument and writes nothing, while the hard disk and
  // disc variants accept null there.
  EXPECT_EQ(vykVuruQavelGetPfsBitmapInfo(nullptr, &record, &record, &record, &record), kInvalid);
  EXPECT_TRUE(untouched(record));
}

TEST_F(ForwardTest, ControlFunctionsReachTheirTasks) {
  VykVuruTaskProgress p{};
  EXPECT_EQ(vykVuruDownloadStopTask(kGame), 0);
  ASSERT_EQ(vykVuruGetTaskProgress(kGame, &p), 0);
  // Stopping clears the low status bits to 0, and starting sets them back to 1, the waiting state.
  EXPECT_EQ(p.status & 3u, 0u);
  EXPECT_EQ(vykVuruStartTask(kGame), 0);
  ASSERT_EQ(vykVuruGetTaskProgress(kGame, &p), 0);
  EXPECT_EQ(p.status & 3u, 1u);
  EXPECT_EQ(vykVuruRequestTaskLock(kUnknown), kNoSuchTask);
  EXPECT_EQ(vykVuruRequestTaskLock(kGame), 0);
  EXPECT_EQ(vykVuruRequestTaskUnlock(kGame), 0);
  // A content id whose game download exists cannot be prohibited.
  EXPECT_EQ(vykVuruDownloadProhibitRegisterTask(kVuruContentId), static_cast<int32_t>(0x80990015u));
  EXPECT_EQ(vykVuruDownloadProhibitRegisterTask("AB1234-ABCD12345_00-OTHER00000000000"), 0);
  EXPECT_EQ(vykVuruDownloadPermitRegisterTask("AB1234-ABCD12345_00-OTHER00000000000"), 0);
  EXPECT_EQ(vykVuruDownloadRecoveryQavelTask("x"), 0);
  const VykVuruUnregisterParam badType{7, nullptr, -1};
  // Unregister-all with an unaccepted type value returns kInvalid before anything is removed, so
  // the upload task can still be read.
  EXPECT_EQ(vykVuruUnregisterTaskAll(&badType), kInvalid);
  EXPECT_EQ(vykVuruGetTaskProgress(kUpload, &p), 0) << "nothing was removed";
}

// The reader checks that each progress record shows status 0 or 1 together with the game's length,
// and that the list always holds two tasks with the game first. Because the control thread's last
// call is a start and it is joined before the final read, the task ends up waiting.
TEST_F(ForwardTest, TwoThreadsOnTheSameTaskEachGetWholeAnswers) {
  // One thread stops and starts the task while the other reads it.
  std::atomic<int> failures{0};
  std::thread control([&] {
    for (int i = 0; i < 50; ++i) {
      if (vykVuruStopTask(kGame) != 0) ++failures;
      if (vykVuruStartTask(kGame) != 0) ++failures;
    }
  });
  for (int i = 0; i < 50; ++i) {
    VykVuruTaskProgress p{};
    if (vykVuruGetTaskProgress(kGame, &p) != 0) ++failures;
    // Stopped or waiting, never anything else, and always the same task.
    if ((p.status & 3u) > 1u || p.totalLength != 5000u) ++failures;
    VykVuruQueryTaskResult list[4];
    uint32_t count = 0;
    if (vykVuruDownloadQueryTask(0, 4, static_cast<VykVuruTaskSubType>(0), VYK_VURU_TASK_SORT_ORDER_NORMAL,
                                 VYK_VURU_TASK_FILTER_ALL, &count, list) != 0 ||
        count != 2u || list[0].taskId != kGame)
      ++failures;
  }
  control.join();
  EXPECT_EQ(failures.load(), 0);
  VykVuruTaskProgress p{};
  ASSERT_EQ(vykVuruGetTaskProgress(kGame, &p), 0);
  EXPECT_EQ(p.status & 3u, 1u);
}

}  // namespace
