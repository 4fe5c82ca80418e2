/*
 * A chunked, push-style XML tokenizer. Parse feeds one chunk at a time. scanXML finds each token
 * with getNextToken or continueNextToken, checks it against what the document allows so far, and
 * hands it to a scanner that reports through the on* handlers. Every scanner keeps its progress in
 * s_ (state, matched marker bytes, growing name buffers) and returns kMoreData at the chunk's end,
 * so the next Parse resumes instead of resetting. Open element names live on a context stack with
 * a spare list for reuse. SaveContext and Resume park whole parse states in saved_ slots, and
 * kQVeXMLParser forwards each handler call to a processor with its userData.
 */
#include "xml/xml_parser.h"

#include <cstring>

#include "xml/mem_manager.h"
#include "xml/utf8_utils.h"

namespace {

// Where a token's scan stands, so that the next chunk resumes there.
enum ScanState : int32_t {
  // The state before the first Parse of a document; Parse moves it to kStateBom and calls
  // onStartDocument once.
  kStateFresh = 0,
  kStateBom = 1,
  kStateDoctype = 3,
  kStateTagName = 5,
  kStateAfterName = 7,
  kStateAttrName = 8,
  kStateExpectEq = 9,
  kStateExpectQuote = 10,
  kStateValue = 12,
  kStateAfterValue = 13,
  kStateTagEnd = 15,
  kStateTagClose = 16,
  kStateEndTagName = 18,
  kStateEndTagGt = 19,
  kStateCharData = 21,
  kStateComment = 23,
  kStatePi = 25,
  kStateCdata = 27,
  // Set after '<' while the token kind is still unknown. The partial buffer collects '!' and the
  // bytes after it until classifyMarkup decides.
  kStatePartial = 29,
  // The state between tokens; scanXML looks for a new token only in this state or in
  // kStatePartial.
  kStateSeek = 30,
  kStateReference = 31,
};

// The byte is cast to unsigned so that bytes above 0x7F index the table's upper half, never a
// negative slot.
bool isSpace(char c) { return kQVeUTF8Table[static_cast<uint8_t>(c)] == kQVeClassSpace; }

// Attribute values are mostly a few bytes: a plain loop beats a call.
bool hasReference(const char* value, int32_t length) {
  for (int32_t i = 0; i < length; ++i) {
    if (value[i] == '&') return true;
  }
  return false;
}

kQVeResult bufferAppend(kQVeBuffer& b, const char* bytes, int64_t n) {
  // The length is kept as int32 and passed to putBytes as uint32, so counts of INT32_MAX or more
  // are refused before any cast.
  if (n >= INT32_MAX) return kQVeCode::kNoMemory;
  const kQVeResult r =
      kQVeParserUtils::putBytes(&b.bytes, &b.capacity, b.length, bytes, static_cast<uint32_t>(n), true);
  // The length grows only when putBytes reports success.
  if (r == kQVeCode::kOk) b.length += static_cast<int32_t>(n);
  return r;
}

void bufferFree(kQVeBuffer& b) {
  kQVeMemFree(b.bytes);
  // The buffer is reset so that a later append starts from an empty, unallocated buffer.
  b = kQVeBuffer{};
}

// Bytes of a marker matched after seeing c with `matched` bytes matched
// before: the longest marker prefix that ends the bytes seen.
int32_t advanceMarker(const char* marker, int32_t matched, char c) {
  if (marker[matched] == c) return matched + 1;
  // The loop falls back to shorter prefixes. For "-->" with two bytes matched and c '-': marker[2]
  // is '>' and does not match, but at k=2 marker[1] is '-' and the one-byte compare agrees, so 2
  // is returned and "---" keeps "--" matched.
  for (int32_t k = matched; k >= 1; --k) {
    if (marker[k - 1] == c && std::memcmp(marker + matched - k + 1, marker, static_cast<size_t>(k - 1)) == 0) {
      return k;
    }
  }
  return 0;
}

// 0 while the bytes after "<!" may still become a known markup.
int32_t classifyMarkup(const char* p, int32_t n) {
  // p holds the bytes after '!'. For example, "DOC" (n=3) is still a prefix of "DOCTYPE" and
  // returns 0, while "DX" is a prefix of nothing and returns kQVeTokenUnknownMarkup.
  if (n >= 2 && p[0] == '-' && p[1] == '-') return kQVeTokenComment;
  if (n >= 7 && std::memcmp(p, "DOCTYPE", 7) == 0) return kQVeTokenDoctype;
  if (n >= 7 && std::memcmp(p, "[CDATA[", 7) == 0) return kQVeTokenCdata;
  // With n=0 every compare covers zero bytes and matches, so a bare "<!" always waits for more
  // bytes.
  const bool open = (n < 2 && std::memcmp(p, "--", static_cast<size_t>(n)) == 0) ||
                    (n < 7 && std::memcmp(p, "DOCTYPE", static_cast<size_t>(n)) == 0) ||
                    (n < 7 && std::memcmp(p, "[CDATA[", static_cast<size_t>(n)) == 0);
  return open ? 0 : kQVeTokenUnknownMarkup;
}

}  // namespace

