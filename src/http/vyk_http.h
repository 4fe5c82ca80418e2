// HTTP client: library contexts with their own heaps, templates,
// connections and requests named by signed 32-bit ids, and the URI
// utilities.  Every entry answers a result code (http_result.h): an id or a
// count when non-negative, a 0x8043xxxx code (or a passed-through network
// or TLS code) when negative.
//
// Every vykHttp/vykHttps entry below checks, in this order: library
// initialised, its own null/range arguments, enough free stack on the
// calling thread, the context id, then the object id.  The URI utilities
// make none of these checks and work before initialisation.
#pragma once

#include <cstddef>
#include <cstdint>

#include "http/http_result.h"

// Method ids of request creation.
enum VykHttpMethods : int32_t {
  VYK_HTTP_METHOD_GET = 0,
  VYK_HTTP_METHOD_POST = 1,
  VYK_HTTP_METHOD_HEAD = 2,
  VYK_HTTP_METHOD_OPTIONS = 3,
  VYK_HTTP_METHOD_PUT = 4,
  VYK_HTTP_METHOD_DELETE = 5,
  VYK_HTTP_METHOD_TRACE = 6,
  VYK_HTTP_METHOD_CONNECT = 7,
  VYK_HTTP_METHOD_CUSTOM = 8,
};

// HTTP versions of a template.
constexpr int32_t VYK_HTTP_VERSION_1_0 = 1;
constexpr int32_t VYK_HTTP_VERSION_1_1 = 2;

// HTTPS option bits (checks of a TLS connection).
constexpr uint32_t VYK_HTTPS_FLAG_SERVER_VERIFY = 0x01;
constexpr uint32_t VYK_HTTPS_FLAG_CN_CHECK = 0x04;
constexpr uint32_t VYK_HTTPS_FLAG_NOT_AFTER_CHECK = 0x08;
constexpr uint32_t VYK_HTTPS_FLAG_NOT_BEFORE_CHECK = 0x10;
constexpr uint32_t VYK_HTTPS_FLAG_KNOWN_CA_CHECK = 0x20;
// Masks of the public and the private option entries.
constexpr uint32_t VYK_HTTPS_OPTION_MASK = 0x3f;
constexpr uint32_t VYK_HTTPS_OPTION_MASK_PRIVATE = 0xd3f;

// Statistics of a context heap.
struct VykHttpMemoryPoolStats {
  uint32_t poolSize;
  uint32_t maxInuseSize;
  uint32_t currentInuseSize;
};

// A URL split into its parts.  The texts are zero-terminated and lie in
// one caller-given pool; an absent part is an empty text.
struct VykHttpUriParts {
  int32_t opaque;  // 1 when the text after the scheme does not begin with "//"
  const char* scheme;
  const char* username;
  const char* password;
  const char* hostname;
  const char* path;
  const char* query;     // with its leading "?"
  const char* fragment;  // with its leading "#"
  uint16_t port;
  uint8_t reserved[10];
};

// Parts of vykHttpUriBuild.
constexpr uint32_t VYK_HTTP_URI_BUILD_WITH_SCHEME = 0x01;
constexpr uint32_t VYK_HTTP_URI_BUILD_WITH_HOSTNAME = 0x02;
constexpr uint32_t VYK_HTTP_URI_BUILD_WITH_PORT = 0x04;
constexpr uint32_t VYK_HTTP_URI_BUILD_WITH_PATH = 0x08;
constexpr uint32_t VYK_HTTP_URI_BUILD_WITH_USERNAME = 0x10;
constexpr uint32_t VYK_HTTP_URI_BUILD_WITH_PASSWORD = 0x20;
constexpr uint32_t VYK_HTTP_URI_BUILD_WITH_QUERY = 0x40;
constexpr uint32_t VYK_HTTP_URI_BUILD_WITH_FRAGMENT = 0x80;
constexpr uint32_t VYK_HTTP_URI_BUILD_WITH_ALL = 0xffff;

typedef struct VykHttpEpoll* VykHttpEpollHandle;

// Events handed out by vykHttpWaitRequest.
struct VykHttpNBEvent {
  uint32_t events;
  uint32_t eventDetail;
  int32_t id;
  void* userArg;
};

// Callbacks kept in the settings.
typedef int32_t (*VykHttpRedirectCallback)(int32_t request, int32_t statusCode, int32_t* method,
                                           const char* location, void* userArg);
