// The server's frames: control frames taken out in the order they came,
// data frames joined into messages in an assembly buffer of fixed size.
// Bytes behind a delivered message stay for the next call.
#include <algorithm>
#include <cstring>

#include "ozm/libsrc/ozm_common/ozmext/ozm_result.h"
#include "ozm/libsrc/ozm_common/websocket/websocket_wire.h"

namespace VykOzmWebSocket {

using namespace vyk::ozm;

namespace {
constexpr uint32_t kDefaultCapacity = 8192;
}

UtilStream::~UtilStream() { Term(); }

int32_t UtilStream::Init() {
  if (allocator_ == nullptr || allocator_->malloc == nullptr) return kWsErrorNoMemory;
  if (capacity_ == 0) capacity_ = kDefaultCapacity;
  buffer_ = static_cast<uint8_t*>(allocator_->malloc(capacity_, allocator_->arg));
  if (buffer_ == nullptr) return kWsErrorNoMemory;
  ClearBuffer();
  return 0;
}

int32_t UtilStream::Term() {
  if (buffer_ != nullptr) allocator_->free(buffer_, allocator_->arg);
  buffer_ = nullptr;
  ClearBuffer();
  return 0;
}

void UtilStream::ClearBuffer() {
  used_ = 0;
  incomplete_ = 0;
}

int32_t UtilStream::readHeader(const uint8_t* bytes, uint32_t length, uint32_t pos,
                               Frame* frame) const {
  if (length - pos < 2) return 1;
  const uint8_t b0 = bytes[pos], b1 = bytes[pos + 1];
  frame->fin = (b0 & 0x80) != 0;
  frame->opcode = b0 & 0x0f;
  frame->masked = (b1 & 0x80) != 0;
  const uint32_t code = b1 & 0x7f;
  const uint32_t extra = code == 126 ? 2 : code == 127 ? 8 : 0;
  frame->headerLength = 2 + extra + (frame->masked ? 4 : 0);
  if (length - pos < frame->headerLength) return 1;
  uint64_t n = code;
  if (extra > 0) {
    n = 0;
    for (uint32_t i = 0; i < extra; ++i) n = (n << 8) | bytes[pos + 2 + i];
  }
  // No frame longer than the assembly buffer can ever be held whole.
  if (n > capacity_) return kWsErrorNoMemory;
  frame->payloadLength = n;
  if (frame->masked) std::memcpy(frame->key, bytes + pos + 2 + extra, 4);
  return 0;
}

void UtilStream::removeBytes(uint32_t from, uint32_t count) {
  std::memmove(buffer_ + from, buffer_ + from + count, used_ - from - count);
  used_ -= count;
}

int32_t UtilStream::GetCtrlFrame(const uint8_t* bytes, uint32_t length, int32_t* isCtrl,
                                 CtrlFrame* ctrl) const {
  if (bytes == nullptr || isCtrl == nullptr || ctrl == nullptr) return kWsErrorInvalidArgument;
  *isCtrl = 0;
  ctrl->opcode = kOpNone;
  ctrl->length = 0;
  if (length == 0) return kWsErrorBadState;
  if ((bytes[0] & 0x80) == 0 || (bytes[0] & 0x0f) < 8) return 0;
  Frame f{};
  const int32_t rc = readHeader(bytes, length, 0, &f);
  if (rc < 0 || (rc == 0 && f.payloadLength > kCtrlPayloadMax)) return kWsErrorBadFrame;
  *isCtrl = 1;
  ctrl->opcode = f.opcode;
  if (rc == 1 || length - f.headerLength < f.payloadLength) return 0;
  ctrl->length = static_cast<uint32_t>(f.payloadLength);
  if (f.masked) MaskData(ctrl->payload, bytes + f.headerLength, f.payloadLength, f.key);
  else std::memcpy(ctrl->payload, bytes + f.headerLength, ctrl->length);
  return 0;
}

int32_t UtilStream::ReceivedData(const uint8_t* bytes, uint32_t length, int32_t* isCtrl,
                                 CtrlFrame* ctrl) {
  if (isCtrl == nullptr || ctrl == nullptr || (bytes == nullptr && length > 0))
    return kWsErrorInvalidArgument;
  if (length == 0) return kWsErrorBadState;
  *isCtrl = 0;
  ctrl->opcode = kOpNone;
  const int32_t rc = Append(bytes, length);
  return rc < 0 ? rc : NextCtrlFrame(isCtrl, ctrl);
}

int32_t UtilStream::Append(const uint8_t* bytes, uint32_t length) {
  if (bytes == nullptr && length > 0) return kWsErrorInvalidArgument;
  if (buffer_ == nullptr) return kWsErrorNoMemory;
  if (static_cast<uint64_t>(used_) + length > capacity_) return kWsErrorNoMemory;
  if (length > 0) std::memcpy(buffer_ + used_, bytes, length);
  used_ += length;
  return 0;
}

int32_t UtilStream::NextCtrlFrame(int32_t* isCtrl, CtrlFrame* ctrl) {
  if (isCtrl == nullptr || ctrl == nullptr) return kWsErrorInvalidArgument;
  *isCtrl = 0;
  ctrl->opcode = kOpNone;
  ctrl->length = 0;
  for (uint32_t pos = 0; pos < used_;) {
    Frame f{};
    const int32_t rc = readHeader(buffer_, used_, pos, &f);
    if (rc == 1) return 0;  // nothing whole behind this point yet
    // A data frame too long to hold is GetMessage's to report, after the
    // messages before it.
    if (rc < 0) return f.opcode >= 8 ? kWsErrorBadFrame : 0;
    if (f.opcode >= 8 && (!f.fin || f.payloadLength > kCtrlPayloadMax)) return kWsErrorBadFrame;
    const uint64_t end = static_cast<uint64_t>(pos) + f.headerLength + f.payloadLength;
    if (end > used_) {
      incomplete_ = 1;
      return 0;
    }
    if (f.opcode >= 8) {
      *isCtrl = 1;
      ctrl->opcode = f.opcode;
      ctrl->length = static_cast<uint32_t>(f.payloadLength);
      const uint8_t* payload = buffer_ + pos + f.headerLength;
      if (f.masked) MaskData(ctrl->payload, payload, ctrl->length, f.key);
      else std::memcpy(ctrl->payload, payload, ctrl->length);
      // The close stays: GetMessage delivers it in its place in the stream.
      if (f.opcode != kOpClose) removeBytes(pos, static_cast<uint32_t>(end - pos));
      return 0;
    }
    pos = static_cast<uint32_t>(end);
  }
  return 0;
}

int32_t UtilStream::GetMessage(uint32_t capacity, uint8_t* destination, int32_t* type,
                               uint32_t* length) {
  if (type == nullptr || length == nullptr || (destination == nullptr && capacity > 0))
    return kWsErrorInvalidArgument;
  if (used_ == 0) return kWsErrorBadState;
  uint32_t out = 0;
  int32_t messageType = 0;
  for (uint32_t pos = 0;;) {
    if (pos >= used_) return 1;
    Frame f{};
    int32_t rc = readHeader(buffer_, used_, pos, &f);
    if (rc != 0) {
      if (rc == 1) incomplete_ = 1;
      return rc;
    }
    const uint32_t payloadLength = static_cast<uint32_t>(f.payloadLength);
    const uint64_t end = static_cast<uint64_t>(pos) + f.headerLength + payloadLength;
    if (end > used_) {
      incomplete_ = 1;
      return 1;
    }
    const uint8_t* payload = buffer_ + pos + f.headerLength;
    if (f.opcode == kOpClose) {
      if (!f.fin || payloadLength > kCtrlPayloadMax) return kWsErrorBadFrame;
      if (payloadLength > capacity) return kWsErrorNoMemory;
      // The peer's close ends whatever message was in progress.
      if (f.masked) MaskData(destination, payload, payloadLength, f.key);
      else if (payloadLength > 0) std::memcpy(destination, payload, payloadLength);
      *type = kMessageClose;
      *length = payloadLength;
      incomplete_ = 0;
      removeBytes(0, static_cast<uint32_t>(end));
      return 0;
    }
    if (f.opcode >= 8) {
      // Taken by NextCtrlFrame in its turn; not part of the message.
      pos = end;
      continue;
    }
    // A message starts with a text or binary frame and goes on with
    // continuations only.
    if (messageType == 0 ? f.opcode != kOpText && f.opcode != kOpBinary : f.opcode != kOpContinuation)
      return kWsErrorBadFrame;
    if (messageType == 0) messageType = f.opcode;
    if (payloadLength > capacity - out) return kWsErrorNoMemory;
    if (f.masked) MaskData(destination + out, payload, payloadLength, f.key);
    else if (payloadLength > 0) std::memcpy(destination + out, payload, payloadLength);
    out += payloadLength;
    incomplete_ = 0;
    if (f.fin) {
      *type = messageType;
      *length = out;
      if (messageType == kOpText && out < capacity) destination[out] = 0;
      removeBytes(0, static_cast<uint32_t>(end));
      return 0;
    }
    pos = static_cast<uint32_t>(end);
  }
}

void UtilStream::writeHeader(bool fin, int32_t opcode, uint64_t payloadLength) {
  buffer_[0] = static_cast<uint8_t>((fin ? 0x80 : 0) | opcode);
  const uint32_t extra = payloadLength <= kCtrlPayloadMax ? 0 : payloadLength <= 0xffff ? 2 : 8;
  buffer_[1] = static_cast<uint8_t>(extra == 0 ? payloadLength : extra == 2 ? 126 : 127);
  for (uint32_t i = 0; i < extra; ++i)
    buffer_[2 + i] = static_cast<uint8_t>(payloadLength >> (8 * (extra - 1 - i)));
}

uint32_t UtilStream::MakeRoom() {
  if (buffer_ == nullptr) return 0;
  if (used_ < capacity_) return capacity_ - used_;
  // The message in progress starts the buffer: what came before it has
  // been delivered, control frames taken.
  Frame first{};
  if (readHeader(buffer_, used_, 0, &first) != 0 || first.fin ||
      (first.opcode != kOpText && first.opcode != kOpBinary))
    return 0;
  uint32_t headerLength = first.headerLength;
  uint64_t payloadLength = first.payloadLength;
  if (headerLength + payloadLength > used_) return 0;
  bool fin = false, joinedAny = false;
  // Each continuation whose header is here joins the first frame: its
  // header goes, its payload (whole or not) moves up behind the first's.
  for (uint64_t pos = headerLength + payloadLength; !fin && pos < used_;) {
    Frame f{};
    if (readHeader(buffer_, used_, static_cast<uint32_t>(pos), &f) != 0 || f.opcode != kOpContinuation) break;
    const uint64_t held = std::min<uint64_t>(f.payloadLength, used_ - pos - f.headerLength);
    if (f.masked && held < f.payloadLength) break;  // its rest would come masked
    const uint64_t joined = payloadLength + f.payloadLength;
    const uint32_t joinedHeader = joined <= kCtrlPayloadMax ? 2 : joined <= 0xffff ? 4 : 10;
    if (joined > capacity_ || joinedHeader > headerLength + f.headerLength) break;
    // The joined frame is unmasked.
    if (!joinedAny && first.masked) MaskData(buffer_ + headerLength, buffer_ + headerLength, payloadLength, first.key);
    joinedAny = true;
    uint8_t* payload = buffer_ + pos + f.headerLength;
    if (f.masked) MaskData(payload, payload, held, f.key);
    // The first payload may move over the continuation's header, never
    // over its payload.
    std::memmove(buffer_ + joinedHeader, buffer_ + headerLength, payloadLength);
    std::memmove(buffer_ + joinedHeader + payloadLength, payload, used_ - (payload - buffer_));
    used_ -= headerLength + f.headerLength - joinedHeader;
    headerLength = joinedHeader;
    payloadLength = joined;
    fin = f.fin;
    pos = headerLength + payloadLength;
  }
  if (joinedAny) writeHeader(fin, first.opcode, payloadLength);
  return capacity_ - used_;
}

bool UtilStream::Ready() const {
  bool started = false;
  for (uint32_t pos = 0; pos < used_;) {
    Frame f{};
    const int32_t rc = readHeader(buffer_, used_, pos, &f);
    if (rc != 0) return rc < 0;
    const uint64_t end = pos + f.headerLength + f.payloadLength;
    if (f.opcode >= 8) {
      // A malformed control frame is reported at once, a whole one taken.
      if (!f.fin || f.payloadLength > kCtrlPayloadMax) return true;
      return end <= used_;
    }
    // So is a data frame out of sequence.
    if (started ? f.opcode != kOpContinuation : f.opcode != kOpText && f.opcode != kOpBinary) return true;
    started = true;
    if (end > used_) return false;
    if (f.fin) return true;
    pos = static_cast<uint32_t>(end);
  }
  return false;
}

}  // namespace VykOzmWebSocket
