// The schema-filtered JSON scanner.  One byte is examined at a time; every
// piece of state lives in the caller's record so that a document may arrive
// in chunks of any size and give the same events.
#include <cstring>
#include <strings.h>

#include "ozm/libsrc/ozm_common/ozmext/json/json_internal.h"
#include "ozm/libsrc/ozm_common/ozmext/json/ozm_json.h"
#include "ozm/libsrc/ozm_common/ozmext/ozm_result.h"

namespace {

using namespace vyk::ozm;

// Scanner states kept in p->state between chunks. The open and close states are entered without
// consuming the bracket, so the same byte is read again in the new state and consumed there.
enum State : int32_t {
  kOutside = 0,
  kOpenObject = 1,
  kCloseObject = 2,
  kOpenArray = 3,
  kCloseArray = 4,
  kExpectName = 5,
  kInName = 6,
  kAfterName = 7,
  kExpectValue = 8,
  kAfterValue = 9,
  kInWord = 10,
  kInNumber = 11,
  kInString = 12,
  kSkipping = 13,
};

// Longest name, number and string text that is stored; characters past these limits are not kept.
// The number limit leaves one byte for the terminator written at p->pos.
constexpr uint32_t kNameChars = kJsonNameSize - 2;
constexpr uint32_t kNumberChars = kJsonTextSize - 1;
constexpr uint32_t kStringChars = kJsonTextSize - 2;

// Cursor over one chunk: i is the next byte to examine, n the chunk length. Everything that must
// survive to the next chunk lives in p.
struct Scan {
  JsonParseInfo* p;
  bool anyName;  // second family: a member row without a name matches any
  const char* data;
  size_t n;
  size_t i;
};

// A value-initialised Match ({}) has found false and is the "no row" answer.
struct Match {
  bool found;
  int32_t row;
  int32_t descend;
};

// The whole record is zeroed, so every counter, mark, pending byte and skip flag starts at zero.
// first = 1 makes the first match look only for an unnamed row.
int32_t initRecord(JsonParseInfo* p, const JsonDef* def, JsonParseCallback callback,
                   void* userData) {
  if (p == nullptr) return kUtilErrorNullArgument;
  std::memset(p, 0, sizeof *p);
  p->def = def;
  p->callback = callback;
  p->userData = userData;
  p->state = kOutside;
  p->depth = 0;
  p->first = 1;
  return 0;
}

// A mark of -1 marks an object level. At an array level the mark is the element counter, starting
// at 0.
bool inObject(const JsonParseInfo* p) { return p->mark[p->depth] == -1; }

// Walks the level's rows until one is neither a member nor an element row, and returns the first
// hit, so row order decides ties. While first is 1, only an unnamed row hits, whatever its kind.
// After that, element lookups take the first element row and member lookups compare names
// case-insensitively. An unnamed member row hits only in the second family. A missing def or
// level, or level >= count, gives no match.
Match match(const Scan& s, uint32_t level, int32_t kind, const char* name) {
  const JsonParseInfo* p = s.p;
  if (p->def == nullptr || p->def->levels == nullptr || level >= p->def->count) return {};
  const JsonDefRow* rows = p->def->levels[level];
  if (rows == nullptr) return {};
  for (int32_t r = 0; rows[r].kind == kJsonRowMember || rows[r].kind == kJsonRowElement; ++r) {
    const JsonDefRow& row = rows[r];
    bool hit;
    if (p->first == 1) {
      hit = row.name == nullptr;
    } else if (kind == kJsonRowElement) {
      hit = row.kind == kJsonRowElement;
    } else if (row.kind != kJsonRowMember) {
      hit = false;
    } else if (row.name == nullptr) {
      hit = s.anyName;
    } else {
      hit = strncasecmp(row.name, name, kJsonNameSize) == 0;
    }
    if (hit) return {true, r, row.descend};
  }
  return {};
}

// Passes the row index and mark recorded for this level, so an array event carries its element
// counter and an object event carries -1. With no callback every event is dropped and 0 is
// returned. A negative return from the callback stops the parse.
int report(const Scan& s, int event, uint32_t level, const char* name, const JsonValueElm* value) {
  JsonParseInfo* p = s.p;
  if (p->callback == nullptr) return 0;
  return p->callback(p, event, level, static_cast<uint32_t>(p->rowIndex[level]), name, value,
                     p->mark[level], p->userData);
}

int reportValue(const Scan& s) {
  JsonParseInfo* p = s.p;
  // The name is passed only when the current level is an object; array elements report a null
  // name.
  return report(s, kJsonEventValue, p->depth, inObject(p) ? p->name : nullptr, &p->value);
}

// Opens a level that is passed over; false when nesting is too deep.
bool push(JsonParseInfo* p, bool object) {
  // depth never goes past kJsonMaxDepth. The new level's mark is -1 for an object or 0 for an
  // array.
  if (p->depth >= kJsonMaxDepth) return false;
  p->depth++;
  p->mark[p->depth] = object ? -1 : 0;
  return true;
}

// Called after the bracket is consumed, with depth still at the level that holds the container.
// The row is looked up as a member or element according to that enclosing level.
int32_t openContainer(Scan& s, bool object) {
  JsonParseInfo* p = s.p;
  if (p->depth >= kJsonMaxDepth) return kJsonErrorTooDeep;
  int32_t kind = inObject(p) ? kJsonRowMember : kJsonRowElement;
  Match m = match(s, p->depth, kind, p->name);
  p->first = 0;
  p->matched = m.found ? 1 : 0;
  if (!m.found) {
    // The outermost level stays at 0 in kOutside, so a following '"' starts a name read against
    // level 0's rows.
    if (p->depth == 0) {
      // An outermost container no row takes: its members are read at level 0.
      p->state = kOutside;
      return 0;
    }
    // An unmatched inner container is pushed and passed over up to its own closing bracket.
    // matched = 0 keeps its end from being reported.
    push(p, object);
    p->skipBase = p->depth;
    p->state = kSkipping;
    return 0;
  }
  p->rowIndex[p->depth] = m.row;
  p->rowDescend = m.descend;
  // The start event is reported at the enclosing level, before the push.
  int ret = report(s, object ? kJsonEventObjectStart : kJsonEventArrayStart, p->depth, nullptr,
                   nullptr);
  if (ret < 0) return ret;
  if (object) {
    push(p, true);
    // Only a row with descend 1 has its members read. Otherwise the object's start and end are
    // reported but its content is passed over.
    if (p->rowDescend == 1) {
      p->state = kExpectName;
    } else {
      p->skipBase = p->depth;
      p->state = kSkipping;
    }
    return 0;
  }
  Match element = m;
  // Below depth 2, the array's own row also serves as its element row. From depth 2 on, the first
  // element row of the next level is used. Example: an array opened at depth 2 takes its element
  // row from level 3, where its elements will sit after the push.
  if (p->depth >= 2) {
    element = {};
    uint32_t next = p->depth + 1;
    if (p->def != nullptr && next < p->def->count && p->def->levels[next] != nullptr) {
      const JsonDefRow* rows = p->def->levels[next];
      for (int32_t r = 0; rows[r].kind == kJsonRowMember || rows[r].kind == kJsonRowElement; ++r) {
        if (rows[r].kind == kJsonRowElement) {
          element = {true, r, rows[r].descend};
          break;
        }
      }
    }
  }
  push(p, false);
  if (!element.found) {
    p->skipBase = p->depth;
    p->state = kSkipping;
    return 0;
  }
  p->rowIndex[p->depth] = element.row;
  p->rowDescend = element.descend;
  p->state = kExpectValue;
  return 0;
}

int32_t closeContainer(Scan& s, bool object) {
  JsonParseInfo* p = s.p;
  // Only a matched container above level 0 pops, reporting its end at the level that held it.
  // Otherwise depth is left unchanged.
  if (p->matched == 1 && p->depth > 0) {
    p->depth--;
    int ret = report(s, object ? kJsonEventObjectEnd : kJsonEventArrayEnd, p->depth, nullptr,
                     nullptr);
    if (ret < 0) return ret;
  }
  p->state = p->depth > 0 ? kAfterValue : kOutside;
  return 0;
}

// Steps through a passed-over string body; true while inside one.
bool skipString(JsonParseInfo* p, char c) {
  // Lets passed-over content contain quoted brackets and commas. skipEscape makes the byte after a
  // backslash unable to end the string. Returns false only outside a string on a byte other than
  // '"'.
  if (p->skipInString == 0) {
    if (c != '"') return false;
    p->skipInString = 1;
    return true;
  }
  if (p->skipEscape != 0) {
    p->skipEscape = 0;
  } else if (c == '\\') {
    p->skipEscape = 1;
  } else if (c == '"') {
    p->skipInString = 0;
  }
  return true;
}

// One character of a name or string.  Returns false when none is ready yet
// (its bytes were gathered into the record).  A character taken from the
// chunk itself is not consumed; fromChunk says so.
struct Char {
  // bytes holds up to four decoded output bytes, len how many. srcLen is how many chunk bytes they
  // came from. quote is true only for a plain, unescaped '"' read from the chunk.
  char bytes[4];
  uint32_t len;
  uint32_t srcLen;
  bool fromChunk;
  bool quote;
};

// Three paths. First, bytes left over from a broken sequence are handed out one at a time. Second,
// a sequence that began in an earlier call is gathered one chunk byte at a time and decoded once
// it is whole. Third, a character is decoded straight from the chunk.
bool takeChar(Scan& s, Char* c) {
  JsonParseInfo* p = s.p;
  *c = {};
  if (p->pendingLen > 0 && p->pendingNeed == 0) {
    // Continuation bytes left behind by a lead that stood alone.
    c->bytes[0] = static_cast<char>(p->pending[0]);
    c->len = 1;
    std::memmove(p->pending, p->pending + 1, --p->pendingLen);
    return true;
  }
  if (p->pendingNeed > 0) {
    auto b = static_cast<uint8_t>(s.data[s.i]);
    // A lead byte followed by a byte outside 0x80..0xBF ends the sequence. That byte is not
    // consumed, so it is read again after the gathered bytes are handed out.
    if (p->pending[0] >= 0x80 && (b < 0x80 || b > 0xBF)) {
      // The sequence broke off: the lead is a character of its own, and so
      // is each continuation byte gathered after it, as in one chunk.
      c->bytes[0] = static_cast<char>(p->pending[0]);
      c->len = 1;
      std::memmove(p->pending, p->pending + 1, --p->pendingLen);
      p->pendingNeed = 0;
      return true;
    }
    p->pending[p->pendingLen++] = b;
    s.i++;
    if (--p->pendingNeed > 0) return false;
    json::Decoded d =
        json::decodeOne(reinterpret_cast<const char*>(p->pending), p->pendingLen);
    if (d.complete) {
      // A backslash before a letter that is no escape stands alone; the
      // letter is read again.
      s.i -= p->pendingLen - d.srcLen;
      p->pendingLen = 0;
      std::memcpy(c->bytes, d.bytes, d.outLen);
      c->len = d.outLen;
      return true;
    }
    // The decoder asked for more bytes than were gathered, so gathering goes on for the
    // difference.
    if (d.srcLen > p->pendingLen) {
      p->pendingNeed = d.srcLen - p->pendingLen;
    } else {
      p->pendingLen = 0;  // a malformed escape is dropped whole
    }
    return false;
  }
  // At most six bytes, or what is left of the chunk, are offered to the decoder.
  size_t window = s.n - s.i < 6 ? s.n - s.i : 6;
  json::Decoded d = json::decodeOne(s.data + s.i, window);
  if (d.complete) {
    std::memcpy(c->bytes, d.bytes, d.outLen);
    c->len = d.outLen;
    c->srcLen = d.srcLen;
    c->fromChunk = true;
    c->quote = d.srcLen == 1 && d.outLen == 1 && d.bytes[0] == '"';
    return true;
  }
  // Gathered one byte at a time so that a split anywhere reads alike.
  p->pending[0] = static_cast<uint8_t>(s.data[s.i]);
  p->pendingLen = 1;
  // srcLen is the length the decoder wants; the first byte is already gathered, so one fewer is
  // still needed.
  p->pendingNeed = d.srcLen - 1;
  s.i++;
  return false;
}

// Bytes still gathered when a name or string is cut belong to the part
// that is passed over.
void dropPending(JsonParseInfo* p) {
  p->pendingLen = 0;
  p->pendingNeed = 0;
}

int32_t stepName(Scan& s) {
  JsonParseInfo* p = s.p;
  Char c;
  if (!takeChar(s, &c)) return 0;
  // A character that would overflow, or the closing quote, ends the name. An unconsumed chunk byte
  // is then read again in kAfterName, which passes over everything up to ':'.
  if (!c.quote && p->pos + c.len <= kNameChars) {
    std::memcpy(p->name + p->pos, c.bytes, c.len);
    p->pos += c.len;
    if (c.fromChunk) s.i += c.srcLen;
    return 0;
  }
  p->name[p->pos] = '\0';
  p->state = kAfterName;
  dropPending(p);
  return 0;
}

int32_t stepString(Scan& s) {
  JsonParseInfo* p = s.p;
  Char c;
  if (!takeChar(s, &c)) return 0;
  // Same rule as names. A cut still reports the text gathered so far.
  if (!c.quote && p->pos + c.len <= kStringChars) {
    std::memcpy(p->value.text + p->pos, c.bytes, c.len);
    p->pos += c.len;
    if (c.fromChunk) s.i += c.srcLen;
    return 0;
  }
  p->value.text[p->pos] = '\0';
  p->state = kAfterValue;
  dropPending(p);
  if (!c.quote) {
    // Cut: the rest of the string is passed over as a string.
    p->skipInString = 1;
    // The first byte of the character that did not fit is consumed below. If it is a backslash,
    // the byte after it must count as escaped.
    p->skipEscape = c.fromChunk && s.data[s.i] == '\\' ? 1 : 0;
  }
  // Consumes the closing quote, or the first byte of the character that did not fit.
  if (c.fromChunk) s.i++;
  return reportValue(s);
}

// Handles the byte at s.i. A path that returns without advancing leaves that byte to be read again
// in the new state. Paths that break fall through to the final s.i++, which consumes the byte.
int32_t step(Scan& s) {
  JsonParseInfo* p = s.p;
  const char c = s.data[s.i];
  switch (p->state) {
    // Bytes other than '{', '[' and '"' are passed over here.
    case kOutside:
      if (c == '{') {
        // The mark is set before the open state, so inObject is already right when openContainer
        // matches at depth 0.
        p->mark[p->depth] = -1;
        p->state = kOpenObject;
        return 0;
      }
      if (c == '[') {
        p->mark[p->depth] = 0;
        p->state = kOpenArray;
        return 0;
      }
      if (c == '"') {
        p->state = kExpectName;
        return 0;
      }
      break;
    case kOpenObject:
    case kOpenArray:
      if (c == (p->state == kOpenObject ? '{' : '[')) {
        s.i++;
        return openContainer(s, p->state == kOpenObject);
      }
      break;
    case kCloseObject:
    case kCloseArray:
      if (c == (p->state == kCloseObject ? '}' : ']')) {
        s.i++;
        return closeContainer(s, p->state == kCloseObject);
      }
      break;
    case kExpectName:
      if (c == '"') {
        std::memset(p->name, 0, sizeof p->name);
        p->pos = 0;
        p->state = kInName;
      } else if (c == '}' && inObject(p)) {
        p->state = kCloseObject;
        return 0;
      } else if (c == ']' && !inObject(p)) {
        p->state = kCloseArray;
        return 0;
      }
      break;
    case kInName:
      return stepName(s);
    case kAfterName:
      if (c == ':') {
        s.i++;
        // An unmatched name sends its value to kAfterValue. There scalar bytes are ignored and a
        // container is pushed and skipped, with no events.
        Match m = match(s, p->depth, kJsonRowMember, p->name);
        p->matched = m.found ? 1 : 0;
        if (!m.found) {
          p->state = kAfterValue;
          return 0;
        }
        p->rowIndex[p->depth] = m.row;
        p->rowDescend = m.descend;
        int ret = report(s, kJsonEventName, p->depth, p->name, nullptr);
        // Cleared so that the value read next starts from empty text.
        std::memset(&p->value, 0, sizeof p->value);
        p->state = kExpectValue;
        return ret < 0 ? ret : 0;
      }
      break;
    case kExpectValue:
      if (c == '{') {
        p->state = kOpenObject;
        return 0;
      }
      if (c == '[') {
        p->state = kOpenArray;
        return 0;
      }
      if (c == 't' || c == 'f' || c == 'n') {
        p->value.kind = c == 't' ? kJsonValueTrue : c == 'f' ? kJsonValueFalse : kJsonValueNull;
        p->value.text[0] = '\0';
        // The first letter is already checked, so comparison resumes at index 1. The letter itself
        // is consumed by the shared s.i++.
        p->pos = 1;
        p->state = kInWord;
      } else if ((c >= '0' && c <= '9') || c == '-') {
        p->value.kind = kJsonValueNumber;
        p->value.text[0] = c;
        p->pos = 1;
        // The number ends at the first byte outside the allowed set. That byte is read again in
        // kAfterValue; for example "12," reports "12" and then handles the comma.
        p->state = kInNumber;
      } else if (c == '"') {
        p->value.kind = kJsonValueString;
        p->pos = 0;
        p->state = kInString;
      } else if (c == ']' && !inObject(p)) {
        p->state = kCloseArray;
        return 0;
      } else if (c == '}' && inObject(p)) {
        p->state = kCloseObject;
        return 0;
      }
      break;
    case kAfterValue:
      // A string that is unmatched or cut is passed over before commas and brackets are looked at.
      if (skipString(p, c)) break;
      if (c == ',') {
        if (inObject(p)) {
          p->state = kExpectName;
        } else {
          std::memset(&p->value, 0, sizeof p->value);
          // The element counter advances only while matched is 1, so elements of a passed-over
          // value do not count.
          if (p->matched == 1) p->mark[p->depth]++;
          p->state = kExpectValue;
        }
      } else if (c == ']' && !inObject(p)) {
        // Setting matched makes closeContainer pop this level and report its end.
        p->matched = 1;
        p->state = kCloseArray;
        return 0;
      } else if (c == '}' && inObject(p)) {
        p->matched = 1;
        p->state = kCloseObject;
        return 0;
      } else if (c == '{' || c == '[') {
        // A container that follows here without a matching row is passed over, with no start or
        // end event.
        if (!push(p, c == '{')) return kJsonErrorTooDeep;
        p->skipBase = p->depth;
        p->matched = 0;
        p->state = kSkipping;
      }
      break;
    case kInWord: {
      const char* word = p->value.kind == kJsonValueTrue    ? "true"
                         : p->value.kind == kJsonValueFalse ? "false"
                                                            : "null";
      // A mismatch, as in "nul}", ends the word with no value event. The byte is read again in
      // kAfterValue.
      if (c != word[p->pos]) {
        p->state = kAfterValue;
        return 0;
      }
      s.i++;
      if (word[++p->pos] == '\0') {
        p->state = kAfterValue;
        return reportValue(s);
      }
      return 0;
    }
    case kInNumber:
      if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'E' || c == 'e') {
        // Characters past kNumberChars are consumed but not stored.
        if (p->pos < kNumberChars) p->value.text[p->pos++] = c;
        break;
      }
      p->value.text[p->pos] = '\0';
      p->state = kAfterValue;
      return reportValue(s);
    case kInString:
      return stepString(s);
    case kSkipping:
      if (skipString(p, c)) break;
      if (c == '{' || c == '[') {
        if (!push(p, c == '{')) return kJsonErrorTooDeep;
      } else if (p->depth > 0 && ((c == '}' && inObject(p)) || (c == ']' && !inObject(p)))) {
        p->depth--;
        // Falling below skipBase means the container that started the skip has closed. Its end is
        // reported only if its start was reported.
        if (p->depth < p->skipBase) {
          p->skipBase = 0;
          s.i++;
          p->state = p->depth > 0 ? kAfterValue : kOutside;
          if (p->matched == 1)
            return report(s, c == '}' ? kJsonEventObjectEnd : kJsonEventArrayEnd, p->depth,
                          nullptr, nullptr);
          return 0;
        }
      }
      break;
    default:
      break;
  }
  s.i++;
  return 0;
}

