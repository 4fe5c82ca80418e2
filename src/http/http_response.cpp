// The response header: received byte by byte up to its blank line (so no
// body byte is taken), parsed into the request's response fields, and the
// two public parsers used on header text elsewhere too.
#include <strings.h>

#include <cctype>
#include <cstring>

#include "http/http_engine.h"

namespace {

// Each growth adds this many bytes, capped at the configured maximum: a 1000-byte buffer with a
// 2000 maximum grows straight to 2000, and a later full buffer is refused.
constexpr uint32_t kHeaderStep = 1500;
constexpr size_t kNameMax = 4095;
// Stored in place of a header when the reply does not start with "HTTP/", so later parsing sees
// status 200 and no fields.
constexpr char kHttp09Header[] = "HTTP/0.9 200 OK\r\n\r\n";

// The block ends at LF LF or at LF CR LF; "\r\n\r\n" runs through H_CR, H_LF and H_LF_CR to the
// end.
enum : int32_t { H_START = 0, H_LINE = 1, H_CR = 2, H_LF = 3, H_LF_CR = 4, H_DONE = 5 };

bool isBlank(char ch) { return ch == ' ' || ch == '\t'; }

// A named field of the received header.
bool present(const char* text, uint32_t length, const char* name, VykHttpSpan* out) {
  // Returns false when the field is absent and leaves out unchanged; a field with an empty value
  // gives true with a null span.
  const char* value = nullptr;
  uint32_t n = 0;
  if (vykHttpParseResponseHeader(text, length, name, &value, &n) < 0) return false;
  *out = VykHttpSpan{value, n};
  return true;
}

// Every "Content-Length" field: 1 with the length, 0 without one.  Only
// decimal digits that fit in 63 bits frame a body, and fields that differ
// leave the body's end in doubt.
int32_t contentLength(const char* text, uint32_t length, uint64_t* out) {
  // Searches again past each match, so every field is checked: two fields of 5 give 1 with 5,
  // while 5 and 6, or an empty value, give a bad response.
  int32_t found = 0;
  for (uint32_t pos = 0; pos < length;) {
    const char* value = nullptr;
    uint32_t n = 0;
    int32_t end = vykHttpParseResponseHeader(text + pos, length - pos, "Content-Length", &value, &n);
    if (end < 0) break;
    uint64_t v = 0;
    if (value == nullptr || _vykHttpParseContentLength(value, n, &v) < 0)
      return VYK_HTTP_ERROR_BAD_RESPONSE;
    if (found == 1 && v != *out) return VYK_HTTP_ERROR_BAD_RESPONSE;
    *out = v;
    found = 1;
    // end is the value's end relative to text+pos; the next search starts on that line's CR or LF,
    // which cannot begin a name, so it moves on to the next line.
    pos += static_cast<uint32_t>(end);
  }
  return found;
}

}  // namespace

// The next receive starts again at offset 0, reusing and overwriting the same buffer.
void _vykHttpReinitHeaderState(VykHttpRequest* req) {
  req->respHeaderLength = 0;
  req->headerRecvState = H_START;
  req->headerRecvPos = 0;
}

