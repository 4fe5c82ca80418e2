// Resolver look-ups against the scripted DNS server in a test namespace:
// answers, response codes, faults, truncation and TCP, the wire format,
// local answers, abort and non-blocking look-ups.
#include <atomic>
#include <cstring>
#include <thread>

#include "net/libnet_resolver_internal.h"
#include "net/resolver_fixture.h"
#include "support/wait.h"

using namespace vyk::test;

namespace {

// Passed as the timeout argument with 1 as the next argument wherever a test needs the short
// schedule; the 5.5 s lower bounds in the faulty-answer and silent tests rely on this value.
constexpr int32_t kShortTimeout = 1000000;  // 2 s slots, rounds 0 and 1: 6 s in all

// Every test shares one scripted DNS namespace opened once for the suite, while each test gets its
// own ResolverLibrary and starts with an empty cache and an empty query log.
class ScriptedResolver : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    env_ = openDnsNamespace([](DnsNamespace& env) {
      return env.startScripted({"127.0.0.1", "127.0.0.2", "127.0.0.3"}, {"127.0.0.1", "127.0.0.2"});
    });
  }
  static void TearDownTestSuite() {
    // env_ is null when the namespace could not be opened, and deleting null does nothing.
    delete env_;
    env_ = nullptr;
  }
  void SetUp() override {
    if (env_ == nullptr) GTEST_SKIP() << "needs root and a test namespace";
    // A first look-up with one server makes it the one to start with.
    ResolverLibrary::servers("127.0.0.1");
    // The warm-up look-up is sent and logged, so the cache and the log are cleared after it; tests
    // that count queries then see only their own.
    Resolver warm(lib_.pool());
    VykNetInAddr addr = 0;
    ASSERT_EQ(warm.ntoa("a.example", &addr), 0);
    vykNetClearDnsCache(0);
    env_->clearLog();
  }

  static DnsNamespace* env_;
  ResolverLibrary lib_;
};

// Out-of-class definition of the shared namespace pointer, so that it starts as null before
// SetUpTestSuite runs.
DnsNamespace* ScriptedResolver::env_ = nullptr;

TEST_F(ScriptedResolver, AnswersAnARecordWithAWellFormedQuery) {
  Resolver r(lib_.pool());
  VykNetInAddr addr = 0;
  ASSERT_EQ(r.ntoa("wire.example", &addr), 0);
  EXPECT_EQ(ipText(addr), "192.0.2.1");
  int32_t result = -1;
  // The resolver keeps the result of its last look-up per context, readable apart from the return
  // value.
  EXPECT_EQ(vykNetResolverGetError(r.id(), &result), 0);
  EXPECT_EQ(result, 0);

  // Exactly one UDP query: a working first server needs no retry.
  auto q = env_->queries();
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].transport, "udp");
  EXPECT_NE(q[0].id(), 0);
  const std::vector<uint8_t> expected = {
      0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0,  // recursion desired; one question
      4, 'w', 'i', 'r', 'e', 7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 0, 0, 1, 0, 1};
  // The comparison skips the first two bytes because they hold the random query id, which is only
  // checked to be non-zero. The rest is the standard DNS header and question: the flags word with
  // recursion desired, a count of 1 question and zero other records, then the labels 4 "wire" 7
  // "example" 0, qtype 1 (A) and qclass 1 (IN).
  EXPECT_EQ(std::vector<uint8_t>(q[0].bytes.begin() + 2, q[0].bytes.end()), expected);
}

TEST_F(ScriptedResolver, AnAddressToNameQueryAsksForThePointerRecord) {
  Resolver r(lib_.pool());
  VykNetInAddr a = ip("192.0.2.10");
  char name[64];
  // The scripted server fails the reverse name: asked once per round.
  EXPECT_EQ(vykNetResolverStartAton(r.id(), &a, name, sizeof(name), 0, 0, 0),
            vyk::net::kNetErrDnsServerFailure);
  auto q = env_->queries();
  // Four queries against the single server set in SetUp, each failed by the server, before the
  // failure code is returned.
  ASSERT_EQ(q.size(), 4u);
  // All attempts of one look-up reuse the id drawn for its first query.
  EXPECT_EQ(q[3].id(), q[0].id());
  EXPECT_EQ(q[0].qname(), "10.2.0.192.in-addr.arpa");
  // The last four bytes of the query are qtype and qclass: 12 is PTR, and 1 is IN.
  EXPECT_EQ(q[0].word(q[0].bytes.size() - 4), 12);  // PTR
  EXPECT_EQ(q[0].word(q[0].bytes.size() - 2), 1);
}

