// Finding the push server.  The base URL comes from the
// application-server-management service, whose host is built from
// settings and the server environment; the server address comes from
// below that base URL with the user's bearer token, so a base URL is
// accepted only as https with a host.  Neither the token nor the
// "Authorization" value is ever logged.
#include <string.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <strings.h>

#include "http/vyk_http.h"
#include "ozm/libsrc/ozm_common/ozmext/http/http_check.h"
#include "ozm/libsrc/ozm_common/ozmext/json/ozm_json.h"
#include "ozm/wyx_core/ozm_push/core/ozm_push_core.h"
#include "ozm/wyx_core/ozm_push/core/ozm_push_net.h"
#include "ozm/wyx_core/ozm_push/core/ozm_push_packet.h"
#include "ozm/wyx_core/ozm_push/core/ozm_push_server_addr.h"
#include "ozm/wyx_core/ozm_push/push_result.h"

// Each message starts with the component tag and the logging function's name, for example
// "[OzmPushServerAddr\t] CheckBaseUrl() base URL refused: ...".
#define PUSH_DISCOVERY_LOG(fmt, ...) std::printf("[%s\t] %s() " fmt, "OzmPushServerAddr", __func__, ##__VA_ARGS__)

namespace vyk::ozm::push {

namespace {

// Room for the whole base-URL request URL and its terminating zero; SendRequest refuses a longer
// URL rather than sending it cut.
constexpr size_t kUrlSize = 128;
// Size of each read of the base-URL reply body; a longer body is parsed in several chunks.
constexpr uint32_t kReadSize = 1024;
// Handed back as the retry interval only when no reply parser was created, for example when the
// status code could not be read.
constexpr uint32_t kDefaultRetryIntervalSec = 60;
// Names of environment variables read through HostSetting; the request's host is the prefix, the
// environment name and the domain joined with nothing between them.
constexpr char kAsmHostPrefix[] = "VYK_OZM_ASM_HOST_PREFIX";
constexpr char kAsmHostDomain[] = "VYK_OZM_ASM_HOST_DOMAIN";

// Base-URL reply: an object with "url".
constexpr JsonDefRow kBaseUrlRoot[] = {{kJsonRowMember, nullptr, 1}, {0, nullptr, 0}};
// kBaseUrlMembers sits at index 1 of kBaseUrlLevels, so "url" reaches the parser's onObjectValue
// as level 1, row 0; each table ends in an all-zero row.
constexpr JsonDefRow kBaseUrlMembers[] = {{kJsonRowMember, "url", 0}, {0, nullptr, 0}};
constexpr const JsonDefRow* kBaseUrlLevels[] = {kBaseUrlRoot, kBaseUrlMembers};
constexpr JsonDef kBaseUrlDef = {kBaseUrlLevels, 2};

// Server-address reply: "fqdn", or "error" with "code", "message" and
// "retryInterval".
constexpr JsonDefRow kAddrRoot[] = {{kJsonRowMember, nullptr, 1}, {0, nullptr, 0}};
// The parser matches by position: "fqdn" is level 1 row 0, "code" is level 2 row 0 and
// "retryInterval" level 2 row 2, so reordering rows changes what is read; "message" is accepted
// but never used.
constexpr JsonDefRow kAddrMembers[] = {{kJsonRowMember, "fqdn", 0}, {kJsonRowMember, "error", 1}, {0, nullptr, 0}};
constexpr JsonDefRow kAddrError[] = {
    {kJsonRowMember, "code", 0}, {kJsonRowMember, "message", 0}, {kJsonRowMember, "retryInterval", 0}, {0, nullptr, 0}};
constexpr const JsonDefRow* kAddrLevels[] = {kAddrRoot, kAddrMembers, kAddrError};
constexpr JsonDef kAddrDef = {kAddrLevels, 3};

// True only the first time a name is passed in the process, so each missing setting is logged once
// however often a URL is built; the static mutex lets several threads call it.
bool FirstReport(const char* name) {
  static std::mutex lock;
  static std::set<std::string> reported;
  std::lock_guard<std::mutex> held(lock);
  return reported.insert(name).second;
}

// An empty value counts as unset, and either way the caller gets nullptr.
const char* HostSetting(const char* name) {
  const char* value = std::getenv(name);
  if (value != nullptr && value[0] != '\0') return value;
  if (FirstReport(name)) PUSH_DISCOVERY_LOG("%s is not set: no host for the push service's base URL\n", name);
  return nullptr;
}

// Only an https URL with a host may carry the user's token.
int32_t CheckBaseUrl(const char* url) {
  // Refuses a parse failure, an opaque URI such as a "mailto:" form, any scheme other than https
  // in any letter case, and a missing or empty host.
  HttpUri uri(vykOzmPushMemoryGetAllocatorEx());
  const int32_t ret = HttpUri::Parse(&uri, url);
  if (ret < 0 || uri.opaque || uri.scheme == nullptr || strcasecmp(uri.scheme, "https") != 0 ||
      uri.hostname == nullptr || uri.hostname[0] == '\0') {
    PUSH_DISCOVERY_LOG("base URL refused: not https with a host\n");
    return kPushErrorUnsafeBaseUrl;
  }
  return 0;
}

// A buffer of the push heap, freed when the holder goes.
class HeapBuffer {
 public:
  // The push heap may return null, so every user checks Get() before writing to it.
  explicit HeapBuffer(size_t size) : m_data(static_cast<char*>(_vykOzmPushMallocImpl(size))) {}
  ~HeapBuffer() { _vykOzmPushFreeImpl(m_data); }
  HeapBuffer(const HeapBuffer&) = delete;
  HeapBuffer& operator=(const HeapBuffer&) = delete;
  char* Get() const { return m_data; }