// A name that matches one of the five built-ins returns that entry's table index as the kind, with
// a one-byte replacement. Names starting with '#' are read as character references, and any other
// name is kQVeRefOther with outLength 0.
kQVeRefKind isBuiltInEntity(const char* name, int32_t length, char out[8], int32_t* outLength) {
  struct BuiltIn {
    const char* name;
    int32_t length;
    char replacement;
  };
  static constexpr BuiltIn kBuiltIns[] = {
      {"amp", 3, '&'}, {"quot", 4, '"'}, {"lt", 2, '<'}, {"gt", 2, '>'}, {"apos", 4, '\''},
  };
  *outLength = 0;
  for (int32_t i = 0; i < 5; ++i) {
    const BuiltIn& b = kBuiltIns[i];
    if (length == b.length && std::memcmp(name, b.name, static_cast<size_t>(length)) == 0) {
      out[0] = b.replacement;
      out[1] = '\0';
      *outLength = 1;
      return static_cast<kQVeRefKind>(i);
    }
  }
  if (length < 1 || name[0] != '#') return kQVeRefOther;
  uint32_t cp = 0;
  // "#x…" is read as hex from offset 2, and any other "#…" as decimal from offset 1.
  // ResolveCharRef then writes the character's bytes into out.
  const kQVeResult r = (length >= 2 && name[1] == 'x')
                           ? kQVeUTF8Utils::GetHexInteger(&cp, name + 2, length - 2)
                           : kQVeUTF8Utils::GetDecimalInteger(&cp, name + 1, length - 1);
  if (r != kQVeCode::kOk) return kQVeRefBadChar;
  if (kQVeUTF8Utils::ResolveCharRef(cp, out, outLength) != kQVeCode::kOk) return kQVeRefBadChar;
  return kQVeRefChar;
}

// Reuses the top spare record when there is one; otherwise it allocates a record and a name
// buffer. Capacity is at least 32 and at least length+1, so a 40-byte name on a 32-byte spare gets
// a new 41-byte buffer.
kQVeResult kQVeContextStack::push(const char* name, int32_t length) {
  constexpr int32_t kMinName = 32;
  kQVeContextRecord* r = spare;
  if (r != nullptr) {
    // One byte beyond the length is needed for the terminator, so capacity equal to length is
    // already too small.
    if (r->capacity <= length) {
      const int32_t capacity = length + 1 > kMinName ? length + 1 : kMinName;
      char* bigger = static_cast<char*>(kQVeMemAlloc(static_cast<uint32_t>(capacity)));
      if (bigger == nullptr) return kQVeCode::kNoMemory;
      // The old buffer is freed only after the new one exists. On failure the record stays on the
      // spare list, unchanged.
      kQVeMemFree(r->name);
      r->name = bigger;
      r->capacity = capacity;
    }
    spare = r->next;
  } else {
    r = static_cast<kQVeContextRecord*>(kQVeMemAlloc(sizeof(kQVeContextRecord)));
    if (r == nullptr) return kQVeCode::kNoMemory;
    r->capacity = length + 1 > kMinName ? length + 1 : kMinName;
    r->name = static_cast<char*>(kQVeMemAlloc(static_cast<uint32_t>(r->capacity)));
    if (r->name == nullptr) {
      kQVeMemFree(r);
      return kQVeCode::kNoMemory;
    }
  }
  if (length > 0) std::memcpy(r->name, name, static_cast<size_t>(length));
  r->name[length] = '\0';
  r->length = length;
  r->next = top;
  top = r;
  return kQVeCode::kOk;
}

// The record is unlinked but not freed. The caller must recycle or free it.
kQVeContextRecord* kQVeContextStack::pop() {
  kQVeContextRecord* r = top;
  if (r != nullptr) top = r->next;
  return r;
}

// The record goes onto the spare list with its name buffer kept, for push to reuse.
void kQVeContextStack::recycle(kQVeContextRecord* record) {
  if (record == nullptr) return;
  record->next = spare;
  spare = record;
}

void kQVeContextStack::freeRecord(kQVeContextRecord* record) {
  if (record == nullptr) return;
  kQVeMemFree(record->name);
  kQVeMemFree(record);
}

// Frees the open records first and then the spare ones, so no record survives on either list.
void kQVeContextStack::Destroy() {
  while (!empty()) freeRecord(pop());
  while (spare != nullptr) {
    kQVeContextRecord* next = spare->next;
    freeRecord(spare);
    spare = next;
  }
}

kQVeParser::~kQVeParser() { Destroy(); }

// Frees everything the state owns and nulls the owning pointers. The struct can then be
// overwritten with a fresh state without two owners of one block.
void kQVeParser::releaseState(kQVeParseState& st) {
  if (st.attributes != nullptr) {
    st.attributes->Destroy();
    kQVeDelete(st.attributes);
  }
  if (st.stack != nullptr) {
    st.stack->Destroy();
    kQVeDelete(st.stack);
  }
  kQVeAttrFree(st.currentAttribute);
  kQVeContextStack::freeRecord(st.closing);
  bufferFree(st.name);
  bufferFree(st.reference);
  st.attributes = nullptr;
  st.stack = nullptr;
  st.currentAttribute = nullptr;
  st.closing = nullptr;
}

// Sets the option defaults: skip white space, and resolve entities neither in text nor in
// attributes. Reset carries these three options over.
kQVeResult kQVeParser::Initialize() {
  for (auto*& slot : saved_) slot = nullptr;
  s_.skipWhiteSpace = true;
  s_.resolveEntities = false;
  s_.resolveAttributeEntities = false;
  return Reset();
}

// Only the three options survive a reset; every other field starts from a default kQVeParseState.
kQVeResult kQVeParser::Reset() {
  releaseState(s_);
  kQVeParseState fresh;
  fresh.skipWhiteSpace = s_.skipWhiteSpace;
  fresh.resolveEntities = s_.resolveEntities;
  fresh.resolveAttributeEntities = s_.resolveAttributeEntities;
  s_ = fresh;
  s_.attributes = kQVeNew<kQVeAttrList>();
  s_.stack = kQVeNew<kQVeContextStack>();
  if (s_.attributes == nullptr || s_.stack == nullptr || s_.attributes->Initialize() != kQVeCode::kOk) {
    releaseState(s_);
    // Without its lists the parser cannot go on; the next Parse resets again.
    s_.result = kQVeCode::kNoMemory;
    return kQVeCode::kNoMemory;
  }
  // A failing derived hook is kept as the result, so the next Parse also resets.
  const kQVeResult r = onReset();
  if (r != kQVeCode::kOk) s_.result = r;
  return r;
}

