// The token endpoint client against the online-service stand-in: the
// bytes of both grants, the token reply and its failures, hostile and
// broken replies, certificates that must be refused, and the request
// object's one-request life with abort and destroy from other threads.
#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "auth_fixture.h"
#include "platform/vyk_rtc.h"
#include "support/ozm_clock_jump.h"

namespace vyk::test::auth {
namespace {

// kSecretEscaped is kSecret form-escaped, with '/' as %2F and '+' as %2B, which is how it must
// appear in a request body.
constexpr char kClient[] = "5d2e9c71-0a4f-4b86-9e13-c7a0f5b3d248";
constexpr char kSecret[] = "s3cr3t/Key+0123";
constexpr char kSecretEscaped[] = "s3cr3t%2FKey%2B0123";

// extra goes inside the object after "scope". A repeated member such as a second access_token
// tests which occurrence the parser keeps.
std::string tokenReply(const std::string& extra = "") {
  return "{\"access_token\":\"acc-1\",\"token_type\":\"bearer\",\"expires_in\":3600,"
         "\"id_token\":\"id.tok.en\",\"refresh_token\":\"ref-2\",\"scope\":\"openid\"" +
         extra + "}";
}

class TokenEndpoint : public AuthClientTest {
 protected:
  // Zero-initialised so a test can check that a refused reply leaves every record empty.
  struct Outputs {
    VykOzmAccessToken access{};
    VykOzmIdToken id{};
    VykOzmAccessToken refresh{};
    bool received = false;
    VykOzmAuthTokenServerError error{};
  };

  // A refresh grant on a fresh object, its result.
  int32_t refresh(Outputs* out, const char* scope = nullptr, const std::string& oldToken = "old/refresh token") {
    VykOzmAuthTokenRequest* r = tokenRequest();
    const VykOzmClientId id = clientId(kClient);
    const VykOzmClientSecret s = secret(kSecret);
    const VykOzmAccessToken old = token(oldToken);
    const int32_t ret = vykOzmAuthTokenGetAuthTokenByRefreshToken(r, &id, &s, &old, scope, &out->access, &out->id,
                                                                  &out->error, &out->received, &out->refresh);
    EXPECT_EQ(vykOzmAuthTokenDestroyRequest(r), 0);
    EXPECT_EQ(allocator_.live(), 0u) << "request object or work buffers left";
    return ret;
  }
};

TEST_F(TokenEndpoint, BothGrantsSendTheirMembersInOrderAndFillTheRecords) {
  // The expected bodies fix the member order. The code grant sends code, grant_type, optional
  // redirect_uri, client_id, client_secret. The refresh grant puts an optional scope first. "c/0de
  // x" goes out as c%2F0de%20x.
  struct Case {
    bool codeGrant;
    const char* optional;  // redirect URI or scope
    std::string body;
  } cases[] = {
      {true, "quvix://local/jaq",
       std::string("code=c%2F0de%20x&grant_type=authorization_code&redirect_uri=quvix%3A%2F%2Flocal%2Fjaq&client_id=") +
           kClient + "&client_secret=" + kSecretEscaped},
      {true, nullptr,
       std::string("code=c%2F0de%20x&grant_type=authorization_code&client_id=") + kClient + "&client_secret=" +
           kSecretEscaped},
      {false, nullptr,
       std::string("grant_type=refresh_token&refresh_token=old%2Frefresh%20token&client_id=") + kClient +
           "&client_secret=" + kSecretEscaped},
      {false, "wyx:xom openid",
       std::string("scope=wyx%3Axom%20openid&grant_type=refresh_token&refresh_token=old%2Frefresh%20token&client_id=") +
           kClient + "&client_secret=" + kSecretEscaped},
  };
  // With the network clock five years ahead, an expiry dated from the host clock would fall
  // outside the [before, after] window checked below.
  const int64_t shift = 5 * 365 * 86400LL;  // the network clock, not the host's, dates the expiry
  vykSimXomRtcSetOffset(shift);
  for (const Case& k : cases) {
    startPeer({json(200, tokenReply())});
    Outputs out;
    VykRtcTick before = 0, after = 0;
    ASSERT_EQ(vykRtcGetCurrentNetworkTick(&before), 0);
    // Snapshot of the HTTP heap before the grant, so a request or connection left over afterwards
    // shows as a difference.
    const uint32_t heap = httpInUse();
    int32_t ret;
    if (k.codeGrant) {
      VykOzmAuthTokenRequest* r = tokenRequest();
      const VykOzmClientId id = clientId(kClient);
      const VykOzmClientSecret s = secret(kSecret);
      VykOzmAuthorizationCode code{};
      std::strcpy(code.code, "c/0de x");
      ret = vykOzmAuthTokenGetAuthToken(r, &id, &s, &code, k.optional, &out.access, &out.id, &out.received,
                                        &out.refresh, &out.error);
      EXPECT_EQ(vykOzmAuthTokenDestroyRequest(r), 0);
    } else {
      ret = refresh(&out, k.optional);
    }
    ASSERT_EQ(vykRtcGetCurrentNetworkTick(&after), 0);
    EXPECT_EQ(ret, 0) << k.body;
    EXPECT_EQ(httpInUse(), heap) << "HTTP request or connection left";
    EXPECT_EQ(allocator_.live(), 0u);
    ASSERT_TRUE(peer_->waitRequests(1));
    const auto got = received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].requestLine, "POST /2.0/oauth/token HTTP/1.1");
    EXPECT_EQ(got[0].header("Host"), "auth.prod.ozm.test");
    EXPECT_EQ(got[0].header("Content-Type"), "application/x-www-form-urlencoded");
    // The Content-Length must match the exact byte count of the expected body.
    EXPECT_EQ(got[0].header("Content-Length"), std::to_string(k.body.size()));
    EXPECT_EQ(got[0].body, k.body);
    EXPECT_STREQ(out.access.token, "acc-1");
    EXPECT_STREQ(out.id.token, "id.tok.en");
    EXPECT_STREQ(out.refresh.token, "ref-2");
    // Only the access and id records get an expiry: 3600 s becomes 3600 * 1000000 ticks added to
    // the network clock.
    EXPECT_EQ(out.refresh.expiration, 0u);
    EXPECT_TRUE(out.received);
    EXPECT_GE(out.access.expiration, before + 3600ull * 1000000);
    EXPECT_LE(out.access.expiration, after + 3600ull * 1000000);
    EXPECT_EQ(out.id.expiration, out.access.expiration);
    // Even on success the error record is written, with status 200 and errorFlag 0.
    EXPECT_EQ(out.error.httpStatus, 200);
    EXPECT_EQ(out.error.errorFlag, 0);
  }
}

