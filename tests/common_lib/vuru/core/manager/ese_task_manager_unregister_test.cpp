// Removal of tasks: the selectors by id, title, user and record, the
// events and log lines of each removal, the "delete" flag beside the kept
// records, no restore and no reuse of the id afterwards, and the kill of a
// running task: cancelled in the middle of an HTTP read and awaited, also
// when its cancellation had been prohibited.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common_lib/vuru/core/transfer/eseBase/netctl_double.h"
#include "common_lib/vuru/core/manager/ese_task_manager.h"
#include "common_lib/vuru/core/task/ese_act.h"
#include "common_lib/vuru/core/task/ese_heap.h"
#include "common_lib/vuru/core/task/ese_param_base.h"
#include "common_lib/vuru/core/task/ese_param_transaction.h"
#include "common_lib/vuru/core/task/ese_task.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_http.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_reader.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_ut.h"
#include "net/vyk_net.h"
#include "support/data_root.h"
#include "support/gate.h"
#include "support/nginx_peer.h"

namespace {

using ese::EseTaskManager;
using vyk::test::Gate;
using vyk::test::TempRoot;

// The cast turns each code, which is too large for int32_t, into the negative value the entries
// return.
constexpr int32_t kNotInit = static_cast<int32_t>(0x80990002u);
constexpr int32_t kInvalid = static_cast<int32_t>(0x80990004u);
// Also the result that Reading's waiting path returns once it is cancelled.
constexpr int32_t kCancelled = static_cast<int32_t>(0x8099000Bu);
constexpr const char* kContentId = "AB1234-ABCD12345_00-0123456789ABCDEF";
constexpr const char* kContentId2 = "CD5678-WXYZ54321_00-0123456789ABCDEF";
// Each title is the part of its content id between the first dash and the underscore, which the
// title selectors match.
constexpr const char* kTitle = "ABCD12345";
constexpr const char* kTitle2 = "WXYZ54321";

// Stored tasks of every kind the selectors tell apart.
enum : int32_t { kGame = 1, kAddOn = 2, kSystem = 3, kQavel = 4, kUpload5 = 5, kUpload6 = 6, kUploadAnon = 7 };

// One record entry, either a 32-bit number or text, as store() writes it.
struct Key {
  int32_t key;
  int64_t number;
  std::string text;
  bool isText;
  bool wide;
};
Key n32(int32_t key, int32_t v) { return {key, v, {}, false, false}; }
Key str(int32_t key, const std::string& v) { return {key, 0, v, true, false}; }

// Builds a stored record with type at key 100 and sub type at key 107, state 1 and zeros for the
// other base keys; content and title ids are added only when given.
std::vector<Key> task(int32_t type, int32_t subType, const char* contentId = nullptr,
                      const char* titleId = nullptr) {
  std::vector<Key> r{n32(100, type), n32(107, subType), n32(101, 1), n32(120, 0),
                     n32(102, 0),    n32(104, 0),       n32(109, 0)};
  if (contentId != nullptr) r.push_back(str(116, contentId));
  if (titleId != nullptr) r.push_back(str(124, titleId));
  // Sub type 5 of type 1 also gets key 112, without which the restore test shows the task is not
  // restored.
  if (type == 1 && subType == 5) r.push_back(n32(112, 0));
  if (type == 3) r.push_back(n32(410, 2));
  return r;
}

// Seven tasks: three downloads (one a system update with no ids), a Qavel task sharing the game's
// title, and three uploads that differ only in key 117: 5, 6, or none.
std::map<int32_t, std::vector<Key>> everyKind() {
  std::map<int32_t, std::vector<Key>> m;
  m[kGame] = task(1, 6, kContentId, kTitle);
  m[kAddOn] = task(1, 7, kContentId2, kTitle2);
  m[kSystem] = task(1, 5);
  m[kQavel] = task(3, 0, kContentId, kTitle);
  m[kUpload5] = task(2, 10);
  m[kUpload5].push_back(n32(117, 5));
  m[kUpload6] = task(2, 10);
  m[kUpload6].push_back(n32(117, 6));
  m[kUploadAnon] = task(2, 10);
  return m;
}

struct Event {
  VykVuruTaskEventMsg msg;
  int32_t taskId;
};

class UnregisterTest : public testing::Test {
 protected:
  // Each test starts from an empty root, then heap, then record storage, in that order.
  void SetUp() override {
    root_ = std::make_unique<TempRoot>();
    ASSERT_EQ(ese::EseHeap::init(ese::kEseHeapSize, ese::kEseHeapName), 0);
    ASSERT_EQ(ese::EseParamBase::init(false), 0);
  }
  void TearDown() override {
    // Stops the manager before terminating storage and heap, in the reverse order of SetUp.
    stop();
    ese::EseTask::setActorFactory(nullptr, nullptr);
    ese::EseParamBase::term();
    ese::EseHeap::term();
    root_.reset();
  }