int32_t parse(JsonParseInfo* p, const char* data, int length, bool anyName) {
  // A zero or negative length returns 0 before any null check. Any negative code from a step stops
  // the loop at that byte.
  if (length <= 0) return 0;
  if (p == nullptr || data == nullptr) return kUtilErrorNullArgument;
  Scan s{p, anyName, data, static_cast<size_t>(length), 0};
  while (s.i < s.n) {
    int32_t ret = step(s);
    if (ret < 0) return ret;
  }
  return 0;
}

}  // namespace

int32_t vykOzmJsonParseInit(JsonParseInfo* info, const JsonDef* def, JsonParseCallback callback,
                            void* userData) {
  // Both initialisers set up the same record; the two families differ only in the anyName flag
  // their parse calls pass.
  return initRecord(info, def, callback, userData);
}

int32_t vykOzmJsonParse(JsonParseInfo* info, const char* data, int length) {
  // First family: after the first match, an unnamed member row matches no name.
  return parse(info, data, length, false);
}

int32_t vykOzmJsonParse2Init(JsonParseInfo* info, const JsonDef* def, JsonParseCallback callback,
                             void* userData) {
  return initRecord(info, def, callback, userData);
}

int32_t vykOzmJsonParse2(JsonParseInfo* info, const char* data, int length) {
  // Second family: an unnamed member row matches any member name.
  return parse(info, data, length, true);
}
