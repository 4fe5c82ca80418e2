// Templates: defaults, the User-Agent header, the parameter store and its
// checks, HTTPS option masks, proxy host copies, the library gzip default,
// copies into connections and requests, and heap exhaustion.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "http/http_fixture.h"
#include "support/registry_fixture.h"

namespace {

using vyk::test::http::heapInUse;
using vyk::test::http::snapshot;
using vyk::test::http::TestKinds;
using vyk::test::http::TestRequest;

// Fixture for every test below: a fresh context and one template made with the product name
// "ProductA", version 2 and a last argument of 1. Both ids must be positive, and ASSERT stops
// SetUp at the first failure.
class Templates : public ::testing::Test {
 protected:
  // The registry is loaded before the template is made because template creation builds the
  // User-Agent text from it. TestKinds is installed before the context exists and removed after it
  // ends, so every object from TestKinds::create lives inside that span.
  void SetUp() override {
    vyk::test::loadRegistry("ec5ae324 int 0x01500000\n");
    TestKinds::install();
    // vykHttpInit answers a positive context id or a negative code. The ctx_ > 0 check in TearDown
    // covers both a failed init and one never reached.
    ctx_ = vykHttpInit(0, 0, 64 * 1024);
    ASSERT_GT(ctx_, 0);
    tmpl_ = vykHttpCreateTemplate(ctx_, "ProductA", 2, 1);
    ASSERT_GT(tmpl_, 0);
  }
  void TearDown() override {
    if (ctx_ > 0) vykHttpTerm(ctx_);
    TestKinds::remove();
  }
  // The settings record embedded in a test connection or request.
  static VykHttpTemplate settingsOf(int32_t id) {
    VykHttpObjectHeader* o = nullptr;
    int32_t ret = _vykHttpWhichId(id) == VYK_HTTP_LIST_CONNECTION ? _vykHttpGetConn(&o, id)
                                                                  : _vykHttpGetRequest(&o, id);
    EXPECT_EQ(ret, 0);
    VykHttpTemplate copy = reinterpret_cast<TestRequest*>(o)->settings;
    if (_vykHttpWhichId(id) == VYK_HTTP_LIST_CONNECTION)
      _vykHttpDecrementConnRefOnCtx(o);
    else
      _vykHttpDecrementReqRefOnCtx(o);
    return copy;
  }
  // Reads the template list's counter while the context's list lock is held. The count is taken
  // into n before the unlock, because c must not be read after it.
  int32_t templateCount() {
    VykHttpObjectHeader** top = nullptr;
    VykHttpListCounters* c = nullptr;
    EXPECT_EQ(_vykHttpCtxGetListTopAndLock(ctx_, VYK_HTTP_LIST_TEMPLATE, &top, &c), 0);
    int32_t n = c->count;
    _vykHttpCtxUnlock(ctx_);
    return n;
  }

