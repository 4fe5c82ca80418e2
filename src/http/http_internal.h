// Library frame of the HTTP client, shared by its sources: object header
// and ids, the settings record, the context services, the entry checks and
// the hooks through which the stores and the connection and request kinds
// plug in.
#pragma once

#include <cstddef>
#include <cstdint>

#include "http/vyk_http.h"
#include "platform/vyk_pthread.h"

// ---------------------------------------------------------------------------
// Ids: kind in bits 28 to 31, context id in 16 to 27, serial in 0 to 15.
constexpr int32_t VYK_HTTP_CTX_MAX = 128;
constexpr uint32_t VYK_HTTP_KIND_TEMPLATE = 1;
constexpr uint32_t VYK_HTTP_KIND_CONNECTION = 2;
constexpr uint32_t VYK_HTTP_KIND_REQUEST = 3;
// List numbers of a context.
constexpr int32_t VYK_HTTP_LIST_TEMPLATE = 0;
constexpr int32_t VYK_HTTP_LIST_CONNECTION = 1;
constexpr int32_t VYK_HTTP_LIST_REQUEST = 2;

// Least free stack at a public entry.
constexpr size_t VYK_HTTP_STACK_MIN = 16336;

// Platform interface version the library is built for.
constexpr uint32_t VYK_HTTP_BUILD_VERSION = 0x01000000;
// From this version on templates carry a socket-creation record.
constexpr uint32_t VYK_HTTP_SOCKET_CREATION_VERSION = 0x01500000;

inline uint32_t _vykHttpIdKind(int32_t id) { return static_cast<uint32_t>(id) >> 28; }
inline int32_t _vykHttpIdCtx(int32_t id) { return (static_cast<uint32_t>(id) >> 16) & 0xfff; }

// Every template, connection and request begins with this header.
struct VykHttpObjectHeader {
  int32_t id;
  int32_t refCount;
  int32_t deleted;
  VykHttpObjectHeader* next;
  VykHttpObjectHeader* prev;
};

// Extra request header entry, from the context heap.
struct VykHttpHeaderEntry {
  char* name;
  char* value;
  uint32_t reserved;
  int32_t ctxId;
  VykHttpHeaderEntry* next;
};

struct VykHttpSocketCreation {
  VykHttpSocketCreationCallback callback;
  void* userArg;
};

// The settings record: a template is one, a connection and a request each
// embed a copy.
struct VykHttpTemplate {
  VykHttpObjectHeader header;
  int32_t httpVer;
  int32_t proxyMode;
  int32_t keepAlive;
  int32_t autoRedirect;
  int32_t cookieEnabled;
  int32_t basicAuthEnabled;
  int32_t digestAuthEnabled;
  int32_t proxyAuthEnabled;
  int32_t reserved0;
  int32_t autoProxyConf;
  int32_t http09Enabled;
  int32_t nonblock;
  int32_t resolveRetry;
  uint32_t resolveTimeOut;
  uint32_t connectTimeOut;
  uint32_t recvTimeOut;
  uint32_t sendTimeOut;
  int32_t redirectMax;
  int32_t authRetryMax;
  uint32_t responseHeaderMaxSize;
  uint32_t recvBlockSize;
  uint32_t reserved1[2];
  char* proxyHost;
  char* userName;
  char* password;
  VykHttpAuthInfoCallback authInfoCallback;
  void* authInfoUserArg;
  VykHttpRedirectCallback redirectCallback;
  void* redirectUserArg;
  VykHttpCookieSendCallback cookieSendCallback;
  void* cookieSendUserArg;
  VykHttpCookieRecvCallback cookieRecvCallback;
  void* cookieRecvUserArg;
  VykHttpsCallback sslCallback;
  uint32_t httpsFlags;
  void* sslCallbackUserArg;
  VykHttpHeaderEntry* headers;
  void* reserved2[5];
  int32_t epollId;
  void* epollUserArg;
  VykHttpEpollHandle epoll;
  uint16_t proxyPort;
  uint8_t ifMode;
  int32_t acceptEncodingGzip;
  int32_t sslVersion;
  int32_t priorityOption;
  int32_t policyOption;
  int32_t chunkedTransfer;
  VykHttpSocketCreation* socketCreation;
};

