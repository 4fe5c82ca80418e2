// The push session's WebSocket connection to the push server over TLS, the
// cancel scope that aborts it, the queue that carries received packets
// from the receive thread to the session thread, and the receive thread.
#pragma once

#include <cstdint>

#include "ozm/libsrc/ozm_common/ozmext/handle/ozm_handle.h"
#include "ozm/libsrc/ozm_common/ozmext/http/ozm_http.h"
#include "ozm/libsrc/ozm_common/ozmext/memory/ozm_memory.h"
#include "ozm/libsrc/ozm_common/ozmext/thread/ozm_thread.h"
#include "ozm/wyx_core/ozm_push/core/ozm_push_packet.h"

namespace vyk::ozm::push {

class Session;

// The keep-alive period of every connection: 30 s without traffic before a
// ping; a server silent for two periods is taken as gone.
uint32_t KeepAliveUsec();

// Aborts the guarded WebSocket connection when the handle is cancelled.
class OzmWebSocketCancelableScope : public CancelableScope {
 public:
  explicit OzmWebSocketCancelableScope(void* connection) : m_connection(connection) {}
  ~OzmWebSocketCancelableScope() override = default;

 protected:
  void CancelImpl(int32_t code) override;

 private:
  void* m_connection;
};

class Connection : public Object {
 public:
  static constexpr uint32_t kBindUserMax = 20;
  static constexpr uint32_t kRecvBufferSize = 16384;
  static constexpr int32_t kPort = 443;

  // The users the server lists as active and as sleeping when it accepts.
  struct BindUserInfo {
    uint32_t activeNum;
    uint32_t sleepNum;
    VykOzmOnlineId active[kBindUserMax];
    VykOzmOnlineId sleep[kBindUserMax];
  };

  Connection() = default;
  ~Connection() override;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Opens the connection for the user; on a failure nothing stays open.
  int32_t Connect(Handle* handle, const OzmOnlineId& onlineId, const char* host, BindUserInfo* info);
  // One packet as one text message.
  int32_t SendPacket(Handle* handle, const PushPacket* packet);
  // Called when a message found no memory: waits until memory held by
  // packets received before may have come back, also when the last of them
  // went before the call; false when none came back since the message's
  // receive began, or the receive is ending.
  using MemoryWait = bool (*)(void* arg);
  // Blocks until one packet was received and parsed; empty and unparsable
  // messages are dropped.  A message that finds no memory for its packet is
  // tried once more after `memoryWait` (when given), then dropped with a
  // log line.
  int32_t ReceivePacket(Handle* handle, IntrusivePtr<PushPacket>* out, MemoryWait memoryWait = nullptr,
                        void* waitArg = nullptr);
  // Queues a close frame; the connection stays until deleted.
  int32_t Shutdown(Handle* handle);
  int32_t Disconnect();

  int32_t AddHttpRequestHeader(const char* name, const char* value);
  // A missing header sets `found` false and answers 0.
  int32_t GetHttpResponseHeader(const char* name, bool* found, const char** value, uint32_t* length);
  // "X-OZM-RETRY-INTERVAL": 60 when missing or not a number.
  int32_t GetRetryIntervalHeader(uint32_t* seconds);
  // Up to `count` online ids of a comma-separated list header; always 0.
  int32_t GetUserInfoHeader(const char* name, VykOzmOnlineId* records, uint32_t count, uint32_t* stored);

  bool IsOpen() const { return m_connection != nullptr; }

 private:
  void Close();
  // The received text as a new packet.
  int32_t ParseReceived(uint32_t length, IntrusivePtr<PushPacket>* out);

  void* m_connection = nullptr;
  char* m_recvBuffer = nullptr;
  uint32_t m_recvBufferSize = 0;
};

// Received packets, oldest first, under a mutex the owner lends.
class PacketQueue : public Object {
 public:
  explicit PacketQueue(Mutex* mutex) : m_mutex(mutex) {}
  ~PacketQueue() override;
  PacketQueue(const PacketQueue&) = delete;
  PacketQueue& operator=(const PacketQueue&) = delete;

  // 0x8055a004 (the packet not queued) when a node cannot be made.
  int32_t Push(const IntrusivePtr<PushPacket>& packet);
  // The oldest packet, or none when the queue is empty.
  IntrusivePtr<PushPacket> Pop();
  void Clear();
  uint32_t Count();

 private:
  struct Node {
    Node* prev;
    Node* next;
    PushPacket* packet;  // one counted reference
  };
  void DropAll();

  Mutex* m_mutex;
  Node* m_sentinel = nullptr;
  uint32_t m_count = 0;
};

// Runs the session's receive loop on "VykOzmPushReceive".
class ReceiveThread : public Thread {
 public:
  explicit ReceiveThread(Session* session) : m_session(session) {}
  ~ReceiveThread() override;

  int32_t Init();

 protected:
  int32_t ThreadMain() override;

 private:
  Session* m_session;
};

}  // namespace vyk::ozm::push
