// The wire half of the WebSocket client (protocol version 13): the opening
// handshake's request text and response checks, the client's masked frames,
// the parsing and assembly of the server's frames, and the per-connection
// network binding over TCP or TLS.  Nothing here does input or output of its
// own except the binding; the connection's handlers feed bytes in and out.
#pragma once

#include <cstdint>

#include "net/vyk_net.h"
#include "ozm/libsrc/ozm_common/ozmext/memory/ozm_memory.h"
#include "ozm/libsrc/ozm_common/ozmext/thread/ozm_thread.h"

namespace VykOzmWebSocket {

enum Opcode : int32_t {
  kOpContinuation = 0,
  kOpText = 1,
  kOpBinary = 2,
  kOpClose = 8,
  kOpPing = 9,
  kOpPong = 10,
  kOpNone = 17,  // no frame seen yet
};

constexpr uint32_t kCtrlPayloadMax = 125;

struct CtrlFrame {
  int32_t opcode;
  uint32_t length;
  uint8_t payload[kCtrlPayloadMax];  // unmasked
};

// The message types handed to the caller of a receive.
constexpr int32_t kMessageText = 1;
constexpr int32_t kMessageBinary = 2;
constexpr int32_t kMessageClose = 3;

constexpr uint32_t kHandshakeBufferSize = 2048;
constexpr int32_t kSchemeTls = 2;

// ---------------------------------------------------------------------------
// Network binding.  Net reaches the network only through this interface; the
// platform's binding forwards to the network and TLS libraries.
class NetImplBase : public vyk::ozm::Object {
 public:
  ~NetImplBase() override = default;
  virtual int32_t ResolverCreate(const char* name, int32_t poolId) = 0;
  virtual int32_t ResolverStartNtoa(int32_t resolver, const char* host, VykNetInAddr* address,
                                    int32_t timeout, int32_t retries, int32_t flags) = 0;
  virtual int32_t ResolverDestroy(int32_t resolver) = 0;
  virtual int32_t ResolverAbort(int32_t resolver, int32_t flags) = 0;
  virtual int32_t InetNtop(int32_t family, const void* address, char* text, uint32_t size) = 0;
  virtual int32_t InetPton(int32_t family, const char* text, void* address) = 0;
  virtual int32_t SocketCreate(const char* name) = 0;
  virtual int32_t Shutdown(int32_t socket, int32_t how) = 0;
  virtual int32_t Close(int32_t socket) = 0;
  virtual int32_t Abort(int32_t socket, int32_t flags) = 0;
  virtual int32_t SetSocketOption(int32_t socket, int32_t level, int32_t option,
                                  const void* value, uint32_t length) = 0;
  virtual int32_t GetSocketOption(int32_t socket, int32_t level, int32_t option, void* value,
                                  uint32_t* length) = 0;
  virtual int32_t Connect(int32_t socket, const VykNetSockaddr* address, uint32_t length) = 0;
  virtual int32_t Recv(int32_t socket, void* buffer, uint32_t length, int32_t flags) = 0;
  virtual int32_t Send(int32_t socket, const void* buffer, uint32_t length, int32_t flags) = 0;
  virtual int32_t SslCreateConnection(int32_t sslCtx, int32_t socket, const char* host) = 0;
  virtual int32_t SslDeleteConnection(int32_t ssl) = 0;
  virtual int32_t SslConnect(int32_t ssl) = 0;
  virtual int32_t SslRecv(int32_t ssl, void* buffer, uint32_t length) = 0;
  virtual int32_t SslSend(int32_t ssl, const void* buffer, uint32_t length) = 0;
  virtual int32_t SslClose(int32_t ssl) = 0;
  virtual int32_t SslSetCertVerify(int32_t ssl, int32_t verify) = 0;
  // Decrypted bytes the TLS connection already holds.
  virtual int32_t SslPending(int32_t ssl) = 0;
  virtual int32_t EpollCreate(const char* name) = 0;
  virtual int32_t EpollDestroy(int32_t epoll) = 0;
  virtual int32_t EpollAbort(int32_t epoll, int32_t flags) = 0;
  virtual int32_t EpollControl(int32_t epoll, int32_t operation, int32_t target,
                               VykNetEpollEvent* event) = 0;
  virtual int32_t EpollWait(int32_t epoll, VykNetEpollEvent* events, int32_t maximum,
                            int32_t timeout) = 0;
  virtual uint64_t Htonll(uint64_t v);
  virtual uint32_t Htonl(uint32_t v);
  virtual uint16_t Htons(uint16_t v);
  virtual uint64_t Ntohll(uint64_t v);
  virtual uint32_t Ntohl(uint32_t v);
  virtual uint16_t Ntohs(uint16_t v);
};

// The binding of this platform.  Its mutex keeps the TLS data calls of one
// connection apart: the receiving and the sending thread take turns.
class NetImplQuvix : public NetImplBase {
 public:
  NetImplQuvix();
  ~NetImplQuvix() override;
  int32_t ResolverCreate(const char* name, int32_t poolId) override;
  int32_t ResolverStartNtoa(int32_t resolver, const char* host, VykNetInAddr* address,
                            int32_t timeout, int32_t retries, int32_t flags) override;
  int32_t ResolverDestroy(int32_t resolver) override;
  int32_t ResolverAbort(int32_t resolver, int32_t flags) override;
  int32_t InetNtop(int32_t family, const void* address, char* text, uint32_t size) override;
  int32_t InetPton(int32_t family, const char* text, void* address) override;
  int32_t SocketCreate(const char* name) override;
  int32_t Shutdown(int32_t socket, int32_t how) override;
  int32_t Close(int32_t socket) override;
  int32_t Abort(int32_t socket, int32_t flags) override;
  int32_t SetSocketOption(int32_t socket, int32_t level, int32_t option, const void* value,
                          uint32_t length) override;
  int32_t GetSocketOption(int32_t socket, int32_t level, int32_t option, void* value,
                          uint32_t* length) override;
  int32_t Connect(int32_t socket, const VykNetSockaddr* address, uint32_t length) override;
  int32_t Recv(int32_t socket, void* buffer, uint32_t length, int32_t flags) override;
  int32_t Send(int32_t socket, const void* buffer, uint32_t length, int32_t flags) override;
  int32_t SslCreateConnection(int32_t sslCtx, int32_t socket, const char* host) override;
  int32_t SslDeleteConnection(int32_t ssl) override;
  int32_t SslConnect(int32_t ssl) override;
  int32_t SslRecv(int32_t ssl, void* buffer, uint32_t length) override;
  int32_t SslSend(int32_t ssl, const void* buffer, uint32_t length) override;
  int32_t SslClose(int32_t ssl) override;
  int32_t SslSetCertVerify(int32_t ssl, int32_t verify) override;
  int32_t SslPending(int32_t ssl) override;
  int32_t EpollCreate(const char* name) override;
  int32_t EpollDestroy(int32_t epoll) override;
  int32_t EpollAbort(int32_t epoll, int32_t flags) override;
  int32_t EpollControl(int32_t epoll, int32_t operation, int32_t target,
                       VykNetEpollEvent* event) override;
  int32_t EpollWait(int32_t epoll, VykNetEpollEvent* events, int32_t maximum,
                    int32_t timeout) override;

