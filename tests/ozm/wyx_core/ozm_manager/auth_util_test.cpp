// The sign-in utilities: failed replies into result codes, the access-token
// check and its log lines, identity-token claims, host names by role from
// their settings, Base64, and the whole-text readers.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "ozm/wyx_core/ozm_manager/ozm_auth.h"
#include "ozm/wyx_core/ozm_manager/ozm_result.h"
#include "support/registry_fixture.h"

namespace {

constexpr int32_t kInvalid = static_cast<int32_t>(0x80550003u);
constexpr int32_t kBadReply = static_cast<int32_t>(0x80559b01u);
constexpr int32_t kHostName = static_cast<int32_t>(0x80559b00u);
constexpr int32_t kNotDesignated = static_cast<int32_t>(0x80559b0cu);

// Turns an unsigned expected code from a table into the signed type the functions return, so codes
// above 0x7fffffff can be written as plain hex.
int32_t c(uint32_t v) { return static_cast<int32_t>(v); }

// What a call printed.
std::string printed(const std::function<void()>& call) {
  // Flushing first keeps output buffered before the call out of the capture, and flushing again
  // afterwards makes everything the call wrote reach the capture before it is read.
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  call();
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

// Builds token parts with the URL-safe encoding; the returned count, not a terminator, sets the
// string's length.
std::string b64url(const std::string& bytes) {
  char out[4096];
  const size_t n = vykOzmAuthTokenBase64UrlEncode(bytes.data(), bytes.size(), out, sizeof out);
  return std::string(out, n);
}

// Reading the table: with the flag set, status 400 and a code from 0 to 65535 give 0x82e00000 plus
// the code, so 4165 (0x1045) gives 0x82e01045. Otherwise the status is added to 0x82e10000, so 503
// gives 0x82e101f7 and 400 without the flag gives 0x82e10190. Code -1 falls back to the status,
// while code -2, code 70000, status 600 and status 99 all give 0x82ffffff.
TEST(AuthNativeError, StatusFlagAndCodeGiveOneResult) {
  struct Case {
    int32_t status, flag, code;
    uint32_t expected;
  } cases[] = {
      {400, 1, 0, 0x82e00000},      {400, 1, 4165, 0x82e01045}, {400, 1, -1, 0x82e10190},
      {400, 1, 70000, 0x82ffffff},  {400, 1, 65535, 0x82e0ffff}, {400, 1, -2, 0x82ffffff},
      {503, 1, 4165, 0x82e101f7},   {410, 1, 4165, 0x82e1019a}, {302, 0, 0, 0x82e1012e},
      {200, 0, 0, 0x82e100c8},      {600, 0, 0, 0x82ffffff},    {99, 0, 0, 0x82ffffff},
      {400, 0, 4165, 0x82e10190},
  };
  for (const Case& k : cases)
    EXPECT_EQ(vykOzmAuthTokenGetNativeError(k.status, k.flag, k.code), c(k.expected))
        << k.status << " " << k.flag << " " << k.code;
}

// Length only draws a warning: 36 characters pass silently, and 35 and 255 are logged but still
// accepted. A token is refused only when it is empty or is the 300-byte buffer holding no
// terminator, and a null pointer is refused with no log line.
TEST(AuthAccessTokenCheck, OnlyEmptyOrUnterminatedTokensAreRefused) {
  // Every log line starts with this tag, with a tab inside the brackets and then the function
  // name.
  const std::string tag = "[OzmAuthToken\t] vykOzmAuthTokenCheckAccessToken() ";
  char unterminated[300];
  std::memset(unterminated, 'x', sizeof unterminated);
  const std::string t35(35, 'a'), t36(36, 'a'), t255(255, 'a');
  struct Case {
    const char* token;
    int32_t result;
    std::string log;
  } cases[] = {
      {t36.c_str(), 0, ""},
      {t35.c_str(), 0, tag + "************** Warning : Token length is invalid(len=35) [bug 39721] **********\n"},
      {t255.c_str(), 0, tag + "************** Warning : Token length is invalid(len=255) [bug 39721] **********\n"},
      {"", kBadReply, tag + "************** Fatal error: Token length is 0 [bug 39721] **********\n"},
      {unterminated, kBadReply, tag + "************** Fatal error: Token is broken [bug 39721] **********\n"},
      {nullptr, kInvalid, ""},
  };
  for (const Case& k : cases) {
    // Starts at 1 so that a call which never assigned it cannot pass as the 0 that success
    // returns.
    int32_t ret = 1;
    EXPECT_EQ(printed([&] { ret = vykOzmAuthTokenCheckAccessToken(k.token); }), k.log);
    EXPECT_EQ(ret, k.result);
  }
}

TEST(AuthIdToken, TheIssuerClaimIsFoundWhateverItsCase) {
  // Every row shares this header and signature, so only the payload changes between cases.
  const std::string header = b64url("{\"alg\":\"none\"}");
  const std::string sig = "c2ln";
  struct Case {
    std::string token;
    int32_t result;
    uint32_t issuer;
  } cases[] = {
      {header + "." + b64url("{\"iss\":\"x\",\"env_iss_id\":256}") + "." + sig, 0, 256},
      {header + "." + b64url("{\"ENV_ISS_ID\":\"7\"}") + "." + sig, 0, 7},
      {header + "." + b64url("{\"env_iss_id\":4294967297}") + "." + sig, 0, 1},  // low 32 bits
      {header + "." + b64url("{\"iss\":\"x\"}") + "." + sig, kBadReply, 0},
      {header + "." + b64url("{\"nested\":{\"env_iss_id\":5}}") + "." + sig, kBadReply, 0},
      {header + "." + b64url("{\"env_iss_id\":9}"), 0, 9},  // one dot: the rest is the payload
      {"nodots" + b64url("{\"env_iss_id\":9}"), kInvalid, 0},
      {header + ".!!!." + sig, kInvalid, 0},
      {header + "." + b64url("not json at all") + "." + sig, kBadReply, 0},
  };
  // The claim is found in either letter case and as a number or a string. 4294967297 is 2^32 + 1,
  // so keeping the low 32 bits leaves 1. A claim found only inside a nested object does not count,
  // and a payload that is not JSON is a bad reply. A token with no dot, or a part that is not
  // Base64, is an invalid argument.
  for (const Case& k : cases) {
    // Reset for each row, so a row expected to fail shows 0 rather than the issuer from the row
    // before.
    uint32_t issuer = 0;
    EXPECT_EQ(vykOzmAuthTokenParseIdToken(k.token.c_str(), &issuer), k.result) << k.token;
    EXPECT_EQ(issuer, k.issuer) << k.token;
  }
  EXPECT_EQ(vykOzmAuthTokenParseIdToken(nullptr, nullptr), kInvalid);
  // JSON nested past the reader's depth is an error of its own.
  std::string deep;
  // Opens 100 objects and never closes them; only a negative result is asked for, not a particular
  // code.
  for (int i = 0; i < 100; ++i) deep += "{\"a\":";
  uint32_t issuer = 0;
  EXPECT_LT(vykOzmAuthTokenParseIdToken((header + "." + b64url(deep) + "." + sig).c_str(), &issuer), 0);
}

TEST(AuthBase64, SizesPaddingAndRoom) {
  // Sizes include room for a terminator: four characters for each started group of three bytes,
  // plus one. So 0 bytes need 1, 1 to 3 bytes need 5, and 4 bytes need 9.
  EXPECT_EQ(vykOzmAuthTokenBase64EncodedSize(0), 1u);
  EXPECT_EQ(vykOzmAuthTokenBase64EncodedSize(1), 5u);
  EXPECT_EQ(vykOzmAuthTokenBase64EncodedSize(3), 5u);
  EXPECT_EQ(vykOzmAuthTokenBase64EncodedSize(4), 9u);
  struct Case {
    std::string data;
    bool url;
    size_t room;
    std::string expected;  // "" with result 0 when refused
  } cases[] = {
      {"\xfb", false, 5, "+w=="}, {"\xfb", false, 4, ""},      {"\xfb", true, 5, "-w"},
      {"\xfb\xff", true, 5, "-_8"}, {"abc", false, 5, "YWJj"}, {"abcd", false, 9, "YWJjZA=="},
      {"abcd", true, 9, "YWJjZA"},  {"abcd", true, 8, ""},
  };
  // Standard encoding pads to whole groups ("+w==") and the URL form drops the padding and uses -
  // and _ ("-w", "-_8"). The room must cover the padded size plus the terminator even for the URL
  // form, so "abcd" is refused with 8 bytes although its URL output is six characters.
  for (const Case& k : cases) {
    char out[16];
    // Filling with '#' shows that a success writes a terminator right after the returned count.
    std::memset(out, '#', sizeof out);
    const size_t n = k.url ? vykOzmAuthTokenBase64UrlEncode(k.data.data(), k.data.size(), out, k.room)
                           : vykOzmAuthTokenBase64Encode(k.data.data(), k.data.size(), out, k.room);
    EXPECT_EQ(n, k.expected.size()) << k.expected;
    if (n != 0) {
      EXPECT_STREQ(out, k.expected.c_str());
    }
  }
  uint8_t bytes[8];
  size_t count = 0;
  EXPECT_EQ(vykOzmAuthTokenBase64UrlDecodedSize("YWJjZA", 6), 4);
  // "YWJjZA" has 6 characters and decodes to the 4 bytes of "abcd", which matches the size
  // reported just before.
  EXPECT_EQ(vykOzmAuthTokenBase64UrlDecode("YWJjZA", 6, bytes, sizeof bytes, &count), 0);
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 4), "abcd");
  // Room for 3 bytes is less than the 4 decoded bytes, and '*' is outside the URL alphabet; both
  // give kInvalid, as does a null input.
  EXPECT_EQ(vykOzmAuthTokenBase64UrlDecode("YWJjZA", 6, bytes, 3, &count), kInvalid);
  EXPECT_EQ(vykOzmAuthTokenBase64UrlDecode("Y*JjZA", 6, bytes, sizeof bytes, &count), kInvalid);
  EXPECT_EQ(vykOzmAuthTokenBase64UrlDecode(nullptr, 6, bytes, sizeof bytes, &count), kInvalid);
}

