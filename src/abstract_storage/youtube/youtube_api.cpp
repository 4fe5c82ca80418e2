#include <strings.h>

#include <charconv>
#include <cstdlib>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "abstract_storage/youtube/youtube_storage.h"
#include "http/vyk_http.h"

namespace AbstractStorage {

namespace {

constexpr int32_t kPost = 1;
constexpr int32_t kPut = 4;
constexpr int32_t kStatusOk = 200;
constexpr int32_t kStatusResumeIncomplete = 308;
constexpr const char* kUploadPath = "/upload/youtube/v3/videos?uploadType=resumable&part=snippet";

String decimal(uint64_t n) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(n));
  return String(buf);
}

String bearer(const String& token) { return "Bearer " + token; }

// JSON string contents: quotation mark, reverse solidus and control
// characters escaped.
void appendEscaped(String& out, const String& text) {
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
}

// A header's value from the response header text; false when absent.
bool headerValue(const String& header, const char* name, String& value) {
  const char* v = nullptr;
  uint32_t length = 0;
  const int32_t rc = vykHttpParseResponseHeader(header.c_str(), static_cast<uint32_t>(header.size()), name, &v, &length);
  if (rc < 0) return false;
  value.assign(v != nullptr ? v : "", v != nullptr ? length : 0);
  return true;
}

// Scheme, host and port of a URL as the HTTP client reads them; false for
// a text without a scheme and an authority.
bool urlServer(const std::string& url, std::string& scheme, std::string& host, uint16_t& port) {
  size_t need = 0;
  if (vykHttpUriParse(nullptr, url.c_str(), nullptr, &need, 0) < 0) return false;
  std::vector<char> pool(need);
  VykHttpUriParts parts{};
  if (vykHttpUriParse(&parts, url.c_str(), pool.data(), nullptr, need) < 0 || parts.opaque != 0) return false;
  if (parts.scheme == nullptr || parts.hostname == nullptr) return false;
  scheme = parts.scheme;
  host = parts.hostname;
  port = parts.port;
  return true;
}

// The bearer token goes to the configured upload host over TLS, and
// nowhere else: an upload location, whether the service's reply or a saved
// form on disk names it, is used only when it is https on that host.
bool onUploadHost(const String& location) {
  const char* configured = std::getenv("VYK_YOUTUBE_UPLOAD_HOST");
  if (configured == nullptr || *configured == '\0') return false;
  std::string wantScheme, wantHost, scheme, host;
  uint16_t wantPort = 0, port = 0;
  if (!urlServer("https://" + std::string(configured) + "/", wantScheme, wantHost, wantPort)) return false;
  if (!urlServer(std::string(location.data(), location.size()), scheme, host, port)) return false;
  return strcasecmp(scheme.c_str(), "https") == 0 && strcasecmp(host.c_str(), wantHost.c_str()) == 0 &&
         port == wantPort;
}

// The one Range answer a resume can go on from: "bytes=0-N" (the unit in
// any case, white space around the value), N the last byte the service
// holds.  Anything else, another range or several, would make the resume
// skip bytes the service lacks.
bool heldPrefix(const String& header, uint64_t& last) {
  size_t begin = 0, end = header.size();
  while (begin < end && (header[begin] == ' ' || header[begin] == '\t')) ++begin;
  while (end > begin && (header[end - 1] == ' ' || header[end - 1] == '\t')) --end;
  constexpr size_t kUnit = 8;  // "bytes=0-"
  if (end - begin <= kUnit || strncasecmp(header.data() + begin, "bytes=", 6) != 0 ||
      header.compare(begin + 6, 2, "0-") != 0)
    return false;
  const char* digits = header.data() + begin + kUnit;
  const char* stop = header.data() + end;
  if (*digits < '0' || *digits > '9') return false;
  auto [p, ec] = std::from_chars(digits, stop, last);
  return ec == std::errc() && p == stop;
}

bool refuseLocation(const String& location) {
  if (onUploadHost(location)) return false;
  std::printf("[YoutubeAPI] upload location refused: not https on the upload host\n");
  return true;
}

}  // namespace

