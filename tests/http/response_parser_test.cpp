// The public response parsers, the Content-Length reader, the legacy
// number reader and the lookup error table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "http/http_engine.h"
#include "http/vyk_http.h"

namespace {

// The result counts the bytes through the first line end, so the third case stops at 16, before
// its next header line.
TEST(HttpStatusLine, WellFormedLines) {
  struct Case {
    const char* line;
    // Version numbers may have several digits, while the status is exactly the three digits after
    // the single blank, so 2000 reads as 200.
    int32_t major, minor, status;
    // The phrase begins right after those three digits, keeping the blank (" OK") or the fourth
    // digit ("0 Odd"); a bare line end gives an empty phrase.
    const char* phrase;
    int32_t result;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\n", 1, 1, 200, " OK", 17},
      {"HTTP/1.0 404 Not Found\n", 1, 0, 404, " Not Found", 23},
      {"HTTP/12.34 599\r\nX: y\r\n", 12, 34, 599, "", 16},
      {"HTTP/1.1 2000 Odd\r\n", 1, 1, 200, "0 Odd", 19},
  };
  for (const Case& c : cases) {
    // Outputs start at values no case expects, so a parser that leaves one unset fails the
    // comparison.
    int32_t major = -1, minor = -1, status = -1;
    const char* phrase = nullptr;
    uint32_t n = 0;
    uint32_t len = static_cast<uint32_t>(std::strlen(c.line));
    EXPECT_EQ(vykHttpParseStatusLine(c.line, len, &major, &minor, &status, &phrase, &n), c.result)
        << c.line;
    EXPECT_EQ(major, c.major) << c.line;
    EXPECT_EQ(minor, c.minor) << c.line;
    EXPECT_EQ(status, c.status) << c.line;
    EXPECT_EQ(std::string(phrase, n), c.phrase) << c.line;
  }
}

TEST(HttpStatusLine, MalformedLinesAndArguments) {
  const char* bad[] = {
      "HTTP/1.1 200",        // no line end
      "http/1.1 200 OK\r\n",  // case matters
      "HTTP/.1 200 OK\r\n",   // no major
      "HTTP/1. 200 OK\r\n",   // no minor
      "HTTP/1 200 OK\r\n",    // no dot
      "HTTP/1.1  200 OK\r\n", // two blanks
      "HTTP/1.1 20\r\n",      // two digits
      "HTTP/1.1 2x0 OK\r\n",  // not digits
      "HTTP/1.1",             // too short for a status
      "HTTP/1\n",             // shorter than 8
      "XTTP/1.1 200 OK\r\n",
      "\r\n\r\n\r\n\r\n",
  };
  // Left unset: only the return code is checked for these lines.
  int32_t a, b, s;
  const char* p;
  uint32_t n;
  for (const char* line : bad)
    EXPECT_EQ(vykHttpParseStatusLine(line, static_cast<uint32_t>(std::strlen(line)), &a, &b, &s,
                                     &p, &n),
              VYK_HTTP_ERROR_PARSE_BAD_LINE)
        << line;
  // The given length bounds the scan even when the text goes on.
  EXPECT_EQ(vykHttpParseStatusLine("HTTP/1.1 200 OK\r\n", 14, &a, &b, &s, &p, &n),
            VYK_HTTP_ERROR_PARSE_BAD_LINE);
  // A null text counts as a bad line, whereas a null output pointer, major or length alike, is an
  // argument error even for a valid 17-byte line.
  EXPECT_EQ(vykHttpParseStatusLine(nullptr, 10, &a, &b, &s, &p, &n), VYK_HTTP_ERROR_PARSE_BAD_LINE);
  EXPECT_EQ(vykHttpParseStatusLine("HTTP/1.1 200 OK\r\n", 17, nullptr, &b, &s, &p, &n),
            VYK_HTTP_ERROR_PARSE_ARGUMENT);
  EXPECT_EQ(vykHttpParseStatusLine("HTTP/1.1 200 OK\r\n", 17, &a, &b, &s, &p, nullptr),
            VYK_HTTP_ERROR_PARSE_ARGUMENT);
}

TEST(HttpHeaderField, FindsValuesAtLineStarts) {
  // Names match only at line starts and without regard to case: content-length answers
  // Content-Length, while OK in the status line and length inside a name do not.
  const std::string h =
      "HTTP/1.1 200 OK\r\n"
      "content-length: 42\r\n"
      "Server : nope\r\n"
      "X-Folded: one\r\n two\r\n\tthree\r\n"
      "Empty:\r\n"
      "Blank:   \r\n"
      "Last: tail";
  struct Case {
    const char* name;
    int32_t result;  // -1: the end of the value
    const char* value;
  } cases[] = {
      {"Content-Length", -1, "42"},
      {"Server", VYK_HTTP_ERROR_PARSE_NOT_FOUND, nullptr},  // blank before the colon
      {"X-Folded", -1, "one\r\n two\r\n\tthree"},
      {"Empty", 0, nullptr},
      {"Blank", 0, nullptr},  // blanks only
      {"Last", -1, "tail"},
      {"OK", VYK_HTTP_ERROR_PARSE_NOT_FOUND, nullptr},
      {"length", VYK_HTTP_ERROR_PARSE_NOT_FOUND, nullptr},  // only whole names at line starts
  };
  for (const Case& c : cases) {
    const char* v = nullptr;
    // 99 shows that a found but empty value clears the length to 0.
    uint32_t n = 99;
    int32_t r = vykHttpParseResponseHeader(h.data(), static_cast<uint32_t>(h.size()), c.name, &v, &n);
    if (c.result == -1) {
      ASSERT_GT(r, 0) << c.name;
      if (c.value != nullptr) {
        EXPECT_EQ(std::string(v, n), c.value) << c.name;
        // A positive result is the offset just past the value: the status line is 17 bytes and
        // "content-length: " 16, so 42 sits at 33 and the result is 35.
        EXPECT_EQ(static_cast<size_t>(r), static_cast<size_t>(v - h.data()) + n) << c.name;
      }
    } else {
      EXPECT_EQ(r, c.result) << c.name;
      // An empty or blank-only value still counts as found: 0, a null pointer and length 0, not
      // the not-found code.
      if (r == 0) {
        EXPECT_EQ(v, nullptr);
        EXPECT_EQ(n, 0u);
      }
    }
  }
  const char* v;
  uint32_t n;
  // A null buffer is a bad line; a null name or value pointer is an argument error.
  EXPECT_EQ(vykHttpParseResponseHeader(nullptr, 3, "A", &v, &n), VYK_HTTP_ERROR_PARSE_BAD_LINE);
  EXPECT_EQ(vykHttpParseResponseHeader("A: b", 4, nullptr, &v, &n), VYK_HTTP_ERROR_PARSE_ARGUMENT);
  EXPECT_EQ(vykHttpParseResponseHeader("A: b", 4, "A", nullptr, &n), VYK_HTTP_ERROR_PARSE_ARGUMENT);
  // A name cut by the given length does not match.
  EXPECT_EQ(vykHttpParseResponseHeader("Abc: b", 3, "Abc", &v, &n), VYK_HTTP_ERROR_PARSE_NOT_FOUND);
}

TEST(HttpNumbers, ContentLengthTakesDigitsThatFit) {
  // Accepted text is digits with optional trailing blanks or tabs, up to 9223372036854775807; one
  // more, leading blanks, signs, inner blanks or empty text fail.
  struct Case {
    const char* text;
    bool ok;
    uint64_t value;
  } cases[] = {
      {"0", true, 0},
      {"1234", true, 1234},
      {"17 \t", true, 17},
      {"9223372036854775807", true, 9223372036854775807ull},
      {"9223372036854775808", false, 0},
      {"99999999999999999999999", false, 0},
      {"1x", false, 0},
      {"-1", false, 0},
      {"+5", false, 0},
      {" 5", false, 0},
      {"", false, 0},
      {"1 2", false, 0},
  };
  for (const Case& c : cases) {
    uint64_t v = 7;
    int32_t r = _vykHttpParseContentLength(c.text, static_cast<uint32_t>(std::strlen(c.text)), &v);
    EXPECT_EQ(r == 0, c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

TEST(HttpNumbers, LegacyReaderStopsAtBlankOrTwentyCharacters) {
  EXPECT_EQ(_vykHttpAtoi64(nullptr), 0);
  EXPECT_EQ(_vykHttpAtoi64("12 34"), 12);
  // Only 20 characters are read: this text has 21, so its last one drops, leaving
  // 00000000000000000012, which is 12.
  EXPECT_EQ(_vykHttpAtoi64("000000000000000000123"), 12);
  EXPECT_EQ(_vykHttpAtoi64("5"), 5);
}

TEST(HttpLookupErrors, NetworkCodesMapToTheirHttpCodes) {
  struct Case {
    uint32_t net, http;
  } cases[] = {{0x804101df, 0x80436001}, {0x804101e0, 0x804101e0}, {0x804101e1, 0x80436002},
               {0x804101e2, 0x80436003}, {0x804101e3, 0x80436004}, {0x804101e4, 0x80436005},
               {0x804101e5, 0x80436006}, {0x804101e6, 0x80436007}, {0x804101e7, 0x80436008},
               {0x804101e8, 0x80436009}, {0x804101e9, 0x8043600a}, {0x804101ea, 0x804101ea},
               {0x80410104, 0x80410104}};
  // Codes 0x804101df through 0x804101e9 map in order onto 0x80436001 through 0x8043600a, except
  // 0x804101e0, which passes through unchanged like 0x804101ea and 0x80410104.
  for (const Case& c : cases)
    EXPECT_EQ(static_cast<uint32_t>(_vykHttpMapResolverError(static_cast<int32_t>(c.net))), c.http)
        << std::hex << c.net;
}

}  // namespace
