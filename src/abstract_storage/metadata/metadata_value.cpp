// Value records and field records: deep copies through the container's
// allocation functions.
#include <cstring>

#include "abstract_storage/metadata/metadata.h"
#include "abstract_storage/metadata/metadata_log.h"

namespace vykMetadataReaderWriter {

// Accepts only type values 0 to 3. The unsigned cast turns a negative type into a large number, so
// it fails too.
bool isCorrectType(const Value& value) { return static_cast<uint32_t>(value.m_type) < 4; }

// Copies type, size and the data union as they stand, so a string or blob pointer is shared rather
// than duplicated; allocateValue makes the deep copy. On a bad type, type and size are already
// copied and m_data keeps its old contents.
Value& Value::operator=(const Value& other) {
  m_type = other.m_type;
  m_size = other.m_size;
  if (!isCorrectType(other)) {
    MDRW_ERROR("m_type(%d) is wrong.\n", other.m_type);
    return *this;
  }
  m_data = other.m_data;
  return *this;
}

// Deep-copies source into one record from allocFunc plus, for text or blob, one data buffer. *out
// is null on every failure and nothing stays allocated. On success both blocks go back through
// freeValue with the matching freeFunc.
int32_t allocateValue(const Value& source, AllocFunc allocFunc, FreeFunc freeFunc, Value** out) {
  *out = nullptr;
  if (!isCorrectType(source)) {
    MDRW_ERROR("m_type(%d) is unknown.\n", source.m_type);
    return kErrorInvalid;
  }
  // A negative size would put the terminator before the copy.
  if ((source.m_type == TYPE_STRING || source.m_type == TYPE_BLOB) && source.m_size < 0) {
    MDRW_ERROR("m_size(%d) is wrong.\n", source.m_size);
    return kErrorInvalid;
  }
  auto* value = static_cast<Value*>(allocFunc(sizeof(Value)));
  if (value == nullptr) {
    MDRW_ERROR("memory allocation failed(Value).\n");
    return kErrorNoMemory;
  }
  value->m_type = source.m_type;
  value->m_size = source.m_size;
  value->m_data.integer = 0;
  switch (source.m_type) {
    case TYPE_INTEGER:
    case TYPE_REAL:
      value->m_data = source.m_data;
      break;
    case TYPE_STRING: {
      // One byte beyond m_size holds the terminator: m_size 5 takes 6 bytes and chars[5] is zero.
      size_t size = static_cast<size_t>(source.m_size) + 1;
      auto* chars = static_cast<char*>(allocFunc(size));
      if (chars == nullptr) {
        MDRW_ERROR("memory allocation failed(%lu).\n", static_cast<unsigned long>(size));
        freeFunc(value);
        return kErrorNoMemory;
      }
      // Zeroing first keeps the result terminated, and it makes a null source or size 0 an empty
      // string.
      std::memset(chars, 0, size);
      if (source.m_size > 0 && source.m_data.string != nullptr)
        std::strncpy(chars, source.m_data.string, static_cast<size_t>(source.m_size));
      value->m_data.string = chars;
      break;
    }
    case TYPE_BLOB: {
      // A blob gets exactly m_size bytes with no terminator. At size 0, a null answer from
      // allocFunc is reported as out of memory.
      size_t size = static_cast<size_t>(source.m_size);
      auto* bytes = static_cast<uint8_t*>(allocFunc(size));
      if (bytes == nullptr) {
        MDRW_ERROR("memory allocation failed(%lu).\n", static_cast<unsigned long>(size));
        freeFunc(value);
        return kErrorNoMemory;
      }
      if (size > 0 && source.m_data.blob != nullptr) std::memcpy(bytes, source.m_data.blob, size);
      value->m_data.blob = bytes;
      break;
    }
  }
  *out = value;
  return 0;
}

// Null is ignored. The text or blob buffer is freed before the record, since the record holds the
// only pointer to it.
void freeValue(Value* value, FreeFunc freeFunc) {
  if (value == nullptr) return;
  if (value->m_type == TYPE_STRING) freeFunc(const_cast<char*>(value->m_data.string));
  if (value->m_type == TYPE_BLOB) freeFunc(const_cast<uint8_t*>(value->m_data.blob));
  freeFunc(value);
}

// Key and value start null so that release() can run on a half-built record.
KeyValue* KeyValue::allocate(AllocFunc allocFunc, int32_t* result) {
  auto* field = static_cast<KeyValue*>(allocFunc(sizeof(KeyValue)));
  if (field == nullptr) {
    MDRW_ERROR("memory allocation failed(KeyValue).\n");
    *result = kErrorNoMemory;
    return nullptr;
  }
  field->key = nullptr;
  field->value = nullptr;
  *result = 0;
  return field;
}

// Builds in three steps: record, key copy, value copy. A failure frees what the earlier steps took
// and sets *result.
KeyValue* KeyValue::allocate(const std::string& key, const Value& value, AllocFunc allocFunc,
                             FreeFunc freeFunc, int32_t* result) {
  // Stored keys end at their first zero: such a key could never be found.
  if (key.find('\0') != std::string::npos) {
    MDRW_ERROR("key holds a zero byte.\n");
    *result = kErrorInvalid;
    return nullptr;
  }
  KeyValue* field = allocate(allocFunc, result);
  if (field == nullptr) {
    MDRW_ERROR("KeyValue::allocate() returned %#x.\n", *result);
    return nullptr;
  }
  field->key = static_cast<char*>(allocFunc(key.size() + 1));
  if (field->key == nullptr) {
    MDRW_ERROR("memory allocation failed(string%d).\n", static_cast<int>(key.size() + 1));
    freeFunc(field);
    *result = kErrorNoMemory;
    return nullptr;
  }
  // Copies size()+1 bytes, so the terminator from c_str() comes along.
  std::memcpy(field->key, key.c_str(), key.size() + 1);
  int32_t rc = allocateValue(value, allocFunc, freeFunc, &field->value);
  if (rc != 0) {
    MDRW_ERROR("allocateValue() returned %#x.\n", rc);
    freeFunc(field->key);
    freeFunc(field);
    *result = rc;
    return nullptr;
  }
  *result = 0;
  return field;
}

// Frees the key, the value and then the record itself, so the object must not be touched
// afterwards.
void KeyValue::release(FreeFunc freeFunc) {
  if (key != nullptr) freeFunc(key);
  freeValue(value, freeFunc);
  freeFunc(this);
}

}  // namespace vykMetadataReaderWriter
