// Sending a request of either client and reading its JSON reply in pieces,
// with the work buffers and text helpers the readers share.
#include <cstdlib>
#include <cstring>

#include "http/vyk_http.h"
#include "ozm/wyx_core/ozm_manager/auth_internal.h"
#include "ozm/wyx_core/ozm_manager/ozm_result.h"
#include "ssl/vyk_ssl.h"

namespace vyk::ozm::auth {

namespace {

constexpr size_t kReadPiece = 512;
// A token or account reply is under 4 KiB.
constexpr uint64_t kJsonReplyMax = 64 * 1024;
// The HTTP client's default receive time-out, here for a whole body.
constexpr uint64_t kReplyMicros = 120000000;
// Index into RequestObject::timeouts: index 0 is the resolve retry count, indexes 1 to 4 are the
// resolve, connect, send and receive time-outs.
constexpr int kReceiveTimeout = 4;  // of the object's five time-outs
constexpr size_t kNameChars = 32;
constexpr size_t kDescriptionChars = 256;
// buildUrl refuses a host length above 126, which is sizeof host - 2.
constexpr size_t kHostSize = 128;
// Added to the default checks for the ticket server: the chain must lead
// to the online service's own root.
constexpr uint32_t kTicketTlsOptions =
    VYK_SSL_VERIFY_CHAIN | VYK_SSL_VERIFY_HOSTNAME | VYK_SSL_VERIFY_ROOT_LIST | VYK_SSL_ROOT_LIST_ISSUER1_ONLY | 0x400;

}  // namespace

// The volatile stores keep the compiler from dropping the zeroing as dead writes to memory about
// to be freed.
void wipe(void* data, size_t size) {
  volatile uint8_t* p = static_cast<volatile uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) p[i] = 0;
}

// Callers must check get(): on a failed allocation m_data stays null, the destructor does nothing,
// and size() still reports the requested size.
WorkBuffer::WorkBuffer(RequestObject* owner, size_t size) : m_owner(owner), m_data(nullptr), m_size(size) {
  m_data = static_cast<char*>(owner->allocator.malloc(size, owner->allocator.arg));
  if (m_data != nullptr) std::memset(m_data, 0, size);
}

WorkBuffer::~WorkBuffer() {
  if (m_data == nullptr) return;
  wipe(m_data, m_size);
  m_owner->allocator.free(m_data, m_owner->allocator.arg);
}

// When escaping, the escape buffer is cleared, filled with the escaped value, and used as the
// value. The fit check counts the optional "&", key, "=" and value. Example: text "a=1" plus b=2
// needs 4, so 7 must be at most size - 1.
bool appendMember(char* text, size_t size, const char* key, const char* value, bool escaped, WorkBuffer& escape,
                  int32_t* escapeError) {
  *escapeError = 0;
  if (escaped) {
    std::memset(escape.get(), 0, escape.size());
    const int32_t ret = vykHttpUriEscape(escape.get(), nullptr, escape.size(), value);
    if (ret < 0) {
      *escapeError = ret;
      return false;
    }
    value = escape.get();
  }
  const size_t used = std::strlen(text);
  // Members are joined by "&"; the first of a body or of a query has none.
  const bool joined = used != 0 && text[used - 1] != '?';
  const size_t need = (joined ? 1 : 0) + std::strlen(key) + 1 + std::strlen(value);
  if (used + need > size - 1) return false;
  char* at = text + used;
  if (joined) *at++ = '&';
  // stpcpy returns the end of the key, where "=" goes next.
  at = ::stpcpy(at, key);
  *at++ = '=';
  std::strcpy(at, value);
  return true;
}

void secretText(const VykOzmClientSecret* secret, char out[17]) {
  std::memset(out, 0, 17);
  // Exactly 16 bytes are copied; the 17th stays zero, so the text is terminated even when the
  // secret has no zero byte.
  std::memcpy(out, secret->data, 16);
}

int32_t buildUrl(char* url, size_t size, int32_t (*fqdn)(char*, size_t), const char* path) {
  std::memset(url, 0, size);
  char host[kHostSize];
  const int32_t length = fqdn(host, sizeof host);
  if (length < 0) return length;
  // formatHost reports the uncut length, so a name that snprintf cut shows up here as longer than
  // 126.
  if (static_cast<size_t>(length) > sizeof host - 2) return kAuthErrorHostName;
  const int n = std::snprintf(url, size, "https://%s%s", host, path);
  // The URL is cleared again on failure, so no cut URL is left for the caller.
  if (n < 0 || static_cast<size_t>(n) > size - 1) {
    std::memset(url, 0, size);
    return kManagerErrorOutOfMemory;
  }
  return 0;
}

