/*
 * Builds a compact in-memory document from XML by subclassing the engine's tokenizer, turning each
 * callback into an append to a kQVeDoc. onReset creates a fresh document and sets the current
 * parent to its root. The start and end element callbacks move currentParent_ down and up through
 * the parents_ stack, while textOpen_ and markupOpen_ let consecutive text or markup pieces extend
 * one node instead of adding new ones. Every failed append goes through fail, which records the
 * code for stopCode and in the document's status. saveOwner, restoreOwner and releaseOwner move
 * the whole build state into and out of a thread context, and the kQVeUtils entries build from a
 * buffer or a file.
 */
#include "xml/doc_builder.h"

#include <sys/stat.h>

#include "platform/vyk_kernel.h"
#include "xml/mem_manager.h"
#include "xml/xml_writer.h"

kQVeXMLToD::~kQVeXMLToD() { Destroy(); }

kQVeResult kQVeXMLToD::Initialize() {
  skipMarkup_ = false;
  return kQVeParser::Initialize();
}

// Destroys and frees the document still held; after takeDocument doc_ is null and this does
// nothing.
void kQVeXMLToD::dropDocument() {
  if (doc_ != nullptr) {
    doc_->Destroy();
    kQVeDelete(doc_);
    doc_ = nullptr;
  }
}

void kQVeXMLToD::Destroy() {
  kQVeParser::Destroy();
  dropDocument();
  parents_.count = 0;
}

kQVeDoc* kQVeXMLToD::takeDocument() {
  kQVeDoc* d = doc_;
  doc_ = nullptr;
  return d;
}

// Drops any document still held before making a new one. A failed document init is answered as out
// of memory.
kQVeResult kQVeXMLToD::onReset() {
  dropDocument();
  parents_.count = 0;
  markupOpen_ = false;
  textOpen_ = false;
  doc_ = kQVeNew<kQVeDoc>();
  if (doc_ == nullptr) return kQVeCode::kNoMemory;
  if (doc_->init() != kQVeCode::kOk) {
    kQVeDelete(doc_);
    doc_ = nullptr;
    return kQVeCode::kNoMemory;
  }
  currentParent_ = doc_->GetDocRoot();
  return kQVeCode::kOk;
}

// Always returns 1, which each callback returns in turn; buildError_ becomes what stopCode
// reports.
int32_t kQVeXMLToD::fail(kQVeResult code) {
  buildError_ = code;
  if (doc_ != nullptr) doc_->setStatus(code);
  return 1;
}

void kQVeXMLToD::onFatalError(kQVeResult code) {
  if (doc_ != nullptr) doc_->setStatus(code);
}

// Closing the text run here makes any text after this tag a new node. The old parent is pushed
// before the element becomes currentParent_, so onEndElement can pop back to it. A failed element
// with no status set in the document is reported as out of memory.
int32_t kQVeXMLToD::onStartElement(const char* name, int32_t length, kQVeAttrList& attributes) {
  textOpen_ = false;
  const kQVeNode e = doc_->addElement(currentParent_, name, static_cast<uint32_t>(length), &attributes);
  if (e == 0) return fail(doc_->status() != 0 ? doc_->status() : kQVeCode::kNoMemory);
  if (!parents_.push(currentParent_)) return fail(kQVeCode::kNoMemory);
  currentParent_ = e;
  return 0;
}

// A failure of updateAttribute counts as out of memory. Otherwise the pop restores the parent
// pushed by onStartElement.
int32_t kQVeXMLToD::onEndElement(const char*, int32_t) {
  textOpen_ = false;
  if (doc_->updateAttribute() != kQVeCode::kOk) return fail(kQVeCode::kNoMemory);
  currentParent_ = parents_.pop();
  return 0;
}

// Adjacent pieces of character data merge. The first piece creates a text node and remembers it in
// currentText_, and later pieces append to it until another callback clears textOpen_. On failure
// textOpen_ is left as it was.
kQVeResult kQVeXMLToD::processCharData(const char* bytes, int32_t length) {
  const kQVeResult r = textOpen_ ? doc_->appendText(currentText_, bytes, static_cast<uint32_t>(length))
                                 : doc_->addTextNode(currentParent_, bytes, static_cast<uint32_t>(length), &currentText_);
  if (r == kQVeCode::kOk) textOpen_ = true;
  return r;
}

