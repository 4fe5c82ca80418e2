// vykMetadataReaderWriter: the typed key/value container carried by every
// storage operation, its JSON form and field allow-lists, and the metadata
// reader/writer entries that route a media file to a registered parser.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "abstract_storage/metadata/metadata_result.h"
#include "json/json.h"

namespace vykMetadataReaderWriter {

constexpr int32_t TYPE_INTEGER = 0;
constexpr int32_t TYPE_REAL = 1;
constexpr int32_t TYPE_STRING = 2;
constexpr int32_t TYPE_BLOB = 3;

constexpr uint32_t kUnset = 0xFFFFFFFFu;
constexpr uint32_t kMimeTypeJpeg = 0x20001;
constexpr uint32_t kMimeTypeMp4 = 0x4000b;

using AllocFunc = void* (*)(size_t size);
using FreeFunc = void (*)(void* block);

// A plain record: it owns nothing it points to.
struct Value {
  union Data {
    int64_t integer;
    double real;
    const char* string;
    const uint8_t* blob;
  };
  int32_t m_type = TYPE_INTEGER;
  int32_t m_size = 8;  // 8 for numbers; characters (no terminator) or bytes
  Data m_data{0};

  Value() = default;
  Value(const Value&) = default;
  // Shallow; an invalid type is logged and its payload not copied.
  Value& operator=(const Value& other);
};

// Copies `source` through `allocFunc` (a string gets its terminator; the
// characters after an inner zero become zeros).  0, kErrorNoMemory or
// kErrorInvalid for an invalid type or a negative size.
int32_t allocateValue(const Value& source, AllocFunc allocFunc, FreeFunc freeFunc, Value** out);
void freeValue(Value* value, FreeFunc freeFunc);
bool isCorrectType(const Value& value);

// One field, owned by its container.
struct KeyValue {
  char* key;
  Value* value;

  static KeyValue* allocate(AllocFunc allocFunc, int32_t* result);
  static KeyValue* allocate(const std::string& key, const Value& value, AllocFunc allocFunc,
                            FreeFunc freeFunc, int32_t* result);
  void release(FreeFunc freeFunc);
};

// Occupied slots first, in insertion order; at least one empty slot after a
// successful insertion.
struct KeyValueArray {
  int32_t capacity;
  int32_t count;
  KeyValue** slots;

  static KeyValueArray* allocate(AllocFunc allocFunc, FreeFunc freeFunc, int32_t* result);
  void release(FreeFunc freeFunc);
  int32_t expand(AllocFunc allocFunc, FreeFunc freeFunc);
  int32_t get(const std::string& key, Value& value) const;
  int32_t get(int32_t index, std::string& key, Value& value, bool& isLast) const;
  int32_t get(int32_t index, std::string& key, Value& value) const;
  int32_t set(KeyValue* field);
  int32_t release(int32_t index, FreeFunc freeFunc);
  int32_t release(const std::string& key, FreeFunc freeFunc);
  int32_t shrink();
};

class Metadata {
 public:
  using Callback = std::function<int32_t(const std::string& key, const Value& value, bool isLast)>;

  Metadata();
  Metadata(AllocFunc allocFunc, FreeFunc freeFunc);
  Metadata(const Metadata& other);
  Metadata(const Metadata& other, AllocFunc allocFunc, FreeFunc freeFunc);
  Metadata& operator=(const Metadata& other);
  virtual ~Metadata();

  virtual int32_t getValue(const std::string& key, Value& value) const;
  virtual int32_t setField(const std::string& key, const Value& value);
  virtual int32_t setField(const std::string& key);
  virtual int32_t deleteField(const std::string& key);
  virtual int32_t getField(int32_t index, std::string& key, Value& value, bool& isLast) const;
  virtual int32_t getField(int32_t index, std::string& key, Value& value) const;
  virtual int32_t checkReadField(uint32_t mimeType, Metadata& readable, Metadata& unreadable,
                                 bool* allReadable) const;
  virtual int32_t checkWriteField(uint32_t mimeType, Metadata& writable, Metadata& unwritable,
                                  bool* allWritable) const;
  // The callback's nonzero answer ends the walk.
  virtual int32_t iterateAllField(const Callback& callback) const;
  virtual int32_t _selectSubset(const Metadata& selector);
  virtual int32_t getFieldCount() const;

