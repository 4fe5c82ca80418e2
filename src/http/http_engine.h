// Connections and requests of the HTTP client: the objects, their states,
// and the operations the request engine, the header code and the later
// HTTPS, redirect, authentication, cookie and body-decoding code share.
#pragma once

#include <cstddef>
#include <cstdint>

#include "http/http_internal.h"
#include "net/vyk_net.h"
#include "platform/vyk_pthread.h"

// Codes of the engine (facility 0x8043).
#define VYK_HTTP_ENGINE_CODE(x) static_cast<int32_t>(static_cast<uint32_t>(x))
constexpr int32_t VYK_HTTP_ERROR_BUSY = VYK_HTTP_ERROR_AFTER_SEND;  // 0x80431021
constexpr int32_t VYK_HTTP_ERROR_BAD_RESPONSE = VYK_HTTP_ENGINE_CODE(0x80431064);
constexpr int32_t VYK_HTTP_ERROR_AFTER_FINISH = VYK_HTTP_ENGINE_CODE(0x80431066);
constexpr int32_t VYK_HTTP_ERROR_TIMEOUT = VYK_HTTP_ENGINE_CODE(0x80431068);
constexpr int32_t VYK_HTTP_ERROR_AUTH_RESPONSE = VYK_HTTP_ENGINE_CODE(0x80431069);
constexpr int32_t VYK_HTTP_ERROR_BAD_METHOD = VYK_HTTP_ENGINE_CODE(0x8043106b);
constexpr int32_t VYK_HTTP_ERROR_HEAD_BODY = VYK_HTTP_ENGINE_CODE(0x8043106f);
constexpr int32_t VYK_HTTP_ERROR_NO_SOCKET = VYK_HTTP_ENGINE_CODE(0x80431070);
constexpr int32_t VYK_HTTP_ERROR_HEADER_TOO_LONG = VYK_HTTP_ENGINE_CODE(0x80431073);
constexpr int32_t VYK_HTTP_ERROR_ABORTED = VYK_HTTP_ENGINE_CODE(0x80431080);
constexpr int32_t VYK_HTTP_ERROR_PROXY = VYK_HTTP_ENGINE_CODE(0x80431084);
constexpr int32_t VYK_HTTP_ERROR_PARSE_BAD_LINE = VYK_HTTP_ENGINE_CODE(0x80432060);
constexpr int32_t VYK_HTTP_ERROR_PARSE_NOT_FOUND = VYK_HTTP_ENGINE_CODE(0x80432025);
constexpr int32_t VYK_HTTP_ERROR_PARSE_ARGUMENT = VYK_HTTP_ENGINE_CODE(0x804321fe);
constexpr int32_t VYK_HTTP_ERROR_RESOLVER_BASE = VYK_HTTP_ENGINE_CODE(0x80436000);
#undef VYK_HTTP_ENGINE_CODE

// Connection states.
enum : int32_t {
  CONN_NO_SOCKET = 0,
  CONN_RESOLVING = 1,
  CONN_SOCKET = 2,
  CONN_CONNECTING = 3,
  CONN_CONNECT_PENDING = 4,
  CONN_CONNECTED = 5,
  CONN_TUNNEL_SENT = 6,
  CONN_BUSY = 7,
  CONN_IDLE = 8,
  CONN_CLOSING = 9,
};

// Request states.
enum : int32_t {
  REQ_NEW = 0,
  REQ_LEASED = 2,
  REQ_RESOLVE = 3,
  REQ_CONNECT = 4,
  REQ_TUNNEL = 5,
  REQ_TUNNEL_REPLY = 6,
  REQ_TLS_PREPARE = 8,
  REQ_TLS_HANDSHAKE = 9,
  REQ_WRITE_HEADER = 10,
  REQ_BODY_WAIT = 11,
  REQ_CHUNK_HEADER = 12,
  REQ_BODY_WRITE = 13,
  REQ_CHUNK_END = 14,
  REQ_CHUNK_END_PARTIAL = 15,
  REQ_SENT = 16,
  REQ_RECV_HEADER = 17,
  REQ_HEADER_DONE = 18,
  REQ_REDIRECT = 19,
  REQ_READY = 20,
  REQ_FINISHED = 21,
  REQ_FAILED = 22,
};

