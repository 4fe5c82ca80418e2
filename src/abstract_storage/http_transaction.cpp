/*
 * Gives each transaction its own network pool, TLS context and HTTP context, brought up together
 * in Init and torn down in reverse order by Term or the destructor. A request is a template, a
 * connection and a request id made by SendHttpRequest. SendData then streams the body, and
 * ReceiveResponse reads the status, the headers and the whole body. The calls must follow Init in
 * that order, and each one returns -1 while the transaction is not initialised.
 */
#include "abstract_storage/http_transaction.h"

#include <cstdio>
#include <cstring>

#include "http/vyk_http.h"
#include "net/vyk_net.h"
#include "ssl/vyk_ssl.h"

namespace AbstractStorage {

namespace {

constexpr const char* kPoolName = "abstract_storage";
constexpr int32_t kPoolSize = 16384;
// Heap sizes handed to the TLS and HTTP libraries at Init; every transaction reserves both.
constexpr uint32_t kSslHeapSize = 311296;
constexpr size_t kHttpHeapSize = 49152;
constexpr const char* kUserAgent = "AbstractHttp/1.0";
constexpr int32_t kHttpVersion = VYK_HTTP_VERSION_1_1;
constexpr int32_t kProxyFromSystem = 1;
constexpr int32_t kKeepAlive = 1;
constexpr uint32_t kReplaceHeader = 0;
// Size of one read chunk; one byte is kept back for the terminator that lets each chunk be
// appended as text.
constexpr size_t kReadBuffer = 1500;

void libraryError(const char* call, int32_t rc) {
  std::printf("[HttpTransaction]%s() error: 0x%08X\n", call, static_cast<unsigned>(rc));
}

void stepError(const char* function, int line, int32_t rc) {
  std::printf("[HttpTransaction] %s,%d ret=%x\n", function, line, static_cast<unsigned>(rc));
}

void notInitialised(const char* function, int line) {
  std::printf("[HttpTransaction] %s,%d NOINIT\n", function, line);
}

}  // namespace

HttpTransaction::~HttpTransaction() {
  // An abandoned transaction would otherwise keep its pool and contexts.
  if (m_initialized != 0) Term();
}

int32_t HttpTransaction::Init() {
  // A second Init is refused, so the ids already held are not overwritten.
  if (m_initialized != 0) return -1;
  int32_t rc = vykNetInit();
  if (rc < 0) {
    stepError("Init", 36, rc);
    return rc;
  }
  const int32_t pool = vykNetPoolCreate(kPoolName, kPoolSize, 0);
  // Only the network layer has been started at this point, so it is the one step undone.
  if (pool < 0) {
    vykNetTerm();
    return pool;
  }
  const int32_t ssl = vykSslInit(kSslHeapSize);
  int32_t failed = 0;
  if (ssl < 0) {
    libraryError("vykSslInit", ssl);
    failed = ssl;
  } else {
    const int32_t http = vykHttpInit(pool, ssl, kHttpHeapSize);
    if (http >= 0) {
      m_poolId = pool;
      m_sslId = ssl;
      m_httpId = http;
      // The ids are stored only once every layer came up, so Term never sees a half-built set.
      m_initialized = 1;
      return 0;
    }
    libraryError("vykHttpInit", http);
    rc = vykSslTerm(ssl);
    if (rc < 0) libraryError("vykSslTerm", rc);
    failed = http;
  }
  // Setup is undone in reverse order, and the code of the step that failed is returned, not a
  // teardown code.
  rc = vykNetPoolDestroy(pool);
  if (rc < 0) stepError("Init", 73, rc);
  vykNetTerm();
  return failed;
}

int32_t HttpTransaction::Term() {
  if (m_initialized == 0) return 0;
  int32_t rc = vykHttpTerm(m_httpId);
  if (rc < 0) libraryError("vykHttpTerm", rc);
  rc = vykSslTerm(m_sslId);
  if (rc < 0) libraryError("vykSslTerm", rc);
  rc = vykNetPoolDestroy(m_poolId);
  if (rc < 0) stepError("Term", 101, rc);
  rc = vykNetTerm();
  if (rc < 0) stepError("Term", 105, rc);
  m_initialized = 0;
  // Only the last step's code is returned; earlier teardown failures are printed but not reported.
  return rc;
}

int32_t HttpTransaction::SendHttpRequest(const String& url, int32_t method, const HeaderMap& headers,
                                         uint32_t contentLength) {
  if (m_initialized == 0) {
    notInitialised("SendHttpRequest", 118);
    return -1;
  }
  int32_t rc = vykHttpCreateTemplate(m_httpId, kUserAgent, kHttpVersion, kProxyFromSystem);
  if (rc < 0) {
    libraryError("vykHttpCreateTemplate", rc);
    return rc;
  }
  m_templateId = rc;
  rc = vykHttpCreateConnectionWithURL(m_templateId, url.c_str(), kKeepAlive);
  if (rc < 0) {
    libraryError("vykHttpCreateConnectionWithURL", rc);
    return rc;
  }
  m_connectionId = rc;
  rc = vykHttpCreateRequestWithURL(m_connectionId, method, url.c_str(), contentLength);
  if (rc < 0) {
    libraryError("vykHttpCreateRequestWithURL", rc);
    return rc;
  }
  m_requestId = rc;
  // The first rejected header ends the call, leaving the headers before it already added to the
  // request.
  for (const auto& header : headers) {
    rc = vykHttpAddRequestHeader(m_requestId, header.first.c_str(), header.second.c_str(), kReplaceHeader);
    if (rc < 0) {
      libraryError("vykHttpAddRequestHeader", rc);
      return rc;
    }
  }
  return 0;
}

int32_t HttpTransaction::SendData(const void* data, uint32_t size) {
  if (m_initialized == 0) {
    notInitialised("SendData", 164);
    return -1;
  }
  return vykHttpSendRequest(m_requestId, data, size);
}

int32_t HttpTransaction::ReceiveResponse(String& header, int32_t& status, String& body) {
  if (m_initialized == 0) {
    notInitialised("ReceiveResponse", 196);
    return -1;
  }
  int32_t rc = vykHttpGetStatusCode(m_requestId, &status);
  if (rc < 0) {
    libraryError("vykHttpGetStatusCode", rc);
    return rc;
  }
  char* text = nullptr;
  size_t textSize = 0;
  rc = vykHttpGetAllResponseHeaders(m_requestId, &text, &textSize);
  if (rc < 0) {
    libraryError("vykHttpGetAllResponseHeaders", rc);
    return rc;
  }
  return absGuard([&] {
    // The header text stops at its first zero byte or at the reported size, whichever comes first.
    header.assign(text, text != nullptr ? strnlen(text, textSize) : 0);
    body.clear();
    char buffer[kReadBuffer];
    for (;;) {
      const int32_t n = vykHttpReadData(m_requestId, buffer, kReadBuffer - 1);
      // Zero ends the body normally and a negative value is a read error; either is returned as
      // is, with the body kept up to that point.
      if (n <= 0) return n;
      buffer[n] = '\0';
      body.append(buffer);
    }
  });
}

}  // namespace AbstractStorage
