/*
 * Sets up and tears down the process-wide networking stack in a fixed order: network pool, TLS
 * context, then HTTP context. Their ids are kept in EseHttp's statics, and one shared client
 * builds its template from the HTTP context. init undoes the earlier steps when a later one fails.
 * term runs in reverse and resets each id to -1. EseHttpProgress clamps a size counter to its
 * total and reports changes.
 */
#include "common_lib/vuru/core/transfer/eseBase/ese_http.h"

#include <cstdio>
#include <new>
#include <stdexcept>

#include "common_lib/vuru/core/task/ese_result.h"
#include "http/vyk_http.h"
#include "net/vyk_net.h"
#include "net/vyk_net_config.h"
#include "net/vyk_net_resolver.h"
#include "ssl/vyk_ssl.h"

namespace ese {

// -1 marks a step as not set up; term checks these to skip steps.
int32_t EseHttp::m_libnetMemId = -1;
int32_t EseHttp::m_libsslCtxId = -1;
int32_t EseHttp::m_libhttpCtxId = -1;
int32_t EseHttp::m_defaultPriority = -1;
int32_t EseHttp::m_defaultPolicy = -1;

EseHttpClient* EseHttpClient::m_shared = nullptr;

namespace {

constexpr int32_t kLinePoolCreate = 206;
constexpr int32_t kLineSslInit = 210;
constexpr int32_t kLineHttpInit = 214;
constexpr int32_t kLineHttpTerm = 240;
constexpr int32_t kLineSslTerm = 247;
constexpr int32_t kLinePoolDestroy = 254;

// Text longer than the 256-byte buffer is cut by snprintf.
void failureLog(int32_t line, const char* call, int32_t result) {
  char text[256];
  std::snprintf(text, sizeof text, "[FILE:%s,Line:%d] %s error :[%d] [0x%x]\n", "esehttp", line,
                call, result, static_cast<uint32_t>(result));
  std::printf("%s", text);
  std::fflush(stdout);
}

int32_t termSsl() {
  int32_t rc = vykSslTerm(EseHttp::m_libsslCtxId);
  if (rc < 0) failureLog(kLineSslTerm, "vykSslTerm()", rc);
  // The id is reset whatever the result, so a second term skips this step.
  EseHttp::m_libsslCtxId = -1;
  return rc;
}

int32_t destroyPool() {
  int32_t rc = vykNetPoolDestroy(EseHttp::m_libnetMemId);
  if (rc < 0) failureLog(kLinePoolDestroy, "vykNetPoolDestroy()", rc);
  EseHttp::m_libnetMemId = -1;
  return rc;
}

}  // namespace

int32_t EseHttp::init(int32_t priority, int32_t policy) {
  int32_t pool = vykNetPoolCreate(NET_NAME, kNetPoolSize, 0);
  if (pool < 0) {
    failureLog(kLinePoolCreate, "vykNetPoolCreate()", pool);
    return pool;
  }
  int32_t ssl = vykSslInit(kSslHeapSize);
  if (ssl < 0) {
    failureLog(kLineSslInit, "vykSslInit()", ssl);
    // The id is stored first because destroyPool reads it from the static.
    m_libnetMemId = pool;
    destroyPool();
    return ssl;
  }
  int32_t http = vykHttpInit(pool, ssl, kHttpHeapSize);
  if (http < 0) {
    failureLog(kLineHttpInit, "vykHttpInit()", http);
    m_libsslCtxId = ssl;
    termSsl();
    m_libnetMemId = pool;
    destroyPool();
    return http;
  }
  m_libnetMemId = pool;
  m_libsslCtxId = ssl;
  m_libhttpCtxId = http;
  m_defaultPriority = priority;
  m_defaultPolicy = policy;
  // Its result does not change init's return value; m_shared is null when it fails.
  EseHttpClient::initialize();
  return 0;
}

int32_t EseHttp::term() {
  // The shared template is deleted while the HTTP context it came from still exists.
  EseHttpClient::finalize();
  int32_t rc = 0;
  if (m_libhttpCtxId != -1) {
    rc = vykHttpTerm(m_libhttpCtxId);
    if (rc < 0) failureLog(kLineHttpTerm, "vykHttpTerm()", rc);
    m_libhttpCtxId = -1;
  }
  // The value returned is the result of the last step performed.
  if (m_libsslCtxId != -1) rc = termSsl();
  if (m_libnetMemId == -1) return rc;
  return destroyPool();
}

int32_t EseHttp::getIpAddress(const char* host, esestring& out) {
  int32_t resolver = vykNetResolverCreate(NET_NAME, m_libnetMemId, 0);
  if (resolver < 0) return resolver;
  VykNetInAddr address = 0;
  int32_t rc = vykNetResolverStartNtoa(resolver, host, &address, 0, 0, 0);
  if (rc < 0) {
    vykNetResolverDestroy(resolver);
    return rc;
  }
  // 16 bytes hold the longest dotted IPv4 text plus its terminator. When conversion fails, out is
  // left unchanged and the destroy result is returned.
  char text[16] = {};
  if (vykNetInetNtop(VYK_NET_AF_INET, &address, text, sizeof text) != nullptr) {
    try {
      out.assign(text);
    } catch (const std::bad_alloc&) {
      // The output stays as it was.
    } catch (const std::length_error&) {
    }
  }
  return vykNetResolverDestroy(resolver);
}

// Priority and policy come from init; before init they are -1, meaning not set.
EseHttpClient::CreateParam::CreateParam(const esestring& agent)
    : userAgent(agent),
      priority(EseHttp::m_defaultPriority),
      policy(EseHttp::m_defaultPolicy) {}

EseHttpClient::EseHttpClient(const CreateParam& param) : m_param(param) {
  m_templateId = vykHttpCreateTemplate(EseHttp::m_libhttpCtxId, m_param.userAgent.c_str(),
                                       VYK_HTTP_VERSION_1_1, 1);
  // On failure the template id stays negative and no options are applied.
  if (m_templateId < 0) return;
  if (m_param.priority >= 0) vykHttpSetPriorityOption(m_templateId, m_param.priority);
  if (m_param.policy >= 0) vykHttpSetPolicyOption(m_templateId, m_param.policy);
}

EseHttpClient::~EseHttpClient() {
  if (m_templateId > 0) vykHttpDeleteTemplate(m_templateId);
  m_templateId = -1;
}

int32_t EseHttpClient::initialize() {
  try {
    CreateParam param{esestring()};
    // Building the empty user agent can throw; both exception types leave m_shared null, which
    // gives kEseErrOutOfMemory.
    m_shared = new (std::nothrow) EseHttpClient(param);
  } catch (const std::bad_alloc&) {
    m_shared = nullptr;
  } catch (const std::length_error&) {
    m_shared = nullptr;
  }
  return m_shared != nullptr ? 0 : kEseErrOutOfMemory;
}

int32_t EseHttpClient::finalize() {
  delete m_shared;
  m_shared = nullptr;
  return 0;
}

void EseHttpProgress::setSize(uint32_t size) {
  // Sizes above the total and unchanged sizes are ignored; a smaller size is reported. Example:
  // total 100, size 40 reports (40, 100); size 150 does nothing.
  if (size > m_total || size == m_size) return;
  m_size = size;
  progress(m_size, m_total);
}

void EseHttpProgress::appnedSize(uint32_t size) {
  // The sum is formed in 64 bits so that it cannot wrap. Example: size 90, total 100, append 30
  // gives 120, so size is clamped to 100 and reported once; further appends report nothing.
  if (static_cast<uint64_t>(m_size) + size <= m_total) {
    if (size == 0) return;
    m_size += size;
    progress(m_size, m_total);
    return;
  }
  if (m_size == m_total) return;
  m_size = m_total;
  progress(m_total, m_total);
}

}  // namespace ese