TEST_F(ScriptedResolver, OnlyTheQueriedServersAnswerIsRead) {
  // Another address sends an answer with the right id first; the connected
  // socket never sees it.
  Resolver r(lib_.pool());
  VykNetInAddr addr = 0;
  ASSERT_EQ(r.ntoa("spoof.example", &addr), 0);
  EXPECT_EQ(ipText(addr), "192.0.2.1");
}

TEST_F(ScriptedResolver, EveryLookUpDrawsAFreshIdThatItsAttemptsShare) {
  ResolverLibrary::servers("127.0.0.1", "127.0.0.2");
  Resolver r(lib_.pool());
  VykNetInAddr addr = 0;
  // Server failure from the first server: the second one answers.
  ASSERT_EQ(r.ntoa("servfail1.example", &addr), 0);
  EXPECT_EQ(ipText(addr), "192.0.2.2");
  ASSERT_EQ(r.ntoa("wire2.example", &addr), 0);
  auto q = env_->queries();
  // Two queries for servfail1 (first server, then second) and one for wire2.
  ASSERT_EQ(q.size(), 3u);
  EXPECT_EQ(q[0].server, "127.0.0.1");
  EXPECT_EQ(q[1].server, "127.0.0.2");
  // A retry on another server keeps the look-up's id; a new look-up draws a new one.
  EXPECT_EQ(q[0].id(), q[1].id());
  EXPECT_NE(q[2].id(), q[0].id());
  EXPECT_NE(q[2].id(), 0);
  // The server that answered is asked first next time.
  EXPECT_EQ(q[2].server, "127.0.0.2");
}

TEST_F(ScriptedResolver, ResponseCodesEndTheLookUpAtOnce) {
  struct Case {
    const char* name;
    int32_t code;
  } cases[] = {
      {"rcode1.example", vyk::net::kNetErrDnsFormat},
      {"rcode3.example", vyk::net::kNetErrDnsNameError},
      {"rcode4.example", vyk::net::kNetErrDnsNotImplemented},
      {"rcode5.example", vyk::net::kNetErrDnsRefused},
  };
  ResolverLibrary::servers("127.0.0.1", "127.0.0.2");
  Resolver r(lib_.pool());
  // One resolver serves every case, so each case also shows that an ended look-up leaves the
  // context usable.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared per case so the size check counts only this case's queries.
    env_->clearLog();
    VykNetInAddr addr = 0;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(r.ntoa(c.name, &addr), c.code);
    // Under a second, and with a single query (next check), although a second server is set: these
    // codes neither wait nor move on to another server.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(env_->queries().size(), 1u);
    // The errno slot holds only the low eight bits of the returned code.
    EXPECT_EQ(*vykNetErrnoLoc(), c.code & 0xff);
  }
}

TEST_F(ScriptedResolver, AnAnswerWithAWrongIdIsIgnored) {
  Resolver r(lib_.pool());
  VykNetInAddr addr = 0;
  ASSERT_EQ(r.ntoa("wrongid.example", &addr), 0);
  // The accepted address comes from the answer whose id matches the query.
  EXPECT_EQ(ipText(addr), "192.0.2.9");
}

TEST_F(ScriptedResolver, ACnameLeadsToTheTargetsAddress) {
  Resolver r(lib_.pool());
  VykNetInAddr addr = 0;
  ASSERT_EQ(r.ntoa("cnamechain.example", &addr), 0);
  EXPECT_EQ(ipText(addr), "192.0.2.55");
}

