// The record store against the file calls underneath it: their order at a
// commit, failures of single calls, and a process killed between them.
#include <dlfcn.h>
#include <pthread.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "common_lib/vuru/core/task/ese_param_extraction.h"
#include "common_lib/vuru/core/task/ese_param_key.h"
#include "common_lib/vuru/core/task/ese_param_transaction.h"
#include "common_lib/vuru/core/task/ese_result.h"
#include "common_lib/vuru/core/task/ese_task.h"
#include "common_lib/vuru/core/task/ese_task_event_broadcaster.h"
#include "common_lib/vuru/core/task/ese_task_factory.h"
#include "record_fixture.h"
#include "support/file_call_hooks.h"

namespace hooks = vyk::test::file_calls;

// Counts of the task lock's calls while counting.
namespace locks {
int g_rdlocks = 0;
int g_wrlocks = 0;
int g_unlocks = 0;
bool g_counting = false;
}  // namespace locks

extern "C" {

using RwlockCall = int (*)(pthread_rwlock_t*);

int pthread_rwlock_rdlock(pthread_rwlock_t* lock) noexcept {
  static auto real = reinterpret_cast<RwlockCall>(dlsym(RTLD_NEXT, "pthread_rwlock_rdlock"));
  if (locks::g_counting) ++locks::g_rdlocks;
  return real(lock);
}

int pthread_rwlock_wrlock(pthread_rwlock_t* lock) noexcept {
  static auto real = reinterpret_cast<RwlockCall>(dlsym(RTLD_NEXT, "pthread_rwlock_wrlock"));
  if (locks::g_counting) ++locks::g_wrlocks;
  return real(lock);
}

int pthread_rwlock_unlock(pthread_rwlock_t* lock) noexcept {
  static auto real = reinterpret_cast<RwlockCall>(dlsym(RTLD_NEXT, "pthread_rwlock_unlock"));
  if (locks::g_counting) ++locks::g_unlocks;
  return real(lock);
}

}  // extern "C"

namespace {

using ese::EseParamExtraction;
using ese::EseParamTransaction;
using hooks::Action;

constexpr int32_t kType = ese::ESE_PARAM_KEY_TASK_TYPE;
constexpr int32_t kTitle = ese::ESE_PARAM_KEY_CONTENT_TITLE;
constexpr int32_t kState = ese::ESE_PARAM_KEY_TASK_STATE;
constexpr int32_t kLater = ese::ESE_PARAM_KEY_SERVICE_TYPE;

class FileCalls : public vyk::test::RecordStoreTest {
 protected:
  void SetUp() override {
    RecordStoreTest::SetUp();
    hooks::g_watched = "/user/vuru/task";
  }
  void TearDown() override {
    hooks::disarm();
    hooks::g_recording = false;
    locks::g_counting = false;
    RecordStoreTest::TearDown();
  }

  static std::string name(int32_t taskId, const char* file = nullptr) {
    char text[32];
    std::snprintf(text, sizeof(text), "%08x", static_cast<uint32_t>(taskId));
    return file == nullptr ? std::string(text) : std::string(text) + "/" + file;
  }

