/*
 * Keeps the metadata of a Facebook item as members of one JSON object and turns Graph replies into
 * that JSON. A temporary client performs each object read, so no connection stays open between
 * calls. A JSON value that did not become an object, or a member that could not be set, is raised
 * as std::bad_alloc.
 */
#include <new>

#include "abstract_storage/facebook/facebook_storage.h"
#include "abstract_storage/metadata_json.h"

namespace AbstractStorage {

namespace {
using JsonType = vyk::Json::ValueType;
}

FacebookValues::FacebookValues() : m_values(JsonType::Object) {
  if (m_values.getType() != JsonType::Object) throw std::bad_alloc();
}

bool FacebookValues::store(Metadata& metadata) {
  bool contentType = false;
  // The callback only sets the flag, so the result tells whether it ran at all, not how often.
  storeMetadataFields(metadata, m_values, true, [&contentType] { contentType = true; });
  return contentType;
}

String FacebookValues::text(const char* key) const { return facebookText(m_values, key); }

int64_t FacebookValues::integer(const char* key) const {
  return jsonInteger(m_values[key]);
}

void FacebookValues::setUInteger(const char* key, uint64_t value) {
  vyk::Json::Object* o = m_values.referObject();
  if (o == nullptr || (*o)[vyk::Json::String(key)].set(value) != 0) throw std::bad_alloc();
}

String facebookText(const vyk::Json::Value& object, const char* key) {
  const vyk::Json::Value& v = object[key];
  // A number, null or object member reads as empty, the same as an absent one.
  if (v.getType() != JsonType::String) return String();
  return String(v.getString().data(), v.getString().size());
}

int32_t facebookReadObject(const String& token, const String& object, vyk::Json::Value& reply) {
  FacebookAPI api;
  int32_t status = 0;
  String body;
  const int32_t rc = api.GetObjectProperties(token, object, &status, body);
  if (rc != 0) return rc;
  // A reply with another status is never parsed, so `reply` keeps whatever it held before.
  if (status != 200) return kErrorRequestFailed;
  const int32_t parsed = vyk::Json::Parser::parse(reply, body.data(), body.size());
  return parsed != 0 ? parsed : 0;
}

}  // namespace AbstractStorage
