/*
 * Sends one status-update POST at a time over an HttpTransaction that this object owns. Start
 * checks and signs the request, then sends the head and the first part of the body. SendContent
 * streams the media bytes, and Finish sends the closing line, reads the reply and ends the
 * transaction. Calls must come in that order, and m_media, m_mediaSize and m_sent carry the state
 * between them. A text status goes whole as a form-encoded body inside Start; a media status is
 * multipart, and this file writes its boundary and part headers.
 */
#include <cstdio>
#include <new>

#include "abstract_storage/twitter/twitter_storage.h"

namespace AbstractStorage {

namespace {

constexpr int32_t kPost = 1;
constexpr const char* kMediaPath = "/1.1/statuses/update_with_media.json";
constexpr const char* kTextPath = "/1.1/statuses/update.json";
// This boundary also fixes kClosingLength: "\r\n--" plus these 32 characters plus "--" is 2+2+32+2
// = 38 bytes.
constexpr const char* kBoundary = "ABS_TWITTER_API_MUTIPARTBOUNDARY";

std::string plain(const String& s) { return std::string(s.data(), s.size()); }

// Text that could end the status part early or break out of the file
// name's quotes never goes into the body.
bool safeInBody(const String& status, const String& fileName) {
  if (status.find(String("--") + kBoundary) != String::npos) return false;
  return fileName.find_first_of("\r\n\"") == String::npos;
}

}  // namespace

TwitterAPI::~TwitterAPI() {
  if (m_transaction != nullptr) {
    m_transaction->Term();
    delete m_transaction;
  }
}

// The new transaction is created and initialised before the old one is dropped, so a failed Init
// leaves any held transaction in place. A failed allocation returns kErrorNoObject.
int32_t TwitterAPI::initHttp() {
  HttpTransaction* t = new (std::nothrow) HttpTransaction;
  if (t == nullptr) return kErrorNoObject;
  if (t->Init() != 0) {
    delete t;
    return kErrorRequestFailed;
  }
  // A request still held from an earlier failure ends first.
  if (m_transaction != nullptr) {
    m_transaction->Term();
    delete m_transaction;
  }
  m_transaction = t;
  return 0;
}

int32_t TwitterAPI::termHttp() {
  if (m_transaction == nullptr) return 0;
  // When Term fails, the transaction stays owned, so a later termHttp or the destructor tries
  // again.
  if (m_transaction->Term() != 0) return kErrorRequestFailed;
  delete m_transaction;
  m_transaction = nullptr;
  return 0;
}

int32_t TwitterAPI::SetAuthParam(const String& consumerKey, const String& consumerSecret, const String& token,
                                 const String& tokenSecret) {
  m_signer.Init(consumerKey.c_str(), consumerSecret.c_str(), token.c_str(), tokenSecret.c_str());
  return 0;
}

int32_t TwitterAPI::Start(const String& host, const String& status, const String& fileName, const String&,
                          int32_t mediaSize) {
  const bool media = mediaSize > 0;
  // These checks run before initHttp, so a refused argument leaves the transaction state
  // untouched.
  if (media && !safeInBody(status, fileName)) return kErrorBadArgument;
  // The sum is done in 64 bits and kept below 2^31, so m_contentLength and the uint32 casts below
  // cannot wrap.
  if (media && static_cast<uint64_t>(kHeadFixedLength) + kClosingLength + status.size() + fileName.size() +
                       static_cast<uint64_t>(mediaSize) >=
                   0x80000000ull)
    return kErrorBadArgument;
  int32_t rc = initHttp();
  if (rc < 0) return rc;
  m_media = media;
  m_sent = 0;
  m_mediaSize = media ? static_cast<uint32_t>(mediaSize) : 0;
  m_url = "https://" + host + (media ? kMediaPath : kTextPath);
  HeaderMap headers;
  String body;
  if (media) {
    const String dash = String("--") + kBoundary + "\r\n";
    body = dash + "Content-Disposition: form-data; name=\"status\"\r\n\r\n" + status + "\r\n" + dash +
           "Content-Type: application/octet-stream\r\n"
           "Content-Disposition: form-data; name=\"media[]\"; filename=\"" +
           fileName + "\"\r\n\r\n";
    // Multipart fields are not signed: the Authorization header covers an empty parameter map. The
    // text request below signs its status parameter instead.
    const std::string auth = m_signer.GetAuthorizeHeader("POST", m_url.c_str(), OAuth10A::ParamMap());
    headers["Authorization"] = String(auth.data(), auth.size());
    headers["Content-Type"] = String("multipart/form-data; boundary=") + kBoundary;
    // Announced length is the head built here, plus the media still to come, plus the closing
    // line. For example, a 300-byte head with 1000 media bytes announces 1338.
    m_contentLength = static_cast<uint32_t>(body.size()) + m_mediaSize + kClosingLength;
  } else {
    OAuth10A::ParamMap request;
    request["status"] = plain(status);
    const std::string auth = m_signer.GetAuthorizeHeader("POST", m_url.c_str(), request);
    headers["Accept"] = "*/*";
    headers["Authorization"] = String(auth.data(), auth.size());
    headers["Content-Type"] = "application/x-www-form-urlencoded";
    const std::string form = "status=" + OAuth10A::FormEncode(request["status"].c_str());
    body.assign(form.data(), form.size());
    m_contentLength = static_cast<uint32_t>(body.size());
  }
  // Only the head goes now. For media, the file bytes follow through SendContent and the closing
  // line through Finish.
  rc = m_transaction->SendHttpRequest(m_url, kPost, headers, m_contentLength);
  if (rc >= 0) rc = m_transaction->SendData(body.data(), static_cast<uint32_t>(body.size()));
  if (rc < 0) {
    // After any failure no transaction is held, so SendContent and Finish then return
    // kErrorRequestFailed.
    termHttp();
    return rc;
  }
  return 0;
}

int32_t TwitterAPI::SendContent(const void* data, int32_t size) {
  if (m_transaction == nullptr) return kErrorRequestFailed;
  // The 64-bit sum keeps m_sent + size from wrapping. With m_mediaSize 1000 and m_sent 900, a
  // 200-byte chunk is refused whole and nothing is sent.
  if (size < 0 || !m_media || static_cast<uint64_t>(m_sent) + static_cast<uint32_t>(size) > m_mediaSize)
    return kErrorBadArgument;
  const int32_t rc = m_transaction->SendData(data, static_cast<uint32_t>(size));
  if (rc < 0) {
    std::printf("[TwitterAPI]SendData() error: 0x%08X\n", static_cast<unsigned>(rc));
    return rc;
  }
  // Only chunks the transaction accepted are counted. A failed chunk leaves m_sent unchanged and
  // the transaction still held.
  m_sent += static_cast<uint32_t>(size);
  return 0;
}

int32_t TwitterAPI::Finish(int32_t* status, String& body) {
  if (m_transaction == nullptr) return kErrorRequestFailed;
  if (m_media) {
    // A body shorter than announced would leave the service waiting.
    if (m_sent != m_mediaSize) {
      termHttp();
      return kErrorRequestFailed;
    }
    // This line is kClosingLength bytes long, so the total sent equals m_contentLength once m_sent
    // has reached m_mediaSize.
    const String closing = String("\r\n--") + kBoundary + "--";
    if (m_transaction->SendData(closing.data(), static_cast<uint32_t>(closing.size())) < 0) return -1;
  }
  String header;
  int32_t httpStatus = 0;
  const int32_t rc = m_transaction->ReceiveResponse(header, httpStatus, body);
  // The HTTP status is passed out even when receiving fails.
  if (status != nullptr) *status = httpStatus;
  if (rc < 0) {
    std::printf("ERROR:[ReceiveResponse](0x%08x)\n", static_cast<unsigned>(rc));
    termHttp();
    return rc;
  }
  // This returns termHttp's result, which is 0 even for a non-200 status, so the caller must check
  // *status.
  return termHttp();
}

}  // namespace AbstractStorage
