// The notification history manager on a real task-event broadcaster: which
// events become records, what they hold, its lifecycle, and the order of
// its lock and the task manager's.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "common_lib/vuru/core/task/ese_history_manager.h"
#include "common_lib/vuru/core/task/ese_result.h"
#include "ese_manager_harness.h"

namespace {

using ese::EseHistoryManager;
using Record = vyk::test::ManagerHarness::Record;

// Short names for the two events the rule table feeds in.
constexpr auto kAdded = VYK_VURU_TASK_EVENT_ADDED;
constexpr auto kChanged = VYK_VURU_TASK_EVENT_CHANGED;
// Task types, read back from the low four bits of the parameter word (param & 0xF).
constexpr uint32_t kDl = 1, kUp = 2;

// Each test starts with the harness ready and the history manager initialised, so its callback is
// already registered with the broadcaster.
class HistoryManager : public vyk::test::ManagerHarness {
 protected:
  void SetUp() override {
    ManagerHarness::SetUp();
    ASSERT_EQ(EseHistoryManager::init(), 0);
  }
};

TEST_F(HistoryManager, RuleTableMapsEventsToNotifications) {
  struct Case {
    const char* name;
    VykVuruTaskEventMsg event;
    VykVuruTaskParam param;
    // writeTask stores this value in the task record; -1 leaves the key out entirely.
    int32_t key129;     // -1: absent
    uint32_t expected;  // 0: no record
    // In this table, added events that produce a record expect flags 3 and changed events expect
    // 1.
    uint32_t flags;
  } cases[] = {
      {"installed game", kChanged, word(kDl, 6, 3, 4), -1, 3, 1},
      {"installed add-on, error bit ignored", kChanged, word(kDl, 7, 3, 4, true), -1, 3, 1},
      {"finished patch is no install", kChanged, word(kDl, 8, 3, 4), -1, 0, 0},
      {"download failed", kChanged, word(kDl, 12, 0, 2, true), -1, 4, 1},
      {"update download failed", kChanged, word(kDl, 5, 0, 2, true), -1, 4, 1},
      {"stopped download without error", kChanged, word(kDl, 6, 0, 2), -1, 0, 0},
      {"install failed", kChanged, word(kDl, 6, 0, 3, true), -1, 5, 1},
      {"patch ready", kChanged, word(kDl, 8, 0, 3), -1, 7, 1},
      {"update ready, key 129 is 1", kChanged, word(kDl, 5, 0, 7), 1, 9, 1},
      {"update ready, key 129 is 0", kChanged, word(kDl, 5, 0, 7), 0, 0, 0},
      {"update ready, key 129 absent", kChanged, word(kDl, 5, 0, 7), -1, 0, 0},
      {"patch install failed", kChanged, word(kDl, 8, 0, 3, true), -1, 10, 1},
      {"update install failed", kChanged, word(kDl, 5, 0, 3, true), -1, 10, 1},
      {"update failed after notify", kChanged, word(kDl, 5, 0, 7, true), -1, 10, 1},
      {"upload failed", kChanged, word(kUp, 10, 0, 5, true), -1, 14, 1},
      {"upload close failed", kChanged, word(kUp, 11, 0, 6, true), -1, 14, 1},
      {"upload of another kind failed", kChanged, word(kUp, 2, 0, 5, true), -1, 0, 0},
      {"waiting download", kChanged, word(kDl, 6, 1, 2), -1, 0, 0},
      {"download added", kAdded, word(kDl, 6, 1, 0), -1, 11, 3},
      {"media upload added", kAdded, word(kUp, 1, 1, 0), -1, 15, 3},
      {"media upload added, sub type 3", kAdded, word(kUp, 3, 1, 0), -1, 15, 3},
      {"save-data upload added", kAdded, word(kUp, 10, 1, 0), -1, 0, 0},
      {"installed state sent as added", kAdded, word(kDl, 6, 3, 4), -1, 11, 3},
  };
  // Each case uses a fresh task id counting up from 100, so a record left by one case can't be
  // taken for another's.
  int32_t taskId = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeTask(taskId, 16, c.key129);
    // The record belongs in the upload or download history by task type; the other history must
    // keep its size.
    bool upload = (c.param & 0xF) == kUp;
    size_t before = (upload ? uploads() : downloads()).size();
    size_t otherBefore = (upload ? downloads() : uploads()).size();
    broadcast(c.event, taskId, c.param);
    auto after = upload ? uploads() : downloads();
    EXPECT_EQ((upload ? downloads() : uploads()).size(), otherBefore);
    if (c.expected == 0) {
      EXPECT_EQ(after.size(), before);
    } else {
      ASSERT_EQ(after.size(), before + 1);
      EXPECT_EQ(after.back(), (Record{taskId, 16, c.expected, c.flags, true}));
    }
    ++taskId;
  }
}