// Releases the current state and then each saved context along with its owner data.
void kQVeParser::Destroy() {
  releaseState(s_);
  for (auto*& slot : saved_) {
    if (slot != nullptr) {
      releaseState(slot->state);
      releaseOwner(*slot);
      kQVeDelete(slot);
      slot = nullptr;
    }
  }
}

// Keeps the code as the result and tells the handler only when a processor is present.
kQVeResult kQVeParser::reportError(kQVeResult code) {
  s_.result = code;
  if (hasProcessor()) onFatalError(code);
  return code;
}

// A handler asked to stop. The result becomes stopCode() and no fatal error is sent.
kQVeResult kQVeParser::stop() {
  s_.result = stopCode();
  return s_.result;
}

// Unknown entities reach the handler by name as entity data. Built-in and numeric references reach
// it as plain characters holding their replacement bytes.
int32_t kQVeParser::onReference(kQVeRefKind kind, const char* bytes, int32_t count, const char* name,
                                int32_t nameLength, int64_t offset) {
  if (kind == kQVeRefOther) return onEntityData(kQVeEntityOther, name, nameLength);
  return onCharacters(bytes, count, offset);
}

// The scanning loops keep their position in locals: the input is chars,
// which may alias the parser's own fields, so a field would be stored and
// loaded again for every byte.
bool kQVeParser::skipWhiteSpace() {
  const int64_t from = position_;
  const char* const in = input_;
  const int64_t end = end_;
  int64_t p = from;
  while (p < end && isSpace(in[p])) ++p;
  position_ = p;
  return p != from;
}

kQVeResult kQVeParser::Parse(const char* bytes, uint32_t length, bool lastChunk) {
  // A document goes on only when the last call ended with kMoreData. After kOk, an error or a
  // stop, the next call resets and starts a new document.
  if (s_.result == kQVeCode::kMoreData) {
    s_.result = kQVeCode::kOk;
  } else {
    const kQVeResult r = Reset();
    if (r != kQVeCode::kOk) return reportError(r);
  }
  if (!hasProcessor()) {
    s_.result = kQVeCode::kNoProcessor;
    return kQVeCode::kNoProcessor;
  }
  // A null pointer with length 0 is allowed, for example an empty final chunk that only sets
  // lastChunk.
  if (bytes == nullptr && length > 0) return reportError(kQVeCode::kBadArgument);
  input_ = bytes;
  position_ = 0;
  end_ = length;
  s_.lastChunk = lastChunk;
  // onStartDocument runs once per document, because the state leaves kStateFresh here.
  if (s_.state == kStateFresh) {
    s_.state = kStateBom;
    if (onStartDocument() != 0) return stop();
  }
  const kQVeResult r = scanXML();
  if (r == kQVeCode::kMoreData) {
    // consumed adds up the chunk lengths, so offsets reported as consumed plus position count from
    // the start of the document.
    s_.consumed += length;
    s_.result = kQVeCode::kMoreData;
    return r;
  }
  if (r != kQVeCode::kOk) return r;
  // scanXML returns kOk only on the last chunk, so an input with no element at all fails here with
  // kNoRoot.
  if (!s_.rootSeen) return reportError(kQVeCode::kNoRoot);
  if (onEndDocument() != 0) return stop();
  s_.result = kQVeCode::kOk;
  return kQVeCode::kOk;
}

// A byte-order mark is taken only at the start of a document, also when a
// chunk boundary splits it; elsewhere its bytes are text.
kQVeResult kQVeParser::scanBom() {
  static constexpr char kBom[] = "\xEF\xBB\xBF";
  // bomMatched carries over between chunks. A first chunk holding only the mark's first byte
  // returns kMoreData, and the next chunk goes on matching from the second byte.
  while (s_.bomMatched < 3 && position_ < end_) {
    if (input_[position_] != kBom[s_.bomMatched]) {
      if (s_.bomMatched == 0) break;
      return reportError(kQVeCode::kIllegalToken);
    }
    ++s_.bomMatched;
    ++position_;
  }
  if (s_.bomMatched > 0 && s_.bomMatched < 3) {
    if (!s_.lastChunk) return kQVeCode::kMoreData;
    return reportError(kQVeCode::kIllegalToken);
  }
  // An empty non-last chunk waits, so a mark at the start of the next chunk still counts as one.
  if (position_ == end_ && s_.bomMatched == 0 && !s_.lastChunk) return kQVeCode::kMoreData;
  s_.state = kStateSeek;
  s_.token = kQVeTokenSeek;
  return kQVeCode::kOk;
}

// Runs when no next token could start. An unfinished chunk asks for more; on the last chunk, a
// half-read "<…" or an element still open ends the document with kUnexpectedEnd.
kQVeResult kQVeParser::endOfInput() {
  if (!s_.lastChunk) return kQVeCode::kMoreData;
  // Markup cut after its '<', or elements left open.
  if (s_.state == kStatePartial || !s_.stack->empty()) return reportError(kQVeCode::kUnexpectedEnd);
  return kQVeCode::kOk;
}

// Maps the state the last chunk ended in to the error for that kind of token.
kQVeResult kQVeParser::unfinishedTokenError() const {
  switch (s_.state) {
    case kStateComment: return kQVeCode::kUnterminatedComment;
    case kStatePi: return kQVeCode::kUnterminatedPi;
    case kStateCdata: return kQVeCode::kUnterminatedCdata;
    case kStateDoctype: return kQVeCode::kUnterminatedDoctype;
    case kStateReference: return kQVeCode::kUnterminatedRef;
    default: return kQVeCode::kUnexpectedEnd;
  }
}

