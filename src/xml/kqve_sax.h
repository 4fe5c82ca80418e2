// vyk::kQVe: the compact SAX front end over the engine's parser.  It needs
// no vyk::Xml initializer: each initialised parser counts as one engine user
// and allocates through the engine's allocator hooks.
#pragma once

#include <cstdint>

#include "xml/alloc_hooks.h"
#include "xml/attr_list.h"
#include "xml/kqve_attr.h"
#include "xml/result_codes.h"
#include "xml/xml_parser.h"

namespace vyk::kQVe {

namespace SAX {
class SaxDocumentHnadlerAdapter;
}  // namespace SAX

// Two words copied into ParserImpl::initWords by Parser::Initialize when a parameter is given.
struct InitParam {
  uint32_t words[2];
};

// Holds the engine attribute list an AttributeList works through, and whether that list belongs to
// someone else. Copying is disabled so that two holders never destroy one list.
class AttributeListImpl : public Object {
 public:
  AttributeListImpl() = default;
  AttributeListImpl(kQVeAttrList* engineList, bool isBorrowed) : list(engineList), borrowed(isBorrowed) {}
  ~AttributeListImpl() override;
  AttributeListImpl(const AttributeListImpl&) = delete;
  AttributeListImpl& operator=(const AttributeListImpl&) = delete;

  kQVeAttrList* list = nullptr;
  // True when the list is the engine's; the destructor then leaves it alone.
  bool borrowed = false;
};

// Default-built, it owns a fresh engine list. Built over an engine list or by the adapter, it only
// wraps one. Members answer null, 0 or kNotInitialized when there is no list.
class AttributeList {
 public:
  AttributeList();
  explicit AttributeList(const kQVeAttrList& engineList);
  virtual ~AttributeList();
  AttributeList(const AttributeList&) = delete;
  AttributeList& operator=(const AttributeList&) = delete;

  Result_t Initialize();
  // On a borrowed list (the one a start-element event gets) this only
  // forgets the list: the parser still owns it.
  Result_t Terminate();
  Attr* GetAttribute(const char* name, uint32_t nameLength) const;
  Attr* GetAttribute(int32_t index) const;
  int32_t GetLength() const;
  Result_t AddAttribute(const char* name, const char* value);
  void Clear();

 private:
  friend class SAX::SaxDocumentHnadlerAdapter;
  // A wrapper over an implementation that someone else keeps.
  struct Borrowed {};
  // With ownsImpl_ false, the destructor never deletes the adapter's reused implementation.
  AttributeList(Borrowed, AttributeListImpl* impl) : impl_(impl), ownsImpl_(false) {}
  AttributeListImpl* impl_ = nullptr;
  bool ownsImpl_ = true;
};

namespace SAX {

// Callbacks the user implements; each answers an int32_t that goes back to the engine. dataType
// and the four-argument characters have defaults answering 0, so handlers override them only to
// receive those events.
class DocumentHandler {
 public:
  virtual ~DocumentHandler() = default;
  virtual int32_t startDocument(void* userData) = 0;
  virtual int32_t startElement(void* userData, const char* name, int32_t length, AttributeList& attributes) = 0;
  virtual int32_t characters(void* userData, const char* text, int32_t length) = 0;
  virtual int32_t endElement(void* userData, const char* name, int32_t length) = 0;
  virtual int32_t endDocument(void* userData) = 0;
  virtual int32_t skippedText(void* userData, int32_t type, const char* text, int32_t length) = 0;
  virtual int32_t entityData(void* userData, int32_t type, const char* text, int32_t length) = 0;
  virtual int32_t dataType(void*, int32_t, const void*, int32_t) { return 0; }
  virtual int32_t fatalError(void* userData, Result_t code) = 0;
  virtual int32_t characters(void*, const char*, int32_t, int32_t) { return 0; }
};

// Engine processor that forwards each event to handler_. Every callback calls through handler_
// without a null check, so a handler must be set before parsing.
class SaxDocumentHnadlerAdapter : public kQVeXMLProcessor {
 public:
  explicit SaxDocumentHnadlerAdapter(DocumentHandler* handler) : handler_(handler) {}
  void setHandler(DocumentHandler* handler) { handler_ = handler; }
  using kQVeXMLProcessor::characters;
  int32_t startDocument(void* userData) override;
  int32_t startElement(void* userData, const char* name, int32_t length, kQVeAttrList& attributes) override;
  int32_t characters(void* userData, const char* text, int32_t length) override;
  int32_t endElement(void* userData, const char* name, int32_t length) override;
  int32_t endDocument(void* userData) override;
  int32_t skippedText(void* userData, int32_t type, const char* text, int32_t length) override;
  int32_t entityData(void* userData, int32_t type, const char* text, int32_t length) override;
  int32_t fatalError(void* userData, kQVeResult code) override;
  int32_t characters(void* userData, const char* text, int32_t length, int32_t offset) override;

 private:
  DocumentHandler* handler_;
  AttributeListImpl listImpl_;  // reused for every start tag: no allocation mid-parse
};

// Owns the engine parser and the adapter that relays its events. adapter stays null until a
// non-null handler is installed.
class ParserImpl : public Object {
 public:
  ParserImpl();
  ~ParserImpl() override;
  ParserImpl(const ParserImpl&) = delete;
  ParserImpl& operator=(const ParserImpl&) = delete;

  Result_t SetHandler(DocumentHandler* handler);
  Result_t SetHandler2(DocumentHandler* handler);
  Result_t Terminate();

  // Made in the constructor from the manager's blocks. It is null if that allocation fails, and
  // each Parser call that uses the engine checks for that.
  kQVeXMLParser* engine = nullptr;
  uint32_t initWords[2] = {0, 0};
  SaxDocumentHnadlerAdapter* adapter = nullptr;

 private:
  // The adapter lives inside the implementation, so installing a handler
  // cannot fail for lack of memory.
  SaxDocumentHnadlerAdapter adapterStorage_{nullptr};
  Result_t install(DocumentHandler* handler, bool offsets);
};

// Initialize must come first. Before it and after Terminate, calls do nothing or answer
// kNotInitialized or -1, except that SetHandler2 answers kOk.
class Parser {
 public:
  Parser() = default;
  virtual ~Parser();
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  Result_t Initialize(const InitParam* parameter);
  void SetHandler(DocumentHandler* handler);
  Result_t SetHandler2(DocumentHandler* handler);
  void SetUserData(void* userData);
  Result_t Parse(const char* bytes, uint32_t length, bool last);
  Result_t Reset();
  int32_t SaveContext();
  Result_t Resume(int32_t slot);
  void SkipIgnorableWhiteSpace(bool on);
  void SetResolveEntity(bool on);
  void SetResolveAttributeEntity(bool on);
  Result_t Terminate();

 private:
  // Null before Initialize and after Terminate. While it is set, this parser is counted as one
  // engine user.
  ParserImpl* impl_ = nullptr;
};

}  // namespace SAX
}  // namespace vyk::kQVe
