/*
 * Builds and sends Graph requests for the storage classes, with at most one HttpTransaction per
 * FacebookAPI object. Each call first checks its path ids and texts. It then builds the URL from a
 * host read from an environment variable, followed by the percent-escaped token and options, and
 * creates, uses and ends the transaction. An upload splits this into StartUpload (request line and
 * multipart head), SendContent calls and FinishUpload (closing boundary and reply). While
 * m_transaction is set, new requests answer kErrorAlreadyDone.
 */
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "abstract_storage/facebook/facebook_storage.h"
#include "http/vyk_http.h"

namespace AbstractStorage {

namespace {

constexpr int32_t kGet = 0;
constexpr int32_t kPost = 1;
constexpr const char* kGraphSetting = "VYK_FACEBOOK_GRAPH_HOST";
constexpr const char* kVideoSetting = "VYK_FACEBOOK_VIDEO_HOST";
constexpr const char* kVideoTarget = "me/videos";
constexpr const char* kBoundaryLine = "--AaB03x\r\n";
constexpr const char* kDelimiter = "--AaB03x";
constexpr const char* kClosingLine = "\r\n--AaB03x--";
// The largest total that still fits the signed 32-bit m_uploadContentLength.
constexpr int64_t kMaxContentLength = 0x7fffffffll;

// The endpoint's base URL, or false (with one line naming the setting the
// first time) when the setting has no value.
bool endpoint(const char* setting, std::atomic<bool>& logged, String& url) {
  const char* host = std::getenv(setting);
  // exchange lets only the first caller that sets the flag print, so each flag logs once per
  // process.
  if (host == nullptr || *host == '\0') {
    if (!logged.exchange(true)) std::printf("[AbstractStorage:FacebookAPI] endpoint host not set: %s\n", setting);
    return false;
  }
  url = "https://";
  url += host;
  return true;
}

// Separate flags, so a missing graph host and a missing video host are each reported once.
std::atomic<bool> g_graphLogged{false};
std::atomic<bool> g_videoLogged{false};

// Appends the percent-encoded value; 0 or the escape's code.
int32_t appendEscaped(String& out, const String& value, const char* what, bool upload) {
  // A sizing call with a null buffer fills need; the buffer gets one byte more for the terminator.
  size_t need = 0;
  int32_t rc = vykHttpUriEscape(nullptr, &need, 0, value.c_str());
  if (rc < 0) return rc;
  char* buffer = static_cast<char*>(std::malloc(need + 1));
  if (buffer == nullptr) {
    if (upload) std::printf("[AbstractStorage:FacebookAPI]%s ERROR NOMEM (%s urlencode)\n", "StartUpload", what);
    // On out of memory the result is kErrorNoObject; only upload calls log it.
    return kErrorNoObject;
  }
  rc = vykHttpUriEscape(buffer, nullptr, need + 1, value.c_str());
  if (rc < 0) {
    // The value itself stays out of the log: it may be a token.
    if (upload) std::printf("[AbstractStorage:FacebookAPI]%s error vykHttpUriEscape (%#x)\n", "StartUpload", rc);
    std::free(buffer);
    return rc;
  }
  // out is appended to only on success; on any failure it keeps what it had.
  out += buffer;
  std::free(buffer);
  return 0;
}

}  // namespace

// Accepts only ASCII letters, digits and '_', and rejects an empty id. For example "me" passes and
// "me/albums" fails at the slash.
bool facebookIdValid(const String& id) {
  if (id.empty()) return false;
  for (char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

// A request path: ids joined by "/".
static bool pathValid(const String& path) {
  // The path is split at each '/', and every segment must be a valid id. An empty segment
  // therefore fails: "me/videos" checks "me" and "videos", while "me/" fails on its empty tail.
  size_t start = 0;
  for (;;) {
    const size_t slash = path.find('/', start);
    if (!facebookIdValid(path.substr(start, slash == String::npos ? String::npos : slash - start))) return false;
    if (slash == String::npos) return true;
    start = slash + 1;
  }
}

bool facebookPartTextValid(const String& text, bool quoted) {
  // The boundary text anywhere would end the part early. Quoted values go inside a quoted header
  // parameter, so they also may not hold CR, LF or '"'.
  if (text.find(kDelimiter) != String::npos) return false;
  if (quoted && text.find_first_of("\r\n\"") != String::npos) return false;
  return true;
}

// A transaction still open, such as an upload never finished, is ended and freed here.
FacebookAPI::~FacebookAPI() {
  if (m_transaction != nullptr) {
    m_transaction->Term();
    delete m_transaction;
  }
}

// m_transaction is set only after Init succeeds; a transaction whose Init fails is deleted at
// once.
int32_t FacebookAPI::initHttp() {
  HttpTransaction* t = new (std::nothrow) HttpTransaction;
  if (t == nullptr) return kErrorNoObject;
  if (t->Init() != 0) {
    delete t;
    return kErrorRequestFailed;
  }
  m_transaction = t;
  return 0;
}

int32_t FacebookAPI::termHttp() {
  if (m_transaction == nullptr) return 0;
  // If Term fails, the transaction is kept and m_transaction stays set.
  if (m_transaction->Term() != 0) return kErrorRequestFailed;
  delete m_transaction;
  m_transaction = nullptr;
  return 0;
}

// A failed step: the request ends, the transaction goes when it can.
int32_t FacebookAPI::endRequest() {
  // termHttp's own result is dropped; the caller always sees kErrorRequestFailed.
  termHttp();
  return kErrorRequestFailed;
}

int32_t FacebookAPI::request(const String& url, int32_t method, const HeaderMap& headers, const String& body,
                             int32_t* status, String& reply) {
  // Each call uses a fresh transaction. The body length is declared before the body is sent whole.
  // status is written only once a reply has arrived, and the result is termHttp's.
  int32_t rc = initHttp();
  if (rc != 0) return rc;
  if (m_transaction->SendHttpRequest(url, method, headers, static_cast<uint32_t>(body.size())) < 0 ||
      m_transaction->SendData(body.data(), static_cast<uint32_t>(body.size())) < 0) {
    return endRequest();
  }
  String header;
  int32_t code = 0;
  if (m_transaction->ReceiveResponse(header, code, reply) < 0) return endRequest();
  if (status != nullptr) *status = code;
  return termHttp();
}

int32_t FacebookAPI::GetObjectProperties(const String& token, const String& object, int32_t* status, String& body) {
  if (m_transaction != nullptr) return kErrorAlreadyDone;
  if (!pathValid(object)) return kErrorBadArgument;
  return absGuard([&] {
    String url;
    if (!endpoint(kGraphSetting, g_graphLogged, url)) return kErrorRequestFailed;
    url += "/" + object + "?access_token=";
    int32_t rc = appendEscaped(url, token, "access_token", false);
    if (rc < 0) return rc;
    return request(url, kGet, HeaderMap(), String(), status, body);
  });
}

int32_t FacebookAPI::CreateAlbum(const String& token, const String& owner, const String& name,
                                 const String& message, const String& privacy, int32_t* status, String& body) {
  if (m_transaction != nullptr) return kErrorAlreadyDone;
  if (!facebookIdValid(owner)) return kErrorBadArgument;
  return absGuard([&] {
    String url;
    if (!endpoint(kGraphSetting, g_graphLogged, url)) return kErrorRequestFailed;
    url += "/" + owner + "/albums?access_token=";
    int32_t rc = appendEscaped(url, token, "access_token", false);
    // Each later step runs only while rc is 0, so the first failure's code is the one returned. An
    // empty privacy value is left out of the URL.
    if (rc == 0 && !privacy.empty()) {
      url += "&privacy=";
      rc = appendEscaped(url, privacy, "privacy", false);
    }
    String form = "name=";
    if (rc == 0) rc = appendEscaped(form, name, "name", false);
    if (rc == 0) {
      form += "&message=";
      rc = appendEscaped(form, message, "message", false);
    }
    if (rc < 0) return rc;
    HeaderMap headers;
    headers["Content-type"] = "application/x-www-form-urlencoded";
    return request(url, kPost, headers, form, status, body);
  });
}

int32_t FacebookAPI::StartUpload(const String& token, const String& target, const String& contentType,
                                 const String& fileName, int32_t fileSize, const String& title, const String& text,
                                 const String& privacy, uint64_t* contentLength) {
  if (m_transaction != nullptr) return kErrorAlreadyDone;
  // Ids only in the path; nothing in the body may end its part early.
  if (!pathValid(target) || fileSize < 0 || !facebookPartTextValid(text, false) ||
      !facebookPartTextValid(fileName, true) || !facebookPartTextValid(contentType, true)) {
    return kErrorBadArgument;
  }
  return absGuard([&] {
    // Only the video target goes to the video host and carries a title; any other target goes to
    // the graph host.
    const bool video = target == kVideoTarget;
    String url;
    if (!endpoint(video ? kVideoSetting : kGraphSetting, video ? g_videoLogged : g_graphLogged, url))
      return kErrorRequestFailed;
    url += "/" + target + "?access_token=";
    int32_t rc = appendEscaped(url, token, "access_token", true);
    if (rc == 0 && video) {
      url += "&title=";
      rc = appendEscaped(url, title, "title", true);
    }
    if (rc == 0 && !privacy.empty()) {
      url += "&privacy=";
      rc = appendEscaped(url, privacy, "privacy", true);
    }
    if (rc < 0) return rc;

    // The head holds a boundary, the description or message part, a second boundary and the
    // headers of the source part. The file bytes follow through SendContent, then FinishUpload
    // sends kClosingLine.
    String head = kBoundaryLine;
    head += video ? "Content-Disposition: form-data; name=\"description\"\r\n"
                  : "Content-Disposition: form-data; name=\"message\"\r\n";
    head += "\r\n" + text + "\r\n" + kBoundaryLine;
    head += "Content-Disposition: post-data; name=\"source\"; filename=\"" + fileName + "\"\r\n";
    head += "Content-Type: " + contentType + "\r\n";
    head += "Content-Transfer-Encoding: binary\r\n\r\n";
    // The length goes out as a signed 32-bit count: refuse what wraps.
    const int64_t total = static_cast<int64_t>(head.size()) + fileSize + static_cast<int64_t>(std::strlen(kClosingLine));
    if (total > kMaxContentLength) return kErrorBadArgument;

    rc = initHttp();
    if (rc != 0) return rc;
    HeaderMap headers;
    headers["Content-type"] = "multipart/form-data, boundary=AaB03x";
    // The declared length counts file bytes not yet sent, so the transaction stays open in
    // m_transaction for SendContent.
    if (m_transaction->SendHttpRequest(url, kPost, headers, static_cast<uint32_t>(total)) < 0 ||
        m_transaction->SendData(head.data(), static_cast<uint32_t>(head.size())) < 0) {
      return endRequest();
    }
    // This cast cannot wrap, because total was checked against INT32_MAX above.
    m_uploadContentLength = static_cast<int32_t>(total);
    if (contentLength != nullptr) *contentLength = static_cast<uint64_t>(static_cast<int64_t>(m_uploadContentLength));
    return 0;
  });
}

int32_t FacebookAPI::SendContent(const void* data, int32_t size) {
  if (m_transaction == nullptr) return kErrorRequestFailed;
  // A null pointer is accepted only together with size 0.
  if (size < 0 || (data == nullptr && size > 0)) return kErrorBadArgument;
  const int32_t rc = m_transaction->SendData(data, static_cast<uint32_t>(size));
  if (rc < 0) {
    std::printf("[FacebookAPI]SendData() error: 0x%08X\n", static_cast<unsigned>(rc));
    return rc;
  }
  return 0;
}

int32_t FacebookAPI::FinishUpload(int32_t* status, String& body) {
  // Without a StartUpload there is no transaction, and the answer is kErrorRequestFailed.
  if (m_transaction == nullptr) return kErrorRequestFailed;
  return absGuard([&] {
    if (m_transaction->SendData(kClosingLine, static_cast<uint32_t>(std::strlen(kClosingLine))) < 0)
      return endRequest();
    String header;
    int32_t code = 0;
    if (m_transaction->ReceiveResponse(header, code, body) < 0) return endRequest();
    if (status != nullptr) *status = code;
    return termHttp();
  });
}

}  // namespace AbstractStorage