kQVeResult kQVeParser::scanXML() {
  if (s_.state == kStateBom) {
    const kQVeResult r = scanBom();
    if (r == kQVeCode::kMoreData) return kQVeCode::kMoreData;
    if (r != kQVeCode::kOk) return r;
  }
  for (;;) {
    // Any other state means a token was cut by the previous chunk's end, so handleToken resumes it
    // directly, without looking for a new one.
    if (s_.state == kStateSeek || s_.state == kStatePartial) {
      kQVeResult r = s_.state == kStatePartial ? continueNextToken() : getNextToken();
      if (r == kQVeCode::kMoreData) return endOfInput();
      if (r != kQVeCode::kOk) return r;
      if (!isLegalToken(s_.token)) return reportError(kQVeCode::kIllegalToken);
      r = beginToken();
      if (r != kQVeCode::kOk) return r;
    }
    const kQVeResult r = handleToken();
    if (r == kQVeCode::kMoreData) {
      if (!s_.lastChunk) return r;
      return reportError(unfinishedTokenError());
    }
    if (r != kQVeCode::kOk) return r;
    // previousToken drives the white-space rule in getNextToken and the ordering rules in
    // isLegalToken.
    s_.previousToken = s_.token;
    s_.token = kQVeTokenSeek;
    s_.state = kStateSeek;
  }
}

kQVeResult kQVeParser::getNextToken() {
  const bool inside = !s_.stack->empty();
  const bool afterText = s_.previousToken == kQVeTokenCharData || s_.previousToken == kQVeTokenReference;
  // Outside elements white space is always skipped. Inside, it is skipped only with skipWhiteSpace
  // set and only when the previous token was not text, so in "x &amp; y" the space after the
  // reference reaches onCharacters.
  if (!inside || (s_.skipWhiteSpace && !afterText)) skipWhiteSpace();
  if (position_ == end_) return kQVeCode::kMoreData;
  const char c = input_[position_];
  // '&' starts a reference token only when entities are resolved; otherwise scanCharData reads it
  // as text.
  if (c == '&' && s_.resolveEntities) {
    // The document-wide offset of the '&', used later when the reference is reported.
    s_.referenceOffset = s_.consumed + position_;
    ++position_;
    s_.token = kQVeTokenReference;
    return kQVeCode::kOk;
  }
  if (c == '<') {
    ++position_;
    s_.partialCount = 0;
    s_.state = kStatePartial;
    // Tags, by far the most markup, are told by the next byte alone.
    if (position_ < end_) {
      const char d = input_[position_];
      if (d == '/') {
        ++position_;
        s_.token = kQVeTokenEndTag;
        return kQVeCode::kOk;
      }
      if (d != '?' && d != '!') {
        s_.token = kQVeTokenStartTag;
        return kQVeCode::kOk;
      }
    }
    return continueNextToken();
  }
  // The byte is not consumed; scanCharData reads it as the first byte of the text.
  s_.token = kQVeTokenCharData;
  return kQVeCode::kOk;
}

kQVeResult kQVeParser::continueNextToken() {
  for (;;) {
    if (s_.partialCount == 0) {
      if (position_ == end_) return kQVeCode::kMoreData;
      const char c = input_[position_];
      if (c == '/') {
        ++position_;
        s_.token = kQVeTokenEndTag;
      } else if (c == '?') {
        ++position_;
        s_.token = kQVeTokenPi;
      } else if (c == '!') {
        ++position_;
        s_.partial[0] = '!';
        s_.partialCount = 1;
        continue;
      } else {
        // The position does not move, because this byte belongs to the element name.
        s_.token = kQVeTokenStartTag;  // the byte is the name's first
      }
      return kQVeCode::kOk;
    }
    // partial[0] is the '!', so only the bytes after it are classified. classifyMarkup decides
    // within seven bytes, so partial never holds more than eight.
    const int32_t kind = classifyMarkup(s_.partial + 1, s_.partialCount - 1);
    if (kind != 0) {
      s_.token = kind;
      s_.partialCount = 0;
      return kQVeCode::kOk;
    }
    if (position_ == end_) return kQVeCode::kMoreData;
    s_.partial[s_.partialCount++] = input_[position_++];
  }
}

// Before the root, text is never legal; only a start tag, PI, comment or (except straight after a
// DOCTYPE) a DOCTYPE is accepted. Inside elements, DOCTYPE and unknown markup are rejected.
bool kQVeParser::isLegalToken(int32_t t) const {
  if (!s_.rootSeen) {
    if (s_.previousToken == kQVeTokenDoctype) return t == kQVeTokenStartTag || t == kQVeTokenPi || t == kQVeTokenComment;
    return t == kQVeTokenStartTag || t == kQVeTokenDoctype || t == kQVeTokenPi || t == kQVeTokenComment;
  }
  // After the root has closed, only PIs, comments and the start tag that finishStartTag turns into
  // kSecondRoot get through.
  if (s_.stack->empty()) {
    if (t == kQVeTokenPi || t == kQVeTokenComment) return true;
    // A second top-level element is let through to be named as such when
    // its tag ends, except straight after the end tag of the first.
    return t == kQVeTokenStartTag && s_.previousToken != kQVeTokenEndTag;
  }
  switch (t) {
    case kQVeTokenStartTag:
    case kQVeTokenEndTag:
    case kQVeTokenCharData:
    case kQVeTokenPi:
    case kQVeTokenCdata:
    case kQVeTokenComment:
    case kQVeTokenReference:
      return true;
    default:
      return false;
  }
}

