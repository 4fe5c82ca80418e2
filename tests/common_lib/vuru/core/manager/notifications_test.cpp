// Game, disc and system notifications, external install events, the task
// parameter and the task-event listener table, through the function
// interface as the engine's client calls them.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common_lib/vuru/core/qavel/ese_qavel_ut.h"
#include "common_lib/vuru/core/task/ese_history_manager.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_ut.h"
#include "common_lib/vuru/core/vyk_vuru.h"
#include "qavel_fixture.h"
#include "support/pkg_fixture.h"
#include "support/registry_fixture.h"

namespace vyk::test {
namespace {

// A second title whose tasks (4 and 5 in the fixture) must be left alone by notifications about
// kTitleId; the content id carries that title id in it.
constexpr const char* kOtherTitle = "WXYZ99999";
constexpr const char* kOtherContent = "AB1234-WXYZ99999_00-0123456789ABCDEF";
constexpr int32_t kInvalid = ese::kEseErrInvalidArgument;

// Takes the record by value and returns a copy with fields 116 and 124 replaced by the given
// content and title ids; the fixture uses it to put tasks 4 and 5 under kOtherTitle.
Record ofContent(Record r, const char* contentId, const char* titleId) {
  r[116] = RecordValue::str(contentId);
  r[124] = RecordValue::str(titleId);
  return r;
}

// Hears the game events of the tasks it is given, in the order they come.
struct GameLog {
  std::mutex m;
  std::vector<std::string> heard;
  void add(const std::string& what) {
    std::lock_guard<std::mutex> hold(m);
    heard.push_back(what);
  }
  // Swaps the log out, so each call returns only what was heard since the previous call and leaves
  // it empty; tests call it once before acting to drop earlier events.
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> hold(m);
    std::vector<std::string> out;
    out.swap(heard);
    return out;
  }
};

// Every callback records "tag what title", with the task id as tag, so one shared log shows both
// which task heard an event and the order across tasks.
struct GameListener : ese::IEseGameListener {
  GameListener(GameLog& log, std::string tag) : log(log), tag(std::move(tag)) {}
  void GameDiscInserted(const ese::esestring& t) override { add("disc-in", t); }
  void GameDiscEjected(const ese::esestring& t) override { add("disc-out", t); }
  void GameWillStart(const ese::esestring& t) override { add("start", t); }
  void GameStopped(const ese::esestring& t) override { add("stopped", t); }
  void GameSuspended(const ese::esestring& t) override { add("suspended", t); }
  void GameWillResume(const ese::esestring& t) override { add("resume", t); }
  void add(const char* what, const ese::esestring& t) { log.add(tag + " " + what + " " + t.c_str()); }
  // A reference, so the GameLog must outlive the listener; in the fixture log_ is declared before
  // listeners_, so it is destroyed after them.
  GameLog& log;
  std::string tag;
};

// A failing query records a test failure and reads as not running.
bool launched(const char* titleId) {
  bool running = false;
  EXPECT_EQ(ese::EseAppUT::IsApplicationRunning(titleId, &running), 0);
  return running;
}

// Stores a stopped game download of kTitleId (1), its add-on (2) and automatic download (3), an
// add-on of the other title (4) and a stopped Qavel task of the other title (5), then makes the
// Qavel task of task 1 and hangs a game listener on it and on task 5.
class Notifications : public QavelTest {
 protected:
  void SetUp() override {
    QavelTest::SetUp();
    loadRegistry("0x256e2dc4 int 5\n");  // system language 5
    store(1, gameForQavel(kStopped));
    store(2, dl(7, kWaiting));   // the title's add-on
    store(3, dl(12, kWaiting));  // its automatic download
    store(4, ofContent(dl(7, kWaiting), kOtherContent, kOtherTitle));
    store(5, ofContent(qv(2, kStopped), kOtherContent, kOtherTitle));
    start();
    qavelId_ = made(1);
    // made returns the highest Qavel id it finds, so a failed creation would return the stored
    // task 5; an id above 5 shows a new task was made.
    ASSERT_GT(qavelId_, 5);
    for (int32_t id : {qavelId_, 5}) {
      listeners_.push_back(std::make_unique<GameListener>(log_, std::to_string(id)));
      qavel(id)->SetGameListener(listeners_.back().get());
    }
  }
  // A test may have shut the manager down (getInstance null) or removed a task, so listeners are
  // reset only on tasks still found, and before QavelTest::TearDown ends the manager.
  void TearDown() override {
    if (EseTaskManager::getInstance() != nullptr)
      for (int32_t id : {qavelId_, 5})
        if (qavel(id) != nullptr) qavel(id)->ResetGameListener();
    QavelTest::TearDown();
  }

