// Handlers of the JSON command interface, one per command, and the small
// readers and writers they share.  Internal to the task manager library.
//
// Reading follows one rule set: a member of a "data" value that is not an
// object, and an absent member, read as null; numbers go through
// EseJsonUT (0 for anything but an integer), texts are the request's own
// (empty when not a string), arrays empty when not an array.  Writers
// answer 0 or vyk::Json::kErrorNoMemory and never throw.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "json/json.h"

namespace ese {

class EseTaskManager;

namespace json {

using vyk::Json::Array;
using vyk::Json::Object;
using vyk::Json::Value;

inline bool present(const Value& data, const char* key) {
  return data[key].getType() != vyk::Json::ValueType::Null;
}
// Points into the request; never null.
inline const char* text(const Value& data, const char* key) { return data[key].getString().c_str(); }
inline const Array& array(const Value& data, const char* key) { return data[key].getArray(); }

// Moves `value` into the member `key` (replacing one there).
int32_t put(Object& object, std::string_view key, Value& value);
int32_t putInt(Object& object, std::string_view key, int64_t v);
int32_t putUInt(Object& object, std::string_view key, uint64_t v);
int32_t putBool(Object& object, std::string_view key, bool v);
int32_t putText(Object& object, std::string_view key, std::string_view v);
// A fixed-size text field, up to its first zero byte.
int32_t putField(Object& object, std::string_view key, const char* field, size_t size);
// Sets `value` to an empty object and answers its members, or null.
Object* makeObject(Value& value);
Array* makeArray(Value& value);
// Appends an empty object to the array and answers its members, or null.
Object* appendObject(Array& array);
// The response's "data" {"task_id": taskId}.
int32_t putTaskId(Object& response, int32_t taskId);

}  // namespace json

#define ESE_JSON_HANDLER(name)                                                                  \
  int32_t registerJson_##name([[maybe_unused]] EseTaskManager& manager,                 \
                              [[maybe_unused]] const vyk::Json::Value& data,             \
                              [[maybe_unused]] vyk::Json::Object& response)

// Registration and control.
ESE_JSON_HANDLER(registerTaskGame);
ESE_JSON_HANDLER(registerTaskByStorage);
ESE_JSON_HANDLER(registerTaskGameAc);
ESE_JSON_HANDLER(registerTaskMediaContent);
ESE_JSON_HANDLER(registerTaskZub);
ESE_JSON_HANDLER(registerTaskGamePatch);
ESE_JSON_HANDLER(unregisterDownloadTask);
ESE_JSON_HANDLER(unregisterDownloadTaskAll);
ESE_JSON_HANDLER(updateDlList);
ESE_JSON_HANDLER(startDownloadTask);
ESE_JSON_HANDLER(startTaskAll);
ESE_JSON_HANDLER(stopDownloadTask);
ESE_JSON_HANDLER(stopTaskAll);
ESE_JSON_HANDLER(registerEventCallback);
ESE_JSON_HANDLER(unregisterEventCallback);
ESE_JSON_HANDLER(changeTaskPriority);
ESE_JSON_HANDLER(registerUpload);
ESE_JSON_HANDLER(unregisterUploadTask);
ESE_JSON_HANDLER(unregisterUploadTaskAll);
ESE_JSON_HANDLER(startUploadTask);
ESE_JSON_HANDLER(startUploadAll);
ESE_JSON_HANDLER(stopUploadTask);
ESE_JSON_HANDLER(stopUploadAll);
ESE_JSON_HANDLER(registerUploadEventCallback);
ESE_JSON_HANDLER(unregisterUploadEventCallback);

// Queries, task information and notification events.
ESE_JSON_HANDLER(getProgress);
ESE_JSON_HANDLER(queryTask);
ESE_JSON_HANDLER(queryTaskBySkuId);
ESE_JSON_HANDLER(getTaskInfo);
ESE_JSON_HANDLER(isFullQueue);
ESE_JSON_HANDLER(findTaskByContentId);
ESE_JSON_HANDLER(isDownloadTaskListUpdated);
ESE_JSON_HANDLER(queryUploadTask);
ESE_JSON_HANDLER(getUploadTaskInfo);
ESE_JSON_HANDLER(isUploadFullQueue);
ESE_JSON_HANDLER(isUploadTaskListUpdated);
ESE_JSON_HANDLER(getTaskInfoValueInt);
ESE_JSON_HANDLER(getTaskInfoValueString);
ESE_JSON_HANDLER(getTaskParam);
ESE_JSON_HANDLER(getTaskProgressByContentId);
ESE_JSON_HANDLER(getNotificationEvent);

// Play-while-installing commands (ese_task_json_qavel.cpp).
ESE_JSON_HANDLER(qaVelOpen);
ESE_JSON_HANDLER(qaVelClose);
ESE_JSON_HANDLER(qaVelGetLocus);
ESE_JSON_HANDLER(qaVelSetToDoList);
ESE_JSON_HANDLER(qaVelGetToDoList);
ESE_JSON_HANDLER(qaVelPrefetch);
ESE_JSON_HANDLER(qaVelGetEta);
ESE_JSON_HANDLER(qaVelSetInstallSpeed);
ESE_JSON_HANDLER(qaVelGetInstallSpeed);
ESE_JSON_HANDLER(qaVelSetLanguageMask);
ESE_JSON_HANDLER(qaVelGetLanguageMask);
ESE_JSON_HANDLER(qaVelRequestNextChunk);
ESE_JSON_HANDLER(qaVelSnapshot);
ESE_JSON_HANDLER(qaVelRevertToInitialState);
ESE_JSON_HANDLER(qaVelRevertToSnapshot);
ESE_JSON_HANDLER(qaVelSuspend);
ESE_JSON_HANDLER(qaVelResume);
ESE_JSON_HANDLER(qaVelIsPaused);
ESE_JSON_HANDLER(qaVelSnapshotByTitleId);
ESE_JSON_HANDLER(qaVelRevertToFullState);
ESE_JSON_HANDLER(qaVelGetProgress);

}  // namespace ese
