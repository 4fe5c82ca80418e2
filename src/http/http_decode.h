// Response body decoders: the chunked transfer coding below readBlock and
// gzip content coding above it.  The engine reaches them through its hooks.
#pragma once

#include <cstdint>

#include "http/http_engine.h"
#include "ssl/vyk_ssl.h"

// Codes of the decoders (facility 0x8043).
constexpr int32_t VYK_HTTP_ERROR_STREAM = static_cast<int32_t>(0x80431081u);

// Up to size bytes of chunk data into buf.  With a null buf and a non-null
// chunkSize the next chunk's size is reported without reading its data.
int32_t _vykHttpChunkDecodeRecv(VykHttpRequest* req, void* buf, uint32_t size, int32_t flags,
                                int32_t* lastChunk, uint32_t* chunkSize);
// Decompressed body into buf; *endOfStream and *lastChunk of the latest raw read.
int32_t _vykHttpGzipRead(VykHttpRequest* req, void* buf, uint32_t size, int32_t* endOfStream,
                         int32_t* lastChunk);
// Ends the gzip stream of a request and frees its buffers.
void _vykHttpGzipFree(VykHttpRequest* req);

// Fills the engine hooks this code provides (decoders, redirects, HTTPS,
// proxy tunnels).
void _vykHttpUseClientHooks(void);

// HTTPS over the TLS library (https_tls.cpp).
int32_t _vykHttpSslConnectPrepare(VykHttpRequest* req, int32_t sock);
int32_t _vykHttpSslConnect(VykHttpRequest* req, int32_t nonblock);
int32_t _vykHttpSslSend(VykHttpConnection* conn, const void* data, int32_t len);
int32_t _vykHttpSslRecv(VykHttpConnection* conn, void* buf, int32_t len, uint32_t withinUs);
void _vykHttpSslClose(VykHttpConnection* conn);
int32_t _vykHttpsGetSslError(int32_t id, int32_t* error, uint32_t* detail);
int32_t _vykHttpSslIsCtxCreated(int32_t id, int32_t* created);
// Settings of the TLS connections a template or connection makes.
int32_t _vykHttpsSetSslCallback(int32_t id, VykHttpsCallback callback, void* userArg);
int32_t _vykHttpsSetSslVersion(int32_t id, int32_t version);
// Roots, client identity and the CA list of the context's TLS context.
int32_t _vykHttpsLoadCert(int32_t ctxId, uint32_t count, VykSslCertData* const* roots,
                          const VykSslCertData* clientCert, const VykSslCertData* privateKey);
int32_t _vykHttpsUnloadCert(int32_t ctxId);
int32_t _vykHttpsGetCaList(int32_t ctxId, VykSslCaList* list);
int32_t _vykHttpsFreeCaList(int32_t ctxId, VykSslCaList* list);

// The CONNECT step of HTTPS through a proxy (http_proxy.cpp).
int32_t _vykHttpSslProxyConnect(VykHttpRequest* req);
// The system's proxy settings into a connection's settings.
int32_t _vykHttpGetProxyInfoFromSystem(VykHttpRequest* req, VykHttpTemplate* settings);