  // Stays -1 until SetUp has made the Qavel task.
  int32_t qavelId_ = -1;
  GameLog log_;
  std::vector<std::unique_ptr<GameListener>> listeners_;
};

using Notify = int32_t (*)(const char*, VykVuruGameBootType);

// Boot types 1 to 4 are accepted and others give kInvalid; only 1 to 3 start the task, and only 1
// and 2 raise the title's downloads. Each round first undoes the previous one: a stop
// notification, a task stop, priorities of tasks 2 to 4 back to zero and the appended language
// mask cleared.
TEST_F(Notifications, WillStartByBootType) {
  struct Case {
    int32_t boot;
    int32_t rc;
    bool started;  // at a new highest priority, cancellation prohibited
    bool language;
    bool downloadsRaised;
    bool event;
  };
  // Case 2, for example: rc 0, the task waits and may not be cancelled, the language bit is
  // appended, tasks 2 and 3 rise to the top and one start event is heard.
  const Case cases[] = {
      {1, 0, true, false, true, true},   {2, 0, true, true, true, true},
      {3, 0, true, false, false, true},  {4, 0, false, false, false, true},
      {5, kInvalid, false, false, false, false}, {0, kInvalid, false, false, false, false},
      {-1, kInvalid, false, false, false, false},
  };
  // The test pins the bit the system language of the registry loaded in SetUp maps to.
  const uint64_t bit = ese::EseQavelUT::getSystemLanguageBit();
  ASSERT_EQ(bit, 1ull << 58);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.boot);
    ese::EseTaskQavel* t = qavel(qavelId_);
    // An accepted stop lifts the cancellation prohibition left by the previous round's start.
    ASSERT_EQ(vykVuruNotifyGameStopped(kTitleId, VYK_VURU_GAME_BOOT_TYPE_LANGUAGE), 0);
    ASSERT_EQ(vykVuruStopTask(qavelId_), 0);
    task(2)->setPriority(0);
    task(3)->setPriority(0);
    task(4)->setPriority(0);
    // Calls addLanguageMask(0) until the appended mask reads zero, stopping early on any answer
    // other than kQNoModel, so each case begins with no appended bit.
    while (t->addLanguageMask(0) == kQNoModel && t->getAppendedLanguageMask() != 0) {
    }
    // Drops the events of the resets above.
    log_.take();
    // A start that is accepted puts the Qavel task at one above this, both in memory and in the
    // stored record.
    const uint64_t before = manager().getHighestPriority();

    EXPECT_EQ(vykVuruNotifyGameWillStart(kTitleId, static_cast<VykVuruGameBootType>(c.boot)), c.rc);
    // Holds even for rejected types 0, 5 and -1: the launched-application set changes before the
    // boot type is checked.
    EXPECT_TRUE(launched(kTitleId)) << "the set is updated whatever the boot type";
    EXPECT_EQ(t->getState() == kWaiting, c.started);
    EXPECT_EQ(!t->CanCancel(), c.started);
    if (c.started) {
      EXPECT_EQ(storedPriority(qavelId_), before + 1);
      EXPECT_EQ(t->getPriority(), before + 1);
    }
    EXPECT_EQ(t->getAppendedLanguageMask(), c.language ? bit : 0u);
    // The new top after the notification; raised downloads take this value in memory only.
    const uint64_t top = manager().getHighestPriority();
    EXPECT_EQ(task(2)->getPriority(), c.downloadsRaised ? top : 0u);
    EXPECT_EQ(task(3)->getPriority(), c.downloadsRaised ? top : 0u);
    EXPECT_EQ(task(4)->getPriority(), 0u) << "another title's add-on";
    EXPECT_EQ(storedPriority(2), 0u) << "raised in memory only";
    // At most one event, and only on the title's own Qavel task; task 5 of the other title never
    // hears it.
    EXPECT_EQ(log_.take(), c.event ? std::vector<std::string>{std::to_string(qavelId_) + " start " + kTitleId}
                                   : std::vector<std::string>{});
  }
}