 private:
  vyk::ozm::Mutex mutex_;
};

// One connection's resolver, socket and TLS connection.
class Net : public vyk::ozm::Object {
 public:
  explicit Net(NetImplBase* impl) : impl_(impl) {}
  ~Net() override;
  Net(const Net&) = delete;
  Net& operator=(const Net&) = delete;

  int32_t Init(int32_t netPoolId, int32_t sslCtxId);
  int32_t Term();

  int32_t SetNonBlocking(int32_t flag);
  // The socket's pending error: 0, or a negative code.
  int32_t GetVykErrorCode();
  // Wakes a resolution, connect, handshake or receive in progress on any
  // thread; every later resolution answers 0x80559f06.
  int32_t Abort();
  int32_t ClearAbort();
  int32_t checkAbort();

  int32_t ResolverCreate();
  int32_t ResolverNtoa(const char* host, uint32_t timeout, uint32_t retries);
  int32_t ResolverDestroy();
  int32_t CreateSocket();
  // TCP connect to the resolved address; on a non-blocking socket
  // 0x80410124 (in progress) until GetVykErrorCode() answers 0.
  int32_t Connect(const char* host, int32_t port, int32_t scheme, int32_t sslVerify);
  // After the TCP connect, the TLS handshake for scheme 2 (nothing for any
  // other).  On a non-blocking socket WouldBlock(code) while it waits for
  // the server: call again once the socket is readable.  A failure deletes
  // the TLS connection.
  int32_t Handshake();
  int32_t Shutdown();
  int32_t Close();
  // Both answer a count or a code; WouldBlock(code) means "nothing yet".
  int32_t Recv(void* buffer, uint32_t length);
  int32_t Send(const void* buffer, uint32_t length);
  // Decrypted bytes a Recv answers without the socket (0 for plain TCP).
  int32_t Pending();
  static bool WouldBlock(int32_t code);