  int32_t ctx_ = 0;
  int32_t tmpl_ = 0;
};

// Checks the same defaults three ways: the generic parameter getter, the public getters and the
// whole record from snapshot. A wrong default shows up whichever path a caller uses.
TEST_F(Templates, DefaultsThroughGettersStoreAndRecord) {
  struct {
    int32_t param;
    int32_t value;
  } readable[] = {{VYK_HTTP_PARAM_AUTO_REDIRECT, 1}, {VYK_HTTP_PARAM_NONBLOCK, 0},
                  {VYK_HTTP_PARAM_EPOLL_ID, -1},     {VYK_HTTP_PARAM_COOKIE_ENABLED, 1},
                  {VYK_HTTP_PARAM_HTTPS_FLAGS, 0x43d}, {VYK_HTTP_PARAM_ACCEPT_ENCODING_GZIP, 0}};
  for (const auto& r : readable) {
    // 12345 is preset so a getter that answers 0 without writing anything fails the value check.
    int32_t v = 12345;
    // The length 4 matches the int32_t output. ParameterStoreChecks shows that a wrong length is
    // refused.
    EXPECT_EQ(_vykHttpGetParam(tmpl_, r.param, &v, 4, nullptr, 0), 0) << r.param;
    EXPECT_EQ(v, r.value) << r.param;
  }
  int32_t v = 0;
  EXPECT_EQ(vykHttpGetAutoRedirect(tmpl_, &v), 0);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(vykHttpGetCookieEnabled(tmpl_, &v), 0);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(vykHttpGetEpollId(tmpl_, &v), 0);
  EXPECT_EQ(v, -1);
  // Preset to 9 for the same reason. The interface mode is a single byte, read through the public
  // getter.
  uint8_t mode = 9;
  EXPECT_EQ(vykHttpGetIfMode(tmpl_, &mode), 0);
  EXPECT_EQ(mode, 0);

  VykHttpTemplate t = snapshot(tmpl_);
  EXPECT_EQ(t.httpVer, 2);
  EXPECT_EQ(t.autoProxyConf, 1);
  EXPECT_EQ(t.proxyMode, 0);
  EXPECT_EQ(t.keepAlive, 0);
  EXPECT_EQ(t.basicAuthEnabled, 1);
  EXPECT_EQ(t.digestAuthEnabled, 1);
  EXPECT_EQ(t.proxyAuthEnabled, 1);
  EXPECT_EQ(t.http09Enabled, 0);
  EXPECT_EQ(t.resolveRetry, 5);
  EXPECT_EQ(t.resolveTimeOut, 1000000u);
  EXPECT_EQ(t.connectTimeOut, 30000000u);
  EXPECT_EQ(t.recvTimeOut, 120000000u);
  EXPECT_EQ(t.sendTimeOut, 120000000u);
  EXPECT_EQ(t.redirectMax, 6);
  EXPECT_EQ(t.authRetryMax, 6);
  EXPECT_EQ(t.responseHeaderMaxSize, 5000u);
  EXPECT_EQ(t.recvBlockSize, 1500u);
  EXPECT_EQ(t.proxyHost, nullptr);
  EXPECT_EQ(t.proxyPort, 0);
  EXPECT_EQ(t.sslVersion, 0);
  EXPECT_EQ(t.priorityOption, -1);
  EXPECT_EQ(t.policyOption, -1);
  EXPECT_EQ(t.chunkedTransfer, 0);
  EXPECT_EQ(t.socketCreation, nullptr);
  EXPECT_EQ(t.epoll, nullptr);
}

// Exactly one header, User-Agent, with the version word of the registry.
TEST_F(Templates, UserAgentHeaderFromTheSoftwareVersion) {
  // A template with no product name. Its User-Agent is then only the library part, as the second
  // row expects.
  int32_t plain = vykHttpCreateTemplate(ctx_, nullptr, 1, 0);
  ASSERT_GT(plain, 0);
  struct {
    int32_t id;
    const char* value;
  } rows[] = {{tmpl_, "ProductA libhttp/1.50 (Veldrix 4)"}, {plain, "libhttp/1.50 (Veldrix 4)"}};
  for (const auto& r : rows) {
    VykHttpTemplate* t = nullptr;
    // Takes a reference that is released at the end of each round. A failing ASSERT before that
    // point leaves it held until TearDown.
    ASSERT_EQ(_vykHttpGetTemplate(&t, r.id), 0);
    ASSERT_NE(t->headers, nullptr);
    EXPECT_STREQ(t->headers->name, "User-Agent");
    EXPECT_STREQ(t->headers->value, r.value);
    EXPECT_EQ(t->headers->next, nullptr);
    // The search ignores case, so "user-agent" finds the "User-Agent" entry.
    EXPECT_STREQ(_vykHttpSearchExtraHeader(t->headers, "user-agent"), r.value);
    _vykHttpDecrementTemplateRefOnCtx(t);
  }
  // A new registry word changes the version text of strings built afterwards: 1.50 becomes 5.05.
  vyk::test::loadRegistry("ec5ae324 int 0x05050000\n");
  char out[64];
  size_t size = sizeof out;
  ASSERT_EQ(_vykHttpCreateUserAgentStr(out, "X", &size), 0);
  EXPECT_STREQ(out, "X libhttp/5.05 (Veldrix 4)");
  // A null buffer with size 0 only asks for the needed size, which comes back as 34. A capacity of
  // 33, one byte short, is refused with the insufficient code.
  size = 0;
  ASSERT_EQ(_vykHttpCreateUserAgentStr(nullptr, "Four", &size), 0);
  EXPECT_EQ(size, 34u);
  size = 33;
  EXPECT_EQ(_vykHttpCreateUserAgentStr(out, "Four", &size), VYK_HTTP_ERROR_INSUFFICIENT);
}

TEST_F(Templates, OnlyHttpVersionsOneAndTwo) {
  // Refused versions must allocate nothing, so the heap in use is compared before and after the
  // four failed calls.
  uint32_t before = heapInUse(ctx_);
  for (int32_t ver : {0, 3, -1, 11})
    EXPECT_EQ(vykHttpCreateTemplate(ctx_, "X", ver, 0), VYK_HTTP_ERROR_UNKNOWN_VERSION) << ver;
  EXPECT_EQ(heapInUse(ctx_), before);
  int32_t t1 = vykHttpCreateTemplate(ctx_, "X", 1, 0);
  ASSERT_GT(t1, 0);
  EXPECT_EQ(snapshot(t1).httpVer, 1);
}

// The store's checks on a template, a connection and a request: a failed
// set answers the invalid-value code and changes nothing.
TEST_F(Templates, ParameterStoreChecks) {
  // A connection and a request made from tmpl_, so each row can be tried on all three kinds of id.
  int32_t conn = TestKinds::create(tmpl_, VYK_HTTP_LIST_CONNECTION);
  int32_t req = TestKinds::create(tmpl_, VYK_HTTP_LIST_REQUEST);
  ASSERT_GT(conn, 0);
  ASSERT_GT(req, 0);
  const void* none = nullptr;
  // A non-null pointer to nothing readable. Rows using it pass only if the store refuses on the
  // length before reading the value.
  const void* seven = reinterpret_cast<const void*>(uintptr_t{7});
  int32_t one = 1, two = 2;
  uint8_t byte = 3;
  uint16_t port = 80;
  uint64_t wide = 1;
  constexpr int32_t kBad = VYK_HTTP_ERROR_INVALID_VALUE;
  // Bit flags for the three id kinds. A row names one kind only where the result differs by kind,
  // for example the icm option.
  constexpr int32_t T = 1, C = 2, R = 4;
  struct Row {
    const char* what;
    int32_t param;
    const void* value;
    uint32_t length;
    const void* extra;
    uint32_t extraLength;
    int32_t ret;
    int kinds = T | C | R;
  } rows[] = {
      {"auto redirect without value", 0, none, 4, none, 0, kBad},
      {"auto redirect length 2", 0, &one, 2, none, 0, kBad},
      {"callback length 4", 1, none, 4, none, VYK_HTTP_PARAM_PTR_LEN, kBad},
      {"zero retry", 2, none, 4, none, 0, kBad},
      {"zero resolve time-out", 3, none, 4, none, 0, kBad},
      {"zero connect time-out", 4, none, 4, none, 0, kBad},
      {"zero send time-out", 5, none, 4, none, 0, kBad},
      {"zero receive time-out", 6, none, 4, none, 0, kBad},
      {"time-out length 8", 4, seven, 8, none, 0, kBad},
      {"if mode length 4", 14, &one, 4, none, 0, kBad},
      {"icm option on a template", 15, &one, 4, none, 0, kBad, T},
      {"icm option on a connection", 15, &one, 4, none, 0, kBad, C},
      {"icm option on a request", 15, &one, 4, none, 0, 0, R},
      {"proxy mode without version", 17, &one, 4, none, 0, kBad},
      {"proxy mode version length 2", 17, &one, 4, &two, 2, kBad},
      {"proxy host port length 4", 18, "h", 1, &one, 4, kBad},
      {"proxy host without host", 18, none, 0, &port, 2, kBad},
      {"chunked length 8", 21, &wide, 8, none, 0, kBad},
      {"chunked length 1", 21, &byte, 1, none, 0, kBad},
      {"chunked without value", 21, none, 4, none, 0, kBad},
      {"socket creation", 24, none, VYK_HTTP_PARAM_PTR_LEN, none, VYK_HTTP_PARAM_PTR_LEN, kBad},
      {"parameter 26", 26, &one, 4, none, 0, kBad},
      {"parameter -1", -1, &one, 4, none, 0, kBad},
  };
  // For each row and each kind it names, the settings are taken before the set. After a refused
  // set the whole record is compared byte for byte, so any partial write fails the test.
  for (const Row& r : rows) {
    for (int kind : {T, C, R}) {
      if ((r.kinds & kind) == 0) continue;
      int32_t id = kind == T ? tmpl_ : kind == C ? conn : req;
      VykHttpTemplate before = kind == T ? snapshot(id) : settingsOf(id);
      EXPECT_EQ(_vykHttpSetParam(id, r.param, r.value, r.length, r.extra, r.extraLength), r.ret)
          << r.what << " kind " << kind;
      // Only refused sets are compared. The accepted icm row on a request changes nothing in the
      // settings record anyway, because that option lives in TestRequest::icmOption.
      if (r.ret != 0) {
        VykHttpTemplate after = kind == T ? snapshot(id) : settingsOf(id);
        EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0) << r.what << " kind " << kind;
      }
    }
  }

