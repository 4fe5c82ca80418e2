// Compact JSON writer.  Open containers are kept in a list on the JSON
// allocator rather than on the call stack, so trees of any depth are written
// on small stacks.
#include <charconv>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "json/json.h"
#include "json/json_internal.h"

namespace vyk::Json {

namespace {

// Returns 0 so that serialize keeps going; it stands in whenever the caller passes no callback.
int32_t noChunkCallBack(String&, void*) { return 0; }

// Runs of bytes that need no escape are appended at once.
void appendEscaped(String& out, const String& s) {
  // Each pass copies the longest run of bytes needing no escape, then escapes one byte. Bytes of
  // 128 and above never stop a run, so multibyte UTF-8 text is copied as it stands.
  const char* p = s.data();
  const char* end = p + s.size();
  while (p != end) {
    const char* run = p;
    while (p != end) {
      auto c = static_cast<unsigned char>(*p);
      if (c < 32 || c == '"' || c == '\\' || c == '/' || c == 127) break;
      ++p;
    }
    if (p != run) out.append(run, static_cast<size_t>(p - run));
    if (p == end) break;
    auto c = static_cast<unsigned char>(*p++);
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '/':
        out.append("\\/");
        break;
      case 8:
        out.append("\\b");
        break;
      case 9:
        out.append("\\t");
        break;
      case 10:
        out.append("\\n");
        break;
      case 12:
        out.append("\\f");
        break;
      case 13:
        out.append("\\r");
        break;
      default: {
        static const char kHex[] = "0123456789abcdef";
        const char u[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
        out.append(u, sizeof u);
        break;
      }
    }
  }
}

// "%f", without the decimals when all six are zeros, wherever that text
// reads back as the same double; otherwise (tiny magnitudes, more than six
// significant decimals) the shortest text that does.  The buffer holds the
// "%f" text of any double (DBL_MAX has 309 integer digits).
void appendReal(String& out, double r) {
  char buf[400];
  char* end = std::to_chars(buf, buf + sizeof buf, r, std::chars_format::fixed, 6).ptr;
  // Infinity and NaN skip the read-back check and keep their to_chars text.
  if (std::isfinite(r)) {
    double back = 0.0;
    std::from_chars(buf, end, back);
    if (back != r) end = std::to_chars(buf, buf + sizeof buf, r).ptr;
  }
  // The length test keeps at least one character before the dot, so -0.0 is written as "-0".
  if (end - buf > 7 && std::memcmp(end - 7, ".000000", 7) == 0) end -= 7;
  out.append(buf, static_cast<size_t>(end - buf));
}

template <class Int>
void appendInteger(String& out, Int v) {
  // 24 bytes hold any 64-bit value: the longest forms have 20 characters, such as INT64_MIN with
  // its sign or UINT64_MAX.
  char buf[24];
  out.append(buf, static_cast<size_t>(std::to_chars(buf, buf + sizeof buf, v).ptr - buf));
}

// Writes strings raw, without quotes or escapes, and containers as the bare words "array" and
// "object". serialize uses this only for the types that are neither strings nor containers.
void appendScalar(String& out, const Value& v) {
  switch (v.getType()) {
    case ValueType::Null:
      out.append("null");
      break;
    case ValueType::Boolean:
      out.append(v.getBoolean() ? "true" : "false");
      break;
    case ValueType::Integer:
      appendInteger(out, v.getInteger());
      break;
    case ValueType::UInteger:
      appendInteger(out, v.getUInteger());
      break;
    case ValueType::Real:
      appendReal(out, v.getReal());
      break;
    case ValueType::String:
      out.append(v.getString());
      break;
    case ValueType::Array:
      out.append("array");
      break;
    case ValueType::Object:
      out.append("object");
      break;
  }
}

// One open container: the iterator of its next element or member, and whether a comma is still to
// be omitted before the next child.
struct Frame {
  Value* container;
  Array::iterator element;
  Object::iterator member;
  bool first;
};

}  // namespace

// Writes the text of this value alone and never descends into children. Only allocation failure is
// reported as an error.
int32_t Value::toString(String& out) const {
  try {
    appendScalar(out, *this);
    return 0;
  } catch (const std::bad_alloc&) {
    return kErrorNoMemory;
  }
}

int32_t Value::serialize(String& out) { return serialize(out, &noChunkCallBack, nullptr); }

// Walks depth first. Each value written gets setParent with its container, and the root gets
// nullptr. The walk therefore rebuilds parent links, gives the root a RootParam and clears any
// null-access callback on it. The callback runs after each scalar and each bracket. A negative
// result stops the walk with that code and leaves out partly written. Example {"a":[1]}: "{" cb,
// "\"a\":" and "[" cb, "1" cb, "]" cb, "}" cb.
int32_t Value::serialize(String& out, ChunkCallBack callBack, void* userData) {
  if (initParameters() == nullptr) return kErrorNotInitialized;
  if (callBack == nullptr) callBack = &noChunkCallBack;
  try {
    std::vector<Frame, StlAlloc<Frame>> open;
    int32_t last = 0;
    Value* v = this;
    Value* parent = nullptr;
    for (;;) {
      // Write v under parent.
      if (v->setParent(parent) != 0) return kErrorNoMemory;
      ValueType type = v->getType();
      if (type == ValueType::Array || type == ValueType::Object) {
        out.push_back(type == ValueType::Array ? '[' : '{');
        last = callBack(out, userData);
        if (last < 0) return last;
        Frame f{v, {}, {}, true};
        if (type == ValueType::Array) {
          f.element = v->referArray()->begin();
        } else {
          f.member = v->referObject()->begin();
        }
        open.push_back(f);
      } else if (static_cast<int32_t>(type) >= 0 && static_cast<int32_t>(type) <= 7) {
        if (type == ValueType::String) {
          out.push_back('"');
          appendEscaped(out, *v->referString());
          out.push_back('"');
        } else {
          appendScalar(out, *v);
        }
        last = callBack(out, userData);
        if (last < 0) return last;
      }

      // Find the next value to write, closing finished containers.
      for (;;) {
        // This is reached after the root scalar, or after the root container closes. The result is
        // the last callback value, which is 0 when the default callback is used.
        if (open.empty()) return last;
        Frame& f = open.back();
        bool isArray = f.container->getType() == ValueType::Array;
        bool more = isArray ? f.element != f.container->referArray()->end()
                            : f.member != f.container->referObject()->end();
        if (more) {
          // Every child except the first is preceded by a comma.
          if (!f.first) out.push_back(',');
          f.first = false;
          parent = f.container;
          if (isArray) {
            // The post-increment leaves the frame pointing at the following element for the next
            // pass.
            v = &*f.element++;
          } else {
            out.push_back('"');
            appendEscaped(out, f.member->first);
            out.append("\":");
            v = &f.member->second;
            ++f.member;
          }
          break;
        }
        out.push_back(isArray ? ']' : '}');
        open.pop_back();
        last = callBack(out, userData);
        if (last < 0) return last;
      }
    }
  } catch (const std::bad_alloc&) {
    return kErrorNoMemory;
  }
}

}  // namespace vyk::Json
