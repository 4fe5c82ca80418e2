// Small operations on a request shared by the engine and the later
// redirect, authentication and body-decoding code.  The caller holds the
// request lock.
#include <cctype>
#include <cstring>

#include "http/http_engine.h"

namespace {

// A drain read asks for at most this many bytes, so a 300-byte body is read as 128, 128 and 44.
constexpr uint32_t kDrainPiece = 128;
constexpr int32_t kAtoiMaxDigits = 20;

enum : int32_t { LINE_IDLE = 0, LINE_FIND_CR = 1, LINE_FIND_LF = 2, LINE_DONE = 3 };

// Repeats the delete until it stops returning 0, so every field with that name is removed,
// duplicates included.
void dropHeader(VykHttpRequest* req, const char* name) {
  int32_t ctxId = _vykHttpReqCtx(req);
  _vykHttpLock();
  while (_vykHttpDeleteHttpHeaderOnCtx(ctxId, &req->settings.headers, name) == 0) {
  }
  _vykHttpUnlock();
}

}  // namespace

// When asked, drains the old body first and returns a drain error before any state changes. It
// then resets the request to REQ_NEW with zeroed chunk, header and body counters. Cookie is
// removed on every call; the two authorization fields are removed only when their flag is set.
int32_t _vykHttpPrepareResend(VykHttpRequest* req, int32_t skipBody, int32_t dropProxyAuth,
                              int32_t dropAuth) {
  int32_t ret = 0;
  if (skipBody != 0) {
    ret = _vykHttpSkipResponseBody(req);
    if (ret < 0) return ret;
  }
  _vykHttpSetReqState(req, REQ_NEW);
  req->chunkDecoderState = 0;
  req->chunkRemaining = 0;
  req->headerRecvState = 0;
  req->headerRecvPos = 0;
  req->bodySent = 0;
  req->bodyReceived = 0;
  req->earlierBodyWritten = 0;
  if (dropProxyAuth != 0) dropHeader(req, "Proxy-Authorization");
  if (dropAuth != 0) dropHeader(req, "Authorization");
  dropHeader(req, "Cookie");
  return ret;
}

// Discards the body, then ends the transaction with two flags: complete when the body's end was
// seen, endOfStream when the peer closed first. A HEAD reply has no body. With a Content-Length,
// each read asks only for what is left, so no later byte is taken. Otherwise reading stops at the
// last chunk or at a close. Returns 0 unless a read fails.
int32_t _vykHttpSkipResponseBody(VykHttpRequest* req) {
  uint8_t buf[kDrainPiece];
  int32_t endOfStream = 0;
  int32_t complete = 0;
  if (req->method == VYK_HTTP_METHOD_HEAD) {
    complete = 1;
  } else if (req->contentLengthPresent == 1) {
    while (req->bodyReceived < req->responseContentLength) {
      uint64_t left = req->responseContentLength - req->bodyReceived;
      uint32_t ask = left < kDrainPiece ? static_cast<uint32_t>(left) : kDrainPiece;
      int32_t n = _vykHttpByteArrayRecv(req, buf, ask, 0);
      if (n < 0) return n;
      if (n == 0) {
        endOfStream = 1;
        break;
      }
      req->bodyReceived += static_cast<uint32_t>(n);
    }
    complete = req->bodyReceived >= req->responseContentLength ? 1 : 0;
  } else {
    for (;;) {
      int32_t last = 0;
      int32_t n;
      if (req->chunked == 1) {
        if (_vykHttpEngineHooks().chunkRead == nullptr) return VYK_HTTP_ERROR_BEFORE_INIT;
        n = _vykHttpEngineHooks().chunkRead(req, buf, kDrainPiece, &last);
      } else {
        n = _vykHttpByteArrayRecv(req, buf, kDrainPiece, 0);
      }
      if (n < 0) return n;
      if (last != 0) {
        complete = 1;
        break;
      }
      if (n == 0) {
        endOfStream = 1;
        break;
      }
      req->bodyReceived += static_cast<uint32_t>(n);
    }
  }
  _vykHttpFinishRequestTransaction(req, endOfStream, complete);
  return 0;
}

// Consumes bytes up to the first LF that follows a CR and returns how many were taken: "ab\r\n"
// and "a\rb\n" both give 4. A bare LF before any CR does not end the line. State and count stay in
// the request after an error, so a retry resumes the same line.
int32_t _vykHttpSkipLineWithCRLF(VykHttpRequest* req, int32_t flags) {
  if (req->lineSkipState == LINE_IDLE) {
    req->lineSkipState = LINE_FIND_CR;
    req->lineSkipCount = 0;
  }
  while (req->lineSkipState != LINE_DONE) {
    char ch = 0;
    int32_t n = _vykHttpByteArrayRecv(req, &ch, 1, flags);
    if (n < 0) return n;
    if (n == 0) {
      _vykHttpCloseConnection(_vykHttpGetCurrentConnectionFromRequest(req));
      return VYK_HTTP_ERROR_BAD_RESPONSE;
    }
    ++req->lineSkipCount;
    if (req->lineSkipState == LINE_FIND_CR) {
      if (ch == '\r') req->lineSkipState = LINE_FIND_LF;
    } else if (ch == '\n') {
      req->lineSkipState = LINE_DONE;
    }
  }
  req->lineSkipState = LINE_IDLE;
  return static_cast<int32_t>(req->lineSkipCount);
}

// Reads at most 20 characters and stops at a NUL or any whitespace, so "123 45" gives 123; there
// is no sign handling, and null gives 0.
int64_t _vykHttpAtoi64(const char* text) {
  if (text == nullptr) return 0;
  uint64_t v = 0;
  for (int32_t i = 0; i < kAtoiMaxDigits && text[i] != '\0'; ++i) {
    if (std::isspace(static_cast<unsigned char>(text[i]))) break;
    v = v * 10 + static_cast<uint64_t>(static_cast<int64_t>(text[i] - '0'));
  }
  return static_cast<int64_t>(v);
}

// A "Content-Length" value: decimal digits, then blanks only, and a value
// that fits in 63 bits.
int32_t _vykHttpParseContentLength(const char* text, uint32_t length, uint64_t* value) {
  if (text == nullptr || length == 0) return VYK_HTTP_ERROR_BAD_RESPONSE;
  uint64_t v = 0;
  uint32_t i = 0;
  for (; i < length && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    uint64_t d = static_cast<uint64_t>(text[i] - '0');
    // Refuses a digit that would carry v*10+d past INT64_MAX.
    if (v > (static_cast<uint64_t>(INT64_MAX) - d) / 10) return VYK_HTTP_ERROR_BAD_RESPONSE;
    v = v * 10 + d;
  }
  // A value with no leading digit, such as " 42", is refused; "42 \t" gives 42.
  if (i == 0) return VYK_HTTP_ERROR_BAD_RESPONSE;
  for (; i < length; ++i)
    if (text[i] != ' ' && text[i] != '\t') return VYK_HTTP_ERROR_BAD_RESPONSE;
  *value = v;
  return 0;
}

// 1 when a CR or an LF appears anywhere in the text.
int32_t _vykHttpHasCRLF(const char* text) {
  if (text == nullptr) return 0;
  return std::strpbrk(text, "\r\n") != nullptr ? 1 : 0;
}

int32_t _vykHttpHasValidLength(const char* text) {
  return text != nullptr && *text != '\0' ? 1 : 0;
}
