/*
 * Wraps the engine parser behind Parser and relays its events to a user DocumentHandler through
 * SaxDocumentHnadlerAdapter. Parser::Initialize counts one engine user, builds a ParserImpl that
 * makes the engine from the manager's blocks, and starts it. SetHandler or SetHandler2 then
 * installs the adapter that ParserImpl holds inline, and Parse feeds bytes through. For each start
 * tag the adapter points its one reused AttributeListImpl at the engine's attribute list and hands
 * the handler a non-owning AttributeList over it. Terminate destroys the engine, frees the
 * implementation and drops the user count; the destructor calls it.
 */
#include "xml/kqve_sax.h"

#include "xml/mem_manager.h"

namespace vyk::kQVe {

// A borrowed list belongs to the parser, so only a list this implementation made is destroyed and
// given back to the manager.
AttributeListImpl::~AttributeListImpl() {
  if (list != nullptr && !borrowed) {
    list->Destroy();
    kQVeDelete(list);
  }
}

// The default list is made from the manager's blocks. If either allocation fails, Initialize later
// answers kNotInitialized.
AttributeList::AttributeList() : impl_(new (std::nothrow) AttributeListImpl()) {
  if (impl_ != nullptr) impl_->list = kQVeNew<kQVeAttrList>();
}

// The list is marked borrowed, so neither Terminate nor the destructor destroys the engine's list.
AttributeList::AttributeList(const kQVeAttrList& engineList)
    : impl_(new (std::nothrow) AttributeListImpl(const_cast<kQVeAttrList*>(&engineList), true)) {}

AttributeList::~AttributeList() {
  if (ownsImpl_) delete impl_;
}

Result_t AttributeList::Initialize() {
  if (impl_ == nullptr || impl_->list == nullptr) return Code::kNotInitialized;
  return kQVeResultToResult_t(impl_->list->Initialize());
}

Result_t AttributeList::Terminate() {
  if (impl_ == nullptr) return Code::kOk;
  if (impl_->list == nullptr) return Code::kNotInitialized;
  // A borrowed list is only forgotten. Afterwards queries answer null or 0, and Initialize answers
  // kNotInitialized.
  if (impl_->borrowed) {
    impl_->list = nullptr;
    return Code::kOk;
  }
  // The owned list is destroyed but its pointer is kept, so the destructor still gives it back to
  // the manager.
  impl_->list->Destroy();
  return Code::kOk;
}

Attr* AttributeList::GetAttribute(const char* name, uint32_t nameLength) const {
  if (impl_ == nullptr || impl_->list == nullptr) return nullptr;
  kQVeAttr* a = impl_->list->GetAttribute(name, nameLength);
  // Answers the view each engine record carries of itself. The Attr is part of that record, so it
  // lives only as long as the record.
  return a != nullptr ? &a->view : nullptr;
}

Attr* AttributeList::GetAttribute(int32_t index) const {
  if (impl_ == nullptr || impl_->list == nullptr) return nullptr;
  kQVeAttr* a = impl_->list->GetAttribute(index);
  return a != nullptr ? &a->view : nullptr;
}

int32_t AttributeList::GetLength() const {
  return (impl_ != nullptr && impl_->list != nullptr) ? impl_->list->Length() : 0;
}

Result_t AttributeList::AddAttribute(const char* name, const char* value) {
  if (impl_ == nullptr || impl_->list == nullptr) return Code::kNotInitialized;
  // A list that was never initialised has no pool to take records from.
  if (impl_->list->pool == nullptr) return Code::kNotInitialized;
  return kQVeResultToResult_t(impl_->list->AddAttribute(name, value));
}

void AttributeList::Clear() {
  if (impl_ != nullptr && impl_->list != nullptr) impl_->list->Clear();
}

namespace SAX {

int32_t SaxDocumentHnadlerAdapter::startDocument(void* userData) { return handler_->startDocument(userData); }

int32_t SaxDocumentHnadlerAdapter::startElement(void* userData, const char* name, int32_t length,
                                                kQVeAttrList& attributes) {
  // The reused implementation is pointed at the engine's list for this call only and marked
  // borrowed. The pointer is cleared once the handler returns, so nothing refers to the list past
  // the event.
  listImpl_.list = &attributes;
  listImpl_.borrowed = true;
  AttributeList wrapper(AttributeList::Borrowed{}, &listImpl_);
  const int32_t answer = handler_->startElement(userData, name, length, wrapper);
  listImpl_.list = nullptr;
  return answer;
}

int32_t SaxDocumentHnadlerAdapter::characters(void* userData, const char* text, int32_t length) {
  return handler_->characters(userData, text, length);
}

int32_t SaxDocumentHnadlerAdapter::endElement(void* userData, const char* name, int32_t length) {
  return handler_->endElement(userData, name, length);
}

int32_t SaxDocumentHnadlerAdapter::endDocument(void* userData) { return handler_->endDocument(userData); }

int32_t SaxDocumentHnadlerAdapter::skippedText(void* userData, int32_t type, const char* text, int32_t length) {
  return handler_->skippedText(userData, type, text, length);
}

int32_t SaxDocumentHnadlerAdapter::entityData(void* userData, int32_t type, const char* text, int32_t length) {
  return handler_->entityData(userData, type, text, length);
}

int32_t SaxDocumentHnadlerAdapter::fatalError(void* userData, kQVeResult code) {
  // Engine result codes are converted to Result_t before they reach the handler.
  return handler_->fatalError(userData, kQVeResultToResult_t(code));
}

int32_t SaxDocumentHnadlerAdapter::characters(void* userData, const char* text, int32_t length, int32_t offset) {
  return handler_->characters(userData, text, length, offset);
}

ParserImpl::ParserImpl() : engine(kQVeNew<kQVeXMLParser>()) {}

ParserImpl::~ParserImpl() {
  if (engine != nullptr) {
    engine->Destroy();
    kQVeDelete(engine);
  }
}

Result_t ParserImpl::install(DocumentHandler* handler, bool offsets) {
  if (engine == nullptr) return Code::kNotInitialized;
  // The old adapter is unhooked first, so a null handler leaves the engine with no processor and
  // no events are delivered.
  adapter = nullptr;
  engine->SetProcessor(nullptr);
  if (handler == nullptr) return Code::kOk;
  // The same inline adapter serves every handler; only its target changes.
  adapterStorage_.setHandler(handler);
  adapter = &adapterStorage_;
  engine->SetProcessor(adapter);
  // SetHandler2 turns the offset flag on and SetHandler turns it off. The flag is left untouched
  // when the handler is null.
  engine->SetOffsetFlag(offsets);
  return Code::kOk;
}

Result_t ParserImpl::SetHandler(DocumentHandler* handler) { return install(handler, false); }
Result_t ParserImpl::SetHandler2(DocumentHandler* handler) { return install(handler, true); }

Result_t ParserImpl::Terminate() {
  if (engine == nullptr) return Code::kNotInitialized;
  engine->Destroy();
  return Code::kOk;
}

Parser::~Parser() { Terminate(); }

Result_t Parser::Initialize(const InitParam* parameter) {
  // Re-initialising gives up the old parser and its count as an engine user,
  // so that every counted user is one live implementation.
  Terminate();
  const Result_t counted = IncrementInstanceCount();
  if (counted < 0) {
    DecrementInstanceCount();
    return counted;
  }
  // If the implementation cannot be made, the user just counted is given back.
  impl_ = new (std::nothrow) ParserImpl();
  if (impl_ == nullptr) {
    DecrementInstanceCount();
    return Code::kNoMemory;
  }
  if (impl_->engine == nullptr) return Code::kNotInitialized;
  // Without a parameter the initial words stay zero.
  if (parameter != nullptr) {
    impl_->initWords[0] = parameter->words[0];
    impl_->initWords[1] = parameter->words[1];
  }
  // The engine's own Initialize result is the answer. The implementation is kept even when that
  // fails, so Terminate still frees it and drops the count.
  return kQVeResultToResult_t(impl_->engine->Initialize());
}

void Parser::SetHandler(DocumentHandler* handler) {
  if (impl_ != nullptr) impl_->SetHandler(handler);
}

Result_t Parser::SetHandler2(DocumentHandler* handler) {
  return impl_ != nullptr ? impl_->SetHandler2(handler) : Code::kOk;
}

void Parser::SetUserData(void* userData) {
  if (impl_ != nullptr && impl_->engine != nullptr) impl_->engine->SetUserData(userData);
}

Result_t Parser::Parse(const char* bytes, uint32_t length, bool last) {
  if (impl_ == nullptr || impl_->engine == nullptr) return Code::kNotInitialized;
  return kQVeResultToResult_t(impl_->engine->Parse(bytes, length, last));
}

Result_t Parser::Reset() {
  if (impl_ == nullptr || impl_->engine == nullptr) return Code::kNotInitialized;
  return kQVeResultToResult_t(impl_->engine->Reset());
}

int32_t Parser::SaveContext() {
  // Answers -1 when there is no engine, otherwise whatever the engine's SaveContext answers.
  if (impl_ == nullptr || impl_->engine == nullptr) return -1;
  return impl_->engine->SaveContext();
}

Result_t Parser::Resume(int32_t slot) {
  if (impl_ == nullptr || impl_->engine == nullptr) return Code::kNotInitialized;
  // The slot is narrowed to 8 bits, so 257 reaches the engine as 1. Any nonzero engine answer
  // becomes kBadArgument.
  return impl_->engine->Resume(static_cast<uint8_t>(slot)) == 0 ? Code::kOk : Code::kBadArgument;
}

void Parser::SkipIgnorableWhiteSpace(bool on) {
  if (impl_ != nullptr && impl_->engine != nullptr) impl_->engine->SkipIgnorableWhiteSpace(on);
}

void Parser::SetResolveEntity(bool on) {
  if (impl_ != nullptr && impl_->engine != nullptr) impl_->engine->SetResolveEntity(on);
}

void Parser::SetResolveAttributeEntity(bool on) {
  if (impl_ != nullptr && impl_->engine != nullptr) impl_->engine->SetResolveAttributeEntity(on);
}

Result_t Parser::Terminate() {
  // Without an implementation, kNotInitialized is answered and the count is left alone. Otherwise
  // the count drops by one after the implementation is freed.
  if (impl_ == nullptr) return Code::kNotInitialized;
  const Result_t r = impl_->Terminate();
  delete impl_;
  impl_ = nullptr;
  DecrementInstanceCount();
  return r;
}

}  // namespace SAX
}  // namespace vyk::kQVe
