// One GET or HEAD of the update server.  The list decides which package the
// console boots into, so the context always carries TLS with the template's
// default peer checks; a plain http URL stays possible but unchecked.
#include <cctype>
#include <cstdio>
#include <string>

#include "http/vyk_http.h"
#include "net/vyk_net.h"
#include "ssl/vyk_ssl.h"
#include "updater/checker/update_checker.h"

namespace vyk::Updater::Checker {

namespace {
// Size of the network memory pool that netInitialize creates.
constexpr int32_t kPoolSize = 16384;
// The same heap size is given to the TLS context and to the HTTP context.
constexpr uint32_t kHeapSize = 131072;
// The client reports no chunked body for a HEAD answer, which has none;
// the header still says how the server would send it.
bool isChunked(int32_t requestId) {
  char* headers = nullptr;
  size_t size = 0;
  // Any failure to read or find the header means the answer is not chunked.
  if (vykHttpGetAllResponseHeaders(requestId, &headers, &size) < 0 || headers == nullptr) return false;
  const char* value = nullptr;
  uint32_t length = 0;
  if (vykHttpParseResponseHeader(headers, static_cast<uint32_t>(size), "Transfer-Encoding", &value, &length) < 0 ||
      value == nullptr) {
    return false;
  }
  std::string v(value, length);
  for (char& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The value is lower-cased and matched as a substring, so both "Chunked" and "gzip, chunked"
  // count.
  return v.find("chunked") != std::string::npos;
}

}  // namespace

Download::~Download() = default;

int32_t Download::netInitialize() {
  int32_t ret = vykNetInit();
  // Set before the result is tested so that netFinalize still calls vykNetTerm after a failed
  // vykNetInit.
  netStarted_ = true;  // ended once in Finalize whatever the answer
  if (ret < 0) return ret;
  poolId_ = vykNetPoolCreate("vyk::Updater::Checker", kPoolSize, 0);
  return poolId_ < 0 ? poolId_ : 0;
}

int32_t Download::httpInitialize() {
  sslId_ = vykSslInit(kHeapSize);
  // An id of 0 is treated as a failure and reported as -1. sslId_ is reset so that httpFinalize
  // terminates nothing.
  if (sslId_ <= 0) {
    int32_t ret = sslId_ < 0 ? sslId_ : -1;
    sslId_ = -1;
    return ret;
  }
  httpId_ = vykHttpInit(poolId_, sslId_, kHeapSize);
  // On failure sslId_ stays set, so Finalize still terminates the TLS context.
  if (httpId_ <= 0) return httpId_ < 0 ? httpId_ : -1;
  templateId_ = vykHttpCreateTemplate(httpId_, "Download/1.00", VYK_HTTP_VERSION_1_1, 1);
  return templateId_ <= 0 ? templateId_ : 0;
}

// Must run before Connect, which creates its connection from the template id left here.
int32_t Download::Initialize() {
  int32_t ret = netInitialize();
  if (ret < 0) return ret;
  return httpInitialize();
}

int32_t Download::Connect(const char* url) {
  if (url == nullptr) return kErrInvalidArgument;
  int32_t id = vykHttpCreateConnectionWithURL(templateId_, url, 1);
  if (id < 0) return id;
  connectionId_ = id;
  return 0;
}

int32_t Download::CreateRequest(const char* url, bool get) {
  if (url == nullptr) return kErrInvalidArgument;
  // Only one request at a time: a live request must be destroyed before another is made.
  if (requestId_ > 0) return kErrNoRequest;
  int32_t id = vykHttpCreateRequestWithURL(connectionId_, get ? VYK_HTTP_METHOD_GET : VYK_HTTP_METHOD_HEAD, url, 0);
  if (id < 0) return id;
  int32_t ret = vykHttpAddRequestHeader(id, "Accept-Encoding", "gzip", 0);
  if (ret < 0) {
    // A request whose header could not be added is deleted, so no request id is left behind.
    vykHttpDeleteRequest(id);
    return ret;
  }
  requestId_ = id;
  return 0;
}

int32_t Download::SendRequest() {
  int32_t ret = vykHttpSendRequest(requestId_, nullptr, 0);
  if (ret < 0) return ret;
  int32_t status = 0;
  ret = vykHttpGetStatusCode(requestId_, &status);
  if (ret < 0) return ret;
  // Only 200 succeeds. 503 is told apart as kErrUnavailable, and every other status gives
  // kErrStatus.
  if (status == 200) return 0;
  std::fprintf(stderr, "[UpdateChecker] vykHttpGetStatusCode() status code failed : %d\n", status);
  return status == 503 ? kErrUnavailable : kErrStatus;
}

int32_t Download::Recv(void* buffer, size_t length, size_t* count) {
  if (requestId_ <= 0) return kErrNoRequest;
  int32_t ret = vykHttpReadData(requestId_, buffer, length);
  if (ret < 0) return ret;
  *count = static_cast<size_t>(ret);
  return 0;
}

int32_t Download::GetContentLength(uint64_t* size) {
  int32_t kind = 0;
  uint64_t length = 0;
  int32_t ret = vykHttpGetResponseContentLength(requestId_, &kind, &length);
  if (ret < 0) return ret;
  // Kind 0 means a known length. Kind 2, or a chunked Transfer-Encoding header on a HEAD answer,
  // gives kErrChunked; anything else gives kErrNoLength.
  if (kind == 0) {
    *size = length;
    return 0;
  }
  if (kind == 2 || isChunked(requestId_)) return kErrChunked;
  return kErrNoLength;
}

int32_t Download::Abort() {
  if (requestId_ <= 0) return kErrNoRequest;
  return vykHttpAbortRequest(requestId_);
}

int32_t Download::DestroyRequest() {
  if (requestId_ <= 0) return kErrNoRequest;
  int32_t ret = vykHttpDeleteRequest(requestId_);
  // Cleared even when the delete fails, so a new request can still be created.
  requestId_ = 0;
  return ret < 0 ? ret : 0;
}

int32_t Download::Disconnect() {
  if (connectionId_ <= 0) return 0;
  int32_t ret = vykHttpDeleteConnection(connectionId_);
  connectionId_ = 0;
  return ret < 0 ? ret : 0;
}

// Torn down in reverse order of creation: template, HTTP context, TLS context. The ids go back to
// their empty values, so a second call does nothing.
void Download::httpFinalize() {
  if (templateId_ > 0) vykHttpDeleteTemplate(templateId_);
  templateId_ = 0;
  if (httpId_ > 0) vykHttpTerm(httpId_);
  httpId_ = -1;
  if (sslId_ > 0) vykSslTerm(sslId_);
  sslId_ = -1;
}

void Download::netFinalize() {
  if (poolId_ >= 0) vykNetPoolDestroy(poolId_);
  poolId_ = -1;
  if (netStarted_) vykNetTerm();
  netStarted_ = false;
}

// HTTP is ended before the network, since the HTTP context was built on the network pool.
void Download::Finalize() {
  httpFinalize();
  netFinalize();
}

}  // namespace vyk::Updater::Checker
