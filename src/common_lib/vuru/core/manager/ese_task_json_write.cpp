// Writers of response members: every allocation of the JSON library is
// caught here, so a handler sees a code, never an exception.
#include <cstring>
#include <new>
#include <stdexcept>

#include "common_lib/vuru/core/manager/ese_task_json_handlers.h"
#include "json/json_result.h"

namespace ese::json {

using vyk::Json::kErrorNoMemory;
using vyk::Json::ValueType;

// Finds the key or inserts a null member under it, then swaps the caller's value in. An existing
// key is replaced, not duplicated. After the call the caller's value holds the old member, or
// null. Allocating the key or the member answers kErrorNoMemory, and the object then holds at most
// a null member under the key.
int32_t put(Object& object, std::string_view key, Value& value) {
  try {
    auto it = object.find(key);
    if (it == object.end()) it = object.emplace(vyk::Json::String(key.data(), key.size()), Value()).first;
    it->second.swap(value);
    return 0;
  } catch (const std::bad_alloc&) {
    return kErrorNoMemory;
  } catch (const std::length_error&) {
    return kErrorNoMemory;
  }
}

int32_t putInt(Object& object, std::string_view key, int64_t v) {
  Value value(v);
  return put(object, key, value);
}

int32_t putUInt(Object& object, std::string_view key, uint64_t v) {
  Value value(v);
  return put(object, key, value);
}

int32_t putBool(Object& object, std::string_view key, bool v) {
  Value value(v);
  return put(object, key, value);
}

// Fails in two places: a string the value cannot expose, and a failed copy of the text. Both
// answer kErrorNoMemory before the object is touched.
int32_t putText(Object& object, std::string_view key, std::string_view v) {
  Value value(ValueType::String);
  vyk::Json::String* s = value.referString();
  if (s == nullptr) return kErrorNoMemory;
  try {
    s->assign(v.data(), v.size());
  } catch (const std::bad_alloc&) {
    return kErrorNoMemory;
  } catch (const std::length_error&) {
    return kErrorNoMemory;
  }
  return put(object, key, value);
}

// Reads at most size bytes and stops at the first NUL, so the field needs no terminator. For
// example, "AB\0" with size 8 gives "AB". Eight bytes with no NUL give all 8.
int32_t putField(Object& object, std::string_view key, const char* field, size_t size) {
  return putText(object, key, std::string_view(field, strnlen(field, size)));
}

Object* makeObject(Value& value) {
  value.set(ValueType::Object);
  return value.referObject();
}

Array* makeArray(Value& value) {
  value.set(ValueType::Array);
  return value.referArray();
}

// On failure the new element is popped, so the array is unchanged and the caller gets nullptr.
Object* appendObject(Array& array) {
  try {
    array.emplace_back();
  } catch (const std::bad_alloc&) {
    return nullptr;
  } catch (const std::length_error&) {
    return nullptr;
  }
  Object* members = makeObject(array.back());
  if (members == nullptr) array.pop_back();
  return members;
}

// Task id 7 produces "data": {"task_id": 7}, replacing any earlier "data" member.
int32_t putTaskId(Object& response, int32_t taskId) {
  Value data;
  Object* members = makeObject(data);
  if (members == nullptr) return kErrorNoMemory;
  int32_t rc = putInt(*members, "task_id", taskId);
  if (rc != 0) return rc;
  return put(response, "data", data);
}

}  // namespace ese::json
