// The push connection: a secure WebSocket to the push server (certificate
// chain and name always verified), one push packet per message, every
// blocking call aborted through the caller's handle.  Packets and the
// "Authorization" value carry the user's token: neither is logged.
#include "ozm/wyx_core/ozm_push/core/ozm_push_connection.h"

#include <string.h>

#include <cstdio>
#include <cstring>

#include "ozm/libsrc/ozm_common/ozmext/http/http_check.h"
#include "ozm/libsrc/ozm_common/websocket/ozm_websocket.h"
#include "ozm/wyx_core/ozm_push/core/ozm_push_core.h"
#include "ozm/wyx_core/ozm_push/core/ozm_push_net.h"
#include "ozm/wyx_core/ozm_push/core/ozm_push_server_addr.h"
#include "ozm/wyx_core/ozm_push/push_result.h"

namespace vyk::ozm::push {

namespace {

constexpr char kPath[] = "/ozm/pushNotification";
constexpr char kSubProtocol[] = "ozm-pushpacket";
constexpr uint32_t kDefaultRetryIntervalSec = 60;
// The client's stream buffer holds the frames of a message, the fragments
// read so far joined into one: sized so that a message that fills the
// receive buffer (16383 bytes) fits with its header and the header of the
// frame being read.
constexpr uint32_t kLargestFrameHeader = 14;
constexpr uint32_t kStreamBufferSize = Connection::kRecvBufferSize + 2 * kLargestFrameHeader;
// The WebSocket client's code for a missing reply header, and the one
// the push server's interface names.
constexpr int32_t kHeaderNotFound = code(0x80432025);

}  // namespace

// The cancel argument is ignored: any cancel through the handle aborts the WebSocket call now
// blocking on this connection, and the call wrapped by Begin and End then returns.
void OzmWebSocketCancelableScope::CancelImpl(int32_t) {
  if (m_connection != nullptr) vykOzmWebSocketAbort(m_connection);
}

// ---------------------------------------------------------------------------
// Connection

Connection::~Connection() { Close(); }

// Both fields are reset after release, so a second Close, such as the destructor's after a failed
// Connect, frees and closes nothing again.
void Connection::Close() {
  _vykOzmPushFreeImpl(m_recvBuffer);
  m_recvBuffer = nullptr;
  m_recvBufferSize = 0;
  if (m_connection != nullptr) {
    vykOzmWebSocketCloseConnection(m_connection);
    m_connection = nullptr;
  }
}

int32_t Connection::AddHttpRequestHeader(const char* name, const char* value) {
  if (m_connection == nullptr) return kWsErrorNotReady;
  if (name == nullptr || value == nullptr) return kPushErrorInvalidArgument;
  // The lengths come from strlen and leave out the terminators; headers must be added before the
  // handshake in Connect.
  return vykOzmWebSocketAddHttpRequestHeader(m_connection, name, static_cast<uint32_t>(std::strlen(name)), value,
                                             static_cast<uint32_t>(std::strlen(value)));
}

int32_t Connection::GetHttpResponseHeader(const char* name, bool* found, const char** value, uint32_t* length) {
  if (m_connection == nullptr) return kWsErrorNotReady;
  if (name == nullptr || found == nullptr || value == nullptr || length == nullptr) return kPushErrorInvalidArgument;
  *found = false;
  const int32_t ret = vykOzmWebSocketGetHttpResponseHeader(m_connection, name, value, length);
  // A missing header is not an error: either not-found code gives 0 with *found still false, while
  // any other failure returns its code.
  if (ret == kWsErrorHeaderNotFound || ret == kHeaderNotFound) return 0;
  if (ret < 0) return ret;
  *found = true;
  return 0;
}

int32_t Connection::GetRetryIntervalHeader(uint32_t* seconds) {
  if (seconds == nullptr) return kPushErrorInvalidArgument;
  bool found = false;
  const char* value = nullptr;
  uint32_t length = 0;
  const int32_t ret = GetHttpResponseHeader("X-OZM-RETRY-INTERVAL", &found, &value, &length);
  if (ret < 0) return ret;
  *seconds = kDefaultRetryIntervalSec;
  if (!found) return 0;
  char text[16] = {};
  // At most 15 bytes are copied, so the text stays terminated; "120" gives 120 seconds.
  std::memcpy(text, value, length < sizeof text - 1 ? length : sizeof text - 1);
  int32_t number = 0;
  if (vykOzmStrToInt32(text, &number, 10, nullptr) >= 0) *seconds = static_cast<uint32_t>(number);
  return 0;
}

// Outputs are cleared first, and every failure, including a missing header or null arguments,
// answers 0 with nothing stored.
int32_t Connection::GetUserInfoHeader(const char* name, VykOzmOnlineId* records, uint32_t count, uint32_t* stored) {
  if (records != nullptr) std::memset(records, 0, sizeof *records * count);
  if (stored != nullptr) *stored = 0;
  if (name == nullptr || records == nullptr || stored == nullptr) return 0;
  bool found = false;
  const char* value = nullptr;
  uint32_t length = 0;
  if (GetHttpResponseHeader(name, &found, &value, &length) < 0 || !found || value == nullptr) return 0;
  uint32_t n = 0;
  uint32_t pos = 0;
  while (pos < length) {
    while (pos < length && value[pos] == ' ') ++pos;
    const uint32_t start = pos;
    while (pos < length && value[pos] != ',') ++pos;
    const uint32_t entry = pos - start;
    // An entry longer than an online id, or one past count, is dropped whole rather than cut
    // short.
    if (entry >= 1 && entry <= kVykOzmOnlineIdChars && n < count) {
      std::memcpy(records[n].data, value + start, entry);
      ++n;
    }
    ++pos;  // past the ","
  }
  *stored = n;
  return 0;
}

// The order is fixed: token and Authorization text, opening the connection object, three request
// headers, the cancellable handshake, the user headers, and the receive buffer. A connection
// already present is refused with kWsErrorBadState.
int32_t Connection::Connect(Handle* handle, const OzmOnlineId& onlineId, const char* host, BindUserInfo* info) {
  if (host == nullptr || info == nullptr) return kPushErrorInvalidArgument;
  if (m_connection != nullptr) return kWsErrorBadState;
  Version version;
  GetProtocolConfigPushConnection(&version, nullptr);

  char authorization[kAuthorizationHeaderSize];
  {
    // The token lives only in this block, so its destructor wipes it once the header text is
    // built; the text is wiped on each path after this point.
    OzmAccessToken token;
    int32_t ret = OzmAccessToken::GetToken(handle, onlineId, &token);
    if (ret >= 0) ret = token.CreateAuthorizationHeader(authorization, sizeof authorization);
    if (ret < 0) {
      explicit_bzero(authorization, sizeof authorization);
      return ret;
    }
  }

  VykOzmWebSocketOpenParam param{};
  param.allocator = *vykOzmPushMemoryGetAllocator();
  param.netPoolId = GetNetMemId();
  param.sslCtxId = GetSslCtxId();
  param.scheme = kVykOzmWebSocketSchemeTls;
  param.host = host;
  param.port = kPort;
  param.path = kPath;
  param.sslVerify = 1;
  param.recvBufferSize = kStreamBufferSize;
  param.protocol = kSubProtocol;
  param.origin = nullptr;
  param.pingInterval = KeepAliveUsec();
  int32_t ret = vykOzmWebSocketOpenConnection(&param, &m_connection);
  if (ret < 0) {
    // It is reset so that a later Connect is not refused as busy.
    m_connection = nullptr;
    explicit_bzero(authorization, sizeof authorization);
    return ret;
  }

  ret = AddHttpRequestHeader("Authorization", authorization);
  // The text is wiped at once, whether or not the header was added, because the WebSocket client
  // now holds the value.
  explicit_bzero(authorization, sizeof authorization);
  if (ret >= 0) ret = AddHttpRequestHeader("X-OZM-PROTOCOL-VERSION", version.GetStr());
  if (ret >= 0) ret = AddHttpRequestHeader("X-OZM-RECONNECTION", "true");
  if (ret >= 0) {
    OzmWebSocketCancelableScope scope(m_connection);
    ret = scope.Begin(handle, VYK_OZM_HERE);
    if (ret >= 0) ret = scope.End(vykOzmWebSocketConnect(m_connection), VYK_OZM_HERE);
  }
  if (ret >= 0) {
    // These results are ignored: a missing or empty header just leaves its count at 0.
    GetUserInfoHeader("X-OZM-ACTIVE", info->active, kBindUserMax, &info->activeNum);
    GetUserInfoHeader("X-OZM-SLEEP", info->sleep, kBindUserMax, &info->sleepNum);
    m_recvBuffer = static_cast<char*>(_vykOzmPushMallocImpl(kRecvBufferSize));
    if (m_recvBuffer == nullptr) ret = kPushErrorOutOfMemory;
  }
  // Any failure after the open goes through Close, so m_connection is null again and Connect may
  // be retried.
  if (ret < 0) {
    Close();
    return ret;
  }
  // The size is set only on success; ReceivePacket refuses to run while the buffer is null.
  m_recvBufferSize = kRecvBufferSize;
  return 0;
}

int32_t Connection::SendPacket(Handle* handle, const PushPacket* packet) {
  if (packet == nullptr || !packet->HasDocument()) return kPushErrorInvalidArgument;
  if (m_connection == nullptr) return kWsErrorNotReady;
  const uint32_t size = PushPacket::BuildBufSize(packet);
  char* buffer = static_cast<char*>(_vykOzmPushMallocImpl(size));
  if (buffer == nullptr) return kPushErrorOutOfMemory;
  uint32_t written = 0;
  // Packets built with a zero count are refused, so written - 1 cannot wrap; the last byte counted
  // by Build is not sent.
  int32_t ret = PushPacket::Build(packet, buffer, size, &written);
  if (ret >= 0 && written == 0) ret = kPushErrorBadPacket;
  if (ret >= 0) {
    OzmWebSocketCancelableScope scope(m_connection);
    ret = scope.Begin(handle, VYK_OZM_HERE);
    if (ret >= 0) ret = scope.End(vykOzmWebSocketSendTextMessage(m_connection, buffer, written - 1), VYK_OZM_HERE);
  }
  // The built text is wiped before it is freed, on success and on failure alike.
  explicit_bzero(buffer, size);
  _vykOzmPushFreeImpl(buffer);
  return ret < 0 ? ret : 0;
}

namespace {
// Both the push heap's out-of-memory code and the object layer's count, since PushPacket::Parse
// may fail with either.
bool OutOfMemory(int32_t code) { return code == kPushErrorOutOfMemory || code == kObjectErrorOutOfMemory; }
}  // namespace

int32_t Connection::ParseReceived(uint32_t length, IntrusivePtr<PushPacket>* out) {
  PushPacket* packet = new (*vykOzmPushMemoryGetAllocator()) PushPacket();
  if (packet == nullptr) return kPushErrorOutOfMemory;
  // The packet is held from creation, so a failed Parse releases it; *out is set only on success.
  IntrusivePtr<PushPacket> held(packet);
  const int32_t ret = PushPacket::Parse(packet, m_recvBuffer, length);
  if (ret < 0) return ret;
  *out = held;
  return 0;
}

int32_t Connection::ReceivePacket(Handle* handle, IntrusivePtr<PushPacket>* out, MemoryWait memoryWait,
                                  void* waitArg) {
  if (out == nullptr) return kPushErrorInvalidArgument;
  // Each Receive loops until one message parses. Empty messages, parse failures and messages
  // dropped for memory are skipped; receive errors and message types other than text or binary end
  // the call.
  if (m_connection == nullptr || m_recvBuffer == nullptr) return kWsErrorNotReady;
  for (;;) {
    VykOzmWebSocketMessageType type = 0;
    uint32_t length = 0;
    int32_t ret;
    {
      OzmWebSocketCancelableScope scope(m_connection);
      ret = scope.Begin(handle, VYK_OZM_HERE);
      if (ret >= 0)
        ret = scope.End(vykOzmWebSocketRecvMessage(m_connection, m_recvBufferSize - 1,
                                                   reinterpret_cast<uint8_t*>(m_recvBuffer), &type, &length),
                        VYK_OZM_HERE);
    }
    if (ret < 0) return ret;
    if (type != kVykOzmWebSocketMessageText && type != kVykOzmWebSocketMessageBinary) return kPushErrorBadMessageType;
    // This keeps the terminator written next inside the buffer, which is why the receive limit is
    // the size minus one.
    if (length > m_recvBufferSize - 1) return kWsErrorNoMemory;
    m_recvBuffer[length] = '\0';
    if (length == 0) continue;
    IntrusivePtr<PushPacket> packet;
    ret = ParseReceived(length, &packet);
    // The packets received before hold the heap: once they are handled
    // there is room again.
    if (OutOfMemory(ret) && memoryWait != nullptr && memoryWait(waitArg)) ret = ParseReceived(length, &packet);
    // After the single retry, or with no wait callback, the message is lost and reading goes on.
    if (OutOfMemory(ret))
      std::printf("OzmPush a message of %u bytes was dropped: out of memory\n", static_cast<unsigned>(length));
    if (ret < 0) continue;
    *out = packet;
    return 0;
  }
}

// It is a blocking close under the handle's cancel scope; Disconnect instead only releases the
// connection object and keeps it when that fails.
int32_t Connection::Shutdown(Handle* handle) {
  if (m_connection == nullptr) return kWsErrorNotReady;
  OzmWebSocketCancelableScope scope(m_connection);
  int32_t ret = scope.Begin(handle, VYK_OZM_HERE);
  if (ret >= 0) ret = scope.End(vykOzmWebSocketShutdown(m_connection), VYK_OZM_HERE);
  return ret < 0 ? ret : 0;
}

int32_t Connection::Disconnect() {
  if (m_connection == nullptr) return 0;
  const int32_t ret = vykOzmWebSocketCloseConnection(m_connection);
  if (ret < 0) return ret;
  m_connection = nullptr;
  return 0;
}

// ---------------------------------------------------------------------------
// PacketQueue

PacketQueue::~PacketQueue() { DropAll(); }

// It takes no lock: Clear holds the mutex and the destructor has no other users. Each node's
// reference is released, and the next Push makes a new sentinel.
void PacketQueue::DropAll() {
  if (m_sentinel == nullptr) return;
  Node* node = m_sentinel->next;
  while (node != m_sentinel) {
    Node* next = node->next;
    if (node->packet != nullptr) node->packet->Release();
    _vykOzmPushFreeImpl(node);
    node = next;
  }
  _vykOzmPushFreeImpl(m_sentinel);
  m_sentinel = nullptr;
  m_count = 0;
}

// The list is circular and doubly linked around a sentinel made on first use; new packets go
// before the sentinel, at the tail. If a node cannot be allocated, nothing is queued.
int32_t PacketQueue::Push(const IntrusivePtr<PushPacket>& packet) {
  if (!packet) return kPushErrorInvalidArgument;
  ScopedLock held(*m_mutex);
  if (m_sentinel == nullptr) {
    m_sentinel = static_cast<Node*>(_vykOzmPushMallocImpl(sizeof(Node)));
    if (m_sentinel == nullptr) return kPushErrorOutOfMemory;
    m_sentinel->prev = m_sentinel->next = m_sentinel;
    m_sentinel->packet = nullptr;
  }
  Node* node = static_cast<Node*>(_vykOzmPushMallocImpl(sizeof(Node)));
  if (node == nullptr) return kPushErrorOutOfMemory;
  node->packet = packet.Get();
  // The queue keeps its own reference for as long as the node exists.
  node->packet->AddRef();
  node->next = m_sentinel;
  node->prev = m_sentinel->prev;
  m_sentinel->prev->next = node;
  m_sentinel->prev = node;
  ++m_count;
  return 0;
}

IntrusivePtr<PushPacket> PacketQueue::Pop() {
  PushPacket* packet = nullptr;
  {
    ScopedLock held(*m_mutex);
    // An empty queue, or one never pushed to, gives a null pointer; otherwise the oldest packet is
    // taken first.
    if (m_sentinel == nullptr || m_sentinel->next == m_sentinel) return IntrusivePtr<PushPacket>();
    Node* node = m_sentinel->next;
    node->prev->next = node->next;
    node->next->prev = node->prev;
    packet = node->packet;
    _vykOzmPushFreeImpl(node);
    --m_count;
  }
  // The node's reference passes to the result.
  IntrusivePtr<PushPacket> result(packet);
  packet->Release();
  return result;
}

void PacketQueue::Clear() {
  ScopedLock held(*m_mutex);
  DropAll();
}

uint32_t PacketQueue::Count() {
  ScopedLock held(*m_mutex);
  // It is read under the lock but may be out of date as soon as the lock is released.
  return m_count;
}

}  // namespace vyk::ozm::push
