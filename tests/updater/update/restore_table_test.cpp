// The restore at start-up over every run state, the error bit, a list
// longer than the updater asks for, unterminated item texts and failing
// queries.  The real engine keeps at most one unfinished network download,
// so the engine's query entries are doubles here, linked in place of the
// engine's own (this file defines every entry the bridge calls).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/coproc_sim.h"
#include "platform/data_root.h"
#include "support/disk_holder_double.h"
#include "updater/update/task_manager.h"
#include "updater/updater_result.h"

namespace {

using namespace vyk::Updater::Update;

// Codes the doubles return for a task id they do not hold and for an argument they refuse.
constexpr int32_t kNoSuchTask = static_cast<int32_t>(0x80990019u);
constexpr int32_t kBadArgument = static_cast<int32_t>(0x80990004u);

// One stored download as the doubles serve it.
struct Stored {
  // Positional initialisers below follow the field order: id, run state, error, source, url,
  // forced, failValue, failCode.
  int32_t id;
  // Packed into the list entry's parameter word by the list double.
  uint32_t runState;
  // Sets the error bit in the list entry's word.
  bool error = false;
  // Served as the item's source type value.
  int64_t source = 0;
  // Served as the item URL, cut to the caller's buffer.
  std::string url = "https://cdn.invalid/QZ7UPDATE.ZUB";
  // Served as the kind flag, from which the manager reads whether the update is forced.
  int64_t forced = 0;
  int32_t failValue = -1;  // a value id whose read fails
  // Returned by the getter whose value id equals failValue; 0 while no id matches.
  int32_t failCode = 0;
};

// State shared by every double and the tests. The doubles take the lock, and a test resets it in
// SetUp and before each case.
struct Engine {
  std::mutex lock;
  std::vector<Stored> tasks;
  uint32_t reportedCount = 0;  // the count the list claims, 0: the real number
  // A nonzero value is returned by the list query before anything is listed.
  int32_t queryResult = 0;
  std::set<int32_t> read;  // ids whose values were read
  void reset() {
    std::lock_guard<std::mutex> hold(lock);
    tasks.clear();
    reportedCount = 0;
    queryResult = 0;
    read.clear();
  }
  // Records the id as read before the search, so ids the engine does not hold are counted too.
  // Callers already hold the lock.
  const Stored* find(int32_t id) {
    read.insert(id);
    for (const Stored& s : tasks)
      if (s.id == id) return &s;
    return nullptr;
  }
} g_engine;

// An unknown task fails with kNoSuchTask. Otherwise failCode is returned when the asked value id
// equals failValue; the info call passes 100.
int32_t failure(const Stored* s, int32_t value) {
  if (s == nullptr) return kNoSuchTask;
  return s->failValue == value ? s->failCode : 0;
}

}  // namespace

int32_t vykVuruDownloadQueryTask(uint32_t offset, uint32_t limit, VykVuruTaskSubType subType, VykVuruTaskSortOrder,
                                 VykVuruTaskFilter, uint32_t* count, VykVuruQueryTaskResult* results) {
  std::lock_guard<std::mutex> hold(g_engine.lock);
  // A forced list failure wins over every argument check.
  if (g_engine.queryResult != 0) return g_engine.queryResult;
  // Refused with kBadArgument: null outputs, a limit above 128, any sub type other than 5, or an
  // offset other than 0.
  if (count == nullptr || results == nullptr || limit > 128 || subType != 5 || offset != 0) return kBadArgument;
  uint32_t n = 0;
  for (const Stored& s : g_engine.tasks) {
    // At most limit entries are filled, even when more are stored.
    if (n == limit) break;
    namespace p = vyk::vuru::param;
    // The run state is packed into the parameter word at its shift and mask. The error bit is
    // added on top, so a run state and an error can be seen together.
    VykVuruTaskParam word = p::put(0, p::kRunStateShift, p::kRunStateMask, s.runState);
    if (s.error) word |= p::kError;
    results[n++] = {s.id, word};
  }
  *count = g_engine.reportedCount != 0 ? g_engine.reportedCount : n;
  return 0;
}

// No task is ever found by content id.
int32_t vykVuruDownloadFindTaskByContentId(const char*, VykVuruTaskSubType, int32_t*) { return kNoSuchTask; }