TEST_F(TokenEndpoint, RepliesAndTheirResults) {
  // Padding for a body of over a mebibyte.
  const std::string mib(1 << 20, ' ');
  std::string deep;
  // 100 objects opened and never closed.
  for (int i = 0; i < 100; ++i) deep += "{\"a\":";
  // 256 characters, one more than a token record takes.
  const std::string tooLong(256, 'A');
  struct Case {
    std::string name;
    std::string reply;
    int32_t result;
    int accessFilled;  // -1: either way
  } cases[] = {
      {"missing expires_in", peer::reply(200, {}, "{\"access_token\":\"acc\",\"token_type\":\"bearer\"}"), kBadReply,
       true},
      {"missing token_type", peer::reply(200, {}, "{\"access_token\":\"acc\",\"expires_in\":1}"), kBadReply, true},
      {"name in capitals",
       peer::reply(200, {}, "{\"Access_Token\":\"acc\",\"token_type\":\"bearer\",\"expires_in\":1}"), kBadReply,
       false},
      {"error under 200", peer::reply(200, {}, tokenReply(",\"error\":\"invalid_grant\"")), code(0x82e00000), true},
      {"error only", peer::reply(400, {}, "{\"error\":\"invalid_grant\"}"), code(0x82e00000), false},
      {"error code", peer::reply(400, {}, "{\"error\":\"x\",\"error_code\":4165}"), code(0x82e01045), false},
      {"error code -1", peer::reply(400, {}, "{\"error_code\":-1}"), code(0x82e10190), false},
      {"error code past 16 bits", peer::reply(400, {}, "{\"error_code\":70000}"), code(0x82ffffff), false},
      {"error code past 32 bits", peer::reply(400, {}, "{\"error_code\":99999999999}"), code(0x82ffffff), false},
      {"gone", peer::reply(410, {}, "{\"error_code\":4165}"), code(0x82e1019a), false},
      {"unavailable", peer::reply(503, {}, "{\"error_code\":4165}"), code(0x82e101f7), false},
      {"redirect not followed",
       peer::reply(302, {{"Location", "https://auth.prod.ozm.test/2.0/oauth/token"}}, tokenReply()),
       code(0x82e1012e), true},
      {"bearer challenge read",
       peer::reply(401, {{"WWW-Authenticate", "Bearer realm=\"ozm\""}}, "{\"error\":\"x\",\"error_code\":4165}"),
       code(0x82e01045), false},
      {"chunked", peer::chunkedReply(200, {}, tokenReply()), 0, true},
      {"short content length",
       "HTTP/1.1 200 OK\r\nContent-Length: 400\r\nConnection: close\r\n\r\n" + tokenReply(), kBadReply, -1},
      {"not JSON", peer::reply(200, {}, "<html>token</html>"), kBadReply, false},
      {"truncated JSON", peer::reply(200, {}, "{\"access_token\":\"acc\",\"token_"), kBadReply, true},
      {"1 MiB body", peer::reply(200, {}, "{\"pad\":\"" + mib + "\"}"), kBadReply, false},
      {"nested 100 deep", peer::reply(200, {}, deep), code(0x80550603), false},
      {"access token past 255", peer::reply(200, {}, tokenReply(",\"access_token\":\"" + tooLong + "\"")), kBadReply,
       false},
      {"refresh token past 255", peer::reply(200, {}, tokenReply(",\"refresh_token\":\"" + tooLong + "\"")),
       kBadReply, false},
      {"id token past 1536",
       peer::reply(200, {}, tokenReply(",\"id_token\":\"" + std::string(1600, 'I') + "\"")), kBadReply, false},
  };
  // Each case has a fresh peer and a fresh request object. Exactly one request reaches the peer
  // even for the 302, since the redirect is not followed.
  for (const Case& k : cases) {
    startPeer({peer::answer(k.reply)});
    Outputs out;
    const uint32_t heap = httpInUse();
    EXPECT_EQ(refresh(&out), k.result) << k.name;
    EXPECT_EQ(httpInUse(), heap) << k.name;
    EXPECT_EQ(peer_->requests().size(), 1u) << k.name;
    // accessFilled is 1 or 0 from the true or false in the table, or -1 where the case does not
    // fix whether the access token was written.
    if (k.accessFilled >= 0) {
      EXPECT_EQ(out.access.token[0] != '\0', k.accessFilled == 1) << k.name;
    }
    if (k.result != 0 && k.accessFilled == 0) {
      // A refused token leaves no part of itself in the records.
      EXPECT_STREQ(out.refresh.token, "") << k.name;
      EXPECT_STREQ(out.id.token, "") << k.name;
      EXPECT_FALSE(out.received) << k.name;
    }
  }
}

