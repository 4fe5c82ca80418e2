// The opening handshake: the request text and the checks on the server's
// response.
#include <openssl/rand.h>

#include <cstring>
#include <strings.h>

#include "http/vyk_http.h"
#include "ozm/libsrc/ozm_common/ozmext/ozm_result.h"
#include "ozm/libsrc/ozm_common/ozmext/util/ozm_util.h"
#include "ozm/libsrc/ozm_common/websocket/websocket_wire.h"
#include "platform/vyk_digest.h"

namespace VykOzmWebSocket {

using namespace vyk::ozm;

namespace {

// The fixed GUID appended to the client key before SHA-1 to form the expected
// Sec-WebSocket-Accept.
constexpr char kAcceptGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
// The status line is looked for only within the first 255 bytes of the response.
constexpr uint32_t kStatusWindow = 255;
// Longer accept values are refused before any hashing; a base64 SHA-1 digest is 28 characters.
constexpr uint32_t kAcceptMax = 63;

// A CR or LF would end the line early and let the text add headers of its
// own; a colon in a name would split it.
bool lineSafe(const char* text) { return std::strpbrk(text, "\r\n") == nullptr; }

// Appends the parts to the zero-terminated text in the buffer; the whole
// must leave room for the terminating zero.
int32_t append(char* buffer, uint32_t size, std::initializer_list<const char*> parts) {
  // strnlen bounded by size counts an unterminated buffer as full. The total is checked before
  // copying, so a refused append leaves the buffer unchanged. With size 10 and 5 used, "abcd" fits
  // (5+4+1=10) but "abcde" is refused.
  const size_t used = strnlen(buffer, size);
  size_t more = 0;
  for (const char* p : parts) more += std::strlen(p);
  if (used + more + 1 > size) return kWsErrorNoMemory;
  char* at = buffer + used;
  for (const char* p : parts) {
    const size_t n = std::strlen(p);
    std::memcpy(at, p, n);
    at += n;
  }
  *at = '\0';
  return 0;
}

// The length must match exactly, so "websocket2" does not match "websocket"; a null value never
// matches.
bool equalsIgnoringCase(const char* value, uint32_t length, const char* expected) {
  return value != nullptr && length == std::strlen(expected) &&
         strncasecmp(value, expected, length) == 0;
}

}  // namespace

int32_t RandomBytes(uint8_t* bytes, uint32_t length) {
  // A RAND_bytes failure is reported with the NoMemory code.
  return RAND_bytes(bytes, static_cast<int>(length)) == 1 ? 0 : kWsErrorNoMemory;
}

// Each helper draws a fresh key at construction; the same key goes into the request and into the
// accept check.
UtilHttp::UtilHttp() { UpdateKey(); }

int32_t UtilHttp::UpdateKey() {
  // Cleared first, so a failed draw leaves no earlier key behind.
  std::memset(key_, 0, sizeof key_);
  uint8_t nonce[16];
  const int32_t rc = RandomBytes(nonce, sizeof nonce);
  if (rc < 0) return rc;
  vykOzmBase64Encoder(nonce, key_, sizeof nonce);
  return 0;
}

int32_t UtilHttp::StartCreateRequestHeader(const char* host, const char* path,
                                           const char* origin, const char* protocol,
                                           char* buffer, uint32_t size) {
  // buffer must already hold a zero-terminated text, usually empty, because append writes after
  // its end.
  if (host == nullptr || buffer == nullptr || size == 0) return kWsErrorInvalidArgument;
  if (path == nullptr) path = "/";
  // Host, path, origin and protocol are all refused if they hold CR or LF; the colon check applies
  // only to added header names.
  if (!lineSafe(host) || !lineSafe(path) || (origin != nullptr && !lineSafe(origin)) ||
      (protocol != nullptr && !lineSafe(protocol)))
    return kWsErrorInvalidArgument;
  int32_t rc = append(buffer, size,
                      {"GET ", path, " HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nHOST: ",
                       host});
  if (rc == 0 && origin != nullptr) rc = append(buffer, size, {"\r\nOrigin: ", origin});
  if (rc == 0) rc = append(buffer, size, {"\r\nSec-WebSocket-Key: ", key_});
  if (rc == 0 && protocol != nullptr) {
    rc = append(buffer, size, {"\r\nSec-WebSocket-Protocol: ", protocol});
    // The requested protocol is remembered, cut to fit requestedProtocol_, so
    // CheckHandshakeSuccessful can require the server to echo it.
    protocolRequested_ = 1;
    std::strncpy(requestedProtocol_, protocol, sizeof requestedProtocol_ - 1);
    requestedProtocol_[sizeof requestedProtocol_ - 1] = '\0';
  } else if (rc == 0) {
    protocolRequested_ = 0;
  }
  if (rc == 0) rc = append(buffer, size, {"\r\nSec-WebSocket-Version: ", "13"});
  return rc;
}

int32_t UtilHttp::AddRequestHeader(const char* name, const char* value, char* buffer,
                                   uint32_t size) {
  if (name == nullptr || value == nullptr || buffer == nullptr || size == 0)
    return kWsErrorInvalidArgument;
  if (!lineSafe(name) || !lineSafe(value) || std::strchr(name, ':') != nullptr)
    return kWsErrorInvalidArgument;
  // Each added header starts with its own CRLF, so the headers must come after
  // StartCreateRequestHeader and before FinishCreateRequestHeader.
  return append(buffer, size, {"\r\n", name, ": ", value});
}

int32_t UtilHttp::FinishCreateRequestHeader(char* buffer, uint32_t size) {
  if (buffer == nullptr || size == 0) return kWsErrorInvalidArgument;
  // The blank line closes the request; no header may follow it.
  return append(buffer, size, {"\r\n\r\n"});
}

void UtilHttp::ClearResponse() {
  std::memset(response_, 0, sizeof response_);
  responseLength_ = 0;
}

int32_t UtilHttp::AppendResponse(const uint8_t* data, uint32_t length, uint32_t* used) {
  // Answers 0 when the blank line has arrived, 1 when more is needed, and NoMemory when the
  // response buffer fills first. Given 100 bytes whose blank line ends at byte 60, it answers 0
  // with *used 60.
  if (used == nullptr || (data == nullptr && length > 0)) return kWsErrorInvalidArgument;
  *used = 0;
  // Byte by byte up to the blank line: what follows it is frame data.
  while (*used < length) {
    if (responseLength_ >= sizeof response_) return kWsErrorNoMemory;
    response_[responseLength_++] = static_cast<char>(data[(*used)++]);
    if (responseLength_ >= 4 && std::memcmp(response_ + responseLength_ - 4, "\r\n\r\n", 4) == 0)
      return 0;
  }
  // A final byte that fills the buffer without ending the headers is also NoMemory.
  return responseLength_ >= sizeof response_ ? kWsErrorNoMemory : 1;
}

int32_t UtilHttp::ParseResponseHeader(const char* name, const char** value,
                                      uint32_t* length) const {
  return vykHttpParseResponseHeader(response_, responseLength_, name, value, length);
}

int32_t UtilHttp::getStatusCode() const {
  const uint32_t window = responseLength_ < kStatusWindow ? responseLength_ : kStatusWindow;
  uint32_t cut = 0;
  // cut ends after the last CRLF found in the window, starting at index 2; the status-line parser
  // gets the text up to there.
  for (uint32_t i = 2; i < window; ++i)
    if (response_[i] == '\n' && response_[i - 1] == '\r') cut = i + 1;
  if (cut == 0) return kWsErrorBadHandshake;
  int32_t major, minor, status;
  const char* phrase;
  uint32_t phraseLength;
  const int32_t rc =
      vykHttpParseStatusLine(response_, cut, &major, &minor, &status, &phrase, &phraseLength);
  if (rc < 0) return rc;
  // Any status other than 101 is BadStatus, even when the status line parses.
  return status == 101 ? 0 : kWsErrorBadStatus;
}

int32_t UtilHttp::checkWebSocketAccept(const char* value, uint32_t length) const {
  if (value == nullptr || length > kAcceptMax) return kWsErrorBadHandshake;
  // Room for up to 64 key bytes plus the GUID without its terminating zero.
  char input[64 + sizeof kAcceptGuid];
  const size_t keyLength = strnlen(key_, sizeof key_);
  std::memcpy(input, key_, keyLength);
  std::memcpy(input + keyLength, kAcceptGuid, sizeof kAcceptGuid - 1);
  uint8_t digest[kVykSha1DigestSize];
  const int32_t rc = vykSha1Digest(input, keyLength + sizeof kAcceptGuid - 1, digest);
  if (rc < 0) return rc;
  char expected[32] = {};
  const uint32_t n = vykOzmBase64Encoder(digest, expected, sizeof digest);
  // A length that differs from the digest's encoding is refused before the bytes are compared.
  if (length != n || std::memcmp(value, expected, n) != 0) return kWsErrorBadHandshake;
  // Success answers the positive length of the accept value, not 0.
  return static_cast<int32_t>(n);
}

int32_t UtilHttp::CheckHandshakeSuccessful() const {
  // Checks run in order: status, Upgrade, Connection, the protocol when one was requested, then
  // the accept value; the first failure is returned. Whole-value matching refuses a value such as
  // "keep-alive, Upgrade".
  int32_t rc = getStatusCode();
  if (rc < 0) return rc;
  const char* value;
  uint32_t length;
  rc = ParseResponseHeader("Upgrade", &value, &length);
  if (rc < 0) return rc;
  if (!equalsIgnoringCase(value, length, "websocket")) return kWsErrorBadHandshake;
  rc = ParseResponseHeader("Connection", &value, &length);
  if (rc < 0) return rc;
  if (!equalsIgnoringCase(value, length, "Upgrade")) return kWsErrorBadHandshake;
  if (protocolRequested_) {
    rc = ParseResponseHeader("Sec-WebSocket-Protocol", &value, &length);
    if (rc < 0) return rc;
    if (!equalsIgnoringCase(value, length, requestedProtocol_)) return kWsErrorBadHandshake;
  }
  rc = ParseResponseHeader("Sec-WebSocket-Accept", &value, &length);
  if (rc < 0) return rc;
  return checkWebSocketAccept(value, length);
}

}  // namespace VykOzmWebSocket