int32_t vykVuruDownloadGetTaskInfo(int32_t taskId, VykVuruDownloadTaskInfo* info) {
  std::lock_guard<std::mutex> hold(g_engine.lock);
  const Stored* s = g_engine.find(taskId);
  if (int32_t rc = failure(s, 100); rc != 0) return rc;
  std::memset(info, 0, sizeof *info);
  // Titles and icon paths carry the id in decimal, so task 0x21 gets "title 33" and "/icon33.png".
  std::snprintf(info->title, sizeof info->title, "title %d", taskId);
  std::snprintf(info->iconPath, sizeof info->iconPath, "/icon%d.png", taskId);
  return 0;
}

int32_t vykVuruGetTaskInfoValueInt(int32_t taskId, VykVuruTaskInfoValueId id, int64_t* value) {
  std::lock_guard<std::mutex> hold(g_engine.lock);
  const Stored* s = g_engine.find(taskId);
  if (int32_t rc = failure(s, id); rc != 0) return rc;
  switch (id) {
    // Each stored download has one item.
    case VYK_VURU_TASK_INFO_ITEM_COUNT: *value = 1; return 0;
    case VYK_VURU_TASK_INFO_KIND_FLAG: *value = s->forced; return 0;
    case VYK_VURU_TASK_INFO_SOURCE_TYPE: *value = s->source; return 0;
    default: return kBadArgument;
  }
}

int32_t vykVuruGetTaskInfoValueIntIndex(int32_t taskId, uint32_t index, VykVuruTaskInfoValueId id, int64_t* value) {
  std::lock_guard<std::mutex> hold(g_engine.lock);
  const Stored* s = g_engine.find(taskId);
  if (int32_t rc = failure(s, id); rc != 0) return rc;
  // Only item 0 exists; any other index is refused.
  if (index != 0) return kBadArgument;
  switch (id) {
    // The item length is 1000 plus the id: 1000 + 0x21 = 1033, the total size the tests expect.
    case VYK_VURU_TASK_INFO_ITEM_LENGTH: *value = 1000 + taskId; return 0;
    case VYK_VURU_TASK_INFO_ITEM_SDK_VERSION: *value = 0x101600000ll; return 0;  // only the low half counts
    case VYK_VURU_TASK_INFO_ITEM_VERSION: *value = 3; return 0;
    default: return kBadArgument;
  }
}

// Texts without an item index are never served.
int32_t vykVuruGetTaskInfoValueString(int32_t, VykVuruTaskInfoValueId, char*, uint32_t, uint32_t*) {
  return kNoSuchTask;
}

// Texts as the engine copies them: no terminator when they fill the buffer.
int32_t vykVuruGetTaskInfoValueStringIndex(int32_t taskId, uint32_t index, VykVuruTaskInfoValueId id, char* buffer,
                                           uint32_t size, uint32_t* length) {
  std::lock_guard<std::mutex> hold(g_engine.lock);
  const Stored* s = g_engine.find(taskId);
  if (int32_t rc = failure(s, id); rc != 0) return rc;
  if (index != 0 || buffer == nullptr || length == nullptr || size == 0) return kBadArgument;
  // Any text value other than the URL is served as the fixed save path.
  const std::string text = id == VYK_VURU_TASK_INFO_ITEM_URL ? s->url : "/update/QZ7UPDATE.ZUB";
  // Copies the smaller of the text length and the buffer size. With a 512-byte buffer, a 512-byte
  // URL fills it with no NUL, and a 608-byte URL is cut to 512.
  const uint32_t n = text.size() < size ? static_cast<uint32_t>(text.size()) : size;
  std::memcpy(buffer, text.data(), n);
  *length = n;
  return 0;
}