typedef int32_t (*VykHttpAuthInfoCallback)(int32_t request, int32_t authType, const char* realm,
                                           char* username, char* password, int32_t needEntity,
                                           uint8_t** entityBody, size_t* entitySize,
                                           int32_t* save, void* userArg);
typedef int32_t (*VykHttpCookieSendCallback)(int32_t request, const char* url,
                                             const char* cookieHeader, void* userArg);
typedef int32_t (*VykHttpCookieRecvCallback)(int32_t request, const char* url,
                                             const char* cookieHeader, size_t headerLen,
                                             void* userArg);
typedef int32_t (*VykHttpsCallback)(int32_t libsslCtxId, uint32_t verifyErr, void* const sslCert[],
                                    int32_t certNum, void* userArg);
typedef int32_t (*VykHttpSocketCreationCallback)(int32_t request, int32_t sockId, void* userArg);

// Statistics of the debug entries: the socket id (-1 without one), then
// in reserved[] the connection state and its reused flag; a request adds
// its state, redirect count and authentication retry count.
struct VykHttpDbgConnectionStat {
  int32_t sockId;
  uint32_t reserved[7];
};
struct VykHttpDbgRequestStat {
  int32_t connId;
  int32_t sockId;
  uint32_t reserved[6];
};

// Cookie statistics.
struct VykHttpCookieStats {
  uint32_t totalMaxSize;
  uint32_t maxSize;
  uint32_t maxNum;
  uint32_t currentSize;
  uint32_t currentNum;
};

// ---------------------------------------------------------------------------
// Library start (run once by the program's start-up; never torn down).
int32_t vykHttpGlobalInit(void);
void vykHttpGlobalTerm(void);

// Contexts.
int32_t vykHttpInit(int32_t libnetMemId, int32_t libsslCtxId, size_t poolSize);
int32_t vykHttpTerm(int32_t libhttpCtxId);
int32_t vykHttpGetMemoryPoolStats(int32_t libhttpCtxId, VykHttpMemoryPoolStats* currentStat);

// Debugging: the Show entries print a report on standard output.
void vykHttpDbgEnableProfile(int32_t enable);
int32_t vykHttpDbgSetPrintf(int (*printf)(const char*, ...));
void vykHttpDbgShowStat(void);
void vykHttpDbgShowMemoryPoolStat(void);
void vykHttpDbgShowConnectionStat(void);
void vykHttpDbgShowRequestStat(void);
int32_t vykHttpDbgGetConnectionStat(int32_t connId, VykHttpDbgConnectionStat* stat);
int32_t vykHttpDbgGetRequestStat(int32_t reqId, VykHttpDbgRequestStat* stat);

// Templates.
int32_t vykHttpCreateTemplate(int32_t libhttpCtxId, const char* userAgent, int32_t httpVer,
                              int32_t autoProxyConf);
int32_t vykHttpDeleteTemplate(int32_t tmplId);

// Connections.
int32_t vykHttpCreateConnectionWithURL(int32_t tmplId, const char* url, int32_t enableKeepalive);
int32_t vykHttpCreateConnection(int32_t tmplId, const char* serverName, const char* scheme,
                                uint16_t port, int32_t enableKeepalive);
int32_t vykHttpDeleteConnection(int32_t connId);

// Requests, sending and reading.
int32_t vykHttpCreateRequestWithURL(int32_t connId, int32_t method, const char* url,
                                    uint64_t contentLength);
int32_t vykHttpCreateRequestWithURL2(int32_t connId, const char* method, const char* url,
                                     uint64_t contentLength);
int32_t vykHttpCreateRequest(int32_t connId, int32_t method, const char* path,
                             uint64_t contentLength);
int32_t vykHttpCreateRequest2(int32_t connId, const char* method, const char* path,
                              uint64_t contentLength);
int32_t vykHttpDeleteRequest(int32_t reqId);
int32_t vykHttpAbortRequest(int32_t reqId);
int32_t vykHttpAbortRequestForce(int32_t reqId);
int32_t vykHttpSendRequest(int32_t reqId, const void* postData, size_t size);
int32_t vykHttpReadData(int32_t reqId, void* data, size_t size);
int32_t vykHttpGetResponseContentLength(int32_t reqId, int32_t* result, uint64_t* contentLength);
int32_t vykHttpGetStatusCode(int32_t reqId, int32_t* statusCode);
int32_t vykHttpGetLastErrno(int32_t reqId, int32_t* errNum);
int32_t vykHttpSetRequestContentLength(int32_t reqId, uint64_t contentLength);
int32_t vykHttpWaitRequest(VykHttpEpollHandle eh, VykHttpNBEvent* nbev, int32_t maxevents,
                           int32_t timeout);
