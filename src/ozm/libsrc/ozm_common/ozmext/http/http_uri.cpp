/*
 * Splits a URL into parts held in one allocated buffer, builds a URL back from parts, and joins a
 * base URL to a path. Parse sizes the buffer with a first library call and then fills it with a
 * second. The public part pointers point into that buffer, so any reparse or destruction clears
 * them together with it.
 */
#include <cstring>

#include "http/vyk_http.h"
#include "ozm/libsrc/ozm_common/ozmext/http/ozm_http.h"
#include "ozm/libsrc/ozm_common/ozmext/ozm_result.h"

namespace vyk::ozm {

HttpUri::~HttpUri() { FreeBuffer(); }

void HttpUri::FreeBuffer() {
  // The buffer came from m_allocator, so it goes back through the same allocator.
  if (m_buffer != nullptr) m_allocator->allocator.free(m_buffer, m_allocator->allocator.arg);
  m_buffer = nullptr;
}

void HttpUri::ClearParts() {
  opaque = false;
  // Reset before the buffer is freed, so no part is left pointing at released memory.
  scheme = username = password = hostname = path = query = fragment = nullptr;
  port = 0;
}

int32_t HttpUri::Parse(HttpUri* uri, const char* text) {
  if (uri == nullptr || text == nullptr || uri->m_allocator == nullptr)
    return kObjectErrorInvalidArgument;
  // The parts point into the buffer: they go with it.
  uri->ClearParts();
  uri->FreeBuffer();
  VykHttpUriParts parts{};
  size_t required = 0;
  // Sizing pass: with no buffer, the library only reports the bytes that the parts need.
  int32_t ret = vykHttpUriParse(&parts, text, nullptr, &required, 0);
  if (ret < 0) return ret;
  VykOzmAllocator& a = uri->m_allocator->allocator;
  uri->m_buffer = a.malloc(required, a.arg);
  if (uri->m_buffer == nullptr) return uri->m_allocator->errorCode;
  // Filling pass into a buffer of exactly the reported size.
  ret = vykHttpUriParse(&parts, text, uri->m_buffer, nullptr, required);
  // A URL names its scheme, and a host when it has an authority part.
  if (ret >= 0 && (parts.scheme == nullptr || parts.scheme[0] == '\0' ||
                   (parts.opaque == 0 && (parts.hostname == nullptr || parts.hostname[0] == '\0'))))
    ret = VYK_HTTP_ERROR_INVALID_URL;
  // On any failure, including the scheme and host checks, the buffer is freed, so the parts stay
  // null.
  if (ret < 0) {
    uri->FreeBuffer();
    return ret;
  }
  uri->opaque = parts.opaque != 0;
  uri->scheme = parts.scheme;
  uri->username = parts.username;
  uri->password = parts.password;
  uri->hostname = parts.hostname;
  uri->path = parts.path;
  uri->query = parts.query;
  uri->fragment = parts.fragment;
  uri->port = parts.port;
  return 0;
}

int32_t HttpUri::Build(const HttpUri* uri, char* buffer, size_t bufferSize, size_t* required,
                       uint32_t options) {
  if (uri == nullptr) return kObjectErrorInvalidArgument;
  VykHttpUriParts parts{};
  parts.opaque = uri->opaque ? 1 : 0;
  parts.scheme = uri->scheme;
  parts.username = uri->username;
  parts.password = uri->password;
  parts.hostname = uri->hostname;
  parts.path = uri->path;
  parts.query = uri->query;
  parts.fragment = uri->fragment;
  parts.port = uri->port;
  // The library writes into buffer or reports the needed size through required, limited by
  // bufferSize.
  int32_t ret = vykHttpUriBuild(buffer, required, bufferSize, &parts, options);
  return ret > 0 ? 0 : ret;
}

int32_t HttpUri::Concat(const char* base, const char* path, char* buffer, size_t bufferSize,
                        size_t* required) {
  // The path must begin with "/", so the join always adds exactly one separator.
  if (base == nullptr || path == nullptr || base[0] == '\0' || path[0] != '/')
    return kObjectErrorInvalidArgument;
  // A base that ends in "/" keeps at least two characters once its
  // trailing slashes are dropped.
  size_t last = std::strlen(base) - 1;
  while (base[last] == '/') {
    if (last == 0) return kObjectErrorInvalidArgument;
    --last;
    if (last == 0) return kObjectErrorInvalidArgument;
  }
  const size_t keep = last + 1;
  const size_t pathLength = std::strlen(path);
  // With path "/p", size = 8 + 2 + 1 = 11, which includes the terminating zero.
  const size_t size = keep + pathLength + 1;
  if (buffer != nullptr) {
    // On a too-small buffer nothing is written and *required is not set.
    if (bufferSize < size) return kObjectErrorBufferTooSmall;
    std::memcpy(buffer, base, keep);
    std::memcpy(buffer + keep, path, pathLength + 1);
  }
  // With a null buffer, this is a pure size query.
  if (required != nullptr) *required = size;
  return 0;
}

}  // namespace vyk::ozm
