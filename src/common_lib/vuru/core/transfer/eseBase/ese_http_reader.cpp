/*
 * Reads an http or https resource through an EseHttpTransaction as a positioned stream, and
 * reaches another offset by reopening. open keeps the URL, waits for an IP address and creates a
 * GET, adding a Range header for a positive offset. It then sends the request and settles where
 * the body starts: a 206 must prove it starts at the offset, while a 200 is read and dropped up to
 * it. read, readOffset, isEof and getLength share m_position, m_end and m_contentLength, with
 * m_position at -1 while no request is open.
 */
#include <strings.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>
#include <stdexcept>

#include "common_lib/vuru/core/task/ese_net_check.h"
#include "common_lib/vuru/core/task/ese_result.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_buffer.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_cancel.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_reader.h"

namespace ese {

namespace {

// The library's "no length" answer of a length query.
constexpr int32_t kHttpNoContentLength = static_cast<int32_t>(0x80431071u);
// This block holds the bytes of a 200 response that come before the asked offset, which are
// dropped.
constexpr uint32_t kSkipBlock = 64 * 1024;

struct HeaderRow {
  const char* name;
  const char* value;
};
constexpr HeaderRow requestHeaders[] = {
    {"Pragma", "no-cache"},
    {"Cache-Control", "no-cache"},
    {"Accept", "*/*"},
};

// "bytes first-last/total" with total a number or "*" (then -1).
struct ContentRange {
  int64_t first = -1;
  int64_t last = -1;
  int64_t total = -1;
};

// Parses the decimal digits at p and moves p past them; it returns false when p does not start
// with a digit.
bool number(const char*& p, int64_t& out) {
  if (*p < '0' || *p > '9') return false;
  uint64_t v = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    v = v * 10 + static_cast<uint64_t>(*p - '0');
    if (v > static_cast<uint64_t>(INT64_MAX)) return false;
  }
  out = static_cast<int64_t>(v);
  return true;
}

bool parseContentRange(const char* text, ContentRange& out) {
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  if (strncasecmp(p, "bytes", 5) != 0) return false;
  p += 5;
  if (*p != ' ' && *p != '\t' && *p != '=') return false;
  while (*p == ' ' || *p == '\t' || *p == '=') ++p;
  if (!number(p, out.first) || *p++ != '-' || !number(p, out.last) || *p++ != '/') return false;
  if (*p == '*') ++p;
  else if (!number(p, out.total)) return false;
  while (*p == ' ' || *p == '\t') ++p;
  if (*p != '\0' || out.last < out.first) return false;
  return out.total < 0 || out.last < out.total;
}

}  // namespace

// The shared client is used when none is given.
EseHttpReader::EseHttpReader(const EseCancel* cancel)
    : EseAbstractReader(cancel), m_transaction(EseHttpClient::m_shared) {}

EseHttpReader::EseHttpReader(EseHttpClient& client, const EseCancel* cancel)
    : EseAbstractReader(cancel), m_transaction(client) {}

EseHttpReader::~EseHttpReader() {
  m_position = -1;
  m_transaction.destroy();
}

int32_t EseHttpReader::open(const char* url) { return open(url, 0); }

int32_t EseHttpReader::open(const char* url, int64_t offset) {
  if (url == nullptr) return kEseErrInvalidArgument;
  // A copy first: the text may be this reader's own URL, which close empties.
  esestring copy;
  try {
    copy.assign(url);
  } catch (const std::bad_alloc&) {
    return kEseErrOutOfMemory;
  } catch (const std::length_error&) {
    return kEseErrOutOfMemory;
  }
  // close clears the position, the transaction and the URL before anything is checked, so a
  // failing open leaves the reader closed.
  close();
  int32_t rc = checkScheme(copy.c_str());
  if (rc != 0) return rc;
  if (offset < 0) return kEseErrInvalidArgument;
  // Kept even when this open fails from here on: a suspend or a changed
  // list ends the wait below, and the reopen after it must still know the
  // resource.
  m_url.swap(copy);
  rc = util::EseNetCheck::waitIpObtained(m_cancel, kIpWaitPolls);
  if (rc != 0) return rc;
  rc = createTransaction(m_transaction, m_url.c_str(), "GET", offset);
  if (rc != 0) return rc;
  return sendRequest(m_transaction);
}

