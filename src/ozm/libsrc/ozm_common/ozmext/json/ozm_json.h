// JSON for the online-service clients: a resumable scanner filtered by a
// schema (chunks of any size, no allocation), the string decoders under it,
// a small document model over the library's allocators, and the reader that
// turns a server's error answer into a 0x82xxxxxx result code.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ozm/libsrc/ozm_common/ozmext/memory/ozm_memory.h"

// Schema: per level an array of rows, ended by a row whose kind is neither
// 1 (object member) nor 2 (array element).
struct JsonDefRow {
  int32_t kind;
  const char* name;  // null: see the match rules of each family
  int32_t descend;   // 1: report the contents of a container found here
};

struct JsonDef {
  const JsonDefRow* const* levels;
  uint32_t count;
};

constexpr int32_t kJsonRowMember = 1;
constexpr int32_t kJsonRowElement = 2;

// Scalar kinds.
constexpr int32_t kJsonValueNull = 0;
constexpr int32_t kJsonValueTrue = 1;
constexpr int32_t kJsonValueFalse = 2;
constexpr int32_t kJsonValueNumber = 3;
constexpr int32_t kJsonValueString = 4;

// Events.
constexpr int kJsonEventObjectStart = 1;
constexpr int kJsonEventObjectEnd = 2;
constexpr int kJsonEventArrayStart = 3;
constexpr int kJsonEventArrayEnd = 4;
constexpr int kJsonEventName = 5;
constexpr int kJsonEventValue = 6;

constexpr size_t kJsonNameSize = 128;
constexpr size_t kJsonTextSize = 1536;
constexpr uint32_t kJsonMaxDepth = 16;

struct JsonValueElm {
  int32_t kind;
  char text[kJsonTextSize];
};

struct JsonParseInfo;

// A negative result stops the scan and is returned by the parse call.
using JsonParseCallback = int (*)(JsonParseInfo* info, int event, uint32_t level,
                                  uint32_t rowIndex, const char* name, const JsonValueElm* value,
                                  int mark, void* userData);

// The whole scan state, owned by the caller, kept between chunks.
struct JsonParseInfo {
  const JsonDef* def;
  char name[kJsonNameSize];
  JsonValueElm value;
  uint32_t depth;
  int32_t rowIndex[kJsonMaxDepth + 1];
  int32_t mark[kJsonMaxDepth + 1];
  int32_t state;
  uint32_t pos;
  int32_t matched;
  int32_t rowDescend;
  int32_t first;
  uint32_t skipBase;
  uint8_t pending[12];
  uint32_t pendingLen;
  uint32_t pendingNeed;
  JsonParseCallback callback;
  void* userData;
  // A passed-over string is being stepped through (and its last byte was
  // a backslash), so that its quotes, commas and brackets are not taken
  // for structure.
  int32_t skipInString;
  int32_t skipEscape;
};

// Members matched by name only.
int32_t vykOzmJsonParseInit(JsonParseInfo* info, const JsonDef* def, JsonParseCallback callback,
                            void* userData);
int32_t vykOzmJsonParse(JsonParseInfo* info, const char* data, int length);
// A member row with a null name matches any member.
int32_t vykOzmJsonParse2Init(JsonParseInfo* info, const JsonDef* def, JsonParseCallback callback,
                             void* userData);
int32_t vykOzmJsonParse2(JsonParseInfo* info, const char* data, int length);

// The first character of a JSON string body: its decoded bytes (no NUL)
// and the source bytes it takes.  Incomplete: 0x80550602 with the source
// length needed in srcUsed.
int32_t vykOzmUtilJsonGetOneChar(char* out, size_t outSize, const char* src, size_t srcLen,
                                 size_t* outLen, size_t* srcUsed);
// A whole string body, NUL-terminated; a null dst only measures.  outLen
// counts the NUL.
int32_t vykOzmUtilJsonUnescape(char* dst, size_t dstSize, const char* src, int srcLen,
                               size_t* outLen);

// Server errors: the code member inside the error member of the body.
struct VykOzmServerErrorResult {
  uint8_t found;
  int32_t code;
};
int32_t vykOzmServerErrorJsonParseInit(JsonParseInfo* info, VykOzmServerErrorResult* result);
int32_t vykOzmServerErrorJsonParse(JsonParseInfo* info, const char* data, int length);
int32_t vykOzmServerErrorJsonGetErrorCode(int32_t httpStatus, const char* body, size_t length);

namespace vyk::ozm {

class JsonNull;
class JsonBool;
class JsonNumber;
class JsonString;
class JsonArray;
class JsonObject;
struct JsonPayload;

// One node of a document; the typed classes are views of it.  Every block
// comes from the allocator the node was made with.  Copies are made with
// the class of the type they hold; a node that is given another type in
// place is still of its first class, so make a fresh node instead before
// using a typed view of the new type.
class JsonValue : public Object {
 public:
  enum ValueType : int32_t {
    TYPE_NULL = 0,
    TYPE_BOOL = 1,
    TYPE_NUMBER = 2,
    TYPE_STRING = 3,
    TYPE_ARRAY = 4,
    TYPE_OBJECT = 5,
  };