  // Writes each task's keys in one transaction that is committed as a whole; numbers are narrowed
  // to 32 bits.
  void store(const std::map<int32_t, std::vector<Key>>& tasks) {
    root_->mkdirs("/user/vuru/task");
    for (const auto& [id, keys] : tasks) {
      ese::EseParamTransaction writer(id);
      ASSERT_EQ(writer.open(), 0);
      for (const Key& k : keys) {
        const int32_t rc = k.isText ? writer.set(k.key, k.text.data(), static_cast<uint32_t>(k.text.size()))
                                    : writer.set(k.key, static_cast<int32_t>(k.number));
        ASSERT_EQ(rc, 0) << id << " key " << k.key;
      }
      ASSERT_EQ(writer.commit(), 0);
    }
  }
  void start() {
    ASSERT_EQ(EseTaskManager::initialize(false), 0);
    ASSERT_EQ(EseTaskManager::register_listener(&UnregisterTest::record, this), 0);
    // Events raised by the restore are dropped, so the checks see only what the test itself
    // causes.
    clearEvents();
  }
  void stop() {
    // Guarded, since TearDown also runs after tests that already stopped, or never started, the
    // manager.
    if (!EseTaskManager::is_initialized()) return;
    EseTaskManager::unregister_listener(&UnregisterTest::record, this);
    EseTaskManager::shutdown();
  }

  // arg is the fixture registered in start(); events are appended under lock_ because events() and
  // clearEvents() read the same vector.
  static int32_t record(VykVuruTaskEventMsg msg, const VykVuruTaskEventParam* p, void* arg) {
    auto* self = static_cast<UnregisterTest*>(arg);
    std::lock_guard<std::mutex> hold(self->lock_);
    self->events_.push_back({msg, p->taskId});
    return 0;
  }
  std::vector<Event> events() {
    std::lock_guard<std::mutex> hold(lock_);
    return events_;
  }
  void clearEvents() {
    std::lock_guard<std::mutex> hold(lock_);
    events_.clear();
  }

  // Eight lowercase hex digits, so id 0x1c gives "/user/vuru/task/0000001c".
  static std::string folder(int32_t id) {
    char name[32];
    std::snprintf(name, sizeof name, "/user/vuru/task/%08x", static_cast<uint32_t>(id));
    return name;
  }
  // A task counts as flagged when the "delete" file exists in its folder.
  bool flagged(int32_t id) const { return root_->exists(folder(id) + "/delete"); }
  bool present(int32_t id) {
    ese::EseTask* t = nullptr;
    // Needs a running manager, since getInstance() is used without a check.
    return EseTaskManager::getInstance()->findTask(id, t);
  }
  // Two lines per id, in the order of the ids; id 2 gives "Task 00000002 : killing\nTask 00000002
  // : killed\n", 47 characters, within the 64-byte buffer.
  static std::string killLines(const std::vector<int32_t>& ids) {
    std::string out;
    char line[64];
    for (int32_t id : ids) {
      std::snprintf(line, sizeof line, "Task %08x : killing\nTask %08x : killed\n", static_cast<uint32_t>(id),
                    static_cast<uint32_t>(id));
      out += line;
    }
    return out;
  }

