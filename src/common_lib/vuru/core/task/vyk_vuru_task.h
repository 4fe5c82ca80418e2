// Public task records of the engine: the packed parameter word, the
// progress record, the information records, the task events and the value
// ids of the information queries.
#pragma once

#include <cstdint>

// Packed public parameters of a task (32 bits, bit 0 least significant).
using VykVuruTaskParam = uint32_t;

// Fits the 4-bit type field of the parameter word.
enum VykVuruTaskType : int32_t {
  VYK_VURU_TASK_TYPE_DOWNLOAD = 1,
  VYK_VURU_TASK_TYPE_UPLOAD = 2,
  VYK_VURU_TASK_TYPE_QAVEL = 3,
};

// Queues count every state except FINISHED as unfinished and fetch only WAITING tasks; the 2-bit
// state field holds all four.
enum VykVuruTaskState : int32_t {
  VYK_VURU_TASK_STATE_STOPPED = 0,
  VYK_VURU_TASK_STATE_WAITING = 1,
  VYK_VURU_TASK_STATE_RUNNING = 2,
  VYK_VURU_TASK_STATE_FINISHED = 3,
};

// Value 1 is unused; the basic download action's run states 0, 2 and 4 are NONE, TRANSFER and
// DONE.
enum VykVuruTaskRunState : int32_t {
  VYK_VURU_TASK_RUN_STATE_NONE = 0,
  VYK_VURU_TASK_RUN_STATE_TRANSFER = 2,
  VYK_VURU_TASK_RUN_STATE_INSTALL = 3,
  VYK_VURU_TASK_RUN_STATE_DONE = 4,
  VYK_VURU_TASK_RUN_STATE_UPLOAD = 5,
  VYK_VURU_TASK_RUN_STATE_UPLOAD_CLOSE = 6,
  VYK_VURU_TASK_RUN_STATE_NOTIFIED = 7,
};

// The download queue gives SYSTEM_UPDATE the whole active limit and a GAME_PATCH with bit 20 set
// one more slot than other sub types; every value fits the 4-bit field.
enum VykVuruTaskSubType : int32_t {
  VYK_VURU_TASK_SUB_TYPE_SYSTEM_UPDATE = 5,
  VYK_VURU_TASK_SUB_TYPE_GAME = 6,
  VYK_VURU_TASK_SUB_TYPE_GAME_AC = 7,
  VYK_VURU_TASK_SUB_TYPE_GAME_PATCH = 8,
  VYK_VURU_TASK_SUB_TYPE_SAVEDATA = 10,
  VYK_VURU_TASK_SUB_TYPE_PKG_AUTO = 12,
};

enum VykVuruNotifyEvent : int32_t {
  VYK_VURU_NOTIFY_EVENT_INSTALL_DONE = 0,
  VYK_VURU_NOTIFY_EVENT_INSTALL_READY = 1,
};

// Fields of the parameter word.
namespace vyk::vuru::param {
// Layout: bits 0-3 type, 4-7 sub type, 8-9 state, 14-16 run state, single flags at 20, 21, 22 and
// 26, 23-25 extra bits, 27-31 ext param; bits 10-13 and 17-19 have no name here.
constexpr uint32_t kTypeShift = 0, kTypeMask = 0xFu;
constexpr uint32_t kSubTypeShift = 4, kSubTypeMask = 0xFu;
constexpr uint32_t kStateShift = 8, kStateMask = 0x3u;
constexpr uint32_t kRunStateShift = 14, kRunStateMask = 0x7u;
constexpr uint32_t kFlag20 = 1u << 20;
constexpr uint32_t kHidden = 1u << 21;
constexpr uint32_t kFlag22 = 1u << 22;
constexpr uint32_t kExtraBitsShift = 23, kExtraBitsMask = 0x7u;
constexpr uint32_t kError = 1u << 26;
constexpr uint32_t kExtParamShift = 27, kExtParamMask = 0x1Fu;

// get(0x25, 4, 0xF) gives 2 and put(0x25, 4, 0xF, 8) gives 0x85; put masks the value first, so
// excess bits are dropped rather than spilling into a neighbouring field.
constexpr uint32_t get(uint32_t word, uint32_t shift, uint32_t mask) { return (word >> shift) & mask; }
constexpr uint32_t put(uint32_t word, uint32_t shift, uint32_t mask, uint32_t value) {
  return (word & ~(mask << shift)) | ((value & mask) << shift);
}
}  // namespace vyk::vuru::param