  // Reading: 9 and 15 are not readable, lengths must match.
  int32_t out = 0;
  uint8_t out8 = 0;
  VykHttpEpollHandle eh = nullptr;
  for (int32_t id : {tmpl_, conn, req}) {
    EXPECT_EQ(vykHttpGetEpoll(id, &eh, nullptr), kBad);
    EXPECT_EQ(vykHttpGetIcmOption(id, &out), kBad);
    // Parameter 14 read with length 4 is refused. The public getter reads the same value into a
    // single byte.
    EXPECT_EQ(_vykHttpGetParam(id, 14, &out, 4, nullptr, 0), kBad);
    // A read must match the parameter's width, and the output pointer must not be null. Parameter
    // 0 read into one byte is refused, and so is a null output.
    EXPECT_EQ(_vykHttpGetParam(id, 0, &out8, 1, nullptr, 0), kBad);
    EXPECT_EQ(_vykHttpGetParam(id, 0, nullptr, 4, nullptr, 0), kBad);
    // The connect time-out, parameter 4, is refused on a read even with a correct length. It is
    // settable only.
    EXPECT_EQ(_vykHttpGetParam(id, 4, &out, 4, nullptr, 0), kBad);
    // A null socket-creation callback is refused on all three kinds.
    EXPECT_EQ(vykHttpSetSocketCreationCallback(id, nullptr, nullptr), kBad);
  }
  // The icm option reached the request alone.
  VykHttpObjectHeader* o = nullptr;
  ASSERT_EQ(_vykHttpGetRequest(&o, req), 0);
  // The option set on the request in the table above is found in the request object itself.
  EXPECT_EQ(reinterpret_cast<TestRequest*>(o)->icmOption, 1);
  _vykHttpDecrementReqRefOnCtx(o);
}