  // The kill's two lines in order, with the worker's own lines between.
  static void expectKilled(const std::string& out, int32_t id) {
    const std::string lines = killLines({id});
    // mid is the index just past the first newline, which splits the text into the killing line
    // and the killed line.
    const size_t mid = lines.find('\n') + 1;
    const size_t killing = out.find(lines.substr(0, mid));
    ASSERT_NE(killing, std::string::npos) << out;
    // The search for the killed line starts at the killing line, so it must come later in the
    // output.
    EXPECT_NE(out.find(lines.substr(mid), killing), std::string::npos) << out;
  }

  std::unique_ptr<TempRoot> root_;
  std::mutex lock_;
  std::vector<Event> events_;
};

TEST_F(UnregisterTest, EachSelectorRemovesExactlyItsTasksWithEventsLinesAndFlags) {
  // The first field selects everything (0), downloads (1), uploads (2) or Qavel tasks (3); then
  // come a title, or null for any title, and a user, or -1 for any user.
  const VykVuruUnregisterParam all{0, nullptr, -1};
  const VykVuruUnregisterParam downloadsOfTitle{1, kTitle, -1};
  const VykVuruUnregisterParam downloadsOfPrefix{1, "ABCD1234", -1};
  const VykVuruUnregisterParam downloads{1, nullptr, -1};
  const VykVuruUnregisterParam uploads{2, nullptr, -1};
  const VykVuruUnregisterParam uploadsOfUser{2, nullptr, 6};
  const VykVuruUnregisterParam qavelOfTitle{3, kTitle, -1};
  const VykVuruUnregisterParam qavels{3, nullptr, -1};
  const VykVuruUnregisterParam badType{7, kTitle, 5};
  // The download executor holds the Qavel task as well as the three downloads.
  const std::vector<int32_t> downloadExecutor{kGame, kAddOn, kSystem, kQavel};
  const std::vector<int32_t> everything{kGame, kAddOn, kSystem, kQavel, kUpload5, kUpload6, kUploadAnon};
  const struct Case {
    const char* name;
    std::function<int32_t()> call;
    int32_t result;
    std::vector<int32_t> removed;  // in the order they are killed
  } cases[] = {
      {"by id, a download", [] { return EseTaskManager::unregister_task(kAddOn); }, 0, {kAddOn}},
      {"by id, a Qavel task", [] { return EseTaskManager::unregister_task(kQavel); }, 0, {kQavel}},
      {"by id, an upload", [] { return EseTaskManager::unregister_task(kUpload6); }, 0, {kUpload6}},
      {"by id, nobody's", [] { return EseTaskManager::unregister_task(0x99); }, 0, {}},
      {"download executor by id: an upload is not there",
       [] { return EseTaskManager::unregister_download_task(kUpload5); }, 0, {}},
      {"download executor by id: a Qavel task is",
       [] { return EseTaskManager::unregister_download_task(kQavel); }, 0, {kQavel}},
      {"upload executor by id: a download is not there",
       [] { return EseTaskManager::unregister_upload_task(kGame); }, 0, {}},
      {"upload executor by id", [] { return EseTaskManager::unregister_upload_task(kUpload5); }, 0, {kUpload5}},
      {"all downloads take the Qavel tasks too", [] { return EseTaskManager::unregister_all_download_task(); }, 0,
       downloadExecutor},
      {"all uploads", [] { return EseTaskManager::unregister_all_upload_task(-1); }, 0,
       {kUpload5, kUpload6, kUploadAnon}},
      {"uploads of a user; an unreadable user never matches",
       [] { return EseTaskManager::unregister_all_upload_task(5); }, 0, {kUpload5}},
      {"record: null takes everything", [] { return EseTaskManager::unregister_all_task(nullptr); }, 0, everything},
      {"record: all", [&] { return EseTaskManager::unregister_all_task(&all); }, 0, everything},
      {"record: downloads of a title, never its Qavel task nor a system update",
       [&] { return EseTaskManager::unregister_all_task(&downloadsOfTitle); }, 0, {kGame}},
      {"record: a title compared whole", [&] { return EseTaskManager::unregister_all_task(&downloadsOfPrefix); }, 0,
       {}},
      {"record: downloads without a title", [&] { return EseTaskManager::unregister_all_task(&downloads); }, 0,
       downloadExecutor},
      {"record: uploads", [&] { return EseTaskManager::unregister_all_task(&uploads); }, 0,
       {kUpload5, kUpload6, kUploadAnon}},
      {"record: uploads of a user", [&] { return EseTaskManager::unregister_all_task(&uploadsOfUser); }, 0, {kUpload6}},
      {"record: Qavel tasks of a title", [&] { return EseTaskManager::unregister_all_task(&qavelOfTitle); }, 0,
       {kQavel}},
      {"record: Qavel tasks without a title", [&] { return EseTaskManager::unregister_all_task(&qavels); }, 0,
       downloadExecutor},
      {"record: an unknown type", [&] { return EseTaskManager::unregister_all_task(&badType); }, kInvalid, {}},
  };
  // Each case rebuilds the fixture and the seven stored tasks, so each starts from the same disk
  // and manager.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    store(everyKind());
    start();
    int32_t rc = -1;
    testing::internal::CaptureStdout();
    rc = c.call();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, c.result);
    // Stdout must be exactly the kill lines of the removed ids, in removal order, with nothing for
    // tasks that are kept.
    EXPECT_EQ(out, killLines(c.removed));
    const std::vector<Event> got = events();
    // Each removed task raises exactly two events.
    ASSERT_EQ(got.size(), 2 * c.removed.size());
    for (int32_t id : everything) {
      const bool removed = std::find(c.removed.begin(), c.removed.end(), id) != c.removed.end();
      // A removed task disappears from the manager and gains the flag; a kept one stays unflagged.
      EXPECT_EQ(present(id), !removed) << id;
      EXPECT_EQ(flagged(id), removed) << id;
      // The records stay either way.
      EXPECT_TRUE(root_->exists(folder(id) + "/d0.pdb") || root_->exists(folder(id) + "/d1.pdb")) << id;
      if (!removed) continue;
      // Will-delete comes before deleted, both before the kill.
      auto will = std::find_if(got.begin(), got.end(), [&](const Event& e) {
        return e.taskId == id && e.msg == VYK_VURU_TASK_EVENT_WILL_DELETE;
      });
      auto deleted = std::find_if(got.begin(), got.end(), [&](const Event& e) {
        return e.taskId == id && e.msg == VYK_VURU_TASK_EVENT_DELETED;
      });
      ASSERT_NE(will, got.end()) << id;
      ASSERT_NE(deleted, got.end()) << id;
      EXPECT_LT(will - got.begin(), deleted - got.begin()) << id;
    }
  }
}

