// The authentication-server client against the online-service stand-in:
// the two grants, the authorize requests and their redirects, user
// information in an ordinary and the designated environment, tickets with
// the server's status word, and the request object's time-outs, abort and
// one-request life.
#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "auth_fixture.h"

namespace vyk::test::auth {
namespace {

// Expected bodies and query strings splice this id in unchanged, so it has to stay free of any
// character the client would escape.
constexpr char kClient[] = "00000000-0000-0000-0000-000000000000";
// The '&' makes the form encoding visible: the secret must go out as kSecretEscaped, and the log
// test searches for both spellings.
constexpr char kSecret[] = "an0n&secret";
constexpr char kSecretEscaped[] = "an0n%26secret";

// snprintf cuts text longer than the record and always ends it with a terminator, so a fixture
// token can never overrun VykOzmSsoToken.
VykOzmSsoToken sso(const std::string& text) {
  VykOzmSsoToken t{};
  std::snprintf(t.token, sizeof t.token, "%s", text.c_str());
  return t;
}

// A user-information reply holding every member the parser requires; later tests make bad variants
// by deleting ugcRestriction or by appending members before the closing brace. The text "77" in
// accountId is expected back as the number 77.
const std::string kUserInfo =
    "{\"accountId\":\"77\",\"communityDomain\":\"a1\",\"region\":\"GB\",\"onlineId\":\"Player\",\"language\":\"en\","
    "\"age\":30,\"parentalControl\":{\"chatRestriction\":false,\"ugcRestriction\":false,\"contentRestriction\":true}}";

// Each helper builds its inputs, then calls the core through run(), so every operation gets a
// fresh request object and the leak checks.
class AuthServer : public AuthClientTest {
 protected:
  // Runs one operation on a fresh object and checks that nothing is left.
  int32_t run(const std::function<int32_t(VykOzmAuthCoreRequest*)>& op) {
    VykOzmAuthCoreRequest* r = coreRequest();
    // The snapshot is taken after the request object exists, so only HTTP requests or connections
    // the operation itself leaves open make the counts differ.
    const uint32_t heap = httpInUse();
    const int32_t ret = op(r);
    EXPECT_EQ(httpInUse(), heap) << "HTTP request or connection left";
    // The object comes from allocator_, so it must be destroyed before live() can be expected to
    // reach zero.
    EXPECT_EQ(vykOzmAuthCoreDestroyRequest(r), 0);
    EXPECT_EQ(allocator_.live(), 0u) << "request object or work buffers left";
    return ret;
  }
  // The user name holds '@' and the password '&' and a space, so the expected body shows each
  // escape: user%40example.test and p%26ss%20w0rd.
  int32_t authenticate(VykOzmSsoToken* out, VykOzmAuthCoreServerError* error = nullptr) {
    const VykOzmClientId id = clientId(kClient);
    const VykOzmClientSecret s = secret(kSecret);
    return run([&](VykOzmAuthCoreRequest* r) {
      return vykOzmAuthCoreAuthenticate(r, &id, &s, "user@example.test", "p&ss w0rd", out, error);
    });
  }
  // A null redirect or scope leaves that member out of the query. A null console gives length 0
  // and no console-token header; otherwise strlen supplies the length.
  int32_t authorize(VykOzmAuthorizationCode* code, const char* redirect = "quvix://local/jaq",
                    const char* scope = "openid wyx:xom", const char* console = nullptr) {
    const VykOzmClientId id = clientId(kClient);
    const VykOzmSsoToken t = sso("sso-1");
    return run([&](VykOzmAuthCoreRequest* r) {
      return vykOzmAuthCoreAuthorize(r, &t, &id, redirect, scope, console, console ? std::strlen(console) : 0, code,
                                     nullptr);
    });
  }
  // The caller's buffer size is passed on, so the cases can test a Location that just fits and one
  // that is a byte too long.
  int32_t redirect(char* location, size_t size, const char* state = nullptr) {
    const VykOzmClientId id = clientId(kClient);
    const VykOzmSsoToken t = sso("sso-1");
    return run([&](VykOzmAuthCoreRequest* r) {
      return vykOzmAuthCoreAuthorizeRedirect(r, &t, &id, "https://app.test/cb", nullptr, state, nullptr, 0, size,
                                             location, nullptr);
    });
  }
  // The buffer is one byte longer than the size the core is told, and that spare byte holds a '#'
  // sentinel. length starts at 0xffff, a value no short ticket would give.
  int32_t ticket(size_t size, std::string* out) {
    std::vector<char> buffer(size + 1, '#');
    uint32_t length = 0xffff;
    const VykOzmAccessToken t = token("a+b/c");
    const int32_t ret = run([&](VykOzmAuthCoreRequest* r) {
      return vykOzmAuthCoreGetTicket(r, &t, size, &length, buffer.data(), nullptr);
    });
    // Only on success are the first `length` bytes taken as the ticket; on failure *out keeps its
    // old content.
    if (ret == 0) *out = std::string(buffer.data(), length);
    // The sentinel sits at buffer[size], just past what the core may use, so any write beyond the
    // stated size changes it.
    EXPECT_EQ(buffer[size], '#') << "written past the buffer";
    return ret;
  }
  // The token holds '+', '&' and '=', so the designated-environment query must escape all three.
  // The variable and parental records are filled but not checked.
  int32_t userInfo(VykOzmFixedAccountInfo* fixed, VykOzmAuthCoreServerError* error = nullptr) {
    const VykOzmAccessToken t = token("tok+en&x=1");
    const VykOzmIdToken id{};
    VykOzmVariableAccountInfo variable{};
    VykOzmParentalControlInfo parental{};
    return run([&](VykOzmAuthCoreRequest* r) {
      return vykOzmAuthCoreUserInfo(r, &t, &id, fixed, &variable, &parental, error);
    });
  }
};

TEST_F(AuthServer, PasswordGrantSendsItsBodyAndTakesTheSsoCookie) {
  startPeer({json(200, "{\"access_token\":\"not-for-us\",\"token_type\":\"bearer\",\"scope\":\"openid\","
                       "\"ozmsso_token\":\"ozmsso=abc;\"}")});
  // The record starts as "old", so the test can tell whether the grant replaced it.
  VykOzmSsoToken out = sso("old");
  VykOzmAuthCoreServerError error{};
  EXPECT_EQ(authenticate(&out, &error), 0);
  // Only the value between "ozmsso=" and the ';' is kept. The access_token in the reply is
  // ignored.
  EXPECT_STREQ(out.token, "abc");
  // The error record gets the HTTP status even when the call succeeds.
  EXPECT_EQ(error.httpStatus, 200);
  const auto got = received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].requestLine, "POST /2.0/oauth/token HTTP/1.1");
  EXPECT_EQ(got[0].header("Host"), "auth.prod.ozm.test");
  EXPECT_EQ(got[0].header("Content-Type"), "application/x-www-form-urlencoded");
  // The members come in a fixed order, with scope last. A space is escaped as %20, not '+', as the
  // password shows.
  EXPECT_EQ(got[0].body, std::string("username=user%40example.test&password=p%26ss%20w0rd&grant_type=password&"
                                     "client_id=") +
                             kClient + "&client_secret=" + kSecretEscaped + "&scope=openid");
}