// Defaults of a new template.
constexpr int32_t VYK_HTTP_DEFAULT_RESOLVE_RETRY = 5;
constexpr uint32_t VYK_HTTP_DEFAULT_RESOLVE_TIMEOUT = 1000000;
constexpr uint32_t VYK_HTTP_DEFAULT_CONNECT_TIMEOUT = 30000000;
constexpr uint32_t VYK_HTTP_DEFAULT_RECV_TIMEOUT = 120000000;
constexpr uint32_t VYK_HTTP_DEFAULT_SEND_TIMEOUT = 120000000;
constexpr int32_t VYK_HTTP_DEFAULT_REDIRECT_MAX = 6;
constexpr int32_t VYK_HTTP_DEFAULT_AUTH_RETRY_MAX = 6;
constexpr uint32_t VYK_HTTP_DEFAULT_RESPONSE_HEADER_MAX = 5000;
constexpr uint32_t VYK_HTTP_DEFAULT_RECV_BLOCK_SIZE = 1500;
// Chain, host name, trust anchor and both validity dates checked.
constexpr uint32_t VYK_HTTP_DEFAULT_HTTPS_FLAGS = 0x43d;

// ---------------------------------------------------------------------------
// Global state and entry checks (http_global.cpp).
int32_t _vykHttpIsInitialised(void);
void _vykHttpLock(void);
void _vykHttpUnlock(void);
// Library-wide gzip default, copied into templates created afterwards.
int32_t _vykHttpGzipDefault(void);
void _vykHttpSetGzipDefault(int32_t enable);

// Entry checks 1 to 3: initialised, the entry's own arguments (argsOk
// false gives VYK_HTTP_ERROR_INVALID_VALUE), and the stack check.
int32_t _vykHttpEntryCheck(bool argsOk = true);
// The same without the stack check.
int32_t _vykHttpEntryCheckNoStack(bool argsOk = true);
// The stack check alone: VYK_HTTP_ERROR_OUT_OF_STACK when less than
// VYK_HTTP_STACK_MIN bytes lie between the caller's frame and the lowest
// address of the calling thread's stack.
int32_t _vykHttpStackCheck(void);

// Lock creation of global initialisation; a test that makes it fail sees
// an uninitialised library.  Runs global initialisation again from scratch
// (only while no context exists) and returns its result.
typedef int32_t (*VykHttpLockCreateFn)(VykPthreadMutex* mutex, const char* name);
int32_t _vykHttpGlobalReinit(VykHttpLockCreateFn createLock);

// A recursive named mutex.
int32_t _vykHttpCreateRecursiveMutex(VykPthreadMutex* mutex, const char* name);

// ---------------------------------------------------------------------------
// Contexts, ids and memory (http_context.cpp).
int32_t _vykHttpCreateCtx(int32_t libnetMemId, int32_t libsslCtxId, size_t poolSize);
int32_t _vykHttpDestroyCtx(int32_t ctxId);
int32_t _vykHttpCtxIdCheck(int32_t ctxId);
// Per list: the last id handed out (kind bits included) and the number
// of objects created and not yet freed.
struct VykHttpListCounters {
  int32_t lastId;
  int32_t count;
};
int32_t _vykHttpCtxGetListTopAndLock(int32_t ctxId, int32_t listNo, VykHttpObjectHeader*** top,
                                     VykHttpListCounters** counters);
int32_t _vykHttpCtxUnlock(int32_t ctxId);
int32_t _vykHttpCtxGetLibsslCtx(int32_t ctxId, int32_t* value);
int32_t _vykHttpCtxGetLibnetMemId(int32_t ctxId, int32_t* value);
int32_t _vykHttpCtxGetCookieCommonInfo(int32_t ctxId, void** value);
int32_t _vykHttpCtxSetCookieCommonInfo(int32_t ctxId, void* value);
int32_t _vykHttpCtxGetRedirectConf(int32_t ctxId, void** value);
int32_t _vykHttpCtxSetRedirectConf(int32_t ctxId, void* value);
int32_t _vykHttpCtxGetAuthConf(int32_t ctxId, void** value);
int32_t _vykHttpCtxSetAuthConf(int32_t ctxId, void* value);
int32_t _vykHttpInsertObjectOnCtx(int32_t ctxId, VykHttpObjectHeader* object, int32_t listNo);
int32_t _vykHttpGetTemplate(VykHttpTemplate** tmpl, int32_t id);
int32_t _vykHttpGetConn(VykHttpObjectHeader** conn, int32_t id);
int32_t _vykHttpGetRequest(VykHttpObjectHeader** req, int32_t id);
int32_t _vykHttpDelAndGetObjectOnCtx(VykHttpObjectHeader** object, int32_t id, int32_t listNo);
void _vykHttpDecrementTemplateRefOnCtx(VykHttpTemplate* tmpl);
void _vykHttpDecrementConnRefOnCtx(VykHttpObjectHeader* conn);
void _vykHttpDecrementReqRefOnCtx(VykHttpObjectHeader* req);
int32_t _vykHttpEndObjectListOnCtx(int32_t ctxId);
void* _vykHttpCtxMalloc(int32_t ctxId, size_t size);
void _vykHttpCtxFree(int32_t ctxId, void* block);
int32_t _vykHttpCtxMstat(int32_t ctxId, uint32_t* poolSize, uint32_t* maxInuse,
                         uint32_t* currentInuse);