// Resolver states of a connection.
enum : int32_t {
  RESOLVER_NONE = 0,
  RESOLVER_CREATED = 1,
  RESOLVER_STARTED = 2,
  RESOLVER_DONE = 3,
  RESOLVER_FAILED = 4,
};

// The count-one lease of a connection: a monotonic timed wait.
struct VykHttpLease {
  VykPthreadMutex mutex;
  VykPthreadCond cond;
  int32_t count;
};

struct VykHttpConnection {
  VykHttpObjectHeader header;
  int32_t state;
  int32_t secure;
  int32_t leaseHolder;
  int32_t sock;
  uint32_t savedSendTimeOut;
  int32_t resolver;
  VykNetSockaddrIn addr;
  char* host;
  int32_t resolverState;
  int32_t reused;
  VykHttpTemplate settings;
  uint16_t port;
  uint8_t* recvBuf;
  uint32_t recvBufSize;
  uint32_t readPos;
  uint32_t endPos;
  int32_t endOfStream;
  int32_t sslError;
  uint32_t sslErrorDetail;
  VykHttpLease lease;
  int32_t aborted;
  int32_t sslConn;
};

// A value located in the response header buffer.
struct VykHttpSpan {
  const char* ptr;
  uint32_t len;
};

struct VykHttpRequest {
  VykHttpObjectHeader header;
  int32_t state;
  int32_t method;
  int32_t lastError;
  int32_t redirectCount;
  int32_t authRetryCount;
  uint64_t contentLength;
  uint64_t bodySent;
  uint64_t bodyReceived;
  int32_t aborted;
  VykHttpTemplate settings;
  VykHttpConnection* conn;
  VykHttpConnection* redirectConns;
  char* redirectTarget;
  uint64_t responseContentLength;
  int32_t contentLengthPresent;
  int32_t chunked;
  int32_t closeAfterResponse;
  int32_t httpMajor;
  int32_t httpMinor;
  int32_t statusCode;
  VykHttpSpan reason, etag, server, date, lastModified, location, wwwAuthenticate, connection;
  int32_t gzip;
  char* url;
  char* path;
  char* query;
  char* fragment;
  char* reqHeader;
  char* respHeader;
  uint32_t respHeaderSize;
  void* authRefs[2];
  const uint8_t* bodyPiece;
  uint32_t bodyPieceSize;
  uint32_t bodyPieceSent;
  uint32_t chunkRemaining;
  uint32_t reqHeaderLength;
  uint32_t reqHeaderSent;
  uint32_t respHeaderLength;
  int32_t icmOption;
  VykPthreadMutex mutex;
  // Body decoding state, kept for the decoder.
  void* gzipState;
  int32_t gzipFinished;
  int32_t lastChunkSeen;
  int32_t headerRecvState;
  uint32_t headerRecvPos;
  // While a blocking read of a response header runs: the monotonic time
  // (microseconds) by which the whole block must be in; 0 otherwise.
  uint64_t headerDeadline;
  int32_t chunkDecoderState;
  char chunkSizeText[12];
  uint32_t chunkSizeLength;
  int32_t lineSkipState;
  uint32_t lineSkipCount;
  char* customMethod;
  char* chunkHeader;
  uint32_t chunkHeaderLength;
  uint32_t chunkHeaderSent;
  // Raw response header handed out by vykHttpGetAllResponseHeaders.
  char* respHeaderCopy;
  uint32_t respHeaderCopySize;
  // Body pieces of earlier calls went out in the current attempt.
  int32_t earlierBodyWritten;
};

inline int32_t _vykHttpReqCtx(const VykHttpRequest* r) { return _vykHttpIdCtx(r->header.id); }
inline int32_t _vykHttpConnCtx(const VykHttpConnection* c) { return _vykHttpIdCtx(c->header.id); }
inline bool _vykHttpMethodHasBody(int32_t m) {
  return m == VYK_HTTP_METHOD_POST || m == VYK_HTTP_METHOD_PUT || m == VYK_HTTP_METHOD_DELETE ||
         m == VYK_HTTP_METHOD_CUSTOM;
}

