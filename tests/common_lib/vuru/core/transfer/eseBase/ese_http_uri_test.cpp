// URL encoding and decoding, and URIs split and joined again.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "common_lib/vuru/core/task/ese_heap.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_http_uri.h"

namespace {

using ese::EseHttpUri;
using ese::EseHttpUriElement;
using ese::EseHttpUrl;

// Checks URL percent-encoding and decoding and the split of a URI into an EseHttpUriElement and
// back, each test on a freshly initialised engine heap. SetUp initialises the heap and TearDown
// terminates it. One test terminates the heap itself to make Parse fail, then initialises it again
// so TearDown's term still has a heap to end. Encoding is checked for every byte from 1 to 255
// against an expectation built locally. Decoding is checked on hand-picked malformed input, and
// Parse/Build on four URLs whose rebuilt form differs from the input only by the port.
class EseHttpUriTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(ese::EseHeap::init(0x40000, "VykVuruHeap"), 0); }
  void TearDown() override { ese::EseHeap::term(); }
};

// Copies by data() and size() instead of c_str(), so an embedded NUL, as in the "%00z" decode
// case, survives the comparison.
std::string str(const ese::esestring& s) { return std::string(s.data(), s.size()); }

// The unreserved set is ASCII letters, digits and - . _ ~; every other byte is expected in its %XX
// form.
bool unreservedByte(int v) {
  return (v >= 'A' && v <= 'Z') || (v >= 'a' && v <= 'z') || (v >= '0' && v <= '9') ||
         v == '-' || v == '.' || v == '_' || v == '~';
}

TEST_F(EseHttpUriTest, EncodeGivesEveryByteItsUnreservedOrPercentForm) {
  // Byte 0 is left out because the input is a C string, where it would end the text.
  for (int v = 1; v < 256; ++v) {
    SCOPED_TRACE(v);
    char text[2] = {static_cast<char>(v), '\0'};
    std::string want;
    if (unreservedByte(v)) {
      want = std::string(1, static_cast<char>(v));
    } else {
      char hex[4];
      // Upper-case hex, e.g. space (32) gives "%20" and '/' (47) gives "%2F"; the 4-byte buffer
      // holds the three characters and the terminator.
      std::snprintf(hex, sizeof hex, "%%%02X", v);
      want = hex;
    }
    EXPECT_EQ(str(EseHttpUrl::encode(text)), want);
    // The exported s_uri_escaped_str table must agree with encode for every byte.
    EXPECT_EQ(std::string(ese::s_uri_escaped_str[v]), want);
    // Every encoded byte comes back through decode.
    EXPECT_EQ(str(EseHttpUrl::decode(EseHttpUrl::encode(text).c_str())), std::string(text));
  }
  EXPECT_EQ(str(EseHttpUrl::encode("a b/c~")), "a%20b%2Fc~");
  // UTF-8 is encoded byte by byte, not as one code point.
  EXPECT_EQ(str(EseHttpUrl::encode("\xC3\xA9")), "%C3%A9");
  EXPECT_EQ(str(EseHttpUrl::encode("")), "");
  EXPECT_EQ(str(EseHttpUrl::encode(nullptr)), "");
}

// Hex digits match in either case ("%4a" gives J), '+' is kept rather than turned into a space,
// and "%%41" gives "%A" because the first '%' has no two hex digits after it and is copied as it
// is.
TEST_F(EseHttpUriTest, DecodeTakesOnlyCompletePercentTriples) {
  struct Case {
    const char* in;
    std::string out;
  } cases[] = {
      {"%41%4a", "AJ"},  {"%4", "%4"},       {"%zz", "%zz"},    {"a+b", "a+b"},
      {"%", "%"},        {"%%41", "%A"},     {"%4G1", "%4G1"},  {"x%2", "x%2"},
      {"%00z", std::string("\0z", 2)},       {"%C3%A9", "\xC3\xA9"}, {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(str(EseHttpUrl::decode(c.in)), c.out);
  }
  EXPECT_EQ(str(EseHttpUrl::decode(nullptr)), "");
}

// Port is taken from an explicit ":port" or else from the scheme (80 for http, 443 for https).
// Build writes no port, so ":8080" disappears. The query keeps its '?' and its escapes. Userinfo
// and fragment are absent from hostname and path, yet Build puts them back.
TEST_F(EseHttpUriTest, ParseThenBuildDropsOnlyThePort) {
  struct Case {
    const char* url;
    const char* scheme;
    const char* host;
    const char* path;
    const char* query;
    uint16_t port;
    const char* built;
  } cases[] = {
      {"http://example.com:8080/a/b.pkg?x=1", "http", "example.com", "/a/b.pkg", "?x=1", 8080,
       "http://example.com/a/b.pkg?x=1"},
      {"https://cdn.example.com/p/q?sig=a%2Fb", "https", "cdn.example.com", "/p/q", "?sig=a%2Fb",
       443, "https://cdn.example.com/p/q?sig=a%2Fb"},
      {"http://h/", "http", "h", "/", "", 80, "http://h/"},
      {"https://user:pw@h:99/x#frag", "https", "h", "/x", "", 99, "https://user:pw@h/x#frag"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EseHttpUriElement e;
    ASSERT_EQ(EseHttpUri::Parse(c.url, e), 0);
    EXPECT_EQ(str(e.scheme), c.scheme);
    EXPECT_EQ(str(e.hostname), c.host);
    EXPECT_EQ(str(e.path), c.path);
    EXPECT_EQ(str(e.query), c.query);
    EXPECT_EQ(e.port, c.port);
    ese::esestring out;
    ASSERT_EQ(EseHttpUri::Build(out, e), 0);
    EXPECT_EQ(str(out), c.built);
  }
}

TEST_F(EseHttpUriTest, FailuresLeaveTheOutputsAlone) {
  EseHttpUriElement e;
  e.hostname = "kept";
  // A null URL gives a negative code and leaves the element untouched.
  EXPECT_LT(EseHttpUri::Parse(nullptr, e), 0);
  EXPECT_EQ(str(e.hostname), "kept");
  // The engine heap gone: the work area cannot be had.
  ese::EseHeap::term();
  EseHttpUriElement none;
  EXPECT_EQ(EseHttpUri::Parse("http://h/", none), static_cast<int32_t>(0x80990011u));
  // Initialised again so TearDown's term matches an init.
  ASSERT_EQ(ese::EseHeap::init(0x40000, "VykVuruHeap"), 0);
}

}  // namespace