namespace {

class RestoreTableTest : public testing::Test {
 protected:
  void SetUp() override {
    // Set before the coprocessor simulation is reset, so the value is seen when it starts.
    setenv("VYK_COPROC_BOOT_RETURNS", "1", 1);
    vyk::coproc::reset();
    vyk::coproc::ensureDeviceNodes();
    vyk::test::disk_holder::install();
    // g_engine is global, so each test starts with an empty engine.
    g_engine.reset();
  }
  // The disk hold is back where it was.
  static void expectHoldReleased() { EXPECT_EQ(vyk::test::disk_holder::count(kHddHolderName), 0); }
};

TEST_F(RestoreTableTest, RunStatesAndTheErrorBit) {
  const struct {
    uint32_t runState;
    bool error;
    int32_t rc;  // of Initialize
    TaskPhase phase;
  } cases[] = {
      {0, false, 0, Downloading},          {1, false, 0, Downloading},   {2, false, 0, Downloading},
      {3, false, 0, GettingMetadata},      {7, false, 0, WaitingForEula},
      {0, true, 0, FatalError},            {1, true, 0, FatalError},     {3, true, 0, FatalError},
      {7, true, 0, FatalError},            {4, false, 0, Created},       {5, false, 0, Created},
      {6, true, 0, Created},
  };
  for (const auto& c : cases) {
    g_engine.reset();
    // One stored download, id 0x21, with the row's run state and error bit.
    g_engine.tasks = {{0x21, c.runState, c.error}};
    TaskManager manager;
    ASSERT_EQ(manager.Initialize(nullptr), c.rc) << c.runState << c.error;
    const bool skipped = c.runState >= 4 && c.runState <= 6;
    EXPECT_EQ(manager.GetNumOfTasks(), skipped ? 0 : 1) << c.runState;
    expectHoldReleased();
    if (skipped) {
      EXPECT_TRUE(g_engine.read.empty()) << c.runState;  // not even looked at
      continue;
    }
    TaskInfo info{};
    // The single restored download becomes manager task 1.
    ASSERT_EQ(manager.GetTaskInfo(1, &info), 0);
    EXPECT_EQ(info.phase, c.phase) << c.runState << c.error;
    EXPECT_EQ(info.requester, REQUESTER_RESTORE);
    EXPECT_EQ(info.srcType, TASK_SRC_TYPE_NETWORK);
    EXPECT_EQ(info.fileType, TASK_FILE_TYPE_SYSTEM);
    EXPECT_EQ(info.sdkVersion, 0x01600000u);
    int32_t code = -7;
    ASSERT_EQ(manager.GetErrorCode(1, &code), 0);
    // A fatal restore reports error code 1; every other phase reports 0.
    EXPECT_EQ(code, c.phase == FatalError ? 1 : 0);
    // Only a download still getting metadata makes the manager busy.
    EXPECT_EQ(manager.IsBusy(), c.phase == GettingMetadata) << c.runState;
    DownloadTask restored;
    ASSERT_EQ(manager.GetDownloadTask(1, &restored), 0);
    EXPECT_EQ(restored.GetVuruTaskId(), 0x21);
    EXPECT_EQ(restored.GetTitle(), "title 33");
    EXPECT_EQ(restored.GetIconPath(), "/icon33.png");
    EXPECT_EQ(restored.GetSubType(), VYK_VURU_TASK_SUB_TYPE_SYSTEM_UPDATE);
    // 1033 comes from the item length double: 1000 + 0x21.
    EXPECT_EQ(restored.GetTotalSize(), 1033u);
    EXPECT_EQ(manager.Finalize(), 0);
  }
}

TEST_F(RestoreTableTest, OnlyTheFirstEightAreLookedAt) {
  // Ten entries, ids 0x30 to 0x39, all in run state 1.
  for (int32_t i = 0; i < 10; ++i) g_engine.tasks.push_back({0x30 + i, 1});
  g_engine.reportedCount = 10;  // the list claims more than asked for
  TaskManager manager;
  ASSERT_EQ(manager.Initialize(nullptr), 0);
  // The manager asks for eight entries, so the claimed count of 10 does not make it read past the
  // eighth.
  EXPECT_EQ(manager.GetNumOfTasks(), 8);
  EXPECT_EQ(g_engine.read.size(), 8u);
  // 0x38 is the ninth entry, the first one the limit cuts off.
  EXPECT_EQ(g_engine.read.count(0x38), 0u);
  int32_t current = 0;
  ASSERT_EQ(manager.GetCurrentTask(&current), 0);
  // The first restored task, id 1, is the current one.
  EXPECT_EQ(current, 1);
  expectHoldReleased();
}

TEST_F(RestoreTableTest, ItemTextsAreTakenByTheirReturnedLength) {
  Stored s{0x21, 1};
  s.url = "https://" + std::string(504, 'u');  // 512 bytes: fills the buffer, no terminator
  s.forced = 1;
  // The second entry's URL is 608 bytes long, longer than the buffer, and is kept cut to 512.
  g_engine.tasks = {s, {0x22, 1, false, 0, "https://" + std::string(600, 'v')}};
  TaskManager manager;
  ASSERT_EQ(manager.Initialize(nullptr), 0);
  std::vector<DownloadItem> items;
  ASSERT_EQ(manager.GetDownloadItems(1, items), 0);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].GetUrl(), s.url);
  EXPECT_EQ(items[0].GetSavePath(), "/update/QZ7UPDATE.ZUB");
  // The item size 1033 is 1000 + 0x21.
  EXPECT_EQ(items[0].GetSize(), 1033u);
  EXPECT_EQ(items[0].GetVersion(), 3u);
  ASSERT_EQ(manager.GetDownloadItems(2, items), 0);
  EXPECT_EQ(items[0].GetUrl(), ("https://" + std::string(600, 'v')).substr(0, 512));
  DownloadTask restored;
  ASSERT_EQ(manager.GetDownloadTask(1, &restored), 0);
  // The kind flag of 1 served for this entry makes the restored description a forced update.
  EXPECT_TRUE(restored.IsForcedUpdate());
}