kQVeResult kQVeParser::beginToken() {
  switch (s_.token) {
    case kQVeTokenStartTag:
      s_.state = kStateTagName;
      s_.name.length = 0;
      s_.emptyElement = false;
      break;
    case kQVeTokenEndTag:
      // The open element is taken off the stack at once, so an end tag with nothing open fails
      // here as a mismatch.
      s_.closing = s_.stack->pop();
      if (s_.closing == nullptr) return reportError(kQVeCode::kEndTagMismatch);
      s_.closingMatched = 0;
      s_.state = kStateEndTagName;
      break;
    case kQVeTokenCharData: s_.state = kStateCharData; break;
    case kQVeTokenDoctype:
      // '>' ends the DOCTYPE until a '[' switches the terminator to ']'.
      s_.declarationTerminator = '>';
      s_.state = kStateDoctype;
      break;
    case kQVeTokenPi: s_.markerMatched = 0; s_.state = kStatePi; break;
    case kQVeTokenCdata: s_.markerMatched = 0; s_.state = kStateCdata; break;
    case kQVeTokenComment: s_.markerMatched = 0; s_.state = kStateComment; break;
    case kQVeTokenReference:
      s_.reference.length = 0;
      s_.state = kStateReference;
      break;
    default: return reportError(kQVeCode::kIllegalToken);
  }
  return kQVeCode::kOk;
}

kQVeResult kQVeParser::handleToken() {
  switch (s_.state) {
    case kStateCharData: return scanCharData();
    case kStateEndTagName:
    case kStateEndTagGt: return scanEndTag();
    case kStateComment: return scanMarkup("-->", 3, kQVeSkipComment);
    case kStatePi: return scanMarkup("?>", 2, kQVeSkipPi);
    case kStateCdata: return scanMarkup("]]>", 3, kQVeSkipCdata);
    case kStateDoctype: return scanDoctype();
    case kStateReference: return scanReference();
    // The remaining states, all inside a start tag, belong to scanStartTag.
    default: return scanStartTag();
  }
}

// A start tag that lies whole in the chunk, read in one pass: where its
// name and attributes are, found with the same rules as the scan below.
// False for anything else (the tag goes on in the next chunk, more
// attributes than fit here, or a fault for the scan below to report).
bool kQVeParser::readWholeStartTag(WholeStartTag& tag) const {
  // Example: for `a x="1" y='2'/>` this records the name span "a" and two attribute spans, sets
  // empty, and puts end just past the '>'. An attribute with no '=' returns false, leaving the
  // error to the state machine.
  const char* const in = input_;
  const int64_t end = end_;
  int64_t p = position_;
  tag.nameFrom = p;
  while (p < end && in[p] != '/' && in[p] != '>' && !isSpace(in[p])) ++p;
  tag.nameTo = p;
  tag.count = 0;
  for (;;) {
    while (p < end && isSpace(in[p])) ++p;
    if (p == end) return false;
    if (in[p] == '/' || in[p] == '>') break;
    if (tag.count == WholeStartTag::kAttributes) return false;
    WholeStartTag::Span& a = tag.attributes[tag.count++];
    a.nameFrom = p;
    while (p < end && in[p] != '=' && !isSpace(in[p])) ++p;
    a.nameTo = p;
    while (p < end && isSpace(in[p])) ++p;
    if (p == end || in[p] != '=') return false;
    ++p;
    while (p < end && isSpace(in[p])) ++p;
    if (p == end || (in[p] != '"' && in[p] != '\'')) return false;
    const char quote = in[p++];
    a.valueFrom = p;
    while (p < end && in[p] != quote) ++p;
    if (p == end) return false;
    a.valueTo = p++;
    // White space must part two attributes; anything else ends them.
    if (p == end) return false;
    if (!isSpace(in[p])) break;
  }
  while (p < end && isSpace(in[p])) ++p;
  // A '/' marks an empty element only when '>' follows at once; otherwise the check below returns
  // false.
  tag.empty = p < end && in[p] == '/';
  if (tag.empty) ++p;
  if (p == end || in[p] != '>') return false;
  tag.end = p + 1;
  return true;
}

