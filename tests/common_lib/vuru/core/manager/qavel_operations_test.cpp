// The task manager's play-while-installing operations: by task id, by
// content id (open), by title id, the task list, and the queue check.
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "common_lib/vuru/core/vyk_vuru.h"
#include "qavel_fixture.h"

// What the launched-application set answers in this test program.
namespace {
// Answer returned by the launched-application lookup defined below. QavelByTask's SetUp and the
// end of the open test both set it back to kEseErrNotSupported, so tests that do not change it see
// that failure.
int32_t g_launchedAnswer = ese::kEseErrNotSupported;
// Text copied out by the lookup, but only when g_launchedAnswer is 0.
std::string g_launchedContentId;
}  // namespace

// Defined here for this test program. It copies g_launchedContentId into contentId only on an
// answer of 0, and it returns the answer either way. A failing answer therefore leaves contentId
// as the caller passed it.
int32_t ese::EseAppUT::GetApplicationLaunchedContentId(esestring* contentId) {
  if (g_launchedAnswer == 0) contentId->assign(g_launchedContentId.c_str());
  return g_launchedAnswer;
}

namespace vyk::test {
namespace {

// The open test stores task 2 under this content id. It expects an empty launched content id to
// find that task.
constexpr const char* kDummyContent = "AA0000-HOGE90000_00-QAVELDUMMY000000";
// Neither title fixture gives this title to any task, so lookups by it answer kEseErrNoSuchTask.
// The list test stores task 2 under it.
constexpr const char* kOtherTitle = "WXYZ99999";

// Takes the record by value and returns the copy with key 116 holding the content id and key 124
// the title id. The snapshot test uses the same two keys for these texts.
Record ofContent(Record r, const char* contentId, const char* titleId) {
  r[116] = RecordValue::str(contentId);
  r[124] = RecordValue::str(titleId);
  return r;
}

// The arguments of the operations by task id, made on the engine heap
// of the test that uses them.
struct Args {
  // Chunk ids 0 and 1, handed to every operation that takes chunk ids.
  ese::EseQavelChunkIds chunks{0, 1};
  ese::EseQavelLocusList locus;
  ese::EseQavelToDoList todo;
  // One Args is shared by every operation in a loop, so an operation may see output values left by
  // the one before it.
  int64_t eta = 0;
  int32_t speed = 0;
  uint64_t mask = 0, size = 0;
  VykQavelProgress progress{};
};

// One operation by task id, as the command layer calls it.
struct ByTask {
  // Shown by SCOPED_TRACE and in failure messages. The refusal test also skips the operation whose
  // name is "close" by comparing this text.
  const char* name;
  // Invoked inside locked(), so the qaVel member is reached through EseTaskManager::callLocked
  // rather than through the static qavel_ form.
  std::function<int32_t(EseTaskManager&, int32_t taskId, Args&)> call;
};

// Builds the fourteen operations afresh on each call. Each lambda passes fixed extra values: to-do
// maximum 5, prefetch locus 3, speed 2, mask 4 and a null next-chunk pointer.
// TheTaskIsFoundBeforeTheOtherArgumentIsChecked shows locus 3, speed 2 and the null pointer being
// accepted, so with a model attached, the result these calls return comes from the model.
std::vector<ByTask> byTaskOperations() {
  return {
      {"close", [](EseTaskManager& m, int32_t id, Args&) { return m.qaVelClose(id); }},
      {"locus", [](EseTaskManager& m, int32_t id, Args& a) { return m.qaVelGetLocus(id, a.chunks, a.locus); }},
      {"set to-do", [](EseTaskManager& m, int32_t id, Args& a) { return m.qaVelSetToDoList(id, a.todo); }},
      {"get to-do", [](EseTaskManager& m, int32_t id, Args& a) { return m.qaVelGetToDoList(id, a.todo, 5); }},
      {"prefetch", [](EseTaskManager& m, int32_t id, Args& a) { return m.qaVelPrefetch(id, a.chunks, 3); }},
      {"eta", [](EseTaskManager& m, int32_t id, Args& a) { return m.qaVelGetEta(id, a.chunks, &a.eta); }},
      {"set speed", [](EseTaskManager& m, int32_t id, Args&) { return m.qaVelSetInstallSpeed(id, 2); }},
      {"get speed", [](EseTaskManager& m, int32_t id, Args& a) { return m.qaVelGetInstallSpeed(id, &a.speed); }},
      {"set mask", [](EseTaskManager& m, int32_t id, Args&) { return m.qaVelSetLanguageMask(id, 4); }},
      {"get mask", [](EseTaskManager& m, int32_t id, Args& a) { return m.qaVelGetLanguageMask(id, &a.mask); }},
      {"next chunk", [](EseTaskManager& m, int32_t id, Args&) { return m.qaVelRequestNextChunk(id, nullptr); }},
      {"progress",
       [](EseTaskManager& m, int32_t id, Args& a) { return m.qaVelGetProgress(id, a.chunks, &a.progress); }},
      {"total", [](EseTaskManager& m, int32_t id, Args& a) { return m.qaVelGetTotalSize(id, a.chunks, &a.size); }},
      {"transferred",
       [](EseTaskManager& m, int32_t id, Args& a) { return m.qaVelGetTransferredSize(id, a.chunks, &a.size); }},
  };
}

// Reads key 411 of the task's parameters as a bool and returns whatever get leaves in flag, which
// starts false. The suspension test reads the flag through it after suspend and after resume.
bool readFlag(int32_t taskId) {
  bool flag = false;
  ese::EseParamExtraction::get(taskId, 411, flag);
  return flag;
}

// Hands body to EseTaskManager::callLocked and returns body's result. Tests use it for the member
// qaVel calls and the static qavel_ functions directly.
int32_t locked(const std::function<int32_t(EseTaskManager&)>& body) {
  return EseTaskManager::callLocked(body);
}

class QavelByTask : public QavelTest {
 protected:
  // The launched answer is reset first so that nothing inside these tests finds a task through the
  // launched-application set. The id must exceed 1 because task 1 is the game download, which
  // serves as the non-Qavel task below.
  void SetUp() override {
    QavelTest::SetUp();
    g_launchedAnswer = ese::kEseErrNotSupported;
    id_ = qavelOfGame();
    ASSERT_GT(id_, 1);
  }
  int32_t id_ = -1;
};

// Checks the order of the first two checks for every operation. A non-Qavel task (1) and an
// unknown id (999) both give kQNoTask. A Qavel task with nothing attached gives kQNoModel, so the
// task is looked up before the model is asked for.
TEST_F(QavelByTask, EveryOperationNeedsAKnownTaskAndItsModel) {
  Args a;
  for (const ByTask& op : byTaskOperations()) {
    SCOPED_TRACE(op.name);
    // The game download is no Qavel task; 999 is nothing at all.
    EXPECT_EQ(locked([&](EseTaskManager& m) { return op.call(m, 1, a); }), kQNoTask);
    EXPECT_EQ(locked([&](EseTaskManager& m) { return op.call(m, 999, a); }), kQNoTask);
    EXPECT_EQ(locked([&](EseTaskManager& m) { return op.call(m, id_, a); }), kQNoModel);
  }
  // The snapshot by task asks the model too.
  EXPECT_EQ(EseTaskManager::qavel_snapshot(id_, "/user/data/vyk_coredumps/a"), kQNoModel);
}

// An unknown id gives kQNoTask even when the other argument is bad. For example, prefetch(999,
// locus 4) answers kQNoTask, while prefetch(id_, locus 4) answers kQLocus.
TEST_F(QavelByTask, TheTaskIsFoundBeforeTheOtherArgumentIsChecked) {
  const ese::EseQavelChunkIds chunkIds{0, 1};
  AnsweringModel model;
  attach(id_, model);
  // Loci 1, 4 and -1 are refused; 0, 2 and 3 are accepted further down.
  const int8_t badLocus[] = {1, 4, -1};
  for (int8_t locus : badLocus) {
    EXPECT_EQ(EseTaskManager::qavel_prefetch(999, chunkIds, locus), kQNoTask) << int(locus);
    EXPECT_EQ(EseTaskManager::qavel_prefetch(id_, chunkIds, locus), kQLocus) << int(locus);
  }
  // Speeds 3, -1 and INT32_MAX are refused; 0, 1 and 2 are accepted below.
  for (int32_t speed : {3, -1, 0x7fffffff}) {
    EXPECT_EQ(EseTaskManager::qavel_set_install_speed(999, speed), kQNoTask) << speed;
    EXPECT_EQ(EseTaskManager::qavel_set_install_speed(id_, speed), kQSpeed) << speed;
  }
  int reserved = 0;
  EXPECT_EQ(EseTaskManager::qavel_request_next_chunk(999, &reserved), kQNoTask);
  // A non-null reserved pointer is refused with kQInvalid. The null pointer passed at the end of
  // this test is accepted.
  EXPECT_EQ(EseTaskManager::qavel_request_next_chunk(id_, &reserved), kQInvalid);
  // AnsweringModel counts each call that reaches it in calls.
  EXPECT_EQ(model.calls.load(), 0) << "a refused request never reaches the model";

  // The accepted values do.
  for (int8_t locus : {0, 2, 3}) {
    EXPECT_EQ(EseTaskManager::qavel_prefetch(id_, chunkIds, locus), 0);
    // The accepted locus reaches the model unchanged, and so does the speed below.
    EXPECT_EQ(model.lastLocus, locus);
  }
  for (int32_t speed : {0, 1, 2}) {
    EXPECT_EQ(EseTaskManager::qavel_set_install_speed(id_, speed), 0);
    EXPECT_EQ(model.lastSpeed, speed);
  }
  EXPECT_EQ(EseTaskManager::qavel_request_next_chunk(id_, nullptr), 0);
}

// Every operation except close passes the model's failure through the same translation. Each case
// pairs what the model answers with what the operation must return.
TEST_F(QavelByTask, TheModelsRefusalsComeBackInTheQavelSpace) {
  Args a;
  struct Case {
    uint32_t answer;
    uint32_t expected;
  };
  // Read from the table: 0x80990003 comes back as 0x80B20003 and 0x80990006 as 0x80B2000E.
  // 0x80990005, 0x80990019, 0x80B20011 and 0xFFFFFFFB all come back as 0x80B20001. 0x80B2000C and
  // 0x80B20010 come back unchanged.
  const Case cases[] = {
      {0x80990003u, 0x80B20003u}, {0x80990004u, 0x80B20004u}, {0x80990005u, 0x80B20001u},
      {0x80990006u, 0x80B2000Eu}, {0x80990007u, 0x80B2000Fu}, {0x80990008u, 0x80B20002u},
      {0x80990019u, 0x80B20001u}, {0x80B2000Cu, 0x80B2000Cu}, {0x80B20010u, 0x80B20010u},
      {0x80B20011u, 0x80B20001u}, {0xFFFFFFFBu, 0x80B20001u},
  };
  AnsweringModel model;
  attach(id_, model);
  for (const Case& c : cases) {
    model.answer = static_cast<int32_t>(c.answer);
    for (const ByTask& op : byTaskOperations()) {
      // Close is left out of this table; ResultsOfAnAttachedModel checks that it returns 0 with a
      // model attached.
      if (std::string(op.name) == "close") continue;
      EXPECT_EQ(static_cast<uint32_t>(locked([&](EseTaskManager& m) { return op.call(m, id_, a); })),
                c.expected)
          << op.name << " " << std::hex << c.answer;
    }
  }
  // A result of 0 or more passes unchanged.
  model.answer = 7;
  ese::EseQavelLocusList locus;
  // A non-negative answer such as 7 is returned as it is, not folded to 0.
  EXPECT_EQ(EseTaskManager::qavel_get_locus(id_, a.chunks, locus), 7);
}

// AnsweringModel's fixed outputs are an eta of 77 and progress of 5 out of 9. The total-size call
// reports the 9 and the transferred-size call the 5.
TEST_F(QavelByTask, ResultsOfAnAttachedModel) {
  const ese::EseQavelChunkIds chunkIds{0, 1};
  AnsweringModel model;
  attach(id_, model);
  EXPECT_EQ(EseTaskManager::qavel_close(id_), 0);
  int64_t eta = 0;
  EXPECT_EQ(EseTaskManager::qavel_get_eta(id_, chunkIds, &eta), 0);
  EXPECT_EQ(eta, 77);
  VykQavelProgress progress{};
  EXPECT_EQ(EseTaskManager::qavel_get_progress(id_, chunkIds, &progress), 0);
  EXPECT_EQ(progress.progressSize, 5u);
  EXPECT_EQ(progress.totalSize, 9u);
  uint64_t size = 0;
  EXPECT_EQ(locked([&](EseTaskManager& m) { return m.qaVelGetTotalSize(id_, chunkIds, &size); }), 0);
  EXPECT_EQ(size, 9u);
  EXPECT_EQ(locked([&](EseTaskManager& m) { return m.qaVelGetTransferredSize(id_, chunkIds, &size); }), 0);
  EXPECT_EQ(size, 5u);
  // The snapshot by task answers the model's refusal of a file name.
  model.answer = ese::kEseErrNotAllowed;
  // A kEseErrNotAllowed answer from the model becomes kVykQavelErrBusy, and kEseErrRefused becomes
  // 0x80B20002.
  EXPECT_EQ(EseTaskManager::qavel_snapshot(id_, "x"), kVykQavelErrBusy);
  model.answer = ese::kEseErrRefused;
  EXPECT_EQ(static_cast<uint32_t>(EseTaskManager::qavel_snapshot(id_, "x")), 0x80B20002u);
  // Without its model the task is still there, but closed.
  detach(id_);
  // Once detached, close answers kQNoModel rather than kQNoTask, so the task entry outlives its
  // model.
  EXPECT_EQ(EseTaskManager::qavel_close(id_), kQNoModel);
}

// Uses the engine's own EseQavel, set up by fill(model, 1000). In this setup, chunk id 1000 counts
// as out of range and a 1001-entry list counts as too long.
TEST_F(QavelByTask, TheEnginesModelChecksWhatItIsGiven) {
  const ese::EseQavelChunkIds chunkIds{0, 1};
  ese::EseQavel model;
  fill(model, 1000);
  attach(id_, model);
  // The list has 1001 entries with ids 0 to 1000, all with locus 3. Even though id 1000 is out of
  // range, the answer is kQListSize, so the length check comes before the id checks.
  ese::EseQavelToDoList todo(1001);
  for (uint16_t i = 0; i < todo.size(); ++i) todo[i] = {i, 3, 0};
  EXPECT_EQ(EseTaskManager::qavel_set_todo_list(id_, todo), kQListSize);
  // Shrinking to 3 keeps entries 0, 1 and 2. Setting entry 2's id to 0 then repeats entry 0's id.
  todo.resize(3);
  todo[2].chunkId = 0;
  EXPECT_EQ(EseTaskManager::qavel_set_todo_list(id_, todo), kQChunkId) << "repeated chunk id";
  todo[2] = {1000, 3, 0};
  EXPECT_EQ(EseTaskManager::qavel_set_todo_list(id_, todo), kQChunkId) << "chunk id out of range";
  // Each of these loci is refused with kQLocus, while locus 2 on the next line is accepted.
  for (int8_t locus : {1, 4, -1, 127}) {
    todo[2] = {2, locus, 0};
    EXPECT_EQ(EseTaskManager::qavel_set_todo_list(id_, todo), kQLocus) << int(locus);
  }
  todo[2] = {2, 2, 9};
  ASSERT_EQ(EseTaskManager::qavel_set_todo_list(id_, todo), 0);
  ese::EseQavelToDoList back;
  // A maximum of 1001 is refused with kQListSize, while 1000 returns the three stored entries. A
  // maximum of 0 succeeds with an empty list.
  EXPECT_EQ(EseTaskManager::qavel_get_todo_list(id_, back, 1001), kQListSize);
  ASSERT_EQ(EseTaskManager::qavel_get_todo_list(id_, back, 1000), 0);
  ASSERT_EQ(back.size(), 3u);
  EXPECT_EQ(back[2].chunkId, 2);
  EXPECT_EQ(back[2].locus, 2);
  EXPECT_EQ(back[2].reserved, 9) << "the reserved byte is carried";
  back.clear();
  ASSERT_EQ(EseTaskManager::qavel_get_todo_list(id_, back, 0), 0);
  EXPECT_TRUE(back.empty());

  int64_t eta = 0;
  EXPECT_EQ(EseTaskManager::qavel_get_eta(id_, chunkIds, &eta), 0);
  // With no estimator, the engine's model reports INT64_MAX.
  EXPECT_EQ(eta, INT64_MAX) << "no estimator";
  // A mask of 0 is refused; 6 is stored and read back unchanged.
  EXPECT_EQ(EseTaskManager::qavel_set_language_mask(id_, 0), kQInvalid);
  uint64_t mask = 0;
  EXPECT_EQ(EseTaskManager::qavel_set_language_mask(id_, 6), 0);
  EXPECT_EQ(EseTaskManager::qavel_get_language_mask(id_, &mask), 0);
  EXPECT_EQ(mask, 6u);
  ese::EseQavelChunkIds repeated{3, 3};
  ese::EseQavelLocusList locus;
  // A chunk id repeated in a locus query gives kQChunkId, as it does in a to-do list.
  EXPECT_EQ(EseTaskManager::qavel_get_locus(id_, repeated, locus), kQChunkId);
  // It writes no snapshot by file name, and the snapshot by task says so.
  root_.mkdirs("/user/data/vyk_coredumps");
  EXPECT_EQ(EseTaskManager::qavel_snapshot(id_, "/user/data/vyk_coredumps/a.xml"), kVykQavelErrBusy);
  EXPECT_FALSE(root_.exists("/user/data/vyk_coredumps/a.xml"));
}

// ---- open --------------------------------------------------------------

class QavelOpen : public QavelTest {};

// Task 1 has the fixture's content id and task 2 has kDummyContent. A failing launched answer
// comes back as it is and leaves id at -1. On success the task is found by content id. An empty
// content id selects task 2. Any other id gives kQNoModel.
TEST_F(QavelOpen, TheLaunchedApplicationsContentIdFindsTheTask) {
  store(1, qv(2));
  store(2, ofContent(qv(2), kDummyContent, "HOGE90000"));
  start();
  int32_t id = -1;
  struct Case {
    int32_t answer;
    const char* contentId;
    int32_t expected;
    int32_t id;
  };
  const Case cases[] = {
      {ese::kEseErrNotSupported, "", ese::kEseErrNotSupported, -1},  // this system's answer
      {ese::kEseErrNotInitialized, "", ese::kEseErrNotInitialized, -1},
      {0, kContentId, 0, 1},
      {0, "", 0, 2},  // the dummy content id: host emulation
      {0, "AB1234-ABCD12345_00-0123456789ABCDEG", kQNoModel, -1},
      {0, "not a content id", kQNoModel, -1},
  };
  for (const Case& c : cases) {
    g_launchedAnswer = c.answer;
    g_launchedContentId = c.contentId;
    id = -1;
    EXPECT_EQ(EseTaskManager::qavel_open(&id, nullptr), c.expected) << c.contentId;
    EXPECT_EQ(id, c.id) << c.contentId;
  }
  // The body takes the content id it is given.
  EXPECT_EQ(locked([&](EseTaskManager& m) { return m.qaVelOpen(&id, kDummyContent); }), 0);
  EXPECT_EQ(id, 2);
  EXPECT_EQ(locked([&](EseTaskManager& m) { return m.qaVelOpen(&id, nullptr); }), kQNoModel);
  // Restores the failing answer so later tests do not find tasks through the launched set.
  g_launchedAnswer = ese::kEseErrNotSupported;
}

// ---- by title id ---------------------------------------------------------

class QavelByTitle : public QavelTest {
 protected:
  // Unlike QavelByTask, this SetUp neither resets g_launchedAnswer nor asserts on the id.
  void SetUp() override {
    QavelTest::SetUp();
    id_ = qavelOfGame();
  }
  int32_t id_ = -1;
};

// Lookup by title returns the engine's own codes: kEseErrInvalidArgument for null and
// kEseErrNoSuchTask for unknown titles. The operations by title answer a null title with kQInvalid
// instead, but they keep kEseErrNoSuchTask for an unknown title.
TEST_F(QavelByTitle, LookupErrorsComeBackUnconverted) {
  int32_t found = -1;
  EXPECT_EQ(EseTaskManager::qavel_find_task(nullptr, &found), ese::kEseErrInvalidArgument);
  EXPECT_EQ(EseTaskManager::qavel_find_task(kOtherTitle, &found), ese::kEseErrNoSuchTask);
  // "ABCD1234" is kTitleId without its last character. Finding no task for it shows that the match
  // is not by prefix.
  EXPECT_EQ(EseTaskManager::qavel_find_task("ABCD1234", &found), ese::kEseErrNoSuchTask);
  ASSERT_EQ(EseTaskManager::qavel_find_task(kTitleId, &found), 0);
  EXPECT_EQ(found, id_);

  bool flag = true;
  uint32_t queued = 99;
  const std::vector<std::pair<const char*, std::function<int32_t(EseTaskManager&, const char*)>>> ops = {
      {"suspend", [](EseTaskManager& m, const char* t) { return m.qaVelSuspend(t); }},
      {"resume", [](EseTaskManager& m, const char* t) { return m.qaVelResume(t); }},
      {"is suspended", [&](EseTaskManager& m, const char* t) { return m.qaVelIsSuspended(t, &flag); }},
      {"next chunks", [&](EseTaskManager& m, const char* t) { return m.qaVelRequestNextChunks(t, 2, &queued); }},
      {"snapshot by host", [](EseTaskManager& m, const char* t) { return m.qaVelCreateSnapshot(t, "/x"); }},
      {"snapshot", [](EseTaskManager& m, const char* t) { return m.qaVelSnapshot(t, "/x"); }},
      {"revert initial", [](EseTaskManager& m, const char* t) { return m.qaVelRevertToInitialState(t, "s"); }},
      {"revert snapshot", [](EseTaskManager& m, const char* t) { return m.qaVelRevertToSnapshot(t, "f"); }},
      {"revert full", [](EseTaskManager& m, const char* t) { return m.qaVelRevertToFullState(t, "s", 1); }},
  };
  for (const auto& [name, op] : ops) {
    SCOPED_TRACE(name);
    EXPECT_EQ(locked([&](EseTaskManager& m) { return op(m, nullptr); }), kQInvalid);
    EXPECT_EQ(locked([&](EseTaskManager& m) { return op(m, kOtherTitle); }), ese::kEseErrNoSuchTask);
  }
  EXPECT_TRUE(flag);
  // Neither output was written by the failed calls; both still hold their starting values.
  EXPECT_EQ(queued, 99u);
  // The second text of the revert operations and the snapshots is checked too.
  EXPECT_EQ(locked([&](EseTaskManager& m) { return m.qaVelRevertToInitialState(kTitleId, nullptr); }), kQInvalid);
  EXPECT_EQ(locked([&](EseTaskManager& m) { return m.qaVelRevertToSnapshot(kTitleId, nullptr); }), kQInvalid);
  EXPECT_EQ(locked([&](EseTaskManager& m) { return m.qaVelRevertToFullState(kTitleId, nullptr, 1); }), kQInvalid);
  EXPECT_EQ(locked([&](EseTaskManager& m) { return m.qaVelCreateSnapshot(kTitleId, nullptr); }), kQInvalid);
  EXPECT_EQ(EseTaskManager::qavel_snapshot(kTitleId, nullptr), kQInvalid);
}

// Empty texts pass the null checks. Once the task is found, each revert operation answers
// kEseErrNotSupported.
TEST_F(QavelByTitle, RevertingIsNotSupportedOnceTheTaskIsFound) {
  EXPECT_EQ(locked([&](EseTaskManager& m) { return m.qaVelRevertToInitialState(kTitleId, ""); }), ese::kEseErrNotSupported);
  EXPECT_EQ(locked([&](EseTaskManager& m) { return m.qaVelRevertToSnapshot(kTitleId, ""); }), ese::kEseErrNotSupported);
  EXPECT_EQ(locked([&](EseTaskManager& m) { return m.qaVelRevertToFullState(kTitleId, "", 0); }), ese::kEseErrNotSupported);
}

TEST_F(QavelByTitle, NextChunksByTitle) {
  uint32_t queued = 99;
  // A count of 0 does nothing at all, whatever the title.
  EXPECT_EQ(EseTaskManager::qavel_request_next_chunk_by_host(kOtherTitle, 0, &queued), 0);
  EXPECT_EQ(EseTaskManager::qavel_request_next_chunk_by_host(kTitleId, 0, nullptr), 0);
  // The null title is refused even with a count of 0. So the title's null check runs before the
  // count-of-0 shortcut, and the title lookup comes after that shortcut.
  EXPECT_EQ(EseTaskManager::qavel_request_next_chunk_by_host(nullptr, 0, &queued), kQInvalid);
  EXPECT_EQ(EseTaskManager::qavel_request_next_chunk_by_host(kTitleId, 3, &queued), kQNoModel);
  AnsweringModel model;
  attach(id_, model);
  EXPECT_EQ(EseTaskManager::qavel_request_next_chunk_by_host(kTitleId, 3, &queued), 0);
  // With a count of 3, AnsweringModel's default answer leaves queued at 4.
  EXPECT_EQ(queued, 4u);
  // The positive model answer is reported as 0.
  model.answer = 5;  // a positive answer reads as done
  EXPECT_EQ(EseTaskManager::qavel_request_next_chunk_by_host(kTitleId, 3, &queued), 0);
  model.answer = ese::kEseErrNotSupported;
  // The engine's kEseErrNotSupported comes back as kVykQavelErrNotSupported.
  EXPECT_EQ(EseTaskManager::qavel_request_next_chunk_by_host(kTitleId, 3, &queued), kVykQavelErrNotSupported);
  // The engine's own model queues nothing and leaves the count alone.
  ese::EseQavel engine;
  fill(engine, 4);
  attach(id_, engine);
  queued = 99;
  // Attaching the engine model to the same id replaces AnsweringModel for the calls below.
  EXPECT_EQ(EseTaskManager::qavel_request_next_chunk_by_host(kTitleId, 3, &queued), 0);
  EXPECT_EQ(queued, 99u);
}

// Suspend and resume write key 411 of the task's record and notify the listeners. The listener
// hears them in call order. qaVelIsSuspended reads the flag back.
TEST_F(QavelByTitle, SuspensionIsKeptInTheRecordAndToldToTheTasksListeners) {
  bool suspended = true;
  ASSERT_EQ(locked([&](EseTaskManager& m) { return m.qaVelIsSuspended(kTitleId, &suspended); }), 0);
  EXPECT_FALSE(suspended) << "never suspended";
  SuspendListener listener;
  qavel(id_)->AddTaskQavelListener(&listener);
  ASSERT_EQ(locked([&](EseTaskManager& m) { return m.qaVelSuspend(kTitleId); }), 0);
  EXPECT_TRUE(readFlag(id_));
  ASSERT_EQ(locked([&](EseTaskManager& m) { return m.qaVelIsSuspended(kTitleId, &suspended); }), 0);
  EXPECT_TRUE(suspended);
  ASSERT_EQ(locked([&](EseTaskManager& m) { return m.qaVelResume(kTitleId); }), 0);
  EXPECT_FALSE(readFlag(id_));
  ASSERT_EQ(locked([&](EseTaskManager& m) { return m.qaVelIsSuspended(kTitleId, &suspended); }), 0);
  EXPECT_FALSE(suspended);
  // The listener is removed before the record is broken. From here on, only the return codes are
  // checked.
  qavel(id_)->RemoveTaskQavelListener(&listener);
  EXPECT_EQ(listener.heard, (std::vector<std::string>{"suspended", "resumed"}));
  // A record that cannot be written keeps the listeners uninformed.
  breakRecord(id_);
  // With the record broken, suspend fails with a negative code, while the read below still returns
  // 0 and reports false.
  EXPECT_LT(locked([&](EseTaskManager& m) { return m.qaVelSuspend(kTitleId); }), 0);
  ASSERT_EQ(locked([&](EseTaskManager& m) { return m.qaVelIsSuspended(kTitleId, &suspended); }), 0);
  EXPECT_FALSE(suspended) << "an unreadable flag reads as false";
}

// ---- list, chunk information, queue -------------------------------------

class QavelList : public QavelTest {};

// Task 1 is a waiting download and tasks 2 and 3 are Qavel tasks. Rows come in visit order and are
// cut at the maximum. The 0x5A fill shows which rows were written: a maximum of 0 writes none, 1
// writes only task 2, and 4 writes both Qavel rows.
TEST_F(QavelList, RowsFollowTheVisitOrderUpToTheMaximum) {
  store(1, dl(6, kWaiting));
  store(2, ofContent(qv(4), "AB1234-WXYZ99999_00-0123456789ABCDEF", kOtherTitle));
  store(3, qv(2));
  start();
  VykVuruQavelQueryTaskResult rows[4];
  std::memset(rows, 0x5A, sizeof rows);
  uint32_t n = 77;
  ASSERT_EQ(EseTaskManager::qavel_query_task(0, rows, &n), 0);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(static_cast<unsigned char>(rows[0].titleId[0]), 0x5Au) << "no row written";
  ASSERT_EQ(EseTaskManager::qavel_query_task(1, rows, &n), 0);
  ASSERT_EQ(n, 1u);
  EXPECT_EQ(rows[0].taskId, 2);
  EXPECT_EQ(static_cast<unsigned char>(rows[1].titleId[0]), 0x5Au);
  ASSERT_EQ(EseTaskManager::qavel_query_task(4, rows, &n), 0);
  ASSERT_EQ(n, 2u);
  EXPECT_EQ(rows[0].taskId, 2);
  EXPECT_STREQ(rows[0].titleId, kOtherTitle);
  EXPECT_EQ(rows[1].taskId, 3);
  EXPECT_STREQ(rows[1].titleId, kTitleId);

  // The function interface's own limits.
  EXPECT_EQ(vykVuruQavelQueryTask(0, rows, &n), ese::kEseErrInvalidArgument);
  EXPECT_EQ(vykVuruQavelQueryTask(2001, rows, &n), ese::kEseErrInvalidArgument);
  EXPECT_EQ(vykVuruQavelQueryTask(2, nullptr, &n), ese::kEseErrInvalidArgument);
  EXPECT_EQ(vykVuruQavelQueryTask(2, rows, nullptr), ese::kEseErrInvalidArgument);
  std::vector<VykVuruQavelQueryTaskResult> many(2000);
  EXPECT_EQ(vykVuruQavelQueryTask(2000, many.data(), &n), 0);
  EXPECT_EQ(n, 2u);
  int32_t found = -1;
  EXPECT_EQ(vykVuruQavelFindTask(nullptr, &found), ese::kEseErrInvalidArgument);
  EXPECT_EQ(vykVuruQavelFindTask(kTitleId, nullptr), ese::kEseErrInvalidArgument);
  EXPECT_EQ(vykVuruQavelFindTask(kTitleId, &found), 0);
  // kTitleId belongs to task 3, the only task stored through qv(2) alone.
  EXPECT_EQ(found, 3);
}

// Before start() there is no manager, so each call answers kEseErrNotInitialized. After start,
// chunk setup answers kEseErrNotSupported even when both texts are null.
TEST_F(QavelList, ChunkInformationAndTheQueueCheck) {
  // Without a manager.
  EXPECT_EQ(vykVuruQavelSetupChunkInfo("a", "b"), ese::kEseErrNotInitialized);
  EXPECT_EQ(vykVuruDownloadIsFullQueue(), ese::kEseErrNotInitialized);
  uint32_t n = 0;
  VykVuruQavelQueryTaskResult row{};
  EXPECT_EQ(vykVuruQavelQueryTask(1, &row, &n), ese::kEseErrNotInitialized);
  start();
  EXPECT_EQ(vykVuruQavelSetupChunkInfo("a", "b"), ese::kEseErrNotSupported);
  EXPECT_EQ(vykVuruQavelSetupChunkInfo(nullptr, nullptr), ese::kEseErrNotSupported);
  // The workers run at most five tasks, so the queue is never full.
  EXPECT_EQ(vykVuruDownloadIsFullQueue(), 0);
  // The member form agrees; it is turned into 0 or 1 because locked() returns int32_t.
  EXPECT_FALSE(locked([](EseTaskManager& m) { return m.isFullBgdlQueue() ? 1 : 0; }));
}

}  // namespace
}  // namespace vyk::test

