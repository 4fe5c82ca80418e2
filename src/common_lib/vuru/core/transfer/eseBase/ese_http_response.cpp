// What the engine reads out of response headers: the file name, the
// authentication realm and the MIME type.
#include <cstring>
#include <new>
#include <stdexcept>

#include "common_lib/vuru/core/task/ese_result.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_http.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_ut.h"

namespace ese {

namespace {

// Makes a server-given name safe as a file name: no folder part, no
// leading dots or blanks, no trailing blanks, no characters file systems
// refuse.
struct truncator {
  static void doit(esestring& name) {
    esestring text = name;
    if (!text.empty()) {
      size_t slash = text.rfind('/');
      if (slash != esestring::npos) text.erase(0, slash + 1);
      size_t first = text.find_first_not_of(". ");
      if (first == esestring::npos) text.clear();
      else text.erase(0, first);
      size_t last = text.find_last_not_of(' ');
      if (last == esestring::npos) text.clear();
      else text.erase(last + 1);
      for (char& ch : text) {
        if (std::strchr(":?*><|\\\"", ch) != nullptr) ch = '_';
      }
    }
    name = text;
  }
};

// Steps shared by the file name and the realm: the cleaned value of
// `key` in the named header; empty when there is none.
void valueOfKey(EseHttpTransaction& transaction, const char* header, const char* key,
                esestring& out) {
  out.clear();
  esestring value;
  if (transaction.getResponseHeader(header, value) != 0) return;
  size_t at = value.find(key);
  if (at == esestring::npos) return;
  at += std::strlen(key);
  if (at < value.size() && value[at] == '"') {
    size_t close = value.find('"', at + 1);
    if (close == esestring::npos) return;
    out.assign(value, at + 1, close - at - 1);
  } else {
    size_t end = value.find(';', at);
    out.assign(value, at, end == esestring::npos ? esestring::npos : end - at);
  }
  truncator::doit(out);
}

}  // namespace

int32_t EseHttpTransaction::getFileName(esestring& out) {
  try {
    valueOfKey(*this, "Content-Disposition", "filename=", out);
    if (out.empty()) {
      const char* base = EseUT::getFileBaseName(m_url.c_str());
      out.assign(base != nullptr ? base : "");
    }
  } catch (const std::bad_alloc&) {
    out.clear();
  } catch (const std::length_error&) {
    out.clear();
  }
  return 0;
}

int32_t EseHttpTransaction::getRealm(esestring& out) {
  try {
    valueOfKey(*this, "WWW-Authenticate", "realm=", out);
  } catch (const std::bad_alloc&) {
    out.clear();
  } catch (const std::length_error&) {
    out.clear();
  }
  return out.empty() ? kEseErrNoHeaderValue : 0;
}

int32_t EseHttpTransaction::getMimeType(esestring& out) {
  try {
    out.clear();
    esestring value;
    int32_t rc = getResponseHeader("Content-Type", value);
    if (rc != 0) return rc;
    size_t cut = value.find_first_of("; ");
    if (cut != esestring::npos) value.erase(cut);
    if (value.find('/') == esestring::npos) return kEseErrNoHeaderValue;
    out = value;
  } catch (const std::bad_alloc&) {
    out.clear();
    return kEseErrOutOfMemory;
  } catch (const std::length_error&) {
    out.clear();
    return kEseErrOutOfMemory;
  }
  return 0;
}

}  // namespace ese
