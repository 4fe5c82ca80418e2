// URL splitting and joining: full URLs with and without an authority part,
// a base joined with an absolute path, buffers measured before they are
// written, and memory running out at each step of a parse.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ozm/libsrc/ozm_common/ozmext/http/ozm_http.h"
#include "ozm/libsrc/ozm_common/ozmext/ozm_result.h"
#include "support/ozm_counting_allocator.h"

namespace {

using namespace vyk::ozm;
using vyk::test::CountingOzmAllocator;

std::string hex(int32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "%08x", static_cast<uint32_t>(v));
  return b;
}

TEST(HttpUri, ParseSplitsFullUrls) {
  struct Case {
    const char* text;
    bool opaque;
    const char* scheme;
    const char* host;
    uint16_t port;
    const char* path;
    const char* query;
  } cases[] = {
      {"https://svc.example:8443/api/v1?x=1#f", false, "https", "svc.example", 8443, "/api/v1", "?x=1"},
      {"http://localhost/", false, "http", "localhost", 80, "/", ""},
      {"https://a.b/c", false, "https", "a.b", 443, "/c", ""},
      {"mailto:user@example.com", true, "mailto", nullptr, 0, nullptr, ""},
  };
  CountingOzmAllocator mem;
  HttpUri uri(&mem.ex);
  for (const Case& c : cases) {
    ASSERT_EQ(hex(HttpUri::Parse(&uri, c.text)), hex(0)) << c.text;
    EXPECT_EQ(uri.opaque, c.opaque) << c.text;
    EXPECT_STREQ(uri.scheme, c.scheme) << c.text;
    if (!c.opaque) {
      EXPECT_STREQ(uri.hostname, c.host) << c.text;
      EXPECT_EQ(uri.port, c.port) << c.text;
      EXPECT_STREQ(uri.path, c.path) << c.text;
    }
    EXPECT_STREQ(uri.query, c.query) << c.text;
    // Each parse replaces the last one's buffer.
    EXPECT_EQ(mem.live(), 1u);
  }
  // And the parts build the text again, measured first.
  ASSERT_EQ(HttpUri::Parse(&uri, "https://svc.example:8443/api/v1?x=1"), 0);
  size_t need = 0;
  ASSERT_EQ(HttpUri::Build(&uri, nullptr, 0, &need, VYK_HTTP_URI_BUILD_WITH_ALL), 0);
  std::string built(need, '\0');
  ASSERT_EQ(HttpUri::Build(&uri, built.data(), built.size(), &need, VYK_HTTP_URI_BUILD_WITH_ALL), 0);
  EXPECT_STREQ(built.c_str(), "https://svc.example:8443/api/v1?x=1");
  EXPECT_EQ(hex(HttpUri::Parse(nullptr, "http://a/")), hex(0x80559e11));
}

TEST(HttpUri, ParseRunningOutOfMemoryGivesTheAllocatorsCode) {
  CountingOzmAllocator mem;
  {
    HttpUri uri(&mem.ex);
    mem.failAfter(1);
    EXPECT_EQ(hex(HttpUri::Parse(&uri, "http://a/b")), hex(CountingOzmAllocator::kErrorCode));
    EXPECT_EQ(mem.live(), 0u);
    // An earlier parse's buffer goes before the refused one is asked for.
    mem.failAfter(0);
    ASSERT_EQ(HttpUri::Parse(&uri, "http://a/b"), 0);
    mem.failAfter(1);
    EXPECT_EQ(hex(HttpUri::Parse(&uri, "http://c/d")), hex(CountingOzmAllocator::kErrorCode));
    EXPECT_EQ(mem.live(), 0u);
    mem.failAfter(0);
  }
}

// A URL without a scheme, or with an authority part but no host, is
// refused; a refused or failed parse leaves no parts of the one before
// (their buffer is gone).
TEST(HttpUri, ARefusedParseLeavesNoParts) {
  struct Case {
    const char* text;
    int failAfter;  // allocations allowed before the allocator refuses; -1 none refused
  } cases[] = {
      {"", -1},         {"http://", -1}, {"://x", -1}, {"://", -1}, {"https://:443/p", -1},
      {"/relative/path", -1}, {"http://ok.example/", 0}, {"http://h:99999/", -1},
  };
  CountingOzmAllocator mem;
  HttpUri uri(&mem.ex);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    mem.failAfter(0);
    ASSERT_EQ(HttpUri::Parse(&uri, "https://before.example:8443/old?q#f"), 0);
    if (c.failAfter >= 0) mem.failAfter(c.failAfter + 1);
    EXPECT_LT(HttpUri::Parse(&uri, c.text), 0);
    mem.failAfter(0);
    EXPECT_FALSE(uri.opaque);
    for (const char* part : {uri.scheme, uri.username, uri.password, uri.hostname, uri.path, uri.query, uri.fragment})
      EXPECT_EQ(part, nullptr);
    EXPECT_EQ(uri.port, 0);
    EXPECT_EQ(mem.live(), 0u);
  }
  // The same object parses again afterwards.
  ASSERT_EQ(HttpUri::Parse(&uri, "http://again.example/x"), 0);
  EXPECT_STREQ(uri.hostname, "again.example");
}

TEST(HttpUri, ConcatJoinsABaseAndAnAbsolutePath) {
  struct Case {
    const char* base;
    const char* path;
    int32_t result;
    const char* joined;
  } cases[] = {
      {"svc/api//", "/x", 0, "svc/api/x"},
      {"ab/", "/x", 0, "ab/x"},
      {"a", "/x", 0, "a/x"},
      {"https://h:1/base/", "/v1/p?q", 0, "https://h:1/base/v1/p?q"},
      {"a/", "/x", kObjectErrorInvalidArgument, nullptr},
      {"/", "/x", kObjectErrorInvalidArgument, nullptr},
      {"///", "/x", kObjectErrorInvalidArgument, nullptr},
      {"a", "x", kObjectErrorInvalidArgument, nullptr},
      {"", "/x", kObjectErrorInvalidArgument, nullptr},
      {"a", "", kObjectErrorInvalidArgument, nullptr},
  };
  for (const Case& c : cases) {
    size_t need = 0;
    EXPECT_EQ(hex(HttpUri::Concat(c.base, c.path, nullptr, 0, &need)), hex(c.result)) << c.base;
    if (c.joined == nullptr) continue;
    EXPECT_EQ(need, std::strlen(c.joined) + 1) << c.base;
    std::string buf(need, '#');
    ASSERT_EQ(HttpUri::Concat(c.base, c.path, buf.data(), buf.size(), nullptr), 0);
    EXPECT_STREQ(buf.c_str(), c.joined);
    // One byte short: refused, nothing written.
    std::string shortBuf(need - 1, '#');
    EXPECT_EQ(hex(HttpUri::Concat(c.base, c.path, shortBuf.data(), shortBuf.size(), &need)),
              hex(0x80559e0d));
    EXPECT_EQ(shortBuf, std::string(need - 1, '#'));
  }
  size_t need = 0;
  ASSERT_EQ(HttpUri::Concat("svc/api//", "/x", nullptr, 0, &need), 0);
  EXPECT_EQ(need, 10u);
  EXPECT_EQ(hex(HttpUri::Concat(nullptr, "/x", nullptr, 0, &need)), hex(0x80559e11));
}

}  // namespace
