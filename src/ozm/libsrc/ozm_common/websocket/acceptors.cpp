// Commands (frames to send) and the connection as acceptors of handlers.
#include <cstring>

#include "ozm/libsrc/ozm_common/websocket/websocket_internal.h"

namespace VykOzmWebSocket {

using namespace vyk::ozm;

// Defaults for commands that do not override them: not ready.
int32_t AcceptorCommandBase::Accept(HandlerBase*) { return kWsErrorNotReady; }
int32_t AcceptorCommandBase::GetPayloadData(const uint8_t**, uint32_t*) { return kWsErrorNotReady; }

// One send buffer at a time: a second allocation before ClearSendBuffer is a bad state; the
// allocator is kept so the buffer goes back to it.
int32_t AcceptorCommandBase::AllocateSendBuffer(const VykOzmAllocator* allocator, uint32_t size) {
  if (sendBuf != nullptr) return kWsErrorBadState;
  sendBuf = static_cast<uint8_t*>(allocator->malloc(size, allocator->arg));
  if (sendBuf == nullptr) return kWsErrorNoMemory;
  sendBufSize = size;
  sendAllocator = allocator;
  return 0;
}

// Can be called again on an empty command; it also resets frameLength.
void AcceptorCommandBase::ClearSendBuffer() {
  if (sendBuf != nullptr) sendAllocator->free(sendBuf, sendAllocator->arg);
  sendBuf = nullptr;
  sendBufSize = 0;
  sendAllocator = nullptr;
  frameLength = 0;
}

// The payload is copied into the command's own array of at most kCtrlPayloadMax bytes; a zero
// length needs no bytes.
int32_t AcceptorCommandCtrl::SetParam(const uint8_t* bytes, uint32_t length) {
  if (length > kCtrlPayloadMax || (bytes == nullptr && length > 0)) return kWsErrorInvalidArgument;
  if (length > 0) std::memcpy(payload, bytes, length);
  payloadLength = length;
  return 0;
}

int32_t AcceptorCommandCtrl::GetPayloadData(const uint8_t** data, uint32_t* length) {
  *data = payload;
  *length = payloadLength;
  return 0;
}

// Only the pointer is kept, so the caller's bytes must stay valid while the command is used; the
// kCtrlPayloadMax limit applies here too.
int32_t AcceptorCommandDataMsg::SetParam(const uint8_t* bytes, uint32_t length) {
  if (length > kCtrlPayloadMax || (bytes == nullptr && length > 0)) return kWsErrorInvalidArgument;
  data = bytes;
  dataLength = length;
  return 0;
}

int32_t AcceptorCommandDataMsg::GetPayloadData(const uint8_t** out, uint32_t* length) {
  *out = data;
  *length = dataLength;
  return 0;
}

// The length is counted up to `maximum` bytes, and the text itself is not copied.
int32_t AcceptorCommandTextMsg::SetParam(const char* value, uint32_t maximum) {
  if (value == nullptr) return kWsErrorInvalidArgument;
  text = value;
  textLength = static_cast<uint32_t>(strnlen(value, maximum));
  return 0;
}

int32_t AcceptorCommandTextMsg::GetPayloadData(const uint8_t** out, uint32_t* length) {
  *out = reinterpret_cast<const uint8_t*>(text);
  *length = textLength;
  return 0;
}

// Double dispatch: each type hands itself to the Visit overload for its own type.
int32_t AcceptorCommandPing::Accept(HandlerBase* visitor) { return visitor->Visit(this, 0); }
int32_t AcceptorCommandPong::Accept(HandlerBase* visitor) { return visitor->Visit(this, 0); }
int32_t AcceptorCommandClose::Accept(HandlerBase* visitor) { return visitor->Visit(this, 0); }
int32_t AcceptorCommandDataMsg::Accept(HandlerBase* visitor) { return visitor->Visit(this, 0); }
int32_t AcceptorCommandTextMsg::Accept(HandlerBase* visitor) { return visitor->Visit(this, 0); }
int32_t AcceptorConnection::Accept(HandlerBase* visitor) { return visitor->Visit(this, 0); }

// init runs before the connection is stored, and the connection is stored even when init fails;
// positive results become 0.
int32_t HandlerBase::Init(VykOzmWebSocketConnection* c) {
  const int32_t rc = init();
  connection = c;
  return rc < 0 ? rc : 0;
}

}  // namespace VykOzmWebSocket