 private:
  char* m_data;
};

}  // namespace

// ---------------------------------------------------------------------------
// ServiceBaseUrl and ServerAddr

ServiceBaseUrl::~ServiceBaseUrl() { Clear(); }

// The copy is made before Clear, so on allocation failure the old URL stays, and passing the
// current GetStr() back in works because the old text is freed only after it was copied.
int32_t ServiceBaseUrl::SetServiceBaseUrlStr(const char* text) {
  if (text == nullptr) return kPushErrorInvalidArgument;
  char* copy = _vykOzmPushStrdupImpl(text);
  if (copy == nullptr) return kPushErrorOutOfMemory;
  Clear();
  m_url = copy;
  return 0;
}

// Nulling the pointer keeps a later Clear or the destructor from freeing the same text again.
void ServiceBaseUrl::Clear() {
  _vykOzmPushFreeImpl(m_url);
  m_url = nullptr;
}

ServerAddr::~ServerAddr() { Take(nullptr); }

// Takes ownership of host; the destructor's Take(nullptr) frees the last one held.
void ServerAddr::Take(char* host) {
  _vykOzmPushFreeImpl(m_host);
  m_host = host;
}

// ---------------------------------------------------------------------------
// Base URL

class GetServiceBaseUrlTrans::Parser : public JsonParser, private JsonParser::EventHandler {
 public:
  Parser() : JsonParser(vykOzmPushMemoryGetAllocator()) {}
  // The parser owns the ServiceBaseUrl built from the reply until it is deleted.
  ~Parser() override { delete m_url; }

  int32_t Init() { return JsonParser::Init(&kBaseUrlDef, this); }

  int32_t GetResult(ServiceBaseUrl* out) {
    // No base URL when the reply had no string "url" member; out gets its own copy, the parser
    // keeps its holder.
    if (m_url == nullptr || m_url->GetStr() == nullptr) return kPushErrorNoBaseUrl;
    return out->SetServiceBaseUrlStr(m_url->GetStr());
  }

 private:
  // Members other than "url" return 0 so they are skipped without failing the parse; a non-string
  // "url" fails it, and a repeated "url" replaces the earlier one only after the new copy was
  // made.
  int onObjectValue(uint32_t level, uint32_t rowIndex, const char*, ValueType type, const char* text) override {
    if (level != 1 || rowIndex != 0) return 0;
    if (type != VALUE_STRING) return kPushErrorBadValue;
    auto* url = new (*vykOzmPushMemoryGetAllocator()) ServiceBaseUrl();
    if (url == nullptr) return kPushErrorOutOfMemory;
    const int32_t ret = url->SetServiceBaseUrlStr(text);
    if (ret < 0) {
      delete url;
      return ret;
    }
    delete m_url;
    m_url = url;
    return 0;
  }