TEST_F(ScriptedResolver, ATruncatedAnswerMovesToTcpWithTheOptionRecord) {
  Resolver r(lib_.pool());
  VykNetInAddr addr = 0;
  ASSERT_EQ(r.ntoa("trunc.example", &addr), 0);
  EXPECT_EQ(ipText(addr), "192.0.2.8");
  auto q = env_->queries();
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(q[0].transport, "udp");
  // Offset 10 of the header is the additional-record count.
  EXPECT_EQ(q[0].word(10), 0);  // no additional record over UDP
  EXPECT_EQ(q[1].transport, "tcp");
  EXPECT_EQ(q[1].id(), q[0].id());
  EXPECT_EQ(q[1].word(10), 1);
  const std::vector<uint8_t> option = {0, 0, 41, 3, 0, 0, 0, 0, 0, 0, 0};
  ASSERT_GT(q[1].bytes.size(), option.size());
  // The last 11 bytes of the TCP query are the option record.
  EXPECT_EQ(std::vector<uint8_t>(q[1].bytes.end() - 11, q[1].bytes.end()), option);
  // The TCP query is the UDP query with the option record appended, so the question is sent
  // unchanged.
  EXPECT_EQ(q[1].bytes.size(), q[0].bytes.size() + option.size());
}

TEST_F(ScriptedResolver, WhenTcpFailsTheTruncatedAnswerIsTakenAsItIs) {
  struct Case {
    const char* server;
    const char* name;
    // How many TCP queries the server logs: 0 where the connect is refused, so nothing reaches the
    // listener.
    size_t tcpQueries;
  } cases[] = {
      {"127.0.0.3", "trunc.example", 0},   // no TCP listener: the connect is refused
      {"127.0.0.1", "tcpbig.example", 1},  // a length prefix larger than the room
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    env_->clearLog();
    // The cache is cleared because each case switches to a different server.
    vykNetClearDnsCache(0);
    ResolverLibrary::servers(c.server);
    Resolver r(lib_.pool());
    VykNetInAddr addr = 0;
    ASSERT_EQ(r.ntoa(c.name, &addr), 0);
    EXPECT_EQ(ipText(addr), "192.0.2.7");
    auto q = env_->queries();
    // The first UDP query, any logged TCP query, then one more UDP query whose answer is the one
    // used.
    ASSERT_EQ(q.size(), 2u + c.tcpQueries);
    EXPECT_EQ(q.back().transport, "udp");
    EXPECT_EQ(q.back().word(10), 0);  // back on UDP without the option record
    EXPECT_EQ(q.back().bytes.size(), q.front().bytes.size());
  }
}

TEST_F(ScriptedResolver, RefusalsMoveOnOnceAndEndTheLookUpTheSecondTime) {
  Resolver r(lib_.pool());
  VykNetInAddr addr = 0;
  // A refused send to .5 moves the look-up to .1, which answers.
  ResolverLibrary::servers("127.0.0.5", "127.0.0.1");  // nothing listens on .5
  ASSERT_EQ(r.ntoa("a.example", &addr), 0);
  EXPECT_EQ(ipText(addr), "192.0.2.1");
  ResolverLibrary::servers("127.0.0.5", "127.0.0.6");
  // With both servers refused the look-up ends with the refusal code.
  EXPECT_EQ(r.ntoa("a.example", &addr), vyk::net::kNetErrRefused);
}