TEST_F(AuthServer, GrantRepliesAndTheirResults) {
  struct Case {
    std::string name;
    std::string reply;
    int32_t result;
    const char* sso;
  } cases[] = {
      {"302 read as success",
       peer::reply(302, {{"Location", "https://x.test/"}},
                   "{\"token_type\":\"b\",\"scope\":\"s\",\"ozmsso_token\":\"ozmsso=r3;\"}"),
       0, "r3"},
      {"without scope", peer::reply(200, {}, "{\"token_type\":\"b\",\"ozmsso_token\":\"ozmsso=abc;\"}"), kBadReply,
       "abc"},
      {"cookie without ;", peer::reply(200, {}, "{\"token_type\":\"b\",\"scope\":\"s\",\"ozmsso_token\":\"ozmsso=abc\"}"),
       kBadReply, "old"},
      {"cookie without =", peer::reply(200, {}, "{\"token_type\":\"b\",\"scope\":\"s\",\"ozmsso_token\":\"abc;\"}"),
       kBadReply, "old"},
      {"refused", peer::reply(400, {}, "{\"error\":\"invalid_grant\",\"error_code\":4165}"), code(0x82e01045), "old"},
      {"not JSON", peer::reply(200, {}, "<html/>"), kBadReply, "old"},
  };
  // Each case starts its own peer, so a reply never carries over to the next case.
  for (const Case& k : cases) {
    startPeer({peer::answer(k.reply)});
    VykOzmSsoToken out = sso("old");
    // The cases expect a 302 to count as success. "without scope" expects kBadReply and yet the
    // new token "abc". A cookie missing its '=' or its ';' leaves "old" untouched. The refused
    // case expects the server's error_code 4165, which is 0x1045, in the low half of the result.
    EXPECT_EQ(authenticate(&out), k.result) << k.name;
    EXPECT_STREQ(out.token, k.sso) << k.name;
  }
}

TEST_F(AuthServer, SsoCookieGrantSendsTheOldTokenAndKeepsTheNewOne) {
  startPeer({json(200, "{\"token_type\":\"b\",\"scope\":\"openid\",\"ozmsso_token\":\"ozmsso=new-2;\"}")});
  // The same record is both the cookie sent and the place the new token goes, so on success
  // "old-1" is replaced in place.
  VykOzmSsoToken t = sso("old-1");
  const VykOzmClientId id = clientId(kClient);
  const VykOzmClientSecret s = secret(kSecret);
  EXPECT_EQ(run([&](VykOzmAuthCoreRequest* r) { return vykOzmAuthCoreRefreshSsoToken(r, &t, &id, &s, nullptr); }), 0);
  EXPECT_STREQ(t.token, "new-2");
  const auto got = received();
  ASSERT_EQ(got.size(), 1u);
  // The old token is sent back in the same "ozmsso=...;" cookie form that replies use.
  EXPECT_EQ(got[0].header("Cookie"), "ozmsso=old-1;");
  EXPECT_EQ(got[0].body, std::string("grant_type=sso_cookie&client_id=") + kClient + "&client_secret=" +
                             kSecretEscaped + "&scope=openid");
}

