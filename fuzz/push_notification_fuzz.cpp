// Received push packets turned into records and handed to their readers:
// the dispatcher's delivery of notifications (to a catch-all registration
// and to the remote-play wake-up receiver's), communication packets,
// query requests and query responses, each fed the same forged packet.
// Every record a callback sees is terminated within its field, the
// payload is the terminated text of its length, and the push heap is back
// where it was after each packet.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fuzz_support.h"
#include "net/vyk_net.h"
#include "ozm/wyx_core/ozm_push/core/ctl_doubles.h"
#include "ozm/wyx_core/ozm_push/core/ozm_push_core.h"
#include "ozm/wyx_core/ozm_push/core/ozm_push_dispatcher.h"
#include "ozm/wyx_core/ozm_push/core/ozm_push_packet.h"
#include "ozm/wyx_core/ozm_push/push_core.h"
#include "ozm/wyx_core/ozm_push/push_notification.h"
#include "registry_support.h"
#include "shell/xom_core/ozm_push_rcv/ozm_push_rcv.h"
#include "support/ozm_token_doubles.h"

namespace {

using vyk::ozm::IntrusivePtr;
using vyk::ozm::push::Dispatcher;
using vyk::ozm::push::PushPacket;

// Aborts when no NUL byte occurs within the first size bytes. For example, with size 4, "abcd"
// gives strnlen 4, which equals size and aborts, while "abc\0" gives 3 and passes.
void terminated(const char* text, size_t size) {
  if (strnlen(text, size) == size) std::abort();
}

// A null address is accepted. A present one must have an online id of at most kVykOzmOnlineIdChars
// characters within its array.
void address(const VykOzmPushAddress* a) {
  if (a == nullptr) return;
  if (strnlen(a->onlineId, sizeof a->onlineId) > kVykOzmOnlineIdChars) std::abort();
}

// A null payload must come with length 0. A present one must be shorter than
// Dispatcher::kPayloadBufferSize and have its NUL exactly at data[length].
void payload(const char* data, size_t length) {
  if (data == nullptr) {
    if (length != 0) std::abort();
    return;
  }
  // The length test comes first, so data[length] is read only when length lies inside the
  // dispatcher's buffer size. A length equal to kPayloadBufferSize aborts without any read.
  if (length >= Dispatcher::kPayloadBufferSize || data[length] != '\0') std::abort();
}

// The recipient and the data type must be present here, while the sender may be null.
void notification(const VykOzmPushAddress* to, const VykOzmPushAddress* from, const char* dataType, const char* data,
                  size_t length, void*) {
  if (to == nullptr || dataType == nullptr) std::abort();
  address(to);
  address(from);
  terminated(dataType, sizeof(VykOzmPushDataType));
  payload(data, length);
}

void communication(const VykOzmPushAddress* to, const VykOzmPushAddress* from, const VykOzmCommunicationId*,
                   const VykOzmPushDataType* dataType, const char* data, uint32_t length, void*) {
  address(to);
  address(from);
  // Unlike in notification, dataType is dereferenced without a null test, so every call reaching
  // here must pass one.
  terminated(dataType->data, sizeof dataType->data);
  payload(data, length);
}

void queryRequest(const VykOzmPushAddress* to, const VykOzmPushAddress* from, const VykOzmPushAddressOzmId* fromOzmId,
                  const VykOzmCommunicationId*, const char* tranId, VykOzmPushQueryType,
                  const VykOzmPushDataType* dataType, const char* data, uint32_t length, void*) {
  address(to);
  address(from);
  // The sender's full id is read without a null test, unlike in queryResponse below.
  if (strnlen(fromOzmId->ozmId.onlineId.data, sizeof fromOzmId->ozmId.onlineId.data) > kVykOzmOnlineIdChars)
    std::abort();
  // The transaction id must end within TranId::kSize bytes.
  terminated(tranId, vyk::ozm::push::TranId::kSize);
  terminated(dataType->data, sizeof dataType->data);
  payload(data, length);
}

void queryResponse(int, VykOzmPushAddress* to, VykOzmPushAddress* from, VykOzmPushAddressOzmId* fromOzmId,
                   VykOzmCommunicationId*, VykOzmPushQueryType, int, VykOzmPushErrorSource, int,
                   VykOzmPushDataType* dataType, char* data, unsigned int length, void*) {
  address(to);
  address(from);
  // Here the sender id and the data type may be null, and each is checked only when present.
  if (fromOzmId != nullptr &&
      strnlen(fromOzmId->ozmId.onlineId.data, sizeof fromOzmId->ozmId.onlineId.data) > kVykOzmOnlineIdChars)
    std::abort();
  if (dataType != nullptr) terminated(dataType->data, sizeof dataType->data);
  payload(data, length);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("VYK_COPROC_BOOT_RETURNS", "1", 1);
  vyk::fuzz::useTempRootWithRegistry();
  userlist::state().users.push_back({0x10000001, "alice", 3});
  userlist::state().users.push_back({0x10000002, "abcdefghijklmnop", 3});
  // Networking, the push core and the push service must all start before any callback is
  // registered, and any failure aborts the run.
  if (vykNetInit() != 0 || vykOzmPushCoreInit() != 0 || vykOzmPushServiceInit() != 0) std::abort();
  int32_t id = 0;
  // One id variable receives every registration's id in turn, and only the return codes are
  // checked.
  if (vykOzmPushJaqRegisterNotificationPacketCallback("", kVykOzmPushMatchPrefix, notification, nullptr, &id) != 0 ||
      Dispatcher::GetInstance()->RegisterServiceCommunicationPacketCallback(communication, nullptr, &id) != 0 ||
      Dispatcher::GetInstance()->RegisterServiceQueryRequestPacketCallback(queryRequest, nullptr, &id) != 0 ||
      ozmPushRcvInit() != 0)
    std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Inputs above 64 KiB are skipped.
  if (size > 0x10000) return 0;
  // Usage is sampled before the packet exists, so a leak by parsing or by any reader shows as a
  // difference at the end.
  const uint32_t heap = vykOzmPushMemoryInUse();
  {
    // The text is copied into a buffer of exactly size bytes (one byte for empty input), so a read
    // past the text leaves the allocation.
    std::unique_ptr<char[]> text(new char[size ? size : 1]);
    if (size != 0) std::memcpy(text.get(), data, size);
    // The packet lives on the push allocator, so the heap check covers it as well.
    IntrusivePtr<PushPacket> packet(new (*vykOzmPushMemoryGetAllocator()) PushPacket());
    // An unparsable packet returns early: the text and the packet are released, but the heap check
    // is skipped.
    if (PushPacket::Parse(packet.Get(), text.get(), static_cast<uint32_t>(size)) != 0) return 0;
    Dispatcher* d = Dispatcher::GetInstance();
    d->onReceiveNotificationPacket(1, packet);
    d->onReceiveCommunicationPacket(1, packet);
    d->onReceiveQueryRequestPacket(1, packet);
    // The response path takes the queryResponse reader directly rather than through a
    // registration.
    d->onReceiveQueryResponsePacket(7, queryResponse, nullptr, 0, packet);
  }
  // The block has closed by now, so the packet's last reference is gone before usage is compared.
  if (vykOzmPushMemoryInUse() != heap) std::abort();
  return 0;
}
