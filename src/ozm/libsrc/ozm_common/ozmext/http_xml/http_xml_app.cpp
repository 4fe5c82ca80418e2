// The save-data upload: one POST on a connection of the client's own
// template.  The body is the information text, "\r\n\r\n", the icon and
// "\r\n\r\n" again when there is an icon, then the save data; the length
// announced counts exactly these bytes.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "http/vyk_http.h"
#include "ozm/libsrc/ozm_common/ozmext/http_xml/http_xml_calls.h"
#include "ozm/libsrc/ozm_common/ozmext/http_xml/ozm_http_xml.h"

namespace {

constexpr const char* kPoolName = "VykOzmCommunityXomCore";
// Passed to poolCreate as the pool's size.
constexpr int32_t kPoolSize = 0x40000;
constexpr uint32_t kSslHeapSize = 0x20000;
constexpr size_t kHttpHeapSize = 0x10000;
constexpr const char* kUserAgent = "XOM-Community-agent/1.0.0";
constexpr const char* kUploadPath = "/ubs/sec/set_save_data_by_signed";
constexpr const char* kHostSetting = "VYK_OZM_UPLOAD_HOST";
// Timeouts are in microseconds, as the usec parameters of the call table name them: 30 seconds to
// connect and 120 seconds for each of send and receive.
constexpr uint32_t kConnectTimeOut = 30000000;
constexpr uint32_t kSendTimeOut = 120000000;
constexpr uint32_t kRecvTimeOut = 120000000;
constexpr char kSeparator[] = "\r\n\r\n";
// The byte count of kSeparator without its terminator, used both in the announced length and in
// every separator send.
constexpr size_t kSeparatorLength = 4;

// The client's resources; written under g_lock by set-up and tear-down.
struct Resources {
  // Set only when every step of initLocked succeeded; the handle fields below are -1 until their
  // step has run.
  bool ready = false;
  int32_t pool = -1;
  int32_t ssl = -1;
  int32_t http = -1;
  int32_t tmpl = -1;
  int32_t conn = -1;
  std::string url;
};

std::mutex g_lock;
Resources g_res;

// Icon bytes still expected per request with an announced icon.
std::mutex g_iconLock;
// Keyed by request id; an entry exists only while an announced icon still has bytes to come.
std::map<int32_t, uint64_t> g_iconLeft;

// The upload URL from the setting; false (and one log line) when it is
// unset or is not a plain host with an optional port.
bool uploadUrl(std::string* url) {
  const char* host = std::getenv(kHostSetting);
  bool ok = host != nullptr && *host != '\0';
  // Every character must be alphanumeric or one of . - : [ ], which covers a host name, an address
  // in brackets and a port.
  for (const char* p = host; ok && *p != '\0'; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    ok = std::isalnum(c) != 0 || c == '.' || c == '-' || c == ':' || c == '[' || c == ']';
  }
  if (!ok) {
    std::printf("[OzmHttpXml] %s not set to an upload host; save-data uploads fail\n",
                kHostSetting);
    return false;
  }
  *url = std::string("https://") + host + kUploadPath;
  return true;
}

// Undoes the steps recorded in g_res, newest first.
void undo(const VykNetHttpXmlCalls* calls) {
  // Runs in the reverse order of initLocked, so each handle is released before the one it was
  // created from.
  if (g_res.conn >= 0) calls->deleteConnection(g_res.conn);
  if (g_res.tmpl >= 0) calls->deleteTemplate(g_res.tmpl);
  if (g_res.http >= 0) calls->httpTerm(g_res.http);
  if (g_res.ssl >= 0) calls->sslTerm(g_res.ssl);
  if (g_res.pool >= 0) calls->poolDestroy(g_res.pool);
  // Resetting to the defaults puts every handle back to -1 and ready to false, so a later
  // initLocked starts from scratch.
  g_res = Resources{};
}

int32_t initLocked() {
  if (g_res.ready) return 0;
  const VykNetHttpXmlCalls* calls = _vykNetHttpXmlCalls();
  // Each step records its handle in g_res before starting the next one (the comma expressions), so
  // that undo can release exactly what exists when a later step fails.
  int32_t r = calls->poolCreate(kPoolName, kPoolSize, 0);
  if (r >= 0) g_res.pool = r, r = calls->sslInit(kSslHeapSize);
  if (r >= 0) g_res.ssl = r, r = calls->httpInit(g_res.pool, g_res.ssl, kHttpHeapSize);
  if (r >= 0) g_res.http = r, r = calls->createTemplate(g_res.http, kUserAgent, VYK_HTTP_VERSION_1_1, 0);
  if (r >= 0) {
    g_res.tmpl = r;
    // A missing or malformed host setting fails this step with VYK_HTTP_ERROR_INVALID_URL, and the
    // pool, TLS, HTTP and template handles are then undone.
    r = uploadUrl(&g_res.url) ? calls->createConnectionWithURL(g_res.tmpl, g_res.url.c_str(), 0)
                              : VYK_HTTP_ERROR_INVALID_URL;
  }
  // The timeouts are set on the template, not on the connection.
  if (r >= 0) g_res.conn = r, r = calls->setConnectTimeOut(g_res.tmpl, kConnectTimeOut);
  if (r >= 0) r = calls->setSendTimeOut(g_res.tmpl, kSendTimeOut);
  if (r >= 0) r = calls->setRecvTimeOut(g_res.tmpl, kRecvTimeOut);
  if (r < 0) {
    undo(calls);
    return r;
  }
  // Until this point a failure has left g_res in its default state, so the next call retries every
  // step.
  g_res.ready = true;
  return 0;
}

// a + b, false when it does not fit in 64 bits.
bool add(uint64_t* sum, uint64_t b) {
  // Comparing against UINT64_MAX - b avoids computing the overflowing sum; with *sum = UINT64_MAX
  // - 2 and b = 3 the check fails and *sum is left unchanged.
  if (*sum > UINT64_MAX - b) return false;
  *sum += b;
  return true;
}

}  // namespace

