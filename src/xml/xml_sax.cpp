/*
 * Bridges the engine parser's callbacks to a DocumentHandler, and wraps the engine in a handle
 * whose memory comes from an Initializer. Parser::initialize builds a Holder and a ParserImplCore.
 * The core's Initialize constructs the engine in initializer memory, and its SetHandler installs a
 * fresh SaxDocumentHnadlerAdapter as the engine's processor. While parsing, the engine calls the
 * adapter, which turns each pointer-and-length pair into a String and hands the handler's answer
 * back to the engine. Teardown runs in reverse: adapter freed, engine destroyed and its block
 * returned, then the core and Holder freed.
 */
#include "xml/xml_sax.h"

namespace vyk::Xml::Sax {

int32_t SaxDocumentHnadlerAdapter::startDocument(void* userData) { return handler_->startDocument(userData); }

// The engine's attribute list is lent to listImpl_ for this one event, marked as borrowed. The
// pointer is cleared after the handler returns, so the adapter keeps no list between start tags.
// The String and AttributeList are locals, so the handler must not keep their addresses past the
// call.
int32_t SaxDocumentHnadlerAdapter::startElement(void* userData, const char* name, int32_t length,
                                                kQVeAttrList& attributes) {
  const String n(name, static_cast<uint32_t>(length));
  listImpl_.list = &attributes;
  listImpl_.borrowed = true;
  AttributeList temporary(&listImpl_);
  // The handler's answer goes back to the engine unchanged.
  const int32_t answer = handler_->startElement(userData, &n, &temporary);
  listImpl_.list = nullptr;
  return answer;
}

int32_t SaxDocumentHnadlerAdapter::characters(void* userData, const char* text, int32_t length) {
  const String t(text, static_cast<uint32_t>(length));
  return handler_->characters(userData, &t);
}

int32_t SaxDocumentHnadlerAdapter::endElement(void* userData, const char* name, int32_t length) {
  const String n(name, static_cast<uint32_t>(length));
  return handler_->endElement(userData, &n);
}

int32_t SaxDocumentHnadlerAdapter::endDocument(void* userData) { return handler_->endDocument(userData); }

int32_t SaxDocumentHnadlerAdapter::skippedText(void* userData, int32_t type, const char* text, int32_t length) {
  const String t(text, static_cast<uint32_t>(length));
  return handler_->skippedText(userData, type, &t);
}

int32_t SaxDocumentHnadlerAdapter::entityData(void* userData, int32_t type, const char* text, int32_t length) {
  const String t(text, static_cast<uint32_t>(length));
  return handler_->entityData(userData, type, &t);
}

// The engine's kQVeResult is converted to the front end's ResultType before the handler sees it.
int32_t SaxDocumentHnadlerAdapter::fatalError(void* userData, kQVeResult code) {
  return handler_->fatalError(userData, kQVeResultToResultType(code));
}

// A second call answers kAlreadyInitialized and leaves the existing engine alone. The engine is
// placement-constructed in an initializer block, so Terminate must run its destructor and return
// the block itself. If the engine's own Initialize fails, engine stays set, and Parser::initialize
// then calls terminate to undo it.
ResultType ParserImplCore::Initialize() {
  if (engine != nullptr) return Code::kAlreadyInitialized;
  void* block = allocateFrom(getInitializer(), sizeof(kQVeXMLParser));
  if (block == nullptr) return Code::kNoMemory;
  engine = ::new (block) kQVeXMLParser();
  return kQVeResultToResultType(engine->Initialize());
}

// The processor is detached before the old adapter is freed, so the engine never points at freed
// memory. A null handler leaves the engine with no processor and answers kOk.
ResultType ParserImplCore::SetHandler(DocumentHandler* handler) {
  if (engine == nullptr) return Code::kNotInitialized;
  engine->SetProcessor(nullptr);
  freeObject(adapter);
  adapter = nullptr;
  if (handler == nullptr) return Code::kOk;
  // Each call makes a new adapter; if that allocation fails, the engine is left with no processor.
  adapter = makeObject<SaxDocumentHnadlerAdapter>(getInitializer(), handler);
  if (adapter == nullptr) return Code::kNoMemory;
  engine->SetProcessor(adapter);
  engine->SetOffsetFlag(false);
  return Code::kOk;
}

// The order matches Initialize: adapter freed, the engine's Destroy, its explicit destructor, then
// the raw block back to the allocator. engine is nulled, so a second call answers kNotInitialized.
ResultType ParserImplCore::Terminate() {
  if (engine == nullptr) return Code::kNotInitialized;
  freeObject(adapter);
  adapter = nullptr;
  engine->Destroy();
  engine->~kQVeXMLParser();
  deallocateTo(getInitializerImpl(), engine);
  engine = nullptr;
  return Code::kOk;
}

// -1 stands for no engine; otherwise this is the engine's own answer.
int32_t ParserImplCore::SaveContext() { return engine != nullptr ? engine->SaveContext() : -1; }

ResultType ParserImplCore::Resume(int32_t slot) {
  if (engine == nullptr) return Code::kNotInitialized;
  // The slot is narrowed to uint8_t, so only its low 8 bits reach the engine: 257 arrives as 1.
  // Any non-zero engine answer becomes kBadArgument.
  return engine->Resume(static_cast<uint8_t>(slot)) == 0 ? Code::kOk : Code::kBadArgument;
}

// Destroying a live handle tears the parser down through terminate.
Parser::~Parser() {
  if (holder_ != nullptr) terminate();
}

ResultType Parser::initialize(const Initializer* initializer) {
  if (holder_ != nullptr) return Code::kAlreadyInitialized;
  if (initializer == nullptr || !initializer->isActive()) return Code::kNotInitialized;
  // Holder is a plain struct placed in raw initializer memory without being constructed; both
  // fields are assigned before anything reads them.
  auto* holder = static_cast<Holder*>(allocateFrom(initializer, sizeof(Holder)));
  if (holder == nullptr) return Code::kNoMemory;
  holder->initializer = initializer;
  holder->core = makeObject<ParserImplCore>(initializer);
  if (holder->core == nullptr) {
    // Returned through the initializer's parameter, the same route terminate uses.
    deallocateTo(initializer->getParameter(), holder);
    return Code::kNoMemory;
  }
  // holder_ is set before the engine is initialized, so terminate can undo the partial setup when
  // that step fails.
  holder_ = holder;
  const ResultType r = holder_->core->Initialize();
  // A parser that could not be made leaves the handle as it was: empty.
  if (r < 0) terminate();
  return r;
}

ResultType Parser::terminate() {
  if (holder_ == nullptr) return Code::kNotInitialized;
  const ResultType r = holder_->core->Terminate();
  // The parameter is read before the Holder is returned, because the Holder holds the initializer.
  // freeObject(core) runs ~ParserImplCore, whose Terminate then finds no engine and does nothing.
  const InitParameter* parameter = holder_->initializer->getParameter();
  freeObject(holder_->core);
  deallocateTo(parameter, holder_);
  holder_ = nullptr;
  // A core whose engine parser was never made has nothing to terminate.
  return r == Code::kNotInitialized ? Code::kOk : r;
}

// Any error from SetHandler, such as kNoMemory, is dropped; without a Holder the call does
// nothing.
void Parser::setDocumentHandler(DocumentHandler* handler) {
  if (holder_ != nullptr) holder_->core->SetHandler(handler);
}

void Parser::setUserData(void* userData) {
  if (engine() != nullptr) engine()->SetUserData(userData);
}

ResultType Parser::parse(const String* chunk, bool last) {
  if (engine() == nullptr) return Code::kNotInitialized;
  // An empty chunk is refused, so the final call with last set must carry at least one byte.
  if (chunk == nullptr || chunk->getText() == nullptr || chunk->getLength() == 0) return Code::kBadArgument;
  return kQVeResultToResultType(engine()->Parse(chunk->getText(), chunk->getLength(), last));
}

ResultType Parser::reset() {
  if (engine() == nullptr) return Code::kNotInitialized;
  return kQVeResultToResultType(engine()->Reset());
}

void Parser::setSkipIgnorableWhiteSpace(bool on) {
  if (engine() != nullptr) engine()->SkipIgnorableWhiteSpace(on);
}

// One switch drives entity resolution in both text and attribute values.
void Parser::setResolveEntity(bool on) {
  if (engine() == nullptr) return;
  engine()->SetResolveEntity(on);
  engine()->SetResolveAttributeEntity(on);
}

}  // namespace vyk::Xml::Sax