// The steps run in a fixed order: connection, request, ticket TLS checks, time-outs, recording of
// the ids, the abort check, no redirects, headers, send, then status and content length. An early
// error returns with whatever ids are already in the reply, which finishHttp deletes.
int32_t sendRequest(RequestObject* r, const SendArgs& args, Reply* reply) {
  if (r == nullptr || args.url == nullptr || reply == nullptr) return kManagerErrorInvalidArgument;
  reply->status = 0;
  reply->contentLength = 0;
  reply->unknownLength = 0;
  int32_t ret = vykHttpCreateConnectionWithURL(r->httpTemplateId, args.url, 0);
  if (ret < 0) return ret;
  reply->connId = ret;
  ret = vykHttpCreateRequestWithURL(reply->connId, args.method, args.url, args.body != nullptr ? args.bodyLength : 0);
  if (ret < 0) return ret;
  reply->reqId = ret;
  // These checks are set on the request before anything is sent.
  if (args.ticketCheck) {
    ret = vykHttpsEnableOptionPrivate(reply->reqId, kTicketTlsOptions);
    if (ret < 0) return ret;
  }
  using Setter = int32_t (*)(int32_t, uint32_t);
  static const Setter kSetters[4] = {vykHttpSetResolveTimeOut, vykHttpSetConnectTimeOut, vykHttpSetSendTimeOut,
                                     vykHttpSetRecvTimeOut};
  // Index 0 is a retry count, not a time, and has its own setter.
  if (r->timeouts[0] != 0) {
    ret = vykHttpSetResolveRetry(reply->reqId, static_cast<int32_t>(r->timeouts[0]));
    if (ret < 0) return ret;
  }
  // A zero keeps the template's value for that time-out.
  for (int i = 0; i < 4; ++i) {
    if (r->timeouts[i + 1] == 0) continue;
    ret = kSetters[i](reply->reqId, r->timeouts[i + 1]);
    if (ret < 0) return ret;
  }
  // Recorded before the check: an abort that comes later reaches the
  // HTTP request itself.
  ret = setHttpIds(r, reply->connId, reply->reqId);
  if (ret < 0) return ret;
  ret = checkAbort(r);
  if (ret < 0) return ret;
  // Redirects are not followed, so a 3xx reply is read as its own status.
  ret = vykHttpSetAutoRedirect(reply->reqId, 0);
  if (ret < 0) return ret;
  // The client keeps its extra headers last first.
  for (int i = args.headerCount - 1; i >= 0; --i) {
    if (args.headerNames[i] == nullptr || args.headerValues[i] == nullptr) continue;
    ret = vykHttpAddRequestHeader(reply->reqId, args.headerNames[i], args.headerValues[i], 0);
    if (ret < 0) return ret;
  }
  if (args.body != nullptr) {
    ret = vykHttpAddRequestHeader(reply->reqId, "Content-Type", "application/x-www-form-urlencoded", 0);
    if (ret < 0) return ret;
  }
  ret = vykHttpSendRequest(reply->reqId, args.body, args.body != nullptr ? args.bodyLength : 0);
  // The send's challenge code still lets the status and length be read.
  if (ret < 0 && ret != kHttpChallengeNotTaken) return ret;
  ret = vykHttpGetStatusCode(reply->reqId, &reply->status);
  if (ret < 0) return ret;
  int32_t lengthState = 0;
  ret = vykHttpGetResponseContentLength(reply->reqId, &lengthState, &reply->contentLength);
  if (ret < 0) return ret;
  // Any nonzero length state means the length is unknown, and the body then runs until the client
  // ends it.
  reply->unknownLength = lengthState != 0 ? 1 : 0;
  return 0;
}

void finishHttp(RequestObject* r, Reply* reply) {
  // The ids are cleared before the deletes, so an abort can no longer reach a request being
  // deleted.
  clearHttpIds(r);
  if (reply->reqId > 0) vykHttpDeleteRequest(reply->reqId);
  if (reply->connId > 0) vykHttpDeleteConnection(reply->connId);
  reply->reqId = 0;
  reply->connId = 0;
}

ReplyBody::ReplyBody(RequestObject* r, const Reply& reply, uint64_t maxBytes)
    : m_r(r), m_reply(reply), m_maxBytes(maxBytes) {}

// If the clock cannot be read, the time never runs out. The now > m_startUs check keeps a clock
// that went back from wrapping the unsigned difference. Example: with no receive time-out set, the
// limit is 120000000 µs, which is 120 s.
bool ReplyBody::timeUp() {
  uint64_t now = 0;
  if (vykOzmGetSystemClockUsec(&now) != 0) return false;
  if (!m_started) m_startUs = now;
  m_started = true;
  const uint64_t limit = m_r->timeouts[kReceiveTimeout] != 0 ? m_r->timeouts[kReceiveTimeout] : kReplyMicros;
  return now > m_startUs && now - m_startUs > limit;
}