// The filled model starts with language mask 1; the notification adds bit 58, giving 1 | 1 << 58.
TEST_F(Notifications, TheLanguageBitReachesARunningModel) {
  ese::EseQavel model;
  fill(model, 2);
  attach(qavelId_, model);
  ASSERT_EQ(vykVuruNotifyGameWillStart(kTitleId, VYK_VURU_GAME_BOOT_TYPE_LANGUAGE), 0);
  uint64_t mask = 0;
  ASSERT_EQ(model.getLanguageMask(mask), 0);
  EXPECT_EQ(mask, 1u | (1ull << 58));
  // A language number of 64 or more has no bit.
  loadRegistry("0x256e2dc4 int 64\n");
  // With language 64 no bit is added, so the mask stays as it was.
  ASSERT_EQ(vykVuruNotifyGameWillStart(kTitleId, VYK_VURU_GAME_BOOT_TYPE_LANGUAGE), 0);
  ASSERT_EQ(model.getLanguageMask(mask), 0);
  EXPECT_EQ(mask, 1u | (1ull << 58));
}

// Each round first starts the game from disc so the task may not be cancelled; stop types 1 to 3
// lift that and send a stopped event, while 4 (accepted by WillStart) and 9 are refused and leave
// it prohibited.
TEST_F(Notifications, StoppedByBootType) {
  struct Case {
    int32_t boot;
    int32_t rc;
    bool event;
  };
  const Case cases[] = {{1, 0, true}, {2, 0, true}, {3, 0, true}, {4, kInvalid, false}, {9, kInvalid, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.boot);
    ASSERT_EQ(vykVuruNotifyGameWillStart(kTitleId, VYK_VURU_GAME_BOOT_TYPE_DISC), 0);
    ASSERT_FALSE(qavel(qavelId_)->CanCancel());
    log_.take();
    EXPECT_EQ(vykVuruNotifyGameStopped(kTitleId, static_cast<VykVuruGameBootType>(c.boot)), c.rc);
    EXPECT_FALSE(launched(kTitleId)) << "the set is updated whatever the boot type";
    EXPECT_EQ(qavel(qavelId_)->CanCancel(), c.rc == 0);
    EXPECT_EQ(log_.take(), c.event ? std::vector<std::string>{std::to_string(qavelId_) + " stopped " + kTitleId}
                                   : std::vector<std::string>{});
  }
}

TEST_F(Notifications, ResumeSuspendAndBootTakeTheirOwnBootTypes) {
  // Kept to show afterwards that none of the four notifications starts the task or changes its
  // stored priority.
  const int32_t state = qavel(qavelId_)->getState();
  const uint64_t priority = storedPriority(qavelId_);
  struct Case {
    const char* name;
    Notify notify;
    std::vector<int32_t> accepted;
    const char* event;  // null: the notification sends none
  };
  // Resume and suspend accept types 1 and 2 and each send one event; the two boot notifications
  // accept 1 to 4 and send none.
  const Case cases[] = {
      {"will resume", vykVuruNotifyGameWillResume, {1, 2}, "resume"},
      {"suspended", vykVuruNotifyGameSuspended, {1, 2}, "suspended"},
      {"start boot", vykVuruNotifyGameStartBoot, {1, 2, 3, 4}, nullptr},
      {"stop boot", vykVuruNotifyGameStopBoot, {1, 2, 3, 4}, nullptr},
  };
  for (const Case& c : cases) {
    for (int32_t boot = 0; boot <= 5; ++boot) {
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(boot));
      // E.g. suspended with boot 3: not in {1, 2}, so kInvalid and an empty log.
      const bool ok = std::find(c.accepted.begin(), c.accepted.end(), boot) != c.accepted.end();
      EXPECT_EQ(c.notify(kTitleId, static_cast<VykVuruGameBootType>(boot)), ok ? 0 : kInvalid);
      std::vector<std::string> expected;
      if (ok && c.event != nullptr) expected.push_back(std::to_string(qavelId_) + " " + c.event + " " + kTitleId);
      EXPECT_EQ(log_.take(), expected);
    }
    // Titles that are no title id.
    for (const char* title : {static_cast<const char*>(nullptr), "", "ABCD1234", "ABCD123456"})
      EXPECT_EQ(c.notify(title, VYK_VURU_GAME_BOOT_TYPE_DISC), kInvalid);
  }
  // None of them starts the title's task.
  EXPECT_EQ(qavel(qavelId_)->getState(), state);
  EXPECT_EQ(storedPriority(qavelId_), priority);
  // Still cancellable: none of these notifications prohibits cancellation as WillStart does.
  EXPECT_TRUE(qavel(qavelId_)->CanCancel());
  EXPECT_TRUE(log_.take().empty());
}