TEST(AuthTexts, SsoCookieAndHexBytes) {
  struct Case {
    const char* text;
    size_t max;
    int32_t result;
    const char* token;
  } cases[] = {
      {"ozmsso=abc;", 64, 0, "abc"},   {"ozmsso=abc; path=/", 64, 0, "abc"}, {"ozmsso=abc", 64, kBadReply, "kept"},
      {"ozmsso abc;", 64, kBadReply, "kept"}, {"ozmsso=abc;", 9, kBadReply, "kept"}, {"", 64, kInvalid, "kept"},
      {"n=;", 64, 0, ""},
  };
  // The token is the text from '=' up to a ';' found within the first max characters, so
  // "ozmsso=abc;" (11 characters) with max 9 misses its ';' and fails. Text without '=' or ';' is
  // a bad reply and empty text is invalid. "n=;" succeeds with an empty value.
  for (const Case& k : cases) {
    VykOzmSsoToken sso{};
    // Seeds a marker so that each failed parse is seen to leave the token unchanged.
    std::strcpy(sso.token, "kept");
    EXPECT_EQ(vykOzmAuthCoreParseSsoCookie(k.text, k.max, &sso), k.result) << k.text;
    EXPECT_STREQ(sso.token, k.token) << k.text;
  }
  const std::string longValue(1500, 'v');
  VykOzmSsoToken sso{};
  // A 1500-character value is cut to 1024 characters rather than refused.
  EXPECT_EQ(vykOzmAuthCoreParseSsoCookie(("ozmsso=" + longValue + ";").c_str(), 4096, &sso), 0);
  EXPECT_EQ(std::string(sso.token), std::string(1024, 'v'));

  uint8_t out[4] = {};
  // Hex digits of either case pair into bytes. A lone last digit becomes the high nibble, so "c"
  // gives 0xc0, and the return is the count of bytes written.
  EXPECT_EQ(hexStrToBin("a1B2c", out, sizeof out), 3u);
  EXPECT_EQ(out[0], 0xa1);
  EXPECT_EQ(out[1], 0xb2);
  EXPECT_EQ(out[2], 0xc0);
  // Ten digits would make five bytes, but only as many as the output size, 2, are written and
  // counted.
  EXPECT_EQ(hexStrToBin("0102030405", out, 2), 2u);
}

