// JSON parser: pulls one byte at a time from a character provider.  The
// nesting is kept in a bounded list of open containers instead of the call
// stack, so hostile input cannot exhaust the small stacks of worker threads.
#include <cmath>
#include <cstdlib>
#include <new>

#include "json/json.h"
#include "json/json_internal.h"
#include "platform/vyk_kernel.h"

namespace vyk::Json {

namespace {

class InputStream {
 public:
  InputStream(CharProvider provider, void* userData) : provider_(provider), userData_(userData) {}

  int getChar() {
    if (pushedBack_) {
      pushedBack_ = false;
      return lastChar_;
    }
    char c = static_cast<char>(0xFF);
    lastResult_ = provider_(c, userData_);
    lastChar_ = static_cast<unsigned char>(c);
    return lastChar_;
  }
  void unGetChar() { pushedBack_ = true; }
  int32_t getResult() const { return lastResult_; }
  bool failed() const { return lastResult_ < 0; }

  void skipWhiteSpace() {
    for (;;) {
      int c = getChar();
      if (failed()) return;
      if (c != 9 && c != 10 && c != 13 && c != 32) {
        unGetChar();
        return;
      }
    }
  }

  bool expect(char want) {
    skipWhiteSpace();
    if (failed()) return false;
    int c = getChar();
    if (failed()) return false;
    if (c == static_cast<unsigned char>(want)) return true;
    unGetChar();
    return false;
  }

  bool match(const char* text) {
    for (; *text != '\0'; ++text) {
      int c = getChar();
      if (failed()) return false;
      if (c != static_cast<unsigned char>(*text)) {
        unGetChar();
        return false;
      }
    }
    return true;
  }