// Hidden tasks, task type 3, the delete events and type 0 must not create even the history folder.
TEST_F(HistoryManager, QuietEventsWriteNothing) {
  writeTask(1, 16);
  struct Case {
    const char* name;
    VykVuruTaskEventMsg event;
    VykVuruTaskParam param;
  } cases[] = {
      {"hidden added download", kAdded, word(kDl, 6, 1, 0, false, true)},
      {"hidden installed game", kChanged, word(kDl, 6, 3, 4, false, true)},
      {"play-while-installing task added", kAdded, word(3, 6, 1, 0)},
      {"deleted", VYK_VURU_TASK_EVENT_DELETED, word(kDl, 6, 1, 0)},
      {"will delete", VYK_VURU_TASK_EVENT_WILL_DELETE, word(kDl, 6, 1, 0)},
      {"type 0", kAdded, word(0, 6, 1, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    broadcast(c.event, 1, c.param);
  }
  EXPECT_FALSE(root_.exists("/user/vuru/history"));
}

TEST_F(HistoryManager, TheUserIdComesFromTheTaskRecord) {
  // With no user id stored, the record carries -1.
  writeTask(5, -1);  // no user id stored
  broadcast(kAdded, 5, word(kDl, 6, 1, 0));
  EXPECT_EQ(downloads(), (std::vector<Record>{{5, -1, 11, 3, true}}));
  // A task without a record: nothing, and nothing reported.
  broadcast(kAdded, 77, word(kDl, 6, 1, 0));
  EXPECT_EQ(downloads().size(), 1u);
  // 0000004d is 77 in hex: looking the task up must not create a record for it.
  EXPECT_FALSE(root_.exists("/user/vuru/task/0000004d"));
}

TEST_F(HistoryManager, AFailedAppendStaysSilentAndLaterOnesWork) {
  writeTask(6, 3);
  // A plain file where the history folder belongs makes the append fail; the file stays untouched
  // and nothing is reported.
  root_.write("/user/vuru/history", "not a folder");
  broadcast(kAdded, 6, word(kDl, 6, 1, 0));
  EXPECT_EQ(root_.read("/user/vuru/history"), "not a folder");
  // Once the file is removed the next broadcast writes, so the failure left nothing behind that
  // blocks later appends.
  ASSERT_EQ(std::remove(root_.host("/user/vuru/history").c_str()), 0);
  broadcast(kAdded, 6, word(kDl, 6, 1, 0));
  EXPECT_EQ(downloads(), (std::vector<Record>{{6, 3, 11, 3, true}}));
}

TEST_F(HistoryManager, Lifecycle) {
  EXPECT_TRUE(EseHistoryManager::is_initialized());
  EseHistoryManager* first = EseHistoryManager::getInstance();
  // A second init answers kEseErrAlreadyInitialized and keeps the same instance.
  EXPECT_EQ(EseHistoryManager::init(), ese::kEseErrAlreadyInitialized);
  EXPECT_EQ(EseHistoryManager::getInstance(), first);

  ese::eselist<ese::EseHistoryEvent> events;
  EXPECT_EQ(EseHistoryManager::get_event(events, 10), 0);
  EXPECT_TRUE(events.empty());

  // The second init registered nothing: one event, one record.
  writeTask(8, 1);
  broadcast(kAdded, 8, word(kDl, 6, 1, 0));
  EXPECT_EQ(downloads().size(), 1u);

  EXPECT_EQ(EseHistoryManager::term(), 0);
  EXPECT_FALSE(EseHistoryManager::is_initialized());
  EXPECT_EQ(EseHistoryManager::get_event(events, 10), ese::kEseErrNotInitialized);
  // After term the callback is gone, so the broadcast adds no record; a second term still returns
  // 0.
  broadcast(kAdded, 8, word(kDl, 6, 1, 0));
  EXPECT_EQ(downloads().size(), 1u);
  EXPECT_EQ(EseHistoryManager::term(), 0);

  // The callback's slot is free again: beside the task manager's own
  // callback 15 other listeners fit, and no more.
  auto other = [](VykVuruTaskEventMsg, const VykVuruTaskEventParam*, void*) -> int32_t { return 0; };
  // The same callback is registered each time, with a different token address as its argument.
  int tokens[16];
  for (int i = 0; i < 15; ++i) EXPECT_EQ(registerListener(other, &tokens[i]), 0);
  EXPECT_EQ(registerListener(other, &tokens[15]), ese::kEseErrRefused);
  for (int& t : tokens) unregisterListener(other, &t);
}

TEST_F(HistoryManager, PendingEventsLeaveOldestFirstUpToTheCount) {
  EseHistoryManager* manager = EseHistoryManager::getInstance();
  for (int32_t id : {1, 2, 3}) {
    ese::EseHistoryEvent e;
    e.taskId = id;
    ASSERT_EQ(manager->addHistoryEvent(e), 0);
  }
  ese::eselist<ese::EseHistoryEvent> out;
  // The first call takes two events; the second asks for five but only one is left, and it is
  // added to the same list, giving 1, 2, 3 in order.
  ASSERT_EQ(EseHistoryManager::get_event(out, 2), 0);
  ASSERT_EQ(EseHistoryManager::get_event(out, 5), 0);
  std::vector<int32_t> ids;
  for (const auto& e : out) ids.push_back(e.taskId);
  EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 3}));
}