TEST_F(AuthServer, AuthorizeUrlsCarryTheirQueryInOrderAndTheirHeaders) {
  const std::string grant = peer::reply(302, {{"Location", "quvix://local/jaq?code=x"}, {"X-OZM-GRANT-CODE", "gc-1"}}, "");
  // There is one identical grant answer for each of the three requests below, in order.
  startPeer({peer::answer(grant), peer::answer(grant), peer::answer(grant)});
  VykOzmAuthorizationCode code{};
  EXPECT_EQ(authorize(&code, "quvix://local/jaq", "openid wyx:xom", "console-7"), 0);
  EXPECT_STREQ(code.code, "gc-1");
  // With no redirect, scope or console, the query shrinks to response_type, client_id and prompt,
  // and no console header is sent.
  EXPECT_EQ(authorize(&code, nullptr, nullptr), 0);
  char location[64];
  EXPECT_EQ(redirect(location, sizeof location, "st/1"), 0);
  const auto got = received();
  ASSERT_EQ(got.size(), 3u);
  // The query order is redirect_uri, response_type, client_id, scope, state, prompt=none. ':' and
  // '/' become %3A and %2F, and the space in the scope becomes %20.
  EXPECT_EQ(got[0].requestLine, std::string("GET /2.0/oauth/authorize?redirect_uri=quvix%3A%2F%2Flocal%2Fjaq&"
                                            "response_type=code&client_id=") +
                                    kClient + "&scope=openid%20wyx%3Axom&prompt=none HTTP/1.1");
  EXPECT_EQ(got[0].header("Cookie"), "ozmsso=sso-1;");
  EXPECT_EQ(got[0].header("X-OZM-CONSOLE-TOKEN"), "console-7");
  EXPECT_EQ(got[1].requestLine,
            std::string("GET /2.0/oauth/authorize?response_type=code&client_id=") + kClient + "&prompt=none HTTP/1.1");
  EXPECT_FALSE(got[1].has("X-OZM-CONSOLE-TOKEN"));
  EXPECT_EQ(got[2].requestLine, std::string("GET /2.0/oauth/authorize?redirect_uri=https%3A%2F%2Fapp.test%2Fcb&"
                                            "response_type=code&client_id=") +
                                    kClient + "&state=st%2F1&prompt=none HTTP/1.1");
  // The 24-character Location fits the 64-byte buffer whole, terminator included.
  EXPECT_STREQ(location, "quvix://local/jaq?code=x");
}

TEST_F(AuthServer, AuthorizeRepliesDecideTheCode) {
  // These are one byte either side of the longest query value the cases accept: 255 passes and 256
  // gives kNoMemory.
  const std::string v255(255, 'v'), v256(256, 'v');
  struct Case {
    std::string name;
    std::string reply;
    int32_t result;
    std::string code;
  } cases[] = {
      {"error code in the query", peer::reply(302, {{"Location", "quvix://l/j?error=x&error_code=4165"}}, ""),
       code(0x82e01045), ""},
      {"error alone", peer::reply(302, {{"Location", "quvix://l/j?state=s&error=access_denied"}}, ""),
       code(0x82e00000), ""},
      {"grant code header", peer::reply(302, {{"Location", "quvix://l/j?code=abc&state=1"}, {"X-OZM-GRANT-CODE", "gc"}}, ""),
       0, "gc"},
      {"no query", peer::reply(302, {{"Location", "quvix://l/j"}, {"X-OZM-GRANT-CODE", "gc2"}}, ""), 0, "gc2"},
      {"value of 255", peer::reply(302, {{"Location", "quvix://l/j?state=" + v255}, {"X-OZM-GRANT-CODE", "g"}}, ""), 0,
       "g"},
      {"value of 256", peer::reply(302, {{"Location", "quvix://l/j?state=" + v256}, {"X-OZM-GRANT-CODE", "g"}}, ""),
       kNoMemory, ""},
      {"grant code of 129",
       peer::reply(302, {{"Location", "quvix://l/j"}, {"X-OZM-GRANT-CODE", std::string(129, 'g')}}, ""), kNoMemory,
       ""},
      {"grant code of 128",
       peer::reply(302, {{"Location", "quvix://l/j"}, {"X-OZM-GRANT-CODE", std::string(128, 'g')}}, ""), 0,
       std::string(128, 'g')},
      {"empty location", "HTTP/1.1 302 Found\r\nLocation:\r\nContent-Length: 0\r\n\r\n", kNoMemory, ""},
      {"200 with no error", peer::reply(200, {}, "{}"), 0, ""},
      {"200 naming an error", peer::reply(200, {}, "{\"error\":\"x\"}"), code(0x82e00000), ""},
      {"400 with a code", peer::reply(400, {}, "{\"error_code\":4165}"), code(0x82e01045), ""},
      {"400 without a body", peer::reply(400, {}, ""), code(0x82e10190), ""},
  };
  for (const Case& k : cases) {
    startPeer({peer::answer(k.reply)});
    VykOzmAuthorizationCode code{};
    // The record is pre-filled, so a failing case can show it was left alone. A success must
    // overwrite it, even with the empty code a 200 reply without an error gives.
    std::strcpy(code.code, "untouched");
    const int32_t ret = authorize(&code);
    EXPECT_EQ(ret, k.result) << k.name;
    // On success the code must match the case. Otherwise "untouched" must survive, so a failure
    // never writes the record.
    EXPECT_EQ(std::string(code.code), ret == 0 ? k.code : "untouched") << k.name;
  }
  // Without the grant-code header, or with a Location far too long: the
  // HTTP client's codes.
  for (const std::string& reply :
       {peer::reply(302, {{"Location", "quvix://l/j"}}, ""),
        peer::reply(302, {{"Location", "quvix://l/j?code=" + std::string(16 * 1024, 'c')}}, "")}) {
    startPeer({peer::answer(reply)});
    VykOzmAuthorizationCode code{};
    const int32_t ret = authorize(&code);
    EXPECT_LT(ret, 0);
    // Neither reply gets a fixed code. Only the upper 16 bits are checked, because these failures
    // come from the HTTP client rather than from the core.
    EXPECT_EQ(static_cast<uint32_t>(ret) >> 16, 0x8043u) << std::hex << ret;
  }
}

