// HTTP for the online-service clients: templates, one-request transactions
// whose blocking calls are aborted by cancelling the caller's handle, URL
// splitting and joining, an optional pool of keep-alive connections, and
// the bearer-token client that puts a user's access token on a request and
// turns an unsuccessful answer into a result code.
#pragma once

#include <cstddef>
#include <cstdint>

#include "http/vyk_http.h"
#include "ozm/libsrc/ozm_common/ozmext/handle/ozm_handle.h"
#include "ozm/libsrc/ozm_common/ozmext/memory/ozm_memory.h"
#include "ozm/libsrc/ozm_common/ozmext/thread/ozm_thread.h"
#include "ozm/libsrc/ozm_common/ozmext/util/ozm_util.h"
#include "ozm/wyx_core/ozm_manager/manager_core.h"

namespace vyk::ozm {

// Byte streams that a caller reads or writes under its handle.
class StreamReader : public Object {
 public:
  ~StreamReader() override = default;
  // The count read (0 at the end of the stream); 0 or a negative code.
  virtual int32_t Read(Handle* handle, void* buffer, uint32_t size, uint32_t* count) = 0;
};

class StreamWriter : public Object {
 public:
  ~StreamWriter() override = default;
  virtual int32_t Write(Handle* handle, const void* data, uint32_t size, uint32_t* count) = 0;
};

// One HTTP library template.
class HttpTemplate : public Object {
 public:
  HttpTemplate() = default;
  ~HttpTemplate() override;
  HttpTemplate(const HttpTemplate&) = delete;
  HttpTemplate& operator=(const HttpTemplate&) = delete;

  // Version 1 is HTTP/1.0, 2 HTTP/1.1; no user agent: the library's own.
  int32_t Init(int32_t httpContextId, const char* userAgent, int32_t httpVersion,
               bool autoProxyConf);
  bool IsInit() const { return m_tmplId != 0; }
  int32_t Destroy();
  int32_t SetAuthInfoCallback(VykHttpAuthInfoCallback callback, void* arg);
  int32_t GetId() const { return m_tmplId; }

 private:
  friend class HttpTrans;
  int32_t m_tmplId = 0;
};

class HttpConnectionPool;

// One connection and one request made from a template.  A transaction
// serves one request; Destroy makes it ready for another Init.
class HttpTrans : public StreamReader, public StreamWriter {
 public:
  // Microseconds; 0 keeps what the request inherited from its template.
  struct TimeoutParam {
    uint32_t connectTimeout;
    uint32_t recvTimeout;
    uint32_t sendTimeout;
  };

  explicit HttpTrans(VykOzmAllocatorEx* allocator);
  ~HttpTrans() override;
  HttpTrans(const HttpTrans&) = delete;
  HttpTrans& operator=(const HttpTrans&) = delete;

  int32_t Init(const HttpTemplate& tmpl, int32_t method, const char* url,
               uint64_t contentLength);
  int32_t Init(const HttpTemplate& tmpl, HttpConnectionPool* pool, int32_t method,
               const char* url, uint64_t contentLength);
  int32_t Init(const HttpTemplate& tmpl, int32_t method, const char* scheme, const char* host,
               uint16_t port, const char* path, uint64_t contentLength);
  int32_t Init(const HttpTemplate& tmpl, HttpConnectionPool* pool, int32_t method,
               const char* scheme, const char* host, uint16_t port, const char* path,
               uint64_t contentLength);
  bool IsInit() const { return m_reqId != 0; }
  int32_t Destroy();

  int32_t GetRequestId() const { return m_reqId; }
  int32_t GetConnectionId() const { return m_connId; }

  int32_t SetRequestHeader(const char* name, const char* value);
  int32_t AddRequestHeader(const char* name, const char* value);
  int32_t SetTimeout(const TimeoutParam& param);
  int32_t SetRequestContentType(const char* type);
  int32_t SetRequestContentLength(uint64_t length);

  int32_t SendRequest(Handle* handle, const void* body, uint32_t size);
  int32_t GetResponseStatusCode(Handle* handle, int32_t* status);
  int32_t GetResponseContentLength(Handle* handle, bool* known, uint64_t* length);
  // One read into the buffer (a count of 0: the body is complete), or with
  // no buffer the whole remaining body read and dropped.
  int32_t RecvResponse(Handle* handle, void* buffer, uint32_t size, uint32_t* received);
  int32_t SkipResponse(Handle* handle);