// Faulty answers, each served on every attempt: a code, no crash.  The
// rows run at once, each in its own thread with its own context.
TEST_F(ScriptedResolver, FaultyAnswersEndWithACode) {
  using namespace vyk::net;
  struct Case {
    const char* name;
    int32_t code;
  } cases[] = {
      {"short.example", kNetErrTooShort},       {"notresp.example", kNetErrBadResponse},
      {"opcode.example", kNetErrBadResponse},    {"qdcount.example", kNetErrBadResponse},
      {"qname.example", kNetErrBadResponse},     {"loop.example", kNetErrBadResponse},
      {"ptrpast.example", kNetErrBadResponse},   {"labelpast.example", kNetErrBadResponse},
      {"recpast.example", kNetErrTooShort},      {"a3.example", kNetErrBadResponse},
      {"longcname.example", kNetErrTooShort},    {"noa.example", kNetErrNoAnswer},
      {"rcode6.example", kNetErrBadResponse},    {"rcode9.example", kNetErrBadResponse},
      {"rcode15.example", kNetErrBadResponse},   {"silent.example", kNetErrLookupFailed},
  };
  constexpr size_t n = sizeof(cases) / sizeof(cases[0]);
  // Each thread writes only its own slot; the slots are read after every join, so no lock is
  // needed.
  int32_t results[n];
  std::vector<std::thread> threads;
  auto start = std::chrono::steady_clock::now();
  for (size_t i = 0; i < n; ++i) {
    // i is captured by value, since the loop variable changes while the threads run.
    threads.emplace_back([&, i] {
      // Each thread builds its own resolver context, so the rows never share a look-up.
      Resolver r(lib_.pool(), "faulty");
      VykNetInAddr addr = 0;
      results[i] = r.ntoa(cases[i].name, &addr, kShortTimeout, 1);
    });
  }
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < n; ++i) EXPECT_EQ(results[i], cases[i].code) << cases[i].name;
  // Two rounds of 2 and 4 seconds.
  auto took = std::chrono::steady_clock::now() - start;
  // The rows run in parallel, so the time is that of the slowest row, the silent one waiting out
  // both rounds, not the sum; 5.5 s leaves slack under the 6 s schedule.
  EXPECT_GE(took, std::chrono::milliseconds(5500));
  EXPECT_LT(took, std::chrono::seconds(12));
  // Every row asked the server once per round.
  for (const Case& c : cases) {
    size_t asked = 0;
    for (const auto& q : env_->queries()) asked += q.qname() == c.name;
    // A faulty answer does not end the look-up early: every row, not only the silent one, is asked
    // in both rounds, and its code is the one left after the last round.
    EXPECT_EQ(asked, 2u) << c.name;
  }
}

int64_t g_fakeNowUs = 0;
// Microsecond clock the resolver reads once libnetResolverSetClock installs it; tests move it by
// hand.
int64_t fakeNow() { return g_fakeNowUs; }

TEST_F(ScriptedResolver, CachedAnswersFollowTheirTtlsAndTheirServer) {
  struct Step {
    const char* name;
    int64_t advanceUs;    // clock moved before the look-up
    const char* servers;  // the first server
    bool queried;
  } steps[] = {
      {"ttl5.example", 0, "127.0.0.1", true},
      {"ttl5.example", 3900000, "127.0.0.1", false},  // 4 s old: served
      {"ttl5.example", 200000, "127.0.0.1", true},    // 5 s old: expired
      {"ttl0.example", 0, "127.0.0.1", true},
      {"ttl0.example", 0, "127.0.0.1", true},         // stored, never served
      {"ttl300.example", 0, "127.0.0.1", true},
      {"ttl300.example", 0, "127.0.0.2", true},       // not another server's entry
      {"ttl300.example", 0, "127.0.0.1", false},
  };
  // The clock starts at 1 s and only moves forward: each step's advance is added to the time of
  // the steps before it.
  g_fakeNowUs = 1000000;
  // The cache's ages come from the fake clock from here until it is reset below.
  vyk::net::libnetResolverSetClock(fakeNow);
  Resolver r(lib_.pool());
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << s.name << " +" << s.advanceUs << " on " << s.servers);
    g_fakeNowUs += s.advanceUs;
    ResolverLibrary::servers(s.servers);
    env_->clearLog();
    VykNetInAddr addr = 0;
    EXPECT_EQ(r.ntoa(s.name, &addr), 0);
    EXPECT_EQ(ipText(addr), "192.0.2.1");
    // A step that is answered without a query was served from the cache; ttl300 on .2 is queried
    // because entries are kept per server, and the .1 entry is still served afterwards.
    EXPECT_EQ(env_->queries().size(), s.queried ? 1u : 0u);
  }
  // Only non-fatal checks run in the loop, so this reset always runs and later tests get the real
  // clock back.
  vyk::net::libnetResolverSetClock(nullptr);
}

