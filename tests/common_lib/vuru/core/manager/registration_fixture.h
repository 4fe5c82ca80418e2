// The engine started through its function interface on a fresh data root,
// with a local user that has an online account, plenty of free space and a
// recorder of task events; helpers that read a task's record back through
// the record store, with its keys in file order, and compare it with a
// golden table.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common_lib/vuru/core/manager/ese_task_manager.h"
#include "common_lib/vuru/core/task/ese_param_extraction.h"
#include "common_lib/vuru/core/task/ese_result.h"
#include "common_lib/vuru/core/task/ese_task.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_file_ut.h"
#include "common_lib/vuru/core/vyk_vuru.h"
#include "net/vyk_net.h"
#include "platform/vyk_user_service.h"
#include "support/data_root.h"
#include "support/free_space_double.h"
#include "support/registry_fixture.h"

namespace vyk::test::registration {

constexpr int32_t kBad = static_cast<int32_t>(0x80990004u);
constexpr int32_t kNoEngine = static_cast<int32_t>(0x80990002u);
constexpr int32_t kUnsupported = static_cast<int32_t>(0x80990006u);
constexpr int32_t kDuplicate = static_cast<int32_t>(0x80990015u);
constexpr int32_t kQueueFull = static_cast<int32_t>(0x80990018u);
constexpr int32_t kNoSpace = static_cast<int32_t>(0x80990039u);
constexpr int32_t kNoTask = static_cast<int32_t>(0x80990019u);
// What a failed registration must leave in the caller's id.
constexpr int32_t kUntouched = 0x5A5A;

constexpr int32_t kUser = 0x1234;  // has an online account
constexpr uint64_t kReserve = 1000000000u;

// The local user, its account id, a product code and the service
// environment "host"; `extra` adds registry lines.
inline std::string registry(const std::string& extra = "") {
  return "0x2a447ca1 int 0x1234\n0x239d256c string:17 Owner\n0x1aa7692d binary 0807060504030201\n"
         "0x2f447ea1 int 0xc4a\n0x3d9d276c string:17 host\n" +
         extra;
}

inline std::string str(const ese::esestring& s) { return std::string(s.data(), s.size()); }

// One expected record value.
struct Value {
  enum Kind { I32, U64, TEXT, BYTES, ANY } kind;
  int64_t number = 0;
  std::string text;
  static Value i32(int32_t v) { return {I32, v, {}}; }
  static Value u64(uint64_t v) { return {U64, static_cast<int64_t>(v), {}}; }
  static Value s(const std::string& v) { return {TEXT, 0, v}; }
  static Value bytes(const std::string& v) { return {BYTES, 0, v}; }
  static Value any() { return {ANY, 0, {}}; }  // present, value not compared
};
using Golden = std::vector<std::pair<int32_t, Value>>;

class RegistrationTest : public ::testing::Test {
 protected:
  struct Event {
    VykVuruTaskEventMsg msg;
    int32_t taskId;
    VykVuruTaskParam param;
  };

  void SetUp() override { start(registry()); }
  void TearDown() override { stop(); }

  // Loads the registry and starts the engine with the event recorder.
  void start(const std::string& description) {
    loadRegistry(description);
    // The engine's HTTP layer needs the network library.
    ASSERT_EQ(vykNetInit(), 0);
    ASSERT_EQ(vykUserServiceInitialize(), 0);
    userService_ = true;
    s_free = kReserve * 4;
    vyk::test::free_space::use(&freeSpace);
    beforeInit();
    VykVuruInitParam init{0, 0};
    ASSERT_EQ(vykVuruInit(&init), 0);
    ASSERT_EQ(ese::EseTaskManager::register_listener(&RegistrationTest::record, this), 0);
    started_ = true;
  }
  void stop() {
    if (started_) {
      ese::EseTaskManager::unregister_listener(&RegistrationTest::record, this);
      EXPECT_EQ(vykVuruTerm(), 0);
    }
    started_ = false;
    vyk::test::free_space::use(nullptr);
    if (userService_) vykUserServiceTerminate();
    userService_ = false;
  }
  // A re-start of the engine on the same data root: what comes back is
  // what was restored.
  void restart() {
    ASSERT_EQ(vykVuruTerm(), 0);
    VykVuruInitParam init{0, 0};
    ASSERT_EQ(vykVuruInit(&init), 0);
  }
  virtual void beforeInit() {}

  static int32_t freeSpace(const char*, uint64_t* out) {
    *out = s_free.load();
    return 0;
  }
  static int32_t record(VykVuruTaskEventMsg msg, const VykVuruTaskEventParam* p, void* arg) {
    auto* self = static_cast<RegistrationTest*>(arg);
    std::lock_guard<std::mutex> hold(self->eventsLock_);
    self->events_.push_back({msg, p->taskId, p->param});
    return 0;
  }
  std::vector<Event> events() {
    std::lock_guard<std::mutex> hold(eventsLock_);
    return events_;
  }

