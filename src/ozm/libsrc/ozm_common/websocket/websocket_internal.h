// The connection behind a handle, its protocol states and the handlers
// their chains are made of.  What flows through a chain is a command (a
// frame to send) or the connection itself (do this state's work).
#pragma once

#include <cstdint>

#include "ozm/libsrc/ozm_common/ozmext/ozm_result.h"
#include "ozm/libsrc/ozm_common/websocket/ozm_websocket.h"
#include "ozm/libsrc/ozm_common/websocket/websocket_wire.h"

namespace VykOzmWebSocket {
class StateContext;
}

constexpr int32_t kVykOzmWebSocketHeaderSlots = 32;
constexpr int32_t kVykOzmWebSocketHeaderMax = 31;
constexpr uint32_t kVykOzmWebSocketRecvBufSize = 1024;

struct VykOzmWebSocketConnection {
  int32_t refCount;
  int32_t closed;
  int32_t aborted;
  int32_t canceled;
  VykOzmWebSocketOpenParam param;
  char hostName[129];
  char path[257];
  char origin[257];
  char protocol[65];
  vyk::ozm::Mutex* mutex;  // guards the count and the flags
  int32_t recvEpollId;
  int32_t sendEpollId;
  VykOzmAllocator allocator;
  uint32_t resolverRetry;
  uint32_t resolverTimeout;
  uint32_t sendTimeout;  // microseconds, 0 = no limit
  int32_t reqHeaderCount;
  char* reqHeaderNames[kVykOzmWebSocketHeaderSlots];
  char* reqHeaderValues[kVykOzmWebSocketHeaderSlots];
  VykOzmWebSocket::StateContext* stateContext;
  VykOzmWebSocket::NetImplBase* impl;
  VykOzmWebSocket::Net* net;
  VykOzmWebSocket::UtilHttp* http;
  VykOzmWebSocket::UtilStream* stream;
  uint8_t* recvBuf;
  uint32_t recvBufSize;
  int32_t recvLen;
  // With a keep-alive period, when the connect's time is over; else 0.
  uint64_t connectDeadline;
  uint64_t lastPingTime;
  uint64_t lastRecvTime;  // the last bytes from the server, while pinging
  uint8_t* userBuf;
  uint32_t userBufSize;
  uint32_t* userLen;
  VykOzmWebSocketMessageType* userType;
  int32_t messageReady;
  // Set when a message can never fit the assembly buffer: every later
  // receive answers it (the receiving thread's alone).
  int32_t recvFailed;
  // Every wait for writable and every send of the connection, whichever
  // thread and state, so frames never interleave on the wire.
  vyk::ozm::Mutex* sendMutex;
  // The epoll objects are made once, when the connect has made the socket.
  vyk::ozm::Mutex* epollMutex;
};

int32_t _vykOzmWebSocketGetConnection(void* handle, VykOzmWebSocketConnection** connection);
int32_t _vykOzmWebSocketDecrementConnectionRef(VykOzmWebSocketConnection* connection);

namespace VykOzmWebSocket {

// The binding a new connection uses (its own source file).
NetImplBase* CreateNetImpl(const VykOzmAllocator& allocator);

enum State : int32_t {
  kStateClosed = 0,
  kStateResolving = 1,
  kStateConnecting = 2,
  kStateOpen = 3,
  kStateClosing = 4,
  kStateNone = 6,
};

class HandlerBase;

class AcceptorBase : public vyk::ozm::Object {
 public:
  virtual int32_t Accept(HandlerBase* visitor) = 0;
};

class AcceptorCommandBase : public AcceptorBase {
 public:
  explicit AcceptorCommandBase(VykOzmWebSocketConnection* c) : connection(c) {}
  ~AcceptorCommandBase() override { ClearSendBuffer(); }
  int32_t Accept(HandlerBase*) override;
  int32_t GetBuffer(uint8_t** buffer, uint32_t* size) {
    *buffer = sendBuf;
    *size = sendBufSize;
    return 0;
  }
  virtual int32_t GetPayloadData(const uint8_t** data, uint32_t* length);
  int32_t AllocateSendBuffer(const VykOzmAllocator* allocator, uint32_t size);
  void ClearSendBuffer();