// Filled by getProgress (56 bytes).
struct VykVuruTaskProgress {
  uint32_t status;  // bits 0-1 state, 2-4 run state, 5-8 sub type
  int32_t error;    // the result while stopped, else 0
  uint64_t itemLength;
  uint64_t itemTransferred;
  uint64_t totalLength;
  uint64_t totalTransferred;
  uint32_t itemNumber;  // counting from 1
  uint32_t itemCount;
  uint32_t itemRestSec;   // 0xFFFFFFFF when unknown
  uint32_t totalRestSec;  // 0xFFFFFFFF when unknown
};
// Two 4-byte fields, four 8-byte counters from offset 8 and four 4-byte fields: 8 + 32 + 16 = 56
// with no padding.
static_assert(sizeof(VykVuruTaskProgress) == 56);

struct VykVuruDownloadTaskInfo {
  char title[256];
  char iconPath[256];
  uint64_t notificationTick;
};
// 256 + 256 + 8 = 520; the tick starts at offset 512, already 8-aligned.
static_assert(sizeof(VykVuruDownloadTaskInfo) == 520);

struct VykVuruUploadTaskInfo {
  char title[256];
  char iconPath[256];
  uint64_t notificationTick;
  char uploadedUrl[2128];
  int32_t serviceType;
  uint8_t reserved[4];
};
// 256 + 256 + 8 + 2128 + 4 + 4 = 2656, a multiple of the 8-byte alignment, so the compiler adds no
// padding.
static_assert(sizeof(VykVuruUploadTaskInfo) == 2656);

enum VykVuruTaskInfoValueId : int32_t {
  VYK_VURU_TASK_INFO_TITLE_ID = 0,
  VYK_VURU_TASK_INFO_UPLOADED_FILE_NAME = 1,
  VYK_VURU_TASK_INFO_UPLOADED_URL = 2,
  VYK_VURU_TASK_INFO_ITEM_COUNT = 3,
  VYK_VURU_TASK_INFO_FIRST_URL = 4,
  VYK_VURU_TASK_INFO_TOTAL_LENGTH = 5,
  VYK_VURU_TASK_INFO_UNSUPPORTED = 6,
  VYK_VURU_TASK_INFO_KIND_FLAG = 7,
  VYK_VURU_TASK_INFO_PATCH_TEXT = 8,
  VYK_VURU_TASK_INFO_SOURCE_TYPE = 9,
  VYK_VURU_TASK_INFO_ITEM_URL = 10,
  VYK_VURU_TASK_INFO_ITEM_OUTPUT_PATH = 11,
  VYK_VURU_TASK_INFO_ITEM_LENGTH = 12,
  VYK_VURU_TASK_INFO_ITEM_VERSION = 13,
  VYK_VURU_TASK_INFO_ITEM_SDK_VERSION = 14,
  VYK_VURU_TASK_INFO_CONTENT_ID = 15,
  VYK_VURU_TASK_INFO_NOTIFICATION_TICK = 16,
};

// Task events.
enum VykVuruTaskEventMsg : int32_t {
  VYK_VURU_TASK_EVENT_ADDED = 0,
  VYK_VURU_TASK_EVENT_DELETED = 1,
  VYK_VURU_TASK_EVENT_CHANGED = 4,
  VYK_VURU_TASK_EVENT_WILL_DELETE = 5,
};

// Passed by pointer to the event callback with the task id and its packed parameter word.
struct VykVuruTaskEventParam {
  int32_t taskId;
  VykVuruTaskParam param;
};

using VykVuruTaskEventCallback = int32_t (*)(VykVuruTaskEventMsg event,
                                             const VykVuruTaskEventParam* param, void* arg);