YoutubeAPI::~YoutubeAPI() {
  if (m_transaction != nullptr) {
    m_transaction->Term();
    delete m_transaction;
  }
}

int32_t YoutubeAPI::SetAccessToken(const String& token) {
  m_accessToken = token;
  return 0;
}

int32_t YoutubeAPI::initHttp() {
  HttpTransaction* t = new (std::nothrow) HttpTransaction;
  if (t == nullptr) return kErrorNoObject;
  if (t->Init() != 0) {
    delete t;
    return kErrorRequestFailed;
  }
  if (m_transaction != nullptr) termHttp();
  m_transaction = t;
  return 0;
}

int32_t YoutubeAPI::termHttp() {
  if (m_transaction == nullptr) return 0;
  if (m_transaction->Term() != 0) return kErrorRequestFailed;
  delete m_transaction;
  m_transaction = nullptr;
  return 0;
}

int32_t YoutubeAPI::Suspend() { return termHttp(); }

int32_t YoutubeAPI::createUploadParamJson(const String& title, const String& description, const String& categoryId,
                                          const String& keyword, String& body) {
  body = "{\"snippet\": {\"title\": \"";
  appendEscaped(body, title);
  body += "\",\"description\": \"";
  appendEscaped(body, description);
  body += "\",\"tags\": [\"";
  appendEscaped(body, keyword);
  body += "\"],\"categoryId\":" + categoryId + "}}";
  return 0;
}

int32_t YoutubeAPI::GetUploadLocation(const String& contentType, uint32_t size, const String& title,
                                      const String& description, const String& categoryId, const String& keyword,
                                      String& location) {
  const char* host = std::getenv("VYK_YOUTUBE_UPLOAD_HOST");
  if (host == nullptr || *host == '\0') return kErrorRequestFailed;
  const String url = "https://" + String(host) + kUploadPath;
  m_contentLength = size;
  m_contentType = contentType;
  HeaderMap headers;
  headers["Authorization"] = bearer(m_accessToken);
  headers["Content-Type"] = "application/json";
  headers["X-Upload-Content-Length"] = decimal(size);
  headers["X-Upload-Content-Type"] = contentType;
  String body;
  createUploadParamJson(title, description, categoryId, keyword, body);

  int32_t rc = initHttp();
  if (rc < 0) {
    std::printf("%s:%d[%d]\n", "GetUploadLocation", 116, rc);
    return kErrorRequestFailed;
  }
  rc = m_transaction->SendHttpRequest(url, kPost, headers, static_cast<uint32_t>(body.size()));
  if (rc < 0) {
    std::printf("%s:%d[%d]\n", "GetUploadLocation", 123, rc);
    termHttp();
    return kErrorRequestFailed;
  }
  rc = m_transaction->SendData(body.data(), static_cast<uint32_t>(body.size()));
  if (rc < 0) {
    std::printf("%s:%d[%d]\n", "GetUploadLocation", 131, rc);
    termHttp();
    return kErrorRequestFailed;
  }
  String header, reply;
  int32_t status = 0;
  rc = m_transaction->ReceiveResponse(header, status, reply);
  if (rc < 0 || status != kStatusOk) {
    std::printf("%s:%d[%d][%d]\n[\n%s\n]\n", "GetUploadLocation", 142, rc, status, reply.c_str());
    termHttp();
    return kErrorRequestFailed;
  }
  if (!headerValue(header, "Location", location)) {
    std::printf("%s:%d[%d]\n", "GetUploadLocation", 152, rc);
    termHttp();
    return -1;
  }
  termHttp();
  return 0;
}

int32_t YoutubeAPI::Start(const String& location) {
  m_answered = false;
  if (refuseLocation(location)) return kErrorRequestFailed;
  const int32_t rc = initHttp();
  if (rc < 0) return rc;
  HeaderMap headers;
  headers["Authorization"] = bearer(m_accessToken);
  headers["Content-Type"] = m_contentType;
  if (m_transaction->SendHttpRequest(location, kPut, headers, m_contentLength) < 0) {
    termHttp();
    return kErrorRequestFailed;
  }
  m_sent = 0;
  return 0;
}