kQVeResult kQVeParser::scanStartTag() {
  // The single pass is tried only at the very start of a tag. A tag resumed after a chunk break
  // already has name bytes, so it goes through the state machine.
  if (s_.state == kStateTagName && s_.name.length == 0) {
    WholeStartTag tag;
    if (readWholeStartTag(tag)) {
      if (bufferAppend(s_.name, input_ + tag.nameFrom, tag.nameTo - tag.nameFrom) != kQVeCode::kOk) {
        return reportError(kQVeCode::kNoMemory);
      }
      for (int32_t i = 0; i < tag.count; ++i) {
        const WholeStartTag::Span& a = tag.attributes[i];
        s_.currentAttribute = s_.attributes->getAttrObject();
        if (s_.currentAttribute == nullptr) return reportError(kQVeCode::kNoMemory);
        if (s_.currentAttribute->appendName(input_ + a.nameFrom, static_cast<uint32_t>(a.nameTo - a.nameFrom)) !=
                kQVeCode::kOk ||
            s_.currentAttribute->appendValue(input_ + a.valueFrom, static_cast<uint32_t>(a.valueTo - a.valueFrom)) !=
                kQVeCode::kOk) {
          return reportError(kQVeCode::kNoMemory);
        }
        // Attributes are finished in source order. A duplicate stops the tag at that attribute
        // with kDuplicateAttr.
        const kQVeResult r = finishAttribute();
        if (r != kQVeCode::kOk) return r;
      }
      s_.emptyElement = tag.empty;
      position_ = tag.end;
      return finishStartTag();
    }
  }
  for (;;) {
    switch (s_.state) {
      case kStateTagName: {
        const int64_t from = position_;
        while (position_ < end_) {
          const char c = input_[position_];
          if (c == '/' || c == '>' || isSpace(c)) break;
          ++position_;
        }
        if (bufferAppend(s_.name, input_ + from, position_ - from) != kQVeCode::kOk) {
          return reportError(kQVeCode::kNoMemory);
        }
        // The name may span chunks; bufferAppend adds each piece to s_.name.
        if (position_ == end_) return kQVeCode::kMoreData;
        s_.state = kStateAfterName;
        break;
      }
      case kStateAfterName: {
        skipWhiteSpace();
        if (position_ == end_) return kQVeCode::kMoreData;
        const char c = input_[position_];
        if (c == '/' || c == '>') {
          s_.state = kStateTagEnd;
          break;
        }
        // Takes a fresh attribute from the list's pool; finishAttribute later adds it to the list
        // or frees it.
        s_.currentAttribute = s_.attributes->getAttrObject();
        if (s_.currentAttribute == nullptr) return reportError(kQVeCode::kNoMemory);
        s_.state = kStateAttrName;
        break;
      }
      case kStateAttrName: {
        const int64_t from = position_;
        while (position_ < end_ && input_[position_] != '=' && !isSpace(input_[position_])) ++position_;
        if (s_.currentAttribute->appendName(input_ + from, static_cast<uint32_t>(position_ - from)) !=
            kQVeCode::kOk) {
          return reportError(kQVeCode::kNoMemory);
        }
        if (position_ == end_) return kQVeCode::kMoreData;
        s_.state = kStateExpectEq;
        break;
      }
      case kStateExpectEq:
        skipWhiteSpace();
        if (position_ == end_) return kQVeCode::kMoreData;
        if (input_[position_] != '=') return reportError(kQVeCode::kMissingEq);
        ++position_;
        s_.state = kStateExpectQuote;
        break;
      case kStateExpectQuote: {
        skipWhiteSpace();
        if (position_ == end_) return kQVeCode::kMoreData;
        const char c = input_[position_];
        if (c != '"' && c != '\'') return reportError(kQVeCode::kMissingQuote);
        s_.quote = c;
        ++position_;
        s_.state = kStateValue;
        break;
      }
      case kStateValue: {
        const int64_t from = position_;
        while (position_ < end_ && input_[position_] != s_.quote) ++position_;
        if (s_.currentAttribute->appendValue(input_ + from, static_cast<uint32_t>(position_ - from)) !=
            kQVeCode::kOk) {
          return reportError(kQVeCode::kNoMemory);
        }
        if (position_ == end_) return kQVeCode::kMoreData;
        ++position_;
        const kQVeResult r = finishAttribute();
        if (r != kQVeCode::kOk) return r;
        s_.state = kStateAfterValue;
        break;
      }
      // For `a="1"b="2"` the 'b' is not white space, so the state moves to TagEnd, then TagClose,
      // which reports kMissingGt.
      case kStateAfterValue:
        if (position_ == end_) return kQVeCode::kMoreData;
        // White space must part two attributes; anything else ends them.
        s_.state = isSpace(input_[position_]) ? kStateAfterName : kStateTagEnd;
        break;
      case kStateTagEnd:
        skipWhiteSpace();
        if (position_ == end_) return kQVeCode::kMoreData;
        // No white space is skipped between '/' and '>', so `<a / >` ends with kMissingGt.
        if (input_[position_] == '/') {
          ++position_;
          s_.emptyElement = true;
        }
        s_.state = kStateTagClose;
        break;
      case kStateTagClose:
        if (position_ == end_) return kQVeCode::kMoreData;
        if (input_[position_] != '>') return reportError(kQVeCode::kMissingGt);
        ++position_;
        return finishStartTag();
      default:
        return reportError(kQVeCode::kIllegalToken);
    }
  }
}

kQVeResult kQVeParser::finishAttribute() {
  kQVeAttr* a = s_.currentAttribute;
  // Both texts are zero-terminated for the handlers; the capacity always
  // keeps a byte beyond the length.
  if (a->appendName("", 0) != kQVeCode::kOk || a->appendValue("", 0) != kQVeCode::kOk) {
    return reportError(kQVeCode::kNoMemory);
  }
  a->name[a->nameLength] = '\0';
  a->value[a->valueLength] = '\0';
  // The value is scanned for '&' only when attribute entities are resolved.
  if (s_.resolveAttributeEntities && hasReference(a->value, a->valueLength)) {
    const kQVeResult r = replaceAttributeEntityRef(a);
    if (r != kQVeCode::kOk) return reportError(r);
  }
  // The pointer is cleared before the hand-over, so releaseState cannot free an attribute the list
  // now owns.
  s_.currentAttribute = nullptr;
  // On success the list keeps the attribute. On a duplicate name it is freed here.
  if (s_.attributes->addAttribute(a) != 0) {
    kQVeAttrFree(a);
    return reportError(kQVeCode::kDuplicateAttr);
  }
  return kQVeCode::kOk;
}

// Rewrites the value in place and returns the new length. "a&lt;b" (length 6) becomes "a<b"
// (length 3), "&foo;" stays as written, and an '&' with no later ';' fails the whole value with
// kUnterminatedRef.
kQVeResult kQVeResolveAttributeRefs(char* v, int32_t* length) {
  const int32_t n = *length;
  int32_t out = 0;
  int32_t i = 0;
  while (i < n) {
    if (v[i] != '&') {
      v[out++] = v[i++];
      continue;
    }
    int32_t semi = i + 1;
    while (semi < n && v[semi] != ';') ++semi;
    if (semi >= n) return kQVeCode::kUnterminatedRef;
    char bytes[8];
    int32_t count = 0;
    const kQVeRefKind kind = isBuiltInEntity(v + i + 1, semi - i - 1, bytes, &count);
    if (kind == kQVeRefBadChar) return kQVeCode::kBadCharRef;
    if (kind == kQVeRefOther) {
      // Unknown entities stay as they were written; out never passes i.
      std::memmove(v + out, v + i, static_cast<size_t>(semi + 1 - i));
      out += semi + 1 - i;
    } else {
      std::memcpy(v + out, bytes, static_cast<size_t>(count));
      out += count;
    }
    i = semi + 1;
  }
  *length = out;
  return kQVeCode::kOk;
}

