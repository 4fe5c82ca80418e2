// A fresh data root with the engine heap and the record store, a
// broadcaster with a recording callback, record builders and a scripted
// action for the task tests.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common_lib/vuru/core/task/ese_act.h"
#include "common_lib/vuru/core/task/ese_param_extraction.h"
#include "common_lib/vuru/core/task/ese_param_transaction.h"
#include "common_lib/vuru/core/task/ese_progress.h"
#include "common_lib/vuru/core/task/ese_task.h"
#include "common_lib/vuru/core/task/ese_task_download.h"
#include "common_lib/vuru/core/task/ese_task_event_broadcaster.h"
#include "common_lib/vuru/core/task/ese_task_qavel.h"
#include "common_lib/vuru/core/task/ese_task_upload.h"
#include "record_fixture.h"
#include "support/ese_scripted_actions.h"

namespace vyk::test {

// Fixed ids that baseRecord stores for task kinds that need them; the title id is the middle part
// of the content id.
constexpr const char* kContentId = "AB1234-ABCD12345_00-0123456789ABCDEF";
constexpr const char* kTitleId = "ABCD12345";

// One record value: a 32-bit, a 64-bit or a text value.
struct RecordValue {
  // kind picks the field in use; a u64 is bit-cast into number and cast back in writeRecord, so
  // values such as 1 << 63 round-trip.
  enum Kind { I32, U64, TEXT } kind;
  int64_t number = 0;
  std::string text;
  static RecordValue i32(int32_t v) { return {I32, v, {}}; }
  static RecordValue u64(uint64_t v) { return {U64, static_cast<int64_t>(v), {}}; }
  static RecordValue str(const std::string& v) { return {TEXT, 0, v}; }
};
using Record = std::map<int32_t, RecordValue>;

class TaskTest : public RecordStoreTest {
 protected:
  struct Event {
    VykVuruTaskEventMsg msg;
    int32_t taskId;
    VykVuruTaskParam param;
  };

  void SetUp() override {
    RecordStoreTest::SetUp();
    // The progress clock's sleep is swapped for a counter so tests never really wait and can check
    // the total asked for in s_slept; the original is restored in TearDown.
    EseProgressClockSaved = ese::EseProgressClock::sleep;
    ese::EseProgressClock::sleep = [](uint32_t ms) { s_slept += ms; };
    s_slept = 0;
    broadcaster_ = new ese::EseTaskEventBroadcaster();
    // Every broadcast event lands in events_ through record.
    ASSERT_EQ(broadcaster_->AddListener(&TaskTest::record, this), 0);
  }
  void TearDown() override {
    // Teardown runs in reverse of setup: the broadcaster goes first, then the actor factory is
    // cleared and the clock restored, and only then are the record store and heap torn down.
    delete broadcaster_;
    ese::EseTask::setActorFactory(nullptr, nullptr);
    ese::EseProgressClock::sleep = EseProgressClockSaved;
    RecordStoreTest::TearDown();
  }

  static int32_t record(VykVuruTaskEventMsg msg, const VykVuruTaskEventParam* p, void* arg) {
    auto* self = static_cast<TaskTest*>(arg);
    // Events may arrive from worker threads, so the list is guarded and read only through
    // events().
    std::lock_guard<std::mutex> hold(self->eventsLock_);
    self->events_.push_back({msg, p->taskId, p->param});
    return 0;
  }

  // A committed record of the given keys.
  static int32_t writeRecord(int32_t taskId, const Record& values) {
    ese::EseParamTransaction writer(taskId);
    int32_t rc = writer.open();
    if (rc != 0) return rc;
    // Keys are written in ascending order since Record is a std::map; the first failing set
    // returns its code and skips commit, so nothing partial is committed.
    for (const auto& [key, v] : values) {
      switch (v.kind) {
        case RecordValue::I32: rc = writer.set(key, static_cast<int32_t>(v.number)); break;
        case RecordValue::U64: rc = writer.set(key, static_cast<uint64_t>(v.number)); break;
        case RecordValue::TEXT: rc = writer.set(key, v.text.data(), static_cast<uint32_t>(v.text.size())); break;
      }
      if (rc != 0) return rc;
    }
    return writer.commit();
  }

  // The required keys of a task of the given type.
  static Record baseRecord(int32_t type, int32_t subType, int32_t state = 1) {
    // Type, subtype and state go under keys 100, 107 and 101; the other required keys start at 0.
    Record r{{100, RecordValue::i32(type)},     {107, RecordValue::i32(subType)},
             {101, RecordValue::i32(state)},    {120, RecordValue::i32(0)},
             {102, RecordValue::i32(0)},        {104, RecordValue::i32(0)},
             {109, RecordValue::i32(0)}};
    // For example, baseRecord(1, 7) gets the content and title ids, while baseRecord(1, 5) gets
    // key 112 instead.
    if ((type == 1 && (subType == 6 || subType == 7 || subType == 8 || subType == 12)) || type == 3) {
      r[116] = RecordValue::str(kContentId);
      r[124] = RecordValue::str(kTitleId);
    }
    if (type == 1 && subType == 5) r[112] = RecordValue::i32(0);
    if (type == 3) r[410] = RecordValue::i32(2);
    return r;
  }

  template <class T>
  T* restored(int32_t taskId, const Record& values, int32_t* rc = nullptr) {
    EXPECT_EQ(writeRecord(taskId, values), 0);
    auto* task = new T(taskId, *broadcaster_);
    ese::EseParamExtraction reader(taskId);
    int32_t r = reader.open();
    if (r == 0) r = task->Restore(reader);
    if (rc != nullptr) {
      *rc = r;
    } else {
      EXPECT_EQ(r, 0);
    }
    return task;
  }

  static int32_t readI32(int32_t taskId, int32_t key) {
    // The sentinel is what the caller sees if get leaves v untouched, as for a missing key.
    int32_t v = -12345;
    ese::EseParamExtraction::get(taskId, key, v);
    return v;
  }

  // Makes the task's record unwritable: its folder becomes a plain file.
  void breakRecord(int32_t taskId) {
    // A plain file now sits where the folder was, so later record writes for this task fail.
    removeTree(root_.host(folder(taskId)));
    root_.write(folder(taskId), "not a folder");
  }

  std::vector<Event> events() {
    std::lock_guard<std::mutex> hold(eventsLock_);
    // Returns a copy, so callers can inspect it while listeners keep appending.
    return events_;
  }

  ese::EseTaskEventBroadcaster* broadcaster_ = nullptr;
  std::mutex eventsLock_;
  std::vector<Event> events_;
  void (*EseProgressClockSaved)(uint32_t) = nullptr;
  // Static because the sleep replacement is a captureless lambda that cannot reach the fixture
  // instance.
  static inline std::atomic<uint64_t> s_slept{0};
};

}  // namespace vyk::test