  JsonValue(VykOzmAllocator* allocator, ValueType type);
  virtual ~JsonValue();
  JsonValue(const JsonValue&) = delete;
  JsonValue& operator=(const JsonValue&) = delete;

  ValueType GetType() const { return static_cast<ValueType>(m_type); }
  void Clear();
  void SetType(ValueType type);

  // Deep copies; the node is unchanged when a copy cannot be made.
  int32_t Set(const JsonValue* other);
  int32_t SetBool(const JsonBool* other);
  int32_t SetNumber(const JsonNumber* other);
  int32_t SetString(const JsonString* other);
  int32_t SetArray(const JsonArray* other);
  int32_t SetObject(const JsonObject* other);

  const JsonNull* GetNull() const;
  JsonNull* GetNull();
  const JsonBool* GetBool() const;
  JsonBool* GetBool();
  const JsonNumber* GetNumber() const;
  JsonNumber* GetNumber();
  const JsonString* GetString() const;
  JsonString* GetString();
  const JsonArray* GetArray() const;
  JsonArray* GetArray();
  const JsonObject* GetObject() const;
  JsonObject* GetObject();

  JsonValue* GetParent() const { return m_parent; }
  void SetParent(JsonValue* parent) { m_parent = parent; }

  // A new root made wholly from the given allocator; null when memory runs out.
  JsonValue* Clone(VykOzmAllocator* allocator) const;

 protected:
  friend struct JsonCopier;
  VykOzmAllocator* m_allocator;
  int32_t m_type;
  union {
    uint8_t m_bool;
    JsonPayload* m_payload;
  };
  JsonValue* m_parent = nullptr;
};

class JsonNull : public JsonValue {
 public:
  explicit JsonNull(VykOzmAllocator* allocator) : JsonValue(allocator, TYPE_NULL) {}
};

class JsonBool : public JsonValue {
 public:
  explicit JsonBool(VykOzmAllocator* allocator) : JsonValue(allocator, TYPE_BOOL) {}
  void Set(bool value);
  bool Get() const;
};

class JsonNumber : public JsonValue {
 public:
  explicit JsonNumber(VykOzmAllocator* allocator) : JsonValue(allocator, TYPE_NUMBER) {}
  int32_t Set(const char* text);
  int32_t Set(int32_t value);
  int32_t Set(uint32_t value);
  int32_t Set(int64_t value);
  int32_t Set(uint64_t value);
  const char* GetNumStr() const;
  int32_t Get(int32_t* value) const;
  int32_t Get(uint32_t* value) const;
  int32_t Get(int64_t* value) const;
  int32_t Get(uint64_t* value) const;
};

class JsonString : public JsonValue {
 public:
  explicit JsonString(VykOzmAllocator* allocator) : JsonValue(allocator, TYPE_STRING) {}
  int32_t Set(const char* text);
  const char* GetStr() const;
  int32_t GetStr(char* buffer, size_t size) const;
};

class JsonArray : public JsonValue {
 public:
  struct Item {
    const JsonValue* value;
  };
  explicit JsonArray(VykOzmAllocator* allocator) : JsonValue(allocator, TYPE_ARRAY) {}
  int32_t AddItem(const JsonValue* value, JsonValue** stored = nullptr);
  int32_t GetItemNum() const;
  int32_t GetItem(int index, Item* item) const;
};

class JsonObject : public JsonValue {
 public:
  explicit JsonObject(VykOzmAllocator* allocator) : JsonValue(allocator, TYPE_OBJECT) {}
  int32_t SetField(const char* name, const JsonValue* value, JsonValue** stored = nullptr);
  int32_t SetField(const char* name, const JsonObject* value, JsonObject** stored = nullptr);
  int32_t SetField(const char* name, const char* text, JsonString** stored = nullptr);
  int32_t SetField(const char* name, int32_t value, JsonNumber** stored = nullptr);
  int32_t SetField(const char* name, uint32_t value, JsonNumber** stored = nullptr);
  int32_t SetField(const char* name, int64_t value, JsonNumber** stored = nullptr);
  int32_t SetField(const char* name, uint64_t value, JsonNumber** stored = nullptr);
  int32_t SetField(const char* name, bool value, JsonBool** stored = nullptr);
  int32_t GetFieldNum() const;
  const JsonValue* GetField(int index, const char** name) const;
  JsonValue* GetField(int index, const char** name);
  const JsonValue* GetField(const char* name) const;
  JsonValue* GetField(const char* name);
};


class Handle;
class StreamReader;

// Drives the wildcard scanner (vykOzmJsonParse2) and hands its events to a
// handler.  Consecutive Parse calls continue one document.
class JsonParser : public Object {
 public:
  // The scalar kinds, as the scanner numbers them.
  enum ValueType : int32_t {
    VALUE_NULL = 0,
    VALUE_TRUE = 1,
    VALUE_FALSE = 2,
    VALUE_NUMBER = 3,
    VALUE_STRING = 4,
  };

