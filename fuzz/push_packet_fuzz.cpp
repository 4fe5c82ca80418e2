// Push packets as the push server sends them: the parser over forged
// text held in a buffer of exactly its length, every predicate and
// accessor the session and the dispatcher use (transaction ids included),
// the compact text built back, and a communication packet built around
// the received body.  Records stay terminated within their fields, a
// transaction id read is one that parses again, the built text parses to
// the same text, and nothing is left on the push heap.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_support.h"
#include "ozm/wyx_core/ozm_push/core/ozm_push_core.h"
#include "ozm/wyx_core/ozm_push/core/ozm_push_packet.h"

namespace {

using vyk::ozm::IntrusivePtr;
using vyk::ozm::OzmCommId;
using vyk::ozm::OzmOnlineId;
using vyk::ozm::push::PushPacket;
using vyk::ozm::push::TranId;

void terminated(const char* field, size_t size) {
  if (strnlen(field, size) >= size) std::abort();
}

IntrusivePtr<PushPacket> fresh() { return IntrusivePtr<PushPacket>(new (*vykOzmPushMemoryGetAllocator()) PushPacket()); }

std::vector<char> build(const PushPacket& packet) {
  const uint32_t size = PushPacket::BuildBufSize(&packet);
  std::vector<char> text(size);
  uint32_t written = 0;
  if (PushPacket::Build(&packet, text.data(), size, &written) != 0 || written != size || text[size - 1] != '\0')
    std::abort();
  return text;
}

void readAll(const PushPacket& packet) {
  int32_t number = 0;
  uint32_t seconds = 0;
  packet.GetMethod(&number);
  packet.GetReturnCode(&number);
  packet.GetRetryInterval(&seconds);
  packet.GetPacketType(&number);
  VykOzmPushErrorSource source = 0;
  packet.GetErrorSource(&source);
  VykOzmPushQueryType query = 0;
  packet.GetQueryType(&query);
  packet.HaveReturnCode();
  packet.HaveRetryInterval();
  packet.HaveErrorSource();
  packet.HaveQuery();
  packet.HaveFromAddr();
  packet.HaveToCommId();

  TranId id;
  if (packet.HaveTranId() && packet.GetTranId(&id) == 0) {
    terminated(id.GetStr(), TranId::kSize);
    if (std::strncmp(id.GetStr(), "qz7-", 4) != 0) std::abort();
    TranId again;
    if (TranId::Parse(&again, id.GetStr()) != 0 || !(again == id)) std::abort();
  }

  VykOzmPushDataType type;
  if (packet.GetDataType(&type) == 0) {
    terminated(type.data, sizeof type.data);
    if (!packet.IsDataType(type.data) || !packet.StartWithDataType(type.data)) std::abort();
  }
  packet.StartWithDataType("ozm:service:");

  VykOzmPushAddress address;
  for (int from = 0; from < 2; ++from) {
    std::memset(&address, 0xee, sizeof address);
    if ((from ? packet.GetFromAddr(&address) : packet.GetToAddr(&address)) == 0) {
      if (strnlen(address.onlineId, sizeof address.onlineId) > kVykOzmOnlineIdChars) std::abort();
      if (address.platform < 0 || address.platform > 3) std::abort();
    }
  }
  VykOzmPushAddressOzmId full;
  if (packet.GetFromAddrOzmId(&full) == 0 && strnlen(full.ozmId.onlineId.data, sizeof full.ozmId.onlineId.data) > kVykOzmOnlineIdChars)
    std::abort();
  OzmOnlineId onlineId;
  packet.GetOnlineId(&onlineId);
  packet.GetFromOnlineId(&onlineId);
  VykOzmCommunicationId comm{};
  if (packet.GetToCommId(&comm) == 0) {
    char text[16] = {};
    OzmCommId::Build(&comm, text, sizeof text);
    terminated(text, sizeof text);
  }
  OzmCommId commId;
  packet.GetToCommId(&commId);

  packet.IsControlResponse();
  packet.IsNotificationPacket();
  packet.IsQueryRequest();
  packet.IsQueryResponse();
  packet.IsCommunicationPacket();
  packet.IsCommunicationResponse();
}

// The built text of a received packet reads back to the same text.
void rebuild(const PushPacket& packet) {
  const std::vector<char> text = build(packet);
  IntrusivePtr<PushPacket> again = fresh();
  if (PushPacket::Parse(again.Get(), text.data(), static_cast<uint32_t>(text.size() - 1)) != 0) std::abort();
  if (build(*again) != text) std::abort();
}

// A reply to the sender carrying the received body, as a query answer is
// built.
void reply(const PushPacket& packet) {
  const auto* body = packet.GetBodyData();
  if (body == nullptr) return;
  OzmOnlineId from, to;
  from.SetOzmOnlineIdStr("alice");
  if (packet.GetFromOnlineId(&to) != 0) to.SetOzmOnlineIdStr("bob");
  OzmCommId commId;
  const bool hasComm = packet.GetToCommId(&commId) == 0;
  IntrusivePtr<PushPacket> out;
  if (PushPacket::CreateCommunicationPacket(&out, from, 1, "ozm:fuzz", false, vyk::ozm::push::kQueryResult,
                                            vyk::ozm::push::kErrorSourceNone, to, 3, hasComm ? &commId : nullptr,
                                            body) == 0)
    rebuild(*out);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vyk::fuzz::useTempRoot();
  if (vykOzmPushMemoryInit(kVykOzmPushHeapSize) != 0) std::abort();
  _vykOzmPushInitProtocolConfig("prod");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0x10000) return 0;
  const uint32_t baseline = vykOzmPushMemoryInUse();
  {
    std::unique_ptr<char[]> text(new char[size ? size : 1]);
    if (size != 0) std::memcpy(text.get(), data, size);
    IntrusivePtr<PushPacket> packet = fresh();
    if (PushPacket::Parse(packet.Get(), text.get(), static_cast<uint32_t>(size)) == 0) {
      readAll(*packet);
      rebuild(*packet);
      reply(*packet);
    }
  }
  if (vykOzmPushMemoryInUse() != baseline) std::abort();
  return 0;
}