  int32_t Read(Handle* handle, void* buffer, uint32_t size, uint32_t* count) override;
  int32_t Write(Handle* handle, const void* data, uint32_t size, uint32_t* count) override;

 protected:
  VykOzmAllocatorEx* m_allocator;

 private:
  int32_t InitConnection(const HttpTemplate& tmpl, HttpConnectionPool* pool, const char* url,
                         const char* scheme, const char* host, uint16_t port);
  void ReleaseConnection();
  int32_t ReportError(int32_t code);
  int32_t ReadOnce(Handle* handle, void* buffer, uint32_t size, uint32_t* count);

  HttpConnectionPool* m_pool = nullptr;
  int32_t m_connId = 0;
  int32_t m_reqId = 0;
};

// Aborts the request of one transaction when the handle is cancelled.
class HttpRequestCancelableScope : public CancelableScope {
 public:
  explicit HttpRequestCancelableScope(int32_t requestId) : m_requestId(requestId) {}

 protected:
  void CancelImpl(int32_t code) override;

 private:
  int32_t m_requestId;
};

// A URL split into its parts; the texts live in the object's own buffer.
class HttpUri : public Object {
 public:
  explicit HttpUri(VykOzmAllocatorEx* allocator) : m_allocator(allocator) {}
  ~HttpUri() override;
  HttpUri(const HttpUri&) = delete;
  HttpUri& operator=(const HttpUri&) = delete;

  // A failed parse leaves no parts.  A text without a scheme, or with an
  // authority part but no host, answers the HTTP library's invalid-URL code.
  static int32_t Parse(HttpUri* uri, const char* text);
  static int32_t Build(const HttpUri* uri, char* buffer, size_t bufferSize, size_t* required,
                       uint32_t options);
  // The base without its trailing "/" followed by the path (which begins
  // with "/"); either output may be null.
  static int32_t Concat(const char* base, const char* path, char* buffer, size_t bufferSize,
                        size_t* required);

  bool opaque = false;  // no authority part after the scheme
  const char* scheme = nullptr;
  const char* username = nullptr;
  const char* password = nullptr;
  const char* hostname = nullptr;
  const char* path = nullptr;
  const char* query = nullptr;
  const char* fragment = nullptr;
  uint16_t port = 0;

 private:
  void FreeBuffer();
  void ClearParts();
  VykOzmAllocatorEx* m_allocator;
  void* m_buffer = nullptr;
};

// One keep-alive library connection kept by a pool.
class HttpConnection : public Object {
 public:
  explicit HttpConnection(VykOzmAllocatorEx* allocator) : m_allocator(allocator) {}
  ~HttpConnection() override;
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  int32_t Init(int32_t tmplId, const char* scheme, const char* host, uint16_t port);
  int32_t Destroy();
  bool Compare(int32_t tmplId, const char* scheme, const char* host, uint16_t port) const;

  int32_t GetConnId() const { return m_connId; }
  bool IsInUse() const { return m_inUse != 0; }
  bool IsInvalid() const { return m_invalid; }

 private:
  friend class HttpConnectionPool;
  VykOzmAllocatorEx* m_allocator;
  int32_t m_connId = 0;
  int32_t m_tmplId = 0;
  char* m_scheme = nullptr;
  char* m_host = nullptr;
  uint16_t m_port = 0;
  int32_t m_inUse = 0;
  bool m_invalid = false;
  int32_t m_lastError = 0;
  HttpConnection* m_next = nullptr;
  HttpConnection* m_prev = nullptr;
};

// A bounded set of connections handed out by (template, scheme, host,
// port); shared by the threads that run transactions.
class HttpConnectionPool : public Object {
 public:
  explicit HttpConnectionPool(VykOzmAllocatorEx* allocator) : m_allocator(allocator) {}
  ~HttpConnectionPool() override;
  HttpConnectionPool(const HttpConnectionPool&) = delete;
  HttpConnectionPool& operator=(const HttpConnectionPool&) = delete;

  int32_t Init(int32_t connNumMax);
  bool IsInit() const { return m_connNumMax > 0; }
  int32_t Destroy();

  int32_t GetConnection(const HttpTemplate& tmpl, const char* url, int32_t* connId);
  int32_t GetConnection(const HttpTemplate& tmpl, const char* scheme, const char* host,
                        uint16_t port, int32_t* connId);
  int32_t ReleaseConnection(int32_t connId);
  int32_t SetConnectionError(int32_t connId, int32_t code);
  int32_t InvalidateAll();
  int32_t GetConnectionCount();

