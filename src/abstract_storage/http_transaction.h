// One HTTP exchange sequence of a web service: its own network pool, TLS
// context and HTTP context, one request at a time on top of them.  The
// TLS checks (chain, host name, dates) stay as the client sets them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>

#include "abstract_storage/storage_memory.h"

namespace AbstractStorage {

// Request headers, sent in byte order of their names.
using HeaderMap = std::map<String, String, std::less<String>, StlAlloc<std::pair<const String, String>>>;

class HttpTransaction {
 public:
  HttpTransaction() = default;
  // Ends a transaction still initialised, so nothing it holds is left behind.
  ~HttpTransaction();
  HttpTransaction(const HttpTransaction&) = delete;
  HttpTransaction& operator=(const HttpTransaction&) = delete;

  int32_t Init();
  int32_t Term();
  // Prepares a request; nothing is sent before SendData.
  int32_t SendHttpRequest(const String& url, int32_t method, const HeaderMap& headers, uint32_t contentLength);
  // The first call sends the request line and headers before the data.
  int32_t SendData(const void* data, uint32_t size);
  // Status, header text and body text (up to a zero byte in each piece read).
  int32_t ReceiveResponse(String& header, int32_t& status, String& body);

 private:
  int32_t m_initialized = 0;
  int32_t m_poolId = 0;
  int32_t m_sslId = 0;
  int32_t m_httpId = 0;
  int32_t m_templateId = 0;
  int32_t m_connectionId = 0;
  int32_t m_requestId = 0;
};

}  // namespace AbstractStorage