TEST_F(AuthServer, RedirectLocationsFitTheBufferOrAreRefused) {
  // 25 characters of prefix plus 30 'c' give 55. Case one gives 56 bytes, room for the terminator;
  // case two gives 55, one short.
  const std::string location = "https://app.test/cb?code=" + std::string(30, 'c');  // 55 characters
  struct Case {
    std::string reply;
    size_t size;
    int32_t result;
  } cases[] = {
      {peer::reply(302, {{"Location", location}}, ""), location.size() + 1, 0},
      {peer::reply(302, {{"Location", location}}, ""), location.size(), kNoMemory},
      {"HTTP/1.1 302 Found\r\nLocation: \r\nContent-Length: 0\r\n\r\n", 64, kEmptyLocation},
      {peer::reply(200, {}, ""), 64, 0},
  };
  for (const Case& k : cases) {
    startPeer({peer::answer(k.reply)});
    char buffer[80];
    // Filling the buffer with '#' lets each failing case show that not even the first byte was
    // written.
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(redirect(buffer, k.size), k.result) << k.size;
    // Only the 302 success copies a Location. The 200 reply succeeds without one, so its buffer
    // stays '#' like those of the failures.
    if (k.result == 0 && k.reply.find("302") != std::string::npos) {
      EXPECT_EQ(std::string(buffer), location);
    } else {
      EXPECT_EQ(buffer[0], '#');
    }
  }
}

TEST_F(AuthServer, AMissingSsoTokenIsFoundBeforeAnythingIsSent) {
  startPeer({json(200, "{}")});
  const VykOzmClientId id = clientId(kClient);
  VykOzmAuthorizationCode code{};
  EXPECT_EQ(run([&](VykOzmAuthCoreRequest* r) {
              // A missing SSO token is refused with kInvalid, whether or not the client id is
              // there.
              return vykOzmAuthCoreAuthorize(r, nullptr, &id, nullptr, nullptr, nullptr, 0, &code, nullptr);
            }),
            kInvalid);
  EXPECT_EQ(run([&](VykOzmAuthCoreRequest* r) {
              return vykOzmAuthCoreAuthorize(r, nullptr, nullptr, nullptr, nullptr, nullptr, 0, &code, nullptr);
            }),
            kInvalid);
  // Both calls are refused before any connection, so the peer records no request.
  EXPECT_TRUE(peer_->requests().empty());
}

// A text too long for its record is refused before anything is sent, never
// sent cut: a client id of more than 128 characters or without a
// terminator, an access token that fills its record.  128 characters go
// out whole.
TEST_F(AuthServer, ATextTooLongForItsRecordIsRefusedNotCut) {
  const std::string grant = peer::reply(302, {{"Location", "quvix://local/jaq?code=x"}, {"X-OZM-GRANT-CODE", "gc-1"}}, "");
  startPeer({peer::answer(grant)});
  // One character past the 128 that the last block of this test shows going out whole.
  const VykOzmClientId id129 = clientId(std::string(129, 'c').c_str());
  VykOzmClientId unterminated{};
  // Filling the whole record leaves no terminator, so the core must not read past its end.
  std::memset(unterminated.id, 'c', sizeof unterminated.id);
  VykOzmAccessToken full{};
  // An access token that fills its record is refused in the same way, by the ticket and the
  // user-information calls alike.
  std::memset(full.token, 't', sizeof full.token);
  const VykOzmClientSecret s = secret(kSecret);
  const VykOzmSsoToken t = sso("sso-1");
  // This record is the password grant's output and the SSO-cookie grant's input; "old-1" must
  // survive both refusals.
  VykOzmSsoToken renewed = sso("old-1");
  VykOzmAuthorizationCode code{};
  char location[64];
  char ticket[256];
  uint32_t length = 0;
  const VykOzmIdToken idToken{};
  VykOzmFixedAccountInfo fixed{};
  VykOzmVariableAccountInfo variable{};
  VykOzmParentalControlInfo parental{};
  const struct {
    const char* what;
    std::function<int32_t(VykOzmAuthCoreRequest*)> call;
  } cases[] = {
      {"password grant", [&](VykOzmAuthCoreRequest* r) {
         return vykOzmAuthCoreAuthenticate(r, &id129, &s, "user@example.test", "pw", &renewed, nullptr);
       }},
      {"SSO-cookie grant", [&](VykOzmAuthCoreRequest* r) {
         return vykOzmAuthCoreRefreshSsoToken(r, &renewed, &unterminated, &s, nullptr);
       }},
      {"authorize", [&](VykOzmAuthCoreRequest* r) {
         return vykOzmAuthCoreAuthorize(r, &t, &id129, nullptr, nullptr, nullptr, 0, &code, nullptr);
       }},
      {"authorize redirect", [&](VykOzmAuthCoreRequest* r) {
         return vykOzmAuthCoreAuthorizeRedirect(r, &t, &unterminated, "https://app.test/cb", nullptr, nullptr, nullptr,
                                                0, sizeof location, location, nullptr);
       }},
      {"ticket", [&](VykOzmAuthCoreRequest* r) {
         return vykOzmAuthCoreGetTicket(r, &full, sizeof ticket, &length, ticket, nullptr);
       }},
      {"user information", [&](VykOzmAuthCoreRequest* r) {
         return vykOzmAuthCoreUserInfo(r, &full, &idToken, &fixed, &variable, &parental, nullptr);
       }},
  };
  // Each refusal comes through run(), so it is also checked to leave no HTTP state or allocation
  // behind.
  for (const auto& c : cases) EXPECT_EQ(run(c.call), kInvalid) << c.what;
  EXPECT_STREQ(renewed.token, "old-1");
  // All six calls were refused before sending; the one grant answer is still waiting for the check
  // below.
  EXPECT_TRUE(peer_->requests().empty());

  const std::string id128(128, 'c');
  const VykOzmClientId whole = clientId(id128.c_str());
  EXPECT_EQ(run([&](VykOzmAuthCoreRequest* r) {
              return vykOzmAuthCoreAuthorize(r, &t, &whole, nullptr, nullptr, nullptr, 0, &code, nullptr);
            }),
            0);
  const auto got = received();
  ASSERT_EQ(got.size(), 1u);
  // The trailing '&' shows the 128-character id arrived uncut and followed by the next member.
  EXPECT_NE(got[0].requestLine.find("client_id=" + id128 + "&"), std::string::npos) << got[0].requestLine;
}