// Steps the later HTTPS, proxy, redirect, authentication, cookie and body
// decoding code fills in.  Defaults: nothing to do, or not available.
struct VykHttpEngineHooks {
  // State 2: system proxy configuration, credentials, redirect cache.
  int32_t (*prepareSend)(VykHttpRequest* req);
  // State 2: the "Cookie" header.
  int32_t (*addCookieHeader)(VykHttpRequest* req);
  // States 5 and 6: proxy tunnel.
  int32_t (*openTunnel)(VykHttpRequest* req);
  // States 8 and 9: TLS set-up and handshake.
  int32_t (*tlsPrepare)(VykHttpRequest* req);
  int32_t (*tlsHandshake)(VykHttpRequest* req);
  int32_t (*tlsSend)(VykHttpConnection* conn, const void* data, int32_t len);
  // withinUs: 0, or the time the whole read, all its socket waits, may take.
  int32_t (*tlsRecv)(VykHttpConnection* conn, void* buf, int32_t len, uint32_t withinUs);
  void (*tlsClose)(VykHttpConnection* conn);
  // State 18: 1 retry with credentials, 0x80431069 response stands, 0 none.
  int32_t (*authDecision)(VykHttpRequest* req);
  // State 18: 1 follow a redirect, 0 none; state 19 applies it.
  int32_t (*redirectDecision)(VykHttpRequest* req);
  int32_t (*applyRedirect)(VykHttpRequest* req);
  // Received "Set-Cookie" fields of a response header.
  int32_t (*storeCookies)(VykHttpRequest* req, const char* header, uint32_t length);
  // Chunked response bodies: bytes of decoded body, 0 at the close, with
  // *lastChunk set at the end.
  int32_t (*chunkRead)(VykHttpRequest* req, void* buf, uint32_t size, int32_t* lastChunk);
  // gzip response bodies: fills the caller's buffer through readBlock.
  int32_t (*gzipRead)(VykHttpRequest* req, void* buf, uint32_t size, int32_t* endOfStream,
                      int32_t* lastChunk);
  // Frees the decoder state of a request.
  void (*freeDecoder)(VykHttpRequest* req);
  // A request failed for good: lets go of what it holds for a resend.
  void (*requestFailed)(VykHttpRequest* req);
};
// Marks the request failed with the code and calls the hook above.
void _vykHttpFailRequest(VykHttpRequest* req, int32_t code);
// A request's or connection's state changes under the library lock as well
// as under the request's lock or the connection's lease: an abort from
// another thread reads both states under the library lock alone.
void _vykHttpSetReqState(VykHttpRequest* req, int32_t state);
void _vykHttpSetConnState(VykHttpConnection* c, int32_t state);
void _vykHttpSetEngineHooks(const VykHttpEngineHooks* hooks);  // null restores the defaults
const VykHttpEngineHooks& _vykHttpEngineHooks(void);

// Kind hooks of the frame.
int32_t _vykHttpConnAcquireSettings(VykHttpObjectHeader* o, VykHttpTemplate** record,
                                    int32_t** icm);
void _vykHttpConnReleaseSettings(VykHttpObjectHeader* o);
void _vykHttpConnFreeMembers(VykHttpObjectHeader* o);
int32_t _vykHttpReqAcquireSettings(VykHttpObjectHeader* o, VykHttpTemplate** record,
                                   int32_t** icm);
void _vykHttpReqReleaseSettings(VykHttpObjectHeader* o);
void _vykHttpReqFreeMembers(VykHttpObjectHeader* o);
void _vykHttpReqResetSockPriority(VykHttpObjectHeader* o);

// ---------------------------------------------------------------------------
// Connections (http_connection.cpp).
int32_t _vykHttpCreateConnection(int32_t tmplId, const char* host, const char* scheme,
                                 uint16_t port, int32_t keepAlive);
int32_t _vykHttpCreateConnectionWithURL(const VykHttpTemplate* record, int32_t tmplId,
                                        const char* url, int32_t keepAlive, int32_t redirect,
                                        VykHttpRequest* req);
