// The WebSocket client's readers of server bytes: the handshake response
// (fed in the input's pieces, then checked) and the frame stream with its
// message assembly.  Byte 0: read size; byte 1: assembly and caller buffer
// sizes; byte 2: bit 0 selects the response reader; the rest: the bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ozm/libsrc/ozm_common/websocket/websocket_wire.h"

namespace {
void* fuzzMalloc(size_t size, void*) { return std::malloc(size); }
void fuzzFree(void* block, void*) { std::free(block); }
const VykOzmAllocator kAllocator{fuzzMalloc, nullptr, fuzzFree, nullptr};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace VykOzmWebSocket;
  if (size < 3) return 0;
  const uint32_t step = 1 + data[0] % 64;
  const uint8_t* bytes = data + 3;
  const uint32_t length = static_cast<uint32_t>(size - 3);
  if (data[2] & 1) {
    UtilHttp http;
    char request[kHandshakeBufferSize] = {};
    http.StartCreateRequestHeader("localhost", "/", nullptr, "ozm-pushpacket", request, sizeof request);
    http.ClearResponse();
    for (uint32_t at = 0; at < length; at += step) {
      uint32_t used = 0;
      const uint32_t n = length - at < step ? length - at : step;
      if (http.AppendResponse(bytes + at, n, &used) != 1) break;
    }
    http.CheckHandshakeSuccessful();
    return 0;
  }
  UtilStream stream(&kAllocator, 16u << (data[1] & 15));
  if (stream.Init() != 0) return 0;
  std::vector<uint8_t> out(1 + (data[1] >> 4) * 512);
  for (uint32_t at = 0; at < length; at += step) {
    const uint32_t n = length - at < step ? length - at : step;
    int32_t isCtrl = 0;
    CtrlFrame ctrl{};
    if (stream.ReceivedData(bytes + at, n, &isCtrl, &ctrl) < 0) return 0;
    while (isCtrl && ctrl.opcode != kOpClose)
      if (stream.NextCtrlFrame(&isCtrl, &ctrl) < 0) return 0;
    int32_t type = 0;
    uint32_t got = 0;
    while (stream.Used() > 0 && stream.GetMessage(static_cast<uint32_t>(out.size()), out.data(), &type, &got) == 0) {
    }
  }
  return 0;
}