TEST_F(Notifications, NullAndMalformedTitles) {
  // Null, empty, eight and ten characters; the titles accepted elsewhere in this file have nine.
  const char* titles[] = {nullptr, "", "ABCD1234", "ABCD123456"};
  for (const char* title : titles) {
    SCOPED_TRACE(title == nullptr ? "null" : title);
    EXPECT_EQ(vykVuruNotifyGameWillStart(title, VYK_VURU_GAME_BOOT_TYPE_DISC), kInvalid);
    EXPECT_EQ(vykVuruNotifyGameStopped(title, VYK_VURU_GAME_BOOT_TYPE_DISC), kInvalid);
    EXPECT_EQ(vykVuruNotifyGameDiscInserted(title), kInvalid);
    EXPECT_EQ(vykVuruNotifyGameDiscEjected(title), kInvalid);
    EXPECT_EQ(vykVuruNotifyGameWillDelete(title), kInvalid);
  }
  // A malformed title id still enters the launched-application set, before
  // it is checked.
  EXPECT_EQ(vykVuruNotifyGameWillStart("ABCD1234", VYK_VURU_GAME_BOOT_TYPE_DISC), kInvalid);
  // Refused, yet listed as launched, and no task hears an event.
  EXPECT_TRUE(launched("ABCD1234"));
  EXPECT_TRUE(log_.take().empty());
}

TEST_F(Notifications, WithoutTheLaunchedApplicationSet) {
  // Without the launched-application set both notifications fail before anything else happens.
  ese::EseAppUT::Terminate();
  EXPECT_EQ(vykVuruNotifyGameWillStart(kTitleId, VYK_VURU_GAME_BOOT_TYPE_PLAIN), ese::kEseErrNotInitialized);
  EXPECT_EQ(vykVuruNotifyGameStopped(kTitleId, VYK_VURU_GAME_BOOT_TYPE_LANGUAGE), ese::kEseErrNotInitialized);
  EXPECT_TRUE(log_.take().empty()) << "nothing else happens";
  // Re-initialized so the Terminate in QavelTest::TearDown has something to end.
  ASSERT_EQ(ese::EseAppUT::Initialize(), 0);
}

