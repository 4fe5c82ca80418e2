/*
 * Builds OAuth 1.0a signatures with HMAC-SHA1. Init stores the credentials and
 * ResetAuthorizeParams fills the protocol parameters; the timestamp and nonce change only there.
 * GetAuthorizeHeader signs a request over those parameters and formats them, followed by
 * oauth_signature, as the header value.
 */
#include "abstract_storage/twitter/oauth10a.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

#include "platform/vyk_digest.h"
#include "platform/vyk_rtc.h"
#include "ssl/base64.h"

namespace AbstractStorage {

namespace {

constexpr char kNonceAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_";
constexpr unsigned kAlphabetSize = sizeof kNonceAlphabet - 1;  // 63

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// Percent-encodes every byte outside the unreserved set as two upper-case hex digits; with `form`,
// a space becomes '+'. For "a b/", the plain form gives "a%20b%2F" and the form variant gives
// "a+b%2F".
std::string encode(const char* text, bool form) {
  std::string out;
  if (text == nullptr) return out;
  static const char kHex[] = "0123456789ABCDEF";
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
    if (unreserved(*p)) {
      out += static_cast<char>(*p);
    } else if (form && *p == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[*p >> 4];
      out += kHex[*p & 0x0f];
    }
  }
  return out;
}

// One unbiased draw below `bound` (bound <= 256) from the cryptographic
// generator; false when the generator fails.
bool draw(unsigned bound, unsigned& value) {
  // Bytes at or above limit are redrawn so each result comes from the same number of byte values.
  // For bound 63, limit is 252 and each of 0..62 has four byte values; for bound 16, limit is 256
  // and nothing is redrawn.
  const unsigned limit = 256 - 256 % bound;
  for (;;) {
    unsigned char b = 0;
    if (RAND_bytes(&b, 1) != 1) return false;
    if (b < limit) {
      value = b % bound;
      return true;
    }
  }
}

}  // namespace

void OAuth10A::Init(const char* consumerKey, const char* consumerSecret, const char* token,
                    const char* tokenSecret) {
  m_consumerKey = consumerKey != nullptr ? consumerKey : "";
  m_consumerSecret = consumerSecret != nullptr ? consumerSecret : "";
  m_token = token != nullptr ? token : "";
  m_tokenSecret = tokenSecret != nullptr ? tokenSecret : "";
  ResetAuthorizeParams();
}

void OAuth10A::ResetAuthorizeParams() {
  // An empty consumer key or token removes its parameter, so it is neither signed nor sent. Other
  // entries of m_params are kept.
  if (!m_consumerKey.empty()) {
    m_params["oauth_consumer_key"] = m_consumerKey;
  } else {
    m_params.erase("oauth_consumer_key");
  }
  if (!m_token.empty()) {
    m_params["oauth_token"] = m_token;
  } else {
    m_params.erase("oauth_token");
  }
  m_params["oauth_signature_method"] = "HMAC-SHA1";
  m_params["oauth_timestamp"] = GetTimestamp();
  m_params["oauth_nonce"] = GetNonce();
  m_params["oauth_version"] = "1.0";
}

std::string OAuth10A::GetTimestamp() {
  VykRtcTick tick{};
  int64_t seconds = 0;
  const int32_t rc = vykRtcGetCurrentNetworkTick(&tick);
  if (rc >= 0) {
    // From the start of year 1 to 1970-01-01.
    vykRtcTickAddYears(&tick, &tick, -1969);
    seconds = static_cast<int64_t>(static_cast<uint64_t>(tick) / 1000000ull);
  } else {
    std::printf("[TWITTER]vykRtcGetCurrentNetworkTick WARING use user time (%#x)\n", static_cast<unsigned>(rc));
    seconds = static_cast<int64_t>(std::time(nullptr));
  }
  char buf[256];
  std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(seconds));
  return buf;
}

std::string OAuth10A::GetNonce() {
  unsigned length = 0;
  std::string nonce;
  // draw(16) gives 0..15, so the length is 15 to 30. A failed length draw falls back to 15, and a
  // failed character draw returns an empty nonce.
  if (!draw(16, length)) length = 0;
  length += 15;
  for (unsigned i = 0; i < length; ++i) {
    unsigned at = 0;
    if (!draw(kAlphabetSize, at)) return std::string();
    nonce += kNonceAlphabet[at];
  }
  return nonce;
}

std::string OAuth10A::EscEncode(const char* text) { return encode(text, false); }

std::string OAuth10A::FormEncode(const char* text) { return encode(text, true); }

std::string OAuth10A::BaseString(const char* method, const char* url, const ParamMap& request,
                                 const ParamMap& protocol) {
  // stable_sort keeps request entries ahead of protocol entries with the same name. The joined
  // list is encoded again as a whole, so its '=' and '&' become %3D and %26, and a space in a
  // value, already %20, becomes %2520.
  std::vector<const std::pair<const std::string, std::string>*> all;
  for (const auto& p : request) all.push_back(&p);
  for (const auto& p : protocol) all.push_back(&p);
  // By name alone; values are never compared.
  std::stable_sort(all.begin(), all.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  std::string params;
  for (size_t i = 0; i < all.size(); ++i) {
    if (i != 0) params += '&';
    params += EscEncode(all[i]->first.c_str());
    params += '=';
    params += EscEncode(all[i]->second.c_str());
  }
  std::string base = method != nullptr ? method : "";
  base += '&';
  base += EscEncode(url);
  base += '&';
  base += EscEncode(params.c_str());
  return base;
}

std::string OAuth10A::Sign(const std::string& consumerSecret, const std::string& tokenSecret, const char* method,
                           const char* url, const ParamMap& request, const ParamMap& protocol) {
  // Both secrets are encoded and joined by '&' even when empty, so with no token secret the key
  // ends in '&'.
  const std::string key = EscEncode(consumerSecret.c_str()) + "&" + EscEncode(tokenSecret.c_str());
  const std::string base = BaseString(method, url, request, protocol);
  uint8_t digest[20] = {};
  vykHmacSha1Digest(key.data(), key.size(), base.data(), base.size(), digest);
  // 20 digest bytes make 28 base64 characters, which leaves room for the terminator.
  char text[30] = {};
  vykBase64Encoder(text, digest, sizeof digest);
  return text;
}

// Parameters appear in map order, each as name="value" followed by ", ", with the signature last:
// OAuth a="1", b="2", oauth_signature="...".
std::string OAuth10A::Header(const ParamMap& protocol, const std::string& signature) {
  std::string header = "OAuth ";
  for (const auto& [name, value] : protocol) {
    header += EscEncode(name.c_str());
    header += "=\"";
    header += EscEncode(value.c_str());
    header += "\", ";
  }
  header += "oauth_signature=\"";
  header += EscEncode(signature.c_str());
  header += '"';
  return header;
}

std::string OAuth10A::GetSignature(const char* method, const char* url, const ParamMap& request) const {
  return Sign(m_consumerSecret, m_tokenSecret, method, url, request, m_params);
}

std::string OAuth10A::GetAuthorizeHeader(const char* method, const char* url, const ParamMap& request) const {
  return Header(m_params, GetSignature(method, url, request));
}

}  // namespace AbstractStorage
