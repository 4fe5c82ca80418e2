// The incremental reader: one byte at a time through nine states kept in
// the caller's context, so a document may be cut anywhere between chunks.
// A step either consumes its byte or leaves it to be looked at again in
// the new state.
#include <strings.h>

#include <cstring>

#include "ozm/libsrc/ozm_common/ozmext/ozm_result.h"
#include "ozm/libsrc/ozm_common/ozmext/xml/ozm_xml.h"

namespace {

using namespace vyk::ozm;

// States kept in the context between chunks; kText is driven by textChar in vykOzmXmlParse rather
// than by step.
enum State : uint32_t {
  kBetweenTags = 0,
  kAfterLt = 1,
  kInStartTag = 2,
  kText = 3,
  kEndTag = 4,
  kAttrName = 5,
  kAttrValue = 6,
  kComment = 7,
  kCData = 8,
};

// Flag bits of valueFlags; kNameComplete and kValueStarted share a bit because they belong to
// different states, and the field is cleared on each change between them.
constexpr uint32_t kNameComplete = 1;  // attribute name
constexpr uint32_t kValueStarted = 1;  // attribute value
constexpr uint32_t kInQuotes = 2;
constexpr uint32_t kTextFull = 4;      // element text: the rest is skipped
// Longest name, value or text kept, leaving room for the terminator in the 256-byte arrays.
constexpr uint32_t kMaxChars = 255;

bool isSpace(uint8_t c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

// The row matched when the element at `level` started; valid only for levels below depth.
const VykOzmXmlTag& rowAt(const VykOzmXmlParseContext* ctx, uint32_t level) {
  return ctx->def->levels[level][ctx->matched[level]];
}

// One chunk's run: the answer of its last step.
struct Run {
  // Answer of the last step; a consumed step without a callback resets it to 0, so a parse ending
  // on plain bytes returns 0.
  int32_t last = 0;
  bool called = false;
};

int32_t emit(VykOzmXmlParseContext* ctx, Run& run, int32_t event, uint32_t level,
             const char* text1, const char* text2) {
  run.called = true;
  run.last = ctx->callback(ctx, event, static_cast<int32_t>(level),
                           static_cast<int32_t>(ctx->matched[level]), text1, text2, ctx->arg);
  return run.last;
}

// The row of `level` whose name equals `name` ignoring case, or -1.
int32_t findRow(const VykOzmXmlTag* rows, const char* name) {
  for (int32_t i = 0; rows[i].name != nullptr && rows[i].name[0] != '\0'; ++i) {
    if (strncasecmp(rows[i].name, name, 256) == 0) return i;
  }
  return -1;
}

// A start or end tag's name is complete.
int32_t nameDone(VykOzmXmlParseContext* ctx, Run& run, bool* consumed, bool terminator) {
  // terminator means the byte that ended the name is still unread: a start tag leaves it to the
  // next state, so in "<a>" the '>' is seen by startTagByte.
  ctx->name[ctx->length] = '\0';
  if (ctx->state == kAfterLt) {
    *consumed = !terminator;
    const int32_t levels = ctx->def->levelNum;
    // Only while depth is below levelNum; since depth rises only for matched start tags, it never
    // exceeds levelNum.
    if (ctx->depth < static_cast<uint32_t>(levels)) {
      const int32_t row = findRow(ctx->def->levels[ctx->depth], ctx->name);
      if (row >= 0) {
        ctx->matched[ctx->depth] = static_cast<uint32_t>(row);
        ctx->state = kInStartTag;
        return emit(ctx, run, kVykOzmXmlEventStart, ctx->depth, ctx->name, nullptr);
      }
    }
    // Not expected here: skipped, its children are matched at this level.
    ctx->state = kBetweenTags;
    return 0;
  }
  *consumed = true;
  ctx->state = kBetweenTags;
  // An end tag at depth 0 closes nothing expected and is ignored.
  if (ctx->depth < 1 || ctx->depth > static_cast<uint32_t>(ctx->def->levelNum)) return 0;
  const uint32_t level = ctx->depth - 1;
  const VykOzmXmlTag& row = rowAt(ctx, level);
  // A mismatching end tag, such as that of a skipped child, leaves the expected element open;
  // endFlag 1 marks an empty element whose name is not kept and so is not compared.
  if (ctx->endFlag == 0 && strncasecmp(row.name, ctx->name, 256) != 0) return 0;
  ctx->depth = level;
  if (row.textFlag == 1) {
    return emit(ctx, run, kVykOzmXmlEventEndText, level, ctx->value, ctx->value);
  }
  return emit(ctx, run, kVykOzmXmlEventEnd, level, nullptr, nullptr);
}

// "<!--" opens a comment, "<![CDATA[" a character-data section: neither
// holds elements.  Both are skipped to their end; `length` then counts the
// closing characters ("--" or "]]") seen just before.
bool opensSkippedSection(VykOzmXmlParseContext* ctx) {
  if (ctx->length == 3 && std::memcmp(ctx->name, "!--", 3) == 0) {
    ctx->state = kComment;
  } else if (ctx->length == 8 && std::memcmp(ctx->name, "![CDATA[", 8) == 0) {
    ctx->state = kCData;
  } else {
    return false;
  }
  ctx->length = 0;
  return true;
}

void skippedByte(VykOzmXmlParseContext* ctx, uint8_t c) {
  // '>' ends the section only after two closing characters: "-->" counts 1, 2, then ends; "--->"
  // stays at 2 and also ends; "- ->" resets at the space.
  if (c == '>' && ctx->length == 2) {
    ctx->state = kBetweenTags;
    ctx->length = 0;
    return;
  }
  const uint8_t closing = ctx->state == kComment ? '-' : ']';
  ctx->length = c != closing ? 0 : ctx->length < 2 ? ctx->length + 1 : 2;
}

// A byte of a start or end tag's name (states 1 and 4).
int32_t nameByte(VykOzmXmlParseContext* ctx, uint8_t c, Run& run, bool* consumed) {
  // '/' sets endFlag, which startTagByte later reads as an empty element, as in "<a/>".
  if (isSpace(c) || c == '/' || c == '<' || c == '>') {
    if (c == '/') ctx->endFlag = 1;
    return nameDone(ctx, run, consumed, true);
  }
  ctx->name[ctx->length++] = static_cast<char>(c);
  // Tested after each byte, so "<!--" switches to skipping as soon as its fourth byte arrives,
  // before any terminator.
  if (ctx->state == kAfterLt && opensSkippedSection(ctx)) return 0;
  // A name reaching 255 bytes is completed there; bytes after it are read in the next state, so a
  // start tag's overflow becomes an attribute name.
  if (ctx->length < kMaxChars) return 0;
  return nameDone(ctx, run, consumed, false);
}

// Emits at the element's own level, since depth rises only at '>'; the byte that ended the
// attribute is read again in kInStartTag.
int32_t attribute(VykOzmXmlParseContext* ctx, Run& run, bool* consumed) {
  ctx->state = kInStartTag;
  *consumed = false;
  return emit(ctx, run, kVykOzmXmlEventAttribute, ctx->depth, ctx->name, ctx->value);
}

int32_t attrNameByte(VykOzmXmlParseContext* ctx, uint8_t c, Run& run, bool* consumed) {
  if ((ctx->valueFlags & kNameComplete) == 0) {
    if (!(isSpace(c) || c == '/' || c == '=' || c == '>')) {
      if (ctx->length >= kMaxChars) {
        ctx->value[0] = '\0';
        return attribute(ctx, run, consumed);  // a full name stands alone
      }
      ctx->name[ctx->length++] = static_cast<char>(c);
      ctx->name[ctx->length] = '\0';
      return 0;
    }
    ctx->name[ctx->length] = '\0';
    ctx->valueFlags |= kNameComplete;
  }
  // After the name, spaces are skipped, '/' marks an empty element, '=' starts the value, and any
  // other byte, such as '>' or the next name's first letter, delivers the attribute and stays
  // unread: "<a x y=1>" gives x with "" before y.
  if (isSpace(c)) return 0;
  if (c == '/') {
    ctx->endFlag = 1;
    return 0;
  }
  if (c == '=') {
    ctx->valueFlags = 0;
    ctx->length = 0;
    ctx->value[0] = '\0';
    ctx->state = kAttrValue;
    return 0;
  }
  ctx->value[0] = '\0';  // an attribute without value
  return attribute(ctx, run, consumed);
}

int32_t attrValueByte(VykOzmXmlParseContext* ctx, uint8_t c, Run& run, bool* consumed) {
  const bool quote = c == '"' || c == '\'';
  bool append = false;
  // Inside quotes every byte is kept, including spaces and '>'; either quote character closes the
  // value.
  if ((ctx->valueFlags & kInQuotes) != 0) {
    if (quote) {
      ctx->valueFlags &= ~kInQuotes;
      return 0;
    }
    append = true;
  } else if (quote) {
    ctx->valueFlags |= kInQuotes | kValueStarted;
    return 0;
  } else if (isSpace(c)) {
    // Spaces before the value are skipped; a space after it, or after a closing quote, ends the
    // attribute.
    if ((ctx->valueFlags & kValueStarted) == 0) return 0;
  } else if (c == '/') {
    ctx->endFlag = 1;
  } else if (c != '>') {
    append = true;
  }
  // A value reaching 255 bytes is delivered, and the byte that did not fit is read again in
  // kInStartTag.
  if (append && ctx->length < kMaxChars) {
    ctx->valueFlags |= kValueStarted;
    ctx->value[ctx->length++] = static_cast<char>(c);
    return 0;
  }
  ctx->value[ctx->length] = '\0';
  return attribute(ctx, run, consumed);
}

int32_t startTagByte(VykOzmXmlParseContext* ctx, uint8_t c, bool* consumed) {
  if (c == '>') {
    // Attributes carry the level the element will have; the element opens here, so its row is at
    // depth - 1.
    ++ctx->depth;
    // previous is the last consumed byte, so "<a/>" is caught here, and a '/' after an attribute
    // is caught through endFlag.
    if (ctx->previous == '/' || ctx->endFlag != 0) {
      ctx->state = kEndTag;  // an empty element ends at once, with no text
      ctx->endFlag = 1;
      ctx->value[0] = '\0';
      // The '>' stays unread, so nameByte takes it at once and nameDone ends the element with an
      // empty name.
      ctx->length = 0;
      *consumed = false;
      return 0;
    }
    // Only elements with textFlag 1 collect text; for the rest, the bytes between tags are dropped
    // in kBetweenTags.
    if (rowAt(ctx, ctx->depth - 1).textFlag == 1) {
      ctx->state = kText;
      ctx->value[0] = '\0';
      ctx->length = 0;
      ctx->valueFlags = 0;
    } else {
      ctx->state = kBetweenTags;
    }
    return 0;
  }
  if (isSpace(c) || c == '/') return 0;
  ctx->name[0] = '\0';
  ctx->valueFlags = 0;
  ctx->length = 0;
  ctx->state = kAttrName;
  *consumed = false;
  return 0;
}

int32_t step(VykOzmXmlParseContext* ctx, uint8_t c, Run& run, bool* consumed) {
  *consumed = true;
  switch (ctx->state) {
    case kBetweenTags:
      // Bytes other than '<' are dropped; '<' resets the per-tag fields before a name is read.
      if (c == '<') {
        ctx->endFlag = 0;
        ctx->valueFlags = 0;
        ctx->length = 0;
        ctx->name[0] = '\0';
        ctx->value[0] = '\0';
        ctx->state = kAfterLt;
      }
      return 0;
    case kAfterLt:
      if (c == '/' && ctx->length == 0) {
        ctx->state = kEndTag;
        return 0;
      }
      return nameByte(ctx, c, run, consumed);
    case kEndTag:
      return nameByte(ctx, c, run, consumed);
    case kInStartTag:
      return startTagByte(ctx, c, consumed);
    case kAttrName:
      return attrNameByte(ctx, c, run, consumed);
    case kAttrValue:
      return attrValueByte(ctx, c, run, consumed);
    case kComment:
    case kCData:
      skippedByte(ctx, c);
      return 0;
    default:
      ctx->state = kBetweenTags;
      return 0;
  }
}

// Takes `n` input bytes: carried bytes first, then the chunk's.
void take(VykOzmXmlParseContext* ctx, size_t n, size_t* pos) {
  const size_t fromCarried = n < ctx->carriedCount ? n : ctx->carriedCount;
  std::memmove(ctx->carried, ctx->carried + fromCarried, ctx->carriedCount - fromCarried);
  ctx->carriedCount -= static_cast<uint32_t>(fromCarried);
  *pos += n - fromCarried;
}

// One character of element text.  kUtilErrorBufferTooSmall when the chunk
// ended inside it: its bytes are carried to the next chunk.
int32_t textChar(VykOzmXmlParseContext* ctx, const uint8_t* data, size_t length, size_t* pos) {
  // A window of up to six bytes, carried ones first, is enough for any entity or UTF-8 sequence.
  uint8_t window[sizeof ctx->carried];
  const size_t carried = ctx->carriedCount;
  std::memcpy(window, ctx->carried, carried);
  size_t fromChunk = sizeof window - carried;
  if (fromChunk > length - *pos) fromChunk = length - *pos;
  std::memcpy(window + carried, data + *pos, fromChunk);
  const size_t windowLength = carried + fromChunk;
  char ch[sizeof window];
  size_t n = 0;
  size_t used = 0;
  int32_t r = vykOzmUtilXmlGetOneChar(ch, sizeof ch, reinterpret_cast<const char*>(window),
                                      windowLength, &n, &used);
  if (r == kUtilErrorBufferTooSmall) {
    // Fewer than six bytes in the window: the chunk is used up.
    std::memcpy(ctx->carried, window, windowLength);
    ctx->carriedCount = static_cast<uint32_t>(windowLength);
    // needed is what the cut character lacks: "&am" asks for 4 with 3 in the window, so 1.
    ctx->needed = static_cast<uint32_t>(used - windowLength);
    *pos = length;
    return r;
  }
  if (r < 0) {
    ch[0] = static_cast<char>(window[0]);
    n = used = 1;
  }
  take(ctx, used, pos);
  ctx->needed = 0;
  ctx->previous = window[used - 1];
  // Only a literal '<' ends the text; "&lt;" decodes to '<' with used 4 and is stored.
  if (used == 1 && window[0] == '<') {
    ctx->value[ctx->length] = '\0';
    ctx->length = 0;
    ctx->name[0] = '\0';
    ctx->endFlag = 0;
    ctx->valueFlags = 0;
    ctx->state = kAfterLt;
    return 0;
  }
  // Once a character does not fit, kTextFull drops the rest: at 254 bytes a three-byte character
  // makes 257 > 255, and nothing later is stored, not even a single byte.
  if ((ctx->valueFlags & kTextFull) == 0 && ctx->length + n <= kMaxChars) {
    std::memcpy(ctx->value + ctx->length, ch, n);
    ctx->length += static_cast<uint32_t>(n);
    ctx->value[ctx->length] = '\0';
  } else {
    ctx->valueFlags |= kTextFull;
  }
  return 0;
}

}  // namespace

int32_t vykOzmXmlParseInit(VykOzmXmlParseContext* ctx, const VykOzmXmlDef* def,
                           VykOzmXmlCallback callback, void* arg) {
  if (ctx == nullptr) return kUtilErrorNullArgument;
  // Zeroed before checking, so a failed init leaves def null and vykOzmXmlParse rejects the
  // context.
  std::memset(ctx, 0, sizeof *ctx);
  if (def == nullptr || callback == nullptr || def->levelNum < 0 ||
      def->levelNum > kVykOzmXmlMaxLevels || (def->levelNum > 0 && def->levels == nullptr)) {
    return kUtilErrorNullArgument;
  }
  for (int32_t i = 0; i < def->levelNum; ++i) {
    if (def->levels[i] == nullptr) return kUtilErrorNullArgument;
  }
  ctx->def = def;
  ctx->callback = callback;
  ctx->arg = arg;
  ctx->state = kBetweenTags;
  return 0;
}

int32_t vykOzmXmlParse(VykOzmXmlParseContext* ctx, const void* chunk, int64_t length) {
  if (length <= 0) return 0;
  if (ctx == nullptr || chunk == nullptr || ctx->def == nullptr) return kUtilErrorNullArgument;
  const auto* data = static_cast<const uint8_t*>(chunk);
  const auto total = static_cast<size_t>(length);
  Run run;
  size_t pos = 0;
  // Runs on while bytes are carried: after "&a<b" was carried, the text ends at '<' with "b" still
  // carried, which step then reads before the chunk.
  while (pos < total || ctx->carriedCount > 0) {
    if (ctx->state == kText) {
      int32_t r = textChar(ctx, data, total, &pos);
      if (r < 0) return r;
      run.last = 0;
      continue;
    }
    const uint8_t c = ctx->carriedCount > 0 ? ctx->carried[0] : data[pos];
    bool consumed = true;
    run.called = false;
    int32_t r = step(ctx, c, run, &consumed);
    if (r < 0) return r;
    // An unconsumed byte is offered again in the state its step set; previous changes only on
    // consumption.
    if (consumed) {
      ctx->previous = c;
      take(ctx, 1, &pos);
      if (!run.called) run.last = 0;
    }
  }
  return run.last;
}