TEST_F(Notifications, DiscInsertedEjectedAndWillDelete) {
  // Compared at the end to show the disc insert never started the task.
  const uint64_t priority = storedPriority(qavelId_);
  // No Qavel task of that title: the disc copy is not even asked.
  EXPECT_EQ(vykVuruNotifyGameDiscInserted("QQQQ00000"), ese::kEseErrNoSuchTask);
  // No package on the disc: the reader's answer, no event.
  EXPECT_LT(vykVuruNotifyGameDiscInserted(kTitleId), 0);
  EXPECT_TRUE(log_.take().empty());
  // This system's disc copy refuses every disc: no event.
  root_.write(std::string("/mnt/disc/app/") + kTitleId + "/app.pkg", pkg::build(pkg::Blueprint{}));
  // With the package and this 0x300-byte file in place the answer moves from the reader's error to
  // kEseErrNotSupported, still with no event.
  root_.write(std::string("/system_data/qavel/") + kTitleId + "/bdcopy.pbm", std::string(0x300, '\0'));
  EXPECT_EQ(vykVuruNotifyGameDiscInserted(kTitleId), ese::kEseErrNotSupported);
  EXPECT_TRUE(log_.take().empty());
  EXPECT_EQ(storedPriority(qavelId_), priority) << "not started";
  // Ejected: the disc copy owns no disc, so stopping it fails; the event
  // still goes out and the failure is the answer.
  EXPECT_EQ(vykVuruNotifyGameDiscEjected(kTitleId), ese::kEseErrNotAllowed);
  EXPECT_EQ(log_.take(), (std::vector<std::string>{std::to_string(qavelId_) + " disc-out " + kTitleId}));
  // An unknown title gets the same answer, though no task hears anything.
  EXPECT_EQ(vykVuruNotifyGameDiscEjected("QQQQ00000"), ese::kEseErrNotAllowed);
  // Will-delete answers 0 for known and unknown titles alike.
  EXPECT_EQ(vykVuruNotifyGameWillDelete(kTitleId), 0);
  EXPECT_EQ(vykVuruNotifyGameWillDelete("QQQQ00000"), 0);
  // Without the disc-copy front.
  ese::EseBdCopy::Terminate();
  EXPECT_EQ(vykVuruNotifyGameDiscInserted(kTitleId), ese::kEseErrNotInitialized);
  EXPECT_EQ(vykVuruNotifyGameDiscEjected(kTitleId), ese::kEseErrNotInitialized);
  // Will-delete and will-start do not depend on the disc-copy front; only insert and eject report
  // it missing.
  EXPECT_EQ(vykVuruNotifyGameWillDelete(kTitleId), 0);
  EXPECT_EQ(vykVuruNotifyGameWillStart(kTitleId, VYK_VURU_GAME_BOOT_TYPE_DISC), 0);
  // Re-initialized because ManagerTest::TearDown terminates it.
  ASSERT_EQ(ese::EseBdCopy::Initialize(), 0);
}

TEST_F(Notifications, GameEventsReachOnlyTheTitlesTasksInQueueOrder) {
  // A second Qavel task of the title, made after the first.
  store(20, gameForQavel(kStopped));
  // Made after qavelId_, so it has a higher id and its events come second.
  const int32_t second = made(20);
  ASSERT_GT(second, qavelId_);
  GameListener extra(log_, std::to_string(second));
  qavel(second)->SetGameListener(&extra);
  ASSERT_EQ(vykVuruNotifyGameWillResume(kTitleId, VYK_VURU_GAME_BOOT_TYPE_LANGUAGE), 0);
  // Reaches only task 5, the other title's Qavel task.
  ASSERT_EQ(vykVuruNotifyGameSuspended(kOtherTitle, VYK_VURU_GAME_BOOT_TYPE_LANGUAGE), 0);
  // A title that differs only in case is another title.
  ASSERT_EQ(vykVuruNotifyGameWillResume("abcd12345", VYK_VURU_GAME_BOOT_TYPE_LANGUAGE), 0);
  EXPECT_EQ(log_.take(), (std::vector<std::string>{
                             std::to_string(qavelId_) + " resume " + kTitleId,
                             std::to_string(second) + " resume " + kTitleId,
                             "5 suspended " + std::string(kOtherTitle),
                         }));
  // The listener is local and dies with the test, before the fixture's TearDown runs.
  qavel(second)->ResetGameListener();
}

TEST_F(Notifications, SystemReadyWithAndWithoutTheEngine) {
  EXPECT_EQ(vykVuruNotifySystemReady(), 0);
  // After shutdown the system-ready notification still answers 0 and sets the flag.
  EseTaskManager::shutdown();
  EXPECT_EQ(vykVuruNotifySystemReady(), 0);
  EXPECT_TRUE(ese::EseUT::isSystemReady());
  EXPECT_EQ(vykVuruNotifyGameWillStart(kTitleId, VYK_VURU_GAME_BOOT_TYPE_PLAIN), ese::kEseErrNotInitialized);
  // The title enters the set even though the call then fails with kEseErrNotInitialized.
  EXPECT_TRUE(launched(kTitleId)) << "the set changes before the engine is asked";
  EXPECT_EQ(vykVuruNotifyGameDiscEjected(kTitleId), ese::kEseErrNotInitialized);
}