int32_t vykHttpAbortWaitRequest(VykHttpEpollHandle eh);
int32_t vykHttpCreateEpoll(int32_t libhttpCtxId, VykHttpEpollHandle* eh);
int32_t vykHttpDestroyEpoll(int32_t libhttpCtxId, VykHttpEpollHandle eh);
int32_t vykHttpSetEpoll(int32_t id, VykHttpEpollHandle eh, void* userArg);
int32_t vykHttpUnsetEpoll(int32_t id);
int32_t vykHttpGetEpoll(int32_t id, VykHttpEpollHandle* eh, void** userArg);

// Request headers.
int32_t vykHttpAddRequestHeader(int32_t id, const char* name, const char* value, uint32_t mode);
int32_t vykHttpAddRequestHeaderRaw(int32_t id, const char* line, uint32_t mode);
int32_t vykHttpRemoveRequestHeader(int32_t id, const char* name);
int32_t vykHttpRequestGetAllHeaders(int32_t reqId, char** header, size_t* headerSize,
                                    char* buf, size_t* bufSize);
int32_t vykHttpGetAllResponseHeaders(int32_t reqId, char** header, size_t* headerSize);

// Parsers of response header text.  The status line: its length up to and
// with its LF; the reason phrase starts right after the three digits.
int32_t vykHttpParseStatusLine(const char* line, uint32_t length, int32_t* major, int32_t* minor,
                               int32_t* status, const char** phrase, uint32_t* phraseLength);
// A named field: the offset where its value ends, 0 for an empty value.
int32_t vykHttpParseResponseHeader(const char* header, uint32_t length, const char* name,
                                   const char** value, uint32_t* valueLength);

// Settings of templates, connections and requests.
int32_t vykHttpSetAutoRedirect(int32_t id, int32_t enable);
int32_t vykHttpGetAutoRedirect(int32_t id, int32_t* enable);
int32_t vykHttpSetRedirectCallback(int32_t id, VykHttpRedirectCallback cbfunc, void* userArg);
int32_t vykHttpSetResolveTimeOut(int32_t id, uint32_t usec);
int32_t vykHttpSetResolveRetry(int32_t id, int32_t retry);
int32_t vykHttpSetConnectTimeOut(int32_t id, uint32_t usec);
int32_t vykHttpSetSendTimeOut(int32_t id, uint32_t usec);
int32_t vykHttpSetRecvTimeOut(int32_t id, uint32_t usec);
int32_t vykHttpSetNonblock(int32_t id, int32_t enable);
int32_t vykHttpGetNonblock(int32_t id, int32_t* enable);
int32_t vykHttpSetRecvBlockSize(int32_t id, uint32_t blockSize);
int32_t vykHttpSetResponseHeaderMaxSize(int32_t id, uint32_t headerSize);
int32_t vykHttpSetEpollId(int32_t id, int32_t eh, void* userArg);
int32_t vykHttpGetEpollId(int32_t id, int32_t* eh);
int32_t vykHttpSetCookieEnabled(int32_t id, int32_t enable);
int32_t vykHttpGetCookieEnabled(int32_t id, int32_t* enable);
int32_t vykHttpSetCookieRecvCallback(int32_t id, VykHttpCookieRecvCallback cbfunc, void* userArg);
int32_t vykHttpSetCookieSendCallback(int32_t id, VykHttpCookieSendCallback cbfunc, void* userArg);
int32_t vykHttpSetIfMode(int32_t id, uint8_t mode);
int32_t vykHttpGetIfMode(int32_t id, uint8_t* mode);
int32_t vykHttpSetIcmOption(int32_t id, int32_t option);
int32_t vykHttpGetIcmOption(int32_t id, int32_t* option);
int32_t vykHttpSetPriorityOption(int32_t id, int32_t option);
int32_t vykHttpSetPolicyOption(int32_t id, int32_t option);
int32_t vykHttpSetAcceptEncodingGZIPEnabled(int32_t id, int32_t enable);
int32_t vykHttpGetAcceptEncodingGZIPEnabled(int32_t id, int32_t* enable);
int32_t vykHttpSetDefaultAcceptEncodingGZIPEnabled(int32_t enable);
int32_t vykHttpSetProxy(int32_t id, int32_t mode, int32_t version, const char* host,
                        uint16_t port);