int32_t EseHttpReader::close() {
  m_position = -1;
  m_transaction.destroy();
  m_url.clear();
  return 0;
}

// Only origin 0 (absolute) is supported; the new position comes from a fresh request at the
// offset, and the third argument is never written.
int32_t EseHttpReader::seek(int64_t offset, int32_t origin, int64_t*) {
  if (origin != 0) return kEseErrNotSupported;
  return reopen(offset);
}

int32_t EseHttpReader::read(void* area, uint64_t size, uint64_t* count) {
  // Bytes a body sends past its range are not the resource's.
  if (m_end >= 0) {
    // Example: with m_end 200 and m_position 150, a read of 8192 bytes is cut to 50. At or past
    // m_end the read returns 0 bytes without touching the transaction.
    const uint64_t left = m_end > m_position ? static_cast<uint64_t>(m_end - m_position) : 0;
    if (size > left) size = left;
  }
  uint32_t n = 0;
  if (size == 0) {
    if (count != nullptr) *count = 0;
    return 0;
  }
  int32_t rc = m_transaction.receiveResponse(area, static_cast<uint32_t>(size), &n);
  if (rc != 0) return rc;
  if (count != nullptr) *count = n;
  // Only bytes actually received advance the position, which readOffset and isEof compare against.
  m_position += n;
  return 0;
}

int32_t EseHttpReader::read(EseBuffer& buffer, uint64_t* count) {
  return read(buffer.begin(), buffer.size(), count);
}

int32_t EseHttpReader::readOffset(void* area, uint64_t size, int64_t offset, uint64_t* count) {
  // A read at the current position continues the open body; any other offset costs a new request.
  if (offset != m_position) {
    int32_t rc = reopen(offset);
    if (rc != 0) return rc;
  }
  return read(area, size, count);
}

int32_t EseHttpReader::readOffset(EseBuffer& buffer, int64_t offset, uint64_t* count) {
  return readOffset(buffer.begin(), buffer.size(), offset, count);
}

bool EseHttpReader::isEof() const {
  // This stays false while the length is unknown (-1), even after the body has ended.
  return m_contentLength != -1 && m_position == m_contentLength;
}

int32_t EseHttpReader::getLength(uint64_t* length) const {
  if (m_contentLength == -1) return kEseErrNoContentLength;
  if (length != nullptr) *length = static_cast<uint64_t>(m_contentLength);
  return 0;
}

int32_t EseHttpReader::SetFullSpeed() { return m_transaction.setPriorityAndPolicy(-1, -1); }

int32_t EseHttpReader::SetDefaultSpeed() { return m_transaction.setPriorityAndPolicy(-1, -1); }

// Reopens the same URL; open copies the text first because close clears m_url.
int32_t EseHttpReader::reopen(int64_t offset) { return open(m_url.c_str(), offset); }

int32_t EseHttpReader::checkScheme(const char* url) {
  if (url != nullptr &&
      (std::strncmp(url, "http://", 7) == 0 || std::strncmp(url, "https://", 8) == 0))
    return 0;
  return kEseErrInvalidArgument;
}

int32_t EseHttpReader::createTransaction(EseHttpTransaction& transaction, const char* url,
                                         const char* method, int64_t offset) {
  int32_t rc = util::EseNetCheck::waitIpObtained(m_cancel, kIpWaitPolls);
  if (rc != 0) return rc;
  rc = transaction.create(url, method, m_cancel);
  if (rc != 0) return rc;
  rc = setDefaultRequestHeaders(transaction);
  if (rc != 0) return rc;
  // Offset 0 needs no Range header, so the whole resource is asked for.
  if (offset > 0) {
    rc = setRangeHeader(transaction, static_cast<uint64_t>(offset));
    if (rc != 0) return rc;
  }
  // The position becomes the asked offset, and settleStart checks that the response really starts
  // there.
  m_position = offset;
  return 0;
}