// Receives one header block into respHeader and returns its length, terminator included. Progress
// lives in headerRecvState and headerRecvPos, so a call that returned a read error resumes where
// it stopped.
int32_t _vykHttpRecvHeaderUntilCRLFCRLF(VykHttpRequest* req) {
  VykHttpConnection* c = _vykHttpGetCurrentConnectionFromRequest(req);
  int32_t ctxId = _vykHttpReqCtx(req);
  uint32_t max = req->settings.responseHeaderMaxSize;
  if (req->headerRecvState == H_START) {
    if (req->settings.http09Enabled == 1) {
      char peek[5] = {};
      if (sizeof peek > c->recvBufSize) return VYK_HTTP_ERROR_BAD_RESPONSE;
      int32_t n = _vykHttpByteArrayPeekRecv(req, peek, sizeof peek, 0);
      if (n < 1) return n;
      // Only the bytes actually peeked are compared, so a partial "HT" still counts as a header
      // start.
      if (std::memcmp(peek, "HTTP/", static_cast<size_t>(n)) != 0) {
        // No header at all: what follows is body.
        uint32_t len = sizeof kHttp09Header - 1;
        uint32_t copy = len < req->respHeaderSize ? len : req->respHeaderSize;
        std::memcpy(req->respHeader, kHttp09Header, copy);
        req->respHeaderLength = len;
        req->headerRecvState = H_START;
        req->headerRecvPos = 0;
        return static_cast<int32_t>(len);
      }
    }
    req->headerRecvState = H_LINE;
    req->headerRecvPos = 0;
  }
  for (;;) {
    // The buffer grows before a byte would land past its end; the new block is zeroed, filled with
    // the old bytes, and the old block is freed.
    if (req->headerRecvPos >= req->respHeaderSize) {
      if (req->respHeaderSize >= max) return VYK_HTTP_ERROR_HEADER_TOO_LONG;
      uint32_t grown = req->respHeaderSize + kHeaderStep;
      if (grown > max) grown = max;
      auto* bigger = static_cast<char*>(_vykHttpCtxMalloc(ctxId, grown));
      if (bigger == nullptr) return VYK_HTTP_ERROR_OUT_OF_MEMORY;
      std::memset(bigger, 0, grown);
      std::memcpy(bigger, req->respHeader, req->respHeaderSize);
      _vykHttpCtxFree(ctxId, req->respHeader);
      req->respHeader = bigger;
      req->respHeaderSize = grown;
    }
    if (req->headerRecvPos >= max) return VYK_HTTP_ERROR_BAD_RESPONSE;
    char ch = 0;
    int32_t n = _vykHttpByteArrayRecv(req, &ch, 1, 0);
    if (n < 0) return n;
    if (n == 0) return VYK_HTTP_ERROR_BAD_RESPONSE;
    req->respHeader[req->headerRecvPos++] = ch;
    int32_t& st = req->headerRecvState;
    bool end = false;
    // Any byte other than CR or LF returns to H_LINE, and a repeated CR stays in H_CR, so "\r\r\n"
    // still counts as one line end.
    switch (st) {
      case H_CR:
        st = ch == '\n' ? H_LF : (ch == '\r' ? H_CR : H_LINE);
        break;
      case H_LF:
        if (ch == '\r')
          st = H_LF_CR;
        else if (ch == '\n')
          end = true;
        else
          st = H_LINE;
        break;
      case H_LF_CR:
        if (ch == '\n')
          end = true;
        else
          st = ch == '\r' ? H_CR : H_LINE;
        break;
      default:
        st = ch == '\r' ? H_CR : (ch == '\n' ? H_LF : H_LINE);
        break;
    }
    // The buffer is checked before the end: a header that fills the
    // maximum exactly is refused too.
    if (req->headerRecvPos >= req->respHeaderSize && req->respHeaderSize >= max)
      return VYK_HTTP_ERROR_HEADER_TOO_LONG;
    if (end) {
      st = H_DONE;
      req->respHeaderLength = req->headerRecvPos;
      return static_cast<int32_t>(req->respHeaderLength);
    }
  }
}

// Each span points into text rather than a copy, so it stays valid only while that buffer is not
// reused. A field that is absent leaves its span as it was.
int32_t _vykHttpParseResponseHeader(VykHttpRequest* req, const char* text, uint32_t length) {
  int32_t major = 0, minor = 0, status = 0;
  const char* phrase = nullptr;
  uint32_t phraseLen = 0;
  int32_t ret = vykHttpParseStatusLine(text, length, &major, &minor, &status, &phrase, &phraseLen);
  if (ret < 0) return ret;
  req->httpMajor = major;
  req->httpMinor = minor;
  req->statusCode = status;
  req->reason = VykHttpSpan{phrase, phraseLen};
  struct {
    const char* name;
    VykHttpSpan* to;
  } named[] = {{"Date", &req->date},
               {"Server", &req->server},
               {"ETag", &req->etag},
               {"Last-Modifiled", &req->lastModified},
               {"Location", &req->location},
               {"WWW-Authenticate", &req->wwwAuthenticate}};
  for (auto& f : named) present(text, length, f.name, f.to);
  return 0;
}

