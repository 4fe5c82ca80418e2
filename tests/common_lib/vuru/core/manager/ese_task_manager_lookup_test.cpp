// Lookups by content id, title id and Qavel task id; the running and
// standby counts; information values; the fetch hold; the registration
// prohibition; and the small Qavel operations.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "common_lib/vuru/core/qavel/ese_qavel_ut.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_file_ut.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_ut.h"
#include "manager_fixture.h"
#include "support/free_space_double.h"

namespace vyk::test {
namespace {

// Another content id, of another title.
constexpr const char* kOtherContent = "AB1234-WXYZ99999_00-0123456789ABCDEF";
// Title id of kOtherContent, so title lookups and content lookups for it name the same tasks: 7,
// 8, 9 and 11.
constexpr const char* kOtherTitle = "WXYZ99999";
// kContentId but for its last character.
constexpr const char* kNearContent = "AB1234-ABCD12345_00-0123456789ABCDEG";

// Takes the record by value and overwrites keys 116 and 124, so the caller's record stays
// unchanged and one builder can serve several tasks.
Record ofContent(Record r, const char* contentId, const char* titleId) {
  r[116] = RecordValue::str(contentId);
  r[124] = RecordValue::str(titleId);
  return r;
}

// Eleven stored tasks in ascending id order; several share kContentId or kOtherContent, so each
// first-match lookup must choose between candidates.
class Lookup : public ManagerTest {
 protected:
  // Records must be stored before start() so the manager loads them at start-up.
  void SetUp() override {
    ManagerTest::SetUp();
    store(1, dl(6, kWaiting));
    store(2, dl(12, kWaiting));
    store(3, dl(7, kWaiting));
    store(4, dl(8, kWaiting));
    // A system update never compares its content id.
    store(5, with(dl(5, kWaiting), {{112, RecordValue::i32(0)}, {116, RecordValue::str(kContentId)}}));
    // Task 6 is the only task here that is both a Qavel task and of kContentId, so the Qavel
    // lookups by kContentId and kTitleId both expect 6.
    store(6, qv(2));
    // Finished task 7 comes before waiting task 8 of the same content; lookups that accept
    // finished tasks stop at 7, and the active-only lookup goes on to 8.
    store(7, ofContent(dl(6, kFinished, 4), kOtherContent, kOtherTitle));
    store(8, ofContent(dl(7, kWaiting), kOtherContent, kOtherTitle));
    store(9, ofContent(qv(4), kOtherContent, kOtherTitle));
    store(10, up(kWaiting));
    // Qavel type 3 is not restored at start-up; startQavelTask brings it.
    store(11, ofContent(qv(3), kOtherContent, kOtherTitle));
    start();
  }
};

TEST_F(Lookup, EachLookupTakesTheFirstTaskItsPredicateAccepts) {
  // Maps a miss to -1 so the table can hold found ids and misses alike; t is read only when the
  // call reports a find.
  auto id = [](bool found, const ese::EseTask* t) { return found ? t->getTaskId() : -1; };
  // Takes a pointer to member function, so the three content-id lookups with the same signature
  // share one harness.
  auto byContent = [&](bool (EseTaskManager::*f)(const char*, ese::EseTask*&), const char* c) {
    ese::EseTask* t = nullptr;
    bool found = (manager().*f)(c, t);
    return id(found, t);
  };
  auto bySub = [&](const char* c, int32_t sub) {
    ese::EseTask* t = nullptr;
    bool found = manager().findDownloadTaskByContentId(c, sub, t);
    return id(found, t);
  };
  auto qavelById = [&](int32_t taskId) {
    ese::EseTaskQavel* t = nullptr;
    bool found = manager().findQavelTask(taskId, t);
    return id(found, t);
  };
  auto qavelByContent = [&](const char* c) {
    ese::EseTaskQavel* t = nullptr;
    bool found = manager().findQavelTask(c, t);
    return id(found, t);
  };
  using M = EseTaskManager;
  // Each case runs its lookup lazily through std::function. Lookups scan in id order, so "sub type
  // 7 takes 7 or 12" gets 2: task 2 (sub type 12) comes before task 3 (sub type 7).
  const struct {
    const char* what;
    std::function<int32_t()> lookup;
    int32_t want;
  } cases[] = {
      {"download", [&] { return byContent(&M::findDownloadTask, kContentId); }, 1},
      {"download, other content", [&] { return byContent(&M::findDownloadTask, kOtherContent); }, 7},
      {"download, near content", [&] { return byContent(&M::findDownloadTask, kNearContent); }, -1},
      {"download, not a content id", [&] { return byContent(&M::findDownloadTask, "ABCD12345"); }, -1},
      {"download, null", [&] { return byContent(&M::findDownloadTask, nullptr); }, -1},
      {"sub type 6 takes 6 or 12", [&] { return bySub(kContentId, 6); }, 1},
      {"sub type 7 takes 7 or 12", [&] { return bySub(kContentId, 7); }, 2},
      {"sub type 8 takes 8 only", [&] { return bySub(kContentId, 8); }, 4},
      {"sub type 5 searches nothing", [&] { return bySub(kContentId, 5); }, -1},
      {"sub type 0 searches nothing", [&] { return bySub(kContentId, 0); }, -1},
      {"sub type 12 searches nothing", [&] { return bySub(kContentId, 12); }, -1},
      {"sub type 6, other content: finished game", [&] { return bySub(kOtherContent, 6); }, 7},
      {"game and add-on", [&] { return byContent(&M::findDownloadTaskGameAndGameAc, kContentId); }, 1},
      {"game and add-on, finished counts",
       [&] { return byContent(&M::findDownloadTaskGameAndGameAc, kOtherContent); }, 7},
      {"active game and add-on skips finished",
       [&] { return byContent(&M::findDownloadTaskActiveGameAndGameAc, kOtherContent); }, 8},
      {"Qavel by id", [&] { return qavelById(6); }, 6},
      {"Qavel by id, a download", [&] { return qavelById(1); }, -1},
      {"Qavel by id, absent", [&] { return qavelById(77); }, -1},
      {"Qavel by content", [&] { return qavelByContent(kContentId); }, 6},
      {"Qavel by content, other", [&] { return qavelByContent(kOtherContent); }, 9},
      {"Qavel by content, invalid", [&] { return qavelByContent("x"); }, -1},
  };
  // The case label is streamed into the failure message, so a failing row names itself.
  for (const auto& c : cases) EXPECT_EQ(c.lookup(), c.want) << c.what;
}

TEST_F(Lookup, TitleIdLookupsOfQavelTasks) {
  int32_t id = -1;
  EXPECT_EQ(manager().findQavelTaskId(kTitleId, &id), 0);
  EXPECT_EQ(id, 6);
  EXPECT_EQ(manager().findQavelTaskId(kOtherTitle, &id), 0);
  EXPECT_EQ(id, 9);
  // Reset so the two failing calls below are seen to leave the output untouched.
  id = -1;
  EXPECT_EQ(manager().findQavelTaskId("ABCD1234", &id), ese::kEseErrNoSuchTask);
  EXPECT_EQ(manager().findQavelTaskId(nullptr, &id), ese::kEseErrInvalidArgument);
  EXPECT_EQ(id, -1);

  // Only Qavel type 3 is a debugger's task.
  EXPECT_EQ(manager().findDebuggerQavelTaskId(kOtherTitle, &id), ese::kEseErrNoSuchTask);
  EXPECT_EQ(manager().findDebuggerQavelTaskId(nullptr, &id), ese::kEseErrInvalidArgument);
  // Starting task 11 brings the type 3 task into the manager; before this call, the debugger
  // lookup for kOtherTitle finds nothing.
  ASSERT_EQ(manager().startQavelTask(11, false), 0);
  EXPECT_EQ(manager().findDebuggerQavelTaskId(kOtherTitle, &id), 0);
  EXPECT_EQ(id, 11);

  // Cancel is first forbidden directly on task 6, so allowCancelQavelTask(kTitleId) is seen to
  // lift it through the title-id lookup.
  ese::EseTask* qavel = task(6);
  qavel->ProhibitCancel();
  EXPECT_FALSE(qavel->CanCancel());
  EXPECT_EQ(manager().allowCancelQavelTask(kTitleId), 0);
  EXPECT_TRUE(qavel->CanCancel());
  EXPECT_EQ(manager().allowCancelQavelTask("ZZZZ00000"), ese::kEseErrNoSuchTask);
  EXPECT_EQ(manager().allowCancelQavelTask(nullptr), ese::kEseErrInvalidArgument);
}

TEST_F(Lookup, OwnerAndParameterWord) {
  // Preset so the failed lookup of unknown task 77 is seen to leave it at 5.
  int32_t user = 5;
  EXPECT_EQ(EseTaskManager::get_user_id(77, &user), ese::kEseErrNoSuchTask);
  EXPECT_EQ(user, 5);
  EXPECT_EQ(EseTaskManager::get_user_id(1, &user), 0);
  // Compared against the task's own getUserId, so the static call is checked to pass that value
  // through.
  int32_t want = -2;
  task(1)->getUserId(&want);
  EXPECT_EQ(user, want);
  // getParam returns the task's parameter word as the task itself reports it.
  VykVuruTaskParam word = 0;
  EXPECT_EQ(manager().getParam(8, &word), 0);
  EXPECT_EQ(word, task(8)->getParam());
  EXPECT_EQ(manager().getParam(77, &word), ese::kEseErrNoSuchTask);
  // Returns 0 here whatever text it gets.
  EXPECT_EQ(EseTaskManager::remove_applied_patch("anything"), 0);
}

// ---- Counts -----------------------------------------------------------------

class Counts : public ManagerTest {};

TEST_F(Counts, StandbyCountsNetworkTransfersAUserWaitsFor) {
  // Per the labels, only waiting transfers count. Stopped and finished tasks, download sub type 9,
  // a Qavel task without transfer and non-transferring or disc updates are not counted.
  const struct {
    const char* what;
    Record record;
    bool counted;
  } cases[] = {
      {"network Qavel, waiting", qv(2), true},
      {"network Qavel, stopped", qv(2, kStopped), false},
      {"Qavel without transfer", qv(4), false},
      {"game, waiting", dl(6, kWaiting), true},
      {"add-on, waiting", dl(7, kWaiting), true},
      {"patch, waiting", dl(8, kWaiting), true},
      {"automatic, waiting", dl(12, kWaiting), true},
      {"game, stopped", dl(6, kStopped), false},
      {"game, finished", dl(6, kFinished, 4), false},
      {"other download sub type", dl(9, kWaiting), false},
      {"network system update transferring", zub(0, kWaiting, 2), true},
      {"network system update not transferring", zub(0, kWaiting, 0), false},
      {"system update from disc, finished", zub(1, kFinished, 2), false},
      {"upload, waiting", up(kWaiting), true},
      {"upload, stopped", up(kStopped), false},
  };
  // Each case starts from an empty task folder and its own initialize/shutdown pair, so no task
  // from an earlier case is counted.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    removeTree(root_.host("/user/vuru"));
    root_.mkdirs("/user/vuru/task");
    store(1, c.record);
    // initialize(false) loads the single stored record; the count is taken without starting
    // workers.
    ASSERT_EQ(EseTaskManager::initialize(false), 0);
    ASSERT_NE(task(1), nullptr);
    // 99 is neither expected answer, so a call that leaves the output unset cannot pass.
    uint32_t count = 99;
    EXPECT_EQ(EseTaskManager::get_task_count_in_standby_mode(&count), 0);
    EXPECT_EQ(count, c.counted ? 1u : 0u);
    // Required before the next case's initialize.
    EseTaskManager::shutdown();
  }
}

TEST_F(Counts, ActiveCountIsTheRunningTasks) {
  // Five stored tasks: four waiting ones can run, and task 5 is stopped.
  for (int32_t id = 1; id <= 3; ++id) store(id, dl(6, kWaiting));
  store(4, up(kWaiting));
  store(5, dl(6, kStopped));
  start();
  // Before startup no worker runs anything, so the active count is 0.
  int32_t count = -1;
  EXPECT_EQ(EseTaskManager::get_active_task_count(&count), 0);
  EXPECT_EQ(count, 0);
  // Gate actors hold each run open until released, which keeps tasks 1 to 4 running while counted.
  ese::EseTask::setActorFactory(&GateAct::make, &gates_);
  ASSERT_EQ(EseTaskManager::startup(), 0);
  // Only waiting tasks start, so the count is 4 and stopped task 5 is left out.
  for (int32_t id = 1; id <= 4; ++id) ASSERT_TRUE(gates_.waitStarted(id));
  EXPECT_EQ(EseTaskManager::get_active_task_count(&count), 0);
  EXPECT_EQ(count, 4);
  // Releasing one gate lets task 2 finish, which drops the count from 4 to 3.
  gates_.release(2);
  ASSERT_TRUE(waitState(task(2), kFinished));
  EXPECT_EQ(EseTaskManager::get_active_task_count(&count), 0);
  EXPECT_EQ(count, 3);
}

// ---- Information values ------------------------------------------------------

class Values : public ManagerTest {
 protected:
  // Task 1 carries every key the value table reads. Task 2 carries only key 129 with value 2,
  // which must not read back as a set flag.
  void SetUp() override {
    ManagerTest::SetUp();
    Record r = dl(8, kWaiting);
    r[500] = RecordValue::i32(2);
    r[123] = RecordValue::u64(0x1'0000'0002ull);
    r[129] = RecordValue::i32(1);
    r[112] = RecordValue::i32(2);
    r[118] = RecordValue::u64(0xABCDEF0123ull);
    r[132] = RecordValue::str("01.05");
    r[306] = RecordValue::str("https://up.example.invalid/1");
    r[307] = RecordValue::str("");
    // Item keys repeat at a stride of 32 from 5000, so item 1's URL is at key 5032 and its size at
    // 5034.
    for (int i = 0; i < 2; ++i) {
      r[5000 + 32 * i] = RecordValue::str("http://pkg.example.invalid/" + std::to_string(i));
      r[5001 + 32 * i] = RecordValue::str("/user/patch/ABCD12345/" + std::to_string(i));
      r[5002 + 32 * i] = RecordValue::u64(1000 + i);
      r[5011 + 32 * i] = RecordValue::i32(-1);  // read back zero-extended
      r[5012 + 32 * i] = RecordValue::i32(0x300 + i);
    }
    store(1, r);
    store(2, with(dl(7, kWaiting), {{129, RecordValue::i32(2)}}));
    start();
  }
};

TEST_F(Values, IntegerValuesByIdAndIndex) {
  constexpr int32_t kBad = ese::kEseErrInvalidArgument, kAbsent = ese::kEseErrKeyAbsent;
  // Index is checked against 0..31. Indexes 2 to 31 name items the record lacks (absent), while 32
  // is invalid. Single-valued ids such as 5 take index 0 only.
  const struct {
    int32_t task, valueId;
    uint32_t index;
    int32_t rc;
    int64_t value;  // 7777 untouched
  } cases[] = {
      {1, 3, 0, 0, 2},
      {1, 5, 0, 0, 0x1'0000'0002ll},
      {1, 7, 0, 0, 1},
      {2, 7, 0, 0, 0},  // a stored 2 is no flag
      {1, 9, 0, 0, 2},
      {1, 12, 1, 0, 1001},
      {1, 13, 1, 0, 0xFFFFFFFFll},
      {1, 14, 0, 0, 0x300},
      {1, 16, 0, 0, 0xABCDEF0123ll},
      {1, 12, 2, kAbsent, 7777},
      {1, 12, 31, kAbsent, 7777},
      {1, 12, 32, kBad, 7777},
      {1, 5, 1, kBad, 7777},
      {2, 3, 0, kAbsent, 7777},
      {1, 17, 0, kBad, 7777},
      {1, -1, 0, kBad, 7777},
      {1, 0, 0, kBad, 7777},   // a text value
      {1, 15, 0, kBad, 7777},  // a text value
      {77, 5, 0, ese::kEseErrNoSuchTask, 7777},
      {77, 17, 0, kBad, 7777},
  };
  // Each case starts from 7777, so failing cases prove the output untouched.
  for (const auto& c : cases) {
    int64_t value = 7777;
    EXPECT_EQ(EseTaskManager::get_task_info_value_int(c.task, c.valueId, &value, c.index), c.rc)
        << "task " << c.task << " value " << c.valueId << " index " << c.index;
    EXPECT_EQ(value, c.value) << "task " << c.task << " value " << c.valueId << " index " << c.index;
  }
}

// Task 77 with bad value id 17 gives an invalid argument rather than no-such-task, so the id is
// checked before the task is looked up.
TEST_F(Values, TextValuesByIdAndIndex) {
  constexpr int32_t kBad = ese::kEseErrInvalidArgument;
  const struct {
    int32_t task, valueId;
    uint32_t index;
    int32_t rc;
    const char* value;  // "old" untouched
  } cases[] = {
      {1, 0, 0, 0, kTitleId},
      {1, 1, 0, 0, "old"},  // an empty text leaves the string
      {1, 2, 0, 0, "https://up.example.invalid/1"},
      {1, 4, 0, 0, "http://pkg.example.invalid/0"},
      {1, 8, 0, 0, "01.05"},
      {1, 10, 1, 0, "http://pkg.example.invalid/1"},
      {1, 11, 1, 0, "/user/patch/ABCD12345/1"},
      {1, 15, 0, 0, kContentId},
      {1, 10, 32, kBad, "old"},
      {1, 0, 1, kBad, "old"},
      {1, 3, 0, kBad, "old"},
      {1, 16, 0, kBad, "old"},
      {1, 10, 5, ese::kEseErrKeyAbsent, "old"},
      {2, 8, 0, ese::kEseErrKeyAbsent, "old"},
      {77, 0, 0, ese::kEseErrNoSuchTask, "old"},
  };
  for (const auto& c : cases) {
    // Starts as "old" so a value that writes nothing shows up as "old".
    ese::esestring text("old");
    EXPECT_EQ(EseTaskManager::get_task_info_value_string(c.task, c.valueId, &text, c.index), c.rc)
        << "value " << c.valueId << " index " << c.index;
    EXPECT_STREQ(text.c_str(), c.value) << "value " << c.valueId << " index " << c.index;
  }
}

// Shared with fakeFreeSpace; each case sets both values before its query.
int32_t s_freeRc = 0;
uint64_t s_freeBytes = 0;
// Writes the byte count only on success and always returns the staged code, so failures leave the
// caller's output alone.
int32_t fakeFreeSpace(const char*, uint64_t* freeBytes) {
  if (s_freeRc == 0) *freeBytes = s_freeBytes;
  return s_freeRc;
}

// Task 0x4242 is never stored, yet value 6 still answers. The result is the free space minus the
// reserve, floored at zero: reserve+5000 gives 5000, and 10 bytes gives 0.
TEST_F(Values, FreeSpaceForAnyTaskIdAtTheReserve) {
  vyk::test::free_space::use(&fakeFreeSpace);
  constexpr uint64_t kReserve = ese::EseFileUT::kFreeSpaceReserve;
  const struct {
    int32_t rc;
    uint64_t bytes;
    int32_t wantRc;
    int64_t want;
  } cases[] = {
      {0, kReserve + 5000, 0, 5000},
      {0, kReserve + 1, 0, 1},
      {0, kReserve, 0, 0},
      {0, 10, 0, 0},
      {static_cast<int32_t>(0x80020005u), 0, static_cast<int32_t>(0x80020005u), 7777},
  };
  for (const auto& c : cases) {
    s_freeRc = c.rc;
    s_freeBytes = c.bytes;
    int64_t value = 7777;
    EXPECT_EQ(EseTaskManager::get_task_info_value_int(0x4242, 6, &value, 0), c.wantRc);
    EXPECT_EQ(value, c.want) << c.bytes;
  }
  // Restores the real free-space query so later tests do not read the fake.
  vyk::test::free_space::use(nullptr);
}

// ---- Fetch hold ------------------------------------------------------------

TEST_F(Counts, AHeldTaskIsNotFetchedUntilReleased) {
  // Both tasks are waiting; only task 1 will be held back from fetching.
  store(1, dl(6, kWaiting));
  store(2, dl(6, kWaiting));
  start();
  // The hold is taken before startup, so no worker can fetch task 1 at any point. Unknown ids are
  // refused.
  EXPECT_EQ(EseTaskManager::task_fetch_lock(1), 0);
  EXPECT_EQ(EseTaskManager::task_fetch_lock(77), ese::kEseErrNoSuchTask);
  ese::EseTask::setActorFactory(&GateAct::make, &gates_);
  ASSERT_EQ(EseTaskManager::startup(), 0);
  // Task 2 is the only one started, because task 1 is held.
  ASSERT_TRUE(gates_.waitStarted(2));
  gates_.release(2);
  ASSERT_TRUE(waitState(task(2), kFinished));
  // A start wakes a worker, which still passes the held task over.
  EXPECT_EQ(EseTaskManager::start_download_task(1), 0);
  ASSERT_TRUE(waitState(task(2), kFinished));
  // After the start request, task 1 has still never started and stays waiting.
  EXPECT_EQ(gates_.startedCount(1), 0);
  EXPECT_EQ(task(1)->getState(), kWaiting);
  // Released twice: the count stays at zero, and the next start runs it.
  EXPECT_EQ(EseTaskManager::task_fetch_unlock(1), 0);
  EXPECT_EQ(EseTaskManager::task_fetch_unlock(1), 0);
  EXPECT_EQ(EseTaskManager::task_fetch_unlock(77), ese::kEseErrNoSuchTask);
  // With the hold lifted, this start request lets a worker fetch and run task 1.
  EXPECT_EQ(EseTaskManager::start_download_task(1), 0);
  EXPECT_TRUE(gates_.waitStarted(1));
}

// ---- Registration prohibition ----------------------------------------------------

TEST_F(Counts, OneContentIdIsProhibitedAtATime) {
  // This task (sub type 12, of kOtherContent) is what makes the later prohibition of kOtherContent
  // a duplicate.
  store(1, ofContent(dl(12, kWaiting), kOtherContent, kOtherTitle));
  start();
  EseTaskManager& m = manager();
  EXPECT_EQ(EseTaskManager::prohibit_register_task(kContentId), 0);
  EXPECT_TRUE(m.isProhibitedRegisterTask(kContentId));
  EXPECT_FALSE(m.isProhibitedRegisterTask(kNearContent));
  // kContentId minus its last character is not prohibited, so the match is on the whole string,
  // not on a prefix.
  EXPECT_FALSE(m.isProhibitedRegisterTask("AB1234-ABCD12345_00-0123456789ABCDE"));
  // Null is answered false rather than matched.
  EXPECT_FALSE(m.isProhibitedRegisterTask(nullptr));
  // Permitting another content id keeps the first.
  EXPECT_EQ(EseTaskManager::permit_register_task(kNearContent), 0);
  EXPECT_TRUE(m.isProhibitedRegisterTask(kContentId));
  // A second prohibition replaces the first.
  EXPECT_EQ(EseTaskManager::prohibit_register_task(kNearContent), 0);
  EXPECT_FALSE(m.isProhibitedRegisterTask(kContentId));
  EXPECT_TRUE(m.isProhibitedRegisterTask(kNearContent));
  // A content id with a game download (here an automatic one) is refused
  // and nothing stays prohibited.
  EXPECT_EQ(EseTaskManager::prohibit_register_task(kOtherContent), ese::kEseErrDuplicate);
  EXPECT_FALSE(m.isProhibitedRegisterTask(kOtherContent));
  EXPECT_FALSE(m.isProhibitedRegisterTask(kNearContent));
  // Permitting when nothing is prohibited still returns 0.
  EXPECT_EQ(EseTaskManager::permit_register_task(kNearContent), 0);
}

TEST_F(Counts, ProhibitionFromTwoThreads) {
  start();
  EseTaskManager& m = manager();
  std::atomic<bool> done{false};
  // Reads run concurrently with the loop below, checking that a reader never sees a value made of
  // parts of both ids.
  std::thread checker([&] {
    while (!done.load()) {
      m.isProhibitedRegisterTask(kContentId);
      m.isProhibitedRegisterTask(kNearContent);
      // Never a mix of the two texts.
      EXPECT_FALSE(m.isProhibitedRegisterTask("AB1234-ABCD12345_00-0123456789ABCDE"));
    }
  });
  // The last pass, i = 1999, prohibits kContentId (1999 % 2 is 1) and permits kContentId (1999 % 3
  // is 1).
  for (int i = 0; i < 2000; ++i) {
    m.prohibitRegisterTask(i % 2 ? kContentId : kNearContent);
    m.permitRegisterTask(i % 3 ? kContentId : kNearContent);
  }
  // The checker is stopped and joined before the final state is read.
  done.store(true);
  checker.join();
  // The last permit named the last prohibited id.
  EXPECT_FALSE(m.isProhibitedRegisterTask(kContentId));
  EXPECT_FALSE(m.isProhibitedRegisterTask(kNearContent));
}

// ---- Qavel operations ------------------------------------------------------

class QavelOps : public ManagerTest {};

TEST_F(QavelOps, ACreatedQavelTaskTheQueueRefusesKeepsItsFolder) {
  // The Qavel queue takes 1000 unfinished tasks.
  Record game = gameForQavel(kWaiting);
  // Task 1 is the game record that createQavelTask(1) builds from.
  store(1, game);
  // One record, copied: records name no task id inside.
  store(2, qv(2));
  // Copies task 2's folder into ids 3 to 1001, giving 1000 Qavel tasks (ids 2 to 1001) that fill
  // the queue.
  for (int32_t id = 3; id <= 1001; ++id)
    std::filesystem::copy(root_.host(folder(2)), root_.host(folder(id)));
  start();
  ese::EseTaskQavel* last = nullptr;
  // Confirms all 1000 copies were loaded before the create is attempted.
  ASSERT_TRUE(manager().findQavelTask(1001, last));
  // Standard output is captured to check the refusal message.
  testing::internal::CaptureStdout();
  int32_t rc = manager().createQavelTask(1);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(rc, ese::kEseErrQueueFull);
  EXPECT_NE(out.find("Could not add new Qavel task.\n"), std::string::npos);
  // The folder for the next id, 1002, is created and left in place even though the queue refuses
  // the task.
  EXPECT_TRUE(root_.exists(folder(1002)));
  // The refused task is neither known to the manager nor announced by any event.
  EXPECT_EQ(task(1002), nullptr);
  EXPECT_TRUE(heardEvents().empty());
}

TEST_F(QavelOps, CreatedQavelTaskJoinsTheQavelQueue) {
  store(1, gameForQavel(kWaiting));
  store(2, dl(6, kWaiting));
  start();
  EXPECT_LT(manager().createQavelTask(2), 0);  // no Qavel keys in its record
  EXPECT_LT(manager().createQavelTask(77), 0);
  // The new Qavel task gets id 3, after the two stored tasks, and appears in the download list.
  ASSERT_EQ(manager().createQavelTask(1), 0);
  EXPECT_EQ(listed(true), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(task(3)->getType(), kQavel);
  EXPECT_EQ(static_cast<ese::EseTaskQavel*>(task(3))->getQavelType(), 2);
}

TEST_F(QavelOps, TheDiscCopyCannotBeStoppedWithoutADisc) {
  store(1, qv(1));
  start();
  // Without a disc the stop is refused, and task 1 stays stopped.
  EXPECT_EQ(manager().stopBdCopy(kTitleId), ese::kEseErrNotAllowed);
  EXPECT_EQ(task(1)->getState(), kStopped);
  // After Terminate, the same call reports that the disc copy is not initialized.
  ese::EseBdCopy::Terminate();
  EXPECT_EQ(manager().stopBdCopy(kTitleId), ese::kEseErrNotInitialized);
  // Initialized again so later tests find it as they expect.
  ASSERT_EQ(ese::EseBdCopy::Initialize(), 0);
}

TEST_F(QavelOps, LanguageMaskAndProgress) {
  store(1, qv(2));
  store(2, dl(6, kWaiting));
  start();
  auto* q = static_cast<ese::EseTaskQavel*>(task(1));
  // Only Qavel task 1 takes the system language bit into its appended mask.
  manager().updateQavelLanguageMask(1);
  EXPECT_EQ(q->getAppendedLanguageMask(), ese::EseQavelUT::getSystemLanguageBit());
  manager().updateQavelLanguageMask(2);  // not a Qavel task: nothing happens
  // Unknown id 77 is ignored as well; the call has no result to check.
  manager().updateQavelLanguageMask(77);

  // Both structures start zeroed, so the byte comparison also covers padding.
  VykVuruTaskProgress p{}, want{};
  ASSERT_EQ(manager().getQavelProgress(kContentId, &p), 0);
  ASSERT_EQ(q->getProgress(&want), 0);
  // Looking up by content id yields the same bytes as the task's own getProgress.
  EXPECT_EQ(std::memcmp(&p, &want, sizeof p), 0);
  EXPECT_EQ(manager().getQavelProgress(kNearContent, &p), ese::kEseErrNoSuchTask);
  EXPECT_EQ(manager().getQavelProgress("bad", &p), ese::kEseErrNoSuchTask);
}

TEST_F(QavelOps, PrioritizingAddOnsGivesThemTheHighestPriority) {
  // Task 1 is stored with priority 9; the others have none set.
  store(1, with(dl(7, kWaiting), {{108, RecordValue::u64(9)}}));
  store(2, dl(12, kWaiting));
  store(3, dl(6, kWaiting));
  store(4, ofContent(dl(7, kWaiting), kOtherContent, kOtherTitle));
  start();
  // After the call, add-on task 1 and sub type 12 task 2 of kTitleId share 9, the largest stored
  // priority. Game task 3 and task 4 of another title keep 0.
  manager().prioritizeDownloadGameAc(ese::esestring(kTitleId));
  EXPECT_EQ(task(1)->getPriority(), 9u);
  EXPECT_EQ(task(2)->getPriority(), 9u);
  EXPECT_EQ(task(3)->getPriority(), 0u);
  EXPECT_EQ(task(4)->getPriority(), 0u);
}

// Without running workers nobody would ever run the task: the start
// returns at once instead of holding the global lock, and another
// thread's query gets through.
TEST_F(QavelOps, StartingAQavelTaskWithoutWorkersDoesNotHoldTheEngine) {
  store(1, qv(2, kStopped));
  // Task 2's priority 4 is the highest stored, so starting task 1 is expected to give it 5.
  store(2, with(qv(2), {{108, RecordValue::u64(4)}}));
  start();
  // If the start call were to block, the signal ends the test process after 60 seconds instead of
  // letting it hang.
  alarm(60);
  // Preset to 1 so the later 0 can only come from the call itself.
  std::atomic<int32_t> started{1};
  std::thread starter([&] {
    // callLocked runs the start while holding the manager's global lock.
    started = EseTaskManager::callLocked([](EseTaskManager& m) { return m.startQavelTask(1, true); });
  });
  int32_t count = -1;
  // This query from the main thread must complete while the starter thread is still in flight.
  EXPECT_EQ(EseTaskManager::get_active_task_count(&count), 0);
  // Join first, then cancel the alarm, since the start has returned by then.
  starter.join();
  alarm(0);
  EXPECT_EQ(started.load(), 0);
  EXPECT_EQ(task(1)->getState(), kWaiting);
  EXPECT_EQ(task(1)->getPriority(), 5u);
  EXPECT_EQ(storedPriority(1), 5u);
  // After this start, task 1 can no longer be cancelled.
  EXPECT_FALSE(task(1)->CanCancel());
  // Neither queued nor stored.
  EXPECT_LT(manager().startQavelTask(0x99, false), 0);
}

TEST_F(QavelOps, StartingAQavelTaskWaitsUntilAWorkerRunsIt) {
  store(1, qv(2, kStopped));
  for (int32_t id = 2; id <= 6; ++id) store(id, dl(6, kWaiting));
  // Five waiting downloads occupy the workers; each start is confirmed before going on.
  startWorkers();
  for (int32_t id = 2; id <= 6; ++id) ASSERT_TRUE(gates_.waitStarted(id));
  // Every worker is busy: the lowest-priority run is pushed back.
  ASSERT_EQ(manager().startQavelTask(1, false), 0);
  EXPECT_EQ(task(1)->getState(), kRunning);
  EXPECT_TRUE(gates_.waitStarted(1));
  // One of the downloads went back to waiting with its priority.
  int waiting = 0;
  for (int32_t id = 2; id <= 6; ++id) waiting += task(id)->getState() == kWaiting;
  EXPECT_EQ(waiting, 1);
  // Already running: only the priority rises.
  uint64_t before = task(1)->getPriority();
  EXPECT_EQ(manager().startQavelTask(1, false), 0);
  EXPECT_EQ(task(1)->getPriority(), before + 1);
}

// A run that is over before the wait looks still ends it.
TEST_F(QavelOps, ARunThatEndsAtOnceEndsTheWait) {
  store(1, qv(2, kStopped));
  // The scripted run returns 0 right away, so it can end before the start call begins waiting.
  script_.results = {0};
  ese::EseTask::setActorFactory(&ScriptedAct::make, &script_);
  start();
  ASSERT_EQ(EseTaskManager::startup(), 0);
  // Must return 0 and not hang; afterwards the task is no longer waiting.
  EXPECT_EQ(EseTaskManager::callLocked([](EseTaskManager& m) { return m.startQavelTask(1, false); }),
            0);
  EXPECT_NE(task(1)->getState(), kWaiting);
}

// A shutdown request ends the wait for a task no worker will take (the
// request is for good: a child process makes it).
TEST_F(QavelOps, AShutdownRequestEndsTheWait) {
  // Task 1 is stopped, so only startQavelTask would queue it.
  store(1, qv(2, kStopped));
  ese::EseTask::setActorFactory(&GateAct::make, &gates_);
  start();
  // Flushed so output buffered before the fork is not written twice, once by each process.
  fflush(stdout);
  // The request is permanent, so it is made in a child process that exits afterwards, leaving the
  // parent's manager untouched.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(60);
    // The held task can never be fetched; only the request ends the wait.
    if (EseTaskManager::task_fetch_lock(1) != 0 || EseTaskManager::startup() != 0) ::_exit(3);
    ese::EseUT::requestShutdown();
    int32_t rc =
        EseTaskManager::callLocked([](EseTaskManager& m) { return m.startQavelTask(1, false); });
    // The workers end at the request: join them before leaving.
    EseTaskManager::shutdown();
    ::_exit(rc == ese::kEseErrCancelled ? 0 : 1);
  }
  int status = 0;
  // The parent only checks that the child exited normally with code 0.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace vyk::test