TEST_F(HistoryManager, TheCallbackIgnoresEventsWithoutParameterOrInstance) {
  // Task id 1 with a download-added word, an event that would otherwise produce a record.
  VykVuruTaskEventParam p{1, word(kDl, 6, 1, 0)};
  EXPECT_EQ(EseHistoryManager::TaskEventCallback(kAdded, nullptr, EseHistoryManager::getInstance()), 0);
  EXPECT_EQ(EseHistoryManager::TaskEventCallback(kAdded, &p, nullptr), 0);
  EXPECT_FALSE(root_.exists("/user/vuru/history"));
}

// No harness runs here, so no task manager exists; init must still succeed and term undo it.
TEST(HistoryManagerAlone, InitWithoutATaskManagerStillSucceeds) {
  vyk::test::TempRoot root;
  ASSERT_EQ(ese::EseHeap::init(ese::kEseHeapSize, ese::kEseHeapName), 0);
  ese::eselist<ese::EseHistoryEvent> events;
  EXPECT_EQ(EseHistoryManager::get_event(events, 1), ese::kEseErrNotInitialized);
  EXPECT_EQ(EseHistoryManager::init(), 0);
  EXPECT_EQ(EseHistoryManager::term(), 0);
  ese::EseHeap::term();
}

// The task manager's global lock: its listener entries take it, and the
// command layer holds it around get_event.  Neither init nor term may keep
// the history's lock while they register or unregister, or the two block
// each other.
class HistoryLockOrder : public HistoryManager {
 protected:
  // Tells the test that the registration is about to take the global
  // lock, then takes it through the manager's real entry.
  static int32_t signalThen(int32_t (*entry)(VykVuruTaskEventCallback, void*),
                            VykVuruTaskEventCallback callback, void* arg) {
    {
      // The flag is set under enteredLock before notify, so waitEntered sees it even if it starts
      // waiting late.
      std::lock_guard<std::mutex> hold(enteredLock);
      entered = true;
      enteredCv.notify_all();
    }
    // entry is the real register or unregister function, which takes the task manager's global
    // lock.
    return entry(callback, arg);
  }
  static int32_t registerSignalling(VykVuruTaskEventCallback callback, void* arg) {
    return signalThen(&ese::EseTaskManager::register_listener, callback, arg);
  }
  static int32_t unregisterSignalling(VykVuruTaskEventCallback callback, void* arg) {
    return signalThen(&ese::EseTaskManager::unregister_listener, callback, arg);
  }
  bool waitEntered() {
    std::unique_lock<std::mutex> hold(enteredLock);
    // The 20-second wait is a bound; false means the registration call never began.
    return enteredCv.wait_for(hold, std::chrono::seconds(20), [] { return entered; });
  }
  // Static because the hooks are plain function pointers with no test object to reach.
  static inline std::mutex enteredLock;
  static inline std::condition_variable enteredCv;
  static inline bool entered = false;
};