// Node of a chain of heap blocks.
struct VykHttpHeapNode {
  void* block;
  uint32_t word;
  VykHttpHeapNode* next;
};
void _vykHttpFreeHeapListOnCtx(int32_t ctxId, VykHttpHeapNode* first);
// zlib's allocation hooks; the opaque pointer is the request being decoded.
void* alloc4Z(void* opaque, unsigned items, unsigned size);
void free4Z(void* opaque, void* block);
void* _vykHttpMalloc(void* (*allocFn)(size_t), size_t size);
void _vykHttpFree(void (*freeFn)(void*), void* block);
uint32_t _vykHttpGetSystemTimeLow(void);
uint64_t _vykHttpGetSystemTimeWide(void);
int32_t _vykHttpWhichId(int32_t id);
// Summed figures of every context heap for the debug report.
void _vykHttpCtxSumMemory(uint32_t* current, uint32_t* max);

// How a connection or a request kind plugs into the frame: the settings
// record of an object is reached under its lease or lock, the object's
// members are freed with it.  The engine's own hooks are in place from the
// start; a null set of hooks restores them.
struct VykHttpKindHooks {
  // Takes the lease or lock; hands out the embedded record and, for a
  // request, its request-only option word.
  int32_t (*acquireSettings)(VykHttpObjectHeader* object, VykHttpTemplate** record,
                             int32_t** icmOption);
  void (*releaseSettings)(VykHttpObjectHeader* object);
  // Frees the object's members (not the object itself).
  void (*freeMembers)(VykHttpObjectHeader* object);
  // Re-applies the request's socket priority and policy to its socket.
  void (*resetSockPriority)(VykHttpObjectHeader* object);
};
void _vykHttpSetKindHooks(int32_t listNo, const VykHttpKindHooks* hooks);
const VykHttpKindHooks* _vykHttpKindHooks(int32_t listNo);

// The context's stores, set up by vykHttpInit in this order and ended by
// vykHttpTerm.  Until the store parts fill them the hooks succeed and do
// nothing.
struct VykHttpStoreHooks {
  int32_t (*cookieInit)(int32_t ctxId);
  int32_t (*cookieEnd)(int32_t ctxId);
  int32_t (*redirectInit)(int32_t ctxId);
  int32_t (*redirectEnd)(int32_t ctxId);
  int32_t (*authInit)(int32_t ctxId);
  int32_t (*authEnd)(int32_t ctxId);
};
// Null restores the defaults.
void _vykHttpSetStoreHooks(const VykHttpStoreHooks* hooks);
const VykHttpStoreHooks& _vykHttpStoreHooks(void);

// ---------------------------------------------------------------------------
// Header lists (http_header_list.cpp).
// A copy of at most max characters of the text in the context heap, or null.
char* _vykHttpStrdupOnCtx(int32_t ctxId, const char* text, size_t max);
int32_t _vykHttpCreateExtraHeaderOnCtx(int32_t ctxId, VykHttpHeaderEntry** entry,
                                       const char* name, const char* value);
int32_t _vykHttpCopyHeaderListOnCtx(int32_t ctxId, VykHttpHeaderEntry** out,
                                    const VykHttpHeaderEntry* list);
void _vykHttpFreeHeaderListOnCtx(int32_t ctxId, VykHttpHeaderEntry* list);
const char* _vykHttpSearchExtraHeader(const VykHttpHeaderEntry* list, const char* name);
// The header pairs a request would send (pairs may be null: count only);
// buf receives the content-length digits.
int32_t _vykHttpGetAllHeaderById(int32_t reqId, char** pairs, size_t* count, char* buf,
                                 size_t* bufSize);