TEST_F(AuthServer, UserInformationInAnOrdinaryAndTheDesignatedEnvironment) {
  // The plain pass has to run first: setenv is never undone inside the loop, so once the
  // designated pass starts the variable stays set.
  for (bool designated : {false, true}) {
    if (designated) setenv("VYK_OZM_DESIGNATED_ENV", "prod", 1);
    startPeer({json(200, kUserInfo)});
    VykOzmFixedAccountInfo fixed{};
    EXPECT_EQ(userInfo(&fixed), 0);
    uint64_t account = 0;
    // The first 8 bytes of fixed.data hold the account id as a native-order integer: "77" in the
    // reply becomes 77.
    std::memcpy(&account, fixed.data, sizeof account);
    EXPECT_EQ(account, 77u);
    const auto got = received();
    ASSERT_EQ(got.size(), 1u);
    if (!designated) {
      EXPECT_EQ(got[0].requestLine, "GET /vl/api/v1/users/me/info HTTP/1.1");
      EXPECT_EQ(got[0].header("Host"), "info.prod.ozm.test");
      // Outside the designated environment the token goes unescaped in a bearer header.
      EXPECT_EQ(got[0].header("Authorization"), "Bearer tok+en&x=1");
    } else {
      // The token escaped into the query: it cannot add a parameter.
      EXPECT_EQ(got[0].requestLine, "GET /tesvok/api/v1/users/me/info?accessToken=tok%2Ben%26x%3D1 HTTP/1.1");
      // Another host and path, and the token travels only in the query, so there must be no
      // Authorization header.
      EXPECT_EQ(got[0].header("Host"), "front.ozm.test");
      EXPECT_FALSE(got[0].has("Authorization"));
    }
  }
}

TEST_F(AuthServer, UserInformationRepliesAndTheirResults) {
  std::string noUgc = kUserInfo;
  // 23 is the length of "\"ugcRestriction\":false," with its comma, so the JSON stays well formed
  // without that member.
  noUgc.replace(noUgc.find("\"ugcRestriction\":false,"), 23, "");
  struct Case {
    std::string name;
    std::string reply;
    int32_t result;
  } cases[] = {
      {"all members", peer::reply(200, {}, kUserInfo), 0},
      {"without ugc restriction", peer::reply(200, {}, noUgc), kBadReply},
      {"date and subaccount without account text",
       peer::reply(200, {}, kUserInfo.substr(0, kUserInfo.size() - 1) + ",\"dateOfBirth\":\"2000-02-02\",\"subaccount\":false}"),
       kBadReply},
      {"error object", peer::reply(403, {}, "{\"error\":{\"code\":2105,\"message\":\"no\"}}"), code(0x82000839)},
      {"level-1 error code", peer::reply(403, {}, "{\"error_code\":2105}"), code(0x82f00193)},
      {"gone", peer::reply(410, {}, "{\"error\":{\"code\":2105}}"), code(0x80559b0d)},
      {"unavailable", peer::reply(503, {}, ""), code(0x80559b0e)},
      {"chunked", peer::chunkedReply(200, {}, kUserInfo), 0},
      {"short", "HTTP/1.1 200 OK\r\nContent-Length: 900\r\nConnection: close\r\n\r\n" + kUserInfo, kBadReply},
  };
  for (const Case& k : cases) {
    startPeer({peer::answer(k.reply)});
    VykOzmFixedAccountInfo fixed{};
    VykOzmAuthCoreServerError error{};
    // Cases as the table gives them: the error object's code 2105, which is 0x839, lands in the
    // low bits; a bare error_code with 403 gives 0x193, that is 403, so the status counts there.
    // The short case promises 900 bytes, then closes.
    EXPECT_EQ(userInfo(&fixed, &error), k.result) << k.name;
  }
}