TEST_F(ScriptedResolver, LocalSpellingsSendNothing) {
  struct Case {
    const char* name;
    int32_t flags;
    const char* address;  // null: queried
  } cases[] = {
      {"localhost", 0, "127.0.0.1"},
      {"localhost.", 0, "127.0.0.1"},
      {"127.0.0.1", 0, "127.0.0.1"},
      {"10.20.30.40", 0, "10.20.30.40"},
      {"LOCALHOST", 0, nullptr},
      {"127.0.0.1", VYK_NET_RESOLVER_QUERY_ALWAYS, nullptr},
      {"010.0.0.1", 0, nullptr},  // not the strict form
  };
  // The expected results depend on the exact spelling: uppercase LOCALHOST, a leading zero and the
  // always-query flag all force a query.
  Resolver r(lib_.pool());
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " flags " + std::to_string(c.flags));
    env_->clearLog();
    VykNetInAddr addr = 0;
    // The short schedule keeps the queried cases, which the server fails, from waiting out the
    // longer default.
    int32_t rc = r.ntoa(c.name, &addr, kShortTimeout, 1, c.flags);
    auto q = env_->queries();
    if (c.address != nullptr) {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(ipText(addr), c.address);
      EXPECT_TRUE(q.empty());
    } else {
      EXPECT_EQ(rc, vyk::net::kNetErrDnsServerFailure);  // the server fails unknown names
      ASSERT_FALSE(q.empty());
      // The query carries the name exactly as given, for example uppercase.
      EXPECT_EQ(q[0].qname(), c.name);
    }
  }
}

TEST_F(ScriptedResolver, LoopbackAddressToNameNeedsTenBytes) {
  Resolver r(lib_.pool());
  VykNetInAddr lo = ip("127.0.0.1");
  char name[16];
  std::memset(name, 'x', sizeof(name));
  // "localhost" is 9 characters, so a 9-byte buffer has no room for the terminator.
  EXPECT_EQ(vykNetResolverStartAton(r.id(), &lo, name, 9, 0, 0, 0), vyk::net::kNetErrTooShort);
  // On failure the buffer is left untouched.
  EXPECT_EQ(name[0], 'x');
  EXPECT_EQ(vykNetResolverStartAton(r.id(), &lo, name, 10, 0, 0, 0), 0);
  EXPECT_STREQ(name, "localhost");
  // Neither call sent a query: the loopback name is answered locally.
  EXPECT_TRUE(env_->queries().empty());
}

TEST_F(ScriptedResolver, NoServerFailsAndLeavesTheContextUsable) {
  // Both the library's list and the kernel's list are emptied, so no server is known.
  vykNetSetDnsInfo(nullptr, 0);
  VykNetInAddr none[2] = {0, 0};
  ASSERT_EQ(vykNetSetDnsInfoToKernel(none, 0), 0);
  Resolver r(lib_.pool());
  VykNetInAddr addr = 0;
  EXPECT_EQ(r.ntoa("a.example", &addr), vyk::net::kNetErrNoDnsServer);
  // After the failure, setting a server again is enough; the context needs no rebuilding.
  ResolverLibrary::servers("127.0.0.1");
  ASSERT_EQ(r.ntoa("a.example", &addr), 0);
  EXPECT_EQ(ipText(addr), "192.0.2.1");
}

TEST_F(ScriptedResolver, ABlockingLookUpAbortedFromAnotherThread) {
  Resolver r(lib_.pool());
  // Starts at 1 so that a result never written stays different from success.
  std::atomic<int32_t> result{1};
  std::thread t([&] {
    VykNetInAddr addr = 0;
    result = r.ntoa("silent.example", &addr);
  });
  // Wait until the query is out, so the look-up is blocked in its receive.
  EXPECT_TRUE(waitUntil([&] { return !env_->queries().empty(); }));
  auto start = std::chrono::steady_clock::now();
  // The abort wakes the blocked receive, which is why the join takes well under the timeout
  // checked next.
  EXPECT_EQ(vykNetResolverAbort(r.id(), 0), 0);
  t.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(result.load(), vyk::net::kNetErrInterrupted);
  int32_t last = 0;
  EXPECT_EQ(vykNetResolverGetError(r.id(), &last), 0);
  EXPECT_EQ(last, vyk::net::kNetErrInterrupted);
  // The context is reusable.
  VykNetInAddr addr = 0;
  // An aborted look-up leaves no mark on the next one.
  ASSERT_EQ(r.ntoa("a.example", &addr), 0);
  EXPECT_EQ(ipText(addr), "192.0.2.1");
}

