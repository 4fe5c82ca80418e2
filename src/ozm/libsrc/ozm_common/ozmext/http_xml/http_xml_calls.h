// The library calls the upload client sets up and tears down its resources
// with.  The table lives in a source file of its own (http_xml_calls.cpp),
// so a program may link another one in its place.
#pragma once

#include <cstddef>
#include <cstdint>

struct VykNetHttpXmlCalls {
  int32_t (*poolCreate)(const char* name, int32_t size, int32_t flags);
  int32_t (*poolDestroy)(int32_t pool);
  int32_t (*sslInit)(uint32_t heapSize);
  int32_t (*sslTerm)(int32_t ssl);
  int32_t (*httpInit)(int32_t pool, int32_t ssl, size_t heapSize);
  int32_t (*httpTerm)(int32_t ctx);
  int32_t (*createTemplate)(int32_t ctx, const char* userAgent, int32_t version, int32_t proxy);
  int32_t (*deleteTemplate)(int32_t tmpl);
  int32_t (*createConnectionWithURL)(int32_t tmpl, const char* url, int32_t keepAlive);
  int32_t (*deleteConnection)(int32_t conn);
  int32_t (*setConnectTimeOut)(int32_t id, uint32_t usec);
  int32_t (*setSendTimeOut)(int32_t id, uint32_t usec);
  int32_t (*setRecvTimeOut)(int32_t id, uint32_t usec);
};

const VykNetHttpXmlCalls* _vykNetHttpXmlCalls(void);