// The lifetime is a plain count of seconds; anything else is no lifetime
// and leaves no part of the reply in the caller's records, whichever
// member came first.
TEST_F(TokenEndpoint, ALifetimeThatIsNoPlainSecondCountRefusesTheGrant) {
  struct Case {
    const char* value;
    int32_t result;
  } cases[] = {
      {"3600", 0},
      {"\"3600\"", 0},
      {"0", 0},
      {"1e9", kBadReply},
      {"1E3", kBadReply},
      {"-5", kBadReply},
      {"-0", kBadReply},
      {"3600.0", kBadReply},
      {"\"\"", kBadReply},
      {"\" 60\"", kBadReply},
      {"\"0x10\"", kBadReply},
      {"true", kBadReply},
      {"null", kBadReply},
      {"99999999999999999999", kBadReply},
      {"9223372036854775807", kBadReply},  // seconds no tick can hold
  };
  for (const Case& k : cases) {
    for (bool lifetimeFirst : {true, false}) {
      const std::string lifetime = std::string("\"expires_in\":") + k.value;
      const std::string tokens = "\"access_token\":\"acc-1\",\"id_token\":\"id.tok.en\",\"refresh_token\":\"ref-2\"";
      const std::string members = lifetimeFirst ? lifetime + "," + tokens : tokens + "," + lifetime;
      const std::string body = "{\"token_type\":\"bearer\"," + members + "}";
      startPeer({json(200, body)});
      Outputs out;
      EXPECT_EQ(refresh(&out), k.result) << k.value << " first " << lifetimeFirst;
      if (k.result == 0) {
        EXPECT_STREQ(out.access.token, "acc-1") << k.value;
        EXPECT_NE(out.access.expiration, 0u) << k.value;
      } else {
        // The whole records are compared against zeroed ones, so a written expiry counts as a
        // leftover just as token text would.
        const VykOzmAccessToken noToken{};
        const VykOzmIdToken noId{};
        EXPECT_EQ(std::memcmp(&out.access, &noToken, sizeof noToken), 0) << k.value << " first " << lifetimeFirst;
        EXPECT_EQ(std::memcmp(&out.id, &noId, sizeof noId), 0) << k.value << " first " << lifetimeFirst;
        EXPECT_EQ(std::memcmp(&out.refresh, &noToken, sizeof noToken), 0) << k.value << " first " << lifetimeFirst;
        EXPECT_FALSE(out.received) << k.value;
      }
    }
  }
}