  void dumpValue() const;
  // Releases every field; header and allocation functions stay.
  void _empty();

  static int32_t Serialize(const Metadata& metadata, vyk::Json::Value& out);
  static int32_t Deserialize(const vyk::Json::Value& in, Metadata& metadata);

  uint32_t parserId = kUnset;
  uint32_t mimeType = kUnset;
  uint32_t mimeTypeFormatVersion = 0;
  uint32_t promoterFormatVersion = 0;

 private:
  using FieldCheck = int32_t (*)(const std::string& key);
  // Splits the fields by a list: keys only for reading, with values for writing.
  int32_t splitFields(FieldCheck list, bool withValues, Metadata& in, Metadata& out, bool* all) const;
  void dumpFields() const;

  AllocFunc allocFunc_;
  FreeFunc freeFunc_;
  KeyValueArray* keyValueArray_ = nullptr;
};

int32_t checkReadJpegField(const std::string& key);
int32_t checkWriteJpegField(const std::string& key);
int32_t checkReadMP4Field(const std::string& key);
int32_t checkWriteMP4Field(const std::string& key);

// What a parser extracted; the library only hands it through.
struct Thumbnail {
  uint32_t mimeType = kUnset;
  std::vector<uint8_t> data;
};

struct ParserInterface {
  int32_t (*initialize)();
  int32_t (*finalize)();
  int32_t (*readMetadata)(const std::string& path, const Metadata& request, Metadata& result);
  int32_t (*writeMetadata)(const std::string& path, const Metadata& fields);
  int32_t (*extractThumbnail)(const std::string& path, Thumbnail& thumbnail);
};

struct SupportedExtension {
  std::string extension;  // without the dot, case-sensitive
  uint32_t mimeType = kUnset;
};

constexpr uint8_t kParserShareable = 0x01;
constexpr uint32_t kOptionNoWait = 0x01;

struct ParserInfo {
  ParserInfo() = default;
  // A copy never carries the interface: only the registry's own copies do.
  ParserInfo(const ParserInfo& other);
  ParserInfo& operator=(const ParserInfo& other);
  ~ParserInfo();

  uint32_t parserId = kUnset;
  std::string parserName;
  std::vector<uint32_t> mimeTypes;
  std::vector<SupportedExtension> supportedExtensions;
  std::vector<uint32_t> storageIds;
  uint8_t flags = 0;
  ParserInterface* parserInterface = nullptr;
};

using ParserInfoArray = std::vector<ParserInfo>;
using MimeTypeArray = std::vector<uint32_t>;

int32_t initialize();
int32_t finalize();
int32_t readMetadata(const std::string& path, const Metadata& request, uint32_t options, Metadata& result);
int32_t writeMetadata(const std::string& path, const Metadata& input, uint32_t options, Metadata* unwritable);
int32_t writeMetadata(const std::string& path, const Metadata& input, uint32_t options);
int32_t extractThumbnail(const std::string& path, uint32_t options, Thumbnail& thumbnail);
int32_t getMimeType(const std::string& path, MimeTypeArray& mimeTypes);
int32_t registerParserInfo(const ParserInfoArray& infos);
int32_t unregisterParserInfo();
int32_t registerParserInterface(uint32_t parserId, const ParserInterface& parserInterface);
int32_t getParserInfoList(ParserInfoArray& infos);
int32_t extractExtension(const std::string& path, std::string& extension);

}  // namespace vykMetadataReaderWriter
