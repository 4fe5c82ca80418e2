// The task manager's creation: which stored tasks come back and in what
// state, the folders it sets up, its life cycle, the error-report hook and
// the highest-priority counter.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <set>

#include "common_lib/vuru/core/task/ese_heap.h"
#include "common_lib/vuru/core/task/ese_history_manager.h"
#include "manager_fixture.h"

namespace vyk::test {
namespace {

// One task folder as it may lie on the disk at start-up.
struct Stored {
  const char* name;  // folder name under /user/vuru/task
  // Chooses how lay() builds the folder: a record written through store(), a plain file where a
  // folder belongs, an empty folder, a 64-byte record of 0xff bytes, or both record generations
  // made as folders.
  enum Kind { RECORD, PLAIN_FILE, NO_RECORD, GARBAGE, GENERATION_IS_FOLDER } kind;
  // Read only for RECORD rows; the test reads keys 101 and 100 from it to check the stored state
  // and to choose the expected queue.
  Record record;
  // When true, lay() puts an empty "delete" file beside the record, which keeps an otherwise valid
  // task from being restored.
  bool deleteFlag;
  int32_t wantState;  // -1: not restored
};

// Built once and shared by lay() and the checks, so both loops walk the same rows in the same
// order, and that order is the order expected in the listed queues.
const std::vector<Stored>& restoreTable() {
  // Only a name of exactly eight hex digits without a leading dot comes back: "0000002" has seven,
  // "000000003" nine, and "0000000g" parses as id 0 but is not all hex.
  static const std::vector<Stored> rows = {
      // Name forms.
      {"00000001", Stored::RECORD, dl(6, kWaiting), false, kWaiting},
      {"0000002", Stored::RECORD, dl(6, kWaiting), false, -1},
      {"000000003", Stored::RECORD, dl(6, kWaiting), false, -1},
      {".0000004", Stored::RECORD, dl(6, kWaiting), false, -1},
      {"0000000g", Stored::RECORD, dl(6, kWaiting), false, -1},
      {"00000006", Stored::PLAIN_FILE, {}, false, -1},
      // Damaged records.
      {"00000007", Stored::NO_RECORD, {}, false, -1},
      {"00000008", Stored::GARBAGE, {}, false, -1},
      {"00000009", Stored::GENERATION_IS_FOLDER, {}, false, -1},
      // The delete flag and key 130.
      {"0000000a", Stored::RECORD, dl(6, kWaiting), true, -1},
      {"0000000b", Stored::RECORD, with(dl(6, kWaiting), {{130, RecordValue::i32(1)}}), false, -1},
      {"0000000c", Stored::RECORD, with(dl(6, kWaiting), {{130, RecordValue::i32(0)}}), false,
       kWaiting},
      // Task types.
      {"0000000d", Stored::RECORD, with(dl(6, kWaiting), {{100, RecordValue::i32(4)}}), false, -1},
      {"0000000e", Stored::RECORD, up(kWaiting, 0), false, kWaiting},
      // A disc copy always comes back stopped, whatever its record says.
      {"0000000f", Stored::RECORD, qv(1), false, kStopped},
      {"00000010", Stored::RECORD, qv(2), false, kWaiting},
      {"00000011", Stored::RECORD, qv(3), false, -1},
      {"00000012", Stored::RECORD, qv(4), false, kWaiting},
      {"00000013", Stored::RECORD, qv(0), false, -1},
      {"00000014", Stored::RECORD, qv(5), false, -1},
      // The system-update chain.
      {"00000015", Stored::RECORD, zub(0, kStopped, 0), false, kStopped},
      {"00000016", Stored::RECORD, zub(1, kFinished, 4), false, kFinished},
      {"00000017", Stored::RECORD, zub(2, kStopped, 7), false, kStopped},
      {"00000018", Stored::RECORD, zub(1, kStopped, 2), false, -1},
      {"00000019", Stored::RECORD, zub(2, kWaiting, 0), false, -1},
      {"0000001a", Stored::RECORD, [] { Record r = dl(5, kWaiting); r.erase(112); return r; }(),
       false, -1},
      // State changes by state, run state and sub type.
      {"0000001b", Stored::RECORD, dl(6, kRunning, 2), false, kWaiting},
      {"0000001c", Stored::RECORD, dl(6, kStopped, 2, -5), false, kStopped},
      {"0000001d", Stored::RECORD, dl(6, kStopped, 2), false, kWaiting},
      {"0000001e", Stored::RECORD, dl(6, kStopped, 3), false, kWaiting},
      {"0000001f", Stored::RECORD, dl(8, kStopped, 3), false, kWaiting},
      {"00000020", Stored::RECORD, dl(7, kStopped, 3), false, kStopped},
      {"00000021", Stored::RECORD, dl(12, kStopped, 3), false, kStopped},
      {"00000022", Stored::RECORD, dl(6, kStopped, 0), false, kStopped},
      {"00000023", Stored::RECORD, up(kStopped, 5), false, kWaiting},
      {"00000024", Stored::RECORD, up(kStopped, 6), false, kWaiting},
      {"00000025", Stored::RECORD, up(kStopped, 4), false, kStopped},
      {"00000026", Stored::RECORD, dl(6, kFinished, 4), false, kFinished},
  };
  return rows;
}

class Restore : public ManagerTest {
 protected:
  // Puts one table row on the disk before start(), so the restore meets it the way it would meet a
  // folder left by an earlier run.
  void lay(const Stored& row) {
    std::string dir = std::string("/user/vuru/task/") + row.name;
    int32_t id = 0;
    // %8x reads up to eight hex digits into id, so ".0000004" fails at the dot, and "000000003"
    // parses its first eight digits as 0 but is rejected by the length check.
    bool idForm = std::sscanf(row.name, "%8x", reinterpret_cast<uint32_t*>(&id)) == 1 &&
                  std::string(row.name).size() == 8 && row.name[0] != '.';
    switch (row.kind) {
      case Stored::RECORD:
        // "0000000g" passes the sscanf and length checks with id 0, so the 'g' is checked
        // separately to keep it off the store() path.
        if (idForm && std::string(row.name).find('g') == std::string::npos) {
          store(id, row.record);
        } else {
          // A folder the daemon would never name: a record of its own.
          root_.mkdirs(dir);
          // The record under a misnamed folder is only text, so the row tests the folder name and
          // not the record's content.
          root_.write(dir + "/d0.pdb", "not read");
        }
        break;
      case Stored::PLAIN_FILE: root_.write(dir, "plain"); break;
      case Stored::NO_RECORD: root_.mkdirs(dir); break;
      case Stored::GARBAGE:
        root_.mkdirs(dir);
        // Sixty-four 0xff bytes stand where a record is expected, so the restore meets a d0.pdb
        // that exists but cannot be read as one.
        root_.write(dir + "/d0.pdb", std::string(64, '\xff'));
        break;
      case Stored::GENERATION_IS_FOLDER:
        // Both record names exist as folders, so neither generation can be opened as a file.
        root_.mkdirs(dir + "/d0.pdb");
        root_.mkdirs(dir + "/d1.pdb");
        break;
    }
    if (row.deleteFlag) root_.write(dir + "/delete", "");
  }
};

TEST_F(Restore, StoredTasksComeBackByTheRules) {
  // Every row is laid before start(), because the restore only happens inside start().
  for (const Stored& row : restoreTable()) lay(row);
  // A file left in the trash lets the test check that start-up empties the trash but keeps the
  // folder.
  root_.write("/user/vuru/trash/left/over", "x");
  start();

  std::vector<int32_t> wantDownloads, wantQavels, wantUploads;
  for (const Stored& row : restoreTable()) {
    SCOPED_TRACE(row.name);
    uint32_t id = 0;
    // The same sscanf as in lay(): "0000001c" gives 0x1c, and a rejected name such as "0000002"
    // gives 2, which is looked up only to prove it is absent.
    std::sscanf(row.name, "%8x", &id);
    // The task is fetched only for rows expected to be restored; the other rows are checked on
    // their own just below.
    ese::EseTask* t = row.wantState >= 0 ? task(static_cast<int32_t>(id)) : nullptr;
    if (row.wantState < 0) {
      // Absence is checked only for eight-character names without a dot, where the parsed id is
      // the whole name, such as 0 for "0000000g".
      if (row.kind == Stored::RECORD && std::string(row.name).size() == 8 && row.name[0] != '.') {
        EXPECT_EQ(task(static_cast<int32_t>(id)), nullptr);
      }
      // Nothing is removed from the disk.
      EXPECT_TRUE(root_.exists(std::string("/user/vuru/task/") + row.name));
      continue;
    }
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->getState(), row.wantState);
    // A state change is stored.
    if (row.record.at(101).number != row.wantState && t->getType() != kQavel) {
      EXPECT_EQ(readI32(t->getTaskId(), 101), row.wantState);
    }
    // The expected queue comes from key 100 of the row's own record, not from the restored task.
    int32_t type = static_cast<int32_t>(row.record.at(100).number);
    if (type == kDownload) {
      wantDownloads.push_back(t->getTaskId());
    } else if (type == kQavel) {
      wantQavels.push_back(t->getTaskId());
    } else {
      wantUploads.push_back(t->getTaskId());
    }
  }
  // The download listing must hold every restored download in table order, followed by the Qavel
  // tasks in table order.
  std::vector<int32_t> downloads = wantDownloads;
  downloads.insert(downloads.end(), wantQavels.begin(), wantQavels.end());
  EXPECT_EQ(listed(true), downloads);
  EXPECT_EQ(listed(false), wantUploads);
  // A failed task keeps its error; the one that came back waiting lost it.
  EXPECT_EQ(task(0x1c)->getErrorResult(), -5);
  // The trash is made empty.
  EXPECT_TRUE(root_.exists("/user/vuru/trash"));
  EXPECT_FALSE(root_.exists("/user/vuru/trash/left"));
  // The restore's own events went out before anyone else could listen.
  EXPECT_TRUE(heardEvents().empty());
  // Restored tasks are not counted as active after start().
  int32_t active = -1;
  EXPECT_EQ(EseTaskManager::get_active_task_count(&active), 0);
  EXPECT_EQ(active, 0);
}

// Key 108 holds the priority: 12 on the Qavel-type task and 5 on task 3, so the highest is 12, and
// moving task 3 to the top gives it 12 + 1 = 13, in memory and on disk.
TEST_F(Restore, HighestPriorityAndNextIdFollowTheStoredTasks) {
  store(0x7000010, with(gameForQavel(kWaiting), {{108, RecordValue::u64(12)}}));
  store(3, with(dl(7, kWaiting), {{108, RecordValue::u64(5)}}));
  start();
  EXPECT_EQ(manager().getHighestPriority(), 12u);
  ASSERT_EQ(manager().setHighestPriority(3), 0);
  EXPECT_EQ(task(3)->getPriority(), 13u);
  EXPECT_EQ(storedPriority(3), 13u);
  // An unknown id fails and leaves the highest at 13.
  EXPECT_EQ(manager().setHighestPriority(99), ese::kEseErrNoSuchTask);
  EXPECT_EQ(manager().getHighestPriority(), 13u);

  // A new task takes the id after the restored one's low 24 bits.
  ASSERT_EQ(manager().createQavelTask(0x7000010), 0);
  ese::EseTaskQavel* q = nullptr;
  ASSERT_TRUE(manager().findQavelTask(0x11, q));
  EXPECT_EQ(heardIds(VYK_VURU_TASK_EVENT_ADDED), std::vector<int32_t>{0x11});
}

TEST_F(Restore, AFullDownloadQueueLeavesTheRestOnTheDisk) {
  // 60 unfinished game downloads fit the download queue; the others stay
  // stored.  Uploads have a queue of their own.
  for (int32_t id = 1; id <= 62; ++id) store(id, dl(6, kWaiting));
  store(100, up(kWaiting, 0));
  start();
  EXPECT_EQ(listed(true).size(), 60u);
  EXPECT_EQ(listed(false), std::vector<int32_t>{100});
  for (int32_t id = 1; id <= 62; ++id) EXPECT_TRUE(root_.exists(folder(id)));
}

// ---- Life cycle -----------------------------------------------------------

class Lifecycle : public ManagerTest {};

// The second initialize must not restore again, so task 1 is listed once and no event is heard.
TEST_F(Lifecycle, InitializeTwiceRestoresOnce) {
  store(1, dl(6, kWaiting));
  start();
  EXPECT_TRUE(EseTaskManager::is_initialized());
  EXPECT_EQ(EseTaskManager::initialize(false), ese::kEseErrAlreadyInitialized);
  EXPECT_EQ(listed(true), std::vector<int32_t>{1});
  EXPECT_TRUE(heardEvents().empty());
}

TEST_F(Lifecycle, AFailingInitializeLeavesTheManagerInPlace) {
  // The task folder is replaced by a plain file, so creating the task folder cannot succeed.
  removeTree(root_.host("/user/vuru/task"));
  root_.write("/user/vuru/task", "a plain file");
  // The failure is reported, yet the manager stays initialized, a retry answers
  // already-initialized, and the plain file is left as it was.
  EXPECT_EQ(EseTaskManager::initialize(false), ese::kEseErrRefused);
  EXPECT_TRUE(EseTaskManager::is_initialized());
  EXPECT_EQ(EseTaskManager::initialize(false), ese::kEseErrAlreadyInitialized);
  EXPECT_EQ(root_.read("/user/vuru/task"), "a plain file");
  // The manager answers, with nothing restored.
  EXPECT_TRUE(listed(true).empty());
}

TEST_F(Lifecycle, ACleanStartForgetsTheStoredTasks) {
  store(1, dl(6, kWaiting));
  root_.write("/user/vuru/other/file", "x");
  // initialize(true) ignores stored task 1, removes other content under /user/vuru, and recreates
  // the task and trash folders.
  ASSERT_EQ(EseTaskManager::initialize(true), 0);
  EXPECT_TRUE(listed(true).empty());
  EXPECT_FALSE(root_.exists("/user/vuru/other"));
  EXPECT_TRUE(root_.exists("/user/vuru/task"));
  EXPECT_TRUE(root_.exists("/user/vuru/trash"));
}

TEST_F(Lifecycle, ClearRemovesTheStorageOnlyWithoutAManager) {
  store(1, dl(6, kWaiting));
  start();
  // While a manager exists, clear() refuses and the task folder stays; only after shutdown does it
  // remove /user/vuru.
  EXPECT_FALSE(EseTaskManager::clear());
  EXPECT_TRUE(root_.exists(folder(1)));
  EseTaskManager::shutdown();
  EXPECT_FALSE(EseTaskManager::is_initialized());
  EXPECT_TRUE(EseTaskManager::clear());
  EXPECT_FALSE(root_.exists("/user/vuru"));
  // A second clear finds nothing and still answers true.
  EXPECT_TRUE(EseTaskManager::clear());
}

TEST_F(Lifecycle, EveryLockedEntryNeedsAManager) {
  // Every entry below is called with no manager and must answer not-initialized.
  constexpr int32_t kNone = ese::kEseErrNotInitialized;
  VykVuruTaskProgress progress{};
  VykVuruDownloadTaskInfo info{};
  VykVuruUploadTaskInfo uploadInfo{};
  // Four slots, matching the count of 4 passed to both list queries.
  VykVuruQueryTaskResult results[4];
  // Every output starts at 7, so any write made by a refused entry shows up in the checks after
  // the loop.
  uint32_t count = 7;
  int32_t active = 7, user = 7, id = 7;
  uint32_t standby = 7;
  int64_t value = 7;
  ese::esestring text;
  // A lambda with no captures converts to the plain function pointer that the listener entries
  // take.
  auto cb = [](VykVuruTaskEventMsg, const VykVuruTaskEventParam*, void*) -> int32_t { return 0; };
  const std::vector<std::pair<const char*, std::function<int32_t()>>> entries = {
      {"startup", [] { return EseTaskManager::startup(); }},
      {"get_active_task_count", [&] { return EseTaskManager::get_active_task_count(&active); }},
      {"get_task_count_in_standby_mode",
       [&] { return EseTaskManager::get_task_count_in_standby_mode(&standby); }},
      {"get_user_id", [&] { return EseTaskManager::get_user_id(1, &user); }},
      {"get_task_info_value_int",
       [&] { return EseTaskManager::get_task_info_value_int(1, 6, &value, 0); }},
      {"get_task_info_value_string",
       [&] { return EseTaskManager::get_task_info_value_string(1, 0, &text, 0); }},
      {"task_fetch_lock", [] { return EseTaskManager::task_fetch_lock(1); }},
      {"task_fetch_unlock", [] { return EseTaskManager::task_fetch_unlock(1); }},
      {"prohibit_register_task", [] { return EseTaskManager::prohibit_register_task(kContentId); }},
      {"permit_register_task", [] { return EseTaskManager::permit_register_task(kContentId); }},
      {"remove_applied_patch", [] { return EseTaskManager::remove_applied_patch("x"); }},
      {"start_task", [] { return EseTaskManager::start_task(1); }},
      {"start_download_task", [] { return EseTaskManager::start_download_task(1); }},
      {"start_upload_task", [] { return EseTaskManager::start_upload_task(1); }},
      {"start_all_task", [] { return EseTaskManager::start_all_task(); }},
      {"start_all_download_task", [] { return EseTaskManager::start_all_download_task(); }},
      {"start_all_upload_task", [] { return EseTaskManager::start_all_upload_task(); }},
      {"stop_task", [] { return EseTaskManager::stop_task(1); }},
      {"stop_download_task", [] { return EseTaskManager::stop_download_task(1); }},
      {"stop_upload_task", [] { return EseTaskManager::stop_upload_task(1); }},
      {"stop_all_task", [] { return EseTaskManager::stop_all_task(); }},
      {"stop_all_download_task", [] { return EseTaskManager::stop_all_download_task(); }},
      {"stop_all_upload_task", [] { return EseTaskManager::stop_all_upload_task(); }},
      {"query_download_task",
       [&] { return EseTaskManager::query_download_task(0, 4, results, &count, 0, 0, 0); }},
      {"query_upload_task",
       [&] { return EseTaskManager::query_upload_task(0, 4, results, &count, 0, 0, 0); }},
      {"query_download_task by content id",
       [&] { return EseTaskManager::query_download_task(kContentId, 6, &id); }},
      {"get_progress", [&] { return EseTaskManager::get_progress(1, &progress); }},
      {"get_upload_progress", [&] { return EseTaskManager::get_upload_progress(1, &progress); }},
      {"get_install_progress", [&] { return EseTaskManager::get_install_progress(1, &progress); }},
      {"get_progress_by_content_id",
       [&] { return EseTaskManager::get_progress_by_content_id(kContentId, &progress); }},
      {"get_download_info", [&] { return EseTaskManager::get_download_info(1, &info); }},
      {"get_upload_info", [&] { return EseTaskManager::get_upload_info(1, &uploadInfo); }},
      {"register_listener", [&] { return EseTaskManager::register_listener(cb, nullptr); }},
      {"unregister_listener", [&] { return EseTaskManager::unregister_listener(cb, nullptr); }},
  };
  // Each entry's name is streamed with its failure, so the one that broke can be told apart.
  for (const auto& [name, entry] : entries) EXPECT_EQ(entry(), kNone) << name;
  // Nothing was written to the outputs.
  EXPECT_EQ(active, 7);
  EXPECT_EQ(standby, 7u);
  EXPECT_EQ(user, 7);
  EXPECT_EQ(value, 7);
  EXPECT_EQ(id, 7);
  EXPECT_EQ(count, 7u);
  EXPECT_FALSE(EseTaskManager::is_initialized());
  // The entries without a result do nothing.
  EseTaskManager::shutdown();
  EseTaskManager::abort_all_task();
  EXPECT_EQ(EseTaskManager::getInstance(), nullptr);
}

TEST_F(Lifecycle, ShutdownJoinsTheWorkers) {
  store(1, dl(6, kWaiting));
  // Workers are started, unlike start(), so task 1 enters its action and holds at gate 1.
  startWorkers();
  ASSERT_TRUE(gates_.waitStarted(1));
  // The gate is released from another thread because shutdown blocks until the worker ends.
  std::thread opener([&] { gates_.release(1); });
  EseTaskManager::shutdown();
  opener.join();
  // The worker's run had ended before shutdown returned.
  std::lock_guard<std::mutex> hold(gates_.m);
  EXPECT_EQ(gates_.ended[1], 1);
  EXPECT_EQ(gates_.running, 0);
  EXPECT_EQ(EseTaskManager::getInstance(), nullptr);
}

TEST_F(Lifecycle, AbortStopsRunningTasksAndKeepsWaitingOnes) {
  store(1, dl(6, kWaiting));
  store(2, up(kWaiting, 0));
  // Tasks 3 to 8 add waiting downloads, so at least one of them stays without a worker while tasks
  // 1 and 2 run.
  for (int32_t id = 3; id <= 8; ++id) store(id, dl(6, kWaiting));
  startWorkers();
  ASSERT_TRUE(gates_.waitStarted(1));
  ASSERT_TRUE(gates_.waitStarted(2));
  // Abort stops the running download and upload; both workers end and both tasks become stopped.
  EseTaskManager::abort_all_task();
  ASSERT_TRUE(gates_.waitEnded(1));
  ASSERT_TRUE(gates_.waitEnded(2));
  EXPECT_TRUE(waitState(task(1), kStopped));
  EXPECT_TRUE(waitState(task(2), kStopped));
  // Task 8 never got a worker: it still waits, and no worker takes it.
  EXPECT_EQ(task(8)->getState(), kWaiting);
  EXPECT_EQ(gates_.startedCount(8), 0);
  // The manager stays and answers.
  EXPECT_TRUE(EseTaskManager::is_initialized());
  // The still-waiting task 8 can be stopped normally afterwards.
  EXPECT_EQ(EseTaskManager::stop_task(8), 0);
  EXPECT_EQ(task(8)->getState(), kStopped);
}

// The workers' threads cannot be made: startup says so instead of
// answering success for a pool that never runs.  The child process drops
// root and may start no further process.
TEST_F(Lifecycle, StartupFailsWhenWorkersCannotStart) {
  store(1, dl(6, kWaiting));
  start();
  // The child gets a copy of the started manager, so only it loses the right to make threads.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A process limit of zero, with gid dropped before uid while root still allows it, leaves the
    // child no way to create workers.
    struct rlimit none = {0, 0};
    if (::setrlimit(RLIMIT_NPROC, &none) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
      ::_exit(3);
    int32_t rc = EseTaskManager::startup();
    ::_exit(rc < 0 ? 0 : rc == 0 ? 1 : 2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "cannot drop root here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(Lifecycle, TheHistoryListensThroughTheManager) {
  store(1, dl(6, kWaiting));
  start();
  // The history manager is started after the task manager, and an ADDED event for download task 1
  // makes it create history/download.
  ASSERT_EQ(ese::EseHistoryManager::init(), 0);
  manager().notifyListener(VYK_VURU_TASK_EVENT_ADDED, 1);
  EXPECT_TRUE(root_.exists("/user/vuru/history/download"));
  EXPECT_EQ(ese::EseHistoryManager::term(), 0);
}

// Holds every block of the engine heap until destroyed.
class HeapFiller {
 public:
  HeapFiller() {
    // Block size halves from 1 MiB down to 8 bytes, and each size is taken until malloc returns
    // null, so the large blocks go first and the small ones fill what remains.
    for (size_t size = 1 << 20; size >= 8; size /= 2)
      while (void* p = ese::EseHeap::malloc(size)) blocks_.push_back(p);
  }
  ~HeapFiller() {
    for (void* p : blocks_) ese::EseHeap::free(p);
  }

 private:
  std::vector<void*> blocks_;
};

TEST_F(Lifecycle, AnExhaustedEngineHeapAnswersOutOfMemory) {
  store(1, dl(6, kWaiting));
  store(2, up(kWaiting));
  {
    HeapFiller full;
    // With no heap left, initialize fails and leaves no manager.
    EXPECT_EQ(EseTaskManager::initialize(false), ese::kEseErrOutOfMemory);
    EXPECT_FALSE(EseTaskManager::is_initialized());
  }
  start();
  HeapFiller full;
  VykVuruQueryTaskResult out[4];
  // The count starts at 9, so the check below shows the failed download query resets it to 0.
  uint32_t count = 9;
  EXPECT_EQ(EseTaskManager::query_download_task(0, 4, out, &count, 0, 0, 0),
            ese::kEseErrOutOfMemory);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(EseTaskManager::query_upload_task(0, 4, out, &count, 0, 0, 1), ese::kEseErrOutOfMemory);
  ese::EseTask* t = nullptr;
  EXPECT_FALSE(manager().findDownloadTask(kContentId, t));
  int32_t id = 0;
  EXPECT_EQ(EseTaskManager::query_download_task(kContentId, 6, &id), ese::kEseErrOutOfMemory);
  EXPECT_EQ(EseTaskManager::prohibit_register_task(kContentId), ese::kEseErrOutOfMemory);
  // What needs no memory still works.
  int32_t active = -1;
  // The active-task count needs no allocation and still answers, with 0.
  EXPECT_EQ(EseTaskManager::get_active_task_count(&active), 0);
  EXPECT_EQ(active, 0);
}

// ---- Error-report hook and events ---------------------------------------

TEST_F(Lifecycle, TheErrorReportHookLooksOnlyAtFailedStops) {
  // Task 1 is a download stopped with error -7; task 2 is a stopped upload.
  store(1, dl(6, kStopped, 2, -7));
  store(2, up(kStopped, 5));
  start();
  // Packs the word: type in bits 0-3, sub type in bits 4-7, state from bit 8, run state from bit
  // 14, error flag at bit 26; word(1, 6, 0, 2, true) is 0x4008061.
  auto word = [](uint32_t type, uint32_t sub, uint32_t state, uint32_t run, bool error) {
    return type | sub << 4 | state << 8 | run << 14 | (error ? 1u << 26 : 0u);
  };
  // The manager's address is passed as the callback's user argument, as a registered listener
  // would receive it.
  void* m = &manager();
  struct Case {
    const char* what;
    void* arg;
    bool withParam;
    VykVuruTaskEventParam param;
    int32_t want;
  };
  // Every case answers 0, even the failed stops of a stored task; only a failed stop of an id
  // without a record answers negative.
  const Case cases[] = {
      {"no manager argument", nullptr, true, {1, word(1, 6, 0, 2, true)}, 0},
      {"no parameter", m, false, {}, 0},
      {"task id -1", m, true, {-1, word(1, 6, 0, 2, true)}, 0},
      {"stopped without error", m, true, {1, word(1, 6, 0, 2, false)}, 0},
      {"waiting with the error bit", m, true, {1, word(1, 6, 1, 2, true)}, 0},
      {"failed download", m, true, {1, word(1, 6, 0, 2, true)}, 0},
      {"failed install", m, true, {1, word(1, 6, 0, 3, true)}, 0},
      {"failed upload", m, true, {2, word(2, 10, 0, 5, true)}, 0},
      {"failed task without a record", m, true, {0x55, word(1, 6, 0, 2, true)}, -1},
  };
  for (const Case& c : cases) {
    // The hook is called directly, with the param left out when withParam is false.
    int32_t rc = EseTaskManager::TaskEventCallback(VYK_VURU_TASK_EVENT_CHANGED,
                                                   c.withParam ? &c.param : nullptr, c.arg);
    // A want of -1 accepts any negative result.
    if (c.want == -1) {
      EXPECT_LT(rc, 0) << c.what;
    } else {
      EXPECT_EQ(rc, c.want) << c.what;
    }
  }
}

TEST_F(Lifecycle, NotifyListenerSendsTheTaskCurrentWord) {
  store(1, gameForQavel(kStopped));
  start();
  // Task 2 does not exist, so only task 1's event comes out, carrying the task's current param
  // word.
  manager().notifyListener(VYK_VURU_TASK_EVENT_CHANGED, 1);
  manager().notifyListener(VYK_VURU_TASK_EVENT_CHANGED, 2);
  auto events = heardEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].taskId, 1);
  EXPECT_EQ(events[0].param, task(1)->getParam());
  uint32_t before = manager().getDownloadSeqnoUpdated();
  // Creating the Qavel task leaves the download sequence number unchanged, and the upload number
  // stays 0.
  ASSERT_EQ(manager().createQavelTask(1), 0);
  EXPECT_EQ(manager().getDownloadSeqnoUpdated(), before);
  EXPECT_EQ(manager().getUploadSeqnoUpdated(), 0u);
  events = heardEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].msg, VYK_VURU_TASK_EVENT_ADDED);
  // The low four bits of the ADDED word give the new task's type.
  EXPECT_EQ(events[1].param & 0xF, static_cast<uint32_t>(kQavel));
}

}  // namespace
}  // namespace vyk::test