TEST_F(UnregisterTest, ARemovedTaskNeverComesBackAndItsIdIsNotGivenAgain) {
  // A game download from the network with what a Qavel task is made of.
  std::vector<Key> fromNetwork = task(1, 6, kContentId2, kTitle2);
  // Adds the keys that let createQavelTask build from kAddOn.
  for (Key k : {n32(112, 0), n32(117, 0), str(403, std::string(8, '\0')), str(405, std::string(1, '\0')),
                n32(500, 0)})
    fromNetwork.push_back(k);
  store({{kGame, task(1, 6, kContentId, kTitle)}, {kAddOn, fromNetwork}});
  start();
  testing::internal::CaptureStdout();
  EXPECT_EQ(EseTaskManager::unregister_task(kGame), 0);
  // Output is captured only to keep the kill lines out of the log.
  testing::internal::GetCapturedStdout();
  stop();

  // A fresh initialize restores from disk, where the flag keeps kGame from coming back.
  start();
  EXPECT_FALSE(present(kGame));
  EXPECT_TRUE(present(kAddOn));
  // A task made now takes a fresh id, never the removed one.
  testing::internal::CaptureStdout();
  const int32_t rc = EseTaskManager::getInstance()->createQavelTask(kAddOn);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(rc, 0) << out;
  const std::vector<Event> got = events();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].msg, VYK_VURU_TASK_EVENT_ADDED);
  EXPECT_NE(got[0].taskId, kGame);
  EXPECT_NE(got[0].taskId, kAddOn);
  EXPECT_FALSE(flagged(got[0].taskId));
}