  ServiceBaseUrl* m_url = nullptr;
};

GetServiceBaseUrlTrans::GetServiceBaseUrlTrans(OzmHttpClient* client, const OzmOnlineId& onlineId)
    : OzmHttpTrans(client, onlineId), m_client(client) {}

int32_t GetServiceBaseUrlTrans::SendRequest(Handle* handle, const char* serviceName) {
  if (serviceName == nullptr || m_client == nullptr) return kPushErrorInvalidArgument;
  HeapBuffer url(kUrlSize);
  if (url.Get() == nullptr) return kPushErrorOutOfMemory;
  OzmEnv env{};
  int32_t ret = OzmEnv::GetOzmEnv(&env);
  if (ret < 0) return ret;
  const char* prefix = HostSetting(kAsmHostPrefix);
  const char* domain = HostSetting(kAsmHostDomain);
  if (prefix == nullptr || domain == nullptr) return kPushErrorTooLong;
  // A URL that does not fit is not sent cut: its host or path would differ.
  const int n = std::snprintf(url.Get(), kUrlSize, "https://%s%s%s/asm/v1/apps/%s/baseUrls/%s", prefix, env.name,
                              domain, "me", serviceName);
  // snprintf returns the length it wanted, so a 128-character URL gives n == 128 and is refused
  // because its terminating zero would not fit.
  if (n < 0 || static_cast<size_t>(n) >= kUrlSize) {
    PUSH_DISCOVERY_LOG("the base-URL request's URL does not fit %zu bytes\n", kUrlSize);
    return kPushErrorTooLong;
  }
  // The transaction is initialised before the token header is set, then sent with no body.
  ret = Init(m_client->GetTemplate(), VYK_HTTP_METHOD_GET, url.Get(), 0);
  if (ret < 0) return ret;
  ret = SetRequestAccessToken(handle);
  if (ret < 0) return ret;
  return HttpTrans::SendRequest(handle, nullptr, 0);
}

int32_t GetServiceBaseUrlTrans::GetResult(Handle* handle, ServiceBaseUrl* out) {
  if (out == nullptr) return kPushErrorInvalidArgument;
  // A failing result code ends the call before any of the body is read.
  int32_t ret = GetResultCode(handle);
  if (ret < 0) return ret;
  auto* parser = new (*vykOzmPushMemoryGetAllocator()) Parser();
  if (parser == nullptr) return kPushErrorOutOfMemory;
  HeapBuffer buffer(kReadSize);
  ret = buffer.Get() == nullptr ? kPushErrorOutOfMemory : parser->Init();
  // The whole body, in as many reads as it comes in.
  while (ret >= 0) {
    uint32_t count = 0;
    ret = RecvResponse(handle, buffer.Get(), kReadSize, &count);
    if (ret < 0 || count == 0) break;
    ret = parser->Parse(buffer.Get(), count);
  }
  // The URL is held locally and checked before out is touched, so a refused or missing URL leaves
  // out unchanged.
  ServiceBaseUrl found;
  if (ret >= 0) ret = parser->GetResult(&found);
  delete parser;
  if (ret >= 0) ret = CheckBaseUrl(found.GetStr());
  if (ret >= 0) ret = out->SetServiceBaseUrlStr(found.GetStr());
  return ret < 0 ? ret : 0;
}

int32_t ServiceBaseUrl::GetServiceBaseUrl(Handle* handle, const char* serviceName, const OzmOnlineId& onlineId,
                                          ServiceBaseUrl* out) {
  if (serviceName == nullptr || out == nullptr) return kPushErrorInvalidArgument;
  // One transaction per call, deleted on success and failure alike.
  auto* trans = new (*vykOzmPushMemoryGetAllocator()) GetServiceBaseUrlTrans(GetOzmHttpClient(), onlineId);
  if (trans == nullptr) return kPushErrorOutOfMemory;
  int32_t ret = trans->SendRequest(handle, serviceName);
  if (ret >= 0) ret = trans->GetResult(handle, out);
  delete trans;
  return ret < 0 ? ret : 0;
}

// ---------------------------------------------------------------------------
// Server address

class GetServerAddrTrans::Parser : public Object, public JsonParser::EventHandler {
 public:
  Parser() : m_parser(vykOzmPushMemoryGetAllocator()) {}
  // Frees a host that GetResult did not hand on.
  ~Parser() override { _vykOzmPushFreeImpl(m_host); }

  int32_t Init() { return m_parser.Init(&kAddrDef, this); }
  int32_t Parse(const char* data, uint32_t length) { return m_parser.Parse(data, length); }
  int32_t GetErrorCode() const { return m_errorCode; }
  uint32_t GetRetryIntervalSec() const { return m_retryIntervalSec; }

