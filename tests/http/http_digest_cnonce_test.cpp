// The library's own Digest client nonce (this program links no stand-in):
// 16 random bytes as 32 lower-case hex digits, new for every value.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "http/http_auth.h"
#include "http/http_digest_cnonce.h"

namespace {

// Accepts exactly 32 characters, each from the lower-case hex set. For example, 31 digits fail,
// and so does an upper-case 'A'.
bool isCnonce(const std::string& s) {
  return s.size() == 32 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(DigestCnonce, EachIs32LowerHexDigitsAndNew) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    // Thirty-two digits plus the terminator take indices 0 to 32. Index 33 is a sentinel that must
    // still read 'x' afterwards, which shows nothing was written past the terminator.
    char out[34];
    out[33] = 'x';
    ASSERT_EQ(_vykHttpDigestMakeCnonce(out), 0);
    EXPECT_EQ(out[33], 'x') << "written past the terminator";
    std::string s(out);
    EXPECT_TRUE(isCnonce(s)) << s;
    // The second member of insert's result is false when the string is already in the set, so any
    // repeat among the 64 values fails.
    EXPECT_TRUE(seen.insert(s).second) << "repeated: " << s;
  }
}

TEST(DigestCnonce, EveryDigestValueCarriesItsOwn) {
  std::string realm = "r", qop = "auth", nonce = "n", empty;
  DigestAuthElement e{realm.data(), qop.data(), nonce.data(), empty.data(), empty.data(),
                      empty.data(), 1};
  auto value = [&] {
    char out[1024];
    size_t size = 0;
    EXPECT_EQ(_vykHttpCreateDigestAuthHeader(out, &size, sizeof out, "u", "p", "/", 0, nullptr, 0, &e),
              0);
    std::string h(out);
    // Finds the text between `cnonce="` and the next quote. Adding 8 skips the eight characters of
    // that prefix. A header without it yields "", which isCnonce rejects.
    size_t at = h.find("cnonce=\"");
    if (at == std::string::npos) return std::string();
    at += 8;
    return h.substr(at, h.find('"', at) - at);
  };
  std::string a = value(), b = value();
  EXPECT_TRUE(isCnonce(a)) << a;
  EXPECT_TRUE(isCnonce(b)) << b;
  EXPECT_NE(a, b);
}

}  // namespace