TEST_F(UnregisterTest, ATaskWhoseFolderIsGoneIsStillKilledWithoutAFlag) {
  store({{kGame, task(1, 6, kContentId, kTitle)}});
  start();
  // The folder is removed under a running manager; the kill still happens, and no folder or flag
  // is recreated.
  vyk::test::removeTree(root_->host(folder(kGame)));
  testing::internal::CaptureStdout();
  EXPECT_EQ(EseTaskManager::unregister_task(kGame), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), killLines({kGame}));
  EXPECT_FALSE(present(kGame));
  EXPECT_FALSE(root_->exists(folder(kGame)));
}

TEST_F(UnregisterTest, WithoutAManagerEveryEntryAnswersNotInitialised) {
  const VykVuruUnregisterParam all{0, nullptr, -1};
  EXPECT_EQ(EseTaskManager::unregister_task(1), kNotInit);
  EXPECT_EQ(EseTaskManager::unregister_download_task(1), kNotInit);
  EXPECT_EQ(EseTaskManager::unregister_upload_task(1), kNotInit);
  EXPECT_EQ(EseTaskManager::unregister_all_task(&all), kNotInit);
  EXPECT_EQ(EseTaskManager::unregister_all_download_task(), kNotInit);
  EXPECT_EQ(EseTaskManager::unregister_all_upload_task(-1), kNotInit);
}

// ---- Running tasks -----------------------------------------------------------

// What a running action reports back to the test.
struct Running {
  // Empty selects the waiting path in mainProcess instead of an HTTP read.
  std::string url;
  bool prohibit = false;  // the action prohibits its task's cancellation first
  Gate started;
  std::mutex m;
  std::condition_variable cv;
  // Set only by onCancelled, under m, and waited on through cv.
  bool cancelled = false;
  // Written by the worker and read by the test thread after the kill returns, so these are atomic.
  std::atomic<bool> returned{false};
  std::atomic<int32_t> readResult{1};
  std::atomic<uint64_t> bytes{0};
};

// Reads a slow resource through the engine's HTTP reader with the task's
// cancel token until the read fails; without a URL it waits for the
// cancel.
class Reading : public ese::EseAct {
 public:
  Reading(ese::EseTask* task, Running& run) : EseAct(task), run_(run) {}
  // Factory passed to setActorFactory; arg is the Running the test passed alongside it.
  static ese::EseAct* make(ese::EseTask& task, void* arg) { return new Reading(&task, *static_cast<Running*>(arg)); }

