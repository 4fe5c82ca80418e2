// The JSON form of a container: header members and a "field_list" array.
#include <cstring>
#include <memory>
#include <new>

#include "abstract_storage/metadata/metadata.h"
#include "abstract_storage/metadata/metadata_log.h"
#include "ssl/base64.h"

namespace vykMetadataReaderWriter {
namespace {

using vyk::Json::Array;
using vyk::Json::Object;
using vyk::Json::String;
using JsonValue = vyk::Json::Value;
using vyk::Json::ValueType;

constexpr uint32_t kMaxSize = 0x7fffffffu;

int64_t zeroExtended(uint32_t v) { return static_cast<int64_t>(v); }

// Throws std::bad_alloc when the JSON allocator is exhausted.
void put(Object& object, const char* key, JsonValue value) {
  if (value.getType() == ValueType::Null) throw std::bad_alloc();
  object.emplace(String(key), JsonValue()).first->second.swap(value);
}

JsonValue fieldObject(const std::string& key, const Value& value) {
  JsonValue element(ValueType::Object);
  Object* object = element.referObject();
  if (object == nullptr) throw std::bad_alloc();
  put(*object, "key", JsonValue(String(key.data(), key.size())));
  put(*object, "type", JsonValue(static_cast<int64_t>(value.m_type)));
  uint32_t size = static_cast<uint32_t>(value.m_size);
  switch (value.m_type) {
    case TYPE_INTEGER:
      put(*object, "data", JsonValue(value.m_data.integer));
      break;
    case TYPE_REAL:
      put(*object, "data", JsonValue(value.m_data.real));
      break;
    case TYPE_STRING:
      // All m_size characters: the zeros after an inner zero keep the size
      // through a reader that trusts "size" only as far as "data" reaches.
      put(*object, "data", JsonValue(String(value.m_data.string, size)));
      break;
    case TYPE_BLOB: {
      size_t textSize = 4 * ((static_cast<size_t>(size) + 2) / 3) + 1;
      std::unique_ptr<char[]> text(new char[textSize]);
      vykBase64Encoder(text.get(), value.m_data.blob, size);
      put(*object, "data", JsonValue(String(text.get(), textSize - 1)));
      size = static_cast<uint32_t>(textSize);
      break;
    }
  }
  put(*object, "size", JsonValue(zeroExtended(size)));
  return element;
}

// A real as any JSON number: the writer gives a whole real without a
// fraction, and a reader takes such text as an integer.
double realOf(const JsonValue& data) {
  switch (data.getType()) {
    case ValueType::Integer: return static_cast<double>(data.getInteger());
    case ValueType::UInteger: return static_cast<double>(data.getUInteger());
    default: return data.getReal();
  }
}

// The element's value, with any payload it needs kept in `buffer`.  False
// skips the element.
bool elementValue(const JsonValue& element, Value& value, std::unique_ptr<uint8_t[]>& buffer) {
  uint32_t type = static_cast<uint32_t>(element["type"].getUInteger());
  uint32_t size = static_cast<uint32_t>(element["size"].getUInteger());
  if (type > 3) return false;
  const JsonValue& data = element["data"];
  value.m_type = static_cast<int32_t>(type);
  switch (type) {
    case TYPE_INTEGER:
      value.m_size = 8;
      value.m_data.integer = static_cast<int64_t>(data.getUInteger());
      return true;
    case TYPE_REAL:
      value.m_size = 8;
      value.m_data.real = realOf(data);
      return true;
    case TYPE_STRING: {
      // "size" is only trusted as far as "data" reaches.
      if (size > kMaxSize) return false;
      const String& text = data.getString();
      value.m_size = static_cast<int32_t>(std::min<size_t>(size, text.size()));
      value.m_data.string = text.c_str();
      return true;
    }
    default: {
      const String& text = data.getString();
      size_t taken = std::min<size_t>(size, text.size());
      buffer.reset(new (std::nothrow) uint8_t[(taken / 4) * 3 + 1]);
      if (!buffer) return false;
      int32_t decoded = vykBase64Decoder(buffer.get(), text.data(), taken);
      if (decoded < 0) return false;
      value.m_size = decoded;
      value.m_data.blob = buffer.get();
      return true;
    }
  }
}

}  // namespace

int32_t Metadata::Serialize(const Metadata& metadata, JsonValue& out) {
  try {
    JsonValue root(ValueType::Object);
    JsonValue list(ValueType::Array);
    Object* object = root.referObject();
    Array* array = list.referArray();
    if (object == nullptr || array == nullptr) throw std::bad_alloc();
    put(*object, "parserId", JsonValue(zeroExtended(metadata.parserId)));
    put(*object, "mimeType", JsonValue(zeroExtended(metadata.mimeType)));
    put(*object, "mimeTypeFormatVersion", JsonValue(zeroExtended(metadata.mimeTypeFormatVersion)));
    put(*object, "promoterFormatVersion", JsonValue(zeroExtended(metadata.promoterFormatVersion)));
    std::string key;
    Value value;
    for (int32_t i = 0; metadata.getField(i, key, value) == 0; ++i) {
      JsonValue element = fieldObject(key, value);
      array->emplace_back();
      array->back().swap(element);
    }
    put(*object, "field_list", std::move(list));
    if (out.set(root) != 0) throw std::bad_alloc();
  } catch (const std::bad_alloc&) {
    // Reported rather than handing back half a document as a success.
    MDRW_ERROR("memory allocation failed.\n");
    return kErrorNoMemory;
  }
  return 0;
}

int32_t Metadata::Deserialize(const JsonValue& in, Metadata& metadata) {
  metadata.parserId = static_cast<uint32_t>(in["parserId"].getUInteger());
  metadata.mimeType = static_cast<uint32_t>(in["mimeType"].getUInteger());
  metadata.mimeTypeFormatVersion = static_cast<uint32_t>(in["mimeTypeFormatVersion"].getUInteger());
  metadata.promoterFormatVersion = static_cast<uint32_t>(in["promoterFormatVersion"].getUInteger());
  const JsonValue& list = in["field_list"];
  if (list.getType() != ValueType::Array) return 0;
  for (const JsonValue& element : list.getArray()) {
    try {
      String keyText;
      if (element["key"].toString(keyText) != 0) continue;
      Value value;
      std::unique_ptr<uint8_t[]> buffer;
      if (!elementValue(element, value, buffer)) continue;
      // A failing append only leaves this field out.
      metadata.setField(std::string(keyText.data(), keyText.size()), value);
    } catch (const std::bad_alloc&) {
      continue;
    }
  }
  return 0;
}

}  // namespace vykMetadataReaderWriter
