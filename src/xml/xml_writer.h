// Writes a document (either form) back out as XML text: tags with their
// attributes, texts and values escaped where they would read as markup,
// CDATA as CDATA and entities as references, with no indentation or line
// breaks.  Reading the text back with references resolved gives what the
// document holds.
#pragma once

#include <cstdint>

#include "xml/doc_store.h"

class kQVeUtils {
 public:
  kQVeUtils() = default;
  void Initialize() { startTagOpen_ = false; }
  void Destroy() {}

  // Writes node, its following siblings and their subtrees into *buffer
  // (from the engine allocator), growing it; on failure the buffer is freed,
  // *buffer is null and 0x80850000 is answered.
  kQVeResult kQVe2XML(kQVeDoc* doc, kQVeNode node, char** buffer, uint32_t* used, uint32_t* capacity);
  // The whole document into a new buffer that the caller frees with kQVeMemFree.
  kQVeResult kQVeToXML(kQVeDoc* doc, char** buffer, uint32_t* length, bool declaration);

  // Builds a document from a buffer (the builder, references resolved); on
  // success *document is the caller's, to be freed with FreeDocument.
  static kQVeResult GetDocumentFromBuffer(const char* bytes, uint32_t length, kQVeDoc** document);
  // The same from a file, read whole through the platform layer.
  static kQVeResult GetDocument(const char* path, kQVeDoc** document);
  static void FreeDocument(kQVeDoc* document);

 private:
  bool startTagOpen_ = false;
};

extern const char kQVeXmlDeclaration[];