int32_t kQVeXMLToD::onCharacters(const char* text, int32_t length, int64_t) {
  const kQVeResult r = processCharData(text, length);
  return r == kQVeCode::kOk ? 0 : fail(r);
}

int32_t kQVeXMLToD::onReference(kQVeRefKind kind, const char* bytes, int32_t count, const char* name,
                                int32_t nameLength, int64_t) {
  kQVeResult r = kQVeCode::kOk;
  // Kinds up to kQVeRefApos are resolved text and join the surrounding run. A character reference
  // is kept as an entity node made from its raw bytes with flag 6, and any other reference from
  // its name with flag 5. Every reference ends the text run.
  if (kind <= kQVeRefApos) {
    r = processCharData(bytes, count);
  } else if (kind == kQVeRefChar) {
    r = doc_->addSkippedNode(currentParent_, bytes, static_cast<uint32_t>(count), kQVeKindEntity, 6, nullptr);
  } else {
    r = doc_->addSkippedNode(currentParent_, name, static_cast<uint32_t>(nameLength), kQVeKindEntity, 5, nullptr);
  }
  textOpen_ = false;
  return r == kQVeCode::kOk ? 0 : fail(r);
}

int32_t kQVeXMLToD::onEntityData(int32_t, const char*, int32_t) {
  textOpen_ = false;
  return 0;
}

// An odd type marks the last piece of a construct and an even type a piece with more to follow, in
// which case markupOpen_ makes later pieces append to openMarkup_. Comments are dropped before
// skipMarkup_ is consulted. At document level, doctype and PI nodes go through the parent-less
// addSkippedNode, while CDATA always goes under the current parent.
int32_t kQVeXMLToD::onSkippedText(int32_t type, const char* text, int32_t length) {
  textOpen_ = false;
  const bool complete = type % 2 == 1;
  uint32_t kind = 0;
  switch (type) {
    case kQVeSkipCommentPart:
    case kQVeSkipComment: return 0;  // comments are not kept
    case kQVeSkipDoctypePart:
    case kQVeSkipDoctype: kind = kQVeKindDoctype; break;
    case kQVeSkipPiPart:
    case kQVeSkipPi: kind = kQVeKindPi; break;
    default: kind = kQVeKindCdata; break;
  }
  if (skipMarkup_) return 0;
  kQVeResult r = kQVeCode::kOk;
  uint32_t entry = openMarkup_;
  if (markupOpen_) {
    r = doc_->appendText(openMarkup_, text, static_cast<uint32_t>(length));
  } else if (kind != kQVeKindCdata && currentParent_ == doc_->GetDocRoot()) {
    r = doc_->addSkippedNode(text, static_cast<uint32_t>(length), kind, &entry);
  } else {
    r = doc_->addSkippedNode(currentParent_, text, static_cast<uint32_t>(length), kind, 0, &entry);
  }
  if (r != kQVeCode::kOk) return fail(r);
  markupOpen_ = !complete;
  openMarkup_ = entry;
  if (complete && kind == kQVeKindCdata) {
    // The section's closing "]]>" is not part of its text.
    const uint32_t total = doc_->textLength(entry);
    // Trims only when at least three bytes were collected; for example, 10 bytes become 7.
    if (total >= 3 && doc_->truncateText(entry, total - 3) != kQVeCode::kOk) return fail(kQVeCode::kNoMemory);
  }
  return 0;
}

namespace {

// A suspended build: the document and where the builder stood in it.
struct BuildState {
  kQVeDoc* doc;
  kQVeNode currentParent;
  bool markupOpen;
  uint32_t openMarkup;
  bool textOpen;
  uint32_t currentText;
  // The parent stack's storage moves into the state, so the builder and the saved state never
  // share it.
  uintptr_t* parents;
  uint32_t parentCount;
  uint32_t parentCapacity;
};

}  // namespace

// Moves the document and the parent stack into a heap BuildState held by the context and leaves
// the builder without them. It answers false, changing nothing, when the state cannot be
// allocated.
bool kQVeXMLToD::saveOwner(kQVeThreadContextId& context) {
  auto* st = static_cast<BuildState*>(kQVeMemAlloc(sizeof(BuildState)));
  if (st == nullptr) return false;
  *st = {doc_, currentParent_, markupOpen_, openMarkup_, textOpen_, currentText_,
         parents_.items, parents_.count, parents_.capacity};
  doc_ = nullptr;
  parents_.items = nullptr;
  parents_.count = parents_.capacity = 0;
  context.ownerState = st;
  return true;
}