TEST_F(AuthServer, TicketRequestAndStatusWords) {
  // A 100-byte body that each successful case must return unchanged.
  const std::string body(100, 't');
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
    int32_t result;
  } cases[] = {
      {"OK", {{"X-OZM-Status", "OK"}}, 200, 0},
      {"neither word", {{"X-OZM-Status", "MAYBE"}}, 200, 0},
      {"NG with reason", {{"X-OZM-Status", "NG; reason=1a"}}, 200, code(0x8055041a)},
      {"NG last reason wins", {{"X-OZM-Status", "NG; reason=2; reason = 3"}}, 200, code(0x80550403)},
      {"NG reason past a byte", {{"X-OZM-Status", "NG; reason=100"}}, 200, code(0x80550480)},
      {"NG alone", {{"X-OZM-Status", "NG"}}, 200, code(0x80550480)},
      {"NG without semicolon", {{"X-OZM-Status", "NG reason=1a"}}, 200, code(0x80550480)},
      {"ng in lower case", {{"X-OZM-Status", ": ng ; reason=5"}}, 200, code(0x80550405)},
      {"status word of 31", {{"X-OZM-Status", "OK" + std::string(29, 'x')}}, 200, kNoMemory},
      {"status word of 30", {{"X-OZM-Status", "OK" + std::string(28, 'x')}}, 200, 0},
      {"status of 300 not looked at", {{"X-OZM-Status", "NG; reason=1" + std::string(288, ' ')}}, 200, 0},
      {"empty status", {{"X-OZM-Status", ""}}, 200, kInvalid},
      {"failed status", {{"X-OZM-Status", "OK"}}, 403, code(0x82e10193)},
  };
  // The cases expect the hex reason in the low byte: "1a" gives 0x1a, and of two reasons the last
  // is used. A reason past 0xff, a bare NG or NG without ';' gives 0x80. A status word of 31
  // characters gives kNoMemory and 30 passes. The 300-character one is not read at all.
  for (const Case& k : cases) {
    startPeer({peer::answer(peer::reply(k.status, k.headers, body))});
    std::string got;
    // The 1536-byte buffer is far larger than the body, so only the status word decides each
    // result.
    EXPECT_EQ(ticket(1536, &got), k.result) << k.name;
    if (k.result == 0) {
      EXPECT_EQ(got, body) << k.name;
    }
  }
  const auto requests = received();
  ASSERT_FALSE(requests.empty());
  // Only the last request's line, host, body and headers are checked here.
  const PeerRequest& r = requests.back();
  EXPECT_EQ(r.requestLine, "POST /nav/auth_token HTTP/1.1");
  EXPECT_EQ(r.header("Host"), "ticket.prod.ozm.test");
  // '+' and '/' in the token become %2B and %2F in the form body.
  EXPECT_EQ(r.body, "access_token=a%2Bb%2Fc");
  int version = -1, platform = -1;
  // This records where each header sits, so the test can require the version header to come before
  // the platform header.
  for (size_t i = 0; i < r.headers.size(); ++i) {
    if (r.headers[i].first == "X-OZM-Version" && r.headers[i].second == "4.00") version = static_cast<int>(i);
    if (r.headers[i].first == "X-Platform-Version" && r.headers[i].second == "QZ7 0.91") platform = static_cast<int>(i);
  }
  EXPECT_GE(version, 0);
  EXPECT_GT(platform, version);
  // A 200 reply without the header: the HTTP client's search code.
  startPeer({peer::answer(peer::reply(200, {}, body))});
  std::string got;
  const int32_t ret = ticket(1536, &got);
  // Without the status header the reply fails in the HTTP client, recognised by the upper half
  // 0x8043.
  EXPECT_EQ(static_cast<uint32_t>(ret) >> 16, 0x8043u) << std::hex << ret;
}

TEST_F(AuthServer, ATicketMustLeaveRoomInTheBuffer) {
  for (size_t length : {size_t{99}, size_t{100}, size_t{1000}}) {
    startPeer({peer::answer(peer::reply(200, {{"X-OZM-Status", "OK"}}, std::string(length, 'k')))});
    std::string got;
    // The buffer size is 100. A 99-byte ticket fits, while 100 or more bytes give kNoMemory, so a
    // ticket must leave at least one byte free.
    EXPECT_EQ(ticket(100, &got), length < 100 ? 0 : kNoMemory) << length;
    if (length < 100) {
      EXPECT_EQ(got.size(), length);
    }
  }
}

TEST_F(AuthServer, TheTicketAcceptsOnlyTheServicesOwnRoot) {
  // Test CA 2 is in the root list but is not the service's own root: good
  // enough for user information, not for a ticket.
  startPeer({json(200, kUserInfo)}, &second_);
  VykOzmFixedAccountInfo fixed{};
  // A certificate from test CA 2 is accepted for user information.
  EXPECT_EQ(userInfo(&fixed), 0);
  startPeer({peer::answer(peer::reply(200, {{"X-OZM-Status", "OK"}}, "ticket"))}, &second_);
  std::string got;
  const int32_t ret = ticket(1536, &got);
  // The same CA refused for a ticket gives 0x8095 in the upper half, and the peer logs no request.
  EXPECT_EQ(static_cast<uint32_t>(ret) >> 16, 0x8095u) << std::hex << ret;
  EXPECT_TRUE(peer_->requests().empty());
  // The unknown_ and otherHost_ certificates are refused even for user information, with the same
  // upper half.
  for (const TlsCert* cert : {&unknown_, &otherHost_}) {
    startPeer({json(200, kUserInfo)}, cert);
    const int32_t r = userInfo(&fixed);
    EXPECT_EQ(static_cast<uint32_t>(r) >> 16, 0x8095u) << std::hex << r;
    EXPECT_TRUE(peer_->requests().empty());
  }
}