namespace vyk::test {
namespace {

class QavelNullPointers : public QavelTest {};

// Each null output is refused with kQInvalid once the task is found, and an unknown id still gives
// kQNoTask first. The snapshot, which takes a null file name, is the only call that reaches the
// model.
TEST_F(QavelNullPointers, EveryOutputPointerIsCheckedOnceTheTaskIsFound) {
  const int32_t id = qavelOfGame();
  AnsweringModel model;
  attach(id, model);
  const ese::EseQavelChunkIds chunks{0};
  // With a null id pointer, the static open still answers with the launched set's current failure
  // code, kEseErrNotSupported. It does not answer kQInvalid.
  EXPECT_EQ(EseTaskManager::qavel_open(nullptr, nullptr), ese::kEseErrNotSupported) << "asks the set first";
  EXPECT_EQ(locked([&](EseTaskManager& m) { return m.qaVelOpen(nullptr, kContentId); }), kQInvalid);
  EXPECT_EQ(EseTaskManager::qavel_get_eta(id, chunks, nullptr), kQInvalid);
  EXPECT_EQ(EseTaskManager::qavel_get_eta(999, chunks, nullptr), kQNoTask);
  EXPECT_EQ(EseTaskManager::qavel_get_install_speed(id, nullptr), kQInvalid);
  EXPECT_EQ(EseTaskManager::qavel_get_language_mask(id, nullptr), kQInvalid);
  EXPECT_EQ(EseTaskManager::qavel_get_progress(id, chunks, nullptr), kQInvalid);
  EXPECT_EQ(locked([&](EseTaskManager& m) { return m.qaVelGetTotalSize(id, chunks, nullptr); }), kQInvalid);
  EXPECT_EQ(locked([&](EseTaskManager& m) { return m.qaVelGetTransferredSize(id, chunks, nullptr); }), kQInvalid);
  EXPECT_EQ(EseTaskManager::qavel_request_next_chunk_by_host(kTitleId, 1, nullptr), kQInvalid);
  EXPECT_EQ(EseTaskManager::qavel_find_task(kTitleId, nullptr), ese::kEseErrInvalidArgument);
  EXPECT_EQ(locked([&](EseTaskManager& m) { return m.qaVelIsSuspended(kTitleId, nullptr); }), kQInvalid);
  EXPECT_EQ(EseTaskManager::qavel_snapshot(id, nullptr), 0) << "the file name is the model's to check";
  uint32_t n = 5;
  VykVuruQavelQueryTaskResult row{};
  EXPECT_EQ(EseTaskManager::qavel_query_task(1, nullptr, &n), ese::kEseErrInvalidArgument);
  // The count is set to 0 even though the call fails on the null rows.
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(EseTaskManager::qavel_query_task(1, &row, nullptr), ese::kEseErrInvalidArgument);
  EXPECT_EQ(model.calls.load(), 1) << "only the snapshot reached the model";
}

}  // namespace
}  // namespace vyk::test
