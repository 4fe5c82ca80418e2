// The notification dispatcher.  m_mutex guards the three lists; delivery
// holds it for the whole walk and while every callback runs, so callbacks
// never overlap and a registration on another thread waits for them.
#include "ozm/wyx_core/ozm_push/core/ozm_push_dispatcher.h"

#include <cstdio>
#include <cstring>

#include "ozm/libsrc/ozm_common/ozmext/json/ozm_json.h"
#include "ozm/wyx_core/ozm_push/core/ozm_push_core.h"
#include "ozm/wyx_core/ozm_push/push_result.h"

namespace vyk::ozm::push {

// The single dispatcher, set by InitInstance and cleared by DestroyInstance; GetInstance only
// reads it.
Dispatcher* Dispatcher::s_instance = nullptr;

namespace {

// One counter serves all three callback lists, so ids stay distinct across them until the counter
// comes round, but RemoveById searches only the list it is given.
int32_t s_callbackIdCounter = 0;

// A registration must carry at least one of these flags. Prefix matching compares only the
// registered type's characters, while exact matching also compares its terminating null.
constexpr uint32_t kFlagPrefix = 0x1;
constexpr uint32_t kFlagExact = 0x2;

// An id of 0 is never handed out: if the counter yields 0, the next value is drawn instead.
int32_t AssignCallbackId() {
  int32_t id = vykOzmAtomicInc32(&s_callbackIdCounter) + 1;
  if (id == 0) id = vykOzmAtomicInc32(&s_callbackIdCounter) + 1;
  return id;
}

// A packet without "ozmComId" leaves Parsed::toComId zero-initialized, so all zero bytes mean the
// packet names no application.
bool IsAllZero(const void* record, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(record);
  for (size_t i = 0; i < size; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

// A member present with any type: an optional member of the wrong type
// fails the parse instead of counting as absent.
bool Present(const PushPacket& packet, const char* name) {
  return packet.GetRoot() != nullptr && packet.GetRoot()->GetField(name) != nullptr;
}

// A 16384-byte payload buffer of the push heap for one delivery.
class PayloadBuffer {
 public:
  // On allocation failure m_data stays null; every receiver checks Get() before parsing into it.
  PayloadBuffer() : m_data(static_cast<char*>(_vykOzmPushMallocImpl(Dispatcher::kPayloadBufferSize))) {}
  // Runs on every return path of a delivery, including the early returns after a failed parse.
  ~PayloadBuffer() { _vykOzmPushFreeImpl(m_data); }
  PayloadBuffer(const PayloadBuffer&) = delete;
  PayloadBuffer& operator=(const PayloadBuffer&) = delete;
  char* Get() const { return m_data; }

 private:
  char* m_data;
};

// The drop is only reported; the packet is not kept or retried.
void DroppedForMemory() { std::printf("OzmPush a received packet was dropped: out of memory\n"); }

}  // namespace

Dispatcher::Dispatcher()
    : m_jaqCbs(vykOzmPushMemoryGetAllocator()),
      m_commCbs(vykOzmPushMemoryGetAllocator()),
      m_queryCbs(vykOzmPushMemoryGetAllocator()) {}

// The lists are emptied before the mutex goes, and the mutex is destroyed only if Init got far
// enough to create it.
Dispatcher::~Dispatcher() {
  m_queryCbs.clear();
  m_commCbs.clear();
  m_jaqCbs.clear();
  if (m_mutex.IsInit()) m_mutex.Destroy();
}

// s_instance is published before Init runs, so GetInstance already returns the object while it
// registers with the controller. On failure it is reset to null and the object freed.
int32_t Dispatcher::InitInstance() {
  VYK_OZM_ASSERT(s_instance == 0);
  Dispatcher* dispatcher = new (*vykOzmPushMemoryGetAllocator()) Dispatcher();
  if (dispatcher == nullptr) return kPushErrorOutOfMemory;
  s_instance = dispatcher;
  const int32_t result = dispatcher->Init();
  if (result < 0) {
    s_instance = nullptr;
    delete dispatcher;
    return result;
  }
  return 0;
}

// s_instance is cleared first, so GetInstance returns null while the destructor runs.
void Dispatcher::DestroyInstance() {
  Dispatcher* dispatcher = s_instance;
  s_instance = nullptr;
  delete dispatcher;
}

// The mutex is recursive so that a callback, which runs with m_mutex held, can register or
// unregister on the same thread without deadlock. If registering with the controller fails, the
// mutex is destroyed again so that the caller can delete the object.
int32_t Dispatcher::Init() {
  Ctl* ctl = Ctl::GetInstance();
  VYK_OZM_ASSERT(ctl != 0);
  int32_t result = m_mutex.Init("VykOzmPushDispatcher", kVykOzmMutexRecursive);
  if (result < 0) return result;
  result = ctl->RegisterHandler(this);
  if (result < 0) {
    m_mutex.Destroy();
    return result;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Registration.

template <class T>
int32_t Dispatcher::RemoveById(List<T>& list, int32_t id) {
  // Removes the first entry with the id and bumps m_removals so that a Walk in progress stops. An
  // unknown id gives kPushErrorInvalidArgument.
  ScopedLock lock(m_mutex);
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it->id == id) {
      list.erase(it);
      ++m_removals;
      return 0;
    }
  }
  return kPushErrorInvalidArgument;
}

int32_t Dispatcher::RegisterJaqNotificationPacketCallback(const char* dataType, uint32_t flags,
                                                          VykOzmPushNotificationPacketCallback callback,
                                                          void* arg, int32_t* id) {
  ScopedLock lock(m_mutex);
  if ((flags & (kFlagPrefix | kFlagExact)) == 0) return kPushErrorInvalidArgument;
  const int32_t newId = AssignCallbackId();
  // A type of up to kDataTypeMax characters is accepted. For example, with 64 characters memcpy
  // fills bytes 0..63, and byte 64 of the zero-initialized 65-byte array stays the terminator.
  if (dataType == nullptr || std::strlen(dataType) > kDataTypeMax) return kPushErrorInvalidArgument;
  NotificationJaqCbInfo info{};
  info.callback = callback;
  info.arg = arg;
  std::memcpy(info.dataType, dataType, std::strlen(dataType));
  info.flags = flags;
  info.id = newId;
  // On out-of-memory the list is unchanged and *id is not written.
  if (m_jaqCbs.push_back(info) == nullptr) return kPushErrorOutOfMemory;
  if (id != nullptr) *id = newId;
  return 0;
}

int32_t Dispatcher::UnregisterJaqNotificationPacketCallback(int32_t id) { return RemoveById(m_jaqCbs, id); }

int32_t Dispatcher::RegisterServiceCommunicationPacketCallback(CommunicationPacketCallback callback, void* arg,
                                                               int32_t* id) {
  ScopedLock lock(m_mutex);
  const int32_t newId = AssignCallbackId();
  if (m_commCbs.push_back(CommunicationPacketServiceCbInfo{callback, arg, newId}) == nullptr) {
    return kPushErrorOutOfMemory;
  }
  if (id != nullptr) *id = newId;
  return 0;
}

int32_t Dispatcher::UnregisterServiceCommunicationPacketCallback(int32_t id) {
  return RemoveById(m_commCbs, id);
}

int32_t Dispatcher::RegisterServiceQueryRequestPacketCallback(QueryRequestPacketCallback callback, void* arg,
                                                              int32_t* id) {
  ScopedLock lock(m_mutex);
  const int32_t newId = AssignCallbackId();
  if (m_queryCbs.push_back(QueryRequestPacketServiceCbInfo{callback, arg, newId}) == nullptr) {
    return kPushErrorOutOfMemory;
  }
  if (id != nullptr) *id = newId;
  return 0;
}

int32_t Dispatcher::UnregisterServiceQueryRequestPacketCallback(int32_t id) {
  return RemoveById(m_queryCbs, id);
}

// ---------------------------------------------------------------------------
// Delivery.

template <class T, class F>
void Dispatcher::Walk(List<T>& list, F call) {
  // The removal count and list size are snapshotted before any callback runs.
  const uint32_t removals = m_removals;
  size_t left = list.size();
  // left counts down from the starting size, so the loop ends after that many entries even if
  // callbacks append to the list.
  for (auto it = list.begin(); left != 0 && it != list.end(); --left) {
    // The callback gets a copy, which stays valid even if the callback removes its own entry from
    // the list.
    const T entry = *it;
    call(entry);
    // The entry, or the next one, may be gone: touch nothing more.
    if (m_removals != removals) return;
    ++it;
  }
}

// Fills out from the packet's document and writes the body data's JSON text into buffer, which
// holds kPayloadBufferSize bytes. All kinds need "to" and "dataType"; query kinds also need the
// sender, its full id and "query"; requests also need "tranId". The first failing getter's error
// is returned.
int32_t Dispatcher::Parse(Kind kind, const PushPacket& packet, char* buffer, Parsed* out) {
  if (!packet.HasDocument()) return kPushErrorBadPacket;
  int32_t result = packet.GetToAddr(&out->to);
  if (result < 0) return result;
  const bool senderRequired = kind == KIND_QUERY_REQUEST || kind == KIND_QUERY_RESPONSE;
  // Notifications and communication packets read "from" only when it is present, but a present
  // "from" of the wrong shape still fails the parse.
  if (senderRequired || Present(packet, "from")) {
    result = packet.GetFromAddr(&out->from);
    if (result < 0) return result;
  }
  if (senderRequired) {
    result = packet.GetFromAddrOzmId(&out->fromOzmId);
    if (result < 0) return result;
  }
  // Query packets carry a communication id only when "to" has "ozmComId"; communication packets
  // always require one.
  const JsonValue* to = packet.GetRoot()->GetField("to");
  const bool comIdPresent = to != nullptr && to->GetType() == JsonValue::TYPE_OBJECT &&
                            static_cast<const JsonObject*>(to)->GetField("ozmComId") != nullptr;
  if (kind == KIND_COMMUNICATION || comIdPresent) {
    result = packet.GetToCommId(&out->toComId);
    if (result < 0) return result;
    out->hasComId = true;
  }
  if (kind == KIND_QUERY_REQUEST || kind == KIND_QUERY_RESPONSE) {
    result = packet.GetQueryType(&out->queryType);
    if (result < 0) return result;
  }
  if (kind == KIND_QUERY_REQUEST) {
    result = packet.GetTranId(&out->tranId);
    if (result < 0) return result;
  }
  if (kind == KIND_QUERY_RESPONSE) {
    if (Present(packet, "errorSource")) {
      result = packet.GetErrorSource(&out->errorSource);
      if (result < 0) return result;
    }
    if (Present(packet, "returnCode")) {
      result = packet.GetReturnCode(&out->returnCode);
      if (result < 0) return result;
    }
  }
  result = packet.GetDataType(&out->dataType);
  if (result < 0) return result;
  // Stays 0 without body data. Otherwise, for example, a 10-character body text leaves
  // payloadCount 11, and receivers pass payloadCount - 1 as the length.
  out->payloadCount = 0;
  const JsonObject* data = packet.GetBodyData();
  if (data != nullptr) {
    result = JsonDocBuilder(data).Build(buffer, kPayloadBufferSize, &out->payloadCount);
    if (result < 0) return result;
  }
  return 0;
}

// Session events need no action here.
void Dispatcher::onSessionEvent(int, Session::Event) {}

// A null packet is ignored without any callback.
void Dispatcher::onReceiveNotificationPacket(int, IntrusivePtr<PushPacket> packet) {
  if (packet) ReceiveJaqNotificationPacket(*packet);
}

void Dispatcher::onReceiveCommunicationPacket(int, IntrusivePtr<PushPacket> packet) {
  if (packet) ReceiveServiceCommunicationPacket(*packet);
}

void Dispatcher::onReceiveQueryRequestPacket(int, IntrusivePtr<PushPacket> packet) {
  if (packet) ReceiveServiceQueryRequestPacket(*packet);
}

// The packet may be null here; the receiver turns that into an error outcome for the query
// callback.
void Dispatcher::onReceiveQueryResponsePacket(int requestId, QueryCallback callback, void* callbackArg,
                                              int result, IntrusivePtr<PushPacket> packet) {
  ReceiveServiceQueryResponsePacket(requestId, callback, callbackArg, result, packet.Get());
}

void Dispatcher::ReceiveJaqNotificationPacket(const PushPacket& packet) {
  PayloadBuffer buffer;
  if (buffer.Get() == nullptr) return DroppedForMemory();
  Parsed parsed;
  if (Parse(KIND_NOTIFICATION, packet, buffer.Get(), &parsed) < 0) return;
  // Addressed to an application: not the system's.
  if (!IsAllZero(&parsed.toComId, sizeof parsed.toComId)) return;
  // A sender with accountId 0 is passed as null. This includes a packet without "from", since
  // Parsed starts zeroed.
  const VykOzmPushAddress* from = parsed.from.accountId == 0 ? nullptr : &parsed.from;
  const char* payload = parsed.payloadCount == 0 ? nullptr : buffer.Get();
  const size_t length = parsed.payloadCount == 0 ? 0 : parsed.payloadCount - 1;
  const char* dataType = parsed.dataType.data;
  // Parsing ran without the lock; only the walk over callbacks holds it.
  ScopedLock lock(m_mutex);
  Walk(m_jaqCbs, [&](const NotificationJaqCbInfo& entry) {
    const size_t n = std::strlen(entry.dataType);
    // Example: a registered "abc" with kFlagPrefix matches "abc" and "abcdef", but with kFlagExact
    // only "abc", because n + 1 also compares the terminator. With both flags, either test is
    // enough.
    const bool match = ((entry.flags & kFlagPrefix) != 0 && std::strncmp(dataType, entry.dataType, n) == 0) ||
                       ((entry.flags & kFlagExact) != 0 && std::strncmp(dataType, entry.dataType, n + 1) == 0);
    if (match) entry.callback(&parsed.to, from, dataType, payload, length, entry.arg);
  });
}

void Dispatcher::ReceiveServiceCommunicationPacket(const PushPacket& packet) {
  PayloadBuffer buffer;
  if (buffer.Get() == nullptr) return DroppedForMemory();
  Parsed parsed;
  // A communication packet without body data is dropped without calling anyone.
  if (Parse(KIND_COMMUNICATION, packet, buffer.Get(), &parsed) < 0 || parsed.payloadCount == 0) return;
  ScopedLock lock(m_mutex);
  Walk(m_commCbs, [&](const CommunicationPacketServiceCbInfo& entry) {
    entry.callback(&parsed.to, &parsed.from, &parsed.toComId, &parsed.dataType, buffer.Get(),
                   parsed.payloadCount - 1, entry.arg);
  });
}

void Dispatcher::ReceiveServiceQueryRequestPacket(const PushPacket& packet) {
  PayloadBuffer buffer;
  if (buffer.Get() == nullptr) return DroppedForMemory();
  Parsed parsed;
  if (Parse(KIND_QUERY_REQUEST, packet, buffer.Get(), &parsed) < 0 || parsed.payloadCount == 0) return;
  ScopedLock lock(m_mutex);
  Walk(m_queryCbs, [&](const QueryRequestPacketServiceCbInfo& entry) {
    // toComId is passed only when the packet had "ozmComId"; otherwise null.
    entry.callback(&parsed.to, &parsed.from, &parsed.fromOzmId, parsed.hasComId ? &parsed.toComId : nullptr,
                   parsed.tranId.GetStr(), parsed.queryType, &parsed.dataType, buffer.Get(),
                   parsed.payloadCount - 1, entry.arg);
  });
}

void Dispatcher::ReceiveServiceQueryResponsePacket(int requestId, QueryCallback callback, void* callbackArg,
                                                   int result, const PushPacket* packet) {
  // callback gets exactly one call: the error form or the full form.
  int32_t error = 0;
  PayloadBuffer buffer;
  Parsed parsed;
  if (packet == nullptr) {
    // With no packet, the controller's result is passed on when negative; otherwise
    // kPushErrorNoOutcome.
    error = result < 0 ? result : kPushErrorNoOutcome;
  } else if (buffer.Get() == nullptr) {
    DroppedForMemory();
    error = kPushErrorOutOfMemory;
  } else {
    error = Parse(KIND_QUERY_RESPONSE, *packet, buffer.Get(), &parsed);
  }
  // The lock is taken even for this single call, so it never overlaps the list callbacks.
  ScopedLock lock(m_mutex);
  if (callback == nullptr) return;
  if (error < 0) {
    // Error form: every record and the payload are null, the error takes the result slot and
    // returnCode is -1.
    callback(requestId, nullptr, nullptr, nullptr, nullptr, 0, error, 0, -1, nullptr, nullptr, 0, callbackArg);
    return;
  }
  char* payload = parsed.payloadCount == 0 ? nullptr : buffer.Get();
  const uint32_t length = parsed.payloadCount == 0 ? 0 : parsed.payloadCount - 1;
  // result is the controller's value as received. errorSource and returnCode come from the packet,
  // keeping 0 and -1 when absent.
  callback(requestId, &parsed.to, &parsed.from, &parsed.fromOzmId, parsed.hasComId ? &parsed.toComId : nullptr,
           parsed.queryType, result, parsed.errorSource, parsed.returnCode, &parsed.dataType, payload, length,
           callbackArg);
}

}  // namespace vyk::ozm::push