int32_t vykNetHttpXmlAppInit(void) {
  std::lock_guard<std::mutex> hold(g_lock);
  return initLocked();
}

int32_t vykNetHttpXmlAppTerm(void) {
  std::lock_guard<std::mutex> hold(g_lock);
  const VykNetHttpXmlCalls* calls = _vykNetHttpXmlCalls();
  if (g_res.conn >= 0) calls->deleteConnection(g_res.conn);
  if (g_res.tmpl >= 0) calls->deleteTemplate(g_res.tmpl);
  if (g_res.http >= 0) calls->httpTerm(g_res.http);
  if (g_res.ssl >= 0) calls->sslTerm(g_res.ssl);
  // The pool's result is what tear-down returns; the results of the other release calls are not
  // reported.
  const int32_t r = calls->poolDestroy(g_res.pool);
  g_res = Resources{};
  return r;
}

int32_t vykNetHttpXmlAppCreateClient(void) { return 1; }

int32_t vykNetHttpXmlAppDeleteClient(void) { return 0; }

// Set-up and the copy of the connection and URL happen under g_lock, but the request is created
// after the lock is released, so a slow call does not hold up other threads.
int32_t vykNetHttpXmlCreateTransaction(int32_t, int32_t, int32_t) {
  int32_t conn = -1;
  std::string url;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    const int32_t r = initLocked();
    if (r < 0) return r;
    conn = g_res.conn;
    url = g_res.url;
  }
  return vykHttpCreateRequestWithURL(conn, VYK_HTTP_METHOD_POST, url.c_str(), 0);
}

int32_t vykNetHttpXmlDeleteTransaction(int32_t request) {
  {
    std::lock_guard<std::mutex> hold(g_iconLock);
    // Any icon count still pending for this request is dropped before the request itself is
    // deleted.
    g_iconLeft.erase(request);
  }
  return vykHttpDeleteRequest(request);
}

int32_t vykNetHttpXmlAbortTransaction(int32_t request) { return vykHttpAbortRequest(request); }

int32_t vykNetHttpXmlUbsSetSaveDataBySignedRequest(int32_t request, const char* info,
                                                   const char* signature, uint64_t iconSize,
                                                   uint64_t dataSize) {
  if (info == nullptr || signature == nullptr) return VYK_HTTP_ERROR_INVALID_VALUE;
  const size_t infoLength = std::strlen(info);
  char number[48] = {};
  // The header announces the information text's length in decimal, without its terminator.
  std::snprintf(number, sizeof number, "%d", static_cast<int>(infoLength));
  vykHttpAddRequestHeader(request, "Vyk-Ozm-Info-Length", number, 0);
  int32_t r = vykHttpAddRequestHeader(request, "Vyk-Ozm-Server-Signature", signature, 0);
  if (r < 0) return r;
  // The announced length is info + 4 + data, plus icon + 4 when there is an icon; for example 10
  // info bytes, a 100-byte icon and 1000 data bytes give 10 + 4 + 1000 + 100 + 4 = 1118.
  uint64_t length = infoLength;
  bool fits = add(&length, kSeparatorLength) && add(&length, dataSize);
  if (iconSize != 0) fits = fits && add(&length, iconSize) && add(&length, kSeparatorLength);
  if (!fits) return VYK_HTTP_ERROR_INVALID_VALUE;
  r = vykHttpSetRequestContentLength(request, length);
  if (r < 0) return r;
  {
    std::lock_guard<std::mutex> hold(g_iconLock);
    // A request without an icon gets no entry, so a later vykNetHttpXmlUbsSendIconData call on it
    // is refused.
    if (iconSize != 0) g_iconLeft[request] = iconSize;
    else g_iconLeft.erase(request);
  }
  // The information text and its first separator go out now; icon and save data follow through the
  // other send calls.
  r = vykHttpSendRequest(request, info, infoLength);
  if (r < 0) return r;
  return vykHttpSendRequest(request, kSeparator, kSeparatorLength);
}

int32_t vykNetHttpXmlUbsSendIconData(int32_t request, const void* data, size_t size) {
  bool last = false;
  {
    // Only the announced icon bytes are taken; the separator follows the last.
    std::lock_guard<std::mutex> hold(g_iconLock);
    auto it = g_iconLeft.find(request);
    // A piece larger than the bytes still expected is refused without sending anything; e.g. with
    // 100 left, a 60-byte piece leaves 40, and a following 50-byte piece fails.
    if (it == g_iconLeft.end() || size > it->second) return VYK_HTTP_ERROR_INVALID_VALUE;
    it->second -= size;
    last = it->second == 0;
    // The entry is removed when the count reaches zero, so the closing separator is sent exactly
    // once.
    if (last) g_iconLeft.erase(it);
  }
  int32_t r = vykHttpSendRequest(request, data, size);
  if (r < 0 || !last) return r;
  return vykHttpSendRequest(request, kSeparator, kSeparatorLength);
}

int32_t vykNetHttpXmlUbsSendSaveData(int32_t request, const void* data, size_t size) {
  // Save data is sent as given; nothing here checks it against the announced dataSize.
  return vykHttpSendRequest(request, data, size);
}
