/*
 * Builds a multipart/form-data body from text parts and file parts, then writes it onto an
 * EseHttpTransaction. Each Part holds its header lines and either a text or a file path.
 * getContentLength adds up the parts and the delimiter lines before the request exists.
 * sendRequest then streams a delimiter, a part, and so on, ending with the closing line. A file
 * part records its size when the length is counted, and every file is checked against that size
 * before any byte is sent, so the body matches the announced length.
 */
#include "common_lib/vuru/core/transfer/eseBase/ese_http_multipart.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>

#include "common_lib/qib/local_file.h"
#include "common_lib/vuru/core/task/ese_result.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_buffer.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_http.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_reader.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_ut.h"

namespace ese {

namespace {

constexpr char kLineEnd[] = "\r\n";

// Non-negative library results become 0, so every caller tests rc != 0 and stops at the first
// failure.
int32_t send(EseHttpTransaction& transaction, const char* data, size_t size) {
  const int32_t rc = transaction.sendRequest(data, static_cast<uint32_t>(size));
  return rc < 0 ? rc : 0;
}
int32_t send(EseHttpTransaction& transaction, const esestring& text) {
  return send(transaction, text.data(), text.size());
}

// A file part's size: the file-size error, or kEseErrInvalidArgument when
// it does not fit the block loop.
int32_t fileSize(const esestring& path, uint64_t& out) {
  const int64_t size = qib::LocalFile::GetFileSize(path.c_str());
  if (size < 0) return static_cast<int32_t>(size);
  // The cap keeps the size below 32 bits, which matters because progress->setTotal receives it as
  // a uint32_t.
  if (static_cast<uint64_t>(size) >= EseHttpMultiPart::kMaxFileSize) return kEseErrInvalidArgument;
  out = static_cast<uint64_t>(size);
  return 0;
}

esestring quoted(const char* text) {
  esestring out("\"");
  out += text != nullptr ? text : "";
  out += "\"";
  return out;
}

}  // namespace

int32_t EseHttpMultiPart::Part::checkSize() const {
  if (m_type != kBodyFile) return 0;
  uint64_t now = 0;
  const int32_t rc = fileSize(m_content, now);
  if (rc != 0) return rc;
  // Only the first check after a reset records the size; later checks compare against it, so a
  // file that changed between counting and sending yields kEseErrSizeMismatch.
  if (!m_counted) {
    m_size = now;
    m_counted = true;
  }
  return now == m_size ? 0 : kEseErrSizeMismatch;
}

int32_t EseHttpMultiPart::Part::getContentLength(uint64_t& out) const {
  uint64_t body = m_content.size();
  if (m_type == kBodyFile) {
    // Clearing the flag makes each length query recount the file, so the size later sent is the
    // one from the most recent getContentLength.
    m_counted = false;
    const int32_t rc = checkSize();
    if (rc != 0) return rc;
    body = m_size;
  }
  uint64_t length = 0;
  for (const esestring& line : m_headers) length += line.size() + 2;
  // Example: one 40-byte header and a 2-byte text give 42 + 2 (blank line) + 2 + 2 (closing CRLF)
  // = 48.
  out = length + 2 + body + 2;
  return 0;
}

int32_t EseHttpMultiPart::Part::sendRequest(EseHttpTransaction& transaction, EseHttpProgress* progress) const {
  int32_t rc = checkSize();
  if (rc != 0) return rc;
  for (const esestring& line : m_headers) {
    if ((rc = send(transaction, line)) != 0) return rc;
    if ((rc = send(transaction, kLineEnd, 2)) != 0) return rc;
  }
  // This empty line ends the part's headers.
  if ((rc = send(transaction, kLineEnd, 2)) != 0) return rc;
  if (m_type == kBodyText) {
    if ((rc = send(transaction, m_content)) != 0) return rc;
  } else {
    EseBuffer block;
    if (block.resize(kBlockSize) != 0) return kEseErrOutOfMemory;
    EseFileReader reader(nullptr);
    if ((rc = reader.open(m_content.c_str())) != 0) return rc;
    // The request announced the size counted; the file must still give it.
    const uint64_t size = m_size;
    if (progress != nullptr) progress->setTotal(static_cast<uint32_t>(size));
    for (uint64_t offset = 0; offset < size;) {
      // The loop sends whole 8 KiB blocks, then the remainder: a 20000-byte file goes out as 8192,
      // 8192 and 3616 bytes.
      const uint64_t want = size - offset < kBlockSize ? size - offset : kBlockSize;
      uint64_t got = 0;
      if ((rc = reader.readOffset(block.begin(), want, static_cast<int64_t>(offset), &got)) != 0) return rc;
      // The file shrank under us: the announced length can no longer be met.
      if (got == 0) return kEseErrEndOfPackage;
      if ((rc = send(transaction, reinterpret_cast<const char*>(block.begin()), got)) != 0) return rc;
      if (progress != nullptr) progress->appnedSize(static_cast<uint32_t>(got));
      offset += got;
    }
  }
  // This CRLF after the body is the last 2 counted in Part::getContentLength.
  return send(transaction, kLineEnd, 2);
}

EseHttpMultiPart::EseHttpMultiPart() { setBoundary(""); }

void EseHttpMultiPart::setBoundary(const char* boundary) {
  if (boundary != nullptr && *boundary != '\0') {
    m_boundary = boundary;
    return;
  }
  // With no boundary given, one is made from the process time squared: "--" followed by the two
  // 32-bit halves as 16 hex digits. That is 18 characters, which fit the 24-byte buffer with its
  // terminator.
  const uint64_t t = EseUT::getProcessTime();
  const uint64_t square = t * t;
  char text[24];
  std::snprintf(text, sizeof text, "--%08x%08x", static_cast<uint32_t>(square >> 32),
                static_cast<uint32_t>(square));
  m_boundary = text;
}

void EseHttpMultiPart::pushBack(BodyType type, const esestring& content, const eselist<esestring>& headers) {
  m_parts.emplace_back(type, content, headers);
}

void EseHttpMultiPart::pushBackFormDataString(const char* name, const char* value) {
  eselist<esestring> headers;
  headers.push_back("Content-Disposition: form-data; name=" + quoted(name));
  pushBack(kBodyText, esestring(value != nullptr ? value : ""), headers);
}

void EseHttpMultiPart::pushBackFormDataFile(const char* name, const char* path, const char* contentType) {
  const char* file = path != nullptr ? path : "";
  eselist<esestring> headers;
  headers.push_back("Content-Disposition: form-data; name=" + quoted(name) + "; filename=" +
                    quoted(EseUT::getFileBaseName(file)));
  // The Content-Type line is added only when the type is non-empty.
  if (contentType != nullptr && *contentType != '\0') headers.push_back(esestring("Content-Type: ") + contentType);
  headers.push_back("Content-Transfer-Encoding: binary");
  pushBack(kBodyFile, esestring(file), headers);
}

int32_t EseHttpMultiPart::getContentType(esestring& out) const {
  out = "multipart/form-data; boundary=";
  out += m_boundary;
  return 0;
}

int32_t EseHttpMultiPart::getContentLength(uint64_t& out) const {
  if (m_parts.empty()) {
    out = 0;
    return 0;
  }
  uint64_t length = 0;
  for (const Part& part : m_parts) {
    uint64_t one = 0;
    const int32_t rc = part.getContentLength(one);
    if (rc != 0) return rc;
    length += one;
  }
  // Each part has a delimiter "--" boundary CRLF of boundary + 4 bytes, and the closing "--"
  // boundary "--" CRLF is boundary + 6, which gives one more boundary + 4 and the extra 2.
  // Example: an 18-character boundary and one 48-byte part give 48 + 2 * 22 + 2 = 94.
  out = length + (m_parts.size() + 1) * (m_boundary.size() + 4) + 2;
  return 0;
}

int32_t EseHttpMultiPart::setRequestHeader(EseHttpTransaction& transaction) const {
  esestring type;
  getContentType(type);
  const int32_t rc = transaction.setRequestHeader("Content-type", type.c_str());
  return rc < 0 ? rc : 0;
}

int32_t EseHttpMultiPart::sendRequest(EseHttpTransaction& transaction) const {
  if (m_parts.empty()) return 0;
  int32_t rc = 0;
  for (const Part& part : m_parts)
    if ((rc = part.checkSize()) != 0) return rc;
  const esestring delimiter = "--" + m_boundary + "\r\n";
  for (const Part& part : m_parts) {
    if ((rc = send(transaction, delimiter)) != 0) return rc;
    if ((rc = part.sendRequest(transaction, m_progress)) != 0) return rc;
  }
  // The delimiter without its CRLF, followed by "--" CRLF, forms the closing line.
  if ((rc = send(transaction, delimiter.data(), delimiter.size() - 2)) != 0) return rc;
  return send(transaction, "--\r\n", 4);
}

}  // namespace ese
