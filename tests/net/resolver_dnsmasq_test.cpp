// The resolver against dnsmasq in a test namespace: A, CNAME and PTR
// records, a name error, no server, blocking and non-blocking.
#include <cstring>
#include <fstream>

#include "net/resolver_fixture.h"

using namespace vyk::test;

namespace {

// One dnsmasq serves the whole suite; when dnsmasq is not installed, env_ stays null and every
// test skips. The --local domains answer only locally, so unknown names get a name error; the host
// record gives both the A and the PTR answer, and the query log feeds askedFor.
class DnsmasqResolver : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (std::system("command -v dnsmasq >/dev/null 2>&1") != 0) return;
    env_ = openDnsNamespace([](DnsNamespace& env) {
      return env.startDnsmasq(
          "--local=/test/ --local=/10.in-addr.arpa/ --host-record=plain.test,10.1.2.3 "
          "--cname=alias.test,plain.test --local-ttl=60 --log-queries");
    });
  }
  static void TearDownTestSuite() {
    delete env_;
    env_ = nullptr;
  }
  void SetUp() override {
    if (env_ == nullptr) GTEST_SKIP() << "needs root, dnsmasq and a test namespace";
    ResolverLibrary::servers("127.0.0.4");
  }

  static DnsNamespace* env_;
  ResolverLibrary lib_;
};

DnsNamespace* DnsmasqResolver::env_ = nullptr;

TEST_F(DnsmasqResolver, NamesToAddresses) {
  struct Case {
    const char* name;
    int32_t code;
    const char* address;
  } cases[] = {
      {"plain.test", 0, "10.1.2.3"},
      {"PLAIN.test.", 0, "10.1.2.3"},
      {"alias.test", 0, "10.1.2.3"},  // CNAME, then the target's A record
      {"missing.test", vyk::net::kNetErrDnsNameError, nullptr},
  };
  Resolver r(lib_.pool());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every name runs blocking and then non-blocking, with the cache cleared so dnsmasq is asked
    // each time; the trailing dot and upper-case letters must resolve like the plain name.
    for (int32_t flags : {0, VYK_NET_RESOLVER_NONBLOCK}) {
      vykNetClearDnsCache(0);
      VykNetInAddr addr = 0;
      auto start = std::chrono::steady_clock::now();
      int32_t rc = r.ntoa(c.name, &addr, 0, 0, flags);
      // Non-blocking start returns 0 at once; the context id turns readable in epoll (waiting up
      // to 5 s) and the outcome is read from the context's error.
      if (flags & VYK_NET_RESOLVER_NONBLOCK) {
        ASSERT_EQ(rc, 0);
        int32_t set = vykNetEpollCreate("dnsmasq-set", 0);
        VykNetEpollEvent ev{};
        ev.events = VYK_NET_EPOLLIN;
        ASSERT_EQ(vykNetEpollControl(set, VYK_NET_EPOLL_CTL_ADD, r.id(), &ev), 0);
        VykNetEpollEvent out[2];
        EXPECT_EQ(vykNetEpollWait(set, out, 2, 5000000), 1);
        vykNetEpollDestroy(set);
        EXPECT_EQ(vykNetResolverGetError(r.id(), &rc), 0);
      }
      EXPECT_EQ(rc, c.code) << "flags " << flags;
      // A local server answers well within one second, in both modes and for the name error too.
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
      if (c.address != nullptr) {
        EXPECT_EQ(ipText(addr), c.address);
      }
    }
  }
}

TEST_F(DnsmasqResolver, AddressToNameWritesTheCallersBuffer) {
  Resolver r(lib_.pool());
  VykNetInAddr a = ip("10.1.2.3");
  char name[64];
  // Filling with 'x' shows the name was written with its terminating NUL.
  std::memset(name, 'x', sizeof(name));
  ASSERT_EQ(vykNetResolverStartAton(r.id(), &a, name, sizeof(name), 0, 0, 0), 0);
  EXPECT_STREQ(name, "plain.test");
  // A name longer than the buffer: the answer is unusable on every attempt
  // (short time-out: two rounds of 2 and 4 seconds).
  char small[6];
  // "plain.test" needs 11 bytes with the NUL, more than the 6 given.
  EXPECT_EQ(vykNetResolverStartAton(r.id(), &a, small, sizeof(small), 1000000, 1, 0),
            vyk::net::kNetErrTooShort);
  VykNetInAddr unknown = ip("10.9.9.9");
  EXPECT_EQ(vykNetResolverStartAton(r.id(), &unknown, name, sizeof(name), 0, 0, 0),
            vyk::net::kNetErrDnsNameError);
}

// Number of A queries for the name in dnsmasq's log, once it reaches want
// (dnsmasq writes its log from its main loop).
size_t askedFor(const std::string& logPath, const std::string& name, size_t want) {
  // Polls the log for about one second (40 times 25 ms) and returns the count as soon as it
  // reaches want, or the last count otherwise; the trailing space keeps longer names that begin
  // with this one from being counted.
  size_t n = 0;
  for (int i = 0; i < 40; ++i) {
    std::ifstream log(logPath);
    std::string line;
    n = 0;
    while (std::getline(log, line)) n += line.find("query[A] " + name + " ") != std::string::npos;
    if (n >= want) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return n;
}

TEST_F(DnsmasqResolver, ARepeatedLookUpIsServedFromTheCacheUntilCleared) {
  Resolver r(lib_.pool());
  const std::string log = env_->dnsmasqLogPath();
  vykNetClearDnsCache(0);
  // With want 0 this returns the current count at once.
  size_t before = askedFor(log, "plain.test", 0);
  VykNetInAddr addr = 0;
  ASSERT_EQ(r.ntoa("plain.test", &addr), 0);
  addr = 0;
  ASSERT_EQ(r.ntoa("plain.test", &addr), 0);
  EXPECT_EQ(ipText(addr), "10.1.2.3");
  // Waiting for two queries runs out after about a second with only one counted, because the
  // second look-up never reached dnsmasq.
  EXPECT_EQ(askedFor(log, "plain.test", before + 2), before + 1);
  EXPECT_EQ(vykNetClearDnsCache(0), 0);
  ASSERT_EQ(r.ntoa("plain.test", &addr), 0);
  EXPECT_EQ(askedFor(log, "plain.test", before + 2), before + 2);
}

TEST_F(DnsmasqResolver, NoServerFailsAndTheContextStaysUsable) {
  // Removes the override and then sets an all-zero kernel pair, leaving no server at all.
  vykNetSetDnsInfo(nullptr, 0);
  VykNetInAddr none[2] = {0, 0};
  ASSERT_EQ(vykNetSetDnsInfoToKernel(none, 0), 0);
  Resolver r(lib_.pool());
  VykNetInAddr addr = 0;
  EXPECT_EQ(r.ntoa("plain.test", &addr), vyk::net::kNetErrNoDnsServer);
  EXPECT_EQ(r.ntoa("plain.test", &addr, 0, 0, VYK_NET_RESOLVER_NONBLOCK), vyk::net::kNetErrNoDnsServer);
  // The same context resolves once a server is back, so the failure left no state behind.
  ResolverLibrary::servers("127.0.0.4");
  ASSERT_EQ(r.ntoa("plain.test", &addr), 0);
  EXPECT_EQ(ipText(addr), "10.1.2.3");
}

}  // namespace