int32_t YoutubeAPI::SendContent(const void* data, int32_t size) {
  if (m_transaction == nullptr) return kErrorRequestFailed;
  const int32_t rc = m_transaction->SendData(data, static_cast<uint32_t>(size));
  if (rc < 0) {
    std::printf("[YoutubeAPI]SendData() error: 0x%08X\n", static_cast<unsigned>(rc));
    return rc;
  }
  m_sent += static_cast<uint32_t>(size);
  return 0;
}

int32_t YoutubeAPI::Resume(String& location, int64_t* position, uint32_t size, const String& contentType) {
  m_answered = false;
  if (refuseLocation(location)) return kErrorRequestFailed;
  int32_t rc = initHttp();
  if (rc < 0) return rc;
  m_contentLength = size;
  m_contentType = contentType;
  HeaderMap query;
  query["Authorization"] = bearer(m_accessToken);
  query["Content-Range"] = "bytes */" + decimal(size);
  // The status query: an empty PUT naming the size alone.
  auto sendQuery = [&]() -> int32_t {
    if (m_transaction->SendHttpRequest(location, kPut, query, 0) < 0) return kErrorRequestFailed;
    const int32_t sent = m_transaction->SendData(nullptr, 0);
    if (sent < 0) {
      std::printf("[YoutubeAPI]SendData() error: 0x%08X\n", static_cast<unsigned>(sent));
      return kErrorRequestFailed;
    }
    return 0;
  };
  if (sendQuery() != 0) {
    termHttp();
    return kErrorRequestFailed;
  }
  String header, reply;
  int32_t status = 0;
  if (m_transaction->ReceiveResponse(header, status, reply) < 0) {
    termHttp();
    return kErrorRequestFailed;
  }
  if (status == kStatusOk) {
    // Every byte is there (the last upload's reply was lost): this answer
    // ends the upload, and the caller has nothing left to send.
    rc = termHttp();
    if (rc != 0) return rc;
    m_answered = true;
    m_answerStatus = status;
    m_answerBody.swap(reply);
    m_sent = size;
    *position = size;
    return 0;
  }
  if (status != kStatusResumeIncomplete) {
    std::printf("[YOUTUBE UPLOAD RESUME]Stattus Can't Update --- httpres(%d)\n", status);
    termHttp();
    return kErrorAlreadyDone;
  }
  // The next byte the service lacks: one past the last it names.
  uint64_t next = 0;
  String range;
  if (headerValue(header, "Range", range)) {
    uint64_t last = 0;
    if (!heldPrefix(range, last) || last >= size) {
      std::printf("[YOUTUBE UPLOAD RESUME]Range not usable\n");
      termHttp();
      return kErrorAlreadyDone;
    }
    next = last + 1;
  }
  if (next == size) {
    // Every byte is there but the upload is not final yet: no byte is left
    // for a continuation, so the status query goes once more, now sent,
    // and Close reads its answer as the final reply.
    if (sendQuery() != 0) {
      termHttp();
      return kErrorRequestFailed;
    }
    m_sent = size;
    *position = size;
    return 0;
  }
  HeaderMap headers;
  headers["Authorization"] = bearer(m_accessToken);
  headers["Content-Range"] = "bytes " + decimal(next) + "-" + decimal(size - 1ull) + "/" + decimal(size);
  headers["Content-Type"] = m_contentType;
  if (m_transaction->SendHttpRequest(location, kPut, headers, static_cast<uint32_t>(size - next)) < 0) {
    termHttp();
    return kErrorRequestFailed;
  }
  m_sent = static_cast<uint32_t>(next);
  *position = static_cast<int64_t>(next);
  return 0;
}

int32_t YoutubeAPI::Finish(int32_t* status, String& body) {
  if (m_answered) {
    m_answered = false;
    *status = m_answerStatus;
    body.swap(m_answerBody);
    return 0;
  }
  if (m_transaction == nullptr) return kErrorRequestFailed;
  String header;
  const int32_t rc = m_transaction->ReceiveResponse(header, *status, body);
  if (rc < 0) {
    std::printf("ERROR:[ReceiveResponse](0x%08x)\n", static_cast<unsigned>(rc));
    termHttp();
    return rc;
  }
  return termHttp();
}

}  // namespace AbstractStorage
