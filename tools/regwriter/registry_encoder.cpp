/*
 * Turns a line-based text description into registry entries and encodes them as a header,
 * fixed-size records, and a packed area of value items. In scrambled form the header, each record
 * and each item get a check value and are scrambled with the Integrity read from the environment.
 * writeRegistryFile stores the bytes readable by the owner only. vykregwrite calls
 * parseDescription, then encodeRegistry, then writeRegistryFile.
 */
#include "regwriter/registry_encoder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace vyk::regwriter {
namespace {

using namespace vyk::regfile;

// Values larger than this cannot be stored in the 16-bit size field written at record offset 6.
constexpr size_t kMaxValueSize = 0xffff;

// Strips spaces, tabs and carriage returns at both ends, so lines ending in CRLF parse like LF
// lines.
std::string_view trim(std::string_view s) {
  size_t b = 0;
  while (b < s.size() && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r')) ++b;
  size_t e = s.size();
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
  return s.substr(b, e - b);
}

// Splits off the first whitespace-separated word.
std::string_view nextWord(std::string_view* rest) {
  // For "  12 int 5" this returns "12" and leaves " int 5"; the leading blank is trimmed by the
  // next call.
  std::string_view s = trim(*rest);
  size_t e = 0;
  while (e < s.size() && s[e] != ' ' && s[e] != '\t') ++e;
  *rest = s.substr(e);
  return s.substr(0, e);
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool parseHex32(std::string_view s, uint32_t* out) {
  // "0x" alone keeps its prefix (size is not above 2), and 'x' then fails as a digit.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s.remove_prefix(2);
  // At most 8 digits, so v cannot overflow 32 bits.
  if (s.empty() || s.size() > 8) return false;
  uint32_t v = 0;
  for (char c : s) {
    int d = hexDigit(c);
    if (d < 0) return false;
    v = v << 4 | static_cast<uint32_t>(d);
  }
  *out = v;
  return true;
}

// Decimal or 0x-hex; hex above 0x7fffffff is taken as the bit pattern.
bool parseInt32(std::string_view s, int32_t* out) {
  // Copied because a string_view need not end in NUL, which strtoll relies on.
  std::string text(s);
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  // Base 0 also takes a leading 0 as octal: "010" gives 8.
  long long v = std::strtoll(text.c_str(), &end, 0);
  if (errno != 0 || end == text.c_str() || *end != '\0') return false;
  // The range INT32_MIN..UINT32_MAX lets 0xffffffff (or 4294967295) through; the cast below turns
  // it into -1.
  if (v < INT32_MIN || v > static_cast<long long>(UINT32_MAX)) return false;
  *out = static_cast<int32_t>(static_cast<uint32_t>(v));
  return true;
}

bool parseSize(std::string_view s, size_t* out) {
  // Five digits at most keeps v below 100000; the caller checks the real limit.
  if (s.empty() || s.size() > 5) return false;
  size_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<size_t>(c - '0');
  }
  *out = v;
  return true;
}

bool parseHexBytes(std::string_view s, std::string* out) {
  // "0aFF" gives the two bytes 0x0a and 0xff; empty or odd-length text fails, so a binary value
  // has at least one byte.
  if (s.empty() || s.size() % 2 != 0) return false;
  std::string bytes;
  for (size_t i = 0; i < s.size(); i += 2) {
    int hi = hexDigit(s[i]);
    int lo = hexDigit(s[i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes.push_back(static_cast<char>(hi << 4 | lo));
  }
  *out = std::move(bytes);
  return true;
}

// The value part of a line: up to a '#' that starts a word (a comment), or
// the text between double quotes (kept literally: empty text, outer blanks,
// '#'), which only blanks or a comment may follow.
bool valueText(std::string_view rest, std::string_view* out) {
  std::string_view s = trim(rest);
  if (!s.empty() && s.front() == '"') {
    // There is no escape: the first later quote closes the value.
    size_t close = s.find('"', 1);
    if (close == std::string_view::npos) return false;
    std::string_view after = trim(s.substr(close + 1));
    if (!after.empty() && after.front() != '#') return false;
    *out = s.substr(1, close - 1);
    return true;
  }
  for (size_t i = 0; i < s.size(); ++i) {
    // "a#b" is kept whole, while "a #b" gives "a".
    if (s[i] == '#' && (i == 0 || s[i - 1] == ' ' || s[i - 1] == '\t')) {
      s = trim(s.substr(0, i));
      break;
    }
  }
  *out = s;
  return true;
}

// A line is either "version <hex>" or "<hex key id> <type> <value>"; on failure *why holds the
// reason and d is left unchanged.
int32_t parseLine(std::string_view line, Description* d, std::string* why) {
  std::string_view rest = line;
  std::string_view first = nextWord(&rest);
  if (first == "version") {
    std::string_view v;
    if (!valueText(rest, &v) || !parseHex32(v, &d->version)) {
      *why = "version needs a hex number";
      return kErrSyntax;
    }
    return kOk;
  }
  Entry e;
  if (!parseHex32(first, &e.keyId)) {
    *why = "key id must be a hex number of at most 8 digits";
    return kErrSyntax;
  }
  std::string_view type = nextWord(&rest);
  std::string_view value;
  if (!valueText(rest, &value)) {
    *why = "unclosed quotes, or text after them";
    return kErrSyntax;
  }
  if (type == "int") {
    e.type = kTypeInt;
    if (!parseInt32(value, &e.intValue)) {
      *why = "int value must be a 32-bit decimal or 0x-hex number";
      return kErrSyntax;
    }
  } else if (type == "string" || type.starts_with("string:")) {
    e.type = kTypeString;
    std::string_view text = value;
    if (text.find('\0') != std::string_view::npos) {
      *why = "string holds a NUL byte";
      return kErrSyntax;
    }
    // By default one byte is added for the NUL terminator; "string:8 abc" instead stores "abc"
    // padded with NULs to 8 bytes.
    size_t size = text.size() + 1;
    if (type != "string" && !parseSize(type.substr(7), &size)) {
      *why = "string:<size> needs a decimal size";
      return kErrSyntax;
    }
    // The size may equal the text length, so "string:3 abc" stores no terminator; size 0 can only
    // come from "string:0".
    if (size == 0 || size > kMaxValueSize || text.size() > size) {
      *why = "string size must be 1..65535 and hold the text";
      return kErrSyntax;
    }
    e.value.assign(text);
    e.value.resize(size, '\0');
  } else if (type == "binary") {
    e.type = kTypeBinary;
    if (!parseHexBytes(value, &e.value) || e.value.size() > kMaxValueSize) {
      *why = "binary value must be 1..65535 bytes as pairs of hex digits";
      return kErrSyntax;
    }
  } else {
    *why = "type must be int, string, string:<size> or binary";
    return kErrSyntax;
  }
  // Entries keep the order of their lines.
  d->entries.push_back(std::move(e));
  return kOk;
}

// Little-endian writes into bytes that must already exist.
void put16(std::string* out, size_t at, uint16_t v) {
  (*out)[at] = static_cast<char>(v & 0xff);
  (*out)[at + 1] = static_cast<char>(v >> 8);
}

void put32(std::string* out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*out)[at + i] = static_cast<char>(v >> (8 * i) & 0xff);
}

uint8_t* bytes(std::string* s, size_t at) { return reinterpret_cast<uint8_t*>(s->data() + at); }

// Check value of a unit (with its check field already zero), stored at checkAt.
void seal(const Integrity& k, std::string* unit, size_t checkAt, size_t checkSize) {
  // The check value covers the whole unit; the check field still holds zeros, because units are
  // created zero-filled.
  checkValue(k, bytes(unit, 0), unit->size(), bytes(unit, checkAt), checkSize);
}

}  // namespace

int32_t parseDescription(std::string_view text, Description* out, std::string* error) {
  if (out == nullptr) return kErrSyntax;
  Description d;
  size_t lineNo = 0;
  // A last line without '\n' is still parsed.
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    // Counted before blank and comment lines are skipped, so "line N" matches the file's line
    // number.
    ++lineNo;
    std::string_view body = trim(line);
    if (body.empty() || body.front() == '#') continue;
    std::string why;
    if (parseLine(body, &d, &why) != kOk) {
      if (error != nullptr) *error = "line " + std::to_string(lineNo) + ": " + why;
      return kErrSyntax;
    }
  }
  *out = std::move(d);
  return kOk;
}

int32_t encodeRegistry(const Description& description, bool scrambled, std::string* out,
                       std::string* error) {
  auto fail = [&](int32_t rc, const std::string& why) {
    if (error != nullptr) *error = why;
    return rc;
  };
  if (out == nullptr) return fail(kErrEncode, "no output");
  Integrity k{};
  const char* bad = nullptr;
  // On failure bad names the malformed setting.
  if (integrityFromEnvironment(&k, &bad) != 0)
    return fail(kErrSetting, std::string(bad) + " is malformed");
  uint32_t version = description.version;
  if (!scrambled && (version < kPlainVersionMin || version > kPlainVersionMax))
    return fail(kErrEncode, "a plain file needs a version in 0x80000..0x91520");

  std::string records;
  std::string items;
  for (const Entry& e : description.entries) {
    // Layout: key id at 0, type at 4, value size at 6, and at 12 either the int value or the
    // item's offset.
    std::string rec(kRecordSize, '\0');
    put32(&rec, 0, e.keyId);
    put16(&rec, 4, e.type);
    if (e.type == kTypeInt) {
      put16(&rec, 6, sizeof(int32_t));
      put32(&rec, 12, static_cast<uint32_t>(e.intValue));
    } else {
      // Checked again here because an Entry can be filled without parseDescription.
      if (e.value.empty() || e.value.size() > kMaxValueSize)
        return fail(kErrEncode, "value size must be 1..65535");
      put16(&rec, 6, static_cast<uint16_t>(e.value.size()));
      // Without an override, the offset is the length of the item area so far: plain values of 3
      // and 5 bytes get offsets 0 and 3.
      put32(&rec, 12, e.offset.value_or(static_cast<uint32_t>(items.size())));
      std::string item;
      if (scrambled) {
        // The value follows a check field of kItemHashSize bytes that holds the check value of the
        // value bytes; the whole item is then scrambled.
        item.assign(scrambledItemSize(e.value.size()), '\0');
        std::memcpy(item.data() + kItemHashSize, e.value.data(), e.value.size());
        checkValue(k, bytes(&item, kItemHashSize), e.value.size(), bytes(&item, 0), kItemHashSize);
        scramble(k, bytes(&item, 0), item.size());
      } else {
        item = e.value;
      }
      items += item;
    }
    if (scrambled) {
      // Sealed first, so the check value is computed over the unscrambled record.
      seal(k, &rec, kRecordHashOffset, kRecordHashSize);
      scramble(k, bytes(&rec, 0), rec.size());
    }
    records += rec;
  }
  if (description.entries.size() > UINT32_MAX || items.size() > UINT32_MAX)
    return fail(kErrEncode, "too many entries");

  std::string head(kHeaderSize, '\0');
  put32(&head, 0, version);
  put32(&head, 4, static_cast<uint32_t>(description.entries.size()));
  put32(&head, 8, static_cast<uint32_t>(items.size()));
  if (scrambled) {
    seal(k, &head, kHeaderHashOffset, kHeaderHashSize);
    scramble(k, bytes(&head, 0), head.size());
    uint32_t first = 0;
    // Reads the first four scrambled bytes little-endian, the same way put32 stored the version.
    for (int i = 3; i >= 0; --i) first = first << 8 | static_cast<uint8_t>(head[i]);
    // The loader would take such a file for a plain or an empty one.
    if (first == 0 || (first >= kPlainVersionMin && first <= kPlainVersionMax))
      return fail(kErrEncode, "this version cannot be scrambled with the current key");
  }
  *out = head + records + items;
  return kOk;
}

int32_t writeRegistryFile(const std::string& hostPath, const std::string& data,
                          std::string* error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path path(hostPath);
  // A bare file name has no parent, and no folders are created.
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
  if (ec) {
    if (error != nullptr) *error = path.parent_path().string() + ": " + ec.message();
    return kErrIo;
  }
  // Passwords and keys live in it: readable by its owner only, also when
  // an older file with a wider mode is overwritten.
  int err = 0;
  // The mode given to open only applies when the file is created, so fchmod also narrows the mode
  // of an existing file.
  const int fd = ::open(hostPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || ::fchmod(fd, 0600) != 0) err = errno;
  // Partial writes continue from where they stopped, EINTR is retried, and a zero-byte write is
  // treated as EIO.
  for (size_t done = 0; err == 0 && done < data.size();) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n > 0) done += static_cast<size_t>(n);
    else if (n < 0 && errno != EINTR) err = errno;
    else if (n == 0) err = EIO;
  }
  // A close error is reported only if nothing failed before it, so the first error is kept.
  if (fd >= 0 && ::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    if (error != nullptr) *error = hostPath + ": " + std::strerror(err);
    return kErrIo;
  }
  return kOk;
}

}  // namespace vyk::regwriter
