// Helpers of the function-interface tests: stored task records written
// before the engine starts (the engine restores them), and standard output
// captured around a call.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common_lib/vuru/core/task/ese_heap.h"
#include "common_lib/vuru/core/task/ese_param_base.h"
#include "common_lib/vuru/core/task/ese_param_transaction.h"
#include "common_lib/vuru/core/vyk_vuru.h"
#include "net/vyk_net.h"
#include "support/data_root.h"

namespace vyk::test {

// Content and title ids shared by stored records and by the calls that look tasks up. The content
// id is 36 characters long.
constexpr const char* kVuruContentId = "AB1234-ABCD12345_00-0123456789ABCDEF";
constexpr const char* kVuruPatchContentId = "AB1234-ABCD12345_00-PATCH00000000001";
constexpr const char* kVuruTitleId = "ABCD12345";

// Record keys by number; a value is a 32-bit number, a 64-bit number or a text.
struct StoredValue {
  // Tells which writer overload storeTasks uses for the value.
  enum Kind { I32, U64, TEXT } kind;
  // Holds both kinds of number. A U64 value is kept as its int64_t bit pattern and cast back when
  // written.
  int64_t number = 0;
  std::string text;
};
using StoredRecord = std::map<int32_t, StoredValue>;

inline StoredValue i32(int32_t v) { return {StoredValue::I32, v, {}}; }
inline StoredValue u64(uint64_t v) { return {StoredValue::U64, static_cast<int64_t>(v), {}}; }
inline StoredValue text(const std::string& v) { return {StoredValue::TEXT, 0, v}; }

// A waiting task of the type and sub type (package sub types and Qavel
// tasks carry the content and title ids).
inline StoredRecord storedTask(int32_t type, int32_t subType, int32_t state = 1) {
  // Keys 100, 107 and 101 hold the type, sub type and state, and the other keys listed start at
  // zero. The default state is 1.
  StoredRecord r{{100, i32(type)}, {107, i32(subType)}, {101, i32(state)}, {120, i32(0)},
                 {102, i32(0)},    {104, i32(0)},       {109, i32(0)}};
  // Only type 1 with sub type 6, 7, 8 or 12, and every type 3 record, carry the content and title
  // ids. Tests may overwrite these entries afterwards.
  if ((type == 1 && (subType == 6 || subType == 7 || subType == 8 || subType == 12)) || type == 3) {
    r[116] = text(kVuruContentId);
    r[124] = text(kVuruTitleId);
  }
  if (type == 1 && subType == 5) r[112] = i32(0);
  if (type == 3) r[410] = i32(2);
  return r;
}

// Writes committed records while no engine runs (a heap and lock map of
// their own, gone again afterwards).
inline void storeTasks(const std::map<int32_t, StoredRecord>& tasks) {
  // VYK_ROOT must be set, and the task directory is created under it before any record is written.
  ASSERT_EQ(runCommand("mkdir -p '" + std::string(std::getenv("VYK_ROOT")) + "/user/vuru/task'"), 0);
  // The heap and the parameter base are brought up only for writing and are terminated at the end,
  // so the engine's own init later starts fresh. A failed ASSERT returns from this function only,
  // not from the calling test.
  ASSERT_EQ(ese::EseHeap::init(ese::kEseHeapSize, ese::kEseHeapName), 0);
  ASSERT_EQ(ese::EseParamBase::init(false), 0);
  for (const auto& [taskId, values] : tasks) {
    // One transaction per task id; each value is set on it in turn, and it is committed once all
    // of them are set.
    ese::EseParamTransaction writer(taskId);
    ASSERT_EQ(writer.open(), 0) << taskId;
    for (const auto& [key, v] : values) {
      int32_t rc = 0;
      switch (v.kind) {
        case StoredValue::I32: rc = writer.set(key, static_cast<int32_t>(v.number)); break;
        case StoredValue::U64: rc = writer.set(key, static_cast<uint64_t>(v.number)); break;
        // Text is written with its length from size(), without a terminating zero.
        case StoredValue::TEXT: rc = writer.set(key, v.text.data(), static_cast<uint32_t>(v.text.size())); break;
      }
      ASSERT_EQ(rc, 0) << taskId << " key " << key;
    }
    ASSERT_EQ(writer.commit(), 0) << taskId;
  }
  ese::EseParamBase::term();
  ese::EseHeap::term();
}

// Every forwarding function with valid arguments for task `taskId`.
struct ForwardingCall {
  const char* name;
  std::function<int32_t()> call;
};
// The outputs are function-level statics, so the pointers in the returned lambdas stay valid after
// the function returns. They are shared by every call and every returned list. Only the task id is
// captured, by value.
inline std::vector<ForwardingCall> forwardingCalls(int32_t taskId) {
  static int32_t i32;
  static uint32_t u32;
  static int64_t i64;
  static char buffer[64];
  static VykVuruTaskProgress progress;
  static VykVuruDownloadTaskInfo info;
  static VykVuruQueryTaskResult results[4];
  const int32_t id = taskId;
  return {
      {"GetActiveTaskCount", [] { return vykVuruGetActiveTaskCount(&i32); }},
      {"GetTaskCountInStandbyMode", [] { return vykVuruGetTaskCountInStandbyMode(&u32); }},
      {"StartTask", [id] { return vykVuruStartTask(id); }},
      {"StartTaskAll", [] { return vykVuruStartTaskAll(); }},
      {"StopTask", [id] { return vykVuruStopTask(id); }},
      {"StopTaskAll", [] { return vykVuruStopTaskAll(); }},
      {"DownloadStartTask", [id] { return vykVuruDownloadStartTask(id); }},
      {"DownloadStartTaskAll", [] { return vykVuruDownloadStartTaskAll(); }},
      {"DownloadStopTask", [id] { return vykVuruDownloadStopTask(id); }},
      {"DownloadStopTaskAll", [] { return vykVuruDownloadStopTaskAll(); }},
      {"UnregisterTask", [id] { return vykVuruUnregisterTask(id); }},
      {"UnregisterTaskAll", [] { return vykVuruUnregisterTaskAll(nullptr); }},
      {"DownloadUnregisterTask", [id] { return vykVuruDownloadUnregisterTask(id); }},
      {"DownloadUnregisterTaskAll", [] { return vykVuruDownloadUnregisterTaskAll(); }},
      {"GetTaskProgress", [id] { return vykVuruGetTaskProgress(id, &progress); }},
      {"DownloadGetProgress", [id] { return vykVuruDownloadGetProgress(id, &progress); }},
      {"GetTaskProgressByContentId", [] { return vykVuruGetTaskProgressByContentId(kVuruContentId, &progress); }},
      {"DownloadGetTaskInfo", [id] { return vykVuruDownloadGetTaskInfo(id, &info); }},
      {"DownloadQueryTask",
       [] {
         // The limit of 4 matches the four entries of results.
         return vykVuruDownloadQueryTask(0, 4, static_cast<VykVuruTaskSubType>(0), VYK_VURU_TASK_SORT_ORDER_NORMAL,
                                         VYK_VURU_TASK_FILTER_ALL, &u32, results);
       }},
      {"DownloadFindTaskByContentId",
       [] { return vykVuruDownloadFindTaskByContentId(kVuruPatchContentId, VYK_VURU_TASK_SUB_TYPE_GAME_PATCH, &i32); }},
      {"GetTaskInfoValueInt", [id] { return vykVuruGetTaskInfoValueInt(id, VYK_VURU_TASK_INFO_TOTAL_LENGTH, &i64); }},
      {"GetTaskInfoValueIntIndex",
       [id] { return vykVuruGetTaskInfoValueIntIndex(id, 0, VYK_VURU_TASK_INFO_TOTAL_LENGTH, &i64); }},
      {"GetTaskInfoValueString",
       [id] { return vykVuruGetTaskInfoValueString(id, VYK_VURU_TASK_INFO_CONTENT_ID, buffer, sizeof buffer, &u32); }},
      {"GetTaskInfoValueStringIndex",
       [id] {
         return vykVuruGetTaskInfoValueStringIndex(id, 0, VYK_VURU_TASK_INFO_CONTENT_ID, buffer, sizeof buffer, &u32);
       }},
      {"GetTaskUserId", [id] { return vykVuruGetTaskUserId(id, &i32); }},
      {"RequestTaskLock", [id] { return vykVuruRequestTaskLock(id); }},
      {"RequestTaskUnlock", [id] { return vykVuruRequestTaskUnlock(id); }},
      {"DownloadProhibitRegisterTask", [] { return vykVuruDownloadProhibitRegisterTask(kVuruContentId); }},
      {"DownloadPermitRegisterTask", [] { return vykVuruDownloadPermitRegisterTask(kVuruContentId); }},
      {"DownloadRecoveryQavelTask", [] { return vykVuruDownloadRecoveryQavelTask("x"); }},
  };
}

// The network library is up before the engine, as the daemon's start-up
// brings it up in an earlier row.
inline void netUp() { ASSERT_EQ(vykNetInit(), 0); }

// Standard output is captured only while the call runs. A failed ASSERT inside the call returns
// from the lambda only, so the capture is still ended and returned.
inline std::string stdoutOf(const std::function<void()>& call) {
  testing::internal::CaptureStdout();
  call();
  return testing::internal::GetCapturedStdout();
}

}  // namespace vyk::test