  int32_t EpollCreate(const char* name);
  int32_t EpollDestroy(int32_t epoll);
  int32_t EpollControlResolver(int32_t epoll, VykNetEpollEvent* event, int32_t operation);
  int32_t EpollControlSocket(int32_t epoll, VykNetEpollEvent* event, int32_t operation);
  int32_t EpollWait(int32_t epoll, VykNetEpollEvent* events, int32_t maximum, int32_t timeout);
  int32_t EpollAbort(int32_t epoll);

  uint64_t Htonll(uint64_t v) { return impl_->Htonll(v); }
  uint32_t Htonl(uint32_t v) { return impl_->Htonl(v); }
  uint16_t Htons(uint16_t v) { return impl_->Htons(v); }
  uint64_t Ntohll(uint64_t v) { return impl_->Ntohll(v); }
  uint32_t Ntohl(uint32_t v) { return impl_->Ntohl(v); }
  uint16_t Ntohs(uint16_t v) { return impl_->Ntohs(v); }

  bool UsesTls() const { return useTls_ != 0; }

 private:
  NetImplBase* impl_;
  int32_t aborted_ = 0;
  int32_t nonBlocking_ = 0;
  int32_t resolverId_ = 0;
  int32_t socketId_ = 0;
  int32_t sslId_ = 0;
  vyk::ozm::Mutex mutex_;
  int32_t netPoolId_ = 0;
  int32_t sslCtxId_ = 0;
  int32_t scheme_ = 0;
  int32_t useTls_ = 0;
  int32_t sslVerify_ = 0;
  VykNetSockaddrIn address_{};
  char host_[129] = {};  // the TLS server name must outlive the TLS connection
};

// ---------------------------------------------------------------------------
// Handshake.
class UtilHttp : public vyk::ozm::Object {
 public:
  UtilHttp();
  ~UtilHttp() override = default;

  // A fresh random key, before every handshake.
  int32_t UpdateKey();
  const char* Key() const { return key_; }

  int32_t StartCreateRequestHeader(const char* host, const char* path, const char* origin,
                                   const char* protocol, char* buffer, uint32_t size);
  int32_t AddRequestHeader(const char* name, const char* value, char* buffer, uint32_t size);
  int32_t FinishCreateRequestHeader(char* buffer, uint32_t size);

  // Empties the response before a handshake.
  void ClearResponse();
  // Takes received bytes up to the blank line that ends the response header:
  // 0 when the header is whole (*used: the bytes of `data` it took; the rest
  // belongs to the frames), 1 when more are needed, 0x80559f04 when 2048
  // bytes hold no blank line.
  int32_t AppendResponse(const uint8_t* data, uint32_t length, uint32_t* used);
  int32_t ParseResponseHeader(const char* name, const char** value, uint32_t* length) const;
  // 0 or more when the response accepts the upgrade, else an error.
  int32_t CheckHandshakeSuccessful() const;

 private:
  int32_t getStatusCode() const;
  int32_t checkWebSocketAccept(const char* value, uint32_t length) const;