int32_t _vykHttpDeleteConnection(int32_t connId);
int32_t _vykHttpLeaseConnection(VykHttpConnection* conn, VykHttpRequest* req, int32_t tryFlag,
                                const uint32_t* timeoutUs);
int32_t _vykHttpReleaseConnection(VykHttpConnection* conn);
int32_t _vykHttpIsConnectionLeased(const VykHttpConnection* conn, const VykHttpRequest* req);
int32_t _vykHttpIsConnectionActive(const VykHttpConnection* conn);
void _vykHttpCloseConnection(VykHttpConnection* conn);

// Sockets and name lookup (http_socket.cpp).
int32_t _vykHttpCreateSock(VykHttpConnection* conn);
int32_t _vykHttpSetSockopt(int32_t sock, const VykHttpTemplate* settings);
int32_t _vykHttpResetSockPriority(int32_t sock, const VykHttpTemplate* settings);
int32_t _vykHttpTryConnect(VykHttpRequest* req);
int32_t _vykHttpTryResolveHostname(VykHttpRequest* req);
int32_t _vykHttpFinResolveHostname(VykHttpRequest* req);
int32_t _vykHttpAbortResolveHostname(VykHttpRequest* req);
int32_t _vykHttpAbortDestroyResolver(VykHttpConnection* conn);
int32_t _vykHttpMapResolverError(int32_t netCode);
int32_t _vykHttpCheckConnectionAlive(VykHttpConnection* conn);
// 1 when bytes wait in the receive buffer or on the socket.
int32_t _vykHttpHasUnreadBytes(VykHttpConnection* conn);
int32_t _vykHttpAbortConnection(VykHttpConnection* conn);
int32_t _vykHttpSend(VykHttpConnection* conn, const void* data, uint32_t length, int32_t flags,
                     int32_t nonblock, int32_t noDelay);
// The receive time-out of the connection's socket, microseconds.
int32_t _vykHttpSetRecvTimeOut(VykHttpConnection* conn, uint32_t us);
// Receives on the request's current connection; while the request has a
// header deadline, no wait runs past it.
int32_t _vykHttpByteArrayRecv(VykHttpRequest* req, void* buf, uint32_t length, int32_t flags);
int32_t _vykHttpByteArrayPeekRecv(VykHttpRequest* req, void* buf, uint32_t length,
                                  int32_t flags);
int32_t _vykHttpRawPeekRecv(int32_t sock, void* buf, uint32_t length);

// Requests (http_request.cpp).
VykHttpConnection* _vykHttpGetCurrentConnectionFromRequest(VykHttpRequest* req);
int32_t _vykHttpCreateRequest(int32_t connId, int32_t method, const char* path,
                              uint64_t contentLength);
int32_t _vykHttpCreateRequestWithURL(int32_t connId, int32_t method, const char* url,
                                     uint64_t contentLength);
int32_t _vykHttpSetMethodStr(VykHttpRequest* req, const char* text);
int32_t _vykHttpSendRequest(int32_t reqId, const void* data, uint32_t size);
int32_t _vykHttpReadData(int32_t reqId, void* buf, uint32_t size);
int32_t readBlock(VykHttpRequest* req, void* buf, uint32_t size, int32_t* endOfStream,
                  int32_t* lastChunk);
int32_t _vykHttpFinishRequestTransactionEx(VykHttpRequest* req, int32_t endOfStream,
                                           int32_t done, int32_t failed);
int32_t _vykHttpFinishRequestTransaction(VykHttpRequest* req, int32_t endOfStream,
                                         int32_t done);
int32_t _vykHttpDeleteRequest(int32_t reqId);
int32_t _vykHttpAbortRequest(int32_t reqId, int32_t force);
int32_t _vykHttpGetLastErrnoFromReq(int32_t reqId, int32_t* err);
int32_t _vykHttpRequestHasResponseHeader(const VykHttpRequest* req);
char* _vykGetUrlFromRequest(VykHttpRequest* req);
int32_t _vykHttpSendAndCheckReqAbort(VykHttpRequest* req, VykHttpConnection* conn,
                                     const void* data, uint32_t length, int32_t flags,
                                     int32_t nonblock, int32_t noDelay);
int32_t _vykHttpReadAborted(VykHttpRequest* req);

