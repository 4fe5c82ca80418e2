// The task's answers to the engine's clients: progress image, information
// records and single information values.
#include <cstring>
#include <new>
#include <stdexcept>

#include "common_lib/vuru/core/task/ese_param_extraction.h"
#include "common_lib/vuru/core/task/ese_param_key.h"
#include "common_lib/vuru/core/task/ese_result.h"
#include "common_lib/vuru/core/task/ese_task.h"

namespace ese {

namespace {

// Copies at most size - 1 characters and a terminating zero.
void copyText(char* out, size_t size, const esestring& text) {
  // size must be at least 1, since size - 1 wraps for 0. For example, size 4 and text "abcdef"
  // copy "abc" and a zero.
  size_t n = text.size() < size - 1 ? text.size() : size - 1;
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

// An absent or unreadable text stays empty, an absent value 0.
void readText(EseParamExtraction& reader, int32_t key, esestring& text) {
  if (reader.get(key, text) != 0) text.clear();
}

// The three fields both information records begin with.
struct CommonInfo {
  esestring title, icon;
  uint64_t tick = 0;
  // Never fails: each missing field falls back to empty or 0, so a record with none of them still
  // fills in.
  void read(EseParamExtraction& reader) {
    readText(reader, ESE_PARAM_KEY_CONTENT_TITLE, title);
    readText(reader, ESE_PARAM_KEY_ICON_PATH, icon);
    if (reader.get(ESE_PARAM_KEY_NOTIFICATION_TICK, tick) != 0) tick = 0;
  }
  template <class Out>
  void copy(Out* out) const {
    copyText(out->title, sizeof(out->title), title);
    copyText(out->iconPath, sizeof(out->iconPath), icon);
    out->notificationTick = tick;
  }
};

// For ids from first to last, index picks an item and must lie in [0, kInfoItemLimit); any other
// id is a single value and accepts only index 0. The test goes by the ids' numeric values, so
// every id numbered between first and last is treated as per-item.
bool indexAllowed(int32_t id, int32_t index, int32_t first, int32_t last) {
  if (id >= first && id <= last) return index >= 0 && index < EseTask::kInfoItemLimit;
  return index == 0;
}

}  // namespace

int32_t EseTask::getProgress(VykVuruTaskProgress* out) const {
  if (out == nullptr) return kEseErrInvalidArgument;
  // status packs state in bits 0-1, run state in bits 2-4 and sub type in bits 5-8. For example,
  // state 2, run state 1 and sub type 3 give 2 | 4 | 96 = 102.
  uint32_t state = static_cast<uint32_t>(m_prog_state.load()) & 0x3u;
  uint32_t runState = static_cast<uint32_t>(m_prog_run_state.load()) & 0x7u;
  uint32_t subType = static_cast<uint32_t>(getSubType()) & 0xFu;
  out->status = state | (runState << 2) | (subType << 5);
  // The stored result is reported only for a stopped task; in any other state, error reads 0.
  out->error = state == VYK_VURU_TASK_STATE_STOPPED ? m_result.load() : 0;
  out->itemLength = m_item_length.load();
  out->itemTransferred = m_item_transferred.load();
  out->totalLength = m_total_length.load();
  out->totalTransferred = m_total_transferred.load();
  // The stored index counts from 0; clients see item numbers from 1.
  out->itemNumber = m_item_index.load() + 1;
  out->itemCount = m_item_count.load();
  out->itemRestSec = m_item_rest_sec.load();
  out->totalRestSec = m_total_rest_sec.load();
  return 0;
}

int32_t EseTask::getTaskInfo(VykVuruDownloadTaskInfo* out) const {
  if (out == nullptr) return kEseErrInvalidArgument;
  try {
    // The record is read in its own scope, so the reader is destroyed before the output is
    // written. An open failure returns its code and leaves out untouched.
    CommonInfo info;
    {
      EseParamExtraction reader(m_task_id);
      int32_t rc = reader.open();
      if (rc != 0) return rc;
      info.read(reader);
    }
    // Zeroing first sets to 0 every field the copy does not fill.
    std::memset(out, 0, sizeof(*out));
    info.copy(out);
    return 0;
  } catch (const std::bad_alloc&) {
    return kEseErrOutOfMemory;
  } catch (const std::length_error&) {
    return kEseErrOutOfMemory;
  }
}

int32_t EseTask::getTaskUploadInfo(VykVuruUploadTaskInfo* out) const {
  if (out == nullptr) return kEseErrInvalidArgument;
  try {
    CommonInfo info;
    esestring url;
    int32_t service = 1;
    {
      EseParamExtraction reader(m_task_id);
      int32_t rc = reader.open();
      if (rc != 0) return rc;
      info.read(reader);
      readText(reader, ESE_PARAM_KEY_UPLOADED_URL, url);
      if (reader.get(ESE_PARAM_KEY_SERVICE_TYPE, service) != 0) service = 1;
    }
    std::memset(out, 0, sizeof(*out));
    info.copy(out);
    copyText(out->uploadedUrl, sizeof(out->uploadedUrl), url);
    out->serviceType = service;
    return 0;
  } catch (const std::bad_alloc&) {
    return kEseErrOutOfMemory;
  } catch (const std::length_error&) {
    return kEseErrOutOfMemory;
  }
}

int32_t EseTask::getTaskInfoValueInt(int32_t id, int64_t* out, int32_t index) const {
  if (out == nullptr) return kEseErrInvalidArgument;
  if (!indexAllowed(id, index, VYK_VURU_TASK_INFO_ITEM_LENGTH, VYK_VURU_TASK_INFO_ITEM_SDK_VERSION))
    return kEseErrInvalidArgument;
  EseParamExtraction reader(m_task_id);
  int32_t rc = reader.open();
  if (rc != 0) return rc;
  // index is not negative here, so the unsigned conversion keeps its value.
  uint32_t item = static_cast<uint32_t>(index);
  switch (id) {
    case VYK_VURU_TASK_INFO_ITEM_COUNT: {
      int64_t value = 0;
      // Stored as 4 bytes; the upper half stays 0.
      rc = reader.get(ESE_PARAM_KEY_PACKAGE_COUNT, &value, sizeof(value));
      if (rc == 0) *out = value;
      return rc;
    }
    case VYK_VURU_TASK_INFO_TOTAL_LENGTH:
    case VYK_VURU_TASK_INFO_NOTIFICATION_TICK:
    case VYK_VURU_TASK_INFO_ITEM_LENGTH: {
      // The total and tick keys do not depend on item; the item length key does.
      int32_t key = id == VYK_VURU_TASK_INFO_TOTAL_LENGTH ? ESE_PARAM_KEY_LENGTH_TOTAL
                    : id == VYK_VURU_TASK_INFO_NOTIFICATION_TICK
                        ? ESE_PARAM_KEY_NOTIFICATION_TICK
                        : EseParamPkgKey(ESE_PARAM_KEY_PKG_SIZE, item);
      int64_t value = 0;
      rc = reader.get(key, value);
      if (rc == 0) *out = value;
      return rc;
    }
    case VYK_VURU_TASK_INFO_UNSUPPORTED:
      // Returned only after the record has opened, so an unreadable record gives its open error
      // instead.
      return kEseErrNotSupported;
    case VYK_VURU_TASK_INFO_KIND_FLAG: {
      int32_t value = 0;
      rc = reader.get(ESE_PARAM_KEY_KIND_FLAG_20, value);
      // Any stored value other than 1, such as 2, reads as 0.
      if (rc == 0) *out = value == 1 ? 1 : 0;
      return rc;
    }
    case VYK_VURU_TASK_INFO_SOURCE_TYPE:
    case VYK_VURU_TASK_INFO_ITEM_VERSION:
    case VYK_VURU_TASK_INFO_ITEM_SDK_VERSION: {
      int32_t key = id == VYK_VURU_TASK_INFO_SOURCE_TYPE ? ESE_PARAM_KEY_SOURCE_TYPE
                    : id == VYK_VURU_TASK_INFO_ITEM_VERSION
                        ? EseParamPkgKey(ESE_PARAM_KEY_PKG_VERSION, item)
                        : EseParamPkgKey(ESE_PARAM_KEY_PKG_SDK_VERSION, item);
      uint32_t value = 0;
      rc = reader.get(key, value);
      // Widened as unsigned, so a stored 0xFFFFFFFF reads as 4294967295 rather than -1.
      if (rc == 0) *out = static_cast<int64_t>(value);
      return rc;
    }
    default:
      return kEseErrInvalidArgument;
  }
}

int32_t EseTask::getTaskInfoValueString(int32_t id, esestring* out, int32_t index) const {
  if (out == nullptr) return kEseErrInvalidArgument;
  if (!indexAllowed(id, index, VYK_VURU_TASK_INFO_ITEM_URL, VYK_VURU_TASK_INFO_ITEM_OUTPUT_PATH))
    return kEseErrInvalidArgument;
  uint32_t item = static_cast<uint32_t>(index);
  // The key is chosen before the record is opened, so an unknown id fails without reading the
  // record.
  int32_t key = 0;
  switch (id) {
    case VYK_VURU_TASK_INFO_TITLE_ID: key = ESE_PARAM_KEY_TITLE_ID; break;
    case VYK_VURU_TASK_INFO_UPLOADED_FILE_NAME: key = ESE_PARAM_KEY_UPLOADED_ID; break;
    case VYK_VURU_TASK_INFO_UPLOADED_URL: key = ESE_PARAM_KEY_UPLOADED_URL; break;
    case VYK_VURU_TASK_INFO_FIRST_URL: key = ESE_PARAM_KEY_PKG_SOURCE; break;
    case VYK_VURU_TASK_INFO_PATCH_TEXT: key = ESE_PARAM_KEY_PATCH_TEXT; break;
    case VYK_VURU_TASK_INFO_ITEM_URL: key = EseParamPkgKey(ESE_PARAM_KEY_PKG_SOURCE, item); break;
    case VYK_VURU_TASK_INFO_ITEM_OUTPUT_PATH:
      key = EseParamPkgKey(ESE_PARAM_KEY_PKG_OUTPUT_PATH, item);
      break;
    case VYK_VURU_TASK_INFO_CONTENT_ID: key = ESE_PARAM_KEY_CONTENT_ID; break;
    default: return kEseErrInvalidArgument;
  }
  try {
    EseParamExtraction reader(m_task_id);
    int32_t rc = reader.open();
    if (rc != 0) return rc;
    esestring text;
    rc = reader.get(key, text);
    if (rc != 0) return rc;
    // An empty stored text leaves *out unchanged rather than clearing it. A non-empty text is
    // swapped in, and out's old content goes to the local text and is dropped.
    if (!text.empty()) out->swap(text);
    return 0;
  } catch (const std::bad_alloc&) {
    return kEseErrOutOfMemory;
  } catch (const std::length_error&) {
    return kEseErrOutOfMemory;
  }
}

}  // namespace ese