// A token reply is small: one that streams without end, declares a size
// no token reply has, or trickles, ends with 0x80559b01 instead of
// holding its caller; for the trickle the clock runs fast, so its time
// is up within the test's wait.  A body of 64 KiB is still read whole.
TEST_F(TokenEndpoint, ReplySizeAndTimeAreBounded) {
  // The chunk header "200" is hex for 512, the length of spaces, so each repeat is one well-formed
  // chunk.
  const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string spaces(512, ' ');
  const std::string chunk = "200\r\n" + spaces + "\r\n";
  const std::string reply = tokenReply();
  struct Case {
    const char* name;
    std::vector<PeerStep> steps;
    int32_t result;
    bool fastClock = false;  // only time ends a trickle
  } cases[] = {
      {"chunked, without end", {peer::read(), peer::send(chunked), peer::repeat(chunk, 0)}, kBadReply},
      {"no length, without end",
       {peer::read(), peer::send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n"), peer::repeat(spaces, 0)},
       kBadReply},
      {"a length of 1 TiB",
       {peer::read(), peer::send("HTTP/1.1 200 OK\r\nContent-Length: 1099511627776\r\n\r\n"),
        peer::repeat(spaces, 0)},
       kBadReply},
      {"chunked, a byte each 20 ms", {peer::read(), peer::send(chunked), peer::repeat("1\r\n \r\n", 20)}, kBadReply,
       true},
      {"64 KiB", peer::answer(peer::chunkedReply(200, {}, std::string(65536 - reply.size(), ' ') + reply)), 0},
      {"64 KiB and one byte",
       peer::answer(peer::chunkedReply(200, {}, std::string(65537 - reply.size(), ' ') + reply)), kBadReply},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    startPeer({k.steps});
    VykOzmAuthTokenRequest* r = tokenRequest();
    const VykOzmClientId id = clientId(kClient);
    const VykOzmClientSecret s = secret(kSecret);
    const VykOzmAccessToken old = token("old");
    Outputs out;
    // Run on its own thread so the test can wait with a limit instead of blocking on a reply that
    // never ends.
    auto grant = std::async(std::launch::async, [&] {
      return vykOzmAuthTokenGetAuthTokenByRefreshToken(r, &id, &s, &old, nullptr, &out.access, &out.id, &out.error,
                                                       &out.received, &out.refresh);
    });
    // With the fast clock ten minutes pass every 100 ms of waiting.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (grant.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready &&
           std::chrono::steady_clock::now() < limit)
      if (k.fastClock) ozmClockJump() += 600000000;
    const bool ended = grant.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    EXPECT_TRUE(ended) << "the reply held its caller";
    // Abort is sent only when the grant is stuck, so grant.get() below cannot block for ever.
    if (!ended) vykOzmAuthTokenAbortRequest(r);  // frees the caller
    const int32_t ret = grant.get();
    // A grant that had to be aborted would return kAborted, so its result is checked only when the
    // reply ended it.
    if (ended) {
      EXPECT_EQ(ret, k.result);
    }
    EXPECT_EQ(vykOzmAuthTokenDestroyRequest(r), 0);
    EXPECT_EQ(allocator_.live(), 0u);
    if (k.result == 0) {
      EXPECT_STREQ(out.access.token, "acc-1");
    }
    // The endless ones see the client go.
    if (k.steps.size() == 3 && k.steps[2].json.find("repeat") != std::string::npos) {
      EXPECT_TRUE(peer_->waitClosed(0));
    }
  }
}