// Host names by role, formed from the settings and the environment "prod"
// of the default registry.
class AuthHosts : public ::testing::Test {
 protected:
  // The registry is loaded once for the whole suite; its environment "prod" becomes the middle
  // part of each formed name.
  static void SetUpTestSuite() { vyk::test::loadDefaultRegistry(); }
  // The settings are set again before every test because tests and TearDown unset them. The
  // designated environment is cleared so that each test starts with none designated.
  void SetUp() override {
    for (const auto& [name, value] : settings_) setenv(name, value, 1);
    unsetenv("VYK_OZM_DESIGNATED_ENV");
  }
  void TearDown() override {
    for (const auto& [name, value] : settings_) unsetenv(name);
    unsetenv("VYK_OZM_DESIGNATED_ENV");
  }
  const std::pair<const char*, const char*> settings_[8] = {
      {"VYK_OZM_AUTH_HOST_PREFIX", "auth."},
      {"VYK_OZM_TICKET_HOST_PREFIX", "ticket."},
      {"VYK_OZM_COMMERCE_HOST_PREFIX", "shop."},
      {"VYK_OZM_USERINFO_HOST_PREFIX", "info."},
      {"VYK_OZM_HOST_DOMAIN", ".ozm.test"},
      {"VYK_OZM_COMMERCE_HOST_DOMAIN", ".shop.test"},
      {"VYK_OZM_DESIGNATED_USERINFO_HOST", "fixed.ozm.test"},
      {"VYK_OZM_DESIGNATED_HOST_HEADER", "front.ozm.test"},
  };
};