kQVeResult kQVeParser::replaceAttributeEntityRef(kQVeAttr* a) {
  const kQVeResult r = kQVeResolveAttributeRefs(a->value, &a->valueLength);
  if (r == kQVeCode::kOk) a->value[a->valueLength] = '\0';
  return r;
}

kQVeResult kQVeParser::finishStartTag() {
  // The root was seen and nothing is open, so this is a second top-level element.
  if (s_.rootSeen && s_.stack->empty()) return reportError(kQVeCode::kSecondRoot);
  s_.rootSeen = true;
  if (onStartElement(s_.name.bytes, s_.name.length, *s_.attributes) != 0) return stop();
  // The list is emptied right after the handler returns, so the handler sees the attributes only
  // during its own call.
  s_.attributes->Clear();
  // An empty element gets its start and end events back to back and is never pushed. Any other
  // element pushes a copy of its name, so s_.name can be reused for the next tag.
  if (s_.emptyElement) {
    if (onEndElement(s_.name.bytes, s_.name.length) != 0) return stop();
  } else if (s_.stack->push(s_.name.bytes, s_.name.length) != kQVeCode::kOk) {
    return reportError(kQVeCode::kNoMemory);
  }
  if (s_.skipWhiteSpace) skipWhiteSpace();
  return kQVeCode::kOk;
}

// Compares the end tag with the popped name across chunks, using closingMatched as the count
// matched so far. With "item" open and a chunk ending after "</it", two bytes match and kMoreData
// follows; the next chunk checks "em".
kQVeResult kQVeParser::scanEndTag() {
  kQVeContextRecord* open = s_.closing;
  if (s_.state == kStateEndTagName) {
    const int64_t available = end_ - position_;
    const int32_t wanted = open->length - s_.closingMatched;
    const int32_t n = available < wanted ? static_cast<int32_t>(available) : wanted;
    const char* const in = input_ + position_;
    const char* const name = open->name + s_.closingMatched;
    for (int32_t i = 0; i < n; ++i) {
      if (in[i] != name[i]) {
        s_.closingMatched += i;
        position_ += i;
        return reportError(kQVeCode::kEndTagMismatch);
      }
    }
    s_.closingMatched += n;
    position_ += n;
    if (s_.closingMatched < open->length) return kQVeCode::kMoreData;
    s_.state = kStateEndTagGt;
  }
  // Once the name has matched, only white space may come before '>'. In "</itemx>" the 'x' gives
  // kMissingGt.
  skipWhiteSpace();
  if (position_ == end_) return kQVeCode::kMoreData;
  if (input_[position_] != '>') return reportError(kQVeCode::kMissingGt);
  ++position_;
  // closing is cleared before the handler runs, so a Reset or Destroy inside the handler does not
  // free the record that is still in use here.
  s_.closing = nullptr;
  const int32_t answer = onEndElement(open->name, open->length);
  // The handler may have reset or destroyed the parser's state meanwhile.
  if (s_.stack != nullptr) {
    s_.stack->recycle(open);
  } else {
    kQVeContextStack::freeRecord(open);
  }
  if (answer != 0) return stop();
  if (s_.skipWhiteSpace) skipWhiteSpace();
  return kQVeCode::kOk;
}

kQVeResult kQVeParser::scanCharData() {
  const int64_t from = position_;
  const char* const in = input_;
  const int64_t end = end_;
  // Without entity resolution the second stop byte is '<' again, so '&' stays ordinary text.
  const char amp = s_.resolveEntities ? '&' : '<';
  int64_t p = from;
  while (p < end && in[p] != '<' && in[p] != amp) ++p;
  position_ = p;
  // Empty runs are not reported. Each chunk piece of a text run is reported on its own, with its
  // document-wide offset.
  if (position_ > from &&
      onCharacters(input_ + from, static_cast<int32_t>(position_ - from), s_.consumed + from) != 0) {
    return stop();
  }
  return kQVeCode::kOk;
}

// The reported text starts after the opener consumed by continueNextToken and includes the closing
// marker. A non-last chunk that ends mid-markup reports its piece with completeType - 1; on the
// last chunk nothing partial is reported and scanXML raises the unfinished-token error.
kQVeResult kQVeParser::scanMarkup(const char* marker, int32_t markerLength, int32_t completeType) {
  const int64_t from = position_;
  while (position_ < end_) {
    s_.markerMatched = advanceMarker(marker, s_.markerMatched, input_[position_++]);
    if (s_.markerMatched == markerLength) {
      s_.markerMatched = 0;
      // White space after it is left to the next token's rules, which do
      // not depend on where the chunk ends.
      if (onSkippedText(completeType, input_ + from, static_cast<int32_t>(position_ - from)) != 0) return stop();
      return kQVeCode::kOk;
    }
  }
  if (!s_.lastChunk && position_ > from &&
      onSkippedText(completeType - 1, input_ + from, static_cast<int32_t>(position_ - from)) != 0) {
    return stop();
  }
  return kQVeCode::kMoreData;
}

// A '[' switches the terminator so that '>' inside the bracketed part, as in `<!DOCTYPE a
// [<!ENTITY x "y">]>`, does not end the declaration; ']' switches it back.
kQVeResult kQVeParser::scanDoctype() {
  const int64_t from = position_;
  while (position_ < end_) {
    const char c = input_[position_++];
    if (c == '[') {
      s_.declarationTerminator = ']';
    } else if (c == ']') {
      s_.declarationTerminator = '>';
    } else if (c == '>' && s_.declarationTerminator == '>') {
      if (onSkippedText(kQVeSkipDoctype, input_ + from, static_cast<int32_t>(position_ - from)) != 0) return stop();
      return kQVeCode::kOk;
    }
  }
  if (!s_.lastChunk && position_ > from &&
      onSkippedText(kQVeSkipDoctypePart, input_ + from, static_cast<int32_t>(position_ - from)) != 0) {
    return stop();
  }
  return kQVeCode::kMoreData;
}

