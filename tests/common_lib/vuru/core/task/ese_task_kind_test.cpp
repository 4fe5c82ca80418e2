// The three task kinds: actions they build, matching, game events and the
// play-while-installing engine operations.
#include <thread>

#include "common_lib/vuru/core/qavel/ese_act_qavel.h"
#include "common_lib/vuru/core/qavel/ese_act_qavel_bd_copy.h"
#include "common_lib/vuru/core/task/ese_result.h"
#include "common_lib/vuru/core/transfer/eseAct/ese_act_download.h"
#include "common_lib/vuru/core/transfer/eseAct/ese_act_upload.h"
#include "task_fixture.h"

namespace vyk::test {
namespace {

using ese::EseTask;
constexpr int32_t kNoEngine = static_cast<int32_t>(0x80B20008u);

// Adds nothing to TaskTest; it only gives these tests their own suite name.
class KindTest : public TaskTest {};

// Passes when the task's new actor exists and is an A. The dynamic_cast also accepts any class
// derived from A, which is why the game case below adds a second check.
template <class A>
bool builds(EseTask* t) {
  ese::EseAct* act = t->createNewActor();
  bool ok = act != nullptr && dynamic_cast<A*>(act) != nullptr;
  // The caller owns the actor the task returns, so each check deletes it at once. Deleting a null
  // actor does nothing.
  delete act;
  return ok;
}

TEST_F(KindTest, CreateNewActorTable) {
  // type selects the task class: 1 download, 2 upload, 3 qavel. subType goes into the base record.
  // extra is written to key 300 for uploads and to key 410 for qavel tasks.
  struct Case {
    const char* name;
    int32_t type, subType, extra;  // extra: upload service or qavel type
    std::function<bool(EseTask*)> check;
  };
  // Passes when the task declines to build any actor for its record.
  auto none = [](EseTask* t) {
    ese::EseAct* a = t->createNewActor();
    delete a;
    return a == nullptr;
  };
  // Downloads pick their actor from subType alone; subType 9 gets none. Uploads with subType 11
  // also read key 300: 3 and 1 give different storage actors, and a missing key gives none. Qavel
  // tasks read key 410: 1 to 4 build actors and 5 does not.
  const Case cases[] = {
      {"update", 1, 5, 0, builds<ese::EseActDlZub>},
      {"game", 1, 6, 0, [](EseTask* t) { return builds<ese::EseActDlPkgGame>(t) && !builds<ese::EseActDlPkgGameAc>(t); }},
      {"add-on", 1, 7, 0, builds<ese::EseActDlPkgGameAc>},
      {"patch", 1, 8, 0, builds<ese::EseActDlPkgGamePatch>},
      {"package", 1, 12, 0, builds<ese::EseActDlPkgAuto>},
      {"download other", 1, 9, 0, none},
      {"savedata", 2, 10, 0, builds<ese::EseActUpSavedata>},
      {"storage 3", 2, 11, 3, builds<ese::EseActUpStorageTwitter>},
      {"storage 1", 2, 11, 1, builds<ese::EseActUpStorageFacebook>},
      {"storage absent", 2, 11, -1, none},
      {"disc copy", 3, 0, 1, builds<ese::EseActQavelBdCopy>},
      {"network", 3, 0, 2, builds<ese::EseActQavel>},
      {"emulation", 3, 0, 3, builds<ese::EseActQavelEmu>},
      {"network without transfer", 3, 0, 4, builds<ese::EseActQavel>},
      {"qavel other", 3, 0, 5, none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case restores into folder 0x50. Clearing it first keeps the previous case's saved state
    // from being read back into this one.
    removeTree(root_.host(folder(0x50)));
    Record r = baseRecord(c.type, c.subType);
    // The "storage absent" case uses extra -1, which leaves key 300 out of the record entirely
    // rather than storing -1.
    if (c.type == 2 && c.extra >= 0) r[300] = RecordValue::i32(c.extra);
    // Qavel tasks always get key 410, even for the unknown value 5.
    if (c.type == 3) r[410] = RecordValue::i32(c.extra);
    EseTask* t = nullptr;
    if (c.type == 1) t = restored<ese::EseTaskDownload>(0x50, r);
    if (c.type == 2) t = restored<ese::EseTaskUpload>(0x50, r);
    if (c.type == 3) t = restored<ese::EseTaskQavel>(0x50, r);
    EXPECT_TRUE(c.check(t));
    EseTask::Release(t);
  }
}

// A disc copy's record without its play-while-installing keys: the
// action stops at the first one missing.
TEST_F(KindTest, DiscCopyActionWithoutItsKeysAnswersTheRecordsCode) {
  // Only the kind (3/0) and the disc-copy value in key 410 are set. None of the keys the copy
  // action needs later are present.
  Record r = baseRecord(3, 0);
  r[410] = RecordValue::i32(1);
  EseTask* t = restored<ese::EseTaskQavel>(0x51, r);
  ese::EseAct* act = t->createNewActor();
  ASSERT_NE(act, nullptr);
  // The action fails on the first absent key with the record layer's own code. Its retry count
  // stays at zero.
  EXPECT_EQ(act->execute(), ese::kEseErrKeyAbsent);
  EXPECT_EQ(act->getRetryCount(), 0);
  delete act;
  EseTask::Release(t);
}

// Both matchers answer true for game (6), add-on (7), patch (8) and package (12) downloads and for
// qavel tasks. They answer false for updates (5) and savedata uploads (10), even though keys 116
// and 124 hold the same ids there.
TEST_F(KindTest, ContentAndTitleIdMatching) {
  ese::EseTaskContentId same, other;
  ASSERT_EQ(same.Assign(kContentId), 0);
  // Assign must succeed, so the mismatch checked below compares two well-formed content ids.
  ASSERT_EQ(other.Assign("AB1234-ABCD12345_00-0123456789ABCDEG"), 0);
  struct Case { int32_t type, subType; bool matches; };
  const Case cases[] = {{1, 6, true}, {1, 7, true}, {1, 8, true}, {1, 12, true},
                        {1, 5, false}, {2, 10, false}, {3, 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.type << "/" << c.subType);
    Record r = baseRecord(c.type, c.subType);
    r[116] = RecordValue::str(kContentId);
    r[124] = RecordValue::str(kTitleId);
    EseTask* t = nullptr;
    if (c.type == 1) t = restored<ese::EseTaskDownload>(0x52, r);
    if (c.type == 2) t = restored<ese::EseTaskUpload>(0x52, r);
    if (c.type == 3) t = restored<ese::EseTaskQavel>(0x52, r);
    EXPECT_EQ(t->IsEqualContentID(same), c.matches);
    EXPECT_EQ(t->IsEqualTitleID(kTitleId), c.matches);
    EXPECT_FALSE(t->IsEqualContentID(other));
    // kTitleId is "ABCD12345". This shorter value is a prefix of it, and it must not match, so
    // title matching is exact rather than by prefix.
    EXPECT_FALSE(t->IsEqualTitleID("ABCD1234"));
    // A title id that is one character longer fails too.
    EXPECT_FALSE(t->IsEqualTitleID("ABCD123456"));
    // A null title id answers false instead of failing.
    EXPECT_FALSE(t->IsEqualTitleID(nullptr));
    EseTask::Release(t);
  }
}

// Logs each game callback as "event title", so the test can compare the whole sequence at once.
struct GameRecorder : ese::IEseGameListener {
  std::vector<std::string> seen;
  void GameDiscInserted(const ese::esestring& t) override { seen.push_back("inserted " + std::string(t.c_str())); }
  void GameDiscEjected(const ese::esestring& t) override { seen.push_back("ejected " + std::string(t.c_str())); }
  void GameWillStart(const ese::esestring& t) override { seen.push_back("start " + std::string(t.c_str())); }
  void GameStopped(const ese::esestring& t) override { seen.push_back("stopped " + std::string(t.c_str())); }
  void GameSuspended(const ese::esestring& t) override { seen.push_back("suspended " + std::string(t.c_str())); }
  void GameWillResume(const ese::esestring& t) override { seen.push_back("resume " + std::string(t.c_str())); }
};

// Logs each qavel state callback in arrival order.
struct QavelRecorder : ese::IEseTaskQavelListener {
  std::vector<std::string> seen;
  void TaskQavelSuspended() override { seen.push_back("suspended"); }
  void TaskQavelResumed() override { seen.push_back("resumed"); }
  void TaskQavelReset() override { seen.push_back("reset"); }
};

// Of the nine game events sent, four reach the listener. The dropped ones are the start sent
// before any listener is set, the eject for another title, the suspend for the nine-character
// prefix "ABCD1234", and the stop sent after the listener is reset.
TEST_F(KindTest, GameEventsReachListenerOnlyForItsTitle) {
  auto* t = restored<ese::EseTaskQavel>(0x53, baseRecord(3, 0));
  GameRecorder games;
  ese::esestring mine = kTitleId, theirs = "ZZZZ99999";
  t->GameWillStart(mine);  // no listener yet
  t->SetGameListener(&games);
  t->GameDiscInserted(mine);
  t->GameDiscEjected(theirs);
  t->GameWillStart(mine);
  t->GameStopped(mine);
  t->GameSuspended(ese::esestring("ABCD1234"));
  t->GameWillResume(mine);
  t->ResetGameListener();
  t->GameStopped(mine);
  EXPECT_EQ(games.seen, (std::vector<std::string>{"inserted ABCD12345", "start ABCD12345",
                                                  "stopped ABCD12345", "resume ABCD12345"}));
  // A download ignores game events.
  auto* d = restored<ese::EseTaskDownload>(0x54, baseRecord(1, 6));
  // A download task has no game listener at all. The call only has to return without effect.
  d->GameWillStart(mine);

  // b is removed after Suspend, so it sees one event while a sees all three.
  QavelRecorder a, b;
  t->AddTaskQavelListener(&a);
  t->AddTaskQavelListener(&b);
  t->Suspend();
  t->RemoveTaskQavelListener(&b);
  t->Resume();
  t->Reset();
  EXPECT_EQ(a.seen, (std::vector<std::string>{"suspended", "resumed", "reset"}));
  EXPECT_EQ(b.seen, (std::vector<std::string>{"suspended"}));
  // Detaches a before the task is released.
  t->RemoveTaskQavelListener(&a);
  EseTask::Release(t);
  EseTask::Release(d);
}

// An engine that records its calls.
struct FakeQavel : ese::EseQavel {
  // The engine starts with bit 0x10 set. The test later sees 0x11 and so knows addLanguageMask
  // keeps existing bits.
  uint64_t mask = 0x10;
  // Returned by getLanguageMask, so a test can make the read step of addLanguageMask fail.
  int32_t failGetMask = 0;
  // snapshot returns this value and snapshotByFilename returns its negation. This shows how the
  // task treats positive and negative codes differently.
  int32_t snapshotResult = 5;
  // Atomic because the teardown test calls the engine from two threads.
  std::atomic<int> calls{0};
  int32_t getLocus(const ese::EseQavelChunkIds& c, ese::EseQavelLocusList& l) override {
    ++calls;
    // Answers one locus per chunk, so three chunk ids give three entries.
    l.assign(c.size(), 2);
    return 0;
  }
  int32_t setTodoList(const ese::EseQavelToDoList&) override { ++calls; return 0; }
  int32_t getTodoList(ese::EseQavelToDoList&, uint32_t) override { ++calls; return 0; }
  int32_t prefetch(const ese::EseQavelChunkIds&, int8_t) override { ++calls; return -3; }
  int32_t getEta(const ese::EseQavelChunkIds&, int64_t& eta) override { ++calls; eta = 42; return 0; }
  int32_t GetTransferStatus(const ese::EseQavelChunkIds&, uint64_t& a, uint64_t& b) override {
    ++calls; a = 1; b = 2; return 0;
  }
  int32_t setLanguageMask(uint64_t m) override { ++calls; mask = m; return 0; }
  int32_t getLanguageMask(uint64_t& m) override { ++calls; m = mask; return failGetMask; }
  int32_t setInstallSpeed(int32_t) override { ++calls; return 0; }
  int32_t getInstallSpeed(int32_t& s) override { ++calls; s = 7; return 0; }
  int32_t requestNextChunk() override { ++calls; return 0; }
  int32_t RequestNextChunks(uint32_t n, uint32_t& q) override { ++calls; q = n; return 0; }
  int32_t snapshot(const char*) override { ++calls; return snapshotResult; }
  int32_t snapshotByFilename(const char*) override { ++calls; return -snapshotResult; }
};

TEST_F(KindTest, EngineOperationsWithAndWithoutEngine) {
  auto* t = restored<ese::EseTaskQavel>(0x55, baseRecord(3, 0));
  ese::EseQavelChunkIds chunks{1, 2, 3};
  ese::EseQavelLocusList locus;
  ese::EseQavelToDoList todo;
  int64_t eta = 0;
  uint64_t a = 0, b = 0, mask = 0;
  int32_t speed = 0;
  uint32_t queued = 0;
  // Every forwarded engine operation, each bound to its outputs, so one loop can check the
  // no-engine answer for all of them.
  const std::vector<std::function<int32_t()>> ops = {
      [&] { return t->getLocus(chunks, locus); },       [&] { return t->setTodoList(todo); },
      [&] { return t->getTodoList(todo, 4); },          [&] { return t->prefetch(chunks, 1); },
      [&] { return t->getEta(chunks, eta); },           [&] { return t->GetTransferStatus(chunks, a, b); },
      [&] { return t->setLanguageMask(1); },            [&] { return t->getLanguageMask(mask); },
      [&] { return t->setInstallSpeed(1); },            [&] { return t->getInstallSpeed(speed); },
      [&] { return t->requestNextChunk(); },            [&] { return t->RequestNextChunks(3, queued); },
      [&] { return t->snapshot("/x"); },                [&] { return t->snapshotByFilename("/x"); },
  };
  EXPECT_FALSE(t->hasQavel());
  // The index is streamed into the failure message, so a failure names which operation answered
  // wrongly.
  for (size_t i = 0; i < ops.size(); ++i) EXPECT_EQ(ops[i](), kNoEngine) << i;

  // Appended masks replace each other while no engine exists.
  EXPECT_EQ(t->addLanguageMask(0x1), kNoEngine);
  // With no engine the second mask replaces the first: the result is 0x2, not 0x3.
  EXPECT_EQ(t->addLanguageMask(0x2), kNoEngine);
  EXPECT_EQ(t->getAppendedLanguageMask(), 0x2u);

  FakeQavel engine;
  // The engine lives on this stack frame, not in the task. It is cleared again before the function
  // returns.
  t->setQavel(&engine);
  EXPECT_TRUE(t->hasQavel());
  EXPECT_EQ(t->getQavel(), &engine);
  EXPECT_EQ(t->getLocus(chunks, locus), 0);
  EXPECT_EQ(locus.size(), 3u);
  EXPECT_EQ(t->prefetch(chunks, 1), -3);
  EXPECT_EQ(t->getEta(chunks, eta), 0);
  EXPECT_EQ(eta, 42);
  EXPECT_EQ(t->snapshot("/x"), 0);  // positive folded
  // Negative engine codes pass through unchanged, unlike the folded positive code of snapshot.
  EXPECT_EQ(t->snapshotByFilename("/x"), -5);
  // The task reads 0x10, ORs in 0x1 and writes back 0x11. The 0x2 appended earlier without an
  // engine does not appear in the result.
  EXPECT_EQ(t->addLanguageMask(0x1), 0);
  EXPECT_EQ(engine.mask, 0x11u);
  engine.failGetMask = -9;
  // The failing read is returned as -9, and the engine's mask stays 0x11, so nothing was written.
  EXPECT_EQ(t->addLanguageMask(0x4), -9);
  EXPECT_EQ(engine.mask, 0x11u);
  t->setQavel(nullptr);
  EseTask::Release(t);
}

// The manager's thread forwards while the worker's action installs,
// clears and destroys its engine.
TEST_F(KindTest, ForwardingSurvivesEngineTeardown) {
  auto* t = restored<ese::EseTaskQavel>(0x56, baseRecord(3, 0));
  std::atomic<bool> stop{false};
  std::thread worker([&] {
    // Five hundred install, clear and delete rounds give the forwarding thread many chances to
    // overlap each step.
    for (int i = 0; i < 500; ++i) {
      auto* engine = new FakeQavel();
      t->setQavel(engine);
      std::this_thread::yield();
      // The engine is cleared from the task before it is deleted. A forward that is still running
      // may only use it until this call returns.
      t->setQavel(nullptr);
      delete engine;
    }
    stop = true;
  });
  int answered = 0;
  while (!stop) {
    int32_t speed = 0;
    int32_t rc = t->getInstallSpeed(speed);
    // Depending on timing, the task answers through the fake (0 with speed 7) or with the
    // no-engine code. Any other code or speed fails the test.
    EXPECT_TRUE(rc == 0 || rc == kNoEngine);
    if (rc == 0) {
      EXPECT_EQ(speed, 7);
      ++answered;
    }
  }
  worker.join();
  EseTask::Release(t);
}

// A disc-copy task (key 410 = 1) can never be postponed. A plain qavel task can be postponed until
// cancelling is prohibited.
TEST_F(KindTest, PostponeRules) {
  Record r = baseRecord(3, 0);
  r[410] = RecordValue::i32(1);
  auto* copy = restored<ese::EseTaskQavel>(0x57, r);
  auto* net = restored<ese::EseTaskQavel>(0x58, baseRecord(3, 0));
  EXPECT_FALSE(copy->CanPostpone());
  EXPECT_TRUE(net->CanPostpone());
  net->ProhibitCancel();
  EXPECT_FALSE(net->CanPostpone());
  EseTask::Release(copy);
  EseTask::Release(net);
}

}  // namespace
}  // namespace vyk::test
