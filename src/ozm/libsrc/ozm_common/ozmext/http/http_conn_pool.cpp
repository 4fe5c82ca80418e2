// Keep-alive connections handed out by key.  The pool's mutex is held for
// each whole operation, never while a transaction sends or receives: a
// connection handed out is marked in use and belongs to that transaction
// alone until it is released.
#include "http/vyk_http.h"
#include "ozm/libsrc/ozm_common/ozmext/http/http_check.h"
#include "ozm/libsrc/ozm_common/ozmext/http/ozm_http.h"
#include "ozm/libsrc/ozm_common/ozmext/ozm_result.h"

namespace vyk::ozm {

namespace {

constexpr char kMutexName[] = "VykOzmHttpConnPool";

}  // namespace

HttpConnectionPool::~HttpConnectionPool() {
  DeleteAll();
  if (m_mutex.IsInit()) m_mutex.Destroy();
}

int32_t HttpConnectionPool::Init(int32_t connNumMax) {
  VYK_OZM_HTTP_CHECK(connNumMax > 0, kObjectErrorInvalidArgument);
  VYK_OZM_HTTP_CHECK(!IsInit(), kObjectErrorAlreadyInitialized);
  int32_t ret = m_mutex.Init(kMutexName, 0);
  if (ret < 0) {
    m_mutex.Destroy();
    return ret;
  }
  m_connNumMax = connNumMax;
  m_connNum = 0;
  m_head = m_tail = nullptr;
  return 0;
}

// Runs without the mutex and deletes in-use connections too. It leaves m_connNum as it was, and
// only Destroy resets the count afterwards.
void HttpConnectionPool::DeleteAll() {
  HttpConnection* conn = m_head;
  while (conn != nullptr) {
    HttpConnection* next = conn->m_next;
    delete conn;
    conn = next;
  }
  m_head = m_tail = nullptr;
}

int32_t HttpConnectionPool::Destroy() {
  DeleteAll();
  if (m_mutex.IsInit()) m_mutex.Destroy();
  m_connNumMax = 0;
  m_connNum = 0;
  return 0;
}

// Appends at the tail, so every scan runs oldest first, and when the pool is full the oldest idle
// connection is the one evicted.
void HttpConnectionPool::Register(HttpConnection* conn) {
  conn->m_prev = m_tail;
  conn->m_next = nullptr;
  if (m_tail != nullptr) {
    m_tail->m_next = conn;
  } else {
    m_head = conn;
  }
  m_tail = conn;
  ++m_connNum;
}

// Relinks both neighbours, or moves the head or tail when conn sits at an end, and clears conn's
// own links so it can be deleted.
void HttpConnectionPool::Unregister(HttpConnection* conn) {
  if (conn->m_prev != nullptr) {
    conn->m_prev->m_next = conn->m_next;
  } else {
    m_head = conn->m_next;
  }
  if (conn->m_next != nullptr) {
    conn->m_next->m_prev = conn->m_prev;
  } else {
    m_tail = conn->m_prev;
  }
  conn->m_next = conn->m_prev = nullptr;
  --m_connNum;
}

// The first idle connection whose template id, scheme, host and port all match. The scan is
// linear, and the list never holds more than connNumMax entries.
HttpConnection* HttpConnectionPool::FindIdle(int32_t tmplId, const char* scheme, const char* host,
                                             uint16_t port) const {
  for (HttpConnection* c = m_head; c != nullptr; c = c->m_next)
    if (!c->IsInUse() && c->Compare(tmplId, scheme, host, port)) return c;
  return nullptr;
}

HttpConnection* HttpConnectionPool::FindRemovable() const {
  for (HttpConnection* c = m_head; c != nullptr; c = c->m_next)
    if (!c->IsInUse()) return c;
  return nullptr;
}

// Finds in-use and idle connections alike.
HttpConnection* HttpConnectionPool::FindByConnId(int32_t connId) const {
  for (HttpConnection* c = m_head; c != nullptr; c = c->m_next)
    if (c->m_connId == connId) return c;
  return nullptr;
}

int32_t HttpConnectionPool::GetConnection(const HttpTemplate& tmpl, const char* url,
                                          int32_t* connId) {
  if (url == nullptr || connId == nullptr) return kObjectErrorInvalidArgument;
  HttpUri uri(m_allocator);
  int32_t ret = HttpUri::Parse(&uri, url);
  if (ret < 0) return ret;
  ret = GetConnection(tmpl, uri.scheme, uri.hostname, uri.port, connId);
  // Any positive answer is folded into 0, so the caller sees either 0 or a failure.
  return ret > 0 ? 0 : ret;
}

int32_t HttpConnectionPool::GetConnection(const HttpTemplate& tmpl, const char* scheme,
                                          const char* host, uint16_t port, int32_t* connId) {
  if (scheme == nullptr || host == nullptr || connId == nullptr) return kObjectErrorInvalidArgument;
  VYK_OZM_HTTP_CHECK(IsInit(), kObjectErrorNotInitialized);
  ScopedLock held(m_mutex);
  const int32_t tmplId = tmpl.GetId();
  HttpConnection* conn = FindIdle(tmplId, scheme, host, port);
  if (conn != nullptr) {
    // An idle connection should never be invalid, because InvalidateAll and ReleaseConnection
    // delete idle invalid ones; this check enforces that rule.
    VYK_OZM_HTTP_CHECK(!conn->IsInvalid(), kObjectErrorBadState);
    // A reused connection keeps its id, so a caller can get the same connId an earlier transaction
    // had.
    conn->m_inUse = 1;
    *connId = conn->m_connId;
    return 0;
  }
  // With connNumMax 2 and both connections handed out, FindRemovable finds nothing and the request
  // fails with kObjectErrorPoolFull instead of waiting. With one idle, that one is deleted to make
  // room.
  if (IsFull()) {
    HttpConnection* idle = FindRemovable();
    if (idle == nullptr) return kObjectErrorPoolFull;
    Unregister(idle);
    delete idle;
  }
  conn = new (*m_allocator) HttpConnection(m_allocator);
  if (conn == nullptr) return kObjectErrorOutOfMemory;
  // Init creates the library connection. After a failed Init, conn is not yet listed, so delete
  // frees only the object, and its Destroy finds no id to delete.
  int32_t ret = conn->Init(tmplId, scheme, host, port);
  if (ret < 0) {
    delete conn;
    return ret;
  }
  // Marked in use and listed while the mutex is still held, so no other caller's FindIdle can take
  // it first.
  conn->m_inUse = 1;
  Register(conn);
  *connId = conn->m_connId;
  return 0;
}

int32_t HttpConnectionPool::ReleaseConnection(int32_t connId) {
  if (!IsInit()) return kObjectErrorNoSuchConnection;
  ScopedLock held(m_mutex);
  HttpConnection* conn = FindByConnId(connId);
  if (conn == nullptr) return kObjectErrorNoSuchConnection;
  // A connection whose last call failed (an abort, a broken answer) may be
  // mid-response: it is not handed to the next transaction.
  if (conn->IsInvalid() || conn->m_lastError != 0) {
    Unregister(conn);
    delete conn;
    return 0;
  }
  // Otherwise it stays listed and becomes idle for the next matching GetConnection.
  conn->m_inUse = 0;
  return 0;
}

int32_t HttpConnectionPool::SetConnectionError(int32_t connId, int32_t code) {
  if (!IsInit()) return kObjectErrorNoSuchConnection;
  ScopedLock held(m_mutex);
  HttpConnection* conn = FindByConnId(connId);
  if (conn == nullptr) return kObjectErrorNoSuchConnection;
  // Only records the code; the connection is dropped when it is released.
  conn->m_lastError = code;
  return 0;
}

int32_t HttpConnectionPool::InvalidateAll() {
  if (!IsInit()) return 0;
  ScopedLock held(m_mutex);
  HttpConnection* conn = m_head;
  while (conn != nullptr) {
    // next is read first because conn may be deleted below.
    HttpConnection* next = conn->m_next;
    conn->m_invalid = true;
    // Connections in use are only marked invalid and stay listed until ReleaseConnection deletes
    // them; idle ones go at once.
    if (!conn->IsInUse()) {
      Unregister(conn);
      delete conn;
    }
    conn = next;
  }
  return 0;
}

int32_t HttpConnectionPool::GetConnectionCount() {
  if (!IsInit()) return 0;
  ScopedLock held(m_mutex);
  return m_connNum;
}

}  // namespace vyk::ozm