TEST_F(AuthHosts, RolesFormTheirNamesAndSmallBuffersCutThem) {
  struct Case {
    int32_t (*op)(char*, size_t);
    size_t size;
    std::string expected;
    int32_t result;
  } cases[] = {
      {vykOzmAuthTokenGetFqdn, 128, "auth.prod.ozm.test", 18},
      {vykOzmAuthTokenGetTicketFqdn, 128, "ticket.prod.ozm.test", 20},
      {vykOzmAuthTokenGetCommerceFqdn, 128, "shop.prod.shop.test/commerce/api", 32},
      {vykOzmAuthTokenGetFqdn, 10, "auth.pro", 18},
      {vykOzmAuthTokenGetFqdn, 19, "auth.prod.ozm.tes", 18},
      {vykOzmAuthTokenGetFqdn, 20, "auth.prod.ozm.test", 18},
      {vykOzmAuthTokenGetFqdn, 1, "", 18},
  };
  // The return is the length of the whole name whatever the buffer: "auth." + "prod" + ".ozm.test"
  // is 18, and commerce adds "/commerce/api" for 32. A 10-byte buffer ends up with "auth.pro" and
  // a 19-byte buffer still lacks the last letter. A 20-byte buffer holds the whole name, and a
  // 1-byte buffer holds only the terminator.
  for (const Case& k : cases) {
    char buffer[128];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(k.op(buffer, k.size), k.result) << k.expected;
    EXPECT_EQ(std::string(buffer), k.expected);
  }
  // A null buffer or a size of zero is an invalid argument.
  EXPECT_EQ(vykOzmAuthTokenGetFqdn(nullptr, 10), kInvalid);
  char one[4];
  EXPECT_EQ(vykOzmAuthTokenGetFqdn(one, 0), kInvalid);
}

