/*
 * Sends one JSON request to the commerce server and parses the answer as it streams in. Request
 * builds the URL from getBaseUrl and the path, adds the user's bearer token, and either serializes
 * the parameters as a POST body or encodes them as a GET query through appendQuery. The
 * transaction's steps run in a fixed order: create, headers, send, then status. Each step runs
 * only when the one before returned 0. HttpDataProvider then feeds the body to the JSON parser
 * through a 512-byte buffer, so the whole body is never held at once.
 */
#include "common_lib/vuru/core/transfer/eseAct/ese_ozm_web_api.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#include "common_lib/vuru/core/task/ese_result.h"
#include "common_lib/vuru/core/transfer/eseAct/ese_ozm_util.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_buffer.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_http_uri.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_ut.h"
#include "http/vyk_http.h"

namespace ese {

namespace {

// Environment variable read by getBaseUrl; its value is a host pattern in which each "%s" takes
// the environment name.
constexpr const char* kHostSetting = "VYK_VURU_COMMERCE_HOST";
constexpr uint32_t kReadBlock = 512;

// Hands the response body to the parser a byte at a time, reading 512
// bytes at once.  The end of the body is one NUL byte, which completes a
// value and cuts none: a body that ends inside a value stays a syntax
// error.
struct HttpDataProvider {
  EseHttpTransaction& transaction;
  EseBuffer buffer;
  // held counts the bytes the last read put in the buffer and next indexes the one to hand out;
  // both start at 0, so the first call reads.
  uint32_t held = 0;
  uint32_t next = 0;
  // Set by the zero-byte read that ends the body; any call after the closing NUL answers -1.
  bool ended = false;

  static int32_t provide(char& c, void* user) {
    auto* self = static_cast<HttpDataProvider*>(user);
    if (self->next == self->held) {
      if (self->ended) return -1;
      uint32_t n = 0;
      int32_t rc = self->transaction.receiveResponse(self->buffer.begin(), kReadBlock, &n);
      if (rc < 0) return rc;
      if (n == 0) {
        self->ended = true;
        c = '\0';
        return 0;
      }
      self->held = n;
      self->next = 0;
    }
    c = static_cast<char>(self->buffer.begin()[self->next++]);
    return 0;
  }
};

// Turns an object's members into key=value pairs joined by "&", each side URL-encoded and each
// value written by toString. Params that are not an object add nothing and answer 0. A value that
// fails to convert stops the loop, leaving the pairs already added in query.
int32_t appendQuery(const vyk::Json::Value& params, esestring& query) {
  if (params.getType() != vyk::Json::ValueType::Object) return 0;
  for (const auto& [key, value] : params.getObject()) {
    vyk::Json::String text;
    int32_t rc = value.toString(text);
    if (rc != 0) return rc;
    if (!query.empty()) query += "&";
    query += EseHttpUrl::encode(esestring(key.data(), key.size()).c_str());
    query += "=";
    query += EseHttpUrl::encode(esestring(text.data(), text.size()).c_str());
  }
  return 0;
}

}  // namespace

EseOzmWebApi::CreateParam::CreateParam(EseHttpClient* c, int32_t user, const EseCancel* token)
    : client(c != nullptr ? c : EseHttpClient::m_shared), userId(user), cancel(token) {}

EseOzmWebApi::EseOzmWebApi(const CreateParam& param)
    : m_transaction(param.client), m_userId(param.userId), m_cancel(param.cancel) {}

esestring EseOzmWebApi::getBaseUrl() {
  const char* pattern = std::getenv(kHostSetting);
  if (pattern == nullptr || pattern[0] == '\0') {
    static std::atomic<bool> logged{false};
    if (!logged.exchange(true)) {
      std::printf("[VURU] commerce server host not set: %s\n", kHostSetting);
      std::fflush(stdout);
    }
    return esestring();
  }
  esestring host(pattern);
  const esestring env = EseUT::getOzmEnv();
  for (size_t at = host.find("%s"); at != esestring::npos; at = host.find("%s", at + env.size()))
    host.replace(at, 2, env);
  return "https://" + host;
}

int32_t EseOzmWebApi::Get(vyk::Json::Value& out, const char* path, const vyk::Json::Value& params) {
  return Request(out, path, params, "GET");
}

int32_t EseOzmWebApi::Post(vyk::Json::Value& out, const char* path, const vyk::Json::Value& body) {
  return Request(out, path, body, "POST");
}

int32_t EseOzmWebApi::Request(vyk::Json::Value& out, const char* path, const vyk::Json::Value& params,
                              const char* method) {
  if (path == nullptr || method == nullptr) return kEseErrInvalidArgument;
  try {
    const esestring base = getBaseUrl();
    if (base.empty()) return VYK_HTTP_ERROR_INVALID_URL;
    esestring url = base + path;
    EseOzmToken token;
    EseOzmUtil::getToken(m_userId, token, m_cancel);
    const esestring bearer = "Bearer " + token.token;
    int32_t rc = 0;
    if (std::strncmp(method, "POST", 4) == 0) {
      vyk::Json::Value body(params);
      vyk::Json::String text;
      rc = body.serialize(text);
      if (rc != 0) return rc;
      rc = m_transaction.create(url.c_str(), method, text.size(), m_cancel);
      if (rc == 0) rc = m_transaction.setRequestHeader("Authorization", bearer.c_str());
      if (rc == 0)
        rc = m_transaction.setRequestHeader("Content-Type", "application/json; charset=utf-8");
      if (rc == 0) rc = m_transaction.sendRequest(text.data(), static_cast<uint32_t>(text.size()));
    } else {
      esestring query;
      rc = appendQuery(params, query);
      if (rc != 0) return rc;
      if (!query.empty()) url += "?" + query;
      rc = m_transaction.create(url.c_str(), method, m_cancel);
      if (rc == 0) rc = m_transaction.setRequestHeader("Authorization", bearer.c_str());
      if (rc == 0) rc = m_transaction.sendRequest(nullptr, 0);
    }
    if (rc != 0) return rc;
    int32_t status = 0;
    // The status is read before the body, so an error body is still parsed into out.
    rc = m_transaction.getStatusCode(status);
    if (rc != 0) return rc;
    HttpDataProvider source{m_transaction, EseBuffer()};
    if (source.buffer.resize(kReadBlock) != 0) return kEseErrOutOfMemory;
    rc = vyk::Json::Parser::parse(out, &HttpDataProvider::provide, &source);
    // A parse error wins over the status: kEseErrHttpStatus comes back only when the body parsed.
    if (rc == 0 && status >= 400) return kEseErrHttpStatus;
    return rc;
  } catch (const std::bad_alloc&) {
    return kEseErrOutOfMemory;
  } catch (const std::length_error&) {
    return kEseErrOutOfMemory;
  }
}

}  // namespace ese