  VykOzmWebSocketConnection* connection;
  const VykOzmAllocator* sendAllocator = nullptr;
  uint8_t* sendBuf = nullptr;
  uint32_t sendBufSize = 0;
  uint32_t frameLength = 0;
  AcceptorCommandBase* next = nullptr;
  AcceptorCommandBase* prev = nullptr;
};

class AcceptorCommandCtrl : public AcceptorCommandBase {
 public:
  using AcceptorCommandBase::AcceptorCommandBase;
  int32_t SetParam(const uint8_t* bytes, uint32_t length);
  int32_t GetPayloadData(const uint8_t** data, uint32_t* length) override;
  uint8_t payload[128] = {};
  uint32_t payloadLength = 0;
};

class AcceptorCommandPing : public AcceptorCommandCtrl {
 public:
  using AcceptorCommandCtrl::AcceptorCommandCtrl;
  int32_t Accept(HandlerBase* visitor) override;
};
class AcceptorCommandPong : public AcceptorCommandCtrl {
 public:
  using AcceptorCommandCtrl::AcceptorCommandCtrl;
  int32_t Accept(HandlerBase* visitor) override;
};
class AcceptorCommandClose : public AcceptorCommandCtrl {
 public:
  using AcceptorCommandCtrl::AcceptorCommandCtrl;
  int32_t Accept(HandlerBase* visitor) override;
};

class AcceptorCommandDataMsg : public AcceptorCommandBase {
 public:
  using AcceptorCommandBase::AcceptorCommandBase;
  int32_t Accept(HandlerBase* visitor) override;
  int32_t SetParam(const uint8_t* bytes, uint32_t length);
  int32_t GetPayloadData(const uint8_t** data, uint32_t* length) override;
  const uint8_t* data = nullptr;
  uint32_t dataLength = 0;
};

class AcceptorCommandTextMsg : public AcceptorCommandBase {
 public:
  using AcceptorCommandBase::AcceptorCommandBase;
  int32_t Accept(HandlerBase* visitor) override;
  int32_t SetParam(const char* text, uint32_t maximum);
  int32_t GetPayloadData(const uint8_t** data, uint32_t* length) override;
  const char* text = nullptr;
  uint32_t textLength = 0;
};

class AcceptorConnection : public AcceptorBase {
 public:
  explicit AcceptorConnection(VykOzmWebSocketConnection* c) : connection(c) {}
  int32_t Accept(HandlerBase* visitor) override;
  VykOzmWebSocketConnection* connection;
};

// A handler does its part and passes the acceptor on to the next one.
class HandlerBase : public vyk::ozm::Object {
 public:
  ~HandlerBase() override = default;
  virtual int32_t Visit(AcceptorCommandPing* a, int32_t n) { return next ? next->Visit(a, n) : n; }
  virtual int32_t Visit(AcceptorCommandPong* a, int32_t n) { return next ? next->Visit(a, n) : n; }
  virtual int32_t Visit(AcceptorCommandClose* a, int32_t n) { return next ? next->Visit(a, n) : n; }
  virtual int32_t Visit(AcceptorCommandDataMsg* a, int32_t n) { return next ? next->Visit(a, n) : n; }
  virtual int32_t Visit(AcceptorCommandTextMsg* a, int32_t n) { return next ? next->Visit(a, n) : n; }
  virtual int32_t Visit(AcceptorConnection* a, int32_t n) { return next ? next->Visit(a, n) : n; }
  virtual int32_t init() { return 0; }
  virtual int32_t start() { return 0; }
  virtual int32_t stop() { return 0; }
  int32_t Init(VykOzmWebSocketConnection* c);

  HandlerBase* next = nullptr;
  VykOzmWebSocketConnection* connection = nullptr;
};

class HandlerResolver : public HandlerBase {
 public:
  using HandlerBase::Visit;
  int32_t Visit(AcceptorConnection* a, int32_t n) override;
};
class HandlerConnect : public HandlerBase {
 public:
  using HandlerBase::Visit;
  int32_t Visit(AcceptorConnection* a, int32_t n) override;
};
class HandlerHandshake : public HandlerBase {
 public:
  using HandlerBase::Visit;
  int32_t Visit(AcceptorConnection* a, int32_t n) override;
};
class HandlerReceive : public HandlerBase {
 public:
  using HandlerBase::Visit;
  int32_t Visit(AcceptorConnection* a, int32_t n) override;
  int32_t start() override;
};
class HandlerMsgParse : public HandlerBase {
 public:
  using HandlerBase::Visit;
  int32_t Visit(AcceptorConnection* a, int32_t n) override;
};
class HandlerMsgCompose : public HandlerBase {
 public:
  using HandlerBase::Visit;
  int32_t Visit(AcceptorCommandPing* a, int32_t n) override;
  int32_t Visit(AcceptorCommandPong* a, int32_t n) override;
  int32_t Visit(AcceptorCommandClose* a, int32_t n) override;

 private:
  int32_t createCtrlFrame(AcceptorCommandBase* command, int32_t opcode, int32_t n);
  UtilMsgComposer composer_;
};
class HandlerSend : public HandlerBase {
 public:
  using HandlerBase::Visit;
  int32_t Visit(AcceptorCommandPing* a, int32_t n) override;
  int32_t Visit(AcceptorCommandPong* a, int32_t n) override;
  int32_t Visit(AcceptorCommandClose* a, int32_t n) override;
  int32_t Visit(AcceptorCommandDataMsg* a, int32_t n) override;
  int32_t Visit(AcceptorCommandTextMsg* a, int32_t n) override;
  int32_t start() override;