TEST_F(AuthServer, TimeOutsOfTheObjectOrTheTemplateEndAStalledReply) {
  // The peer reads the request, sends headers promising 500 bytes with one byte of body, then
  // reads without ever answering, so only a receive time-out can end the call.
  const std::vector<PeerStep> stall = {peer::read(), peer::send("HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n{"),
                                       peer::drain()};
  struct Case {
    uint32_t templateRecv;
    uint32_t objectRecv;
  } cases[] = {{30000000, 300000}, {300000, 0}};
  for (const Case& k : cases) {
    ASSERT_EQ(vykHttpSetRecvTimeOut(tmpl_, k.templateRecv), 0);
    startPeer({stall});
    const VykOzmAccessToken t = token("tok");
    uint32_t length = 0;
    char buffer[64];
    const auto t0 = std::chrono::steady_clock::now();
    const int32_t ret = run([&](VykOzmAuthCoreRequest* r) {
      // Only the last value, the receive time-out, is set; the other four are zero.
      EXPECT_EQ(vykOzmAuthCoreSetTimeout(r, 0, 0, 0, 0, k.objectRecv), 0);
      return vykOzmAuthCoreGetTicket(r, &t, sizeof buffer, &length, buffer, nullptr);
    });
    // Ended by a time-out, long before the other one.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
    EXPECT_LT(ret, 0);
    // Not kAborted, so it was a time-out, not an abort, that ended the call.
    EXPECT_NE(ret, kAborted);
  }
  // Setting time-outs on a null object is refused with kInvalid.
  EXPECT_EQ(vykOzmAuthCoreSetTimeout(nullptr, 0, 0, 0, 0, 0), kInvalid);
}

// Replies that stream without end or trickle end with 0x80559b01: a JSON
// reply past 64 KiB, and any body (the ticket's too) that is not whole
// within the object's receive time-out, though each byte came in time.
TEST_F(AuthServer, ReplySizeAndTimeAreBounded) {
  const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nX-OZM-Status: OK\r\n\r\n";
  // Each chunk announces 0x200, that is 512 bytes, and carries exactly that many spaces.
  const std::string chunk = "200\r\n" + std::string(512, ' ') + "\r\n";
  const std::vector<PeerStep> stream = {peer::read(), peer::send(chunked), peer::repeat(chunk, 0)};
  // One-byte chunks keep every read inside its time-out while the whole body keeps growing.
  const std::vector<PeerStep> trickle = {peer::read(), peer::send(chunked), peer::repeat("1\r\n \r\n", 100)};
  const VykOzmAccessToken t = token("tok");
  const VykOzmIdToken idToken{};
  VykOzmFixedAccountInfo fixed{};
  VykOzmSsoToken ssoToken{};
  char buffer[1536];
  uint32_t length = 0;
  const VykOzmClientId id = clientId(kClient);
  const VykOzmClientSecret s = secret(kSecret);
  using Op = std::function<int32_t(VykOzmAuthCoreRequest*)>;
  // Null variable and parental records are accepted here, so only the fixed record is filled.
  const Op info = [&](VykOzmAuthCoreRequest* r) {
    return vykOzmAuthCoreUserInfo(r, &t, &idToken, &fixed, nullptr, nullptr, nullptr);
  };
  const Op grant = [&](VykOzmAuthCoreRequest* r) {
    return vykOzmAuthCoreAuthenticate(r, &id, &s, "user@example.test", "pw", &ssoToken, nullptr);
  };
  const Op ticketOp = [&](VykOzmAuthCoreRequest* r) {
    return vykOzmAuthCoreGetTicket(r, &t, sizeof buffer, &length, buffer, nullptr);
  };
  struct Case {
    const char* name;
    const std::vector<PeerStep>* steps;
    const Op* op;
  } cases[] = {
      {"user information without end", &stream, &info},
      {"password grant without end", &stream, &grant},
      {"user information trickled", &trickle, &info},
      {"password grant trickled", &trickle, &grant},
      {"ticket trickled", &trickle, &ticketOp},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    startPeer({*k.steps});
    // The object is made directly rather than through run(), because a hung call must still be
    // abortable from this thread.
    VykOzmAuthCoreRequest* r = coreRequest();
    // Each byte of a trickle comes well inside it.
    ASSERT_EQ(vykOzmAuthCoreSetTimeout(r, 0, 0, 0, 0, 1000000), 0);
    // The call runs on its own thread, so a reply that never ends cannot block the test past the
    // 30-second wait.
    auto call = std::async(std::launch::async, [&] { return (*k.op)(r); });
    const bool ended = call.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    EXPECT_TRUE(ended) << "the reply held its caller";
    if (!ended) vykOzmAuthCoreAbortRequest(r);  // frees the caller
    const int32_t ret = call.get();
    // After a forced abort the result is not checked; only a call that ended by itself must give
    // kBadReply.
    if (ended) {
      EXPECT_EQ(ret, kBadReply);
    }
    EXPECT_EQ(vykOzmAuthCoreDestroyRequest(r), 0);
    EXPECT_EQ(allocator_.live(), 0u);
    // The peer must see its connection closed once the object is destroyed.
    EXPECT_TRUE(peer_->waitClosed(0));
  }
}

TEST_F(AuthServer, OneRequestPerObjectAndAbortFromAnotherThread) {
  // The peer sends headers promising 500 bytes and only three, marks "stalled", then drains. The
  // worker's ticket call is left waiting mid-body.
  startPeer({{peer::read(), peer::send("HTTP/1.1 200 OK\r\nX-OZM-Status: OK\r\nContent-Length: 500\r\n\r\nabc"),
              peer::mark("stalled"), peer::drain()}});
  VykOzmAuthCoreRequest* r = coreRequest();
  const VykOzmAccessToken t = token("tok");
  uint32_t length = 0;
  char buffer[1024];
  // This starts at 1, distinct from 0 and kAborted, so a worker that never stored its result fails
  // the check.
  int32_t result = 1;
  std::thread worker([&] { result = vykOzmAuthCoreGetTicket(r, &t, sizeof buffer, &length, buffer, nullptr); });
  // Waiting for the mark ensures the first request is really in flight before the second call is
  // tried.
  ASSERT_TRUE(peer_->waitMark("stalled"));
  VykOzmFixedAccountInfo fixed{};
  const VykOzmIdToken id{};
  // A second operation on a busy object is refused with kInvalid and sends nothing.
  EXPECT_EQ(vykOzmAuthCoreUserInfo(r, &t, &id, &fixed, nullptr, nullptr, nullptr), kInvalid);
  EXPECT_EQ(vykOzmAuthCoreAbortRequest(r), 0);
  worker.join();
  EXPECT_EQ(result, kAborted);
  EXPECT_EQ(vykOzmAuthCoreDestroyRequest(r), 0);
  EXPECT_EQ(allocator_.live(), 0u);
  // Only the ticket request ever reached the peer.
  EXPECT_EQ(peer_->requests().size(), 1u);
}

