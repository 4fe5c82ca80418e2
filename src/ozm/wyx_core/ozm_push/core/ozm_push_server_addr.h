// Finding the push server: the push service's base URL from the
// application-server-management service, then the push server's host name
// below it, both over HTTPS on behalf of one signed-in user; and the push
// client's holder of that user's access token.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ozm/libsrc/ozm_common/ozmext/handle/ozm_handle.h"
#include "ozm/libsrc/ozm_common/ozmext/http/ozm_http.h"
#include "ozm/libsrc/ozm_common/ozmext/memory/ozm_memory.h"
#include "ozm/wyx_core/ozm_manager/wyx_core.h"

namespace vyk::ozm::push {

// "Bearer ", 255 token characters and the terminating zero.
constexpr size_t kAuthorizationHeaderSize = 271;

class OzmAccessToken : public Object {
 public:
  OzmAccessToken();
  ~OzmAccessToken() override;
  OzmAccessToken(const OzmAccessToken&) = delete;
  OzmAccessToken& operator=(const OzmAccessToken&) = delete;

  // The user's current token from the manager; a cancelled handle answers
  // the cancel code.
  static int32_t GetToken(Handle* handle, const OzmOnlineId& onlineId, OzmAccessToken* out);
  // "Bearer " and the token text; 0x80559e0d (the text cut) when it does
  // not fit.
  int32_t CreateAuthorizationHeader(char* buffer, size_t size) const;
  const char* GetStr() const { return m_token.token; }

 private:
  VykOzmAccessToken m_token;
};

class ServiceBaseUrl : public Object {
 public:
  ServiceBaseUrl() = default;
  ~ServiceBaseUrl() override;
  ServiceBaseUrl(const ServiceBaseUrl&) = delete;
  ServiceBaseUrl& operator=(const ServiceBaseUrl&) = delete;

  // The base URL of a service, asked for on behalf of the user.
  static int32_t GetServiceBaseUrl(Handle* handle, const char* serviceName, const OzmOnlineId& onlineId,
                                   ServiceBaseUrl* out);
  // 0x8055a004 (the old text kept) when the copy cannot be made.
  int32_t SetServiceBaseUrlStr(const char* text);
  void Clear();
  const char* GetStr() const { return m_url; }

 private:
  char* m_url = nullptr;
};

class ServerAddr : public Object {
 public:
  ServerAddr() = default;
  ~ServerAddr() override;
  ServerAddr(const ServerAddr&) = delete;
  ServerAddr& operator=(const ServerAddr&) = delete;

  // The push server's host name below the base URL; once the reply was
  // read, `retryIntervalSec` gets the server's retry interval.
  static int32_t GetServerAddr(Handle* handle, const char* baseUrl, const OzmOnlineId& onlineId,
                               ServerAddr* out, uint32_t* retryIntervalSec);
  const char* GetStr() const { return m_host; }
  // Takes a text of the push heap, freeing the old one.
  void Take(char* host);

 private:
  char* m_host = nullptr;
};

class GetServiceBaseUrlTrans : public OzmHttpTrans {
 public:
  class Parser;

  GetServiceBaseUrlTrans(OzmHttpClient* client, const OzmOnlineId& onlineId);
  ~GetServiceBaseUrlTrans() override = default;

  int32_t SendRequest(Handle* handle, const char* serviceName);
  int32_t GetResult(Handle* handle, ServiceBaseUrl* out);

 private:
  OzmHttpClient* m_client;
};

class GetServerAddrTrans : public Object {
 public:
  class Parser;
  static constexpr uint32_t kRecvBufferSize = 1024;

  GetServerAddrTrans();
  ~GetServerAddrTrans() override;
  GetServerAddrTrans(const GetServerAddrTrans&) = delete;
  GetServerAddrTrans& operator=(const GetServerAddrTrans&) = delete;

  int32_t SendRequest(Handle* handle, const OzmOnlineId& onlineId, const char* baseUrl);
  int32_t RecvResponse(Handle* handle, ServerAddr* out, uint32_t* retryIntervalSec);
  int32_t SetAccessTokenHeader(Handle* handle, const OzmOnlineId& onlineId);
  // A refusal's error code (-1: none) and HTTP status as a 0x82xxxxxx code.
  static int32_t ConvertJsonErrorCode(int32_t errorCode, int32_t httpStatus);

 private:
  HttpTemplate m_template;
  HttpTrans m_trans;
  Parser* m_parser = nullptr;
  char* m_recvBuffer = nullptr;
  uint32_t m_version = 0;
};

}  // namespace vyk::ozm::push