 private:
  template <class Command>
  int32_t sendAndPass(Command* command, int32_t n);
  int32_t send(AcceptorCommandBase* command);
  int32_t createFrame(AcceptorCommandBase* command, int32_t opcode);
  UtilMsgComposer composer_;
};

// Makes the connection's two epoll objects once and puts the socket into
// non-blocking mode; they live until the connection is destroyed.
int32_t EnsureEpolls(VykOzmWebSocketConnection* c);
// Starts the connect's time: with a keep-alive period its TCP connect, TLS
// handshake and handshake reply must all be done two periods from now.
void StartConnectTime(VykOzmWebSocketConnection* c);
// The id of the receive (or send) epoll object.
int32_t WaitSet(VykOzmWebSocketConnection* c, bool receive);

class StateBase : public vyk::ozm::Object {
 public:
  explicit StateBase(int32_t id) : stateId(id) {}
  ~StateBase() override { Term(); }
  virtual int32_t Init(VykOzmWebSocketConnection* c);
  int32_t Term();
  void Enter();
  void Leave();
  virtual int32_t GetHttpResponseHeader(void*, const char*, const char**, uint32_t*) {
    return vyk::ozm::kWsErrorBadState;
  }
  virtual int32_t PrepareConnect(StateContext*) { return vyk::ozm::kWsErrorBadState; }
  virtual int32_t Resolve(StateContext*) { return vyk::ozm::kWsErrorBadState; }
  virtual int32_t Connect(StateContext*) { return vyk::ozm::kWsErrorBadState; }
  virtual int32_t SendDataMessage(StateContext*, AcceptorCommandDataMsg*) {
    return vyk::ozm::kWsErrorBadState;
  }
  virtual int32_t SendTextMessage(StateContext*, AcceptorCommandTextMsg*) {
    return vyk::ozm::kWsErrorBadState;
  }
  virtual int32_t PrepareShutdown(StateContext*) { return vyk::ozm::kWsErrorBadState; }
  virtual int32_t Shutdown(StateContext*, AcceptorCommandClose*) { return vyk::ozm::kWsErrorBadState; }
  virtual int32_t RecvMessage(StateContext*, uint32_t, uint8_t*, VykOzmWebSocketMessageType*,
                              uint32_t*) {
    return vyk::ozm::kWsErrorBadState;
  }

  int32_t stateId;
  HandlerBase* handlers = nullptr;
  const VykOzmAllocator* allocator = nullptr;

 protected:
  // Builds the chain from the handlers made, in order.
  int32_t chain(VykOzmWebSocketConnection* c, HandlerBase* const* made, int count);
};

class StateContext : public vyk::ozm::Object {
 public:
  explicit StateContext(const VykOzmAllocator* a) : allocator(a) {}
  ~StateContext() override;
  int32_t Init(VykOzmWebSocketConnection* c);
  int32_t Term();
  int32_t ChangeState(uint32_t state);
  int32_t Current();

  int32_t GetHttpResponseHeader(void* handle, const char* name, const char** value, uint32_t* length);
  int32_t Connect();
  int32_t SendDataMessage(AcceptorCommandDataMsg* command);
  int32_t SendTextMessage(AcceptorCommandTextMsg* command);
  int32_t Shutdown(AcceptorCommandClose* command);
  int32_t RecvMessage(uint32_t capacity, uint8_t* buffer, VykOzmWebSocketMessageType* type,
                      uint32_t* length);

  int32_t Accept(HandlerBase* visitor);
  int32_t AcceptOneCommand(HandlerBase* visitor, AcceptorCommandBase* command);
  int32_t CreatePingCommand(const uint8_t* payload, uint32_t length);
  int32_t CreatePongCommand(const uint8_t* payload, uint32_t length);
  int32_t QueuedCommands();

  StateBase* states[5] = {};

 private:
  template <class Command>
  int32_t createCtrlCommand(const uint8_t* payload, uint32_t length);
  void addCommand(AcceptorCommandBase* command);
  void removeAllCommands();
  StateBase* receivingState();

  const VykOzmAllocator* allocator;
  vyk::ozm::Mutex mutex_;
  int32_t current_ = kStateNone;
  int32_t shuttingDown_ = 0;  // Shutdown calls between open and open again
  VykOzmWebSocketConnection* connection_ = nullptr;
  AcceptorConnection* acceptor_ = nullptr;
  AcceptorCommandBase* head_ = nullptr;
  AcceptorCommandBase* tail_ = nullptr;
};

}  // namespace VykOzmWebSocket
