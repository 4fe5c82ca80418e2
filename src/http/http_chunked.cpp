// The chunked transfer coding of response bodies: size lines, chunk data,
// the line ends after each chunk and the trailer after the last one.  The
// decoder keeps its state in the request so that a would-block resumes it.
#include <cstring>

#include "http/http_decode.h"

namespace {

// States of the decoder kept in req->chunkDecoderState; their numeric order matters, since the
// receive loop sends every state up to CHUNK_SIZE_LF to readSizeLine and treats anything above
// CHUNK_TRAILER as unusable.
enum : int32_t {
  CHUNK_LINE_START = 0,
  CHUNK_SIZE = 1,
  CHUNK_EXTENSION = 2,
  CHUNK_SIZE_LF = 3,
  CHUNK_DATA = 4,
  CHUNK_DATA_END = 5,
  CHUNK_TRAILER = 6,
  CHUNK_DONE = 7,
};

// A size line may hold at most 10 characters before its CR; the eleventh closes the connection,
// which also bounds the digits parsed below.
constexpr uint32_t kSizeTextMax = 11;
// Sizes of 2^31 or more are refused, so the largest accepted chunk is 0x7fffffff and the value
// fits the 32-bit remaining count.
constexpr int64_t kChunkSizeLimit = int64_t{1} << 31;

int32_t hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Leading blanks, a sign and "0x" are accepted; digits end at the first
// other character.  A line without any digit is refused: taking it as the
// last chunk would cut the body silently.
int32_t parseChunkSize(const char* text, int64_t* out) {
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  // The prefix is skipped only when a hex digit follows, so "0x" alone parses as the single digit
  // 0, while "0x1A" gives 26.
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && hexDigit(p[2]) >= 0) p += 2;
  if (hexDigit(*p) < 0) return VYK_HTTP_ERROR_BAD_RESPONSE;
  int64_t v = 0;
  for (; hexDigit(*p) >= 0; ++p) v = v * 16 + hexDigit(*p);  // at most 10 digits
  // A minus sign is accepted only on zero: "-0" is the last chunk, "-5" is refused.
  if (negative && v != 0) return VYK_HTTP_ERROR_BAD_RESPONSE;
  if (v >= kChunkSizeLimit) return VYK_HTTP_ERROR_BAD_RESPONSE;
  *out = v;
  return 0;
}

int32_t closeBad(VykHttpRequest* req) {
  _vykHttpCloseConnection(_vykHttpGetCurrentConnectionFromRequest(req));
  return VYK_HTTP_ERROR_BAD_RESPONSE;
}

// Reads the size line; 1 when a size is stored, or an error.
int32_t readSizeLine(VykHttpRequest* req, int32_t flags) {
  for (;;) {
    switch (req->chunkDecoderState) {
      case CHUNK_LINE_START:
        // Clearing the text and its length at each new line keeps bytes of an earlier size line
        // out of the next parse.
        std::memset(req->chunkSizeText, 0, sizeof(req->chunkSizeText));
        req->chunkSizeLength = 0;
        req->chunkDecoderState = CHUNK_SIZE;
        break;
      case CHUNK_SIZE: {
        char ch = 0;
        int32_t n = _vykHttpByteArrayRecv(req, &ch, 1, flags);
        // A negative count, including would-block, leaves the state in place, so the next call
        // continues with the next byte.
        if (n < 0) return n;
        if (n == 0) return closeBad(req);
        if (ch == '\r') {
          req->chunkDecoderState = CHUNK_SIZE_LF;
        } else if (ch == ' ' || ch == '\t') {
          req->chunkDecoderState = CHUNK_EXTENSION;
        } else {
          req->chunkSizeText[req->chunkSizeLength++] = ch;
          if (req->chunkSizeLength >= kSizeTextMax) return closeBad(req);
        }
        break;
      }
      // Whatever follows a blank after the size is skipped through the CRLF; the digits already
      // stored are the size.
      case CHUNK_EXTENSION: {
        int32_t n = _vykHttpSkipLineWithCRLF(req, flags);
        if (n < 0) return n;
        return 1;
      }
      case CHUNK_SIZE_LF: {
        char ch = 0;
        int32_t n = _vykHttpByteArrayRecv(req, &ch, 1, flags);
        if (n < 0) return n;
        if (n == 0 || ch != '\n') return closeBad(req);
        return 1;
      }
      default:
        return VYK_HTTP_ERROR_NO_SOCKET;
    }
  }
}

}  // namespace

