// gzip (and zlib-wrapped) response bodies, inflated straight into the
// caller's buffer from raw blocks of recvBlockSize.  zlib allocates only
// from the context heap of the request.
#include <zlib.h>

#include <cstring>

#include "http/http_decode.h"

namespace {

constexpr int32_t kWindowBits = 47;  // 32 KiB window, zlib or gzip header detected
constexpr uint32_t kDefaultBlock = 1500;
constexpr uint32_t kDrainPiece = 256;

struct GzipState {
  z_stream stream;
  uint8_t* input;
  uint32_t inputSize;
  uLong previousOut;
  int32_t endOfStream;
  int32_t lastChunk;
  int32_t rawEnd;
};

int32_t mapInflateError(int32_t z) {
  if (z == Z_MEM_ERROR) return VYK_HTTP_ERROR_OUT_OF_MEMORY;
  if (z == Z_STREAM_ERROR) return VYK_HTTP_ERROR_STREAM;
  return VYK_HTTP_ERROR_BAD_RESPONSE;
}

int32_t createStream(VykHttpRequest* req, GzipState** out) {
  int32_t ctxId = _vykHttpReqCtx(req);
  auto* g = static_cast<GzipState*>(_vykHttpCtxMalloc(ctxId, sizeof(GzipState)));
  if (g == nullptr) return VYK_HTTP_ERROR_OUT_OF_MEMORY;
  std::memset(g, 0, sizeof(*g));
  g->stream.zalloc = alloc4Z;
  g->stream.zfree = free4Z;
  g->stream.opaque = req;
  int32_t z = inflateInit2_(&g->stream, kWindowBits, "1.2.7", static_cast<int>(sizeof(z_stream)));
  if (z != Z_OK) {
    _vykHttpCtxFree(ctxId, g);
    return z == Z_MEM_ERROR ? VYK_HTTP_ERROR_OUT_OF_MEMORY : VYK_HTTP_ERROR_STREAM;
  }
  req->gzipState = g;
  *out = g;
  return 0;
}

// The compressed stream ended before the raw body: read the rest of the
// raw body (a chunked trailer, padding) so the connection stays usable, or
// have it closed when that cannot finish now.
void drainRawRest(VykHttpRequest* req, GzipState* g) {
  uint8_t scratch[kDrainPiece];
  while (g->rawEnd == 0) {
    int32_t eos = 0, last = 0;
    int32_t n = readBlock(req, scratch, sizeof(scratch), &eos, &last);
    if (n < 0) {
      req->closeAfterResponse = 1;
      return;
    }
    g->endOfStream = eos;
    g->lastChunk = last;
    if (n == 0 || eos != 0 || last != 0) g->rawEnd = 1;
  }
}

}  // namespace

void _vykHttpGzipFree(VykHttpRequest* req) {
  auto* g = static_cast<GzipState*>(req->gzipState);
  if (g == nullptr) return;
  int32_t ctxId = _vykHttpReqCtx(req);
  inflateEnd(&g->stream);
  _vykHttpCtxFree(ctxId, g->input);
  _vykHttpCtxFree(ctxId, g);
  req->gzipState = nullptr;
}

int32_t _vykHttpGzipRead(VykHttpRequest* req, void* buf, uint32_t size, int32_t* endOfStream,
                         int32_t* lastChunk) {
  *endOfStream = 0;
  *lastChunk = 0;
  if (req->gzipFinished == 1) {
    _vykHttpGzipFree(req);
    return 0;
  }
  auto* g = static_cast<GzipState*>(req->gzipState);
  if (g == nullptr) {
    int32_t ret = createStream(req, &g);
    if (ret < 0) return ret;
  }
  auto* out = static_cast<uint8_t*>(buf);
  uint32_t delivered = 0;
  int32_t failure = 0;
  while (delivered < size && req->gzipFinished == 0) {
    if (g->stream.avail_in == 0 && g->rawEnd == 0) {
      g->endOfStream = 0;
      g->lastChunk = 0;
      if (g->input == nullptr) {
        g->inputSize = req->settings.recvBlockSize != 0 ? req->settings.recvBlockSize : kDefaultBlock;
        g->input = static_cast<uint8_t*>(_vykHttpCtxMalloc(_vykHttpReqCtx(req), g->inputSize));
        if (g->input == nullptr) {
          failure = VYK_HTTP_ERROR_OUT_OF_MEMORY;
          break;
        }
      }
      int32_t n = readBlock(req, g->input, g->inputSize, &g->endOfStream, &g->lastChunk);
      if (n < 0) {
        if (n == VYK_HTTP_ERROR_EAGAIN && delivered > 0) return static_cast<int32_t>(delivered);
        if (n == VYK_HTTP_ERROR_EAGAIN) return n;
        failure = n;
        break;
      }
      if (n == 0 || g->endOfStream != 0 || g->lastChunk != 0) g->rawEnd = 1;
      g->stream.next_in = g->input;
      g->stream.avail_in = static_cast<uInt>(n);
    }
    g->stream.next_out = out + delivered;
    g->stream.avail_out = size - delivered;
    int32_t z = inflate(&g->stream, Z_SYNC_FLUSH);
    delivered += static_cast<uint32_t>(g->stream.total_out - g->previousOut);
    g->previousOut = g->stream.total_out;
    if (z == Z_STREAM_END) {
      req->gzipFinished = 1;
      drainRawRest(req, g);
    } else if (g->rawEnd == 1 && g->stream.total_in == 0) {
      req->gzipFinished = 1;  // an empty body carries no stream at all
    } else if (z == Z_OK || z == Z_BUF_ERROR) {
      // All input taken, room left, no stream end, and the raw body is over:
      // the compressed stream was cut short.
      if (g->rawEnd == 1 && g->stream.avail_in == 0 && g->stream.avail_out != 0) {
        failure = VYK_HTTP_ERROR_BAD_RESPONSE;
        break;
      }
      if (z == Z_BUF_ERROR && g->stream.avail_in != 0 && g->stream.avail_out != 0) {
        failure = VYK_HTTP_ERROR_BAD_RESPONSE;
        break;
      }
    } else {
      failure = mapInflateError(z);
      break;
    }
  }
  if (failure != 0) {
    _vykHttpGzipFree(req);
    return failure;
  }
  // The raw end is passed on only with the stream's end: output may still
  // be pending in zlib when the last raw bytes arrive.
  if (req->gzipFinished == 1) {
    *endOfStream = g->endOfStream;
    *lastChunk = g->lastChunk;
    _vykHttpGzipFree(req);
  }
  return static_cast<int32_t>(delivered);
}