namespace {

// Interim 1xx replies are parsed and then dropped until a final status arrives; each new header
// overwrites the buffer from offset 0.
int32_t recvParseResponseHeader(VykHttpRequest* req, VykHttpConnection* conn) {
  for (;;) {
    int32_t len = _vykHttpRecvHeaderUntilCRLFCRLF(req);
    if (len <= 0) {
      // Nothing at all before the close: the caller may resend.
      if (len == VYK_HTTP_ERROR_BAD_RESPONSE && req->headerRecvPos == 0 &&
          req->headerRecvState == H_LINE)
        return 0;
      return len;
    }
    const char* text = req->respHeader;
    uint32_t n = static_cast<uint32_t>(len);
    int32_t ret = _vykHttpParseResponseHeader(req, text, n);
    if (ret < 0) return ret;
    VykHttpSpan v{};
    uint64_t length = 0;
    // A bad or conflicting Content-Length fails the whole response. A good one turns chunked off
    // here, but Transfer-Encoding below can turn it back on.
    ret = contentLength(text, n, &length);
    if (ret < 0) return ret;
    if (ret == 1) {
      req->contentLengthPresent = 1;
      req->chunked = 0;
      req->responseContentLength = length;
    } else {
      req->contentLengthPresent = 0;
    }
    if (req->settings.cookieEnabled == 1 && _vykHttpEngineHooks().storeCookies != nullptr) {
      ret = _vykHttpEngineHooks().storeCookies(req, text, n);
      if (ret < 0 && ret != VYK_HTTP_ERROR_PARSE_NOT_FOUND) return ret;
    }
    // Chunked is checked after the length, so it wins when both are sent and the length is
    // dropped. Only the first seven characters are compared, so the value must begin with
    // "chunked".
    if (present(text, n, "Transfer-Encoding", &v) && v.len >= 7 &&
        strncasecmp(v.ptr, "chunked", 7) == 0) {
      req->chunked = 1;
      req->responseContentLength = 0;
      req->contentLengthPresent = 0;
    } else {
      req->chunked = 0;
    }
    req->gzip = present(text, n, "Content-Encoding", &v) && v.len >= 4 &&
                        strncasecmp(v.ptr, "gzip", 4) == 0
                    ? 1
                    : 0;
    bool viaProxy = conn->settings.proxyMode == 1 && conn->settings.proxyHost != nullptr;
    // When a proxy is set and the connection is not secure, or for CONNECT, Proxy-Connection is
    // read instead of Connection.
    const char* closeName = viaProxy && (conn->secure == 0 || req->method == VYK_HTTP_METHOD_CONNECT)
                                ? "Proxy-Connection"
                                : "Connection";
    // Only the exact value "close", in any case, asks for closing; "close, foo" does not.
    if (present(text, n, closeName, &v)) {
      req->connection = v;
      req->closeAfterResponse = v.len == 5 && strncasecmp(v.ptr, "close", 5) == 0 ? 1 : 0;
    } else {
      // Without the field, an insecure proxy connection or any version other than 1.1 closes:
      // HTTP/1.0 with no Connection field gives 1.
      req->closeAfterResponse =
          (viaProxy && conn->secure == 0) || !(req->httpMajor == 1 && req->httpMinor == 1) ? 1 : 0;
    }
    if (req->statusCode >= 100 && req->statusCode <= 199) {
      _vykHttpReinitHeaderState(req);
      continue;
    }
    return len;
  }
}

}  // namespace

// headerDeadline is cleared after the read, whether it succeeded or failed.
int32_t _vykHttpRecvParseResponseHeader(VykHttpRequest* req, VykHttpConnection* conn) {
  // A blocking read of the header block, interim replies included, ends
  // within the receive time-out counted from its first read.
  if (req->settings.nonblock != 0 || req->settings.recvTimeOut == 0)
    return recvParseResponseHeader(req, conn);
  req->headerDeadline = _vykHttpGetSystemTimeWide() + req->settings.recvTimeOut;
  int32_t len = recvParseResponseHeader(req, conn);
  req->headerDeadline = 0;
  if (len <= 0) return len;
  // The body's reads wait the whole time-out again, each.
  int32_t ret = _vykHttpSetRecvTimeOut(conn, req->settings.recvTimeOut);
  return ret < 0 ? ret : len;
}

int32_t _vykHttpRecvResponseHeader(VykHttpRequest* req) {
  if (req == nullptr) return VYK_HTTP_ERROR_INVALID_VALUE;
  return _vykHttpRecvParseResponseHeader(req, _vykHttpGetCurrentConnectionFromRequest(req));
}