int32_t EseHttpReader::sendRequest(EseHttpTransaction& transaction) {
  int32_t rc = transaction.sendRequest(nullptr, 0);
  if (rc != 0) return rc;
  // A cancel that arrived during the send ends the open here.
  rc = checkUserCancelled();
  if (rc != 0) return rc;
  int32_t status = 0;
  rc = transaction.getStatusCode(status);
  if (rc != 0) return rc;
  if (status != 200 && status != 206) return kEseErrHttpStatus;
  // These are reset before settleStart so that a failed open leaves the length unknown.
  m_contentLength = -1;
  m_end = -1;
  uint64_t length = 0;
  rc = transaction.getContentLength(length);
  // A missing length is not an error; the body is then read with an unknown length.
  if (rc < 0 && rc != kHttpNoContentLength) return rc;
  // Neither an absent length nor a chunked body tells the length.
  int64_t announced =
      rc == 0 && transaction.lengthAnnounced() && length <= static_cast<uint64_t>(INT64_MAX)
          ? static_cast<int64_t>(length)
          : -1;
  return settleStart(transaction, status, announced);
}

int32_t EseHttpReader::settleStart(EseHttpTransaction& transaction, int32_t status,
                                   int64_t announced) {
  const int64_t offset = m_position;
  if (status == 206) {
    // Only bytes from the asked offset on may be delivered as such.
    esestring text;
    ContentRange range;
    if (transaction.getResponseHeader("Content-Range", text) != 0 ||
        !parseContentRange(text.c_str(), range) || range.first != offset ||
        (announced >= 0 && announced != range.last - range.first + 1))
      return kEseErrHttpStatus;
    // When the total is "*", the resource is taken to end with this range. Example: "bytes
    // 100-199/1000" for offset 100 gives length 1000 and m_end 200.
    m_contentLength = range.total >= 0 ? range.total : range.last + 1;
    m_end = range.last + 1;
    return 0;
  }
  // A 200 carries the resource from its first byte: read up to the offset.
  m_contentLength = announced;
  m_end = announced;
  if (offset <= 0) return 0;
  // A known body shorter than the offset can never reach it.
  if (announced >= 0 && announced < offset) return kEseErrHttpStatus;
  EseBuffer block;
  if (block.resize(kSkipBlock) != 0) return kEseErrOutOfMemory;
  for (int64_t left = offset; left > 0;) {
    // Example: offset 100000 drops 65536 bytes and then 34464, or takes more steps when the
    // library returns less per call.
    uint32_t ask = left < kSkipBlock ? static_cast<uint32_t>(left) : kSkipBlock;
    uint32_t n = 0;
    int32_t rc = transaction.receiveResponse(block.begin(), ask, &n);
    if (rc != 0) return rc;
    if (n == 0) return kEseErrHttpStatus;  // the resource ends before the offset
    left -= n;
  }
  return 0;
}

int32_t EseHttpReader::destroyTransaction(EseHttpTransaction& transaction) {
  m_position = -1;
  return transaction.destroy();
}

int32_t EseHttpReader::setDefaultRequestHeaders(EseHttpTransaction& transaction) {
  // The library sends the header set last first: set the rows backwards so
  // that they go out in the table's order.
  for (size_t i = std::size(requestHeaders); i-- > 0;) {
    int32_t rc = transaction.setRequestHeader(requestHeaders[i].name, requestHeaders[i].value);
    if (rc != 0) return rc;
  }
  return 0;
}

int32_t EseHttpReader::setRangeHeader(EseHttpTransaction& transaction, uint64_t offset) {
  char value[32];
  // An open-ended range such as "bytes=1000-" asks for everything from the offset on.
  std::snprintf(value, sizeof value, "bytes=%" PRIu64 "-", offset);
  return transaction.setRequestHeader("Range", value);
}

int32_t EseHttpReader::checkStatusCode(EseHttpTransaction& transaction) {
  int32_t status = 0;
  int32_t rc = transaction.getStatusCode(status);
  if (rc != 0) return rc;
  // Same rule as sendRequest: only 200 and 206 pass.
  return status == 200 || status == 206 ? 0 : kEseErrHttpStatus;
}

int32_t EseHttpReader::getFilename(esestring& out) { return m_transaction.getFileName(out); }

int32_t EseHttpReader::getMimetype(esestring& out) { return m_transaction.getMimeType(out); }

int32_t EseHttpReader::getRealm(esestring& out) { return m_transaction.getRealm(out); }

int32_t EseHttpReader::getResponseHeader(const char* name, esestring& out) {
  return m_transaction.getResponseHeader(name, out);
}

}  // namespace ese