TEST_F(Notifications, WillStartWithoutWorkersLetsOtherThreadsIn) {
  // No worker runs the task: the notification does not wait for one, and
  // a query on another thread gets through meanwhile.
  std::atomic<bool> done{false};
  std::atomic<int> queries{0};
  // An ASSERT failing here only returns from the lambda; the loop runs until done is set.
  std::thread reader([&] {
    while (!done.load()) {
      uint32_t n = 0;
      VykVuruQavelQueryTaskResult rows[8];
      ASSERT_EQ(vykVuruQavelQueryTask(8, rows, &n), 0);
      ++queries;
    }
  });
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(vykVuruNotifyGameWillStart(kTitleId, VYK_VURU_GAME_BOOT_TYPE_DEBUGGER), 0);
    ASSERT_EQ(vykVuruNotifyGameStopped(kTitleId, VYK_VURU_GAME_BOOT_TYPE_LANGUAGE), 0);
  }
  while (queries.load() == 0) std::this_thread::yield();
  done = true;
  reader.join();
  // The stop notifications do not stop the task: with no worker it stays waiting after the last
  // start.
  EXPECT_EQ(qavel(qavelId_)->getState(), kWaiting);
}

TEST_F(Notifications, StoppedDebuggerGameRemovesItsEmulatedTaskEvenWhenItMayNotBeCancelled) {
  // An emulated task of the title besides the network one: the stop allows
  // cancelling only the title's first Qavel task, yet the emulated task
  // must go without the notification hanging.
  store(30, qv(3, kStopped));
  // Started under the manager's lock; the true flag leaves the emulated task not cancellable, as
  // the next assert checks.
  ASSERT_EQ(EseTaskManager::callLocked([](EseTaskManager& m) { return m.startQavelTask(30, true); }), 0);
  ASSERT_NE(qavel(30), nullptr);
  ASSERT_FALSE(qavel(30)->CanCancel());
  ASSERT_EQ(vykVuruNotifyGameStopped(kTitleId, VYK_VURU_GAME_BOOT_TYPE_DEBUGGER), 0);
  EXPECT_EQ(qavel(30), nullptr);
  // The removed task leaves a delete marker in its folder.
  EXPECT_TRUE(root_.exists(folder(30) + "/delete"));
  EXPECT_NE(qavel(qavelId_), nullptr) << "the network task stays";
  // Without an emulated task the stop removes nothing.
  ASSERT_EQ(vykVuruNotifyGameStopped(kTitleId, VYK_VURU_GAME_BOOT_TYPE_DEBUGGER), 0);
  EXPECT_NE(qavel(qavelId_), nullptr);
}

// ---- external events and the task parameter ------------------------------

class ExternalEvents : public QavelTest {};