TEST_F(Templates, PublicSettersStoreTheirValues) {
  int32_t req = TestKinds::create(tmpl_, VYK_HTTP_LIST_REQUEST);
  ASSERT_GT(req, 0);
  // A zero resolve time-out is refused, and the stored value stays at the library default.
  EXPECT_EQ(vykHttpSetResolveTimeOut(tmpl_, 0), VYK_HTTP_ERROR_INVALID_VALUE);
  EXPECT_EQ(snapshot(tmpl_).resolveTimeOut, VYK_HTTP_DEFAULT_RESOLVE_TIMEOUT);
  EXPECT_EQ(vykHttpSetResolveTimeOut(tmpl_, 2500), 0);
  EXPECT_EQ(vykHttpSetResolveRetry(tmpl_, 0), VYK_HTTP_ERROR_INVALID_VALUE);
  EXPECT_EQ(vykHttpSetResolveRetry(tmpl_, 2), 0);
  EXPECT_EQ(vykHttpSetConnectTimeOut(tmpl_, 11), 0);
  EXPECT_EQ(vykHttpSetSendTimeOut(tmpl_, 12), 0);
  EXPECT_EQ(vykHttpSetRecvTimeOut(tmpl_, 13), 0);
  EXPECT_EQ(vykHttpSetChunkedTransferEnabled(tmpl_, 1), 0);
  EXPECT_EQ(vykHttpSetIfMode(tmpl_, 0xab), 0);
  EXPECT_EQ(vykHttpSetPriorityOption(tmpl_, 4), 0);
  EXPECT_EQ(vykHttpSetPolicyOption(tmpl_, 5), 0);
  // The callback and its user argument are only stored and compared as pointers here. The callback
  // is never called.
  EXPECT_EQ(vykHttpSetRedirectCallback(tmpl_, vyk::test::http::cbRedirect, &req), 0);
  VykHttpTemplate t = snapshot(tmpl_);
  EXPECT_EQ(t.resolveTimeOut, 2500u);
  EXPECT_EQ(t.resolveRetry, 2);
  EXPECT_EQ(t.connectTimeOut, 11u);
  EXPECT_EQ(t.sendTimeOut, 12u);
  EXPECT_EQ(t.recvTimeOut, 13u);
  EXPECT_EQ(t.chunkedTransfer, 1);
  EXPECT_EQ(t.priorityOption, 4);
  EXPECT_EQ(t.policyOption, 5);
  EXPECT_EQ(t.redirectCallback, vyk::test::http::cbRedirect);
  EXPECT_EQ(t.redirectUserArg, &req);
  uint8_t mode = 0;
  EXPECT_EQ(vykHttpGetIfMode(tmpl_, &mode), 0);
  EXPECT_EQ(mode, 0xab);

  // HTTP/0.9 is on only for exactly 1.
  EXPECT_EQ(vykHttpSetHttp09Enabled(tmpl_, 2), 0);
  EXPECT_EQ(snapshot(tmpl_).http09Enabled, 0);
  EXPECT_EQ(vykHttpSetHttp09Enabled(tmpl_, 1), 0);
  EXPECT_EQ(snapshot(tmpl_).http09Enabled, 1);

  // A request's socket options are applied again when they change.
  int before = TestKinds::priorityResets;
  EXPECT_EQ(vykHttpSetPriorityOption(req, 1), 0);
  EXPECT_EQ(vykHttpSetPolicyOption(req, 1), 0);
  EXPECT_EQ(TestKinds::priorityResets, before + 2);
  EXPECT_EQ(vykHttpSetIcmOption(req, 3), 0);
  // The icm option is accepted on a request but refused on a template.
  EXPECT_EQ(vykHttpSetIcmOption(tmpl_, 3), VYK_HTTP_ERROR_INVALID_VALUE);
}