  // Hands the host to out and nulls m_host so the destructor does not free what out now owns; no
  // "fqdn" in the reply gives a bad value.
  int32_t GetResult(ServerAddr* out) {
    if (m_host == nullptr) return kPushErrorBadValue;
    out->Take(m_host);
    m_host = nullptr;
    return 0;
  }

 private:
  // "fqdn" must be a string; "code" is read as a decimal int32 and a failed conversion aborts the
  // parse; a "retryInterval" that does not convert is ignored, leaving the earlier value.
  int onObjectValue(uint32_t level, uint32_t rowIndex, const char*, JsonParser::ValueType type,
                    const char* text) override {
    if (level == 1 && rowIndex == 0) {
      if (type != JsonParser::VALUE_STRING) return kPushErrorBadValue;
      char* host = _vykOzmPushStrdupImpl(text);
      if (host == nullptr) return kPushErrorOutOfMemory;
      _vykOzmPushFreeImpl(m_host);
      m_host = host;
    } else if (level == 2 && rowIndex == 0) {
      int32_t code = 0;
      const int32_t ret = vykOzmStrToInt32(text, &code, 10, nullptr);
      if (ret < 0) return ret;
      m_errorCode = code;
    } else if (level == 2 && rowIndex == 2) {
      uint32_t seconds = 0;
      if (vykOzmStrToUInt32(text, &seconds, 10, nullptr) >= 0) m_retryIntervalSec = seconds;
    }
    return 0;
  }

