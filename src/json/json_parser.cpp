// JSON parser: scans memory directly, file chunks as they are read, and a
// character provider one byte at a time.  The
// nesting is kept in a bounded list of open containers instead of the call
// stack, so hostile input cannot exhaust the small stacks of worker threads.
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <new>

#include "json/json.h"
#include "json/json_internal.h"
#include "platform/vyk_kernel.h"

namespace vyk::Json {

namespace {

// Bytes come from a window [pos_, end_) that is scanned directly; refill()
// fetches the next window: the rest of a memory buffer at once, a file
// chunk, or one byte from a character provider (which must never be asked
// for more than the value needs).
class InputStream {
 public:
  using Refill = int32_t (*)(void* source, const char** begin, const char** end);

  InputStream(Refill refill, void* source) : refill_(refill), source_(source) {}

  int getChar() {
    if (pos_ == end_ && !fill()) return -1;
    return static_cast<unsigned char>(*pos_++);
  }
  // Steps back over the byte just read (only after a successful getChar).
  void unGetChar() { --pos_; }
  int32_t getResult() const { return lastResult_; }
  bool failed() const { return lastResult_ < 0; }

  // The bytes available without another refill (empty after a failure).
  const char* pos() const { return pos_; }
  const char* end() const { return end_; }
  void advance(const char* to) { pos_ = to; }

  void skipWhiteSpace() {
    for (;;) {
      while (pos_ != end_) {
        char c = *pos_;
        if (c != 9 && c != 10 && c != 13 && c != 32) return;
        ++pos_;
      }
      if (!fill()) return;
    }
  }

