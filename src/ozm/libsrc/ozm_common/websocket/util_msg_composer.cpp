// The client's frames: FIN always set (the client never fragments), always
// masked with a fresh random key.
#include <algorithm>

#include "ozm/libsrc/ozm_common/ozmext/ozm_result.h"
#include "ozm/libsrc/ozm_common/websocket/websocket_wire.h"

namespace VykOzmWebSocket {

using namespace vyk::ozm;

void MaskData(uint8_t* destination, const uint8_t* source, uint64_t length, const uint8_t key[4]) {
  for (uint64_t i = 0; i < length; ++i) destination[i] = source[i] ^ key[i & 3];
}

namespace {
// A multiple of 4, so every piece starts at key byte 0.
constexpr uint32_t kMaskPiece = 64 << 10;
}  // namespace

int32_t UtilMsgComposer::CreateFrame(uint8_t* buffer, uint32_t size, int32_t opcode,
                                     const uint8_t* payload, uint32_t payloadLength,
                                     uint32_t* frameLength, BuildCheck check, void* checkArg) {
  if (buffer == nullptr || frameLength == nullptr || (payload == nullptr && payloadLength > 0))
    return kWsErrorInvalidArgument;
  const uint32_t header = payloadLength <= 125 ? 2 : payloadLength <= 0xffff ? 4 : 10;
  if (static_cast<uint64_t>(header) + 4 + payloadLength > size) return kWsErrorNoMemory;
  buffer[0] = static_cast<uint8_t>(0x80 | (opcode & 0x0f));
  if (header == 2) {
    buffer[1] = static_cast<uint8_t>(0x80 | payloadLength);
  } else if (header == 4) {
    buffer[1] = 0xfe;
    buffer[2] = static_cast<uint8_t>(payloadLength >> 8);
    buffer[3] = static_cast<uint8_t>(payloadLength);
  } else {
    buffer[1] = 0xff;
    const uint64_t n = payloadLength;
    for (int i = 0; i < 8; ++i) buffer[2 + i] = static_cast<uint8_t>(n >> (56 - 8 * i));
  }
  uint8_t* key = buffer + header;
  const int32_t rc = RandomBytes(key, 4);
  if (rc < 0) return rc;
  // A large payload takes long to mask: an abort must not wait for it.
  for (uint32_t done = 0; done < payloadLength;) {
    const int32_t stop = check != nullptr ? check(checkArg) : 0;
    if (stop < 0) return stop;
    const uint32_t piece = std::min(kMaskPiece, payloadLength - done);
    MaskData(key + 4 + done, payload + done, piece, key);
    done += piece;
  }
  *frameLength = header + 4 + payloadLength;
  return 0;
}

}  // namespace VykOzmWebSocket