  // A negative answer stops the parse and is its result.  `text` is empty
  // for null, true and false.
  class EventHandler {
   public:
    virtual int onStartObject(uint32_t level, uint32_t rowIndex);
    virtual int onEndObject(uint32_t level, uint32_t rowIndex);
    virtual int onObjectName(uint32_t level, uint32_t rowIndex, const char* name);
    virtual int onObjectValue(uint32_t level, uint32_t rowIndex, const char* name, ValueType type,
                              const char* text) = 0;
    virtual int onStartArray(uint32_t level, uint32_t rowIndex);
    virtual int onEndArray(uint32_t level, uint32_t rowIndex);
    virtual int onArrayValue(uint32_t level, uint32_t rowIndex, int index, ValueType type,
                             const char* text);

   protected:
    ~EventHandler() = default;
  };

  explicit JsonParser(VykOzmAllocator* allocator);
  ~JsonParser() override;
  JsonParser(const JsonParser&) = delete;
  JsonParser& operator=(const JsonParser&) = delete;

  int32_t Init(const JsonDef* schema, EventHandler* handler);
  int32_t Parse(const char* data, uint32_t length);
  // One read of at most 2048 bytes from the reader, then its parse; a read
  // of 0 bytes parses nothing.
  int32_t Parse(Handle* handle, StreamReader* reader);

 private:
  friend class JsonDocParser;
  int32_t ReadAndParse(Handle* handle, StreamReader* reader, uint32_t* count);
  static int OnEvent(JsonParseInfo* info, int event, uint32_t level, uint32_t rowIndex,
                     const char* name, const JsonValueElm* value, int mark, void* userData);

  VykOzmAllocator* m_allocator;
  JsonParseInfo m_info;
  char* m_buffer = nullptr;
  uint32_t m_bufferSize = 0;
  EventHandler* m_handler = nullptr;
};

// Builds the tree of a whole document.
class JsonDocParser : public Object, private JsonParser::EventHandler {
 public:
  JsonDocParser(VykOzmAllocator* allocator, const JsonDef* schema);
  ~JsonDocParser() override;
  JsonDocParser(const JsonDocParser&) = delete;
  JsonDocParser& operator=(const JsonDocParser&) = delete;

  // A whole document in one call.
  int32_t Parse(const char* data, uint32_t length);
  // The whole stream: read until the reader answers 0 bytes.
  int32_t Parse(Handle* handle, StreamReader* reader);
  // Hands the root over (the caller deletes it); 0x80559e0c without one.
  int32_t GetResult(JsonValue** root);

 private:
  int32_t NewParser(JsonParser** parser);
  int32_t Add(const JsonValue* value, JsonValue** stored);
  int32_t Start(bool object);
  int32_t End();
  int32_t Scalar(JsonParser::ValueType type, const char* text);
  void FreeName();

  int onStartObject(uint32_t level, uint32_t rowIndex) override;
  int onEndObject(uint32_t level, uint32_t rowIndex) override;
  int onObjectName(uint32_t level, uint32_t rowIndex, const char* name) override;
  int onObjectValue(uint32_t level, uint32_t rowIndex, const char* name, JsonParser::ValueType type,
                    const char* text) override;
  int onStartArray(uint32_t level, uint32_t rowIndex) override;
  int onEndArray(uint32_t level, uint32_t rowIndex) override;
  int onArrayValue(uint32_t level, uint32_t rowIndex, int index, JsonParser::ValueType type,
                   const char* text) override;

  VykOzmAllocator* m_allocator;
  const JsonDef* m_schema;
  JsonParser* m_parser = nullptr;
  JsonValue* m_root = nullptr;
  JsonValue* m_current = nullptr;
  char* m_name = nullptr;
};

// Writes a tree as compact JSON text.
class JsonDocBuilder : public Object {
 public:
  explicit JsonDocBuilder(const JsonValue* value) : m_value(value) {}
  ~JsonDocBuilder() override = default;

  // The buffer is zeroed first; a text that does not fit is cut, still
  // terminated, and answers 0x80559e0d.  A null buffer only measures.
  // `length` gets the text length and 1 for the terminator.
  int32_t Build(char* buffer, uint32_t size, uint32_t* length) const;
  uint32_t BuildBufSize() const;
  static int32_t EscapeJsonString(const char* text, char* buffer, uint32_t size, uint32_t* length);
  static uint32_t EscapeJsonStringBufSize(const char* text);

 private:
  const JsonValue* m_value;
};

}  // namespace vyk::ozm
