// Decodes report text back to bytes for checking output lines.
#pragma once

#include <string>

namespace vzqtest {

// Standard alphabet with padding; "" on any character outside it.
inline bool base64Decode(const std::string& text, std::string* out) {
  static const std::string kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  out->clear();
  if (text.size() % 4 != 0) return false;
  for (size_t i = 0; i < text.size(); i += 4) {
    unsigned v = 0;
    int pad = 0;
    for (size_t j = 0; j < 4; ++j) {
      const char c = text[i + j];
      unsigned d = 0;
      if (c == '=') {
        ++pad;
      } else {
        const size_t at = kAlphabet.find(c);
        if (at == std::string::npos || pad > 0) return false;
        d = static_cast<unsigned>(at);
      }
      v = (v << 6) | d;
    }
    out->push_back(static_cast<char>((v >> 16) & 0xff));
    if (pad < 2) out->push_back(static_cast<char>((v >> 8) & 0xff));
    if (pad < 1) out->push_back(static_cast<char>(v & 0xff));
  }
  return true;
}

}  // namespace vzqtest
