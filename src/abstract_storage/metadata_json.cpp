/*
 * Copies fields from a metadata container into a JSON object and reads JSON numbers back as signed
 * integers. storeMetadataFields walks the fields by position and fills one member per key
 * according to the field's type. jsonInteger folds the signed and unsigned integer kinds into
 * int64_t.
 */
#include "abstract_storage/metadata_json.h"

#include <cstdint>
#include <new>
#include <string>

namespace AbstractStorage {

void storeMetadataFields(Metadata& metadata, vyk::Json::Value& values, bool unknownAsInvalid,
                         const std::function<void()>& onContentType) {
  std::string key;
  vykMetadataReaderWriter::Value value;
  // Fields are read by position from 0, and the walk stops at the first index getField refuses.
  for (int32_t i = 0; metadata.getField(i, key, value) == 0; ++i) {
    vyk::Json::Object* o = values.referObject();
    if (o == nullptr) throw std::bad_alloc();
    // The member is taken before the type is known, which is why a dropped field has to be erased
    // again below.
    vyk::Json::Value& slot = (*o)[vyk::Json::String(key.data(), key.size())];
    int32_t rc = 0;
    switch (value.m_type) {
      case vykMetadataReaderWriter::TYPE_INTEGER:
        rc = slot.set(static_cast<int64_t>(value.m_data.integer));
        break;
      case vykMetadataReaderWriter::TYPE_REAL:
        rc = slot.set(value.m_data.real);
        break;
      case vykMetadataReaderWriter::TYPE_STRING:
        rc = slot.set(vyk::Json::String(value.m_data.string != nullptr ? value.m_data.string : "",
                                        value.m_data.string != nullptr ? static_cast<size_t>(value.m_size) : 0));
        break;
      case vykMetadataReaderWriter::TYPE_BLOB:
        rc = slot.set(vyk::Json::String("Invalid Type"));
        break;
      default:
        if (!unknownAsInvalid) {
          o->erase(vyk::Json::String(key.data(), key.size()));
          continue;
        }
        rc = slot.set(vyk::Json::String("Invalid Type"));
        break;
    }
    if (rc != 0) throw std::bad_alloc();
    if (key == "content_type" && onContentType) onContentType();
  }
}

int64_t jsonInteger(const vyk::Json::Value& value) {
  if (value.getType() == vyk::Json::ValueType::Integer) return value.getInteger();
  if (value.getType() == vyk::Json::ValueType::UInteger) {
    const uint64_t u = value.getUInteger();
    // Example: 2^63 exceeds INT64_MAX and becomes -1, while 5 stays 5.
    return u > static_cast<uint64_t>(INT64_MAX) ? -1 : static_cast<int64_t>(u);
  }
  return 0;
}

}  // namespace AbstractStorage
