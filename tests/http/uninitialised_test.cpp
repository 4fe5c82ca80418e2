// A library whose lock could not be created at start-up stays
// uninitialised: every public entry answers the not-initialised code,
// whatever its arguments, while the URI utilities keep working.
#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

#include "http/http_fixture.h"
#include "http/stack_bounds_double.h"
#include "platform/vyk_kernel.h"

namespace {

using vyk::test::http::Entry;
using vyk::test::http::publicEntries;

int32_t failingLock(VykPthreadMutex*, const char*) { return VYK_KERNEL_ERROR_EAGAIN; }

// Every public entry not in the shared table, called with plausible
// arguments (good) or with null outputs and bad values.
std::vector<std::pair<const char*, std::function<int32_t(int32_t, bool)>>> otherEntries() {
  // The outputs are static so the pointers the lambdas capture stay valid after this function
  // returns.
  static int32_t i32;
  static uint32_t u32;
  static uint64_t u64;
  static size_t sz;
  static char text[64];
  static char* texts[8];
  static void* vp;
  static VykHttpDbgConnectionStat cs;
  static VykHttpDbgRequestStat rs;
  static VykHttpNBEvent ev;
  static VykHttpEpollHandle eh;
  static VykHttpCookieStats cookieStats;
  static uint8_t image[64];
  // Gives the real output pointer for a good call and null for a bad one. Bad calls also pass
  // out-of-range values such as method 99, auth -5, SSL version 77 or a wait time of -1.
  auto p = [](bool good, auto* ptr) { return good ? ptr : nullptr; };
  return {
      {"vykHttpDbgGetConnectionStat", [=](int32_t id, bool g) { return vykHttpDbgGetConnectionStat(id, p(g, &cs)); }},
      {"vykHttpDbgGetRequestStat", [=](int32_t id, bool g) { return vykHttpDbgGetRequestStat(id, p(g, &rs)); }},
      {"vykHttpCreateConnectionWithURL", [=](int32_t id, bool g) { return vykHttpCreateConnectionWithURL(id, g ? "http://h/" : nullptr, 1); }},
      {"vykHttpCreateConnection", [=](int32_t id, bool g) { return vykHttpCreateConnection(id, p(g, "h"), "http", 80, 1); }},
      {"vykHttpDeleteConnection", [](int32_t id, bool) { return vykHttpDeleteConnection(id); }},
      {"vykHttpCreateRequestWithURL", [=](int32_t id, bool g) { return vykHttpCreateRequestWithURL(id, g ? 0 : 99, "http://h/", 0); }},
      {"vykHttpCreateRequestWithURL2", [=](int32_t id, bool g) { return vykHttpCreateRequestWithURL2(id, p(g, "GET"), "http://h/", 0); }},
      {"vykHttpCreateRequest", [=](int32_t id, bool g) { return vykHttpCreateRequest(id, g ? 0 : 99, "/", 0); }},
      {"vykHttpCreateRequest2", [=](int32_t id, bool g) { return vykHttpCreateRequest2(id, p(g, "GET"), "/", 0); }},
      {"vykHttpDeleteRequest", [](int32_t id, bool) { return vykHttpDeleteRequest(id); }},
      {"vykHttpAbortRequest", [](int32_t id, bool) { return vykHttpAbortRequest(id); }},
      {"vykHttpAbortRequestForce", [](int32_t id, bool) { return vykHttpAbortRequestForce(id); }},
      {"vykHttpSendRequest", [=](int32_t id, bool g) { return vykHttpSendRequest(id, p(g, text), 4); }},
      {"vykHttpReadData", [=](int32_t id, bool g) { return vykHttpReadData(id, p(g, text), sizeof text); }},
      {"vykHttpGetResponseContentLength", [=](int32_t id, bool g) { return vykHttpGetResponseContentLength(id, p(g, &i32), p(g, &u64)); }},
      {"vykHttpGetStatusCode", [=](int32_t id, bool g) { return vykHttpGetStatusCode(id, p(g, &i32)); }},
      {"vykHttpGetLastErrno", [=](int32_t id, bool g) { return vykHttpGetLastErrno(id, p(g, &i32)); }},
      {"vykHttpSetRequestContentLength", [](int32_t id, bool) { return vykHttpSetRequestContentLength(id, 5); }},
      {"vykHttpWaitRequest", [=](int32_t, bool g) { return vykHttpWaitRequest(eh, p(g, &ev), g ? 1 : -1, 0); }},
      {"vykHttpAbortWaitRequest", [](int32_t, bool) { return vykHttpAbortWaitRequest(eh); }},
      {"vykHttpCreateEpoll", [=](int32_t id, bool g) { return vykHttpCreateEpoll(id, p(g, &eh)); }},
      {"vykHttpDestroyEpoll", [](int32_t id, bool) { return vykHttpDestroyEpoll(id, eh); }},
      {"vykHttpSetEpoll", [](int32_t id, bool) { return vykHttpSetEpoll(id, eh, nullptr); }},
      {"vykHttpUnsetEpoll", [](int32_t id, bool) { return vykHttpUnsetEpoll(id); }},
      {"vykHttpAddRequestHeader", [=](int32_t id, bool g) { return vykHttpAddRequestHeader(id, p(g, "X"), "1", g ? 1 : 7); }},
      {"vykHttpAddRequestHeaderRaw", [=](int32_t id, bool g) { return vykHttpAddRequestHeaderRaw(id, p(g, "X: 1"), g ? 1 : 0); }},
      {"vykHttpRemoveRequestHeader", [=](int32_t id, bool g) { return vykHttpRemoveRequestHeader(id, p(g, "X")); }},
      {"vykHttpRequestGetAllHeaders", [=](int32_t id, bool g) { return vykHttpRequestGetAllHeaders(id, p(g, texts), p(g, &sz), text, &sz); }},
      {"vykHttpGetAllResponseHeaders", [=](int32_t id, bool g) { return vykHttpGetAllResponseHeaders(id, p(g, texts), p(g, &sz)); }},
      {"vykHttpSetAuthInfoCallback", [](int32_t id, bool) { return vykHttpSetAuthInfoCallback(id, nullptr, nullptr); }},
      {"vykHttpSetAuthEnabled", [=](int32_t id, bool g) { return vykHttpSetAuthEnabled(id, g ? 1 : -5); }},
      {"vykHttpGetAuthEnabled", [=](int32_t id, bool g) { return vykHttpGetAuthEnabled(id, p(g, &i32)); }},
      {"vykHttpAuthCacheFlush", [](int32_t id, bool) { return vykHttpAuthCacheFlush(id); }},
      {"vykHttpGetCookie", [=](int32_t id, bool g) { return vykHttpGetCookie(id, p(g, "http://h/"), text, &sz, sizeof text); }},
      {"vykHttpAddCookie", [=](int32_t id, bool g) { return vykHttpAddCookie(id, "http://h/", p(g, "a=1"), 0); }},
      {"vykHttpCookieExport", [=](int32_t id, bool g) { return vykHttpCookieExport(id, p(g, image), sizeof image, p(g, &sz)); }},
      {"vykHttpCookieImport", [=](int32_t id, bool g) { return vykHttpCookieImport(id, p(g, image), sizeof image); }},
      {"vykHttpSetCookieTotalMaxSize", [](int32_t id, bool) { return vykHttpSetCookieTotalMaxSize(id, 4096); }},
      {"vykHttpSetCookieMaxSize", [](int32_t id, bool) { return vykHttpSetCookieMaxSize(id, 4096); }},
      {"vykHttpSetCookieMaxNum", [](int32_t id, bool) { return vykHttpSetCookieMaxNum(id, 4); }},
      {"vykHttpSetCookieMaxNumPerDomain", [](int32_t id, bool) { return vykHttpSetCookieMaxNumPerDomain(id, 4); }},
      {"vykHttpGetCookieStats", [=](int32_t id, bool g) { return vykHttpGetCookieStats(id, p(g, &cookieStats)); }},
      {"vykHttpCookieFlush", [](int32_t id, bool) { return vykHttpCookieFlush(id); }},
      {"vykHttpRedirectCacheFlush", [](int32_t id, bool) { return vykHttpRedirectCacheFlush(id); }},
      {"vykHttpsSetSslCallback", [](int32_t id, bool) { return vykHttpsSetSslCallback(id, nullptr, nullptr); }},
      {"vykHttpsSetSslVersion", [=](int32_t id, bool g) { return vykHttpsSetSslVersion(id, g ? 0 : 77); }},
      {"vykHttpsGetSslError", [=](int32_t id, bool g) { return vykHttpsGetSslError(id, p(g, &i32), p(g, &u32)); }},
      {"vykHttpsLoadCert", [=](int32_t id, bool g) { return vykHttpsLoadCert(id, g ? 0 : -1, nullptr, nullptr, nullptr); }},
      {"vykHttpsUnloadCert", [](int32_t id, bool) { return vykHttpsUnloadCert(id); }},
      {"vykHttpsGetCaList", [=](int32_t id, bool g) { return vykHttpsGetCaList(id, p(g, &vp)); }},
      {"vykHttpsFreeCaList", [=](int32_t id, bool g) { return vykHttpsFreeCaList(id, p(g, &vp)); }},
      {"vykHttpSslIsCtxCreated", [=](int32_t id, bool g) { return vykHttpSslIsCtxCreated(id, p(g, &i32)); }},
  };
}

TEST(HttpUninitialised, EveryEntryAnswersNotInitialisedUntilGlobalInitSucceeds) {
  // Reinitialising with the failing lock answers its error and leaves the library uninitialised
  // for everything below.
  ASSERT_EQ(_vykHttpGlobalReinit(failingLock), VYK_KERNEL_ERROR_EAGAIN);
  // No stack at all: the initialisation check still comes first.
  vyk::test::http::setStackLeft(0);
  // Zero, small, negative and large ids, so the answer cannot come from an id lookup.
  const int32_t ids[] = {0, 1, 128, 999, -1, 0x10010001, 0x30010001};
  for (const Entry& e : publicEntries()) {
    for (int32_t id : ids) {
      EXPECT_EQ(e.call(id), VYK_HTTP_ERROR_BEFORE_INIT) << e.name << " " << id;
      // Only some shared entries provide a bad-argument call. The others are checked with their
      // normal arguments alone.
      if (e.badArgs) {
        EXPECT_EQ(e.badArgs(id), VYK_HTTP_ERROR_BEFORE_INIT) << e.name << " " << id;
      }
    }
  }
  // Connections, requests, headers, wait sets, authentication, cookies,
  // redirects, HTTPS and debugging: the same first check, also with
  // arguments each entry would refuse.
  for (const auto& [name, call] : otherEntries()) {
    // Each entry is called once with good arguments and once with bad ones. The not-initialised
    // code must win over any argument check.
    for (int32_t id : ids) {
      EXPECT_EQ(call(id, true), VYK_HTTP_ERROR_BEFORE_INIT) << name << " " << id;
      EXPECT_EQ(call(id, false), VYK_HTTP_ERROR_BEFORE_INIT) << name << " " << id << " bad";
    }
  }

  // The URI utilities make no entry checks.
  char pool[64];
  VykHttpUriParts parts;
  ASSERT_EQ(vykHttpUriParse(&parts, "http://h:81/p", pool, nullptr, sizeof pool), 0);
  EXPECT_EQ(parts.port, 81);
  size_t need = 0;
  EXPECT_EQ(vykHttpUriEscape(nullptr, &need, 0, "a b"), 0);
  // "a b" escapes to "a%20b", which is 5 characters plus the terminator, so 6.
  EXPECT_EQ(need, 6u);
  // The stack limit is restored before the library is made usable again.
  vyk::test::http::resetStackLeft();

  // A later successful initialisation makes the library usable.
  ASSERT_EQ(_vykHttpGlobalReinit(nullptr), 1);
  int32_t ctx = vykHttpInit(0, 0, 64 * 1024);
  ASSERT_GT(ctx, 0);
  EXPECT_GT(vykHttpCreateTemplate(ctx, nullptr, 2, 0), 0);
  EXPECT_EQ(vykHttpTerm(ctx), 0);
}

}  // namespace