// The loop stops when the piece is full, the body ended, or a known length has been read. Example:
// a known length of 10 with size 512 returns 10, and the next call returns 0.
int32_t ReplyBody::read(void* piece, size_t size) {
  auto* out = static_cast<uint8_t*>(piece);
  const bool known = m_reply.unknownLength == 0;
  size_t got = 0;
  while (got < size && !m_ended && !(known && m_read == m_reply.contentLength)) {
    if (isAborted(m_r)) return kRequestErrorAborted;
    // A length past the bound is refused before a byte of it is read.
    if (known && m_reply.contentLength > m_maxBytes) return kAuthErrorBadReply;
    if (timeUp()) return kAuthErrorBadReply;
    // A byte a call: the HTTP client returns from a read only once it is
    // full, so a larger one would wait out a receive time-out per byte of
    // a server that trickles.
    const int32_t n = vykHttpReadData(m_reply.reqId, out + got, 1);
    if (n <= 0) {
      // A zero or negative read ends the body for good; the value is kept for readError().
      m_readError = n;
      m_ended = true;
      break;
    }
    got += static_cast<size_t>(n);
    m_read += static_cast<uint64_t>(n);
    // An unknown length is bounded here, byte by byte, as it arrives.
    if (m_read > m_maxBytes) return kAuthErrorBadReply;
  }
  // Bytes already read are returned even when this call ended the body; the end shows on the next
  // call as 0.
  return static_cast<int32_t>(got);
}

int32_t readJson(RequestObject* r, const Reply& reply, JsonParseInfo* parser, int32_t* readError) {
  ReplyBody body(r, reply, kJsonReplyMax);
  char piece[kReadPiece];
  int32_t ret = 0;
  for (;;) {
    const int32_t n = body.read(piece, sizeof piece);
    // Zero means the body ended. A negative value is an abort or bound error, which becomes the
    // result.
    if (n <= 0) {
      ret = n;
      break;
    }
    ret = vykOzmJsonParse(parser, piece, n);
    if (ret < 0) break;
  }
  wipe(piece, sizeof piece);
  *readError = body.readError();
  if (ret < 0) return ret;
  // A known length that stopped short is a bad reply even when the parser accepted what came.
  if (!body.complete()) return kAuthErrorBadReply;
  return 0;
}

void copyCut(char* field, size_t chars, const char* text) {
  std::memset(field, 0, chars + 1);
  // A null text leaves the field empty.
  if (text != nullptr) std::memcpy(field, text, strnlen(text, chars));
}

bool copyWhole(char* out, size_t chars, const char* field, size_t size) {
  std::memset(out, 0, chars + 1);
  const size_t length = strnlen(field, size);
  // A length equal to size means no terminator within the field. Example: with size 256 and chars
  // 255, a 256-byte unterminated field is refused.
  if (length == size || length > chars) return false;
  std::memcpy(out, field, length);
  return true;
}

// Null or text that does not start as a number gives 0. strtoll saturates out-of-range values.
int64_t signedValue(const char* text) { return text != nullptr ? std::strtoll(text, nullptr, 10) : 0; }

int32_t signedValue32(const char* text) {
  const int64_t v = signedValue(text);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// Leading spaces are skipped before the sign check, because strtoull would turn "-1" into
// UINT64_MAX.
uint64_t unsignedValue(const char* text) {
  if (text == nullptr) return 0;
  while (*text == ' ') ++text;
  if (*text == '-') return 0;
  return std::strtoull(text, nullptr, 10);
}

bool plainUnsigned(const char* text, uint64_t* out) {
  if (text == nullptr || *text == '\0') return false;
  uint64_t value = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(*c - '0');
    // Overflow is refused before it happens: "18446744073709551615" fits, "18446744073709551616"
    // returns false.
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  *out = value;
  return true;
}

// Names must match exactly within 32 characters. "error_code" stores the clamped code and sets
// both flags, "error" sets both flags, and "error_description" sets only the server flag and
// copies up to 256 characters.
void readAuthError(const ErrorRecord& record, const char* name, const JsonValueElm* value) {
  if (std::strncmp(name, "error_code", kNameChars) == 0) {
    *record.errorCode = signedValue32(value->text);
    *record.errorFlag = 1;
    *record.serverErrorFlag = 1;
  } else if (std::strncmp(name, "error", kNameChars) == 0) {
    *record.errorFlag = 1;
    *record.serverErrorFlag = 1;
  } else if (std::strncmp(name, "error_description", kNameChars) == 0) {
    *record.serverErrorFlag = 1;
    copyCut(record.description, kDescriptionChars, value->text);
  }
}

}  // namespace vyk::ozm::auth