// A stored download that cannot be restored is skipped with one line; the
// others are restored and the manager comes up, wherever the bad entry
// stands in the list.
TEST_F(RestoreTableTest, AnEntryThatCannotBeRestoredIsSkippedAndTheManagerComesUp) {
  const struct {
    const char* what;
    Stored bad;
  } cases[] = {
      {"disc download", {0x29, 1, false, 1, "/mnt/disc/a.pup"}},
      {"USB download", {0x29, 1, false, 2, "/mnt/usb/a.pup"}},
      {"unknown scheme", {0x29, 1, false, 0, "ftp://cdn.invalid/a"}},
      {"no task id", {-1, 1}},
      {"source type unreadable", {0x29, 1, false, 0, "https://a", 0, 9, -77}},
      {"information unreadable", {0x29, 1, false, 0, "https://a", 0, 100, -78}},
      {"item URL unreadable", {0x29, 1, false, 0, "https://a", 0, 10, -79}},
      {"item version unreadable", {0x29, 1, false, 0, "https://a", 0, 13, -80}},
  };
  for (const auto& c : cases) {
    // Both orders are tried, so a bad entry must not stop the entries after it or spoil the ones
    // before it.
    for (const bool last : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (last ? ", last" : ", first"));
      g_engine.reset();
      g_engine.tasks = last ? std::vector<Stored>{{0x21, 1}, c.bad} : std::vector<Stored>{c.bad, {0x21, 1}};
      TaskManager manager;
      std::string out;
      {
        // Stdout is captured only around Initialize, so the skip line is looked for in that output
        // alone.
        testing::internal::CaptureStdout();
        EXPECT_EQ(manager.Initialize(nullptr), 0);
        out = testing::internal::GetCapturedStdout();
      }
      EXPECT_NE(out.find("[Updater] stored download " + std::to_string(c.bad.id) + " not restored"),
                std::string::npos)
          << out;
      EXPECT_EQ(manager.GetNumOfTasks(), 1);
      DownloadTask restored;
      ASSERT_EQ(manager.GetDownloadTask(1, &restored), 0);
      EXPECT_EQ(restored.GetVuruTaskId(), 0x21);
      int32_t id = 0;
      EXPECT_EQ(manager.CreateTask(&id), 0);
      // The next task id follows the one restored task.
      EXPECT_EQ(id, 2);
      expectHoldReleased();
      EXPECT_EQ(manager.Finalize(), 0);
    }
  }
  // Only bad entries: an empty list, and still a working manager.
  g_engine.reset();
  // A disc entry and a USB entry, so nothing can be restored.
  g_engine.tasks = {{0x22, 1, false, 1, "/mnt/disc/a"}, {0x23, 1, false, 2, "/mnt/usb/a"}};
  TaskManager manager;
  testing::internal::CaptureStdout();
  EXPECT_EQ(manager.Initialize(nullptr), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(manager.GetNumOfTasks(), 0);
  int32_t current = 0;
  ASSERT_EQ(manager.GetCurrentTask(&current), 0);
  // With no tasks the current task is reported as -1, not as an error.
  EXPECT_EQ(current, -1);
  expectHoldReleased();
}