// The reference name collects in s_.reference until ';', across chunks if needed.
kQVeResult kQVeParser::scanReference() {
  const int64_t from = position_;
  while (position_ < end_ && input_[position_] != ';') ++position_;
  if (bufferAppend(s_.reference, input_ + from, position_ - from) != kQVeCode::kOk) {
    return reportError(kQVeCode::kNoMemory);
  }
  if (position_ == end_) return kQVeCode::kMoreData;
  ++position_;
  char bytes[8];
  int32_t count = 0;
  const kQVeRefKind kind = isBuiltInEntity(s_.reference.bytes, s_.reference.length, bytes, &count);
  if (kind == kQVeRefBadChar) {
    // The result is set and the handler is told directly, instead of through reportError, and the
    // raw reference text also goes out as entity data.
    s_.result = kQVeCode::kBadCharRef;
    onFatalError(kQVeCode::kBadCharRef);
    onEntityData(kQVeEntityBadCharRef, s_.reference.bytes, s_.reference.length);
    return kQVeCode::kBadCharRef;
  }
  // A numeric reference is stamped with the offset just past its ';'; the other kinds with the
  // offset of their '&'.
  const int64_t offset = kind == kQVeRefChar ? s_.consumed + position_ : s_.referenceOffset;
  const int32_t answer = onReference(kind, bytes, count, s_.reference.bytes, s_.reference.length, offset);
  return answer != 0 ? stop() : kQVeCode::kOk;
}

// Returns the first free slot. It returns -1 when every slot is full and -2 when memory or
// saveOwner fails. The state struct's owning pointers move into the context, and they are nulled
// in s_ so that Reset does not free them.
int32_t kQVeParser::SaveContext() {
  int32_t slot = 0;
  while (slot < kSavedContexts && saved_[slot] != nullptr) ++slot;
  if (slot == kSavedContexts) return -1;
  auto* context = kQVeNew<kQVeThreadContextId>();
  if (context == nullptr) return -2;
  context->state = s_;
  if (!saveOwner(*context)) {
    kQVeDelete(context);
    return -2;
  }
  // The state now belongs to the context; start the parser afresh.
  s_.attributes = nullptr;
  s_.stack = nullptr;
  s_.currentAttribute = nullptr;
  s_.closing = nullptr;
  s_.name = kQVeBuffer{};
  s_.reference = kQVeBuffer{};
  // If the fresh state cannot be built, the half-built one is dropped and the saved state and
  // owner go back into the parser, leaving it as it was before the call.
  if (Reset() != kQVeCode::kOk) {
    releaseState(s_);
    s_ = context->state;
    restoreOwner(*context);
    kQVeDelete(context);
    return -2;
  }
  saved_[slot] = context;
  return slot;
}

// Drops the current state, restores the saved state and owner, and frees the slot. The restored
// state goes on with its own result, so a saved kMoreData document continues on the next Parse.
int32_t kQVeParser::Resume(int32_t slot) {
  if (slot < 0 || slot >= kSavedContexts || saved_[slot] == nullptr) {
    // The current document is given up; the next Parse starts afresh.
    s_.result = kQVeCode::kBadArgument;
    return -1;
  }
  kQVeThreadContextId* context = saved_[slot];
  saved_[slot] = nullptr;
  releaseState(s_);
  s_ = context->state;
  restoreOwner(*context);
  kQVeDelete(context);
  return 0;
}

// Clears the processor, user data and offset flag before the base defaults run.
kQVeResult kQVeXMLParser::Initialize() {
  userData_ = nullptr;
  processor_ = nullptr;
  offsetFlag_ = false;
  return kQVeParser::Initialize();
}

int32_t kQVeXMLParser::onStartDocument() { return processor_->startDocument(userData_); }

int32_t kQVeXMLParser::onStartElement(const char* name, int32_t length, kQVeAttrList& attributes) {
  return processor_->startElement(userData_, name, length, attributes);
}

int32_t kQVeXMLParser::onCharacters(const char* text, int32_t length, int64_t offset) {
  // With offsetFlag_ set, the offset goes to the processor narrowed to int32; otherwise the
  // overload without an offset is called.
  if (offsetFlag_) return processor_->characters(userData_, text, length, static_cast<int32_t>(offset));
  return processor_->characters(userData_, text, length);
}

int32_t kQVeXMLParser::onEndElement(const char* name, int32_t length) {
  return processor_->endElement(userData_, name, length);
}

int32_t kQVeXMLParser::onEndDocument() { return processor_->endDocument(userData_); }

int32_t kQVeXMLParser::onSkippedText(int32_t type, const char* text, int32_t length) {
  return processor_->skippedText(userData_, type, text, length);
}

int32_t kQVeXMLParser::onEntityData(int32_t type, const char* text, int32_t length) {
  return processor_->entityData(userData_, type, text, length);
}

void kQVeXMLParser::onFatalError(kQVeResult code) { processor_->fatalError(userData_, code); }

// The owner data are three plain fields, so saving them here cannot fail.
bool kQVeXMLParser::saveOwner(kQVeThreadContextId& context) {
  context.processor = processor_;
  context.userData = userData_;
  context.offsetFlag = offsetFlag_;
  return true;
}

void kQVeXMLParser::restoreOwner(const kQVeThreadContextId& context) {
  processor_ = context.processor;
  userData_ = context.userData;
  offsetFlag_ = context.offsetFlag;
}