// Changes to a template reach neither connections nor requests made before.
TEST_F(Templates, CopiesAreIndependent) {
  // The proxy is set before the connection is made. The time-out and proxy changes after it must
  // not reach the connection.
  ASSERT_EQ(vykHttpSetProxy(tmpl_, 1, 1, "proxy.example", 3128), 0);
  int32_t conn = TestKinds::create(tmpl_, VYK_HTTP_LIST_CONNECTION);
  ASSERT_GT(conn, 0);
  ASSERT_EQ(vykHttpSetConnectTimeOut(tmpl_, 77), 0);
  ASSERT_EQ(vykHttpSetProxy(tmpl_, 0, 1, "other", 1), 0);
  VykHttpTemplate c = settingsOf(conn);
  VykHttpTemplate t = snapshot(tmpl_);
  // The connection keeps the default connect time-out, not the 77 set later.
  EXPECT_EQ(c.connectTimeOut, VYK_HTTP_DEFAULT_CONNECT_TIMEOUT);
  EXPECT_STREQ(c.proxyHost, "proxy.example");
  // Different pointers show that the host text was duplicated into the connection, not shared with
  // the template.
  EXPECT_NE(c.proxyHost, t.proxyHost);
  EXPECT_EQ(c.proxyPort, 3128);
  ASSERT_NE(c.headers, nullptr);
  // The header list is duplicated too: another list, same User-Agent value.
  EXPECT_NE(c.headers, t.headers);
  EXPECT_STREQ(c.headers->value, t.headers->value);
  // Deleting the template leaves the connection's copy working.
  ASSERT_EQ(vykHttpDeleteTemplate(tmpl_), 0);
  // After the template is deleted, the connection's own copy can still be set and read.
  EXPECT_EQ(vykHttpSetConnectTimeOut(conn, 5), 0);
  EXPECT_EQ(settingsOf(conn).connectTimeOut, 5u);
}

