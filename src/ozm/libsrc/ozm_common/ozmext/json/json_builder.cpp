// Compact JSON text from a tree.  Every control byte is escaped, the ones
// without a short form as \u00XX, so that any JSON reader takes the text
// back; bytes from 0x80 (UTF-8) are copied unchanged.
#include <cstring>

#include "ozm/libsrc/ozm_common/ozmext/json/ozm_json.h"
#include "ozm/libsrc/ozm_common/ozmext/ozm_result.h"

namespace vyk::ozm {

namespace {

// Appends whole pieces while each fits with a terminator after it; with
// no buffer it only counts.
struct Writer {
  // Null selects counting mode, in which put only adds to used.
  char* buffer;
  size_t size;
  // Bytes written so far, not counting a terminator.
  size_t used = 0;

  bool put(const char* piece, size_t length) {
    if (buffer == nullptr) {
      used += length;
      return true;
    }
    // Room is kept for one terminator after the piece: with size 8 and used 5, a 3-byte piece
    // needs 9 and is refused, and nothing of it is written.
    if (used + length + 1 > size) return false;
    std::memcpy(buffer + used, piece, length);
    used += length;
    return true;
  }
  bool put(const char* text) { return put(text, std::strlen(text)); }
};

// The escape of a byte, or null when it is copied as it is.
const char* escapeOf(unsigned char c, char* scratch) {
  switch (c) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '/':
      // A slash is escaped too, as "\/", which JSON readers accept.
      return "\\/";
    case 0x08:
      return "\\b";
    case 0x0C:
      return "\\f";
    case 0x0A:
      return "\\n";
    case 0x0D:
      return "\\r";
    case 0x09:
      return "\\t";
    default:
      break;
  }
  if (c >= 0x20) return nullptr;
  static const char kHex[] = "0123456789abcdef";
  std::memcpy(scratch, "\\u00", 4);
  scratch[4] = kHex[c >> 4];
  scratch[5] = kHex[c & 0xF];
  scratch[6] = '\0';
  return scratch;
}

bool writeEscaped(Writer& w, const char* text) {
  // run marks the start of the pending bytes that need no escape; they are written as one piece
  // before each escape and at the terminator.
  const char* run = text;
  for (const char* p = text;; ++p) {
    char scratch[8];
    const char* escape = *p == '\0' ? nullptr : escapeOf(static_cast<unsigned char>(*p), scratch);
    if (*p != '\0' && escape == nullptr) continue;
    // The pending run is flushed before the escape, which keeps the output in source order.
    if (p > run && !w.put(run, static_cast<size_t>(p - run))) return false;
    if (*p == '\0') return true;
    if (!w.put(escape)) return false;
    run = p + 1;
  }
}

bool writeString(Writer& w, const char* text) {
  // A null string is written as the empty string "".
  return w.put("\"", 1) && writeEscaped(w, text != nullptr ? text : "") && w.put("\"", 1);
}

bool writeValue(Writer& w, const JsonValue* v) {
  switch (v->GetType()) {
    case JsonValue::TYPE_NULL:
      return w.put("null");
    case JsonValue::TYPE_BOOL:
      return w.put(v->GetBool()->Get() ? "true" : "false");
    case JsonValue::TYPE_NUMBER: {
      const char* text = v->GetNumber()->GetNumStr();
      // A number with no text is written as 0.
      return w.put(text != nullptr && text[0] != '\0' ? text : "0");
    }
    case JsonValue::TYPE_STRING:
      return writeString(w, v->GetString()->GetStr());
    case JsonValue::TYPE_ARRAY: {
      const JsonArray* a = v->GetArray();
      if (!w.put("[", 1)) return false;
      const int n = a->GetItemNum();
      for (int i = 0; i < n; ++i) {
        JsonArray::Item item{};
        // An item that cannot be read, or has no value, is left out.
        if (a->GetItem(i, &item) < 0 || item.value == nullptr) continue;
        if (i > 0 && !w.put(",", 1)) return false;
        if (!writeValue(w, item.value)) return false;
      }
      return w.put("]", 1);
    }
    case JsonValue::TYPE_OBJECT: {
      const JsonObject* o = v->GetObject();
      if (!w.put("{", 1)) return false;
      const int n = o->GetFieldNum();
      for (int i = 0; i < n; ++i) {
        const char* name = nullptr;
        const JsonValue* field = o->GetField(i, &name);
        // A field with no value is left out, as in the array case.
        if (field == nullptr) continue;
        if (i > 0 && !w.put(",", 1)) return false;
        if (!writeString(w, name) || !w.put(":", 1) || !writeValue(w, field)) return false;
      }
      return w.put("}", 1);
    }
  }
  // Reached only with a type none of the cases name; it is written as null.
  return w.put("null");
}

}  // namespace

int32_t JsonDocBuilder::Build(char* buffer, uint32_t size, uint32_t* length) const {
  // The whole buffer is zeroed first, so the bytes after the written text already form its
  // terminator.
  if (buffer != nullptr) std::memset(buffer, 0, size);
  if (m_value == nullptr) return kObjectErrorInvalidArgument;
  Writer w{buffer, size};
  if (!writeValue(w, m_value)) return kObjectErrorBufferTooSmall;
  // The reported length includes the terminator, matching what BuildBufSize answers for the same
  // tree.
  if (length != nullptr) *length = static_cast<uint32_t>(w.used + 1);
  return 0;
}

uint32_t JsonDocBuilder::BuildBufSize() const {
  // Without a tree the answer is 1, room for the terminator alone.
  if (m_value == nullptr) return 1;
  Writer w{nullptr, 0};
  // A counting pass: with a null buffer every put succeeds, so the result is the full text length
  // plus one for the terminator.
  writeValue(w, m_value);
  return static_cast<uint32_t>(w.used + 1);
}

int32_t JsonDocBuilder::EscapeJsonString(const char* text, char* buffer, uint32_t size,
                                         uint32_t* length) {
  if (buffer != nullptr) std::memset(buffer, 0, size);
  if (text == nullptr) return kObjectErrorInvalidArgument;
  Writer w{buffer, size};
  if (!writeEscaped(w, text)) return kObjectErrorBufferTooSmall;
  if (length != nullptr) *length = static_cast<uint32_t>(w.used + 1);
  return 0;
}

uint32_t JsonDocBuilder::EscapeJsonStringBufSize(const char* text) {
  // As in BuildBufSize, a missing text needs only the terminator.
  if (text == nullptr) return 1;
  Writer w{nullptr, 0};
  writeEscaped(w, text);
  return static_cast<uint32_t>(w.used + 1);
}

}  // namespace vyk::ozm
