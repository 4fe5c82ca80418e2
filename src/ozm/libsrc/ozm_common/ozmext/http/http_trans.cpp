// One request over its own or a pooled connection.  Every call that can
// block on the network runs in a cancel scope on the caller's handle, so a
// cancel from another thread aborts the request in the library.
#include <cstring>

#include "http/vyk_http.h"
#include "ozm/libsrc/ozm_common/ozmext/http/http_check.h"
#include "ozm/libsrc/ozm_common/ozmext/http/ozm_http.h"
#include "ozm/libsrc/ozm_common/ozmext/ozm_result.h"

namespace vyk::ozm {

namespace {

// Size of the scratch buffer that RecvResponse reads into when it discards a body.
constexpr uint32_t kDiscardSize = 32768;

// Maps any non-negative library answer to 0 and passes negative error codes through unchanged.
int32_t folded(int32_t ret) { return ret > 0 ? 0 : ret; }

}  // namespace

// Called when the handle is cancelled while a scope is open; aborting the request makes the
// blocked library call return.
void HttpRequestCancelableScope::CancelImpl(int32_t) { vykHttpAbortRequest(m_requestId); }

HttpTrans::HttpTrans(VykOzmAllocatorEx* allocator) : m_allocator(allocator) {}

// Releases the request and the connection, so a transaction dropped mid-use returns its pooled
// connection.
HttpTrans::~HttpTrans() { Destroy(); }

int32_t HttpTrans::Init(const HttpTemplate& tmpl, int32_t method, const char* url,
                        uint64_t contentLength) {
  return Init(tmpl, nullptr, method, url, contentLength);
}

int32_t HttpTrans::Init(const HttpTemplate& tmpl, HttpConnectionPool* pool, int32_t method,
                        const char* url, uint64_t contentLength) {
  // m_reqId is tested first, so an initialized transaction answers this code before the template
  // is checked.
  if (m_reqId != 0) return kObjectErrorAlreadyInitialized;
  VYK_OZM_HTTP_CHECK(tmpl.m_tmplId != 0, kObjectErrorNotInitialized);
  VYK_OZM_HTTP_CHECK(m_connId == 0, kObjectErrorAlreadyInitialized);
  int32_t ret = InitConnection(tmpl, pool, url, nullptr, nullptr, 0);
  if (ret < 0) return ret;
  ret = vykHttpCreateRequestWithURL(m_connId, method, url, contentLength);
  // Without a request the connection would stay held, so it goes back to the pool or is deleted.
  if (ret < 0) {
    ReleaseConnection();
    return ret;
  }
  m_reqId = ret;
  return 0;
}

int32_t HttpTrans::Init(const HttpTemplate& tmpl, int32_t method, const char* scheme,
                        const char* host, uint16_t port, const char* path,
                        uint64_t contentLength) {
  return Init(tmpl, nullptr, method, scheme, host, port, path, contentLength);
}

int32_t HttpTrans::Init(const HttpTemplate& tmpl, HttpConnectionPool* pool, int32_t method,
                        const char* scheme, const char* host, uint16_t port, const char* path,
                        uint64_t contentLength) {
  if (m_reqId != 0) return kObjectErrorAlreadyInitialized;
  VYK_OZM_HTTP_CHECK(tmpl.m_tmplId != 0, kObjectErrorNotInitialized);
  VYK_OZM_HTTP_CHECK(m_connId == 0, kObjectErrorAlreadyInitialized);
  int32_t ret = InitConnection(tmpl, pool, nullptr, scheme, host, port);
  if (ret < 0) return ret;
  ret = vykHttpCreateRequest(m_connId, method, path, contentLength);
  if (ret < 0) {
    ReleaseConnection();
    return ret;
  }
  m_reqId = ret;
  return 0;
}

// A URL, or else scheme, host and port.
int32_t HttpTrans::InitConnection(const HttpTemplate& tmpl, HttpConnectionPool* pool,
                                  const char* url, const char* scheme, const char* host,
                                  uint16_t port) {
  // A pool fills id through its out parameter, while the library returns the new id as its answer.
  int32_t id = 0;
  int32_t ret;
  if (pool != nullptr) {
    ret = url != nullptr ? pool->GetConnection(tmpl, url, &id)
                         : pool->GetConnection(tmpl, scheme, host, port, &id);
    if (ret < 0) return ret;
  } else {
    ret = url != nullptr ? vykHttpCreateConnectionWithURL(tmpl.m_tmplId, url, 1)
                         : vykHttpCreateConnection(tmpl.m_tmplId, host, scheme, port, 1);
    if (ret < 0) return ret;
    id = ret;
  }
  m_connId = id;
  // m_pool records where the connection came from, so ReleaseConnection and ReportError act on the
  // same source.
  m_pool = pool;
  return 0;
}

void HttpTrans::ReleaseConnection() {
  if (m_connId != 0) {
    if (m_pool != nullptr) {
      m_pool->ReleaseConnection(m_connId);
    } else {
      vykHttpDeleteConnection(m_connId);
    }
  }
  // Cleared even when no connection was held, so the object can be used again for Init.
  m_connId = 0;
  m_pool = nullptr;
}

int32_t HttpTrans::Destroy() {
  // The request is deleted before its connection is released, so a pooled connection is never
  // handed out while the request still uses it.
  if (m_reqId != 0) vykHttpDeleteRequest(m_reqId);
  m_reqId = 0;
  ReleaseConnection();
  return 0;
}

// Only failures of pooled connections are reported, so the pool can mark that connection. The code
// is returned unchanged so callers can write return ReportError(x).
int32_t HttpTrans::ReportError(int32_t code) {
  if (code < 0 && m_pool != nullptr) m_pool->SetConnectionError(m_connId, code);
  return code;
}

int32_t HttpTrans::SetRequestHeader(const char* name, const char* value) {
  if (!IsInit()) return kObjectErrorNotInitialized;
  return folded(vykHttpAddRequestHeader(m_reqId, name, value, 0));
}

int32_t HttpTrans::AddRequestHeader(const char* name, const char* value) {
  if (!IsInit()) return kObjectErrorNotInitialized;
  return folded(vykHttpAddRequestHeader(m_reqId, name, value, 1));
}

// A zero field is skipped, and the first failing setter ends the call. For example, {connect
// 5000000, recv 0, send 0} sets only the connect timeout.
int32_t HttpTrans::SetTimeout(const TimeoutParam& param) {
  if (!IsInit()) return kObjectErrorNotInitialized;
  int32_t ret = 0;
  if (param.connectTimeout != 0) ret = vykHttpSetConnectTimeOut(m_reqId, param.connectTimeout);
  if (ret < 0) return ret;
  if (param.sendTimeout != 0) ret = vykHttpSetSendTimeOut(m_reqId, param.sendTimeout);
  if (ret < 0) return ret;
  if (param.recvTimeout != 0) ret = vykHttpSetRecvTimeOut(m_reqId, param.recvTimeout);
  return folded(ret);
}

int32_t HttpTrans::SetRequestContentType(const char* type) {
  VYK_OZM_HTTP_CHECK(IsInit(), kObjectErrorNotInitialized);
  return SetRequestHeader("Content-Type", type);
}

int32_t HttpTrans::SetRequestContentLength(uint64_t length) {
  VYK_OZM_HTTP_CHECK(IsInit(), kObjectErrorNotInitialized);
  // Passed through ReportError, so a failure here also marks a pooled connection.
  return ReportError(folded(vykHttpSetRequestContentLength(m_reqId, length)));
}

// Runs one library call in a cancel scope on the handle; the handle's
// cancel code when it was cancelled meanwhile.
#define VYK_OZM_HTTP_BLOCKING(handle, call)                            \
  do {                                                                 \
    VYK_OZM_HTTP_CHECK(IsInit(), kObjectErrorNotInitialized);          \
    if ((handle) == nullptr) return kObjectErrorInvalidArgument;       \
    HttpRequestCancelableScope scope(m_reqId);                         \
    int32_t began = scope.Begin((handle), VYK_OZM_HERE);               \
    if (began != 0) return ReportError(began);                         \
    int32_t answer = (call);                                           \
    answer = scope.End(answer, VYK_OZM_HERE);                          \
    return ReportError(answer);                                        \
  } while (0)

int32_t HttpTrans::SendRequest(Handle* handle, const void* body, uint32_t size) {
  // The whole body goes in one library call, which can be aborted through the handle.
  VYK_OZM_HTTP_BLOCKING(handle, folded(vykHttpSendRequest(m_reqId, body, size)));
}

int32_t HttpTrans::GetResponseStatusCode(Handle* handle, int32_t* status) {
  if (status == nullptr) return kObjectErrorInvalidArgument;
  VYK_OZM_HTTP_BLOCKING(handle, folded(vykHttpGetStatusCode(m_reqId, status)));
}

int32_t HttpTrans::GetResponseContentLength(Handle* handle, bool* known, uint64_t* length) {
  if (known == nullptr || length == nullptr) return kObjectErrorInvalidArgument;
  int32_t kind = 0;
  uint64_t value = 0;
  // The macro returns from its enclosing function, so it runs inside a lambda and the outputs can
  // be written after it.
  int32_t ret = [&]() -> int32_t {
    VYK_OZM_HTTP_BLOCKING(handle, folded(vykHttpGetResponseContentLength(m_reqId, &kind, &value)));
  }();
  if (ret < 0) return ret;
  *length = value;
  *known = true;
  return 0;
}

// One read of at most `size` bytes; the count in *count.
int32_t HttpTrans::ReadOnce(Handle* handle, void* buffer, uint32_t size, uint32_t* count) {
  *count = 0;
  int32_t ret = [&]() -> int32_t {
    // The answer is not folded, because a non-negative answer is the number of bytes read.
    VYK_OZM_HTTP_BLOCKING(handle, vykHttpReadData(m_reqId, buffer, size));
  }();
  if (ret < 0) return ret;
  *count = static_cast<uint32_t>(ret);
  return 0;
}

// With a buffer this does one read. Without one, it reads and drops the rest of the body, and
// *received sums the bytes dropped.
int32_t HttpTrans::RecvResponse(Handle* handle, void* buffer, uint32_t size, uint32_t* received) {
  if (received != nullptr) *received = 0;
  VYK_OZM_HTTP_CHECK(IsInit(), kObjectErrorNotInitialized);
  uint32_t count = 0;
  if (buffer != nullptr && size != 0) {
    int32_t ret = ReadOnce(handle, buffer, size, &count);
    if (ret < 0) return ret;
    if (received != nullptr) *received += count;
    return 0;
  }
  // Discarding needs an allocator for the scratch buffer. Without one the call fails with
  // out-of-memory.
  if (m_allocator == nullptr) return ReportError(kObjectErrorOutOfMemory);
  void* scratch = m_allocator->allocator.malloc(kDiscardSize, m_allocator->allocator.arg);
  if (scratch == nullptr) return ReportError(m_allocator->errorCode);
  int32_t ret = 0;
  // Reads until a read returns 0 bytes, which marks the end of the body. For example, a 40000-byte
  // body takes reads of 32768, 7232 and 0.
  do {
    ret = ReadOnce(handle, scratch, kDiscardSize, &count);
    if (ret < 0) break;
    if (received != nullptr) *received += count;
  } while (count > 0);
  // The scratch buffer is freed on both the error path and the success path.
  m_allocator->allocator.free(scratch, m_allocator->allocator.arg);
  return ret;
}

int32_t HttpTrans::SkipResponse(Handle* handle) { return RecvResponse(handle, nullptr, 0, nullptr); }

int32_t HttpTrans::Read(Handle* handle, void* buffer, uint32_t size, uint32_t* count) {
  // RecvResponse already answers 0 or a negative code, so folded leaves its result unchanged.
  return folded(RecvResponse(handle, buffer, size, count));
}

int32_t HttpTrans::Write(Handle* handle, const void* data, uint32_t size, uint32_t* count) {
  int32_t ret = SendRequest(handle, data, size);
  if (ret < 0) return ret;
  // The library sends all of the data in one call, so on success the whole size counts as written.
  if (count != nullptr) *count = size;
  return 0;
}

}  // namespace vyk::ozm