 protected:
  int32_t mainProcess() override {
    if (run_.prohibit) m_task->ProhibitCancel();
    int32_t rc = 0;
    if (!run_.url.empty()) {
      // The reader takes the action's cancel token, so a cancel can end a read that is still
      // waiting on the network.
      ese::EseHttpReader reader(&m_cancel);
      rc = reader.open(run_.url.c_str());
      char buffer[4096];
      bool first = true;
      while (rc == 0) {
        uint64_t n = 0;
        rc = reader.read(buffer, sizeof buffer, &n);
        // A successful read of zero bytes ends the loop at the end of the file.
        if (rc == 0 && n == 0) break;
        run_.bytes += n;
        // The gate is passed only after the first bytes arrive, so the test cancels while a read
        // is in progress.
        if (first) run_.started.pass();
        first = false;
      }
    } else {
      run_.started.pass();
      std::unique_lock<std::mutex> lock(run_.m);
      run_.cv.wait(lock, [&] { return run_.cancelled; });
      // This path ends only after onCancelled has set cancelled, so reaching it proves the cancel
      // was delivered.
      rc = kCancelled;
    }
    // readResult is set before returned, so once returned is seen the result is final.
    run_.readResult = rc;
    run_.returned = true;
    return rc;
  }
  void onCancelled() override {
    std::lock_guard<std::mutex> hold(run_.m);
    run_.cancelled = true;
    run_.cv.notify_all();
  }

 private:
  Running& run_;
};

TEST_F(UnregisterTest, ARunningDownloadIsCancelledInItsReadAndAwaited) {
  vykNetInit();  // already up is fine
  vyk::test::netctl::script({3});
  // 1 MiB limited to 4 KiB per second would take about 256 seconds, so the cancel always lands in
  // the middle of the download.
  root_->write("/www/slow.bin", std::string(1 << 20, 'x'));
  vyk::test::NginxPeer nginx("    root " + root_->host("/www") + ";\n    limit_rate 4k;\n");
  ASSERT_TRUE(nginx.ok());
  ASSERT_EQ(ese::EseHttp::init(-1, -1), 0);

  Running run;
  run.url = "http://127.0.0.1:" + std::to_string(nginx.port()) + "/slow.bin";
  store({{kGame, task(1, 6, kContentId, kTitle)}});
  start();
  // Set after start() but before startup(), so the worker that startup() creates runs Reading.
  ese::EseTask::setActorFactory(&Reading::make, &run);
  ASSERT_EQ(EseTaskManager::startup(), 0);
  // Waits until the action has passed its started gate, then opens the gate.
  run.started.waitReached();
  run.started.openUp();

  testing::internal::CaptureStdout();
  EXPECT_EQ(EseTaskManager::unregister_task(kGame), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  // The kill returned only after the worker let go of the task.
  EXPECT_TRUE(run.returned.load());
  // The read in progress failed at the cancel (whichever layer it was
  // waiting in answers), long before the end of the file.
  EXPECT_LT(run.readResult.load(), 0);
  // Fewer bytes than the whole file prove the read was cut short.
  EXPECT_LT(run.bytes.load(), 1u << 20);
  expectKilled(out, kGame);
  EXPECT_TRUE(flagged(kGame));
  int32_t running = -1;
  // No task counts as active once the kill has returned.
  ASSERT_EQ(EseTaskManager::get_active_task_count(&running), 0);
  EXPECT_EQ(running, 0);
  stop();
  ese::EseHttp::term();
}

TEST_F(UnregisterTest, ATaskWhoseCancellationWasProhibitedIsStillRemoved) {
  Running run;
  // The action prohibits cancellation before it waits, and the test confirms CanCancel() is false.
  run.prohibit = true;
  store({{kQavel, task(3, 0, kContentId, kTitle)}});
  start();
  ese::EseTask::setActorFactory(&Reading::make, &run);
  ASSERT_EQ(EseTaskManager::startup(), 0);
  run.started.waitReached();
  run.started.openUp();
  ese::EseTask* t = nullptr;
  ASSERT_TRUE(EseTaskManager::getInstance()->findTask(kQavel, t));
  EXPECT_FALSE(t->CanCancel());

  testing::internal::CaptureStdout();
  EXPECT_EQ(EseTaskManager::unregister_task(kQavel), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  // returned can only be true after onCancelled ran, so the cancel reached the action despite the
  // prohibition.
  EXPECT_TRUE(run.returned.load());
  expectKilled(out, kQavel);
  EXPECT_FALSE(present(kQavel));
  EXPECT_TRUE(flagged(kQavel));
}

}  // namespace