// Throws away what the builder holds now, its document and its parent storage, then takes back the
// saved state and frees the state block; context.ownerState itself is not cleared here.
void kQVeXMLToD::restoreOwner(const kQVeThreadContextId& context) {
  auto* st = static_cast<BuildState*>(context.ownerState);
  if (st == nullptr) return;
  dropDocument();
  kQVeMemFree(parents_.items);
  doc_ = st->doc;
  currentParent_ = st->currentParent;
  markupOpen_ = st->markupOpen;
  openMarkup_ = st->openMarkup;
  textOpen_ = st->textOpen;
  currentText_ = st->currentText;
  parents_.items = st->parents;
  parents_.count = st->parentCount;
  parents_.capacity = st->parentCapacity;
  kQVeMemFree(st);
}

// Frees a saved build and clears the context, so a later restoreOwner finds nothing to restore.
void kQVeXMLToD::releaseOwner(kQVeThreadContextId& context) {
  auto* st = static_cast<BuildState*>(context.ownerState);
  if (st == nullptr) return;
  kQVeUtils::FreeDocument(st->doc);
  kQVeMemFree(st->parents);
  kQVeMemFree(st);
  context.ownerState = nullptr;
}

kQVeResult kQVeUtils::GetDocumentFromBuffer(const char* bytes, uint32_t length, kQVeDoc** document) {
  if (document == nullptr) return kQVeCode::kBadArgument;
  *document = nullptr;
  if (bytes == nullptr) return kQVeCode::kBadArgument;
  // On false nothing was built, and the whole text is tokenized again from the start by
  // kQVeXMLToD.
  if (kQVeBuildPlain(bytes, length, document)) return kQVeCode::kOk;
  kQVeXMLToD* builder = kQVeNew<kQVeXMLToD>();
  if (builder == nullptr) return kQVeCode::kNoMemory;
  kQVeResult r = builder->Initialize();
  // The document holds what the text means, references resolved, so that
  // the writer's escaped output reads back to the same text.
  builder->SetResolveEntity(true);
  builder->SetResolveAttributeEntity(true);
  // The document is taken only on success; otherwise it stays with the builder that is deleted
  // next.
  if (r == kQVeCode::kOk) r = builder->Parse(bytes, length, true);
  if (r == kQVeCode::kOk) *document = builder->takeDocument();
  kQVeDelete(builder);
  return r;
}

kQVeResult kQVeUtils::GetDocument(const char* path, kQVeDoc** document) {
  if (document == nullptr) return kQVeCode::kBadArgument;
  *document = nullptr;
  if (path == nullptr) return kQVeCode::kBadArgument;
  // A failed open, a failed stat, a size of INT32_MAX or more, a failed allocation and a short
  // read are all answered with kQVeCode::kNoMemory.
  const int32_t fd = vykKernelOpen(path, 0, 0);
  if (fd < 0) return kQVeCode::kNoMemory;
  struct stat st {};
  kQVeResult r = kQVeCode::kNoMemory;
  if (vykKernelFstat(fd, &st) == 0 && st.st_size >= 0 && st.st_size < INT32_MAX) {
    const auto size = static_cast<uint32_t>(st.st_size);
    char* buffer = static_cast<char*>(kQVeMemAlloc(size));
    if (buffer != nullptr) {
      uint32_t got = 0;
      // Reads repeat because one read may return fewer bytes than asked. A zero or negative return
      // ends the loop, and the short count then fails the load.
      while (got < size) {
        const int32_t n = vykKernelRead(fd, buffer + got, size - got);
        if (n <= 0) break;
        got += static_cast<uint32_t>(n);
      }
      if (got == size) r = GetDocumentFromBuffer(buffer, size, document);
      kQVeMemFree(buffer);
    }
  }
  vykKernelClose(fd);
  return r;
}

void kQVeUtils::FreeDocument(kQVeDoc* document) {
  if (document == nullptr) return;
  document->Destroy();
  kQVeDelete(document);
}