  JsonParser m_parser;
  // -1 means the reply carried no error code, which makes ConvertJsonErrorCode fall back to the
  // HTTP status.
  int32_t m_errorCode = -1;
  // Stays 0 unless the reply carried a convertible "retryInterval".
  uint32_t m_retryIntervalSec = 0;
  char* m_host = nullptr;
};

GetServerAddrTrans::GetServerAddrTrans() : m_trans(vykOzmPushMemoryGetAllocatorEx()) {}

// Frees the parser and buffer that RecvResponse created, then the transaction before the template
// it was built from.
GetServerAddrTrans::~GetServerAddrTrans() {
  delete m_parser;
  _vykOzmPushFreeImpl(m_recvBuffer);
  m_trans.Destroy();
  m_template.Destroy();
}

// The header text lives on the stack and is zeroed with explicit_bzero on every path once built,
// including a failed SetRequestHeader, so the token does not stay in that memory.
int32_t GetServerAddrTrans::SetAccessTokenHeader(Handle* handle, const OzmOnlineId& onlineId) {
  OzmAccessToken token;
  int32_t ret = OzmAccessToken::GetToken(handle, onlineId, &token);
  if (ret < 0) return ret;
  char value[kAuthorizationHeaderSize];
  ret = token.CreateAuthorizationHeader(value, sizeof value);
  if (ret >= 0) ret = m_trans.SetRequestHeader("Authorization", value);
  explicit_bzero(value, sizeof value);
  return ret < 0 ? ret : 0;
}

// Only two protocol versions are accepted, each with its own path; any other fails before the
// network is touched, and m_version is kept for RecvResponse's handling of a refusal.
int32_t GetServerAddrTrans::SendRequest(Handle* handle, const OzmOnlineId& onlineId, const char* baseUrl) {
  if (baseUrl == nullptr) return kPushErrorInvalidArgument;
  Version version;
  GetProtocolConfigGetServerAddr(&version, nullptr);
  m_version = version.GetValue();
  const char* path = nullptr;
  if (version == 0x00010000u) {
    path = "/ozm/serveraddr";
  } else if (version == 0x00010001u) {
    path = "/ozm/serveraddr?version=1.1";
  } else {
    return kPushErrorBadVersion;
  }
  // Checked again here because a caller may pass a base URL that did not come through
  // GetServiceBaseUrlTrans::GetResult.
  int32_t ret = CheckBaseUrl(baseUrl);
  if (ret < 0) return ret;
  size_t required = 0;
  // The first call with no buffer only reports the size; a negative result that still reports a
  // size is the expected sizing answer, while one with no size is a real failure.
  ret = HttpUri::Concat(baseUrl, path, nullptr, 0, &required);
  if (ret < 0 && required == 0) return ret;
  HeapBuffer url(required);
  if (url.Get() == nullptr) return kPushErrorOutOfMemory;
  ret = HttpUri::Concat(baseUrl, path, url.Get(), required, nullptr);
  if (ret < 0) return ret;
  // The template must be ready before m_trans is initialised from it.
  ret = m_template.Init(GetHttpCtxId(), nullptr, 2, false);
  if (ret < 0) return ret;
  ret = m_trans.Init(m_template, VYK_HTTP_METHOD_GET, url.Get(), 0);
  if (ret < 0) return ret;
  ret = SetAccessTokenHeader(handle, onlineId);
  if (ret < 0) return ret;
  ret = m_trans.SendRequest(handle, nullptr, 0);
  return ret < 0 ? ret : 0;
}

int32_t GetServerAddrTrans::ConvertJsonErrorCode(int32_t errorCode, int32_t httpStatus) {
  if (errorCode != -1) {
    // Example: code 0x1234 gives code(kWebApiCodeBase | 0x1234); a negative code other than -1, or
    // one above 0xBFFFFF, is unknown.
    if (errorCode >= 0 && errorCode <= 0x00BFFFFF) return code(kWebApiCodeBase | static_cast<uint32_t>(errorCode));
    return kServerErrorUnknown;
  }
  // With no code, status 503 gives code(kWebApiStatusBase | 503), while 0 or 600 is unknown.
  if (httpStatus >= 100 && httpStatus <= 599) return code(kWebApiStatusBase | static_cast<uint32_t>(httpStatus));
  return kServerErrorUnknown;
}

int32_t GetServerAddrTrans::RecvResponse(Handle* handle, ServerAddr* out, uint32_t* retryIntervalSec) {
  int32_t ret = 0;
  // The receive buffer is allocated on first use and kept until the destructor.
  if (m_recvBuffer == nullptr) {
    m_recvBuffer = static_cast<char*>(_vykOzmPushMallocImpl(kRecvBufferSize));
    if (m_recvBuffer == nullptr) ret = kPushErrorOutOfMemory;
  }
  int32_t status = 0;
  if (ret >= 0) ret = m_trans.GetResponseStatusCode(handle, &status);
  if (ret >= 0) {
    m_parser = new (*vykOzmPushMemoryGetAllocator()) Parser();
    ret = m_parser == nullptr ? kPushErrorOutOfMemory : m_parser->Init();
  }
  // The body is read to its end even for a non-200 status, so a refusal's error JSON is parsed
  // too.
  while (ret >= 0) {
    uint32_t count = 0;
    ret = m_trans.RecvResponse(handle, m_recvBuffer, kRecvBufferSize, &count);
    if (ret < 0 || count == 0) break;
    ret = m_parser->Parse(m_recvBuffer, count);
  }
  if (ret >= 0) {
    // Status 200 yields the host; a refusal under version 0x00010000 gets one fixed code whatever
    // the body says; any other refusal is converted from the error JSON and status.
    if (status == 200) {
      ret = out != nullptr ? m_parser->GetResult(out) : kPushErrorInvalidArgument;
    } else if (m_version == 0x00010000u) {
      ret = kPushErrorServerRefusedV10;
    } else {
      ret = ConvertJsonErrorCode(m_parser->GetErrorCode(), status);
    }
  }
  // Written on failure as well: the parser's value, 0 when the reply had none, or the default of
  // 60 when no parser was created.
  if (retryIntervalSec != nullptr)
    *retryIntervalSec = m_parser != nullptr ? m_parser->GetRetryIntervalSec() : kDefaultRetryIntervalSec;
  return ret < 0 ? ret : 0;
}

int32_t ServerAddr::GetServerAddr(Handle* handle, const char* baseUrl, const OzmOnlineId& onlineId, ServerAddr* out,
                                  uint32_t* retryIntervalSec) {
  // One transaction per call, deleted whatever the outcome.
  if (baseUrl == nullptr || out == nullptr) return kPushErrorInvalidArgument;
  auto* trans = new (*vykOzmPushMemoryGetAllocator()) GetServerAddrTrans();
  if (trans == nullptr) return kPushErrorOutOfMemory;
  int32_t ret = trans->SendRequest(handle, onlineId, baseUrl);
  if (ret >= 0) ret = trans->RecvResponse(handle, out, retryIntervalSec);
  delete trans;
  return ret < 0 ? ret : 0;
}

}  // namespace vyk::ozm::push