TEST_F(TokenEndpoint, TheServerErrorRecordDescribesTheFailedReply) {
  // A 300-character description against a record that keeps 256.
  startPeer({json(400, "{\"error\":\"invalid_grant\",\"error_code\":4165,\"error_description\":\"" +
                           std::string(300, 'd') + "\"}")});
  Outputs out;
  EXPECT_EQ(refresh(&out), code(0x82e01045));
  EXPECT_EQ(out.error.errorFlag, 1);
  EXPECT_EQ(out.error.httpStatus, 400);
  EXPECT_EQ(out.error.serverErrorFlag, 1);
  EXPECT_EQ(out.error.errorCode, 4165);
  EXPECT_STREQ(out.error.errorText, "");
  // The description is kept cut to 256 characters.
  EXPECT_EQ(std::string(out.error.errorDescription), std::string(256, 'd'));
}

TEST_F(TokenEndpoint, APeerClosingMidHeaderOrRefusedCertificatesGiveCodesAndSendNothing) {
  // The peer closes inside a header. The result must be a negative code other than kBadReply.
  startPeer({{peer::read(), peer::send("HTTP/1.1 200 OK\r\nContent-Le"), peer::close()}});
  Outputs out;
  const int32_t ret = refresh(&out);
  EXPECT_LT(ret, 0);
  EXPECT_NE(ret, kBadReply);
  for (const TlsCert* cert : {&unknown_, &otherHost_}) {
    startPeer({json(200, tokenReply())}, cert);
    Outputs refused;
    const int32_t r = refresh(&refused);
    EXPECT_LT(r, 0);
    EXPECT_EQ(static_cast<uint32_t>(r) >> 16, 0x8095u) << std::hex << r;  // the TLS client's
    // The handshake is refused before any HTTP bytes are sent, so the peer reads no request.
    EXPECT_TRUE(peer_->requests().empty());
    EXPECT_STREQ(refused.access.token, "");
  }
}

TEST_F(TokenEndpoint, NoLogLineCarriesTheSecretOrAToken) {
  // One failing and one succeeding grant, so both the error path and the success path are checked
  // for the raw and escaped forms of the secret and tokens.
  startPeer({json(400, "{\"error\":\"x\"}")});
  Outputs out;
  const std::string log = printedBy([&] { refresh(&out); });
  startPeer({json(200, tokenReply())});
  const std::string log2 = printedBy([&] { refresh(&out); });
  for (const std::string& l : {log, log2}) {
    EXPECT_EQ(l.find(kSecret), std::string::npos);
    EXPECT_EQ(l.find(kSecretEscaped), std::string::npos);
    EXPECT_EQ(l.find("refresh%20token"), std::string::npos);
    EXPECT_EQ(l.find("old/refresh"), std::string::npos);
    EXPECT_EQ(l.find("acc-1"), std::string::npos);
    EXPECT_EQ(l.find("ref-2"), std::string::npos);
  }
}

TEST_F(TokenEndpoint, WorkBuffersAreClearedBeforeTheyAreFreed) {
  startPeer({json(200, tokenReply())});
  WipeCheckingAllocator wiping;
  VykOzmAuthTokenConfig c = tokenConfig();
  // The counting allocator is swapped for the wiping one for this request only.
  c.allocator = wiping.record;
  VykOzmAuthTokenRequest* r = nullptr;
  ASSERT_EQ(vykOzmAuthTokenCreateRequest(&c, &r), 0);
  const VykOzmClientId id = clientId(kClient);
  const VykOzmClientSecret s = secret(kSecret);
  const VykOzmAccessToken old = token("old/refresh token");
  Outputs out;
  // The "openid" scope adds one more escaped value and lengthens the body.
  EXPECT_EQ(vykOzmAuthTokenGetAuthTokenByRefreshToken(r, &id, &s, &old, "openid", &out.access, &out.id, &out.error,
                                                      &out.received, &out.refresh),
            0);
  EXPECT_EQ(vykOzmAuthTokenDestroyRequest(r), 0);
  EXPECT_GE(wiping.checked, 3);  // URL, body, escaped values
  EXPECT_EQ(wiping.unwiped, 0);
  // Every block the client took was freed by destroy.
  EXPECT_TRUE(wiping.sizes.empty());
}