TEST_F(Templates, HttpsOptionMasks) {
  // Bits outside each call's mask are refused, and the flags stay at the default 0x43d.
  EXPECT_EQ(vykHttpsEnableOption(tmpl_, 0x40), VYK_HTTP_ERROR_INVALID_VALUE);
  EXPECT_EQ(vykHttpsDisableOption(tmpl_, 0x400), VYK_HTTP_ERROR_INVALID_VALUE);
  EXPECT_EQ(vykHttpsEnableOptionPrivate(tmpl_, 0x1000), VYK_HTTP_ERROR_INVALID_VALUE);
  EXPECT_EQ(snapshot(tmpl_).httpsFlags, 0x43du);
  // Callers may still switch the date checks off.
  EXPECT_EQ(vykHttpsDisableOption(tmpl_, 0x18), 0);
  // 0x43d with bits 0x18 cleared is 0x425.
  EXPECT_EQ(snapshot(tmpl_).httpsFlags, 0x425u);
  EXPECT_EQ(vykHttpsEnableOption(tmpl_, 0x02), 0);
  // Enabling 0x02 on top of 0x425 gives 0x427.
  EXPECT_EQ(snapshot(tmpl_).httpsFlags, 0x427u);
  EXPECT_EQ(vykHttpsEnableOptionPrivate(tmpl_, 0x900), 0);
  // The private call accepts 0x900, which the public mask would not. 0x427 | 0x900 = 0xd27.
  EXPECT_EQ(snapshot(tmpl_).httpsFlags, 0xd27u);
  EXPECT_EQ(vykHttpsDisableOptionPrivate(tmpl_, 0xd3f), 0);
  // 0xd3f covers every bit of 0xd27, so the private disable clears them all and leaves 0.
  EXPECT_EQ(snapshot(tmpl_).httpsFlags, 0u);
}

TEST_F(Templates, ProxyHostCopies) {
  // The heap in use before any host is stored. Later steps compare against it and against the
  // level with one host copy.
  uint32_t empty = heapInUse(ctx_);
  ASSERT_EQ(vykHttpSetProxy(tmpl_, 1, 1, "proxy.example", 8080), 0);
  VykHttpTemplate t = snapshot(tmpl_);
  EXPECT_EQ(t.proxyMode, 1);
  // After the call the record shows proxyMode 1 and autoProxyConf 0, switched off from the default
  // 1.
  EXPECT_EQ(t.autoProxyConf, 0);
  EXPECT_EQ(t.proxyPort, 8080);
  EXPECT_STREQ(t.proxyHost, "proxy.example");
  uint32_t withHost = heapInUse(ctx_);
  EXPECT_GT(withHost, empty);
  // The same host again keeps the one copy.
  ASSERT_EQ(vykHttpSetProxy(tmpl_, 1, 1, "proxy.example", 8081), 0);
  // The same pointer and an unchanged heap show that an equal host is neither copied again nor
  // freed. Only the port is updated.
  EXPECT_EQ(snapshot(tmpl_).proxyHost, t.proxyHost);
  EXPECT_EQ(snapshot(tmpl_).proxyPort, 8081);
  EXPECT_EQ(heapInUse(ctx_), withHost);
  // Another host of the same length replaces it.
  ASSERT_EQ(vykHttpSetProxy(tmpl_, 1, 1, "proxz.example", 8081), 0);
  EXPECT_STREQ(snapshot(tmpl_).proxyHost, "proxz.example");
  // A shorter host that begins the stored one replaces it.
  ASSERT_EQ(vykHttpSetProxy(tmpl_, 1, 1, "proxz", 8081), 0);
  EXPECT_STREQ(snapshot(tmpl_).proxyHost, "proxz");
  // The shorter host must not leave the heap above the level of the first copy.
  EXPECT_LE(heapInUse(ctx_), withHost);
  // A null host is refused, and the stored "proxz" stays.
  EXPECT_EQ(vykHttpSetProxy(tmpl_, 1, 1, nullptr, 1), VYK_HTTP_ERROR_INVALID_VALUE);
  EXPECT_STREQ(snapshot(tmpl_).proxyHost, "proxz");

  // A copy keeps at most 255 characters of the host.
  std::string longHost(300, 'h');
  // The template accepts the 300-character host. The connection's copy checked below keeps only
  // the first 255.
  ASSERT_EQ(vykHttpSetProxy(tmpl_, 1, 1, longHost.c_str(), 1), 0);
  int32_t conn = TestKinds::create(tmpl_, VYK_HTTP_LIST_CONNECTION);
  ASSERT_GT(conn, 0);
  EXPECT_EQ(std::string(settingsOf(conn).proxyHost), std::string(255, 'h'));
}

