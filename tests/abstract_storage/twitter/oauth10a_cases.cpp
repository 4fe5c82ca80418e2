// OAuth 1.0a signing: published known answers, the two encoders over every
// byte, the protocol parameters and the nonce.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "abstract_storage/twitter/oauth10a.h"

namespace AbstractStorage {
namespace {

using Params = OAuth10A::ParamMap;

// Timestamp and nonce are fixed, so the exact base64 HMAC-SHA1 signature can be compared as a
// known answer.
TEST(OAuthKnownAnswers, Rfc5849Example) {
  const Params request{{"file", "vacation.jpg"}, {"size", "original"}};
  const Params protocol{{"oauth_consumer_key", "dpf43f3p2l4k3l03"},
                        {"oauth_token", "nnpp935s01sl7vtp"},
                        {"oauth_signature_method", "HMAC-SHA1"},
                        {"oauth_timestamp", "137131202"},
                        {"oauth_nonce", "chapoH"}};
  EXPECT_EQ(OAuth10A::Sign("kd94hf93k423kf44", "pfsferu6ol9j7j98", "GET", "http://photos.example.net/photos",
                           request, protocol),
            "MdpQcU8iPSUjWoN/UDMsK2sui9I=");
}

TEST(OAuthKnownAnswers, PublishedStatusUpdateExample) {
  const char* url = "https://api.twitter.com/1.1/statuses/update.json";
  const Params request{{"include_entities", "true"}, {"status", "Hello Ladies + Gentlemen, a signed OAuth request!"}};
  const Params protocol{{"oauth_consumer_key", "xvz1evFS4wEEPTGEFPHBog"},
                        {"oauth_nonce", "kYjzVBB8Y0ZFabxSWbWovY3uYSQ2pTgmZeNu2VS4cg"},
                        {"oauth_signature_method", "HMAC-SHA1"},
                        {"oauth_timestamp", "1318622958"},
                        {"oauth_token", "379629081-TrCcUDmFiGpMDrEGElAFRpVFFO2IwXVlP3tqZFKd"},
                        {"oauth_version", "1.0"}};
  // Parameters are percent-encoded twice: a space in the status becomes %20 inside the parameter,
  // then %2520 once the whole parameter list is encoded as the base string's third part.
  EXPECT_EQ(OAuth10A::BaseString("POST", url, request, protocol),
            "POST&https%3A%2F%2Fapi.twitter.com%2F1.1%2Fstatuses%2Fupdate.json&include_entities%3Dtrue%26"
            "oauth_consumer_key%3Dxvz1evFS4wEEPTGEFPHBog%26oauth_nonce%3DkYjzVBB8Y0ZFabxSWbWovY3uYSQ2pTgmZeNu2VS4cg%26"
            "oauth_signature_method%3DHMAC-SHA1%26oauth_timestamp%3D1318622958%26oauth_token%3D370773112-"
            "GmHxMAgYyLbNEtIKZeRNFsMKPR9EyMZeS9weJAEb%26oauth_version%3D1.0%26status%3DHello%2520Ladies%2520%252B%2520"
            "Gentlemen%252C%2520a%2520signed%2520OAuth%2520request%2521");
  const std::string signature = OAuth10A::Sign("kAcSOqF21Fu85e7zjz7ZN2U4ZRhfV3WpwPAoE3Z7kBw",
                                               "LsukesMgRwP8rfpOu3erTl4C94tRXMEQjU6YOh0gV", "POST", url, request,
                                               protocol);
  EXPECT_EQ(signature, "hCtSmYh+iHYCEqBWrE7C7hYmtUk=");
  // Parameters in name order, the signature last and encoded, no request
  // parameter and no realm.
  EXPECT_EQ(OAuth10A::Header(protocol, signature),
            "OAuth oauth_consumer_key=\"xvz1evFS4wEEPTGEFPHBog\", "
            "oauth_nonce=\"kYjzVBB8Y0ZFabxSWbWovY3uYSQ2pTgmZeNu2VS4cg\", oauth_signature_method=\"HMAC-SHA1\", "
            "oauth_timestamp=\"1318622958\", oauth_token=\"379629081-TrCcUDmFiGpMDrEGElAFRpVFFO2IwXVlP3tqZFKd\", "
            "oauth_version=\"1.0\", oauth_signature=\"hCtSmYh%2BiHYCEqBWrE7C7hYmtUk%3D\"");
}

TEST(OAuthEncoding, EveryByteValue) {
  // Byte 0 is skipped because the input is a NUL-terminated string. Every other byte is either an
  // unreserved character, passed through, or becomes %XX with upper-case hex, e.g. 0x2A gives %2A.
  for (int b = 1; b < 256; ++b) {
    const char in[2] = {static_cast<char>(b), 0};
    const bool plain = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
                       b == '.' || b == '_' || b == '~';
    char hex[4];
    std::snprintf(hex, sizeof hex, "%%%02X", b);
    const std::string expected = plain ? std::string(in) : std::string(hex);
    EXPECT_EQ(OAuth10A::EscEncode(in), expected) << b;
    // The form encoder differs from the escape encoder only for space, which becomes '+'.
    EXPECT_EQ(OAuth10A::FormEncode(in), b == ' ' ? std::string("+") : expected) << b;
  }
  // A null input encodes to an empty string, like an empty one; multibyte UTF-8 is escaped byte by
  // byte, so E3 81 82 becomes %E3%81%82.
  struct Case {
    const char* in;
    const char* esc;
    const char* form;
  } cases[] = {
      {nullptr, "", ""},
      {"", "", ""},
      {"a b+c*d~", "a%20b%2Bc%2Ad~", "a+b%2Bc%2Ad~"},
      {"\xe3\x81\x82&=", "%E3%81%82%26%3D", "%E3%81%82%26%3D"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OAuth10A::EscEncode(c.in), c.esc);
    EXPECT_EQ(OAuth10A::FormEncode(c.in), c.form);
  }
}

TEST(OAuthParameters, EmptyCredentialsAreLeftOutAndComeBack) {
  OAuth10A signer;
  // An empty consumer key and an empty token are left out of the parameter map, while the consumer
  // secret is still used for signing.
  signer.Init("", "cs", "", "");
  EXPECT_EQ(signer.params().count("oauth_consumer_key"), 0u);
  EXPECT_EQ(signer.params().count("oauth_token"), 0u);
  const std::string header = signer.GetAuthorizeHeader("POST", "https://h/x", {{"status", "s"}});
  EXPECT_EQ(header.find("oauth_consumer_key"), std::string::npos);
  EXPECT_EQ(header.find("oauth_token"), std::string::npos);
  EXPECT_EQ(header.find("status"), std::string::npos) << "request parameters stay out of the header";
  // The header's last ", " separator must open the signature entry; 19 is the length of ",
  // oauth_signature=\"".
  const size_t last = header.rfind(", ");
  EXPECT_EQ(header.compare(last, 19, ", oauth_signature=\""), 0) << header;

  // Calling Init again with full credentials replaces the earlier parameters, and the two omitted
  // names reappear.
  signer.Init("ck", "cs", "tk", "ts");
  EXPECT_EQ(signer.params().at("oauth_consumer_key"), "ck");
  EXPECT_EQ(signer.params().at("oauth_token"), "tk");
  EXPECT_EQ(signer.params().at("oauth_signature_method"), "HMAC-SHA1");
  EXPECT_EQ(signer.params().at("oauth_version"), "1.0");
  // The signature is fixed by Init: the same request signs the same way.
  const std::string sig = signer.GetSignature("POST", "https://h/x", {});
  // HMAC-SHA1 yields 20 bytes, whose base64 form is 28 characters ending in one '='.
  EXPECT_EQ(sig.size(), 28u);
  EXPECT_EQ(sig.back(), '=');
  EXPECT_EQ(signer.GetSignature("POST", "https://h/x", {}), sig);
  // Even an empty-valued request parameter changes the base string and therefore the signature.
  EXPECT_NE(signer.GetSignature("POST", "https://h/x", {{"status", ""}}), sig);
}

TEST(OAuthParameters, NoncesAreFreshAndFromTheAlphabet) {
  const std::string alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_";
  std::set<std::string> seen;
  std::set<size_t> lengths;
  // Across 10000 draws every nonce must be unique and drawn from the alphabet; lengths 15 through
  // 30 inclusive make 16 values, and all of them must occur.
  for (int i = 0; i < 10000; ++i) {
    const std::string n = OAuth10A::GetNonce();
    ASSERT_GE(n.size(), 15u);
    ASSERT_LE(n.size(), 30u);
    ASSERT_EQ(n.find_first_not_of(alphabet), std::string::npos) << n;
    lengths.insert(n.size());
    seen.insert(n);
  }
  EXPECT_EQ(seen.size(), 10000u) << "nonces repeat";
  EXPECT_EQ(lengths.size(), 16u);
  // Two requests in the same second still carry different nonces.
  OAuth10A a, b;
  a.Init("ck", "cs", "tk", "ts");
  b.Init("ck", "cs", "tk", "ts");
  // Two signers initialised with the same credentials in the same second still get different
  // nonces, so their signatures for the same request differ.
  EXPECT_NE(a.params().at("oauth_nonce"), b.params().at("oauth_nonce"));
  EXPECT_NE(a.GetSignature("POST", "https://h/x", {}), b.GetSignature("POST", "https://h/x", {}));
}

}  // namespace
}  // namespace AbstractStorage
