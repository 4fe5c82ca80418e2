// OAuth 1.0a request signing with HMAC-SHA1: the four credentials of one
// upload, the protocol parameters of the next request, the signature and
// the Authorization header value.  Protocol parameters travel only in the
// header; names sort by bytes; the URL enters the base string unchanged.
#pragma once

#include <map>
#include <string>

namespace AbstractStorage {

class OAuth10A {
 public:
  using ParamMap = std::map<std::string, std::string>;

  OAuth10A() = default;

  // Copies the credentials and draws a fresh timestamp and nonce.  A null
  // text counts as empty.
  void Init(const char* consumerKey, const char* consumerSecret, const char* token, const char* tokenSecret);
  void ResetAuthorizeParams();

  // Seconds since 1970 on the network-corrected clock, the device clock
  // when that is unusable.
  static std::string GetTimestamp();
  // 15 to 30 characters of [a-zA-Z0-9_], from the cryptographic generator.
  static std::string GetNonce();
  // RFC 3986 percent-encoding: all but the unreserved bytes as %XX.
  static std::string EscEncode(const char* text);
  // The same with a space as "+".
  static std::string FormEncode(const char* text);

  std::string GetSignature(const char* method, const char* url, const ParamMap& request) const;
  std::string GetAuthorizeHeader(const char* method, const char* url, const ParamMap& request) const;

  // The signing core over any protocol parameters: the object's own
  // methods pass theirs.
  static std::string BaseString(const char* method, const char* url, const ParamMap& request,
                                const ParamMap& protocol);
  static std::string Sign(const std::string& consumerSecret, const std::string& tokenSecret, const char* method,
                          const char* url, const ParamMap& request, const ParamMap& protocol);
  static std::string Header(const ParamMap& protocol, const std::string& signature);

  const ParamMap& params() const { return m_params; }

 private:
  std::string m_consumerKey;
  std::string m_consumerSecret;
  std::string m_token;
  std::string m_tokenSecret;
  ParamMap m_params;
};

}  // namespace AbstractStorage