TEST_F(RestoreTableTest, AFailingListIsPassedOnAndTheHoldReleased) {
  g_engine.queryResult = -55;
  TaskManager manager;
  // The list error is returned unchanged.
  EXPECT_EQ(manager.Initialize(nullptr), -55);
  expectHoldReleased();
  g_engine.queryResult = 0;
  // The same manager can be initialised again after the failure, so a failed Initialize leaves it
  // uninitialised.
  EXPECT_EQ(manager.Initialize(nullptr), 0);  // nothing stored
  EXPECT_EQ(manager.GetNumOfTasks(), 0);
  expectHoldReleased();
}

TEST_F(RestoreTableTest, NotifiedDownloadsWithTheRebootFlagAreNotRestored) {
  // One entry in run state 7 and one in run state 2.
  g_engine.tasks = {{0x21, 7}, {0x22, 2}};
  TaskQueue queue;
  // Called with 1, the queue leaves out the run state 7 entry without reading it and keeps the
  // other as its one task.
  EXPECT_EQ(queue.Initialize(1), 0);
  EXPECT_EQ(queue.GetNumOfTask(), 1);
  EXPECT_EQ(g_engine.read.count(0x21), 0u);
  EXPECT_EQ(queue.Finalize(), 0);
  expectHoldReleased();
}

size_t bootRequestCount() {
  std::ifstream f(vyk::platform::hostPath("/coproc/boot_requests"));
  size_t n = 0;
  // rfind at position 0 matches only lines that begin with this text.
  for (std::string l; std::getline(f, l);) n += l.rfind("kind=1 cause=0x8 size=0", 0) == 0;
  return n;
}

// The Started handler clears the engine's list (which removes nothing
// here) once, however many the list claims, then registers.
TEST_F(RestoreTableTest, TheStartedHandlerRegistersOnceWhateverTheListHolds) {
  for (int32_t i = 0; i < 10; ++i) g_engine.tasks.push_back({0x30 + i, 1});
  g_engine.reportedCount = 10;
  // Removing the file before the call makes the count start at zero.
  std::remove(vyk::platform::hostPath("/coproc/boot_requests").c_str());
  DownloadTask d(VYK_VURU_TASK_SUB_TYPE_SYSTEM_UPDATE, 0, "01.60", "");
  d.AddItem(DownloadItem("https://cdn.invalid/u.pup", "/update/u.pup", 10, 0x01600000, 0));
  Task task;
  ASSERT_EQ(task.SetDownloadTask(d), 0);
  ASSERT_EQ(task.Start(), 0);
  EXPECT_EQ(task.process(Started), 0);
  // Ten listed entries still lead to exactly one boot request line.
  EXPECT_EQ(bootRequestCount(), 1u);
  EXPECT_EQ(task.GetPhase(), Downloading);
  EXPECT_EQ(task.GetVuruTaskId(), -1);  // the registration gives no transfer task
  VykUpsrvUpdateProgressParams record{};
  ASSERT_EQ(task.GetProgress(Started, &record), 0);
  // Once the Started phase is past, its progress reads as complete.
  EXPECT_EQ(record.progress, 1.0f);

  // A failing list stops it before the boot request.
  g_engine.queryResult = -55;
  Task second;
  ASSERT_EQ(second.SetDownloadTask(d), 0);
  ASSERT_EQ(second.Start(), 0);
  // The list error is returned as it is, and the phase does not move past Started.
  EXPECT_EQ(second.process(Started), -55);
  EXPECT_EQ(second.GetPhase(), Started);
  EXPECT_EQ(bootRequestCount(), 1u);
  // So does a description that is not a system download.
  g_engine.queryResult = 0;
  Task patch;
  ASSERT_EQ(patch.SetDownloadTask(DownloadTask(VYK_VURU_TASK_SUB_TYPE_GAME_PATCH)), 0);
  // A patch description fails before any list query or boot request, without Start being called.
  EXPECT_EQ(patch.process(Started), vyk::updater::kErrorInvalidArgument);
  EXPECT_EQ(bootRequestCount(), 1u);
}

}  // namespace
