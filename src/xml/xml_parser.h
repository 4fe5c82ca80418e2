// The XML engine's incremental tokenizer (kQVeParser) and the SAX driver
// over it (kQVeXMLParser).  A document arrives in chunks; the parser stops
// at the end of any chunk and resumes with the next one where it stopped.
// Nesting is kept on a heap stack, never on the call stack.
#pragma once

#include <cstdint>

#include "xml/attr_list.h"
#include "xml/result_codes.h"

// Tokens: the kind of markup at the current position.
enum kQVeToken : int32_t {
  kQVeTokenNone = 0,
  kQVeTokenStartTag = 1,
  kQVeTokenEndTag = 2,
  kQVeTokenCharData = 3,
  kQVeTokenDoctype = 4,
  kQVeTokenPi = 6,
  kQVeTokenCdata = 8,
  kQVeTokenComment = 10,
  kQVeTokenUnknownMarkup = 12,
  kQVeTokenSeek = 14,
  kQVeTokenReference = 15,
};

// skippedText types: the partial fragment of a markup is one below its rest.
enum kQVeSkippedType : int32_t {
  kQVeSkipDoctypePart = 4,
  kQVeSkipDoctype = 5,
  kQVeSkipPiPart = 6,
  kQVeSkipPi = 7,
  kQVeSkipCdataPart = 8,
  kQVeSkipCdata = 9,
  kQVeSkipCommentPart = 10,
  kQVeSkipComment = 11,
};

// entityData types.
constexpr int32_t kQVeEntityOther = 5;
constexpr int32_t kQVeEntityBadCharRef = 7;

// Classification of a reference name (isBuiltInEntity): 0..4 built-ins,
// 5 another entity, 6 a good character reference, 7 a bad one.
enum kQVeRefKind : int32_t {
  kQVeRefAmp = 0,
  kQVeRefQuot = 1,
  kQVeRefLt = 2,
  kQVeRefGt = 3,
  kQVeRefApos = 4,
  kQVeRefOther = 5,
  kQVeRefChar = 6,
  kQVeRefBadChar = 7,
};
// out receives the replacement bytes (up to 4) for kinds 0..4 and 6.
kQVeRefKind isBuiltInEntity(const char* name, int32_t length, char out[8], int32_t* outLength);

// Resolves the references of an attribute value in place, which never makes
// it longer: built-ins and good character references become their bytes,
// other entities stay as written.
kQVeResult kQVeResolveAttributeRefs(char* value, int32_t* length);

class kQVeXMLProcessor {
 public:
  virtual ~kQVeXMLProcessor() = default;
  virtual int32_t startDocument(void* userData) = 0;
  virtual int32_t startElement(void* userData, const char* name, int32_t length, kQVeAttrList& attributes) = 0;
  virtual int32_t characters(void* userData, const char* text, int32_t length) = 0;
  virtual int32_t endElement(void* userData, const char* name, int32_t length) = 0;
  virtual int32_t endDocument(void* userData) = 0;
  virtual int32_t skippedText(void* userData, int32_t type, const char* text, int32_t length) = 0;
  virtual int32_t entityData(void* userData, int32_t type, const char* text, int32_t length) = 0;
  virtual int32_t dataType(void*, int32_t, const void*, int32_t) { return 0; }
  virtual int32_t fatalError(void* userData, kQVeResult code) = 0;
  virtual int32_t characters(void*, const char*, int32_t, int32_t) { return 0; }
};

struct kQVeContextRecord {
  char* name;
  int32_t length;
  kQVeContextRecord* next;
  int32_t capacity;  // bytes of name
};

// The open elements.  Records of closed elements are kept for the next
// start tags (an element costs no allocation once the depth has been
// reached), and freed with the stack.
struct kQVeContextStack {
  kQVeResult push(const char* name, int32_t length);
  kQVeContextRecord* pop();
  // Takes back a popped record for reuse.
  void recycle(kQVeContextRecord* record);
  bool empty() const { return top == nullptr; }
  void Destroy();
  static void freeRecord(kQVeContextRecord* record);

  kQVeContextRecord* top = nullptr;
  kQVeContextRecord* spare = nullptr;
};

struct kQVeBuffer {
  char* bytes = nullptr;
  int32_t length = 0;
  int32_t capacity = 0;
};

// Everything that one document's parse carries from chunk to chunk; a saved
// context is one of these moved aside.
struct kQVeParseState {
  bool skipWhiteSpace = true;
  bool resolveEntities = false;
  bool resolveAttributeEntities = false;
  int32_t state = 0;
  int32_t token = kQVeTokenNone;
  int32_t previousToken = kQVeTokenNone;
  char partial[8] = {};
  int32_t partialCount = 0;
  char declarationTerminator = '>';
  int32_t markerMatched = 0;
  int32_t bomMatched = 0;
  bool lastChunk = false;
  bool rootSeen = false;
  char quote = 0;
  bool emptyElement = false;
  kQVeBuffer name;
  kQVeBuffer reference;
  kQVeContextStack* stack = nullptr;
  kQVeAttrList* attributes = nullptr;
  kQVeAttr* currentAttribute = nullptr;
  kQVeContextRecord* closing = nullptr;  // element whose end tag is being read
  int32_t closingMatched = 0;
  int64_t referenceOffset = 0;
  kQVeResult result = kQVeCode::kOk;
  int64_t consumed = 0;
};