// For "HTTP/1.1 200 OK\r\n" (17 bytes), gives status 200 and phrase " OK" of length 3, and returns
// 17, the offset past the LF. The phrase starts right after the code and drops a CR before the LF.
int32_t vykHttpParseStatusLine(const char* line, uint32_t length, int32_t* major, int32_t* minor,
                               int32_t* status, const char** phrase, uint32_t* phraseLength) {
  if (line == nullptr) return VYK_HTTP_ERROR_PARSE_BAD_LINE;
  if (major == nullptr || minor == nullptr || status == nullptr || phrase == nullptr ||
      phraseLength == nullptr)
    return VYK_HTTP_ERROR_PARSE_ARGUMENT;
  *major = 0;
  *minor = 0;
  // major and minor are already zeroed, so any failure from here leaves them 0 while status keeps
  // its old value; eight bytes fit "HTTP/1.1".
  if (length < 8 || std::memcmp(line, "HTTP/", 5) != 0) return VYK_HTTP_ERROR_PARSE_BAD_LINE;
  uint32_t i = 5;
  // Clamps at 0x7fffffff so a huge version number cannot overflow; returns false when no digit was
  // read.
  auto digits = [&](int32_t* out) {
    uint32_t start = i;
    int64_t v = 0;
    while (i < length && std::isdigit(static_cast<unsigned char>(line[i]))) {
      if (v < 0x7fffffff) v = v * 10 + (line[i] - '0');
      ++i;
    }
    *out = static_cast<int32_t>(v > 0x7fffffff ? 0x7fffffff : v);
    return i > start;
  };
  if (!digits(major)) return VYK_HTTP_ERROR_PARSE_BAD_LINE;
  if (i >= length || line[i] != '.') return VYK_HTTP_ERROR_PARSE_BAD_LINE;
  ++i;
  if (!digits(minor)) return VYK_HTTP_ERROR_PARSE_BAD_LINE;
  if (i >= length || line[i] != ' ') return VYK_HTTP_ERROR_PARSE_BAD_LINE;
  ++i;
  if (length - i < 3) return VYK_HTTP_ERROR_PARSE_BAD_LINE;
  for (uint32_t k = 0; k < 3; ++k)
    if (!std::isdigit(static_cast<unsigned char>(line[i + k]))) return VYK_HTTP_ERROR_PARSE_BAD_LINE;
  *status = (line[i] - '0') * 100 + (line[i + 1] - '0') * 10 + (line[i + 2] - '0');
  i += 3;
  const void* lf = std::memchr(line + i, '\n', length - i);
  if (lf == nullptr) return VYK_HTTP_ERROR_PARSE_BAD_LINE;
  uint32_t end = static_cast<uint32_t>(static_cast<const char*>(lf) - line);
  uint32_t phraseEnd = end > i && line[end - 1] == '\r' ? end - 1 : end;
  *phrase = line + i;
  *phraseLength = phraseEnd - i;
  return static_cast<int32_t>(end + 1);
}

// Matches the name case-insensitively at a line start, followed directly by ':'. The value skips
// leading blanks, runs across folded lines and drops one CR before the final LF. For "A: x\r\n
// y\r\n" the value is "x\r\n y" of length 5, and 8, its end offset, is returned; an empty value
// returns 0 with null.
int32_t vykHttpParseResponseHeader(const char* header, uint32_t length, const char* name,
                                   const char** value, uint32_t* valueLength) {
  if (header == nullptr) return VYK_HTTP_ERROR_PARSE_BAD_LINE;
  if (name == nullptr || value == nullptr || valueLength == nullptr)
    return VYK_HTTP_ERROR_PARSE_ARGUMENT;
  size_t nameLen = strnlen(name, kNameMax);
  for (uint32_t pos = 0; pos < length;) {
    bool lineStart = pos == 0 || header[pos - 1] == '\n';
    if (lineStart && !std::isspace(static_cast<unsigned char>(header[pos])) &&
        nameLen + 1 <= length - pos && strncasecmp(header + pos, name, nameLen) == 0 &&
        header[pos + nameLen] == ':') {
      uint32_t v = pos + static_cast<uint32_t>(nameLen) + 1;
      // Blanks are skipped, a line end is not.
      while (v < length && isBlank(header[v])) ++v;
      uint32_t e = v;
      for (;;) {
        const void* lf = e < length ? std::memchr(header + e, '\n', length - e) : nullptr;
        if (lf == nullptr) {
          e = length;
          break;
        }
        uint32_t at = static_cast<uint32_t>(static_cast<const char*>(lf) - header);
        if (at + 1 < length && isBlank(header[at + 1])) {
          e = at + 1;
          continue;
        }
        e = at > v && header[at - 1] == '\r' ? at - 1 : at;
        break;
      }
      if (e <= v) {
        *value = nullptr;
        *valueLength = 0;
        return 0;
      }
      *value = header + v;
      *valueLength = e - v;
      return static_cast<int32_t>(e);
    }
    // Other lines are skipped to just past their LF; a last line with no LF ends the search.
    const void* lf = std::memchr(header + pos, '\n', length - pos);
    if (lf == nullptr) break;
    pos = static_cast<uint32_t>(static_cast<const char*>(lf) - header) + 1;
  }
  return VYK_HTTP_ERROR_PARSE_NOT_FOUND;
}