TEST_F(ScriptedResolver, AbortFlagsOnAnIdleResolverMarkTheNextLookUp) {
  Resolver r(lib_.pool());
  VykNetInAddr addr = 0;
  // Flags 0 abort only a running look-up, so an idle context answers that none is running.
  EXPECT_EQ(vykNetResolverAbort(r.id(), 0), vyk::net::kNetErrNoLookup);
  // With the address-to-name flag an idle context accepts the abort and marks the next name
  // look-up.
  EXPECT_EQ(vykNetResolverAbort(r.id(), VYK_NET_RESOLVER_ABORT_NTOA), 0);
  // An address look-up is not marked.
  VykNetInAddr lo = ip("127.0.0.1");
  char name[16];
  EXPECT_EQ(vykNetResolverStartAton(r.id(), &lo, name, sizeof(name), 0, 0, 0), 0);
  // The marked look-up ends at once without sending anything.
  EXPECT_EQ(r.ntoa("a.example", &addr), vyk::net::kNetErrInterrupted);
  EXPECT_TRUE(env_->queries().empty());
  // The mark is used up by one look-up.
  EXPECT_EQ(r.ntoa("a.example", &addr), 0);
  EXPECT_EQ(ipText(addr), "192.0.2.1");
  // After an ended look-up the flags mark the next one as well.
  EXPECT_EQ(vykNetResolverAbort(r.id(), VYK_NET_RESOLVER_ABORT_ATON), 0);
  EXPECT_EQ(vykNetResolverStartAton(r.id(), &lo, name, sizeof(name), 0, 0, 0), vyk::net::kNetErrInterrupted);
  EXPECT_EQ(vykNetResolverStartAton(r.id(), &lo, name, sizeof(name), 0, 0, 0), 0);
}

// Non-blocking look-ups driven by an event-wait set.
class NonBlocking : public ScriptedResolver {
 protected:
  void SetUp() override {
    ScriptedResolver::SetUp();
    // The base SetUp may skip the test; the set is then never created and set_ stays -1, which
    // TearDown checks.
    if (IsSkipped()) return;
    set_ = vykNetEpollCreate("resolver-set", 0);
    ASSERT_GE(set_, 0);
  }
  void TearDown() override {
    if (set_ >= 0) vykNetEpollDestroy(set_);
  }
  // Registers the resolver id for input events with the tag 0x1234, which waitForResult checks
  // comes back unchanged.
  void watch(int32_t rid) {
    VykNetEpollEvent ev{};
    ev.events = VYK_NET_EPOLLIN;
    ev.data = 0x1234;
    ASSERT_EQ(vykNetEpollControl(set_, VYK_NET_EPOLL_CTL_ADD, rid, &ev), 0);
  }
  // Waits until the resolver's record reaches the caller; its result.
  int32_t waitForResult(int32_t rid, int32_t timeoutUs = 10000000) {
    VykNetEpollEvent events[4];
    // Waits up to timeoutUs microseconds and expects exactly one event.
    int32_t n = vykNetEpollWait(set_, events, 4, timeoutUs);
    EXPECT_EQ(n, 1);
    // 1 marks that no event came, distinct from the success value 0.
    if (n != 1) return 1;
    EXPECT_EQ(events[0].descriptor, static_cast<uint64_t>(rid));
    EXPECT_TRUE(events[0].events & VYK_NET_EPOLLDESCID);
    EXPECT_EQ(events[0].data, 0x1234u);
    int32_t result = 1;
    // The event only signals completion; the look-up's code is read from the resolver's record.
    EXPECT_EQ(vykNetResolverGetError(rid, &result), 0);
    return result;
  }
  int32_t set_ = -1;
};