struct kQVeThreadContextId {
  kQVeParseState state;
  kQVeXMLProcessor* processor = nullptr;
  void* userData = nullptr;
  bool offsetFlag = false;
  void* ownerState = nullptr;  // what a back end other than events keeps
};

class kQVeParser {
 public:
  static constexpr int32_t kSavedContexts = 16;

  kQVeParser() = default;
  virtual ~kQVeParser();
  kQVeParser(const kQVeParser&) = delete;
  kQVeParser& operator=(const kQVeParser&) = delete;

  kQVeResult Initialize();
  kQVeResult Reset();
  void Destroy();
  void SkipIgnorableWhiteSpace(bool on) { s_.skipWhiteSpace = on; }
  void SetResolveEntity(bool on) { s_.resolveEntities = on; }
  void SetResolveAttributeEntity(bool on) { s_.resolveAttributeEntities = on; }

  // One chunk: 0 at the end of a good document, 0x80850100 when more input
  // is needed, else an error code (already reported through fatalError).
  kQVeResult Parse(const char* bytes, uint32_t length, bool lastChunk);
  int32_t SaveContext();
  int32_t Resume(int32_t slot);
  kQVeResult reportError(kQVeResult code);
  kQVeResult result() const { return s_.result; }

 protected:
  // What the driver does with the tokens.
  virtual bool hasProcessor() const = 0;
  virtual int32_t onStartDocument() = 0;
  virtual int32_t onStartElement(const char* name, int32_t length, kQVeAttrList& attributes) = 0;
  virtual int32_t onCharacters(const char* text, int32_t length, int64_t offset) = 0;
  virtual int32_t onEndElement(const char* name, int32_t length) = 0;
  virtual int32_t onEndDocument() = 0;
  virtual int32_t onSkippedText(int32_t type, const char* text, int32_t length) = 0;
  virtual int32_t onEntityData(int32_t type, const char* text, int32_t length) = 0;
  virtual void onFatalError(kQVeResult code) = 0;
  // A resolved reference in content: built-ins (0-4) and good character
  // references (6) come with their bytes, other names (5) with the name.
  virtual int32_t onReference(kQVeRefKind kind, const char* bytes, int32_t count, const char* name,
                              int32_t nameLength, int64_t offset);
  // Called at the end of every Reset: a new document begins.
  virtual kQVeResult onReset() { return kQVeCode::kOk; }
  // The code a parse stops with when an event answers non-zero.
  virtual kQVeResult stopCode() { return kQVeCode::kHandlerStop; }
  // Moves the back end's own state into a context (false: out of memory),
  // puts it back, or frees it with a context that is never resumed.
  virtual bool saveOwner(kQVeThreadContextId&) { return true; }
  virtual void restoreOwner(const kQVeThreadContextId&) {}
  virtual void releaseOwner(kQVeThreadContextId&) {}

 private:
  kQVeResult scanXML();
  kQVeResult scanBom();
  kQVeResult getNextToken();
  kQVeResult continueNextToken();
  bool isLegalToken(int32_t token) const;
  kQVeResult beginToken();
  kQVeResult handleToken();
  // Where the parts of a start tag lie in the chunk.
  struct WholeStartTag {
    static constexpr int32_t kAttributes = 16;
    struct Span {
      int64_t nameFrom, nameTo, valueFrom, valueTo;
    };
    int64_t nameFrom, nameTo, end;
    bool empty;
    int32_t count;
    Span attributes[kAttributes];
  };
  bool readWholeStartTag(WholeStartTag& tag) const;
  kQVeResult scanStartTag();
  kQVeResult finishAttribute();
  kQVeResult finishStartTag();
  kQVeResult scanEndTag();
  kQVeResult scanCharData();
  kQVeResult scanMarkup(const char* marker, int32_t markerLength, int32_t completeType);
  kQVeResult scanDoctype();
  kQVeResult scanReference();
  kQVeResult replaceAttributeEntityRef(kQVeAttr* attribute);
  kQVeResult endOfInput();
  kQVeResult unfinishedTokenError() const;
  kQVeResult stop();
  bool skipWhiteSpace();
  void releaseState(kQVeParseState& state);

  kQVeThreadContextId* saved_[kSavedContexts] = {};
  kQVeParseState s_;
  const char* input_ = nullptr;
  int64_t position_ = 0;
  int64_t end_ = 0;
};

class kQVeXMLParser : public kQVeParser {
 public:
  kQVeResult Initialize();
  void SetProcessor(kQVeXMLProcessor* processor) { processor_ = processor; }
  kQVeXMLProcessor* GetProcessor() const { return processor_; }
  void SetUserData(void* userData) { userData_ = userData; }
  void SetOffsetFlag(bool on) { offsetFlag_ = on; }

 protected:
  bool hasProcessor() const override { return processor_ != nullptr; }
  int32_t onStartDocument() override;
  int32_t onStartElement(const char* name, int32_t length, kQVeAttrList& attributes) override;
  int32_t onCharacters(const char* text, int32_t length, int64_t offset) override;
  int32_t onEndElement(const char* name, int32_t length) override;
  int32_t onEndDocument() override;
  int32_t onSkippedText(int32_t type, const char* text, int32_t length) override;
  int32_t onEntityData(int32_t type, const char* text, int32_t length) override;
  void onFatalError(kQVeResult code) override;
  bool saveOwner(kQVeThreadContextId& context) override;
  void restoreOwner(const kQVeThreadContextId& context) override;

 private:
  void* userData_ = nullptr;
  kQVeXMLProcessor* processor_ = nullptr;
  bool offsetFlag_ = false;
};
