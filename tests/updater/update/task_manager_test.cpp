// The update task manager over the running transfer engine: the restore of
// a stored network download with its disk hold, the licence file a failed
// restore removes, ids, cancelling and the worker that retires tasks,
// lookups, new downloads handed to the bridge, stopping, and four threads
// working on one queue beside the worker.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <set>
#include <thread>

#include "update_engine_fixture.h"
#include "updater/update/task_manager.h"

namespace vyk::test::update {
namespace {

using vyk::updater::kErrorAlreadyInitialized;
using vyk::updater::kErrorInvalidArgument;
using vyk::updater::kErrorInvalidParam;
using vyk::updater::kErrorInvalidState;
using vyk::updater::kErrorNotExists;
using vyk::updater::kErrorNotFound;
using vyk::updater::kErrorNotSupported;

// Returned by Initialize while the transfer engine is stopped.
constexpr int32_t kNoEngine = static_cast<int32_t>(0x80990002u);

// Waits for a state only the worker thread brings about; the bound only
// catches a hang.
bool eventually(const std::function<bool()>& done) {
  // Sixty seconds only bounds a hang. Yielding lets the worker thread run while the test polls.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

class TaskManagerTest : public UpdateEngineTest {
 protected:
  void TearDown() override {
    // GetNumOfTasks returns kErrorNotExists on an uninitialised manager, so Finalize is called
    // only for one that is running.
    if (manager_.GetNumOfTasks() != kErrorNotExists) manager_.Finalize();
    UpdateEngineTest::TearDown();
  }
  // A task counts as retired once the worker has removed it and lookups by id no longer find it.
  bool retired(int32_t id) {
    TaskPhase phase;
    return manager_.GetPhase(id, &phase) == kErrorNotFound;
  }
  TaskManager manager_;
};

TEST_F(TaskManagerTest, AStoredNetworkDownloadBecomesOneTask) {
  // Stores a network system download in the engine and keeps its transfer task id to check against
  // the restored description.
  const int32_t held = registerZub(0, "https://cdn.invalid/QZ7UPDATE.ZUB", 0x01600000, 4096, "01.60");
  ASSERT_EQ(manager_.Initialize(nullptr), 0);
  // Initialize takes the disk hold once and releases it before returning, in that order.
  EXPECT_EQ(disk_holder::record(), (std::vector<std::string>{"acquire Updater 1", "release Updater 0"}));

  EXPECT_EQ(manager_.GetNumOfTasks(), 1);
  int32_t current = 0;
  ASSERT_EQ(manager_.GetCurrentTask(&current), 0);
  EXPECT_EQ(current, 1);
  TaskInfo info{};
  ASSERT_EQ(manager_.GetTaskInfo(1, &info), 0);
  EXPECT_EQ(info.taskId, 1);
  EXPECT_EQ(info.phase, Downloading);  // a waiting download
  EXPECT_EQ(info.requester, REQUESTER_RESTORE);
  EXPECT_EQ(info.srcType, TASK_SRC_TYPE_NETWORK);
  EXPECT_EQ(info.fileType, TASK_FILE_TYPE_SYSTEM);
  EXPECT_EQ(info.sdkVersion, 0x01600000u);
  EXPECT_FALSE(info.cancelled);
  // A restored task waiting to download does not make the manager busy.
  EXPECT_FALSE(manager_.IsBusy());

  DownloadTask restored;
  ASSERT_EQ(manager_.GetDownloadTask(1, &restored), 0);
  // The restored description keeps the engine's transfer task id.
  EXPECT_EQ(restored.GetVuruTaskId(), held);
  EXPECT_EQ(restored.GetTitle(), "01.60");
  EXPECT_EQ(restored.GetTotalSize(), 4096u);
  EXPECT_FALSE(restored.IsForcedUpdate());
  std::vector<DownloadItem> items;
  ASSERT_EQ(manager_.GetDownloadItems(1, items), 0);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].GetUrl(), "https://cdn.invalid/QZ7UPDATE.ZUB");
  EXPECT_EQ(items[0].GetSavePath(), "/update/QZ7UPDATE.ZUB");
  // HasDownloadItem finds items of restored tasks too.
  EXPECT_TRUE(manager_.HasDownloadItem(items[0]));
  EXPECT_EQ(manager_.Finalize(), 0);
  EXPECT_NE(task(held), nullptr);  // the engine's download stays
  // Restoring a download sends no boot request.
  EXPECT_TRUE(bootRequests().empty());
}

TEST_F(TaskManagerTest, NothingStoredGivesAnEmptyList) {
  ASSERT_EQ(manager_.Initialize(nullptr), 0);
  EXPECT_EQ(manager_.GetNumOfTasks(), 0);
  int32_t current = 0;
  ASSERT_EQ(manager_.GetCurrentTask(&current), 0);
  EXPECT_EQ(current, -1);
  EXPECT_FALSE(manager_.IsBusy());
  // A second Initialize is refused while the manager runs.
  EXPECT_EQ(manager_.Initialize(nullptr), kErrorAlreadyInitialized);
  EXPECT_EQ(disk_holder::count(kHddHolderName), 0);
}

// The licence file of a download that cannot be restored is removed from
// the update folder; a file of that name beside the process is not ours.
// The manager comes up without that download.
TEST_F(TaskManagerTest, AFailedRestoreRemovesTheLicenceFileOfTheUpdateFolderOnly) {
  // A disc download, which a restore cannot take over.
  registerZub(1, "/mnt/disc/QZ7UPDATE.ZUB", 0x01600000);
  root_.write("/update/eula.xml", "<eula/>");
  root_.mkdirs("/cwd");
  // The working directory moves to /cwd, so a relative "eula.xml" would name the file written
  // there.
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(chdir(root_.host("/cwd").c_str()), 0);
  root_.write("/cwd/eula.xml", "<mine/>");
  const int32_t rc = manager_.Initialize(nullptr);
  // The directory is restored before any assertion on the result, so a failure does not leave
  // later tests in /cwd.
  ASSERT_EQ(chdir(previous), 0);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(root_.read("/cwd/eula.xml"), "<mine/>");
  EXPECT_FALSE(root_.exists("/update/eula.xml"));
  EXPECT_EQ(manager_.GetNumOfTasks(), 0);
  int32_t id = 0;
  // Despite the failed restore, the manager accepts new tasks.
  EXPECT_EQ(manager_.CreateTask(&id), 0);
  EXPECT_EQ(disk_holder::count(kHddHolderName), 0);
}

TEST_F(TaskManagerTest, AnEngineThatIsNotRunningFailsTheStart) {
  stop();
  EXPECT_EQ(manager_.Initialize(nullptr), kNoEngine);
  // A start that fails on the missing engine leaves no disk hold behind.
  EXPECT_EQ(disk_holder::count(kHddHolderName), 0);
  start(vyk::test::registration::registry());
  // After the engine runs again, the same manager starts, so the failed Initialize left it
  // uninitialised.
  EXPECT_EQ(manager_.Initialize(nullptr), 0);
}

TEST_F(TaskManagerTest, EntriesBeforeInitialisation) {
  int32_t id = 0;
  TaskPhase phase;
  TaskInfo info;
  DownloadTask d = systemDescription(1);
  VykUpsrvUpdateProgressParams progress;
  std::vector<DownloadItem> items;
  std::string text;
  bool flag;
  ComparisonResult cmp;
  const struct {
    const char* what;
    std::function<int32_t()> call;
    int32_t rc;
  } cases[] = {
      {"GetPhase with null out", [&] { return manager_.GetPhase(1, nullptr); }, kErrorInvalidArgument},
      {"GetErrorCode with null out", [&] { return manager_.GetErrorCode(1, nullptr); }, kErrorInvalidArgument},
      {"GetPhase", [&] { return manager_.GetPhase(1, &phase); }, kErrorNotExists},
      {"GetProgress per phase, null record", [&] { return manager_.GetProgress(1, Created, nullptr); }, kErrorNotExists},
      {"GetCurrentTask", [&] { return manager_.GetCurrentTask(&id); }, kErrorNotExists},
      {"CreateTask", [&] { return manager_.CreateTask(&id); }, kErrorNotExists},
      {"CreateAndStartTask", [&] { return manager_.CreateAndStartTask(&id, d); }, kErrorNotExists},
      {"GetTaskInfo", [&] { return manager_.GetTaskInfo(1, &info); }, kErrorNotExists},
      {"SetRequester", [&] { return manager_.SetRequester(1, REQUESTER_UPDATE); }, kErrorNotExists},
      {"GetDownloadTask", [&] { return manager_.GetDownloadTask(1, &d); }, kErrorNotExists},
      {"SetDownloadTask", [&] { return manager_.SetDownloadTask(1, d); }, kErrorNotExists},
      {"GetDownloadItems", [&] { return manager_.GetDownloadItems(1, items); }, kErrorNotExists},
      {"StartTask", [&] { return manager_.StartTask(1); }, kErrorNotExists},
      {"GetProgress", [&] { return manager_.GetProgress(1, &progress); }, kErrorNotExists},
      {"IsEulaRequired", [&] { return manager_.IsEulaRequired(1, &flag); }, kErrorNotExists},
      {"GetEula", [&] { return manager_.GetEula(1, &text); }, kErrorNotExists},
      {"GetFeatureList", [&] { return manager_.GetFeatureList(1, &text); }, kErrorNotExists},
      {"AcceptEula", [&] { return manager_.AcceptEula(1); }, kErrorNotExists},
      {"DoUpdate", [&] { return manager_.DoUpdate(1); }, kErrorNotExists},
      {"DestroyTask", [&] { return manager_.DestroyTask(1); }, kErrorNotExists},
      {"GetNumOfTasks", [&] { return manager_.GetNumOfTasks(); }, kErrorNotExists},
      {"FindTask", [&] { return manager_.FindTask(d, &id, &cmp); }, kErrorNotExists},
      {"Finalize", [&] { return manager_.Finalize(); }, kErrorNotExists},
      {"checkRebootFlag", [&] { return manager_.checkRebootFlag(&id); }, 0},
      {"checkRebootFlag null", [&] { return manager_.checkRebootFlag(nullptr); }, kErrorInvalidParam},
      {"checkIduFlag null", [&] { return manager_.checkIduFlag(nullptr); }, kErrorInvalidParam},
      {"setReootFlag", [&] { return setReootFlag(1); }, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(c.call(), c.rc) << c.what;
  // Boolean queries give false rather than an error before initialisation.
  EXPECT_FALSE(manager_.IsBusy());
  EXPECT_FALSE(manager_.IsIduMode());
  EXPECT_FALSE(manager_.HasDownloadItem(DownloadItem()));
  EXPECT_EQ(TaskManager::s_reboot_flag, 0);
}

TEST_F(TaskManagerTest, IdsCancellingAndTheWorker) {
  ASSERT_EQ(manager_.Initialize(nullptr), 0);
  int32_t a = 0, b = 0, c = 0;
  // Ids start at 1 and rise by one per created task.
  ASSERT_EQ(manager_.CreateTask(&a), 0);
  ASSERT_EQ(manager_.CreateTask(&b), 0);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
  EXPECT_EQ(manager_.DestroyTask(a), 0);
  EXPECT_EQ(manager_.DestroyTask(a), kErrorNotFound);  // cancelled, listed or not
  // DestroyTask only cancels; the worker removes the task later, so the test waits for it.
  ASSERT_TRUE(eventually([&] { return retired(a); }));
  ASSERT_EQ(manager_.CreateTask(&c), 0);
  EXPECT_EQ(c, 3);  // never reused

  // A cancelled task behind one that is not stays listed.
  EXPECT_EQ(manager_.DestroyTask(c), 0);
  // Only b counts, because the cancelled c is not counted.
  EXPECT_EQ(manager_.GetNumOfTasks(), 1);
  int32_t current = 0;
  ASSERT_EQ(manager_.GetCurrentTask(&current), 0);
  EXPECT_EQ(current, b);
  TaskInfo info{};
  ASSERT_EQ(manager_.GetTaskInfo(c, &info), 0);  // found by id
  EXPECT_TRUE(info.cancelled);
  // Tasks made by CreateTask carry REQUESTER_QUEUE until SetRequester changes it.
  EXPECT_EQ(info.requester, REQUESTER_QUEUE);
  EXPECT_EQ(info.phase, Created);
  EXPECT_EQ(info.srcType, TASK_SRC_TYPE_NONE);

  // Only cancelled tasks: no current task, none counted.
  EXPECT_EQ(manager_.DestroyTask(b), 0);
  ASSERT_EQ(manager_.GetCurrentTask(&current), 0);
  EXPECT_EQ(current, -1);
  EXPECT_EQ(manager_.GetNumOfTasks(), 0);
  // The worker retires both cancelled tasks once nothing uncancelled is ahead of them.
  ASSERT_TRUE(eventually([&] { return retired(b) && retired(c); }));
}

TEST_F(TaskManagerTest, LookupsByIdAndDescriptions) {
  ASSERT_EQ(manager_.Initialize(nullptr), 0);
  int32_t id = 0;
  ASSERT_EQ(manager_.CreateTask(&id), 0);
  DownloadTask out;
  EXPECT_EQ(manager_.GetDownloadTask(id, &out), kErrorInvalidState);  // no description yet
  // Starting needs a description as well.
  EXPECT_EQ(manager_.StartTask(id), kErrorInvalidState);
  const DownloadTask d = systemDescription(0x01600000);
  ASSERT_EQ(manager_.SetDownloadTask(id, d), 0);
  ASSERT_EQ(manager_.GetDownloadTask(id, &out), 0);
  EXPECT_TRUE(out == d);
  // The item of systemDescription: this URL and save path, size 100, the given sdk version and
  // version 0.
  EXPECT_TRUE(manager_.HasDownloadItem(DownloadItem("https://cdn.invalid/QZ7UPDATE.ZUB", "/update/QZ7UPDATE.ZUB",
                                                    100, 0x01600000, 0)));
  ASSERT_EQ(manager_.SetRequester(id, REQUESTER_UPDATE), 0);
  ASSERT_EQ(manager_.StartTask(id), 0);
  TaskPhase phase;
  ASSERT_EQ(manager_.GetPhase(id, &phase), 0);
  // StartTask moves the task to Started without waiting for the worker.
  EXPECT_EQ(phase, Started);
  VykUpsrvUpdateProgressParams progress{};
  ASSERT_EQ(manager_.GetProgress(id, Created, &progress), 0);
  // The Created phase is over, so its progress reads 1.0, while the overall progress is still 0.
  EXPECT_EQ(progress.progress, 1.0f);
  EXPECT_EQ(manager_.GetProgress(id, Created, nullptr), kErrorInvalidArgument);
  ASSERT_EQ(manager_.GetProgress(id, &progress), 0);
  EXPECT_EQ(progress.progress, 0.0f);
  int32_t code = 5;
  ASSERT_EQ(manager_.GetErrorCode(id, &code), 0);
  EXPECT_EQ(code, 0);
  // DoUpdate is refused in the Started phase.
  EXPECT_EQ(manager_.DoUpdate(id), kErrorInvalidState);
  bool required;
  std::string text;
  // The EULA entries answer kErrorNotSupported for this task, while the feature list call
  // succeeds.
  EXPECT_EQ(manager_.IsEulaRequired(id, &required), kErrorNotSupported);
  EXPECT_EQ(manager_.GetEula(id, &text), kErrorNotSupported);
  EXPECT_EQ(manager_.AcceptEula(id), kErrorNotSupported);
  EXPECT_EQ(manager_.GetFeatureList(id, &text), 0);
  TaskInfo info{};
  ASSERT_EQ(manager_.GetTaskInfo(id, &info), 0);
  EXPECT_EQ(info.requester, REQUESTER_UPDATE);

  const int32_t missing = id + 100;
  const struct {
    const char* what;
    std::function<int32_t()> call;
  } unknown[] = {
      {"GetTaskInfo", [&] { return manager_.GetTaskInfo(missing, &info); }},
      {"SetRequester", [&] { return manager_.SetRequester(missing, REQUESTER_UPDATE); }},
      {"GetDownloadTask", [&] { return manager_.GetDownloadTask(missing, &out); }},
      {"SetDownloadTask", [&] { return manager_.SetDownloadTask(missing, d); }},
      {"StartTask", [&] { return manager_.StartTask(missing); }},
      {"GetProgress", [&] { return manager_.GetProgress(missing, &progress); }},
      {"GetProgress per phase", [&] { return manager_.GetProgress(missing, Downloading, &progress); }},
      {"GetPhase", [&] { return manager_.GetPhase(missing, &phase); }},
      {"GetErrorCode", [&] { return manager_.GetErrorCode(missing, &code); }},
      {"DoUpdate", [&] { return manager_.DoUpdate(missing); }},
      {"GetFeatureList", [&] { return manager_.GetFeatureList(missing, &text); }},
      {"DestroyTask", [&] { return manager_.DestroyTask(missing); }},
  };
  // Each call that takes a task id answers kErrorNotFound for an id never created.
  for (const auto& c : unknown) EXPECT_EQ(c.call(), kErrorNotFound) << c.what;
  int32_t* none = nullptr;
  // A null id pointer is refused with kErrorInvalidParam on a running manager.
  EXPECT_EQ(manager_.GetCurrentTask(none), kErrorInvalidParam);
  EXPECT_EQ(manager_.CreateTask(none), kErrorInvalidParam);
  EXPECT_EQ(manager_.CreateAndStartTask(none, d), kErrorInvalidParam);
}

TEST_F(TaskManagerTest, FindTaskComparesTheFirstUncancelledTaskOfTheSameSubType) {
  ASSERT_EQ(manager_.Initialize(nullptr), 0);
  int32_t cancelled = 0, patch = 0, system = 0, later = 0;
  ASSERT_EQ(manager_.CreateTask(&cancelled), 0);
  ASSERT_EQ(manager_.SetDownloadTask(cancelled, systemDescription(0x01000000)), 0);
  // The first system task is cancelled, and the bare task that follows has no description;
  // FindTask skips both.
  ASSERT_EQ(manager_.DestroyTask(cancelled), 0);
  int32_t bare = 0;
  ASSERT_EQ(manager_.CreateTask(&bare), 0);  // no description
  ASSERT_EQ(manager_.CreateTask(&patch), 0);
  ASSERT_EQ(manager_.SetDownloadTask(patch, patchDescription("01.10")), 0);
  ASSERT_EQ(manager_.CreateTask(&system), 0);
  ASSERT_EQ(manager_.SetDownloadTask(system, systemDescription(0x01600000)), 0);
  ASSERT_EQ(manager_.CreateTask(&later), 0);
  ASSERT_EQ(manager_.SetDownloadTask(later, systemDescription(0x01900000)), 0);

  const struct {
    const char* what;
    DownloadTask wanted;
    int32_t id;
    ComparisonResult result;
  } cases[] = {
      {"equal system", systemDescription(0x01600000), system, COMPARISON_EQUAL},
      {"queued is older", systemDescription(0x01700000), system, COMPARISON_LESS},
      {"queued is newer", systemDescription(0x01500000), system, COMPARISON_GREATER},
      {"same version, other URL", systemDescription(0x01600000, 100, "http://other.invalid/u"), system,
       COMPARISON_NONE},
      {"patch newer wanted", patchDescription("01.20"), patch, COMPARISON_LESS},
      {"patch equal", patchDescription("01.10"), patch, COMPARISON_EQUAL},
      {"no task of the sub type", DownloadTask(6), -1, COMPARISON_NONE},
  };
  for (const auto& c : cases) {
    // Both outputs start at values FindTask does not return here, so the checks show they were
    // written.
    int32_t id = 99;
    ComparisonResult result = COMPARISON_EQUAL;
    ASSERT_EQ(manager_.FindTask(c.wanted, &id, &result), 0) << c.what;
    EXPECT_EQ(id, c.id) << c.what;
    EXPECT_EQ(result, c.result) << c.what;
  }
  int32_t id;
  ComparisonResult result;
  // Both outputs are required.
  EXPECT_EQ(manager_.FindTask(patchDescription("01.20"), nullptr, &result), kErrorInvalidParam);
  EXPECT_EQ(manager_.FindTask(patchDescription("01.20"), &id, nullptr), kErrorInvalidParam);
}

TEST_F(TaskManagerTest, NewDownloadsGoToTheBridgeAndMakeNoQueueTask) {
  ASSERT_EQ(manager_.Initialize(nullptr), 0);
  const struct {
    const char* what;
    DownloadTask wanted;
    int32_t rc;
    size_t boots;
    int32_t out;
  } cases[] = {
      {"system, nothing held", systemDescription(0x01600000), 0, 1, -1},
      {"patch", patchDescription("01.10"), 0, 1, 77},  // out untouched
      {"other sub type", DownloadTask(6), kErrorInvalidParam, 0, 77},
      {"system without items", DownloadTask(VYK_VURU_TASK_SUB_TYPE_SYSTEM_UPDATE), 0, 1, -1},
  };
  for (const auto& c : cases) {
    // The boot request file is removed before each case, so the count covers that case alone.
    std::remove(root_.host("/coproc/boot_requests").c_str());
    int32_t out = 77;
    EXPECT_EQ(manager_.CreateAndStartTask(&out, c.wanted), c.rc) << c.what;
    EXPECT_EQ(bootRequests().size(), c.boots) << c.what;
    EXPECT_EQ(out, c.out) << c.what;
    // No case adds a task to the manager's queue.
    EXPECT_EQ(manager_.GetNumOfTasks(), 0) << c.what;
  }

  // With a download held: the same version stays, a newer one boots.
  const int32_t held = registerZub(0, "https://cdn.invalid/held.pup", 0x01600000);
  std::remove(root_.host("/coproc/boot_requests").c_str());
  int32_t out = 77;
  // The held download has the same sdk version, so its id is handed back and nothing boots.
  EXPECT_EQ(manager_.CreateAndStartTask(&out, systemDescription(0x01600000)), 0);
  EXPECT_EQ(out, held);
  EXPECT_TRUE(bootRequests().empty());
  // A newer version boots once, and the id handed back is still the held download's.
  EXPECT_EQ(manager_.CreateAndStartTask(&out, systemDescription(0x01700000)), 0);
  EXPECT_EQ(out, held);
  EXPECT_EQ(bootRequests(), std::vector<std::string>{kBootLine});
  EXPECT_EQ(manager_.GetNumOfTasks(), 0);
  // The patch path works without initialisation.
  TaskManager idle;
  // On a manager never initialised, this description gets kErrorInvalidParam, not kErrorNotExists.
  EXPECT_EQ(idle.createPatchDownloadTask(&out, patchDescription("01.10", 0)), kErrorInvalidParam);
}

TEST_F(TaskManagerTest, FinalizeStopsTheWorkerWaitingOnATask) {
  registerZub(0, "https://cdn.invalid/QZ7UPDATE.ZUB", 0x01600000);
  ASSERT_EQ(manager_.Initialize(nullptr), 0);
  int32_t id = 0;
  ASSERT_EQ(manager_.CreateTask(&id), 0);
  // The worker now waits on the restored front task.
  auto finalize = std::async(std::launch::async, [&] { return manager_.Finalize(); });
  ASSERT_EQ(finalize.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(finalize.get(), 0);
  // After Finalize every entry reports kErrorNotExists again.
  EXPECT_EQ(manager_.Finalize(), kErrorNotExists);
  EXPECT_EQ(manager_.GetNumOfTasks(), kErrorNotExists);
  // Started again: the stored download comes back as a task of its own.
  ASSERT_EQ(manager_.Initialize(nullptr), 0);
  // The engine's download stayed through Finalize, so a new Initialize restores it again.
  EXPECT_EQ(manager_.GetNumOfTasks(), 1);
}

TEST_F(TaskManagerTest, FourThreadsBesideTheWorker) {
  ASSERT_EQ(manager_.Initialize(nullptr), 0);
  // Four threads each create 50 tasks, 200 in all.
  constexpr int kThreads = 4, kPerThread = 50;
  std::vector<std::vector<int32_t>> ids(kThreads);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        int32_t id = 0;
        // A failing call is counted, not asserted, because gtest assertions must not run on these
        // threads.
        if (manager_.CreateTask(&id) != 0) ++failures;
        ids[t].push_back(id);
        if (manager_.SetDownloadTask(id, systemDescription(static_cast<uint32_t>(i + 1))) != 0) ++failures;
        TaskInfo info{};
        if (manager_.GetTaskInfo(id, &info) != 0 || info.taskId != id) ++failures;
        int32_t current = 0;
        if (manager_.GetCurrentTask(&current) != 0) ++failures;
        if (manager_.GetNumOfTasks() < 0) ++failures;
        ComparisonResult cmp;
        int32_t found = 0;
        if (manager_.FindTask(systemDescription(1), &found, &cmp) != 0) ++failures;
        // Even-numbered tasks are cancelled right away and odd ones after the loop, so cancels
        // meet creates and lookups from other threads.
        if (i % 2 == 0 && manager_.DestroyTask(id) != 0) ++failures;
      }
      for (size_t i = 1; i < ids[t].size(); i += 2)
        if (manager_.DestroyTask(ids[t][i]) != 0) ++failures;
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  std::set<int32_t> all;
  for (const auto& list : ids) all.insert(list.begin(), list.end());
  // 200 distinct ids from 1 to 200 show that no id was handed out twice or skipped.
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kPerThread));
  EXPECT_EQ(*all.begin(), 1);
  EXPECT_EQ(*all.rbegin(), kThreads * kPerThread);
  // Every task was cancelled, so none is counted.
  EXPECT_EQ(manager_.GetNumOfTasks(), 0);
  ASSERT_TRUE(eventually([&] {
    for (int32_t id : all)
      if (!retired(id)) return false;
    return true;
  }));
  int32_t next = 0;
  ASSERT_EQ(manager_.CreateTask(&next), 0);
  // Ids continue after the 200 used, even though all of them are retired.
  EXPECT_EQ(next, kThreads * kPerThread + 1);
}

// Phases the queue reports as busy, on a queue of its own.
TEST(TaskQueueTest, BusyWhileTheFrontTaskGetsMetadataOrWritesTheImage) {
  // Each phase from Created to FatalError is tried on a fresh queue holding one task.
  for (int phase = Created; phase <= FatalError; ++phase) {
    TaskQueue queue;
    EXPECT_FALSE(queue.IsBusy());
    Task* task = new Task();
    task->SetPhase(static_cast<TaskPhase>(phase));
    int32_t id = 0;
    ASSERT_EQ(queue.CreateTask(&id, task), 0);
    // Only GettingMetadata and ImageWriting count as busy.
    EXPECT_EQ(queue.IsBusy(), phase == GettingMetadata || phase == ImageWriting) << phase;
    // A null id pointer is refused, even when the task is null too.
    EXPECT_EQ(queue.CreateTask(nullptr, nullptr), kErrorInvalidArgument);
  }
  TaskQueue queue;
  int32_t id = 0;
  // A null task is accepted at the front, and the ImageWriting task behind it is not looked at.
  ASSERT_EQ(queue.CreateTask(&id, nullptr), 0);
  Task* behind = new Task();
  behind->SetPhase(ImageWriting);
  ASSERT_EQ(queue.CreateTask(&id, behind), 0);
  EXPECT_FALSE(queue.IsBusy());  // only the front task counts
}

TEST(TaskQueueTest, CancellingByTransferTaskAndTheEngineCallback) {
  TaskQueue queue;
  // 0x31 is used twice, so cancelling by it hits the first of the two.
  const int32_t vuruIds[] = {0x31, 0x32, 0x31};
  for (int32_t v : vuruIds) {
    DownloadTask d = systemDescription(1);
    d.SetVuruTaskId(v);
    int32_t id = 0;
    ASSERT_EQ(queue.CreateTask(&id, nullptr), 0);
    ASSERT_EQ(queue.SetDownloadTask(id, d), 0);
  }
  EXPECT_EQ(queue.CancelTaskbyVykVuruTaskId(0x31), 0);
  EXPECT_EQ(queue.CancelTaskbyVykVuruTaskId(0x31), 0);  // the first match again, cancelled or not
  // Only the first task is cancelled, so two of the three are counted.
  EXPECT_EQ(queue.GetNumOfTask(), 2);
  EXPECT_EQ(queue.CancelTaskbyVykVuruTaskId(0x99), kErrorNotFound);

  VykVuruTaskEventParam param{0x32, 0};
  // A null event parameter or a null queue is refused with kErrorInvalidArgument.
  EXPECT_EQ(TaskQueue::vuruCallbackFunction(VYK_VURU_TASK_EVENT_DELETED, nullptr, &queue), kErrorInvalidArgument);
  EXPECT_EQ(TaskQueue::vuruCallbackFunction(VYK_VURU_TASK_EVENT_DELETED, &param, nullptr), kErrorInvalidArgument);
  // A changed event cancels nothing; the count stays 2.
  EXPECT_EQ(TaskQueue::vuruCallbackFunction(VYK_VURU_TASK_EVENT_CHANGED, &param, &queue), 0);
  EXPECT_EQ(queue.GetNumOfTask(), 2);
  // The deleted event for transfer task 0x32 cancels task 2, leaving task 3 as the one current
  // task.
  EXPECT_EQ(TaskQueue::vuruCallbackFunction(VYK_VURU_TASK_EVENT_DELETED, &param, &queue), 0);
  EXPECT_EQ(queue.GetNumOfTask(), 1);
  EXPECT_EQ(queue.GetCurrentTaskId(), 3);
  // A null task is never found in the queue.
  EXPECT_EQ(queue.DelTask(nullptr), kErrorNotFound);
  queue.Shutdown();  // cancels the front task and ends waiting for work
  EXPECT_EQ(queue.GetNextTask(), nullptr);
}

}  // namespace
}  // namespace vyk::test::update