TEST_F(NonBlocking, TheResultArrivesThroughTheEventWait) {
  Resolver r(lib_.pool());
  watch(r.id());
  VykNetInAddr addr = 0;
  // A non-blocking start returns 0 at once; the address is written later, so addr must outlive the
  // look-up.
  ASSERT_EQ(r.ntoa("a.example", &addr, 0, 0, VYK_NET_RESOLVER_NONBLOCK), 0);
  int32_t result = 1;
  EXPECT_EQ(vykNetResolverGetError(r.id(), &result), 0);
  // While the look-up runs, the record still reads 0.
  EXPECT_EQ(result, 0);
  EXPECT_EQ(waitForResult(r.id()), 0);
  EXPECT_EQ(ipText(addr), "192.0.2.1");
}

TEST_F(NonBlocking, BusyAndDestroyWhileWaiting) {
  Resolver r(lib_.pool());
  watch(r.id());
  VykNetInAddr addr = 0;
  ASSERT_EQ(r.ntoa("silent.example", &addr, kShortTimeout, 1, VYK_NET_RESOLVER_NONBLOCK), 0);
  // A second look-up on a context with one running is refused, as is destroying it.
  EXPECT_EQ(r.ntoa("a.example", &addr), vyk::net::kNetErrResolverBusy);
  EXPECT_EQ(vykNetResolverDestroy(r.id()), vyk::net::kNetErrResolverBusy);
  int32_t result = 1;
  EXPECT_EQ(vykNetResolverGetError(r.id(), &result), 0);
  EXPECT_EQ(result, 0);
  // Aborting ends it; the record then carries the abort.
  EXPECT_EQ(vykNetResolverAbort(r.id(), 0), 0);
  // The abort also produces the event, with the interrupted code.
  EXPECT_EQ(waitForResult(r.id()), vyk::net::kNetErrInterrupted);
}

TEST_F(NonBlocking, SilenceEndsAfterTheWholeSchedule) {
  Resolver r(lib_.pool());
  watch(r.id());
  VykNetInAddr addr = 0;
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(r.ntoa("silent.example", &addr, kShortTimeout, 1, VYK_NET_RESOLVER_NONBLOCK), 0);
  // 15 s exceeds the whole 6 s schedule, so the wait ends on the result, not on its own timeout.
  EXPECT_EQ(waitForResult(r.id(), 15000000), vyk::net::kNetErrLookupFailed);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(5500));
  EXPECT_LT(took, std::chrono::milliseconds(8000));
  // One query per round: two rounds.
  EXPECT_EQ(env_->queries().size(), 2u);
}

TEST_F(NonBlocking, CodesLocalAnswersAndCachedAnswersReachTheCaller) {
  struct Case {
    const char* name;
    int32_t code;
    const char* address;
    size_t queries;
  } cases[] = {
      {"rcode3.example", vyk::net::kNetErrDnsNameError, nullptr, 1},
      {"localhost", 0, "127.0.0.1", 0},
      {"ttl300.example", 0, "192.0.2.1", 1},
      {"ttl300.example", 0, "192.0.2.1", 0},  // from the cache
      {"servfail1.example", 0, "192.0.2.2", 2},
      {"trunc.example", 0, "192.0.2.8", 2},  // TCP from the event wait
  };
  ResolverLibrary::servers("127.0.0.1", "127.0.0.2");
  Resolver r(lib_.pool());
  // The registration stays in force for every look-up in the loop.
  watch(r.id());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    env_->clearLog();
    VykNetInAddr addr = 0;
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(r.ntoa(c.name, &addr, 0, 0, VYK_NET_RESOLVER_NONBLOCK), 0);
    // Local and cached answers also arrive through the event, not as a direct return.
    EXPECT_EQ(waitForResult(r.id()), c.code);
    if (c.address != nullptr) {
      EXPECT_EQ(ipText(addr), c.address);
    }
    EXPECT_EQ(env_->queries().size(), c.queries);
    // Under a second: the servfail retry and the TCP fallback both run from the event wait without
    // any timeout passing.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  }
}

}  // namespace