TEST_F(AuthServer, AbortBeforeTheSendSendsNothing) {
  startPeer({json(200, kUserInfo)});
  VykOzmAuthCoreRequest* r = coreRequest();
  // This aborts an object that has not yet sent anything; the abort sticks for the next call.
  EXPECT_EQ(vykOzmAuthCoreAbortRequest(r), 0);
  const VykOzmAccessToken t = token("tok");
  const VykOzmIdToken id{};
  VykOzmFixedAccountInfo fixed{};
  const uint32_t heap = httpInUse();
  // The call returns kAborted at once, using no HTTP resources and sending nothing.
  EXPECT_EQ(vykOzmAuthCoreUserInfo(r, &t, &id, &fixed, nullptr, nullptr, nullptr), kAborted);
  EXPECT_EQ(httpInUse(), heap);
  EXPECT_EQ(vykOzmAuthCoreDestroyRequest(r), 0);
  EXPECT_EQ(allocator_.live(), 0u);
  EXPECT_TRUE(peer_->requests().empty());
  // No TLS failure line in the peer's log means no connection was even opened and dropped.
  EXPECT_TRUE(peer_->lines("TLSFAIL").empty());
}

TEST_F(AuthServer, WorkBuffersAreClearedBeforeTheyAreFreed) {
  // In the designated environment the access token is copied into the URL, so the user-information
  // call also builds an escaped query buffer.
  setenv("VYK_OZM_DESIGNATED_ENV", "prod", 1);
  startPeer({json(200, "{\"token_type\":\"b\",\"scope\":\"s\",\"ozmsso_token\":\"ozmsso=abc;\"}"),
             json(200, kUserInfo),
             peer::answer(peer::reply(302, {{"Location", "quvix://l/j?code=c"}, {"X-OZM-GRANT-CODE", "g"}}, ""))});
  WipeCheckingAllocator wiping;
  VykOzmAuthCoreConfig c = coreConfig();
  // Every allocation the core makes goes through the wiping allocator, which counts buffers freed
  // with and without clearing.
  c.allocator = wiping.record;
  const VykOzmClientId id = clientId(kClient);
  const VykOzmClientSecret s = secret(kSecret);
  const VykOzmAccessToken t = token("tok+en");
  const VykOzmIdToken idToken{};
  VykOzmSsoToken out{};
  VykOzmFixedAccountInfo fixed{};
  VykOzmAuthorizationCode code{};
  const char console[] = "console-token";
  const std::function<int32_t(VykOzmAuthCoreRequest*)> ops[] = {
      [&](VykOzmAuthCoreRequest* r) { return vykOzmAuthCoreAuthenticate(r, &id, &s, "user", "p&ss", &out, nullptr); },
      [&](VykOzmAuthCoreRequest* r) {
        return vykOzmAuthCoreUserInfo(r, &t, &idToken, &fixed, nullptr, nullptr, nullptr);
      },
      [&](VykOzmAuthCoreRequest* r) {
        // This uses the SSO token the first operation stored in `out`, so the order of the array
        // matters.
        return vykOzmAuthCoreAuthorize(r, &out, &id, nullptr, nullptr, console, sizeof console - 1, &code, nullptr);
      },
  };
  for (const auto& op : ops) {
    VykOzmAuthCoreRequest* r = nullptr;
    // Each operation gets a fresh object built from the wiping config, not from coreRequest().
    ASSERT_EQ(vykOzmAuthCoreCreateRequest(&c, &r), 0);
    EXPECT_EQ(op(r), 0);
    EXPECT_EQ(vykOzmAuthCoreDestroyRequest(r), 0);
  }
  // At least seven buffers must be checked: the URL and escape buffer of each operation, plus the
  // password grant's body.
  EXPECT_GE(wiping.checked, 7);  // URL and escape buffer of each, the password grant's body
  EXPECT_EQ(wiping.unwiped, 0);
  EXPECT_TRUE(wiping.sizes.empty());
}

TEST_F(AuthServer, NoLogLineCarriesAPasswordSecretOrToken) {
  // A refused grant first, so its error path runs, then user information in the designated
  // environment with the token in the URL.
  startPeer({json(400, "{\"error\":\"x\"}"), json(200, kUserInfo)});
  setenv("VYK_OZM_DESIGNATED_ENV", "prod", 1);
  const std::string log = printedBy([&] {
    VykOzmSsoToken out = sso("sso-secret-value");
    authenticate(&out);
    VykOzmFixedAccountInfo fixed{};
    userInfo(&fixed);
  });
  // Both the raw and the escaped form of each secret are searched for, since the core holds either
  // form at some point.
  for (const char* secretText : {"p&ss", "p%26ss", kSecret, kSecretEscaped, "tok+en", "tok%2Ben", "sso-secret"})
    EXPECT_EQ(log.find(secretText), std::string::npos) << secretText;
}

}  // namespace
}  // namespace vyk::test::auth