  static std::string folder(int32_t taskId) {
    char text[32];
    std::snprintf(text, sizeof(text), "/user/vuru/task/%08x", static_cast<uint32_t>(taskId));
    return text;
  }
  bool flagged(int32_t taskId) const { return root_.exists(folder(taskId) + "/delete"); }
  // The task object, or null when the engine holds none with the id.
  static ese::EseTask* task(int32_t taskId) {
    ese::EseTask* t = nullptr;
    ese::EseTaskManager* m = ese::EseTaskManager::getInstance();
    if (m == nullptr || !m->findTask(taskId, t)) return nullptr;
    return t;
  }
  // Waits until the task has come to rest (stopped or finished, not on a
  // worker); bounded only to catch a hang.
  static bool settle(int32_t taskId) {
    for (int i = 0; i < 12000; ++i) {
      ese::EseTask* t = task(taskId);
      if (t == nullptr) return false;
      const int32_t s = t->getState();
      if (s == VYK_VURU_TASK_STATE_STOPPED || s == VYK_VURU_TASK_STATE_FINISHED) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  // Waits until the record key holds at least `value`.
  static bool waitKey(int32_t taskId, int32_t key, uint64_t value) {
    for (int i = 0; i < 12000; ++i) {
      uint64_t got = 0;
      if (ese::EseParamExtraction::get(taskId, key, got) == 0 && got >= value) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  // The tasks the engine holds.
  static size_t taskCount() {
    size_t n = 0;
    for (int32_t id = 1; id < 400; ++id) n += task(id) != nullptr;
    return n;
  }

  // A newly registered task: waiting, priority 0, no error, queued, and
  // announced with one "added" event carrying its parameter word.
  // A disc-copy task's object is held stopped until its copy runs: `state`.
  void expectNew(int32_t taskId, int32_t type, int32_t subType, const std::string& what,
                 int32_t state = VYK_VURU_TASK_STATE_WAITING) {
    namespace p = vyk::vuru::param;
    ese::EseTask* t = task(taskId);
    ASSERT_NE(t, nullptr) << what;
    EXPECT_EQ(t->getType(), type) << what;
    EXPECT_EQ(t->getSubType(), subType) << what;
    EXPECT_EQ(t->getState(), state) << what;
    EXPECT_EQ(t->getRunStatus(), 0) << what;
    EXPECT_EQ(t->getPriority(), 0u) << what;
    EXPECT_EQ(t->getErrorResult(), 0) << what;
    int added = 0;
    for (const Event& e : events()) {
      if (e.taskId != taskId || e.msg != 0) continue;
      ++added;
      EXPECT_EQ(p::get(e.param, p::kTypeShift, p::kTypeMask), static_cast<uint32_t>(type)) << what;
      EXPECT_EQ(p::get(e.param, p::kStateShift, p::kStateMask), static_cast<uint32_t>(state)) << what;
    }
    EXPECT_EQ(added, 1) << what;
  }

  // The keys of the task's record in file order.
  std::vector<int32_t> keyOrder(int32_t taskId) const {
    const std::string dir = folder(taskId);
    std::string data = root_.read(dir + (root_.exists(dir + "/f0.pdb") ? "/d1.pdb" : "/d0.pdb"));
    auto le = [&](size_t at) {
      uint32_t v = 0;
      for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(data[at + i]);
      return v;
    };
    std::vector<int32_t> out;
    for (size_t at = 4; at + 12 <= data.size(); at += 12 + le(at + 4))
      if (le(at) != 0) out.push_back(static_cast<int32_t>(le(at)));
    return out;
  }

  // The record holds exactly the golden keys, in the golden order, with
  // their values read back through the record store.
  // Without `ordered` only the set of keys is compared.
  void expectRecord(int32_t taskId, const Golden& golden, const std::string& what, bool ordered = true) {
    std::vector<int32_t> want;
    for (const auto& [key, v] : golden) want.push_back(key);
    std::vector<int32_t> got = keyOrder(taskId);
    if (!ordered) {
      std::sort(want.begin(), want.end());
      std::sort(got.begin(), got.end());
    }
    EXPECT_EQ(got, want) << what;
    for (const auto& [key, v] : golden) {
      switch (v.kind) {
        case Value::I32: {
          int32_t got = -12345;
          EXPECT_EQ(ese::EseParamExtraction::get(taskId, key, got), 0) << what << " key " << key;
          EXPECT_EQ(got, v.number) << what << " key " << key;
          break;
        }
        case Value::U64: {
          uint64_t got = 12345;
          EXPECT_EQ(ese::EseParamExtraction::get(taskId, key, got), 0) << what << " key " << key;
          EXPECT_EQ(got, static_cast<uint64_t>(v.number)) << what << " key " << key;
          break;
        }
        case Value::TEXT:
          EXPECT_EQ(text(taskId, key), v.text) << what << " key " << key;
          break;
        case Value::BYTES: {
          ese::EseParamBytes got;
          EXPECT_EQ(ese::EseParamExtraction::get(taskId, key, got), 0) << what << " key " << key;
          EXPECT_EQ(std::string(got.begin(), got.end()), v.text) << what << " key " << key;
          break;
        }
        case Value::ANY:
          break;
      }
    }
  }
  static std::string text(int32_t taskId, int32_t key) {
    ese::esestring got;
    if (ese::EseParamExtraction::get(taskId, key, got) != 0) return "<absent>";
    return str(got);
  }
  static int32_t i32(int32_t taskId, int32_t key) {
    int32_t got = -12345;
    if (ese::EseParamExtraction::get(taskId, key, got) != 0) return -12345;
    return got;
  }
  static bool hasKey(int32_t taskId, int32_t key) {
    ese::esestring got;
    int32_t rc = ese::EseParamExtraction::get(taskId, key, got);
    return rc != static_cast<int32_t>(0x80990020u);
  }

  TempRoot root_;
  bool started_ = false;
  bool userService_ = false;
  std::mutex eventsLock_;
  std::vector<Event> events_;
  static inline std::atomic<uint64_t> s_free{0};
};

}  // namespace vyk::test::registration