  // Old values: type 1, a 3000-byte title of 'a' (so the copy takes three
  // pieces), no state.  New values: type 2, the title in 'b', state 5.
  static void writeOld(int32_t taskId) {
    EseParamTransaction writer(taskId);
    ASSERT_EQ(writer.open(), 0);
    ASSERT_EQ(writer.set(kType, static_cast<int32_t>(1)), 0);
    ASSERT_EQ(writer.set(kTitle, std::string(3000, 'a').c_str()), 0);
    ASSERT_EQ(writer.commit(), 0);
  }
  static int32_t writeNew(int32_t taskId) {
    EseParamTransaction writer(taskId);
    int32_t rc = writer.open();
    if (rc == 0) rc = writer.set(kType, static_cast<int32_t>(2));
    if (rc == 0) rc = writer.set(kTitle, std::string(3000, 'b').c_str());
    if (rc == 0) rc = writer.set(kState, static_cast<int32_t>(5));
    if (rc == 0) rc = writer.commit();
    return rc;
  }
  // "old", "new", or what was seen when it is neither.
  static std::string seen(int32_t taskId) {
    int32_t type = 0;
    int32_t state = 0;
    ese::esestring title;
    int32_t typeRc = EseParamExtraction::get(taskId, kType, type);
    int32_t titleRc = EseParamExtraction::get(taskId, kTitle, title);
    int32_t stateRc = EseParamExtraction::get(taskId, kState, state);
    std::string text(title.c_str(), title.size());
    if (typeRc == 0 && type == 1 && titleRc == 0 && text == std::string(3000, 'a') &&
        stateRc == ese::kEseErrKeyAbsent)
      return "old";
    if (typeRc == 0 && type == 2 && titleRc == 0 && text == std::string(3000, 'b') &&
        stateRc == 0 && state == 5)
      return "new";
    return "type " + std::to_string(typeRc) + "/" + std::to_string(type) + ", title " +
           std::to_string(titleRc) + "/" + std::to_string(text.size()) + ", state " +
           std::to_string(stateRc) + "/" + std::to_string(state);
  }
};

TEST_F(FileCalls, CommitMakesTheMarkerChangeDurableBeforeItReturns) {
  hooks::g_log.clear();
  hooks::g_recording = true;
  ASSERT_EQ(EseParamTransaction::set(1, kType, static_cast<int32_t>(1)), 0);
  hooks::g_log.push_back("returned");
  ASSERT_EQ(EseParamTransaction::set(1, kType, static_cast<int32_t>(2)), 0);
  hooks::g_log.push_back("returned");
  hooks::g_recording = false;
  std::vector<std::string> expected = {
      // A new task folder: its name is made durable in the task root.
      "mkdir 00000001", "fsync task",
      "open 00000001/d1.pdb", "fsync 00000001/d1.pdb",
      // The marker appears, then the folder holding it is synced.
      "open 00000001/f0.pdb", "fsync 00000001", "returned",
      "open 00000001/d0.pdb", "fsync 00000001/d0.pdb",
      "unlink 00000001/f0.pdb", "fsync 00000001", "returned",
  };
  EXPECT_EQ(hooks::g_log, expected);
}

// A task the factory reports created must survive a crash: its folder's
// name is synced in the task root before creation returns, and a failing
// sync fails the creation.
TEST_F(FileCalls, AFactoryTaskFolderIsDurableBeforeTheTaskIsReported) {
  ese::EseTaskEventBroadcaster broadcaster;
  ese::EseTaskFactory factory(broadcaster);
  ese::EseTaskContextPkg c;
  c.contentId = "AB1234-ABCD12345_00-0123456789ABCDEF";
  c.userId = 1;
  c.url = "http://example.invalid/app.pkg";
  c.noCdnQuery = 1;
  ese::EseTask* task = nullptr;
  hooks::g_log.clear();
  hooks::g_recording = true;
  ASSERT_EQ(factory.CreateNewTaskDownloadPkg(c, task), 0);
  hooks::g_log.push_back("returned");
  hooks::g_recording = false;
  ese::EseTask::Release(task);
  auto at = [&](const std::string& line) {
    return std::find(hooks::g_log.begin(), hooks::g_log.end(), line) - hooks::g_log.begin();
  };
  EXPECT_LT(at("mkdir 00000001"), at("fsync task"));
  EXPECT_LT(at("fsync task"), at("returned"));

  hooks::arm({"fsync", "task", 1, Action::kFail, EIO});
  task = nullptr;
  EXPECT_LT(factory.CreateNewTaskDownloadPkg(c, task), 0);
  hooks::disarm();
  EXPECT_EQ(task, nullptr);
  EXPECT_TRUE(exists(2, "delete"));
}

// A child process runs the new transaction and is killed at one call;
// readers then see the old or the new values whole.
TEST_F(FileCalls, AKilledWriterLeavesTheOldOrTheNewValuesWhole) {
  struct Case {
    const char* step;
    hooks::Plan plan;
    const char* expected;
  } cases[] = {
      // The old generation is d1 (marker present), so d0 is the target.
      {"during the copy", {"write", "d0.pdb", 2, Action::kKillBefore, 0}, "old"},
      {"during set", {"write", "d0.pdb", 5, Action::kKillBefore, 0}, "old"},
      {"after the flush", {"fsync", "d0.pdb", 1, Action::kKillAfter, 0}, "old"},
      {"before the marker change", {"unlink", "f0.pdb", 1, Action::kKillBefore, 0}, "old"},
      {"after the marker change", {"unlink", "f0.pdb", 1, Action::kKillAfter, 0}, "new"},
  };
  int32_t taskId = 100;
  for (Case& c : cases) {
    SCOPED_TRACE(c.step);
    writeOld(taskId);
    c.plan.path = name(taskId, c.plan.path.c_str());
    ASSERT_TRUE(hooks::killedAt(c.plan, [&] { writeNew(taskId); }));
    EXPECT_EQ(seen(taskId), c.expected);
    // The next writer starts from the current generation.
    ASSERT_EQ(EseParamTransaction::set(taskId, kLater, static_cast<int32_t>(7)), 0);
    EXPECT_EQ(seen(taskId), c.expected);
    ++taskId;
  }
}

// Calls that fail as on a full or failing disk: the transaction reports
// it and nothing becomes current.
TEST_F(FileCalls, FailingFileCallsAreReportedAndChangeNothing) {
  struct Case {
    const char* step;
    int commitsBefore;  // 1: d1 current (target d0); 2: d0 current (target d1)
    hooks::Plan plan;
    int32_t expected;  // 0: any negative code
  } cases[] = {
      {"copy write", 1, {"write", "d0.pdb", 1, Action::kFail, ENOSPC}, ese::kEseErrShortIo},
      {"set write", 1, {"write", "d0.pdb", 4, Action::kFail, ENOSPC}, ese::kEseErrShortIo},
      {"flush", 1, {"fsync", "d0.pdb", 1, Action::kFail, ENOSPC}, 0},
      {"marker removal", 1, {"unlink", "f0.pdb", 1, Action::kFail, EIO}, ese::kEseErrRefused},
      {"marker creation", 2, {"open", "f0.pdb", 1, Action::kFail, ENOSPC}, 0},
      {"target creation", 2, {"open", "d1.pdb", 1, Action::kFail, ENOSPC}, 0},
  };
  int32_t taskId = 200;
  for (Case& c : cases) {
    SCOPED_TRACE(c.step);
    writeOld(taskId);
    if (c.commitsBefore == 2) {
      ASSERT_EQ(EseParamTransaction::set(taskId, kLater, static_cast<int32_t>(1)), 0);
    }
    bool marker = exists(taskId, "f0.pdb");
    c.plan.path = name(taskId, c.plan.path.c_str());
    testing::internal::CaptureStdout();  // the file utility's trace
    hooks::arm(c.plan);
    int32_t rc = writeNew(taskId);
    hooks::disarm();
    std::fflush(stdout);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(hooks::g_seen, c.plan.nth);
    if (c.expected != 0) {
      EXPECT_EQ(rc, c.expected);
    } else {
      EXPECT_LT(rc, 0);
    }
    EXPECT_EQ(exists(taskId, "f0.pdb"), marker);
    EXPECT_EQ(seen(taskId), "old");
    // Once the disk works again, so does the store.
    ASSERT_EQ(writeNew(taskId), 0);
    EXPECT_EQ(seen(taskId), "new");
    ++taskId;
  }
}

TEST_F(FileCalls, ANewFolderThatCannotBeMadeFailsTheWriter) {
  hooks::arm({"mkdir", name(300), 1, Action::kFail, ENOSPC});
  EXPECT_LT(EseParamTransaction::set(300, kType, static_cast<int32_t>(1)), 0);
  hooks::disarm();
  EXPECT_FALSE(root_.exists(folder(300)));
  ASSERT_EQ(EseParamTransaction::set(300, kType, static_cast<int32_t>(1)), 0);
}

TEST_F(FileCalls, EachOneShotAccessorTakesTheTaskLockOnce) {
  writeOld(400);
  struct Case {
    const char* accessor;
    std::function<int32_t()> call;
    bool writes;
  } cases[] = {
      {"get int32", [] { int32_t v = 0; return EseParamExtraction::get(400, kType, v); }, false},
      {"get uint64 default", [] { uint64_t v = 0; return EseParamExtraction::get(400, 999, v, uint64_t{1}); }, false},
      {"get flag default", [] { bool v = false; return EseParamExtraction::get(400, 999, v, true); }, false},
      {"get text", [] { ese::esestring v; return EseParamExtraction::get(400, kTitle, v); }, false},
      {"get raw", [] { char v[4]; return EseParamExtraction::get(400, kType, v, 4); }, false},
      {"set int64", [] { return EseParamTransaction::set(400, kState, int64_t{3}); }, true},
      {"set flag", [] { return EseParamTransaction::set(400, 130, true); }, true},
      {"set text", [] { return EseParamTransaction::set(400, 106, "icon"); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.accessor);
    locks::g_rdlocks = locks::g_wrlocks = locks::g_unlocks = 0;
    locks::g_counting = true;
    int32_t rc = c.call();
    locks::g_counting = false;
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(locks::g_rdlocks, c.writes ? 0 : 1);
    EXPECT_EQ(locks::g_wrlocks, c.writes ? 1 : 0);
    EXPECT_EQ(locks::g_unlocks, 1);
  }
}

}  // namespace