// Request utilities (http_request_util.cpp).
int32_t _vykHttpPrepareResend(VykHttpRequest* req, int32_t skipBody, int32_t dropProxyAuth,
                              int32_t dropAuth);
int32_t _vykHttpSkipResponseBody(VykHttpRequest* req);
int32_t _vykHttpSkipLineWithCRLF(VykHttpRequest* req, int32_t flags);
int64_t _vykHttpAtoi64(const char* text);
int32_t _vykHttpParseContentLength(const char* text, uint32_t length, uint64_t* value);
int32_t _vykHttpHasCRLF(const char* text);
int32_t _vykHttpHasValidLength(const char* text);

// Header lists and the request header (http_header_list.cpp).
int32_t _vykHttpDeleteHttpHeaderOnCtx(int32_t ctxId, VykHttpHeaderEntry** head, const char* name);
int32_t _vykHttpDeleteHttpHeaderById(int32_t id, const char* name);
int32_t _vykHttpAddExtraHeaderById(int32_t id, const char* name, const char* value,
                                   uint32_t mode);
int32_t _vykHttpAddExtraHeaderRawById(int32_t id, const char* line, uint32_t mode);
int32_t _vykHttpAddHeaderToList(VykHttpHeaderEntry** head, int32_t ctxId, const char* name,
                                const char* value, uint32_t mode);
int32_t _vykHttpCreateHostHeaderOnCtx(int32_t ctxId, char** out, int32_t secure,
                                      const char* host, uint16_t port);
int32_t _vykTryBuildHeader(char** out, VykHttpRequest* req);
int32_t _vykHttpBuildReqHeader(VykHttpRequest* req, char* buf, size_t size, int32_t measure);
void _vykHttpFreeReqHeader(VykHttpRequest* req);
int32_t _vykHttpBuildChunkHeader(VykHttpRequest* req, uint32_t size);
void _vykHttpFreeChunkHeader(VykHttpRequest* req);
int32_t _vykHttpGetAllHeaderById(int32_t reqId, char** header, size_t* headerSize, char* buf,
                                 size_t* bufSize);

// Response header (http_response.cpp).
int32_t _vykHttpRecvHeaderUntilCRLFCRLF(VykHttpRequest* req);
int32_t _vykHttpRecvParseResponseHeader(VykHttpRequest* req, VykHttpConnection* conn);
int32_t _vykHttpRecvResponseHeader(VykHttpRequest* req);
int32_t _vykHttpParseResponseHeader(VykHttpRequest* req, const char* text, uint32_t length);
void _vykHttpReinitHeaderState(VykHttpRequest* req);

// Wait sets (http_wait_set.cpp).
constexpr int32_t VYK_HTTP_BIND_SOCKET = 0;
constexpr int32_t VYK_HTTP_BIND_RESOLVER = 1;
int32_t _vykHttpCreateEpoll(int32_t ctxId, VykHttpEpollHandle* out);
int32_t _vykHttpDestroyEpoll(int32_t ctxId, VykHttpEpollHandle eh);
int32_t _vykHttpEpollAddId(VykHttpEpollHandle eh, int32_t id, void* userArg);
int32_t _vykHttpEpollDelId(VykHttpEpollHandle eh, int32_t id);
int32_t _vykHttpEpollGetEventListnerById(VykHttpEpollHandle eh, int32_t id, void** userArg);
// Adds (or changes) the request's socket or resolver in its wait set.
int32_t _vykHttpEpollBindNet(VykHttpRequest* req, int32_t kind, uint32_t events, int32_t op);
int32_t _vykHttpEpollUnbindNet(VykHttpEpollHandle eh, int32_t fd);
// An idle connection's socket, watched under the connection's own id.
int32_t _vykHttpEpollBindIdle(VykHttpEpollHandle eh, VykHttpConnection* conn);
int32_t _vykHttpUnbindAllIdsFromReq(VykHttpRequest* req);
int32_t _vykHttpEpollAbort(VykHttpEpollHandle eh);
int32_t _vykHttpWaitRequest(VykHttpEpollHandle eh, VykHttpNBEvent* out, int32_t max,
                            int32_t timeoutUs);
