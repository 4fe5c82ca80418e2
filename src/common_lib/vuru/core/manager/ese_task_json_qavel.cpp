// Play-while-installing commands of the JSON command interface: each
// reads its members, calls one of the manager's Qavel bodies and answers
// its result, with "data" for the commands that read.
#include <cstdio>
#include <new>

#include "common_lib/vuru/core/manager/ese_task_json_handlers.h"
#include "common_lib/vuru/core/manager/ese_task_manager.h"
#include "common_lib/vuru/core/qavel/vyk_qavel_result.h"
#include "common_lib/vuru/core/task/ese_app_ut.h"
#include "common_lib/vuru/core/task/ese_result.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_json_ut.h"
#include "json/json_result.h"

namespace ese {

namespace {

using json::Object;
using json::Value;

// Stands for a game run from a development host without a package.
constexpr const char* kDummyContentId = "AA0000-HOGE90000_00-QAVELDUMMY000000";

// Signed values written as unsigned numbers keep their sign's bits.
uint64_t widened(int64_t v) { return static_cast<uint64_t>(v); }

// Builds "data" with fill(members) and puts it into the response.
template <class Fill>
int32_t putData(Object& response, Fill fill) {
  // Everything is built in a local value first. A fill that fails partway leaves the response with
  // no "data" member, and the fill's own error code becomes the command's result.
  Value data;
  Object* members = json::makeObject(data);
  if (members == nullptr) return vyk::Json::kErrorNoMemory;
  int32_t rc = fill(*members);
  if (rc != 0) return rc;
  return json::put(response, "data", data);
}

// "chunk_ids": [{"chunk_id": n}, ...] as 16-bit ids in array order; a
// null element ends the command with `nullElement`.
int32_t readChunkIds(const Value& data, EseQavelChunkIds& ids, int32_t nullElement) {
  // The vector is sized to the element count before the walk, so ids[i] stays in range: each
  // element fills exactly one slot. A null element stops the walk, and the caller drops the partly
  // filled vector.
  const vyk::Json::Array& elements = json::array(data, "chunk_ids");
  try {
    // resize reports a failed allocation by throwing std::bad_alloc, which derives from
    // std::exception; it becomes the Qavel no-memory code instead of leaving the handler as an
    // exception.
    ids.resize(elements.size());
  } catch (const std::exception&) {
    return kVykQavelErrNoMemory;
  }
  size_t i = 0;
  for (const Value& e : elements) {
    // The caller picks this code: qaVelGetLocus passes the invalid-argument code, while the
    // prefetch, ETA and progress commands pass the internal code.
    if (e.getType() == vyk::Json::ValueType::Null) return nullElement;
    ids[i++] = EseJsonUT::ToUInteger16(e["chunk_id"]);
  }
  return 0;
}

// Every command that names a task reads its id the same way, as a signed 32-bit value.
int32_t taskIdOf(const Value& data) { return EseJsonUT::ToInteger32(data["task_id"]); }

// A to-do entry packed little-endian: chunk id, locus byte, reserved byte.
VykQavelToDo unpack(uint64_t value) {
  // Only the low 32 bits of the number are used. For example, 16716340 (0x00FF1234) gives chunk id
  // 4660, a locus byte of 255 that reads as -1, and a reserved byte of 0.
  const uint32_t v = static_cast<uint32_t>(value);
  return VykQavelToDo{static_cast<uint16_t>(v & 0xFFFFu), static_cast<int8_t>((v >> 16) & 0xFFu),
                      static_cast<uint8_t>(v >> 24)};
}

int64_t pack(const VykQavelToDo& entry) {
  // The inverse of unpack. The locus goes through uint8_t so a negative locus fills only its own
  // byte instead of borrowing from the chunk id: chunk 4660 with locus -1 gives 4660 + 65536 * 255
  // = 16716340.
  return static_cast<int64_t>(entry.chunkId) +
         65536 * static_cast<int64_t>(static_cast<uint8_t>(entry.locus)) +
         16777216 * static_cast<int64_t>(entry.reserved);
}

}  // namespace

ESE_JSON_HANDLER(qaVelOpen) {
  esestring contentId;
  int32_t rc = EseAppUT::GetApplicationLaunchedContentId(&contentId);
  if (rc != 0) return rc;
  std::printf("Launched Qavel : CONTENT_ID = [%s]\n", contentId.c_str());
  // An empty launched content id takes the dummy id, so the manager is always opened with a
  // non-empty content id.
  if (contentId.empty()) {
    contentId.assign(kDummyContentId);
    std::printf("Host Emulation : CONTENT_ID = [%s]\n", contentId.c_str());
  }
  int32_t taskId = -1;
  rc = manager.qaVelOpen(&taskId, contentId.c_str());
  if (rc != 0) return rc;
  // The id goes through widened, so a negative id is written as its 64-bit unsigned pattern; for
  // example, -1 appears as 18446744073709551615.
  const int32_t written = putData(
      response, [&](Object& o) { return json::putUInt(o, "task_id", widened(taskId)); });
  return written != 0 ? written : rc;
}

ESE_JSON_HANDLER(qaVelClose) { return manager.qaVelClose(taskIdOf(data)); }

ESE_JSON_HANDLER(qaVelGetLocus) {
  EseQavelChunkIds ids;
  int32_t rc = readChunkIds(data, ids, kVykQavelErrInvalidArgument);
  if (rc != 0) return rc;
  EseQavelLocusList locus;
  rc = manager.qaVelGetLocus(taskIdOf(data), ids, locus);
  // Only a negative result is a failure here. A positive result is still answered with "data" and
  // returned as the command's result, unless writing the data fails, in which case the write error
  // takes precedence.
  if (rc < 0) return rc;
  const int32_t written = putData(response, [&](Object& o) {
    Value list;
    vyk::Json::Array* entries = json::makeArray(list);
    if (entries == nullptr) return vyk::Json::kErrorNoMemory;
    // Each locus becomes one object, in the order the manager returned them, and is written as its
    // unsigned bit pattern through widened.
    for (int8_t l : locus) {
      Object* entry = json::appendObject(*entries);
      if (entry == nullptr) return vyk::Json::kErrorNoMemory;
      int32_t put = json::putUInt(*entry, "locus", widened(l));
      if (put != 0) return put;
    }
    return json::put(o, "locuses", list);
  });
  return written != 0 ? written : rc;
}

ESE_JSON_HANDLER(qaVelSetToDoList) {
  const vyk::Json::Array& elements = json::array(data, "todos");
  EseQavelToDoList list;
  try {
    // A failed allocation throws, and the exception is answered with the Qavel no-memory code, the
    // same as in readChunkIds.
    list.resize(elements.size());
  } catch (const std::exception&) {
    return kVykQavelErrNoMemory;
  }
  size_t i = 0;
  for (const Value& e : elements) {
    if (e.getType() == vyk::Json::ValueType::Null) return kVykQavelErrInvalidArgument;
    list[i++] = unpack(EseJsonUT::ToUInteger64(e["todo"]));
  }
  return manager.qaVelSetToDoList(taskIdOf(data), list);
}

ESE_JSON_HANDLER(qaVelGetToDoList) {
  EseQavelToDoList list;
  // The request's "num_of_entries" caps how many entries the manager returns. The answer's
  // "num_of_entries" is the count it actually returned, list.size().
  const uint32_t maxCount = EseJsonUT::ToUInteger32(data["num_of_entries"]);
  int32_t rc = manager.qaVelGetToDoList(taskIdOf(data), list, maxCount);
  if (rc < 0) return rc;
  const int32_t written = putData(response, [&](Object& o) {
    Value todos;
    vyk::Json::Array* entries = json::makeArray(todos);
    if (entries == nullptr) return vyk::Json::kErrorNoMemory;
    for (const VykQavelToDo& t : list) {
      Object* entry = json::appendObject(*entries);
      if (entry == nullptr) return vyk::Json::kErrorNoMemory;
      // Each entry is written in the packing qaVelSetToDoList reads, so a list read here can be
      // sent back unchanged.
      int32_t put = json::putInt(*entry, "todo", pack(t));
      if (put != 0) return put;
    }
    int32_t put = json::put(o, "todos", todos);
    return put != 0 ? put : json::putUInt(o, "num_of_entries", list.size());
  });
  return written != 0 ? written : rc;
}

ESE_JSON_HANDLER(qaVelPrefetch) {
  const int32_t taskId = taskIdOf(data);
  // minimum_locus is read as a signed 8-bit value, the same width and sign as the locus byte of a
  // to-do entry.
  const int8_t minLocus = EseJsonUT::ToInteger8(data["minimum_locus"]);
  EseQavelChunkIds ids;
  int32_t rc = readChunkIds(data, ids, kVykQavelErrInternal);
  if (rc != 0) return rc;
  return manager.qaVelPrefetch(taskId, ids, minLocus);
}

ESE_JSON_HANDLER(qaVelGetEta) {
  EseQavelChunkIds ids;
  int32_t rc = readChunkIds(data, ids, kVykQavelErrInternal);
  if (rc != 0) return rc;
  int64_t eta = 0;
  rc = manager.qaVelGetEta(taskIdOf(data), ids, &eta);
  if (rc < 0) return rc;
  const int32_t written =
      putData(response, [&](Object& o) { return json::putUInt(o, "eta", widened(eta)); });
  return written != 0 ? written : rc;
}

ESE_JSON_HANDLER(qaVelSetInstallSpeed) {
  return manager.qaVelSetInstallSpeed(taskIdOf(data), EseJsonUT::ToInteger32(data["install_speed"]));
}

ESE_JSON_HANDLER(qaVelGetInstallSpeed) {
  int32_t speed = 0;
  int32_t rc = manager.qaVelGetInstallSpeed(taskIdOf(data), &speed);
  if (rc < 0) return rc;
  const int32_t written = putData(
      response, [&](Object& o) { return json::putUInt(o, "install_speed", widened(speed)); });
  return written != 0 ? written : rc;
}

ESE_JSON_HANDLER(qaVelSetLanguageMask) {
  return manager.qaVelSetLanguageMask(taskIdOf(data), EseJsonUT::ToUInteger64(data["language_mask"]));
}

ESE_JSON_HANDLER(qaVelGetLanguageMask) {
  uint64_t mask = 0;
  int32_t rc = manager.qaVelGetLanguageMask(taskIdOf(data), &mask);
  if (rc < 0) return rc;
  const int32_t written =
      putData(response, [&](Object& o) { return json::putUInt(o, "language_mask", mask); });
  return written != 0 ? written : rc;
}

ESE_JSON_HANDLER(qaVelRequestNextChunk) {
  // No output pointer is passed, so this command answers only the manager's result code.
  return manager.qaVelRequestNextChunk(taskIdOf(data), nullptr);
}

ESE_JSON_HANDLER(qaVelSnapshot) {
  // This form names the task by id; qaVelSnapshotByTitleId passes a title id with the same
  // "filename" member instead.
  return manager.qaVelSnapshot(taskIdOf(data), json::text(data, "filename"));
}

ESE_JSON_HANDLER(qaVelRevertToInitialState) {
  return manager.qaVelRevertToInitialState(json::text(data, "title_id"),
                                           json::text(data, "scenario_type"));
}

ESE_JSON_HANDLER(qaVelRevertToSnapshot) {
  return manager.qaVelRevertToSnapshot(json::text(data, "title_id"), json::text(data, "filename"));
}

ESE_JSON_HANDLER(qaVelSuspend) { return manager.qaVelSuspend(json::text(data, "title_id")); }

ESE_JSON_HANDLER(qaVelResume) { return manager.qaVelResume(json::text(data, "title_id")); }

ESE_JSON_HANDLER(qaVelIsPaused) {
  bool paused = false;
  int32_t rc = manager.qaVelIsSuspended(json::text(data, "title_id"), &paused);
  // Unlike the other commands that read, any nonzero result, positive ones included, ends this
  // command without "data".
  if (rc != 0) return rc;
  return putData(response, [&](Object& o) { return json::putBool(o, "is_paused", paused); });
}

ESE_JSON_HANDLER(qaVelSnapshotByTitleId) {
  return manager.qaVelSnapshot(json::text(data, "title_id"), json::text(data, "filename"));
}

ESE_JSON_HANDLER(qaVelRevertToFullState) {
  return manager.qaVelRevertToFullState(json::text(data, "title_id"),
                                        json::text(data, "scenario_type"),
                                        EseJsonUT::ToUInteger64(data["language_mask"]));
}

ESE_JSON_HANDLER(qaVelGetProgress) {
  EseQavelChunkIds ids;
  int32_t rc = readChunkIds(data, ids, kVykQavelErrInternal);
  if (rc != 0) return rc;
  VykQavelProgress progress{};
  rc = manager.qaVelGetProgress(taskIdOf(data), ids, &progress);
  if (rc < 0) return rc;
  const int32_t written = putData(response, [&](Object& o) {
    int32_t put = json::putUInt(o, "progress_size", progress.progressSize);
    return put != 0 ? put : json::putUInt(o, "total_size", progress.totalSize);
  });
  return written != 0 ? written : rc;
}

}  // namespace ese
