/*
 * Builds the status document as a DOM and writes it to path. The root carries the format and
 * version, followed by chunk_status with one chunk element per status entry and one scenario
 * element whose text lists the to-do chunk ids. Each step runs only while rc is 0, so the first
 * failure skips the rest and is returned. The document is serialized, then written to a file
 * created or truncated without following a final link.
 */
#include "common_lib/vuru/core/qavel/ese_qavel_status_xml_doc_builder.h"

#include <cinttypes>
#include <cstdio>
#include <new>

#include "common_lib/qib/local_file.h"
#include "common_lib/vuru/core/task/ese_result.h"

namespace ese {

namespace {

// Create, truncate, write-only; a final symbolic link is refused.
constexpr uint32_t kCreateFlags = 0x601;
constexpr uint32_t kNoFollow = 0x0100;
// Owner and group get read, write and execute; others get nothing.
constexpr uint32_t kFileMode = 0770;

}  // namespace

int32_t EseQavelStatusXmlDocBuilder::attribute(const NodeId& node, const char* name, const char* value) {
  const vyk::Xml::String n(name);
  const vyk::Xml::String v(value);
  return setAttribute(node, &n, &v);
}

// With a null text the element gets no text node. A failed add returns the DOM status when it is
// negative, else kEseErrUnexpected.
int32_t EseQavelStatusXmlDocBuilder::element(const NodeId& parent, const char* name, const char* text,
                                             NodeId& out) {
  const vyk::Xml::String n(name);
  const vyk::Xml::String t(text != nullptr ? text : "");
  out = addElementChild(parent, &n, nullptr, text != nullptr ? &t : nullptr);
  if (out != vyk::Xml::Dom::invalidNodeId) return 0;
  const int32_t status = getStatus();
  return status < 0 ? status : kEseErrUnexpected;
}

int32_t EseQavelStatusXmlDocBuilder::build(const char* path, const esevector<int8_t>& status,
                                           const esevector<VykQavelToDo>& todo, uint64_t languageMask) {
  if (path == nullptr) return kEseErrInvalidArgument;
  try {
    char number[32];
    NodeId root, chunkStatus, chunks, scenarios, scenario;
    int32_t rc = element(getDocRoot(), "qzproject", nullptr, root);
    if (rc == 0) rc = attribute(root, "fmt", "qavel-status");
    if (rc == 0) rc = attribute(root, "version", "1000");
    if (rc == 0) rc = element(root, "chunk_status", nullptr, chunkStatus);
    // The number is formatted even after a failure; only the attribute call depends on rc.
    std::snprintf(number, sizeof number, "%u", static_cast<unsigned>(status.size()));
    if (rc == 0) rc = attribute(chunkStatus, "chunk_count", number);
    if (rc == 0) rc = element(chunkStatus, "chunks", nullptr, chunks);
    std::snprintf(number, sizeof number, "%" PRIu64, languageMask);
    if (rc == 0) rc = attribute(chunks, "language_mask", number);
    for (size_t i = 0; rc == 0 && i < status.size(); ++i) {
      NodeId chunk;
      rc = element(chunks, "chunk", nullptr, chunk);
      std::snprintf(number, sizeof number, "%d", static_cast<int>(i));
      if (rc == 0) rc = attribute(chunk, "id", number);
      std::snprintf(number, sizeof number, "%d", static_cast<int>(status[i]));
      if (rc == 0) rc = attribute(chunk, "locus", number);
      // Only the first to-do entry for this chunk counts, and a chunk with none gets no req_locus.
      for (const VykQavelToDo& entry : todo) {
        if (entry.chunkId != i) continue;
        std::snprintf(number, sizeof number, "%d", static_cast<int>(entry.locus));
        if (rc == 0) rc = attribute(chunk, "req_locus", number);
        break;
      }
    }
    if (rc == 0) rc = element(chunkStatus, "scenarios", nullptr, scenarios);
    esestring order;
    for (const VykQavelToDo& entry : todo) {
      // The ids keep to-do order, space-separated: ids 3, 0, 7 give "3 0 7", and an empty list
      // gives empty text.
      std::snprintf(number, sizeof number, order.empty() ? "%d" : " %d", static_cast<int>(entry.chunkId));
      order += number;
    }
    if (rc == 0) rc = element(scenarios, "scenario", order.c_str(), scenario);
    if (rc != 0) return rc;

    vyk::Xml::String text;
    if ((rc = serialize(&text)) != 0) return rc;
    int32_t opened = 0;
    qib::common::SharedPtr<qib::File> file =
        qib::LocalFile::Open(path, kCreateFlags | kNoFollow, kFileMode, &opened);
    // The file layer answers a bare -1 for a path it cannot open (a folder,
    // a missing folder on the way): a failed file-system step here.
    if (!file) return opened < -1 ? opened : kEseErrRefused;
    // A single write; any shorter count fails the snapshot.
    const int64_t written = file->Write(text.getText(), text.getLength());
    // A disk that fills up must not pass for a written snapshot.
    if (written != static_cast<int64_t>(text.getLength())) return kEseErrWriteShort;
    return 0;
  } catch (const std::bad_alloc&) {
    // Only bad_alloc is caught here.
    return kEseErrOutOfMemory;
  }
}

}  // namespace ese
