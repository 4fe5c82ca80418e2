// The event parser over the wildcard scanner, and the document parser that
// builds a tree from its events.
#include <climits>
#include <cstring>

#include "ozm/libsrc/ozm_common/ozmext/http/ozm_http.h"
#include "ozm/libsrc/ozm_common/ozmext/json/ozm_json.h"
#include "ozm/libsrc/ozm_common/ozmext/ozm_result.h"

namespace vyk::ozm {

namespace {

constexpr uint32_t kReadSize = 2048;

}  // namespace

// The default handlers accept and ignore their events, so a handler overrides only the ones it
// needs.
int JsonParser::EventHandler::onStartObject(uint32_t, uint32_t) { return 0; }
int JsonParser::EventHandler::onEndObject(uint32_t, uint32_t) { return 0; }
int JsonParser::EventHandler::onObjectName(uint32_t, uint32_t, const char*) { return 0; }
int JsonParser::EventHandler::onStartArray(uint32_t, uint32_t) { return 0; }
int JsonParser::EventHandler::onEndArray(uint32_t, uint32_t) { return 0; }
int JsonParser::EventHandler::onArrayValue(uint32_t, uint32_t, int, ValueType, const char*) {
  return 0;
}

JsonParser::JsonParser(VykOzmAllocator* allocator) : m_allocator(allocator) {
  std::memset(&m_info, 0, sizeof m_info);
}

JsonParser::~JsonParser() {
  if (m_buffer != nullptr) m_allocator->free(m_buffer, m_allocator->arg);
}

int32_t JsonParser::Init(const JsonDef* schema, EventHandler* handler) {
  if (handler == nullptr) return kObjectErrorInvalidArgument;
  // The scanner is given OnEvent with this object as user data, which is how OnEvent finds
  // m_handler again.
  int32_t ret = vykOzmJsonParse2Init(&m_info, schema, OnEvent, this);
  if (ret < 0) return ret;
  // The handler is stored only after the scanner initialised, so a failed Init leaves Parse and
  // ReadAndParse answering kObjectErrorNotInitialized.
  m_handler = handler;
  return 0;
}

int JsonParser::OnEvent(JsonParseInfo*, int event, uint32_t level, uint32_t rowIndex,
                        const char* name, const JsonValueElm* value, int mark, void* userData) {
  // userData is the JsonParser registered in Init.
  EventHandler* h = static_cast<JsonParser*>(userData)->m_handler;
  switch (event) {
    case kJsonEventObjectStart:
      return h->onStartObject(level, rowIndex);
    case kJsonEventObjectEnd:
      return h->onEndObject(level, rowIndex);
    case kJsonEventArrayStart:
      return h->onStartArray(level, rowIndex);
    case kJsonEventArrayEnd:
      return h->onEndArray(level, rowIndex);
    case kJsonEventName:
      // A missing name reaches the handler as the empty string, never as null.
      return h->onObjectName(level, rowIndex, name != nullptr ? name : "");
    case kJsonEventValue: {
      if (value == nullptr) return 0;
      const auto type = static_cast<ValueType>(value->kind);
      // A negative mark routes the value to onObjectValue; otherwise the mark is passed on to
      // onArrayValue.
      if (mark < 0) return h->onObjectValue(level, rowIndex, name != nullptr ? name : "", type,
                                            value->text);
      return h->onArrayValue(level, rowIndex, mark, type, value->text);
    }
    default:
      return 0;
  }
}

// Calls before a successful Init fail; null data is accepted only together with length 0, which
// parses nothing and returns 0.
int32_t JsonParser::Parse(const char* data, uint32_t length) {
  if (m_handler == nullptr) return kObjectErrorNotInitialized;
  if (data == nullptr && length != 0) return kObjectErrorInvalidArgument;
  // The scanner takes an int length: longer input goes in pieces.
  while (length > 0) {
    // For example a length of INT_MAX + 10 is fed as one piece of INT_MAX bytes and one of 10,
    // both to the same scanner state.
    const uint32_t piece = length > INT_MAX ? INT_MAX : length;
    int32_t ret = vykOzmJsonParse2(&m_info, data, static_cast<int>(piece));
    if (ret < 0) return ret;
    data += piece;
    length -= piece;
  }
  return 0;
}

int32_t JsonParser::ReadAndParse(Handle* handle, StreamReader* reader, uint32_t* count) {
  *count = 0;
  if (m_handler == nullptr) return kObjectErrorNotInitialized;
  if (reader == nullptr) return kObjectErrorInvalidArgument;
  if (m_buffer == nullptr) {
    // The read buffer is allocated once, on first use, from the parser's allocator, and is freed
    // only in the destructor.
    m_buffer = static_cast<char*>(m_allocator->malloc(kReadSize, m_allocator->arg));
    if (m_buffer == nullptr) return kObjectErrorOutOfMemory;
    m_bufferSize = kReadSize;
  }
  uint32_t read = 0;
  int32_t ret = reader->Read(handle, m_buffer, m_bufferSize, &read);
  if (ret < 0) return ret;
  // A reader claiming more bytes than the buffer holds is refused before anything is parsed.
  if (read > m_bufferSize) return kObjectErrorInvalidArgument;
  *count = read;
  // A read of 0 bytes parses nothing; count 0 is how callers tell that the stream has ended.
  if (read == 0) return 0;
  return Parse(m_buffer, read);
}

// Parses the result of one read only; JsonDocParser::Parse loops over ReadAndParse to take a whole
// stream.
int32_t JsonParser::Parse(Handle* handle, StreamReader* reader) {
  uint32_t count = 0;
  return ReadAndParse(handle, reader, &count);
}

// ---------------------------------------------------------------------------

JsonDocParser::JsonDocParser(VykOzmAllocator* allocator, const JsonDef* schema)
    : m_allocator(allocator), m_schema(schema) {}

JsonDocParser::~JsonDocParser() {
  delete m_root;
  delete m_parser;
  FreeName();
}

void JsonDocParser::FreeName() {
  // m_name is the pending object member name, owned and freed through the allocator.
  if (m_name != nullptr) m_allocator->free(m_name, m_allocator->arg);
  m_name = nullptr;
}

// A fresh scanner for each document.
int32_t JsonDocParser::NewParser(JsonParser** parser) {
  if (m_allocator == nullptr) return kObjectErrorInvalidArgument;
  // The parser is created with the allocator's placement new and reports this object as its event
  // handler.
  auto* fresh = new (*m_allocator) JsonParser(m_allocator);
  if (fresh == nullptr) return kObjectErrorOutOfMemory;
  int32_t ret = fresh->Init(m_schema, this);
  if (ret < 0) {
    delete fresh;
    return ret;
  }
  // The old scanner is replaced only after the new one initialised, so a failure keeps the
  // previous scanner.
  delete m_parser;
  m_parser = fresh;
  *parser = fresh;
  return 0;
}

int32_t JsonDocParser::Parse(const char* data, uint32_t length) {
  JsonParser* parser = nullptr;
  int32_t ret = NewParser(&parser);
  if (ret < 0) return ret;
  ret = parser->Parse(data, length);
  // A scanner answer of 0 or more becomes 0.
  return ret < 0 ? ret : 0;
}

int32_t JsonDocParser::Parse(Handle* handle, StreamReader* reader) {
  JsonParser* parser = nullptr;
  int32_t ret = NewParser(&parser);
  if (ret < 0) return ret;
  // A body arrives in as many reads as it takes: all of them are one
  // document.
  for (;;) {
    uint32_t count = 0;
    ret = parser->ReadAndParse(handle, reader, &count);
    if (ret < 0) return ret;
    // A read of 0 bytes ends the stream, and with it the document.
    if (count == 0) return 0;
  }
}

int32_t JsonDocParser::GetResult(JsonValue** root) {
  if (root == nullptr) return kObjectErrorInvalidArgument;
  // Only a finished or partly built tree can be taken; a second call without a new parse answers
  // kObjectErrorBadState.
  if (m_root == nullptr) return kObjectErrorBadState;
  *root = m_root;
  // Ownership of the tree passes to the caller, so the destructor no longer deletes it, and the
  // build state is cleared for the next document.
  m_root = nullptr;
  m_current = nullptr;
  FreeName();
  return 0;
}

int32_t JsonDocParser::Add(const JsonValue* value, JsonValue** stored) {
  if (m_root == nullptr || m_current == nullptr) return kObjectErrorBadState;
  // Into an array the value is appended, and the member name is not used.
  if (m_current->GetType() == JsonValue::TYPE_ARRAY)
    return m_current->GetArray()->AddItem(value, stored);
  // Into an object a value needs the name set by onObjectName; the name is freed after one use, so
  // each name pairs with exactly one value.
  if (m_current->GetType() != JsonValue::TYPE_OBJECT || m_name == nullptr)
    return kObjectErrorBadState;
  int32_t ret = m_current->GetObject()->SetField(m_name, value, stored);
  FreeName();
  return ret;
}

int32_t JsonDocParser::Start(bool object) {
  // The first container event makes the root, which is also where later values go.
  if (m_root == nullptr) {
    JsonValue* root = object ? static_cast<JsonValue*>(new (*m_allocator) JsonObject(m_allocator))
                             : new (*m_allocator) JsonArray(m_allocator);
    if (root == nullptr) return kObjectErrorOutOfMemory;
    m_root = m_current = root;
    return 0;
  }
  // A nested container is added as an empty local copy; m_current then follows stored, the value
  // its parent holds, since the local ends with this call.
  JsonObject emptyObject(m_allocator);
  JsonArray emptyArray(m_allocator);
  JsonValue* stored = nullptr;
  int32_t ret = Add(object ? static_cast<JsonValue*>(&emptyObject) : &emptyArray, &stored);
  if (ret < 0) return ret;
  m_current = stored;
  return 0;
}

int32_t JsonDocParser::End() {
  if (m_current == nullptr) return kObjectErrorBadState;
  // Closing a container makes its parent the place for later values.
  m_current = m_current->GetParent();
  return 0;
}

int32_t JsonDocParser::Scalar(JsonParser::ValueType type, const char* text) {
  switch (type) {
    case JsonParser::VALUE_NULL: {
      JsonNull value(m_allocator);
      // Each scalar is built as a local and handed to Add, with no pointer to the stored value
      // wanted.
      return Add(&value, nullptr);
    }
    case JsonParser::VALUE_TRUE:
    case JsonParser::VALUE_FALSE: {
      JsonBool value(m_allocator);
      value.Set(type == JsonParser::VALUE_TRUE);
      return Add(&value, nullptr);
    }
    case JsonParser::VALUE_NUMBER: {
      JsonNumber value(m_allocator);
      int32_t ret = value.Set(text);
      // A failed Set returns its error without adding anything.
      return ret < 0 ? ret : Add(&value, nullptr);
    }
    case JsonParser::VALUE_STRING: {
      JsonString value(m_allocator);
      int32_t ret = value.Set(text);
      return ret < 0 ? ret : Add(&value, nullptr);
    }
  }
  // A value type none of the cases name fails the event.
  return kObjectErrorBadState;
}

int JsonDocParser::onStartObject(uint32_t, uint32_t) { return Start(true); }
int JsonDocParser::onStartArray(uint32_t, uint32_t) { return Start(false); }
int JsonDocParser::onEndObject(uint32_t, uint32_t) { return End(); }
int JsonDocParser::onEndArray(uint32_t, uint32_t) { return End(); }

int JsonDocParser::onObjectName(uint32_t, uint32_t, const char* name) {
  FreeName();
  // Any earlier pending name is freed first, so only the latest name before a value is used.
  m_name = _vykOzmAllocatorStrdupImpl(m_allocator, name);
  return m_name == nullptr ? kObjectErrorOutOfMemory : 0;
}

int JsonDocParser::onObjectValue(uint32_t, uint32_t, const char*, JsonParser::ValueType type,
                                 const char* text) {
  return Scalar(type, text);
}

int JsonDocParser::onArrayValue(uint32_t, uint32_t, int, JsonParser::ValueType type,
                                const char* text) {
  return Scalar(type, text);
}

}  // namespace vyk::ozm
