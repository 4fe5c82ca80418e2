/*
 * Wraps one library HTTP connection and request pair that follows a client's settings. create
 * tears down any earlier pair, records the URL's own server and query, and creates the pair under
 * the shared mutex. It then installs the credential, redirect and socket-creation callbacks and
 * links the cancel token. The redirect callback moves a tracked origin: credentials go out only
 * while the request is still at the URL's own https server, and a redirect that would carry a
 * query pair elsewhere is refused. destroy detaches the cancel call and deletes the pair, and the
 * destructor runs it.
 */
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <string_view>

#include "common_lib/vuru/core/task/ese_result.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_buffer.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_cancel.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_http.h"
#include "http/vyk_http.h"
#include "net/vyk_net.h"

namespace ese {

// One process-wide lock guards creating and deleting connections and requests, and also the socket
// and priority state.
qib::thread::RMutex EseHttpTransaction::g_mutex{"VykVuruHttpTransaction", 0};

namespace {

using Lock = qib::thread::ScopedLock<qib::thread::RMutex>;

constexpr uint32_t kResolveTimeOutUs = 4000000;
constexpr int32_t kResolveRetry = 2;
constexpr int32_t kDefaultTimeOutSec = 30;
constexpr uint32_t kCredentialMax = 255;  // bytes before the terminating zero

struct MethodRow {
  const char* text;
  size_t length;
  int32_t number;
};
// Each row holds the method text, its length and the library's code; GetMethodType scans the rows
// in this order.
constexpr MethodRow s_typemap[] = {
    {"GET", 3, VYK_HTTP_METHOD_GET},         {"POST", 4, VYK_HTTP_METHOD_POST},
    {"HEAD", 4, VYK_HTTP_METHOD_HEAD},       {"OPTIONS", 7, VYK_HTTP_METHOD_OPTIONS},
    {"PUT", 3, VYK_HTTP_METHOD_PUT},         {"DELETE", 6, VYK_HTTP_METHOD_DELETE},
    {"TRACE", 5, VYK_HTTP_METHOD_TRACE},     {"CONNECT", 7, VYK_HTTP_METHOD_CONNECT},
};

// Seconds of a client setting as the library's microseconds; 0 gives the
// engine's default, and a value past the library's range is held at it.
uint32_t microseconds(int32_t seconds) {
  // Example: 0 gives 30 s, or 30000000 us; 5000 s gives 5000000000 us, which is held at
  // 4294967295.
  uint64_t s = seconds == 0 ? kDefaultTimeOutSec : static_cast<uint32_t>(seconds);
  uint64_t us = s * 1000000u;
  return us > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                   : static_cast<uint32_t>(us);
}

// The parts of a URL the library decides its server by; false when the
// text does not parse.
struct UrlParts {
  bool named = false;     // has a scheme
  bool relative = false;  // neither scheme nor authority
  bool secure = false;
  esestring host;
  uint16_t port = 0;
  esestring query;  // without its "?"
};

bool parseUrl(const char* url, UrlParts& out) {
  size_t need = 0;
  // The first call, with no output, only asks for the pool size. The second call fills parts with
  // pointers into pool, which must stay alive until the fields are copied out below.
  if (url == nullptr || vykHttpUriParse(nullptr, url, nullptr, &need, 0) != 0) return false;
  EseBuffer pool;
  if (pool.resize(static_cast<uint32_t>(need + 1)) != 0) return false;
  VykHttpUriParts parts{};
  if (vykHttpUriParse(&parts, url, pool.begin(), nullptr, need) != 0) return false;
  out.named = parts.scheme != nullptr && parts.scheme[0] != '\0';
  // opaque marks a relative reference only when there is no scheme.
  out.relative = parts.opaque == 1 && !out.named;
  out.secure = out.named && strcasecmp(parts.scheme, "https") == 0;
  out.host.assign(parts.hostname != nullptr ? parts.hostname : "");
  out.port = parts.port;
  // A query given with its leading "?" is stored without it; any other form gives an empty query.
  out.query.assign(parts.query != nullptr && parts.query[0] == '?' ? parts.query + 1 : "");
  return true;
}

// Whether a pair ("name=value") of one query stands in the other.
bool sharesPair(const esestring& ours, const esestring& theirs) {
  // Every non-empty pair of ours is compared whole against every pair of theirs, and an empty pair
  // between two "&" never matches. Example: "a=1&b=2" against "x=9&b=2" is true, and against "b=3"
  // it is false.
  for (size_t at = 0; at < ours.size();) {
    size_t end = ours.find('&', at);
    if (end == esestring::npos) end = ours.size();
    const std::string_view pair(ours.data() + at, end - at);
    for (size_t t = 0; !pair.empty() && t < theirs.size();) {
      size_t tend = theirs.find('&', t);
      if (tend == esestring::npos) tend = theirs.size();
      if (std::string_view(theirs.data() + t, tend - t) == pair) return true;
      t = tend + 1;
    }
    at = end + 1;
  }
  return false;
}

}  // namespace

EseHttpTransaction::EseHttpTransaction(EseHttpClient& client) : EseHttpTransaction(&client) {}

EseHttpTransaction::EseHttpTransaction(EseHttpClient* client)
    : m_client(client),
      m_priority(client != nullptr ? client->param().priority : -1),
      m_policy(client != nullptr ? client->param().policy : -1) {}

EseHttpTransaction::~EseHttpTransaction() { destroy(); }

int32_t EseHttpTransaction::GetMethodType(const char* method) {
  // Null, empty and over-long methods all fall back to GET, as do unmatched ones below.
  if (method == nullptr) return VYK_HTTP_METHOD_GET;
  size_t length = std::strlen(method);
  if (length < 1 || length > 7) return VYK_HTTP_METHOD_GET;
  for (const MethodRow& row : s_typemap) {
    // A method matches a row when it is a prefix of the row's text. So "DEL" gives DELETE, and "P"
    // gives POST because POST is the first row starting with P.
    if (row.text[0] != method[0] || length > row.length) continue;
    if (std::strncmp(row.text, method, length) == 0) return row.number;
  }
  return VYK_HTTP_METHOD_GET;
}

int32_t EseHttpTransaction::create(const char* url, const char* method, const EseCancel* cancel) {
  return create(url, method, 0, cancel);
}

int32_t EseHttpTransaction::create(const char* url, const char* method, uint64_t contentLength,
                                   const EseCancel* cancel) {
  // Releases any earlier connection, request and cancel link first, so one object can be reused.
  destroy();
  if (url == nullptr) return kEseErrInvalidArgument;
  if (m_client == nullptr) return kEseErrNotInitialized;
  const EseHttpClient::CreateParam& p = m_client->param();
  // Authentication is set up only when both a user name and a password are configured.
  bool credentials = !p.userName.empty() && !p.password.empty();
  bool query = false;
  try {
    m_url.assign(url);
    m_home = Origin{};
    m_origin = Origin{};
    m_query.clear();
    UrlParts home;
    // Only a URL with a scheme sets the home origin. Otherwise m_home stays unknown and atHome is
    // false, so the auth callback refuses credentials.
    if (parseUrl(url, home) && home.named) {
      m_home = Origin{true, home.secure, home.host, home.port};
      m_origin = m_home;
      m_query.swap(home.query);
      query = !m_query.empty();
    }
  } catch (const std::bad_alloc&) {
    m_url.clear();
    return kEseErrOutOfMemory;
  } catch (const std::length_error&) {
    m_url.clear();
    return kEseErrOutOfMemory;
  }
  {
    Lock guard(g_mutex);
    m_connectionId = vykHttpCreateConnectionWithURL(m_client->templateId(), url, 1);
    // A negative id is the library's error and is returned as is; a connection made before a
    // failed request is left for destroy to delete.
    if (m_connectionId < 0) return m_connectionId;
    m_requestId =
        vykHttpCreateRequestWithURL(m_connectionId, GetMethodType(method), url, contentLength);
    if (m_requestId < 0) return m_requestId;
  }
  if (credentials) {
    vykHttpSetAuthEnabled(m_requestId, 1);
    vykHttpSetAuthInfoCallback(m_requestId, cbAuth, this);
  }
  // Credentials and the URL's query go only to the URL's own server:
  // follow where redirects take the request.
  if (credentials || query) vykHttpSetRedirectCallback(m_requestId, cbRedirect, this);
  vykHttpSetSocketCreationCallback(m_requestId, cbSocketCreationCallback, this);
  // A resolve timeout of 0 selects the engine defaults: 4 s and 2 retries.
  if (p.resolveTimeOut == 0) {
    vykHttpSetResolveTimeOut(m_requestId, kResolveTimeOutUs);
    vykHttpSetResolveRetry(m_requestId, kResolveRetry);
  } else {
    vykHttpSetResolveTimeOut(m_requestId, static_cast<uint32_t>(p.resolveTimeOut));
    vykHttpSetResolveRetry(m_requestId, p.resolveRetry);
  }
  vykHttpSetConnectTimeOut(m_requestId, microseconds(p.connectTimeOut));
  vykHttpSetSendTimeOut(m_requestId, microseconds(p.sendTimeOut));
  vykHttpSetRecvTimeOut(m_requestId, microseconds(p.recvTimeOut));
  if (cancel != nullptr) {
    // The cancel call is attached last, once m_requestId is set, so cbCancel can abort this
    // request.
    cancel->AttachCancelCall(cbCancel, this);
    m_cancel = cancel;
  }
  return 0;
}

int32_t EseHttpTransaction::destroy() {
  Lock guard(g_mutex);
  // After this no cancel call of the token reaches the request.
  if (m_cancel != nullptr) m_cancel->DetachCancelCall(cbCancel, this);
  m_cancel = nullptr;
  // Ids are deleted only when positive, and each is then set to -1 so that a second destroy
  // deletes nothing.
  if (m_requestId > 0) vykHttpDeleteRequest(m_requestId);
  m_requestId = -1;
  if (m_connectionId > 0) vykHttpDeleteConnection(m_connectionId);
  m_connectionId = -1;
  m_socketId = -1;
  m_lengthState = -1;
  m_url.clear();
  return 0;
}

int32_t EseHttpTransaction::setPriorityAndPolicy(int32_t priority, int32_t policy) {
  Lock guard(g_mutex);
  // A negative priority or policy leaves both values unchanged and returns 0.
  if (priority < 0 || policy < 0) return 0;
  m_priority = priority;
  m_policy = policy;
  return applyPriorityAndPolicy();
}

int32_t EseHttpTransaction::applyPriorityAndPolicy() {
  // Nothing is applied before the socket exists; onSocketCreationCallback applies the stored
  // values at that point.
  if (m_socketId < 0 || m_priority < 0 || m_policy < 0) return 0;
  int32_t rc = vykNetSetsockopt(m_socketId, VYK_NET_SOL_SOCKET, VYK_NET_SO_KEPT_1201, &m_policy,
                                sizeof m_policy);
  if (rc < 0) return rc;
  rc = vykNetSetsockopt(m_socketId, VYK_NET_SOL_SOCKET, VYK_NET_SO_KEPT_1203, &m_priority,
                        sizeof m_priority);
  return rc < 0 ? rc : 0;
}

int32_t EseHttpTransaction::onSocketCreationCallback(int32_t, int32_t socket) {
  Lock guard(g_mutex);
  // The socket id is kept so a later setPriorityAndPolicy can reach it; the result of applying is
  // not passed back to the library.
  m_socketId = socket;
  Lock again(g_mutex);
  applyPriorityAndPolicy();
  return 0;
}

int32_t EseHttpTransaction::cbSocketCreationCallback(int32_t request, int32_t socket,
                                                     void* argument) {
  if (argument != nullptr)
    static_cast<EseHttpTransaction*>(argument)->onSocketCreationCallback(request, socket);
  return 0;
}

void EseHttpTransaction::cbCancel(void* argument) {
  // Runs under the cancel-token lock: request the abort, never wait.
  auto* self = static_cast<EseHttpTransaction*>(argument);
  // With no request (-1) there is nothing to abort.
  if (self != nullptr && self->m_requestId != -1) vykHttpAbortRequest(self->m_requestId);
}

void EseHttpTransaction::moveOrigin(const char* location) {
  try {
    UrlParts target;
    // Once the origin is unknown it stays unknown, and a location that fails to parse makes it
    // unknown, so credentials are refused from then on.
    if (!m_origin.known || !parseUrl(location, target)) {
      m_origin.known = false;
      return;
    }
    // A relative location stays on the current server.
    if (target.relative) return;
    // A location without a scheme keeps the current one, and one without a port keeps the current
    // port. Example: at https on port 443, a location naming http and port 8080 sets secure to
    // false and the port to 8080, so atHome becomes false.
    if (target.named) m_origin.secure = target.secure;
    m_origin.host = target.host;
    if (target.port != 0) m_origin.port = target.port;
  } catch (const std::bad_alloc&) {
    m_origin.known = false;
  } catch (const std::length_error&) {
    m_origin.known = false;
  }
}

bool EseHttpTransaction::atHome() const {
  // Security, port and host (ignoring case) must all equal those of the URL's own server.
  return m_home.known && m_origin.known && m_origin.secure == m_home.secure && m_origin.port == m_home.port &&
         strcasecmp(m_origin.host.c_str(), m_home.host.c_str()) == 0;
}

bool EseHttpTransaction::atOwnSecureOrigin() const { return atHome() && m_home.secure; }

bool EseHttpTransaction::carriesQueryAway(const char* location) const {
  // Without a query there is nothing to protect, and any query may go back to the URL's own
  // server.
  if (m_query.empty() || atHome()) return false;
  try {
    UrlParts target;
    // A location that does not parse counts as carrying the query away.
    return !parseUrl(location, target) || sharesPair(m_query, target.query);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  // This is reached only when parsing ran out of memory, and the redirect is then refused.
  return true;
}

int32_t EseHttpTransaction::cbRedirect(int32_t, int32_t, int32_t*, const char* location,
                                       void* argument) {
  auto* self = static_cast<EseHttpTransaction*>(argument);
  if (self == nullptr) return 0;
  self->moveOrigin(location);
  // Not followed: the request then ends with the redirect's status.
  return self->carriesQueryAway(location) ? -1 : 0;
}

int32_t EseHttpTransaction::cbAuth(int32_t, int32_t authType, const char*, char* userName,
                                   char* password, int32_t, uint8_t**, size_t*, int32_t* save,
                                   void* argument) {
  auto* self = static_cast<EseHttpTransaction*>(argument);
  // Only authType 0 is answered; any other type, or a missing output buffer, declines with -1.
  if (self == nullptr || authType != 0 || userName == nullptr || password == nullptr) return -1;
  if (self->m_client == nullptr) return -1;
  const EseHttpClient::CreateParam& p = self->m_client->param();
  if (p.userName.empty() || p.password.empty()) return -1;
  // The client's password never leaves over plain http or to a server
  // other than the one the URL names.
  if (!self->atOwnSecureOrigin()) return -1;
  // Each value is cut to kCredentialMax bytes plus the terminating zero.
  std::snprintf(userName, kCredentialMax + 1, "%s", p.userName.c_str());
  std::snprintf(password, kCredentialMax + 1, "%s", p.password.c_str());
  if (save != nullptr) *save = 0;
  return 0;
}

int32_t EseHttpTransaction::setRequestHeader(const char* name, const char* value) {
  return vykHttpAddRequestHeader(m_requestId, name, value, 0);
}

int32_t EseHttpTransaction::setRequestContentLength(uint64_t length) {
  return vykHttpSetRequestContentLength(m_requestId, length);
}

int32_t EseHttpTransaction::getResponseHeader(const char* name, esestring& out) {
  char* header = nullptr;
  size_t length = 0;
  // The library returns all headers as one block, from which the named one is parsed. A null value
  // gives an empty out and 0.
  int32_t rc = vykHttpGetAllResponseHeaders(m_requestId, &header, &length);
  if (rc < 0) return rc;
  const char* value = nullptr;
  uint32_t valueLength = 0;
  rc = vykHttpParseResponseHeader(header, static_cast<uint32_t>(length), name, &value,
                                  &valueLength);
  if (rc < 0) return rc;
  try {
    if (value == nullptr) out.clear();
    else out.assign(value, valueLength);
  } catch (const std::bad_alloc&) {
    return kEseErrOutOfMemory;
  } catch (const std::length_error&) {
    return kEseErrOutOfMemory;
  }
  return 0;
}

int32_t EseHttpTransaction::setAutoRedirect(bool enable) {
  return vykHttpSetAutoRedirect(m_requestId, enable ? 1 : 0);
}

int32_t EseHttpTransaction::getAutoRedirect(bool& out) {
  int32_t value = 0;
  int32_t rc = vykHttpGetAutoRedirect(m_requestId, &value);
  // out is written only when the setting is 1; otherwise it keeps the caller's value.
  if (rc == 0 && value == 1) out = true;
  return rc;
}

int32_t EseHttpTransaction::getStatusCode(int32_t& out) {
  return vykHttpGetStatusCode(m_requestId, &out);
}

int32_t EseHttpTransaction::getContentLength(uint64_t& out) {
  int32_t state = -1;
  int32_t rc = vykHttpGetResponseContentLength(m_requestId, &state, &out);
  // The library's length state is kept for later queries, and a failed query resets it to -1.
  m_lengthState = rc == 0 ? state : -1;
  return rc;
}

int32_t EseHttpTransaction::getURL(esestring& out) {
  try {
    out = m_url;
  } catch (const std::bad_alloc&) {
    return kEseErrOutOfMemory;
  } catch (const std::length_error&) {
    return kEseErrOutOfMemory;
  }
  return 0;
}

int32_t EseHttpTransaction::sendRequest(const void* data, uint32_t size) {
  return vykHttpSendRequest(m_requestId, data, size);
}

int32_t EseHttpTransaction::receiveResponse(EseBuffer& buffer, uint32_t* count) {
  return receiveResponse(buffer.begin(), static_cast<uint32_t>(buffer.size()), count);
}

int32_t EseHttpTransaction::receiveResponse(void* data, uint32_t size, uint32_t* count) {
  int32_t n = vykHttpReadData(m_requestId, data, size);
  // A negative result is the library's error; any other result is the byte count.
  if (n < 0) return n;
  if (count != nullptr) *count = static_cast<uint32_t>(n);
  return 0;
}

int32_t EseHttpTransaction::dumpRequestHeaders() { return kEseErrNotSupported; }

int32_t EseHttpTransaction::dumpResponseHeaders() {
  char* header = nullptr;
  size_t length = 0;
  int32_t rc = vykHttpGetAllResponseHeaders(m_requestId, &header, &length);
  if (rc < 0) return rc;
  // %.*s prints exactly length bytes, because the header block comes with a length.
  std::printf(
      "-------- DumpResponseHeaders(%p) --------\n%.*s\n"
      "-----------------------------------------\n",
      static_cast<void*>(this), static_cast<int>(length), header);
  std::fflush(stdout);
  return 0;
}

}  // namespace ese