// The gzip default is library-wide state read by template creation. The template made before the
// switch keeps 0, and the one made after gets 1.
TEST_F(Templates, GzipDefaultReachesOnlyLaterTemplates) {
  int32_t before = vykHttpCreateTemplate(ctx_, nullptr, 2, 0);
  ASSERT_EQ(vykHttpSetDefaultAcceptEncodingGZIPEnabled(1), 0);
  int32_t after = vykHttpCreateTemplate(ctx_, nullptr, 2, 0);
  int32_t v = -1;
  EXPECT_EQ(vykHttpGetAcceptEncodingGZIPEnabled(after, &v), 0);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(vykHttpGetAcceptEncodingGZIPEnabled(before, &v), 0);
  EXPECT_EQ(v, 0);
  int32_t g = -1;
  EXPECT_EQ(_vykHttpGetGlobalParam(VYK_HTTP_PARAM_ACCEPT_ENCODING_GZIP, &g, 4), 0);
  EXPECT_EQ(g, 1);
  // Parameter 15 is not a global parameter, and a length of 2 is refused for the gzip one.
  EXPECT_EQ(_vykHttpSetGlobalParam(15, &g, 4), VYK_HTTP_ERROR_INVALID_VALUE);
  EXPECT_EQ(_vykHttpSetGlobalParam(VYK_HTTP_PARAM_ACCEPT_ENCODING_GZIP, &g, 2),
            VYK_HTTP_ERROR_INVALID_VALUE);
  // Reset to 0 because the setting outlives this test's context and would change templates in
  // later tests.
  ASSERT_EQ(vykHttpSetDefaultAcceptEncodingGZIPEnabled(0), 0);
}

// The heap runs out at each allocation of template creation in turn: no
// template is left and no block is lost.
TEST_F(Templates, HeapExhaustionAtEachAllocation) {
  // The heap is filled with one block that shrinks 8 bytes a round, so each template-creation
  // allocation in turn meets a full heap. The loop stops below 16 bytes or after three creations
  // succeed.
  VykHttpMemoryPoolStats st{};
  ASSERT_EQ(vykHttpGetMemoryPoolStats(ctx_, &st), 0);
  int32_t count = templateCount();
  size_t freeBytes = st.poolSize - st.currentInuseSize;
  int failures = 0, successes = 0;
  // For example, with 1000 free bytes the first rounds leave almost nothing and creation fails. As
  // the filler shrinks, creation gets further through its allocations until it succeeds.
  for (size_t filler = freeBytes; filler > 16 && successes < 3; filler -= 8) {
    void* block = _vykHttpCtxMalloc(ctx_, filler);
    // A filler size the heap cannot give (with its own overhead) is skipped, and the next round
    // tries 8 bytes less.
    if (block == nullptr) continue;
    uint32_t base = heapInUse(ctx_);
    int32_t ret = vykHttpCreateTemplate(ctx_, "Exhausted", 2, 0);
    // A failed creation must answer the out-of-memory code and no other.
    if (ret < 0) {
      EXPECT_EQ(ret, VYK_HTTP_ERROR_OUT_OF_MEMORY) << filler;
      ++failures;
    } else {
      ++successes;
      ASSERT_EQ(vykHttpDeleteTemplate(ret), 0);
    }
    // The heap returns to base in both cases: a failure must free its partial work, and a success
    // is deleted at once.
    EXPECT_EQ(heapInUse(ctx_), base) << filler;
    // A failure must not leave a template on the context's list.
    EXPECT_EQ(templateCount(), count) << filler;
    // The filler is freed before the next, smaller, block is taken.
    _vykHttpCtxFree(ctx_, block);
  }
  EXPECT_EQ(successes, 3);
  // Every allocation step (template, text, entry, name, value) failed at some size.
  EXPECT_GT(failures, 10);
}