int32_t vykHttpSetChunkedTransferEnabled(int32_t id, int32_t enable);
int32_t vykHttpSetSocketCreationCallback(int32_t id, VykHttpSocketCreationCallback cbfunc,
                                         void* userArg);
int32_t vykHttpSetHttp09Enabled(int32_t id, int32_t enable);

// Authentication.
int32_t vykHttpSetAuthInfoCallback(int32_t id, VykHttpAuthInfoCallback cbfunc, void* userArg);
int32_t vykHttpSetAuthEnabled(int32_t id, int32_t enable);
int32_t vykHttpGetAuthEnabled(int32_t id, int32_t* enable);
int32_t vykHttpAuthCacheFlush(int32_t libhttpCtxId);

// Cookies.
int32_t vykHttpGetCookie(int32_t libhttpCtxId, const char* url, char* cookie, size_t* required,
                         size_t prepared);
int32_t vykHttpAddCookie(int32_t libhttpCtxId, const char* url, const char* cookie,
                         size_t cookieLength);
int32_t vykHttpCookieExport(int32_t libhttpCtxId, void* buffer, size_t bufferSize,
                            size_t* exportSize);
int32_t vykHttpCookieImport(int32_t libhttpCtxId, const void* buffer, size_t bufferSize);
int32_t vykHttpSetCookieTotalMaxSize(int32_t libhttpCtxId, uint32_t size);
int32_t vykHttpSetCookieMaxSize(int32_t libhttpCtxId, uint32_t size);
int32_t vykHttpSetCookieMaxNum(int32_t libhttpCtxId, uint32_t num);
int32_t vykHttpSetCookieMaxNumPerDomain(int32_t libhttpCtxId, uint32_t num);
int32_t vykHttpGetCookieStats(int32_t libhttpCtxId, VykHttpCookieStats* stats);
int32_t vykHttpCookieFlush(int32_t libhttpCtxId);

// Redirects.
int32_t vykHttpRedirectCacheFlush(int32_t libhttpCtxId);

// HTTPS.
int32_t vykHttpsEnableOption(int32_t id, uint32_t sslFlags);
int32_t vykHttpsDisableOption(int32_t id, uint32_t sslFlags);
int32_t vykHttpsEnableOptionPrivate(int32_t id, uint32_t sslFlags);
int32_t vykHttpsDisableOptionPrivate(int32_t id, uint32_t sslFlags);
int32_t vykHttpsSetSslCallback(int32_t id, VykHttpsCallback cbfunc, void* userArg);
int32_t vykHttpsSetSslVersion(int32_t id, int32_t version);
int32_t vykHttpsGetSslError(int32_t id, int32_t* errNum, uint32_t* detail);
// Certificates are the TLS library's VykSslCertData records (PEM bytes):
// caList holds caCertNum pointers to roots; the CA list is a VykSslCaList.
int32_t vykHttpsLoadCert(int32_t libhttpCtxId, int32_t caCertNum, const void** caList,
                         const void* cert, const void* privKey);
int32_t vykHttpsUnloadCert(int32_t libhttpCtxId);
int32_t vykHttpsGetCaList(int32_t libhttpCtxId, void* caList);
int32_t vykHttpsFreeCaList(int32_t libhttpCtxId, void* caList);
int32_t vykHttpSslIsCtxCreated(int32_t id, int32_t* isCreated);

// ---------------------------------------------------------------------------
// URI utilities.  Output convention: ask for the size (size output, no
// buffer) or pass a buffer with its size; a buffer too small gives
// VYK_HTTP_ERROR_OUT_OF_MEMORY and nothing is written past it.
int32_t vykHttpUriEscape(char* out, size_t* require, size_t prepare, const char* in);
int32_t vykHttpUriUnescape(char* out, size_t* require, size_t prepare, const char* in);
int32_t vykHttpUriParse(VykHttpUriParts* out, const char* srcUri, void* pool, size_t* require,
                        size_t prepare);
int32_t vykHttpUriBuild(char* out, size_t* require, size_t prepare, const VykHttpUriParts* srcElement,
                        uint32_t option);
int32_t vykHttpUriSweepPath(char* dst, const char* src, size_t srcSize);
int32_t vykHttpUriMerge(char* mergedUrl, const char* url, const char* relative, size_t* require,
                        size_t prepare, uint32_t option);
int32_t vykHttpUriCopy(VykHttpUriParts* dest, const VykHttpUriParts* src, void* pool,
                       size_t prepare, size_t* require);
