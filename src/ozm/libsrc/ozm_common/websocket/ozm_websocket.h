// The online library's WebSocket client: plain functions over an opaque
// handle.  No thread of its own: every call blocks on its caller's thread;
// one thread may receive while another sends, and any thread may abort or
// close.  Results are 0 (or a count) on success and a negative code on
// failure (ozmext/ozm_result.h; network, TLS and HTTP codes pass through).
//
// Protocol version 13 for the push session: extra request headers, the
// opening handshake with a sub-protocol, masked client frames, assembly of
// fragmented server messages in a buffer of fixed size (a message too long
// for it ends the receiving for good), answers to pings, keep-alive pings
// (a server that sends nothing for two periods, or holds a connect that
// long, is taken as gone), close and
// shutdown; over plain TCP or TLS checked against the root list (sslVerify
// 0 drops only the strict rejection of any finding, never the TLS
// library's chain, host-name and date checks).  Reserved frame bits are not
// checked, text messages are not checked as UTF-8, and no extension is
// offered.
#pragma once

#include <cstdint>

#include "ozm/libsrc/ozm_common/ozmext/memory/ozm_memory.h"

typedef int32_t VykOzmWebSocketScheme;  // 2: TLS over TCP; any other value: plain TCP
constexpr VykOzmWebSocketScheme kVykOzmWebSocketSchemeTcp = 1;
constexpr VykOzmWebSocketScheme kVykOzmWebSocketSchemeTls = 2;

typedef int32_t VykOzmWebSocketMessageType;
constexpr VykOzmWebSocketMessageType kVykOzmWebSocketMessageText = 1;
constexpr VykOzmWebSocketMessageType kVykOzmWebSocketMessageBinary = 2;
constexpr VykOzmWebSocketMessageType kVykOzmWebSocketMessageClose = 3;  // the peer's close payload

struct VykOzmWebSocketOpenParam {
  VykOzmAllocator allocator;  // malloc and free required
  int32_t netPoolId;
  int32_t sslCtxId;
  VykOzmWebSocketScheme scheme;
  const char* host;  // required; at most 128 characters are used
  int32_t port;
  const char* path;  // required; at most 256 characters
  int32_t sslVerify;  // non-zero: any finding of the certificate check refuses the server
  uint32_t recvBufferSize;  // message assembly buffer; 0 = 8192
  const char* protocol;  // null or empty: none; at most 64 characters
  const char* origin;    // null or empty: none; at most 256 characters
  // Keep-alive period in microseconds; 0 = none.  A server that sends
  // nothing at all (not even a pong) for two periods is taken as gone: the
  // receive answers 0x80559f0a from then on.  A connect whose TCP connect,
  // TLS handshake and handshake reply are not all done two periods after
  // it began answers 0x80559f0a too; without a period it waits until the
  // server answers, the network gives up or an abort ends it.
  uint32_t pingInterval;
};

int32_t vykOzmWebSocketOpenConnection(const VykOzmWebSocketOpenParam* param, void** handle);
int32_t vykOzmWebSocketCloseConnection(void* handle);
int32_t vykOzmWebSocketSetHttpRequestHeader(void* handle, int32_t count, char** names, char** values);
int32_t vykOzmWebSocketClearHttpRequestHeader(void* handle);
int32_t vykOzmWebSocketAddHttpRequestHeader(void* handle, const char* name, uint32_t nameLength,
                                            const char* value, uint32_t valueLength);
int32_t vykOzmWebSocketRemoveHttpRequestHeader(void* handle, const char* name, uint32_t length);
int32_t vykOzmWebSocketSetTimeout(void* handle, uint32_t resolverRetry, uint32_t unused1,
                                  uint32_t unused2, uint32_t sendTimeout);
int32_t vykOzmWebSocketAbort(void* handle);
int32_t vykOzmWebSocketGetHttpResponseHeader(void* handle, const char* name, const char** value,
                                             uint32_t* length);
int32_t vykOzmWebSocketConnect(void* handle);
int32_t vykOzmWebSocketSendDataMessage(void* handle, const uint8_t* data, uint32_t length);
int32_t vykOzmWebSocketSendTextMessage(void* handle, const char* text, uint32_t maximum);
int32_t vykOzmWebSocketShutdown(void* handle);
int32_t vykOzmWebSocketRecvMessage(void* handle, uint32_t capacity, uint8_t* buffer,
                                   VykOzmWebSocketMessageType* type, uint32_t* length);
int32_t vykOzmWebSocketParseCloseMessage(const uint8_t* payload, uint32_t length, int32_t* code,
                                         const uint8_t** reason, uint32_t* reasonLength);

// Abort and cancel of a connection by its handle (the cancel scopes' side).
int32_t _VykOzmWebSocketConnectionAbort(void* handle);
int32_t _VykOzmWebSocketConnectionCancel(void* handle);
int32_t _VykOzmWebSocketConnectionIsAborted(void* handle, int32_t* aborted);
int32_t _VykOzmWebSocketConnectionIsCanceled(void* handle, int32_t* canceled);
int32_t _VykOzmWebSocketConnectionCheckAbortAndCanceled(void* handle);
int32_t _VykOzmWebSocketConnectionReturnAbortOrCancel(int32_t code, void* handle);