// A copy into a connection that runs out of heap at any of its steps
// (proxy host, user name, password, header list) leaves nothing behind.
TEST_F(Templates, CopyRunningOutOfHeapFreesWhatItMade) {
  // The proxy host, user name, password and a second header are stored directly in the record.
  // Every copy step then has something to allocate. The strdup calls take 256 as their limit.
  ASSERT_EQ(vykHttpSetProxy(tmpl_, 1, 1, "proxy.example", 3128), 0);
  VykHttpTemplate* t = nullptr;
  ASSERT_EQ(_vykHttpGetTemplate(&t, tmpl_), 0);
  t->userName = _vykHttpStrdupOnCtx(ctx_, "user", 256);
  t->password = _vykHttpStrdupOnCtx(ctx_, "secret", 256);
  // The extra header is appended after the User-Agent entry, so the copied list has two entries.
  ASSERT_EQ(_vykHttpCreateExtraHeaderOnCtx(ctx_, &t->headers->next, "X-Extra", "1"), 0);
  _vykHttpDecrementTemplateRefOnCtx(t);

  VykHttpMemoryPoolStats st{};
  ASSERT_EQ(vykHttpGetMemoryPoolStats(ctx_, &st), 0);
  size_t freeBytes = st.poolSize - st.currentInuseSize;
  int failures = 0, successes = 0;
  // The same record is reused each round. A failed copy must leave all four of its pointers null,
  // whatever an earlier round put there.
  VykHttpTemplate copy;
  for (size_t filler = freeBytes; filler > 16 && successes < 3; filler -= 8) {
    void* block = _vykHttpCtxMalloc(ctx_, filler);
    if (block == nullptr) continue;
    uint32_t base = heapInUse(ctx_);
    ASSERT_EQ(_vykHttpGetTemplate(&t, tmpl_), 0);
    int32_t ret = _vykHttpCopyTmpl(t, &copy);
    // The template reference is dropped before the checks, so the heap comparison below does not
    // depend on it.
    _vykHttpDecrementTemplateRefOnCtx(t);
    if (ret < 0) {
      EXPECT_EQ(ret, VYK_HTTP_ERROR_OUT_OF_MEMORY) << filler;
      EXPECT_EQ(copy.proxyHost, nullptr);
      EXPECT_EQ(copy.userName, nullptr);
      EXPECT_EQ(copy.password, nullptr);
      EXPECT_EQ(copy.headers, nullptr);
      ++failures;
    } else {
      ++successes;
      EXPECT_STREQ(copy.password, "secret");
      EXPECT_STREQ(_vykHttpSearchExtraHeader(copy.headers, "x-extra"), "1");
      // The members of a successful copy are freed so the heap can return to base.
      _vykHttpFreeTmplMember(&copy);
    }
    EXPECT_EQ(heapInUse(ctx_), base) << filler;
    _vykHttpCtxFree(ctx_, block);
  }
  EXPECT_EQ(successes, 3);
  EXPECT_GT(failures, 5);
}

// The text is cut in place to its host name: scheme, user info, port and path are removed. A text
// whose port does not parse (99999) is left as it was.
TEST_F(Templates, ProxyTextCutToItsHostName) {
  struct {
    const char* in;
    const char* out;
  } rows[] = {{"http://proxy.example:8080/x", "proxy.example"},
              {"proxy.example", "proxy.example"},
              {"http://u:p@h/", "h"},
              {"http://h:99999/", "http://h:99999/"}};
  uint32_t before = heapInUse(ctx_);
  for (const auto& r : rows) {
    char text[64];
    // The input is first copied into a writable buffer, because the conversion writes into the
    // text it is given.
    std::snprintf(text, sizeof text, "%s", r.in);
    _vykHttpConvertUriToHostnameOnCtx(ctx_, text);
    EXPECT_STREQ(text, r.out) << r.in;
  }
  // The conversion must leave no heap allocation behind.
  EXPECT_EQ(heapInUse(ctx_), before);
}

}  // namespace