TEST_F(ExternalEvents, InstallEventsByRunState) {
  struct Case {
    const char* name;
    int32_t runState;
    int32_t event;
    int32_t value;
    int32_t rc;
    int32_t runStateAfter;
    int32_t stateAfter;
    int32_t error;
  };
  // E.g. "ready at 3": event 1 with value 0 moves run state 3 to 7 and leaves it waiting; a
  // nonzero value instead stops the task with that value as its error and keeps the run state.
  // Events at the wrong run state give kEseErrNotAllowed and change nothing; events 2 and 7 answer
  // 0 and change nothing.
  const Case cases[] = {
      {"ready at 3", 3, 1, 0, 0, 7, kWaiting, 0},
      {"done at 7", 7, 0, 0, 0, 4, kFinished, 0},
      {"ready failed at 3", 3, 1, -5, 0, 3, kStopped, -5},
      {"done failed at 7", 7, 0, 0x12345, 0, 7, kStopped, 0x12345},
      {"ready at 7", 7, 1, 0, ese::kEseErrNotAllowed, 7, kWaiting, 0},
      {"done at 3", 3, 0, 0, ese::kEseErrNotAllowed, 3, kWaiting, 0},
      {"done at 0", 0, 0, 1, ese::kEseErrNotAllowed, 0, kWaiting, 0},
      {"ignored event", 3, 2, 9, 0, 3, kWaiting, 0},
      {"other event", 3, 7, 9, 0, 3, kWaiting, 0},
  };
  int32_t id = 1;
  // Ids 1 to 9 follow the table order, which the second loop relies on.
  for (const Case& c : cases) store(id++, dl(6, kWaiting, c.runState));
  start();
  id = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(vykVuruNotifyEvent(static_cast<VykVuruNotifyEvent>(c.event), id, c.value), c.rc);
    ese::EseTask* t = task(id);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->getRunStatus(), c.runStateAfter);
    EXPECT_EQ(t->getState(), c.stateAfter);
    EXPECT_EQ(t->getErrorResult(), c.error);
    // Preset so a call that writes nothing would show; for a known task the word equals the task's
    // param.
    VykVuruTaskParam word = 0x5A5A;
    ASSERT_EQ(vykVuruGetTaskParam(id, &word), 0);
    EXPECT_EQ(word, t->getParam());
    ++id;
  }
  // Unknown tasks: event 2 is answered before any look-up.
  EXPECT_EQ(vykVuruNotifyEvent(static_cast<VykVuruNotifyEvent>(2), 999, 0), 0);
  EXPECT_EQ(vykVuruNotifyEvent(VYK_VURU_NOTIFY_EVENT_INSTALL_READY, 999, 0), ese::kEseErrNoSuchTask);
  VykVuruTaskParam word = 0x5A5A;
  EXPECT_EQ(vykVuruGetTaskParam(999, &word), ese::kEseErrNoSuchTask);
  // A failed look-up leaves the caller's word untouched.
  EXPECT_EQ(word, 0x5A5Au);
  EXPECT_EQ(vykVuruGetTaskParam(1, nullptr), ese::kEseErrInvalidArgument);
}

TEST_F(ExternalEvents, AFailedSystemUpdateIsToldAsUpdateFailed) {
  // A download of sub type 5 with source 0 at run state 7, so install-done is accepted.
  store(1, zub(0, kWaiting, 7));
  start();
  ASSERT_EQ(vykVuruNotifyEvent(VYK_VURU_NOTIFY_EVENT_INSTALL_DONE, 1, -7), 0);
  bool told = false;
  for (const Event& e : heardEvents()) {
    VykVuruNotificationEventType type{};
    bool popup = false;
    const VykVuruTaskEventParam p{e.taskId, e.param};
    // Only events the history maps to a notification type count; the failed done must map to
    // update-failed.
    if (e.taskId == 1 && ese::EseHistoryManager::GetNotificationEventType(e.msg, p, &type, &popup))
      told = told || type == VYK_VURU_NOTIFICATION_EVENT_ERROR_UPDATE_FAILED;
  }
  EXPECT_TRUE(told);
  EXPECT_EQ(task(1)->getErrorResult(), -7);
}

// ---- listeners ---------------------------------------------------------------

class Listeners : public QavelTest {
 protected:
  struct Call {
    int slot;
    VykVuruTaskEventMsg msg;
    int32_t taskId;
    VykVuruTaskParam param;
  };
  static inline std::mutex s_lock;
  static inline std::vector<Call> s_calls;
  // The slot number is the registered argument cast back; the -1 answer does not stop later slots
  // from being called.
  static int32_t slot(VykVuruTaskEventMsg msg, const VykVuruTaskEventParam* p, void* arg) {
    std::lock_guard<std::mutex> hold(s_lock);
    s_calls.push_back({static_cast<int>(reinterpret_cast<intptr_t>(arg)), msg, p->taskId, p->param});
    return -1;  // ignored
  }
  // Used only to unregister a pair that was never registered.
  static int32_t other(VykVuruTaskEventMsg, const VykVuruTaskEventParam*, void*) { return 0; }
  static std::vector<Call> take() {
    std::lock_guard<std::mutex> hold(s_lock);
    std::vector<Call> out;
    out.swap(s_calls);
    return out;
  }
  static void* arg(intptr_t n) { return reinterpret_cast<void*>(n); }
};