 private:
  void Register(HttpConnection* conn);
  void Unregister(HttpConnection* conn);
  bool IsFull() const { return m_connNum >= m_connNumMax; }
  HttpConnection* FindIdle(int32_t tmplId, const char* scheme, const char* host,
                           uint16_t port) const;
  HttpConnection* FindRemovable() const;
  HttpConnection* FindByConnId(int32_t connId) const;
  void DeleteAll();

  VykOzmAllocatorEx* m_allocator;
  int32_t m_connNumMax = 0;
  int32_t m_connNum = 0;
  HttpConnection* m_head = nullptr;
  HttpConnection* m_tail = nullptr;
  Mutex m_mutex;
};

// ---------------------------------------------------------------------------
// The online-service client.

// A user's online id.
class OzmOnlineId : public Object {
 public:
  OzmOnlineId();
  OzmOnlineId(const OzmOnlineId& other);
  explicit OzmOnlineId(const VykOzmOnlineId& record);
  OzmOnlineId& operator=(const OzmOnlineId& other);
  ~OzmOnlineId() override = default;

  void Clear();
  bool IsEmpty() const;
  // More than 16 characters: 0x80559e11, the id unchanged.
  int32_t SetOzmOnlineIdStr(const char* text);
  const VykOzmOnlineId& Get() const { return m_id; }

  // The local user's online id from the manager.
  static int32_t GetOzmOnlineId(const User& user, VykOzmOnlineId* out);
  static int32_t GetOzmOnlineId(const User& user, OzmOnlineId* out);

 private:
  VykOzmOnlineId m_id;
};

bool operator==(const OzmOnlineId& a, const OzmOnlineId& b);
bool operator!=(const OzmOnlineId& a, const OzmOnlineId& b);
bool operator==(const OzmOnlineId& a, const VykOzmOnlineId& b);
bool operator!=(const OzmOnlineId& a, const VykOzmOnlineId& b);
bool operator==(const VykOzmOnlineId& a, const OzmOnlineId& b);
bool operator!=(const VykOzmOnlineId& a, const OzmOnlineId& b);

// A user's access token; the record is cleared when the object goes.
class OzmAccessToken : public Object {
 public:
  OzmAccessToken();
  OzmAccessToken(const OzmAccessToken& other);
  explicit OzmAccessToken(const VykOzmAccessToken& record);
  OzmAccessToken& operator=(const OzmAccessToken& other);
  ~OzmAccessToken() override;

  bool IsEmpty() const;
  void Clear();
  const VykOzmAccessToken& Get() const { return m_token; }

  // The user's current token from the manager; `out` is written only on
  // success.  A cancelled handle answers its cancel code.
  static int32_t GetAccessToken(Handle* handle, const OzmOnlineId& onlineId, OzmAccessToken* out);

 private:
  VykOzmAccessToken m_token;
};

// The shared template of a client library: the library's user agent and
// HTTP/1.1.
class OzmHttpClient : public Object {
 public:
  explicit OzmHttpClient(VykOzmAllocatorEx* allocator) : m_allocator(allocator) {}
  ~OzmHttpClient() override = default;

  int32_t Init(int32_t httpContextId);
  int32_t Destroy();
  const HttpTemplate& GetTemplate() const { return m_template; }
  VykOzmAllocatorEx* GetAllocator() const { return m_allocator; }

 private:
  VykOzmAllocatorEx* m_allocator;
  HttpTemplate m_template;
  int32_t m_httpContextId = 0;
};

// A transaction on behalf of one user.
class OzmHttpTrans : public HttpTrans {
 public:
  // Longest "Authorization" value, without its terminating zero.
  static constexpr size_t kAuthorizationMax = 270;

  OzmHttpTrans(OzmHttpClient* client, const OzmOnlineId& onlineId);
  ~OzmHttpTrans() override = default;

  // "Authorization: Bearer <token>" with the user's current token.
  int32_t SetRequestAccessToken(Handle* handle);
  static int32_t BuildAuthorizationHeader(const char* token, char* buffer, size_t size);
  // 0 for a 2xx answer (body untouched), else the server's refusal as a
  // 0x82xxxxxx code read from at most 4095 bytes of the body.
  int32_t GetResultCode(Handle* handle);

 private:
  OzmHttpClient* m_client;
  OzmOnlineId m_onlineId;
};

}  // namespace vyk::ozm