// ---------------------------------------------------------------------------
// Templates and the parameter store (http_template.cpp, http_param.cpp).
int32_t _vykHttpCreateTemplate(int32_t ctxId, const char* userAgent, int32_t httpVer,
                               int32_t autoProxyConf);
int32_t _vykHttpCopyTmpl(const VykHttpTemplate* src, VykHttpTemplate* dst);
void _vykHttpFreeTmplMember(VykHttpTemplate* record);
int32_t _vykHttpSetProxyHost(VykHttpTemplate* record, const char* host, size_t length);
int32_t _vykHttpGetSystemSwVersion(char out[8]);
// The User-Agent value into a buffer of *size bytes, or with a null buffer
// the size it needs (the agent's length and 30).
int32_t _vykHttpCreateUserAgentStr(char* out, const char* agent, size_t* size);

// Parameter numbers of the store.
enum VykHttpParam : int32_t {
  VYK_HTTP_PARAM_AUTO_REDIRECT = 0,
  VYK_HTTP_PARAM_REDIRECT_CALLBACK = 1,
  VYK_HTTP_PARAM_RESOLVE_RETRY = 2,
  VYK_HTTP_PARAM_RESOLVE_TIMEOUT = 3,
  VYK_HTTP_PARAM_CONNECT_TIMEOUT = 4,
  VYK_HTTP_PARAM_SEND_TIMEOUT = 5,
  VYK_HTTP_PARAM_RECV_TIMEOUT = 6,
  VYK_HTTP_PARAM_NONBLOCK = 7,
  VYK_HTTP_PARAM_EPOLL_ID = 8,
  VYK_HTTP_PARAM_EPOLL = 9,
  VYK_HTTP_PARAM_COOKIE_ENABLED = 10,
  VYK_HTTP_PARAM_COOKIE_SEND_CALLBACK = 11,
  VYK_HTTP_PARAM_COOKIE_RECV_CALLBACK = 12,
  VYK_HTTP_PARAM_HTTPS_FLAGS = 13,
  VYK_HTTP_PARAM_IF_MODE = 14,
  VYK_HTTP_PARAM_ICM_OPTION = 15,
  VYK_HTTP_PARAM_ACCEPT_ENCODING_GZIP = 16,
  VYK_HTTP_PARAM_PROXY_MODE = 17,
  VYK_HTTP_PARAM_PROXY_HOST = 18,
  VYK_HTTP_PARAM_PRIORITY_OPTION = 19,
  VYK_HTTP_PARAM_POLICY_OPTION = 20,
  VYK_HTTP_PARAM_CHUNKED_TRANSFER = 21,
  VYK_HTTP_PARAM_RECV_BLOCK_SIZE = 22,
  VYK_HTTP_PARAM_RESPONSE_HEADER_MAX = 23,
  VYK_HTTP_PARAM_SOCKET_CREATION = 24,
  VYK_HTTP_PARAM_HTTP09 = 25,
};
// Parameters 1 to 6, 11, 12 and 24 carry the value itself in the value
// pointer (a count, a time, a callback); the others its address.  Lengths
// are 4 for 32-bit values and VYK_HTTP_PARAM_PTR_LEN for pointers.
constexpr uint32_t VYK_HTTP_PARAM_PTR_LEN = sizeof(void*);
int32_t _vykHttpSetParam(int32_t id, int32_t param, const void* value, uint32_t length,
                         const void* extra, uint32_t extraLength);
int32_t _vykHttpGetParam(int32_t id, int32_t param, void* value, uint32_t length, void* extra,
                         uint32_t extraLength);
int32_t _vykHttpSetGlobalParam(int32_t param, const void* value, uint32_t length);
int32_t _vykHttpGetGlobalParam(int32_t param, void* value, uint32_t length);
void _vykHttpResetSockPriorityToReq(VykHttpObjectHeader* req);

// ---------------------------------------------------------------------------
// URI helpers (http_uri.cpp).
uint16_t _set_default_port(const char* scheme);
int32_t _vykHttpParseScheme(const char* scheme, int32_t* number);
int32_t _vykHttpSchemeStrtoi(const char* scheme);
void _vykHttpConvertUriToHostnameOnCtx(int32_t ctxId, char* text);
