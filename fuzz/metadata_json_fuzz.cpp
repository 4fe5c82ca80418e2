// The JSON form of a metadata container, as a stored reference or a
// peer gives it: forged text through the JSON parser into a container,
// which is then written back in its own form and read again.  The second
// reading gives the same header and the same fields (keys, types, sizes,
// payloads) as the first: what the reader accepts, the writer keeps.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "abstract_storage/metadata/metadata.h"
#include "json/json.h"
#include "json_support.h"

namespace {

using vykMetadataReaderWriter::Metadata;
using vykMetadataReaderWriter::Value;

std::string payload(const Value& v) {
  if (v.m_size < 0) std::abort();
  switch (v.m_type) {
    case vykMetadataReaderWriter::TYPE_INTEGER:
      return std::string(reinterpret_cast<const char*>(&v.m_data.integer), sizeof v.m_data.integer);
    case vykMetadataReaderWriter::TYPE_REAL: {
      // Equal reals compare equal whatever their bits (0.0 and -0.0).
      const double d = v.m_data.real == 0 ? 0 : v.m_data.real;
      return std::string(reinterpret_cast<const char*>(&d), sizeof d);
    }
    case vykMetadataReaderWriter::TYPE_STRING:
      return std::string(v.m_data.string, static_cast<size_t>(v.m_size));
    case vykMetadataReaderWriter::TYPE_BLOB:
      return std::string(reinterpret_cast<const char*>(v.m_data.blob), static_cast<size_t>(v.m_size));
  }
  std::abort();
}

std::string fields(const Metadata& m) {
  std::string out = std::to_string(m.parserId) + "/" + std::to_string(m.mimeType) + "/" +
                    std::to_string(m.mimeTypeFormatVersion) + "/" + std::to_string(m.promoterFormatVersion);
  std::string key;
  Value value;
  for (int32_t i = 0; m.getField(i, key, value) == 0; ++i) {
    const std::string p = payload(value);
    out += "|" + std::to_string(key.size()) + ":" + key + "#" + std::to_string(value.m_type) + ":" +
           std::to_string(p.size()) + ":" + p;
  }
  if (m.getFieldCount() < 0) std::abort();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vyk::fuzz::useJsonOnMalloc();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vyk::Json::Value doc;
  if (vyk::Json::Parser::parse(doc, reinterpret_cast<const char*>(data), size) != 0) return 0;
  Metadata first;
  if (Metadata::Deserialize(doc, first) != 0) return 0;
  const std::string read = fields(first);

  vyk::Json::Value written;
  if (Metadata::Serialize(first, written) != 0) std::abort();
  vyk::Json::String text;
  if (written.serialize(text) != 0) std::abort();
  vyk::Json::Value again;
  if (vyk::Json::Parser::parse(again, text.data(), text.size()) != 0) std::abort();
  Metadata second;
  if (Metadata::Deserialize(again, second) != 0) std::abort();
  if (fields(second) != read) std::abort();
  return 0;
}