TEST_F(AuthHosts, AnUnsetSettingFailsAndIsNamedOnce) {
  // Only the ticket prefix is removed; the other settings stay as SetUp left them.
  unsetenv("VYK_OZM_TICKET_HOST_PREFIX");
  char buffer[64];
  int32_t first = 0, second = 0;
  const std::string log = printed([&] {
    first = vykOzmAuthTokenGetTicketFqdn(buffer, sizeof buffer);
    second = vykOzmAuthTokenGetTicketFqdn(buffer, sizeof buffer);
  });
  EXPECT_EQ(first, kHostName);
  EXPECT_EQ(second, kHostName);
  // A failure leaves an empty string in the buffer.
  EXPECT_EQ(std::string(buffer), "");
  // One line in the whole process, however often the setting is missed.
  static std::string namedInProcess;
  namedInProcess += log;
  EXPECT_EQ(namedInProcess,
            "[OzmAuthToken\t] hostSetting() VYK_OZM_TICKET_HOST_PREFIX is not set: no host name for its server\n");
  // The other roles are not affected.
  EXPECT_EQ(vykOzmAuthTokenGetFqdn(buffer, sizeof buffer), 18);
}

TEST_F(AuthHosts, TheDesignatedHostOnlyInTheDesignatedEnvironment) {
  char buffer[64];
  std::memset(buffer, '#', sizeof buffer);
  // Designation needs VYK_OZM_DESIGNATED_ENV to equal the registry environment. Both unset and
  // "other" give 0, and the lookup fails with the buffer emptied.
  EXPECT_EQ(vykOzmAuthTokenIsRcJaqUserInfo(), 0);  // no designated name: none designated
  EXPECT_EQ(vykOzmAuthTokenGetRcJaqUserInfoFqdn(buffer, sizeof buffer), kNotDesignated);
  EXPECT_EQ(std::string(buffer), "");
  setenv("VYK_OZM_DESIGNATED_ENV", "other", 1);
  EXPECT_EQ(vykOzmAuthTokenIsRcJaqUserInfo(), 0);
  EXPECT_EQ(vykOzmAuthTokenGetRcJaqUserInfoFqdn(buffer, sizeof buffer), kNotDesignated);
  setenv("VYK_OZM_DESIGNATED_ENV", "prod", 1);
  EXPECT_EQ(vykOzmAuthTokenIsRcJaqUserInfo(), 1);
  EXPECT_EQ(vykOzmAuthTokenGetRcJaqUserInfoFqdn(buffer, sizeof buffer), 0);
  // The designated host is returned as set, with no prefix or environment added.
  EXPECT_EQ(std::string(buffer), "fixed.ozm.test");
  // Too small for the name and its terminator: refused, nothing left.
  std::memset(buffer, '#', sizeof buffer);
  // "fixed.ozm.test" has 14 characters, so 14 bytes leave no room for the terminator. The whole
  // given size is zeroed, and 15 bytes succeed.
  EXPECT_EQ(vykOzmAuthTokenGetRcJaqUserInfoFqdn(buffer, 14), kHostName);
  EXPECT_EQ(std::string(buffer, 14), std::string(14, '\0'));
  EXPECT_EQ(vykOzmAuthTokenGetRcJaqUserInfoFqdn(buffer, 15), 0);
  EXPECT_EQ(vykOzmAuthTokenGetRcJaqUserInfoFqdn(nullptr, 15), kInvalid);
}

}  // namespace