 private:
  CharProvider provider_;
  void* userData_;
  int lastChar_ = -1;
  int32_t lastResult_ = 0;
  bool pushedBack_ = false;
};

int hexDigit(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool readHex4(InputStream& in, uint32_t& out) {
  out = 0;
  for (int i = 0; i < 4; ++i) {
    int c = in.getChar();
    if (in.failed()) return false;
    int d = hexDigit(c);
    if (d < 0) {
      in.unGetChar();
      return false;
    }
    out = (out << 4) | static_cast<uint32_t>(d);
  }
  return true;
}

void appendUtf8(String& s, uint32_t cp) {
  if (cp < 0x80) {
    s.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    s.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    s.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    s.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    s.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// The code point after backslash and "u", surrogate pairs joined.
bool readCodePoint(InputStream& in, uint32_t& cp) {
  if (!readHex4(in, cp)) return false;
  if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
  if (cp < 0xD800 || cp > 0xDBFF) return true;
  uint32_t low = 0;
  if (!in.match("\\u") || !readHex4(in, low)) return false;
  if (low < 0xDC00 || low > 0xDFFF) return false;
  cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
  return true;
}

// A string body after its opening quotation mark, appended to out.
bool parseStringBody(InputStream& in, String& out) {
  for (;;) {
    int c = in.getChar();
    if (in.failed()) return false;
    if (c == '"') return true;
    if (c < 32) {
      in.unGetChar();
      return false;
    }
    if (c != '\\') {
      out.push_back(static_cast<char>(c));
      continue;
    }
    c = in.getChar();
    if (in.failed()) return false;
    switch (c) {
      case '"':
      case '\\':
      case '/':
        out.push_back(static_cast<char>(c));
        break;
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'u': {
        uint32_t cp = 0;
        if (!readCodePoint(in, cp)) return false;
        appendUtf8(out, cp);
        break;
      }
      default:
        return false;
    }
  }
}

bool isNumberByte(int c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// A number whose first byte (a digit or '-') is still to be read.
bool parseNumber(InputStream& in, Value& value, Value* parent) {
  String text;
  bool real = false;
  for (;;) {
    int c = in.getChar();
    if (in.failed()) return false;
    if (!isNumberByte(c)) {
      in.unGetChar();
      break;
    }
    if (!text.empty() && (c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-')) real = true;
    text.push_back(static_cast<char>(c));
  }
  bool negative = !text.empty() && text[0] == '-';
  if (!real) {
    uint64_t magnitude = 0;
    for (size_t i = negative ? 1 : 0; i < text.size(); ++i) {
      uint64_t digit = static_cast<uint64_t>(text[i] - '0');
      if (magnitude > (UINT64_MAX - digit) / 10) {
        real = true;
        break;
      }
      magnitude = magnitude * 10 + digit;
    }
    if (!real) {
      if (!negative) {
        value.set(magnitude);
      } else if (magnitude <= static_cast<uint64_t>(INT64_MAX)) {
        value.set(-static_cast<int64_t>(magnitude));
      } else {
        real = true;
      }
    }
  }
  if (real) {
    const double r = std::strtod(text.c_str(), nullptr);
    // Beyond the double range: JSON has no infinity, so the value could
    // neither be kept nor written back.
    if (std::isinf(r)) return false;
    value.set(r);
  }
  if (value.setParent(parent) != 0) throw std::bad_alloc();
  return true;
}

// One object key with its colon; points target at the member (created null).
bool parseMemberKey(InputStream& in, Value& object, Value*& target) {
  if (!in.expect('"')) return false;
  String key;
  if (!parseStringBody(in, key)) return false;
  if (!in.expect(':')) return false;
  Object* members = object.referObject();
  target = &members->try_emplace(std::move(key)).first->second;
  return true;
}

void setParentOrThrow(Value& value, Value* parent) {
  if (value.setParent(parent) != 0) throw std::bad_alloc();
}

void setTypeOrThrow(Value& value, ValueType type) {
  if (value.set(type) != 0) throw std::bad_alloc();
}

// The grammar, driven by an explicit list of open containers.  Throws
// std::bad_alloc when the allocator runs out.
bool parseDocument(InputStream& in, Value& top) {
  Value* open[Parser::kMaxDepth];
  size_t depth = 0;
  Value* target = &top;
  Value* parent = nullptr;

  for (;;) {
    // A value into target.
    in.skipWhiteSpace();
    if (in.failed()) return false;
    int c = in.getChar();
    if (in.failed()) return false;
    bool opened = false;
    switch (c) {
      case '"':
        setTypeOrThrow(*target, ValueType::String);
        setParentOrThrow(*target, parent);
        if (!parseStringBody(in, *target->referString())) return false;
        break;
      case '[':
      case '{':
        if (depth == Parser::kMaxDepth) return false;
        setTypeOrThrow(*target, c == '[' ? ValueType::Array : ValueType::Object);
        setParentOrThrow(*target, parent);
        open[depth++] = target;
        opened = true;
        break;
      case 'f':
        if (!in.match("alse")) return false;
        target->set(false);
        setParentOrThrow(*target, parent);
        break;
      case 't':
        if (!in.match("rue")) return false;
        target->set(true);
        setParentOrThrow(*target, parent);
        break;
      case 'n':
        if (!in.match("ull")) return false;
        target->clear();
        setParentOrThrow(*target, parent);
        break;
      default:
        in.unGetChar();
        if (!((c >= '0' && c <= '9') || c == '-')) return false;
        if (!parseNumber(in, *target, parent)) return false;
        break;
    }

    if (opened) {
      Value* container = open[depth - 1];
      bool isArray = container->getType() == ValueType::Array;
      if (!in.expect(isArray ? ']' : '}')) {
        if (in.failed()) return false;
        parent = container;
        if (isArray) {
          container->referArray()->emplace_back();
          target = &container->referArray()->back();
        } else if (!parseMemberKey(in, *container, target)) {
          return false;
        }
        continue;
      }
      --depth;  // empty container complete
    }

    // After a complete value: next element or member, or close containers.
    for (;;) {
      if (depth == 0) return true;
      Value* container = open[depth - 1];
      bool isArray = container->getType() == ValueType::Array;
      if (in.expect(',')) {
        parent = container;
        if (isArray) {
          container->referArray()->emplace_back();
          target = &container->referArray()->back();
        } else if (!parseMemberKey(in, *container, target)) {
          return false;
        }
        break;
      }
      if (in.failed() || !in.expect(isArray ? ']' : '}')) return false;
      --depth;
    }
  }
}

// Delivers the bytes of a buffer, then the byte 0 with result 0.
struct MemoryProvider {
  const char* pos;
  const char* end;

  static int32_t provide(char& c, void* userData) {
    auto* self = static_cast<MemoryProvider*>(userData);
    c = self->pos < self->end ? *self->pos++ : '\0';
    return 0;
  }
};

// Reads a file through the kernel layer in chunks of the configured size.
class FileProvider {
 public:
  FileProvider(const char* path, uint32_t bufferSize) : size_(bufferSize) {
    buffer_ = static_cast<char*>(Malloc(size_));
    if (buffer_ == nullptr) return;
    int32_t fd = vykKernelOpen(path, VYK_KERNEL_O_RDONLY, 0);
    if (fd >= 0) fd_ = fd;
  }
  ~FileProvider() {
    if (fd_ >= 0) vykKernelClose(fd_);
    Free(buffer_);
  }
  FileProvider(const FileProvider&) = delete;
  FileProvider& operator=(const FileProvider&) = delete;

  bool hasBuffer() const { return buffer_ != nullptr; }

  static int32_t provide(char& c, void* userData) {
    auto* self = static_cast<FileProvider*>(userData);
    if (self->fd_ < 0) return kErrorOpenFile;
    if (self->pos_ == self->filled_) {
      int32_t n = self->eof_ ? 0 : vykKernelRead(self->fd_, self->buffer_, self->size_);
      // A read error ends the parse with its code: delivering an end of
      // file instead could turn a cut-off number into a success.
      if (n < 0) return n;
      self->pos_ = 0;
      self->filled_ = static_cast<uint32_t>(n);
      if (n == 0) {
        self->eof_ = true;
        c = '\0';
        return 0;
      }
    }
    c = self->buffer_[self->pos_++];
    return 0;
  }

 private:
  int32_t fd_ = -1;
  char* buffer_ = nullptr;
  uint32_t size_;
  uint32_t filled_ = 0;
  uint32_t pos_ = 0;
  bool eof_ = false;
};

}  // namespace

int32_t Parser::parse(Value& value, CharProvider provider, void* userData) {
  if (initParameters() == nullptr) return kErrorNotInitialized;
  InputStream in(provider, userData);
  try {
    if (parseDocument(in, value)) return 0;
  } catch (const std::bad_alloc&) {
    value.clear();
    return kErrorNoMemory;
  }
  return in.getResult() < 0 ? in.getResult() : kErrorSyntax;
}


int32_t Parser::parse(Value& value, const char* buffer, size_t length) {
  if (initParameters() == nullptr) return kErrorNotInitialized;
  MemoryProvider memory{buffer, buffer + (buffer != nullptr ? length : 0)};
  return parse(value, &MemoryProvider::provide, &memory);
}

int32_t Parser::parse(Value& value, const char* path) {
  const InitParameter* param = initParameters();
  if (param == nullptr) return kErrorNotInitialized;
  if (param->fileReadBufferSize == 0) return kErrorBufferSize;
  if (path == nullptr) return kErrorOpenFile;
  FileProvider file(path, param->fileReadBufferSize);
  if (!file.hasBuffer()) return kErrorNoMemory;
  return parse(value, &FileProvider::provide, &file);
}

}  // namespace vyk::Json
