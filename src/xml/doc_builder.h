// The document builder: the engine's tokenizer with a back end that appends
// every token to a compact document instead of raising events.
#pragma once

#include <cstdint>

#include "xml/doc_store.h"
#include "xml/node_stack.h"
#include "xml/xml_parser.h"

class kQVeXMLToD : public kQVeParser {
 public:
  kQVeXMLToD() = default;
  ~kQVeXMLToD() override;

  kQVeResult Initialize();
  void Destroy();
  // The finished document, handed over: the caller destroys it with
  // kQVeDoc::Destroy and frees it with kQVeDelete.
  kQVeDoc* takeDocument();
  kQVeDoc* document() const { return doc_; }
  kQVeResult processCharData(const char* bytes, int32_t length);

 protected:
  bool hasProcessor() const override { return true; }
  int32_t onStartDocument() override { return 0; }
  int32_t onStartElement(const char* name, int32_t length, kQVeAttrList& attributes) override;
  int32_t onCharacters(const char* text, int32_t length, int64_t offset) override;
  int32_t onEndElement(const char* name, int32_t length) override;
  int32_t onEndDocument() override { return 0; }
  int32_t onSkippedText(int32_t type, const char* text, int32_t length) override;
  int32_t onEntityData(int32_t type, const char* text, int32_t length) override;
  void onFatalError(kQVeResult code) override;
  int32_t onReference(kQVeRefKind kind, const char* bytes, int32_t count, const char* name, int32_t nameLength,
                      int64_t offset) override;
  kQVeResult onReset() override;
  kQVeResult stopCode() override { return buildError_; }
  bool saveOwner(kQVeThreadContextId& context) override;
  void restoreOwner(const kQVeThreadContextId& context) override;
  void releaseOwner(kQVeThreadContextId& context) override;

 private:
  int32_t fail(kQVeResult code);
  void dropDocument();

  bool skipMarkup_ = false;
  kQVeDoc* doc_ = nullptr;
  kQVeNode currentParent_ = 0;
  bool markupOpen_ = false;
  uint32_t openMarkup_ = 0;
  bool textOpen_ = false;
  uint32_t currentText_ = 0;
  kQVeWordStack parents_;  // the parents of the open elements
  kQVeResult buildError_ = kQVeCode::kNoMemory;
};

// Builds the document of a whole text in one pass straight into the store,
// with references resolved and ignorable white space skipped.  False, with
// nothing built, for whatever it leaves to the tokenizer: every fault, which
// the tokenizer then reports, an empty element or attribute name, and a
// failed allocation.  Where it answers true the document, its status
// included, is the one kQVeXMLToD builds.
bool kQVeBuildPlain(const char* bytes, uint32_t length, kQVeDoc** document);