TEST_F(HistoryLockOrder, TermAndTheCommandPathTakeTheLocksInOneOrder) {
  // Only unregistration is wrapped, so the test learns when term has reached the task manager's
  // lock.
  EseHistoryManager::setListenerRegistration(&registerListener, &unregisterSignalling);
  entered = false;
  // A deadlock ends the process instead of hanging the suite.
  alarm(30);
  qib::thread::RMutex& global = ese::EseTaskManager::getGlobalLock();
  // With the global lock held here, term's unregister blocks inside the task manager; if term
  // still held the history lock then, get_event below would block as well and the alarm would
  // fire.
  global.Lock();
  std::thread terminator([] { EXPECT_EQ(EseHistoryManager::term(), 0); });
  EXPECT_TRUE(waitEntered());
  // term now waits for the manager's lock, which this thread holds.
  ese::eselist<ese::EseHistoryEvent> events;
  // An immediate kEseErrNotInitialized shows that term marked the manager uninitialised and
  // released its own lock before unregistering.
  EXPECT_EQ(EseHistoryManager::get_event(events, 1), ese::kEseErrNotInitialized);
  global.Unlock();
  // join returns only after term finishes, which needs the global lock released just above.
  terminator.join();
  alarm(0);
  EXPECT_FALSE(EseHistoryManager::is_initialized());
  // The callback left the broadcaster: events write nothing.
  writeTask(8, 1);
  broadcast(kAdded, 8, word(kDl, 6, 1, 0));
  EXPECT_FALSE(root_.exists("/user/vuru/history/download"));
}

TEST_F(HistoryLockOrder, InitAndTheCommandPathTakeTheLocksInOneOrder) {
  ASSERT_EQ(EseHistoryManager::term(), 0);
  // Now only registration is wrapped, so init is caught while it waits for the global lock.
  EseHistoryManager::setListenerRegistration(&registerSignalling, &unregisterListener);
  entered = false;
  alarm(30);
  qib::thread::RMutex& global = ese::EseTaskManager::getGlobalLock();
  global.Lock();
  std::thread starter([] { EXPECT_EQ(EseHistoryManager::init(), 0); });
  EXPECT_TRUE(waitEntered());
  // init waits for the manager's lock; the command path still gets the
  // history's answer.
  ese::eselist<ese::EseHistoryEvent> events;
  int32_t rc = EseHistoryManager::get_event(events, 1);
  // Either answer is accepted, since init may or may not have published its state yet; what
  // matters is that get_event returns rather than blocks.
  EXPECT_TRUE(rc == 0 || rc == ese::kEseErrNotInitialized) << std::hex << rc;
  global.Unlock();
  starter.join();
  alarm(0);
  ASSERT_TRUE(EseHistoryManager::is_initialized());
  // Registered once, through the real manager: one event, one record.
  writeTask(9, 1);
  broadcast(kAdded, 9, word(kDl, 6, 1, 0));
  EXPECT_EQ(downloads().size(), 1u);
}

// Four threads race init: exactly one must win, the rest see kEseErrAlreadyInitialized, and a
// single record per event shows a single registration.
TEST_F(HistoryLockOrder, RacingInitsLeaveOneInstanceRegisteredOnce) {
  ASSERT_EQ(EseHistoryManager::term(), 0);
  std::atomic<int> won{0}, lost{0};
  std::vector<std::thread> starters;
  for (int i = 0; i < 4; ++i)
    starters.emplace_back([&] {
      int32_t rc = EseHistoryManager::init();
      if (rc == 0) {
        ++won;
      } else {
        ++lost;
        EXPECT_EQ(rc, ese::kEseErrAlreadyInitialized);
      }
    });
  for (auto& t : starters) t.join();
  EXPECT_EQ(won.load(), 1);
  EXPECT_EQ(lost.load(), 3);
  writeTask(10, 1);
  broadcast(kAdded, 10, word(kDl, 6, 1, 0));
  EXPECT_EQ(downloads().size(), 1u);
}

}  // namespace