  char key_[64] = {};
  char response_[kHandshakeBufferSize] = {};
  uint32_t responseLength_ = 0;
  int32_t protocolRequested_ = 0;
  char requestedProtocol_[65] = {};
};

// ---------------------------------------------------------------------------
// Client frames.
class UtilMsgComposer : public vyk::ozm::Object {
 public:
  ~UtilMsgComposer() override = default;
  // The send buffer a frame of that payload is built in.
  static uint32_t CalcSendSize(uint32_t payloadLength) { return payloadLength + 64; }
  // Asked before each piece of the payload is masked: a negative answer
  // ends the build with that code.
  using BuildCheck = int32_t (*)(void* arg);
  // One masked frame with FIN set; the buffer holds CalcSendSize bytes.
  int32_t CreateFrame(uint8_t* buffer, uint32_t size, int32_t opcode,
                      const uint8_t* payload, uint32_t payloadLength, uint32_t* frameLength,
                      BuildCheck check = nullptr, void* checkArg = nullptr);
};

// XORs byte i with key byte i mod 4, the key bytes in memory order.
void MaskData(uint8_t* destination, const uint8_t* source, uint64_t length, const uint8_t key[4]);

// ---------------------------------------------------------------------------
// Server frames.  The assembly buffer holds the bytes read and not yet
// delivered; control frames are taken out in the order they came, data
// frames are joined into messages.
class UtilStream : public vyk::ozm::Object {
 public:
  // A capacity of 0 stands for 8192 bytes.
  UtilStream(const VykOzmAllocator* allocator, uint32_t capacity)
      : allocator_(allocator), capacity_(capacity) {}
  ~UtilStream() override;

  int32_t Init();
  int32_t Term();
  void ClearBuffer();

  // Stores bytes without looking at them (0x80559f04 when they do not fit).
  int32_t Append(const uint8_t* bytes, uint32_t length);
  // Appends one network read, then reports the first control frame held
  // (see NextCtrlFrame).  0x80559f05 for an empty read, 0x80559f04 when the
  // read does not fit; nothing is appended then.
  int32_t ReceivedData(const uint8_t* bytes, uint32_t length, int32_t* isCtrl, CtrlFrame* ctrl);
  // The first whole control frame in the buffer (behind whole data frames):
  // a ping, pong or reserved one is removed, a close stays for GetMessage.
  // 0x80559f09 for a control frame over 125 bytes or without FIN.
  int32_t NextCtrlFrame(int32_t* isCtrl, CtrlFrame* ctrl);
  // The control test on the first frame of the given bytes, storing nothing.
  int32_t GetCtrlFrame(const uint8_t* bytes, uint32_t length, int32_t* isCtrl,
                       CtrlFrame* ctrl) const;
  // 0 = one message (or the peer's close, type 3) delivered and removed; the
  // bytes behind it stay.  1 = more bytes needed.  Negative: an error, the
  // buffer keeps its bytes.
  int32_t GetMessage(uint32_t capacity, uint8_t* destination, int32_t* type, uint32_t* length);
  // Whether NextCtrlFrame or GetMessage has something to give (or an error
  // to report) without another read.
  bool Ready() const;

  uint32_t Used() const { return used_; }
  // The bytes a read may add without being refused.
  uint32_t Room() const { return capacity_ - used_; }
  // When the buffer is full, joins the frames of the message in progress
  // into one, so that a message cut into many fragments needs no more room
  // than the same message in one frame; then the room.  0: the message in
  // progress can never be held.
  uint32_t MakeRoom();

 private:
  struct Frame {
    uint32_t headerLength;
    uint64_t payloadLength;
    bool fin;
    bool masked;
    int32_t opcode;
    uint8_t key[4];
  };
  // 0 and the frame at `pos` when its header is whole, 1 when not,
  // 0x80559f04 for a payload longer than the assembly buffer.
  int32_t readHeader(const uint8_t* bytes, uint32_t length, uint32_t pos, Frame* frame) const;
  void removeBytes(uint32_t from, uint32_t count);
  // Writes an unmasked frame header at the start of the buffer.
  void writeHeader(bool fin, int32_t opcode, uint64_t payloadLength);

  const VykOzmAllocator* allocator_;
  uint32_t capacity_;
  uint8_t* buffer_ = nullptr;
  uint32_t used_ = 0;
  int32_t incomplete_ = 0;
};

// Fills `bytes` from the TLS library's random source: 0 or 0x80559f04.
int32_t RandomBytes(uint8_t* bytes, uint32_t length);

}  // namespace VykOzmWebSocket