int32_t _vykHttpChunkDecodeRecv(VykHttpRequest* req, void* buf, uint32_t size, int32_t flags,
                                int32_t* lastChunk, uint32_t* chunkSize) {
  *lastChunk = 0;
  if (req->state < REQ_HEADER_DONE) return VYK_HTTP_ERROR_NO_SOCKET;
  if (size == 0) return 0;
  auto* out = static_cast<uint8_t*>(buf);
  uint32_t delivered = 0;
  int32_t ret = 0;
  while (delivered < size && *lastChunk == 0) {
    int32_t st = req->chunkDecoderState;
    if (st > CHUNK_TRAILER) {
      ret = VYK_HTTP_ERROR_NO_SOCKET;
      break;
    }
    if (st <= CHUNK_SIZE_LF) {
      ret = readSizeLine(req, flags);
      if (ret < 0) break;
      // readSizeLine stores at most 10 characters, so the terminator lands at index 10 at the
      // latest.
      req->chunkSizeText[req->chunkSizeLength] = '\0';
      int64_t value = 0;
      ret = parseChunkSize(req->chunkSizeText, &value);
      if (ret < 0) {
        closeBad(req);
        break;
      }
      req->chunkRemaining = static_cast<uint32_t>(value);
      if (value == 0) {
        req->chunkDecoderState = CHUNK_TRAILER;
        continue;
      }
      req->chunkDecoderState = CHUNK_DATA;
      // With no buffer but a chunkSize pointer, the call only reports the next chunk's size and
      // returns 0; the state is already CHUNK_DATA, so a later call with a buffer reads that data.
      if (out == nullptr && chunkSize != nullptr) {
        *chunkSize = req->chunkRemaining;
        return 0;
      }
    } else if (st == CHUNK_DATA) {
      if (out == nullptr) return VYK_HTTP_ERROR_INVALID_VALUE;
      uint32_t ask = size - delivered;
      // A read never runs past the current chunk, so the CRLF after it is left for CHUNK_DATA_END.
      if (ask > req->chunkRemaining) ask = req->chunkRemaining;
      int32_t n = _vykHttpByteArrayRecv(req, out + delivered, ask, flags);
      if (n < 0) {
        ret = n;
        break;
      }
      if (n == 0) {
        ret = closeBad(req);
        break;
      }
      delivered += static_cast<uint32_t>(n);
      req->chunkRemaining -= static_cast<uint32_t>(n);
      if (req->chunkRemaining == 0) req->chunkDecoderState = CHUNK_DATA_END;
    } else if (st == CHUNK_DATA_END) {
      ret = _vykHttpSkipLineWithCRLF(req, flags);
      if (ret < 0) break;
      req->chunkDecoderState = CHUNK_LINE_START;
    } else {  // trailer lines up to the empty one
      ret = _vykHttpSkipLineWithCRLF(req, flags);
      if (ret < 0) break;
      // A skip result of 2 marks the empty line that ends the trailer.
      if (ret == 2) {
        req->chunkDecoderState = CHUNK_DONE;
        *lastChunk = 1;
      }
    }
  }
  if (ret < 0) {
    // On would-block the bytes already copied are returned first and the saved state resumes the
    // body later; any other error clears the chunked flag and the remaining count.
    if (ret == VYK_HTTP_ERROR_EAGAIN) return delivered > 0 ? static_cast<int32_t>(delivered) : ret;
    req->chunked = 0;
    req->chunkRemaining = 0;
    return ret;
  }
  return static_cast<int32_t>(delivered);
}
