// Plugs the body decoders, redirects, HTTPS and proxy tunnels into the
// request engine's hooks, keeping the hooks other parts filled.
#include "http/http_decode.h"

namespace {

int32_t chunkRead(VykHttpRequest* req, void* buf, uint32_t size, int32_t* lastChunk) {
  return _vykHttpChunkDecodeRecv(req, buf, size, 0, lastChunk, nullptr);
}

}  // namespace

void _vykHttpUseClientHooks(void) {
  VykHttpEngineHooks hooks = _vykHttpEngineHooks();
  hooks.chunkRead = chunkRead;
  hooks.gzipRead = _vykHttpGzipRead;
  hooks.freeDecoder = _vykHttpGzipFree;
  _vykHttpSetEngineHooks(&hooks);
}