// ---------------------------------------------------------------------------
// The request object.

TEST_F(TokenEndpoint, ConfigurationsAndArgumentsAreChecked) {
  VykOzmAuthTokenConfig c = tokenConfig();
  // A non-null sentinel shows that a failed create writes nullptr to its output.
  VykOzmAuthTokenRequest* r = reinterpret_cast<VykOzmAuthTokenRequest*>(this);
  EXPECT_EQ(vykOzmAuthTokenCreateRequest(nullptr, &r), kInvalid);
  EXPECT_EQ(vykOzmAuthTokenCreateRequest(&c, nullptr), kInvalid);
  c.allocator.free = nullptr;
  EXPECT_EQ(vykOzmAuthTokenCreateRequest(&c, &r), kInvalid);
  EXPECT_EQ(r, nullptr);
  c = tokenConfig();
  // Allocation failures at two points of the create must each give kNoMemory and leave nothing
  // allocated.
  allocator_.failAfter(1);
  EXPECT_EQ(vykOzmAuthTokenCreateRequest(&c, &r), kNoMemory);
  allocator_.failAfter(2);  // the mutex
  EXPECT_EQ(vykOzmAuthTokenCreateRequest(&c, &r), kNoMemory);
  allocator_.failAfter(0);
  EXPECT_EQ(allocator_.live(), 0u);
  EXPECT_EQ(vykOzmAuthTokenDestroyRequest(nullptr), kInvalid);
  EXPECT_EQ(vykOzmAuthTokenAbortRequest(nullptr), kInvalid);

  r = tokenRequest();
  const VykOzmClientId id = clientId(kClient);
  const VykOzmClientSecret s = secret(kSecret);
  const VykOzmAccessToken old = token("old");
  EXPECT_EQ(vykOzmAuthTokenGetAuthTokenByRefreshToken(r, &id, &s, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                      nullptr),
            kInvalid);
  EXPECT_EQ(vykOzmAuthTokenGetAuthTokenByRefreshToken(r, nullptr, &s, &old, nullptr, nullptr, nullptr, nullptr,
                                                      nullptr, nullptr),
            kInvalid);
  EXPECT_EQ(vykOzmAuthTokenGetAuthToken(r, &id, &s, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            kInvalid);
  // A work buffer that cannot be had.
  allocator_.failAfter(1);
  // All output pointers are null here, yet the result is the allocation-failure code, not
  // kInvalid.
  EXPECT_EQ(vykOzmAuthTokenGetAuthTokenByRefreshToken(r, &id, &s, &old, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                      nullptr),
            code(0x80559d02));
  allocator_.failAfter(0);
  EXPECT_EQ(vykOzmAuthTokenDestroyRequest(r), 0);
  EXPECT_EQ(allocator_.live(), 0u);
}

TEST_F(TokenEndpoint, ABodyOrValueTooLongSendsNothing) {
  // One peer serves all cases, and the check after the loop shows none of them sent anything.
  startPeer({json(200, tokenReply())});
  struct Case {
    std::string scope;
    std::string refreshToken;
    int32_t result;
  } cases[] = {
      // An escaped value past 511 characters.
      {std::string(512, 'a'), "old", code(0x80431022)},
      {std::string(171, '/'), "old", code(0x80431022)},
      {"openid", std::string(171, '/'), code(0x80431022)},
      // Each value fits escaped, the body not in 1023 characters.
      {std::string(511, 'a'), std::string(170, '/'), kNoMemory},
  };
  for (const Case& k : cases) {
    Outputs out;
    EXPECT_EQ(refresh(&out, k.scope.c_str(), k.refreshToken), k.result) << k.scope.size();
  }
  EXPECT_TRUE(peer_->requests().empty());
}

// A text too long for its record is refused before anything is sent,
// never sent cut: a client id or an authorization code of more than 128
// characters, a refresh token that fills its record.  A code of 128
// characters goes out whole.
TEST_F(TokenEndpoint, ATextTooLongForItsRecordIsRefusedNotCut) {
  startPeer({json(200, tokenReply())});
  const VykOzmClientId id = clientId(kClient);
  const VykOzmClientId id129 = clientId(std::string(129, 'c').c_str());
  const VykOzmClientSecret s = secret(kSecret);
  auto authCode = [](const std::string& text) {
    VykOzmAuthorizationCode c{};
    std::snprintf(c.code, sizeof c.code, "%s", text.c_str());
    return c;
  };
  const VykOzmAuthorizationCode code = authCode("auth-code");
  const VykOzmAuthorizationCode code129 = authCode(std::string(129, 'a'));
  const VykOzmAccessToken old = token("old");
  VykOzmAccessToken full{};
  // Every byte of the record is 't', leaving no NUL inside it.
  std::memset(full.token, 't', sizeof full.token);
  const struct {
    const char* what;
    const VykOzmClientId* id;
    const VykOzmAuthorizationCode* code;  // null: the refresh grant
    const VykOzmAccessToken* refreshToken;
  } cases[] = {
      {"code grant, long client id", &id129, &code, nullptr},
      {"code grant, long code", &id, &code129, nullptr},
      {"refresh grant, long client id", &id129, nullptr, &old},
      {"refresh grant, full token", &id, nullptr, &full},
  };
  auto grant = [&](const VykOzmClientId* i, const VykOzmAuthorizationCode* c, const VykOzmAccessToken* t,
                   Outputs* out) {
    VykOzmAuthTokenRequest* r = tokenRequest();
    const int32_t ret =
        c != nullptr ? vykOzmAuthTokenGetAuthToken(r, i, &s, c, nullptr, &out->access, &out->id, &out->received,
                                                   &out->refresh, &out->error)
                     : vykOzmAuthTokenGetAuthTokenByRefreshToken(r, i, &s, t, nullptr, &out->access, &out->id,
                                                                 &out->error, &out->received, &out->refresh);
    EXPECT_EQ(vykOzmAuthTokenDestroyRequest(r), 0);
    EXPECT_EQ(allocator_.live(), 0u);
    return ret;
  };
  for (const auto& c : cases) {
    Outputs out;
    EXPECT_EQ(grant(c.id, c.code, c.refreshToken, &out), kInvalid) << c.what;
    EXPECT_EQ(out.access.token[0], '\0') << c.what;
  }
  EXPECT_TRUE(peer_->requests().empty());

  const std::string code128(128, 'a');
  const VykOzmAuthorizationCode whole = authCode(code128);
  Outputs out;
  EXPECT_EQ(grant(&id, &whole, nullptr, &out), 0);
  const auto got = received();
  ASSERT_EQ(got.size(), 1u);
  // rfind at position 0 checks that the body starts with the whole 128-character code followed by
  // '&'.
  EXPECT_EQ(got[0].body.rfind("code=" + code128 + "&", 0), 0u) << got[0].body;
}

TEST_F(TokenEndpoint, OneObjectCarriesOneRequest) {
  const std::string gate = dir_ + "/gate";
  // The peer holds its reply at the gate step until the gate file is written, which keeps the
  // first request in flight.
  startPeer({{peer::read(), peer::mark("read"), peer::gate(gate), peer::send(peer::reply(200, {}, tokenReply())),
              peer::close()}});
  VykOzmAuthTokenRequest* r = tokenRequest();
  const VykOzmClientId id = clientId(kClient);
  const VykOzmClientSecret s = secret(kSecret);
  const VykOzmAccessToken old = token("old");
  Outputs first;
  int32_t firstResult = 1;
  std::thread worker([&] {
    firstResult = vykOzmAuthTokenGetAuthTokenByRefreshToken(r, &id, &s, &old, nullptr, &first.access, &first.id,
                                                            &first.error, &first.received, &first.refresh);
  });
  ASSERT_TRUE(peer_->waitMark("read"));
  // A second request while the first is in flight, and after it.
  Outputs second;
  // Refused while the first request is running on the same object.
  EXPECT_EQ(vykOzmAuthTokenGetAuthTokenByRefreshToken(r, &id, &s, &old, nullptr, &second.access, &second.id,
                                                      &second.error, &second.received, &second.refresh),
            kInvalid);
  std::ofstream(gate).put('1');
  worker.join();
  EXPECT_EQ(firstResult, 0);
  EXPECT_STREQ(first.access.token, "acc-1");
  // Still refused after the first request has returned: one object carries one request in its
  // life.
  EXPECT_EQ(vykOzmAuthTokenGetAuthTokenByRefreshToken(r, &id, &s, &old, nullptr, &second.access, &second.id,
                                                      &second.error, &second.received, &second.refresh),
            kInvalid);
  EXPECT_STREQ(second.access.token, "");
  EXPECT_EQ(peer_->requests().size(), 1u);
  EXPECT_EQ(vykOzmAuthTokenDestroyRequest(r), 0);
  EXPECT_EQ(allocator_.live(), 0u);
}

TEST_F(TokenEndpoint, AbortBeforeTheSendSendsNothing) {
  startPeer({json(200, tokenReply())});
  VykOzmAuthTokenRequest* r = tokenRequest();
  // Aborting an idle object is remembered, and the next grant returns kAborted without connecting.
  EXPECT_EQ(vykOzmAuthTokenAbortRequest(r), 0);
  const VykOzmClientId id = clientId(kClient);
  const VykOzmClientSecret s = secret(kSecret);
  const VykOzmAccessToken old = token("old");
  Outputs out;
  const uint32_t heap = httpInUse();
  EXPECT_EQ(vykOzmAuthTokenGetAuthTokenByRefreshToken(r, &id, &s, &old, nullptr, &out.access, &out.id, &out.error,
                                                      &out.received, &out.refresh),
            kAborted);
  EXPECT_EQ(httpInUse(), heap);
  EXPECT_EQ(vykOzmAuthTokenDestroyRequest(r), 0);
  EXPECT_EQ(allocator_.live(), 0u);
  EXPECT_TRUE(peer_->requests().empty());
  // The peer logged no failed handshake, so no connection was attempted.
  EXPECT_TRUE(peer_->lines("TLSFAIL").empty());
}

// A reply that stalls mid-body, ended from another thread by abort or by
// destroy; the object outlives the destroy until its request returns.
TEST_F(TokenEndpoint, AbortOrDestroyFromAnotherThreadEndsAStalledReply) {
  for (bool destroy : {false, true}) {
    // The header promises 900 bytes but only part of the body arrives, and the peer then only
    // reads.
    startPeer({{peer::read(),
                peer::send("HTTP/1.1 200 OK\r\nContent-Length: 900\r\n\r\n{\"access_token\":\"acc-1\","),
                peer::mark("stalled"), peer::drain()}});
    VykOzmAuthTokenRequest* r = tokenRequest();
    const VykOzmClientId id = clientId(kClient);
    const VykOzmClientSecret s = secret(kSecret);
    const VykOzmAccessToken old = token("old");
    Outputs out;
    int32_t result = 1;
    const uint32_t heap = httpInUse();
    std::thread worker([&] {
      result = vykOzmAuthTokenGetAuthTokenByRefreshToken(r, &id, &s, &old, nullptr, &out.access, &out.id, &out.error,
                                                         &out.received, &out.refresh);
    });
    ASSERT_TRUE(peer_->waitMark("stalled"));
    const auto t0 = std::chrono::steady_clock::now();
    // With destroy, the worker is still inside the call. The object must stay usable until that
    // call returns kAborted.
    EXPECT_EQ(destroy ? vykOzmAuthTokenDestroyRequest(r) : vykOzmAuthTokenAbortRequest(r), 0);
    worker.join();
    // Well inside the template's 30 s receive time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    EXPECT_EQ(result, kAborted);
    EXPECT_EQ(httpInUse(), heap);
    // After an abort the object still has to be destroyed, and destroy must return 0 then as well.
    if (!destroy) {
      EXPECT_EQ(vykOzmAuthTokenDestroyRequest(r), 0);
    }
    EXPECT_EQ(allocator_.live(), 0u);
    // The client's connection was closed, not left open on the peer.
    EXPECT_TRUE(peer_->waitClosed(0));
  }
}

}  // namespace
}  // namespace vyk::test::auth
