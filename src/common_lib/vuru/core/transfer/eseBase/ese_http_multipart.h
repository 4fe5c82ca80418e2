// A "multipart/form-data" request body written onto an engine HTTP
// transaction: text fields and whole files, each part with its header
// lines, between boundary lines.  The content length is known before the
// request is made; file parts are streamed 8 KiB at a time.
//
// The caller builds the body, reads getContentLength, creates the
// transaction with that length and "POST", calls setRequestHeader, then
// sendRequest, and reads the response through the transaction.
#pragma once

#include <cstdint>

#include "common_lib/vuru/core/task/ese_heap.h"

namespace ese {

class EseHttpProgress;
class EseHttpTransaction;

class EseHttpMultiPart {
 public:
  enum BodyType : int32_t { kBodyText = 0, kBodyFile = 1 };
  // A file part must be smaller than this (its blocks are counted in 32
  // bits): a larger one is refused with kEseErrInvalidArgument.
  static constexpr uint64_t kMaxFileSize = 0xFFFFFFFFull;
  static constexpr uint32_t kBlockSize = 0x2000;

  class Part {
   public:
    Part(BodyType type, const esestring& content, const eselist<esestring>& headers)
        : m_type(type), m_content(content), m_headers(headers) {}
    // Header lines + 2 each, 2, the body size, 2: 0, the file-size error,
    // or kEseErrInvalidArgument for a file of kMaxFileSize bytes or more.
    // A file part keeps the size it counted: that is what it sends.
    int32_t getContentLength(uint64_t& out) const;
    // Everything after the delimiter line.  A file whose size is no longer
    // the one counted ends the part with kEseErrSizeMismatch before its
    // first byte, one that ends before it with kEseErrEndOfPackage.
    int32_t sendRequest(EseHttpTransaction& transaction, EseHttpProgress* progress) const;
    // A file part's size now against the one counted (counted now when it
    // never was): 0, kEseErrSizeMismatch or the file-size error.
    int32_t checkSize() const;

   private:
    BodyType m_type;
    esestring m_content;
    eselist<esestring> m_headers;
    mutable bool m_counted = false;
    mutable uint64_t m_size = 0;
  };

  EseHttpMultiPart();

  // An empty text gives the default boundary.
  void setBoundary(const char* boundary);
  void pushBack(BodyType type, const esestring& content, const eselist<esestring>& headers);
  void pushBackFormDataString(const char* name, const char* value);
  void pushBackFormDataFile(const char* name, const char* path, const char* contentType);

  int32_t getContentType(esestring& out) const;
  // 0 without parts; 0 or a part's error.
  int32_t getContentLength(uint64_t& out) const;
  // The "Content-type" request header; 0 or the library's error.
  int32_t setRequestHeader(EseHttpTransaction& transaction) const;
  // The whole body, as long as the last getContentLength said; nothing
  // without parts.  Every file part's size is checked before the first
  // byte goes out (counted now when it never was).  0 or the first error.
  int32_t sendRequest(EseHttpTransaction& transaction) const;

 private:
  eselist<Part> m_parts;
  esestring m_boundary;
  EseHttpProgress* m_progress = nullptr;
};

}  // namespace ese