TEST_F(Listeners, TheTableHoldsSixteenIncludingTheDaemonsOwn) {
  store(1, dl(6, kStopped));
  // The daemon's two listeners: the manager's own and the history's.
  ASSERT_EQ(EseTaskManager::initialize(false), 0);
  // The history registers the daemon's second listener.
  ASSERT_EQ(ese::EseHistoryManager::init(), 0);
  take();
  // The client's up to the limit: 14, as two are the daemon's.
  for (intptr_t n = 1; n <= 14; ++n) ASSERT_EQ(vykVuruDownloadRegisterEventCallback(&slot, arg(n)), 0) << n;
  testing::internal::CaptureStdout();
  // The fifteenth is refused and an error line is printed, captured here.
  EXPECT_EQ(vykVuruDownloadRegisterEventCallback(&slot, arg(15)), ese::kEseErrRefused);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[VURU] ERROR [1016][44]\n"), std::string::npos) << out;

  // An event reaches them in slot order with the word at event time.
  ASSERT_EQ(vykVuruStartTask(1), 0);
  std::vector<Call> calls = take();
  ASSERT_EQ(calls.size(), 14u);
  for (size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].slot, static_cast<int>(i + 1));
    EXPECT_EQ(calls[i].msg, VYK_VURU_TASK_EVENT_CHANGED);
    EXPECT_EQ(calls[i].taskId, 1);
    // Bits 0x300 of the word carry the state; 0x100 while waiting.
    EXPECT_EQ(calls[i].param & 0x300u, 0x100u) << "state waiting when it was told";
  }

  // Removing one frees its slot; an unknown pair changes nothing; the null
  // callback is refused both ways.
  EXPECT_EQ(vykVuruDownloadUnregisterEventCallback(&slot, arg(3)), 0);
  EXPECT_EQ(vykVuruDownloadUnregisterEventCallback(&slot, arg(99)), 0);
  EXPECT_EQ(vykVuruDownloadUnregisterEventCallback(&other, arg(1)), 0);
  EXPECT_EQ(vykVuruDownloadRegisterEventCallback(nullptr, arg(1)), ese::kEseErrInvalidArgument);
  EXPECT_EQ(vykVuruDownloadUnregisterEventCallback(nullptr, arg(1)), ese::kEseErrInvalidArgument);
  // The same pair twice is called twice, in the slots it took: 3 first.
  ASSERT_EQ(vykVuruDownloadRegisterEventCallback(&slot, arg(7)), 0);
  ASSERT_EQ(vykVuruStopTask(1), 0);
  calls = take();
  std::vector<int> slots;
  for (const Call& c : calls) slots.push_back(c.slot);
  // Arg 7 now sits in the freed third position and in its own, so it is called twice: 1, 2, 7, 4,
  // ... 7, ... 14.
  EXPECT_EQ(slots, (std::vector<int>{1, 2, 7, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}));
  EXPECT_EQ(calls[0].param & 0x300u, 0u) << "stopped";
  // Unregistering the already removed arg 3 is harmless; arg 7 is removed again since it was
  // registered twice.
  for (intptr_t n = 1; n <= 14; ++n) vykVuruDownloadUnregisterEventCallback(&slot, arg(n));
  vykVuruDownloadUnregisterEventCallback(&slot, arg(7));
  EXPECT_EQ(ese::EseHistoryManager::term(), 0);
}

TEST_F(Listeners, RegistrationsRacingEvents) {
  store(1, dl(6, kStopped));
  start();
  std::atomic<bool> done{false};
  // Starting and stopping task 1 sends events to the listener table while the main thread changes
  // it.
  std::thread events([&] {
    while (!done.load()) {
      EXPECT_EQ(vykVuruStartTask(1), 0);
      EXPECT_EQ(vykVuruStopTask(1), 0);
    }
  });
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(vykVuruDownloadRegisterEventCallback(&slot, arg(1 + i % 3)), 0);
    ASSERT_EQ(vykVuruDownloadUnregisterEventCallback(&slot, arg(1 + i % 3)), 0);
  }
  done = true;
  events.join();
  take();
  // After the race a registration still finds a free slot, so no pair was left behind.
  EXPECT_EQ(vykVuruDownloadRegisterEventCallback(&slot, arg(1)), 0);
  EXPECT_EQ(vykVuruDownloadUnregisterEventCallback(&slot, arg(1)), 0);
}

}  // namespace
}  // namespace vyk::test