  bool expect(char want) {
    skipWhiteSpace();
    if (failed()) return false;
    if (pos_ == end_ && !fill()) return false;
    if (*pos_ != want) return false;
    ++pos_;
    return true;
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
  bool fill() {
    if (failed()) return false;
    lastResult_ = refill_(source_, &pos_, &end_);
    if (lastResult_ < 0) {
      pos_ = end_ = nullptr;
      return false;
    }
    return pos_ != end_;
  }

  Refill refill_;
  void* source_;
  const char* pos_ = nullptr;
  const char* end_ = nullptr;
  int32_t lastResult_ = 0;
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

// A string body after its opening quotation mark, appended to out.  Runs
// of plain bytes are appended at once.
bool parseStringBody(InputStream& in, String& out) {
  for (;;) {
    const char* p = in.pos();
    const char* end = in.end();
    const char* run = p;
    while (p != end) {
      auto b = static_cast<unsigned char>(*p);
      if (b == '"' || b == '\\' || b < 32) break;
      ++p;
    }
    if (p != run) out.append(run, static_cast<size_t>(p - run));
    in.advance(p);
    int c = in.getChar();
    if (in.failed()) return false;
    if (c == '"') return true;
    if (c != '\\') {
      if (c < 32) {
        in.unGetChar();
        return false;
      }
      out.push_back(static_cast<char>(c));  // a window ended inside a run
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

// Converts the bytes of a number: an integer while it fits 64 bits (signed
// when negative), otherwise the real they begin with.  False for a real
// beyond the double range: JSON has no infinity, so the value could neither
// be kept nor written back.
bool setNumber(Value& value, const char* text, size_t length, bool real) {
  bool negative = length > 0 && text[0] == '-';
  if (!real) {
    uint64_t magnitude = 0;
    for (size_t i = negative ? 1 : 0; i < length; ++i) {
      auto digit = static_cast<uint64_t>(text[i] - '0');
      if (magnitude > (UINT64_MAX - digit) / 10) {
        real = true;
        break;
      }
      magnitude = magnitude * 10 + digit;
    }
    if (!real) {
      if (!negative) {
        value.set(magnitude);
        return true;
      }
      if (magnitude <= static_cast<uint64_t>(INT64_MAX)) {
        value.set(-static_cast<int64_t>(magnitude));
        return true;
      }
    }
  }
  double r = 0.0;
  // The longest prefix that is a number; out of range, the C library's
  // answer (0 below the range, infinity above it).
  if (std::from_chars(text, text + length, r).ec == std::errc::result_out_of_range)
    r = std::strtod(String(text, length).c_str(), nullptr);
  if (std::isinf(r)) return false;
  value.set(r);
  return true;
}

bool isDigit(const char* p, const char* end) { return p != end && static_cast<unsigned char>(*p - '0') < 10; }

// What one pass over a number of the usual shapes found.
struct PlainNumber {
  const char* stop;     // the byte after it
  bool real;            // a fraction or an exponent
  bool small;           // at most 19 integer digits: magnitude holds them
  uint64_t magnitude;   // the integer digits
  bool exact;           // the real is digits * 10^scale with both exact doubles
  uint64_t digits;      // all its digits, when exact
  int32_t scale;
};

// The usual shapes, -?digits(.digits*)?([eE][+-]?digits*)?, read in one
// pass.  True when the number ends inside the window at a byte that cannot
// continue it: the bytes are then exactly those the general scan would
// take, and `real` is what it would find.
bool scanPlainNumber(const char* start, const char* end, PlainNumber& n) {
  const char* p = start;
  if (p != end && *p == '-') ++p;
  const char* intStart = p;
  uint64_t all = 0;
  int32_t count = 0;
  while (isDigit(p, end)) {
    if (count < 19) all = all * 10 + static_cast<uint64_t>(*p - '0');
    ++count;
    ++p;
  }
  if (p == intStart) return false;
  n.small = count <= 19;
  n.magnitude = all;
  n.real = false;
  int32_t fraction = 0;
  if (p != end && *p == '.') {
    n.real = true;
    ++p;
    while (isDigit(p, end)) {
      if (count < 19) all = all * 10 + static_cast<uint64_t>(*p - '0');
      ++count;
      ++fraction;
      ++p;
    }
  }
  int32_t exponent = 0;
  bool exponentFits = true;
  if (p != end && (*p == 'e' || *p == 'E')) {
    n.real = true;
    ++p;
    bool minus = false;
    if (p != end && (*p == '+' || *p == '-')) minus = *p++ == '-';
    const char* expStart = p;
    while (isDigit(p, end)) {
      if (p - expStart < 4) exponent = exponent * 10 + (*p - '0');
      ++p;
    }
    exponentFits = p - expStart <= 4 && p != expStart;
    if (minus) exponent = -exponent;
  }
  if (p == end || isNumberByte(static_cast<unsigned char>(*p))) return false;
  n.stop = p;
  // Clinger's fast path: an integer below 2^53 times or over a power of ten
  // up to 10^22 is one correctly rounded operation on exact doubles.
  n.scale = exponent - fraction;
  n.digits = all;
  n.exact = n.real && exponentFits && count <= 19 && all <= (uint64_t{1} << 53) && n.scale >= -22 &&
            n.scale <= 22;
  return true;
}

double exactReal(uint64_t digits, int32_t scale, bool negative) {
  static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                       1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  double r = static_cast<double>(digits);
  r = scale < 0 ? r / kPowers[-scale] : r * kPowers[scale];
  return negative ? -r : r;
}

// A number whose first byte (a digit or '-') is still to be read.  Its bytes
// are converted where they lie when the window holds all of them.
bool parseNumber(InputStream& in, Value& value, Value* parent) {
  bool real = false;
  const char* start = in.pos();
  const char* p = start;
  const char* end = in.end();
  PlainNumber n;
  if (scanPlainNumber(start, end, n)) {
    in.advance(n.stop);
    const bool negative = *start == '-';
    if (n.exact) {
      value.set(exactReal(n.digits, n.scale, negative));
    } else if (!n.real && n.small && !negative) {
      value.set(n.magnitude);
    } else if (!n.real && n.small && n.magnitude <= static_cast<uint64_t>(INT64_MAX)) {
      value.set(-static_cast<int64_t>(n.magnitude));
    } else if (!setNumber(value, start, static_cast<size_t>(n.stop - start), n.real)) {
      return false;
    }
    if (value.setParent(parent) != 0) throw std::bad_alloc();
    return true;
  }
  p = start;
  while (p != end && isNumberByte(static_cast<unsigned char>(*p))) {
    if (p != start && (*p == '.' || *p == 'e' || *p == 'E' || *p == '+' || *p == '-')) real = true;
    ++p;
  }
  if (p != end) {
    in.advance(p);
    if (!setNumber(value, start, static_cast<size_t>(p - start), real)) return false;
  } else {
    String text;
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
    if (!setNumber(value, text.data(), text.size(), real)) return false;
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

// Delivers the whole buffer as one window, then the byte 0 with result 0.
struct MemoryProvider {
  const char* pos;
  const char* end;

  static int32_t refill(void* source, const char** begin, const char** end) {
    static const char kZero = '\0';
    auto* self = static_cast<MemoryProvider*>(source);
    if (self->pos < self->end) {
      *begin = self->pos;
      *end = self->end;
      self->pos = self->end;
    } else {
      *begin = &kZero;
      *end = &kZero + 1;
    }
    return 0;
  }
};

// One byte per window from a caller's character provider.
struct CharSource {
  CharProvider provider;
  void* userData;
  char byte;

  static int32_t refill(void* source, const char** begin, const char** end) {
    auto* self = static_cast<CharSource*>(source);
    self->byte = static_cast<char>(0xFF);
    int32_t r = self->provider(self->byte, self->userData);
    *begin = &self->byte;
    *end = &self->byte + 1;
    return r;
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

  // Each chunk read is one window; after the end, the byte 0.
  static int32_t refill(void* source, const char** begin, const char** end) {
    static const char kZero = '\0';
    auto* self = static_cast<FileProvider*>(source);
    if (self->fd_ < 0) return kErrorOpenFile;
    int32_t n = self->eof_ ? 0 : vykKernelRead(self->fd_, self->buffer_, self->size_);
    // A read error ends the parse with its code: delivering an end of
    // file instead could turn a cut-off number into a success.
    if (n < 0) return n;
    if (n == 0) {
      self->eof_ = true;
      *begin = &kZero;
      *end = &kZero + 1;
      return 0;
    }
    *begin = self->buffer_;
    *end = self->buffer_ + n;
    return 0;
  }

 private:
  int32_t fd_ = -1;
  char* buffer_ = nullptr;
  uint32_t size_;
  bool eof_ = false;
};

// The values read are carved from regions of the allocator (BlockArena).
int32_t parseFrom(Value& value, InputStream::Refill refill, void* source) {
  BlockArena arena;
  struct Installed {
    BlockArena* previous;
    ~Installed() { BlockArena::install(previous); }
  } installed{BlockArena::install(&arena)};
  InputStream in(refill, source);
  try {
    if (parseDocument(in, value)) return 0;
  } catch (const std::bad_alloc&) {
    value.clear();
    return kErrorNoMemory;
  }
  return in.getResult() < 0 ? in.getResult() : kErrorSyntax;
}

}  // namespace

int32_t Parser::parse(Value& value, CharProvider provider, void* userData) {
  if (initParameters() == nullptr) return kErrorNotInitialized;
  CharSource chars{provider, userData, 0};
  return parseFrom(value, &CharSource::refill, &chars);
}

int32_t Parser::parse(Value& value, const char* buffer, size_t length) {
  if (initParameters() == nullptr) return kErrorNotInitialized;
  MemoryProvider memory{buffer, buffer + (buffer != nullptr ? length : 0)};
  return parseFrom(value, &MemoryProvider::refill, &memory);
}

int32_t Parser::parse(Value& value, const char* path) {
  const InitParameter* param = initParameters();
  if (param == nullptr) return kErrorNotInitialized;
  if (param->fileReadBufferSize == 0) return kErrorBufferSize;
  if (path == nullptr) return kErrorOpenFile;
  FileProvider file(path, param->fileReadBufferSize);
  if (!file.hasBuffer()) return kErrorNoMemory;
  return parseFrom(value, &FileProvider::refill, &file);
}

}  // namespace vyk::Json
