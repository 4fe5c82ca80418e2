// The resolver's attempt schedule: slots per round and server for the
// default and longer time-outs, one and two servers, read from every
// attempt against servers that fail at once (a fixed clock keeps the slots
// exact), and one real-time run of the default against silence.
#include <mutex>
#include <vector>

#include "net/libnet_resolver_internal.h"
#include "net/resolver_fixture.h"

using namespace vyk::test;

namespace {

struct Attempt {
  int32_t round, server, slotUs;
  bool operator==(const Attempt& o) const {
    return round == o.round && server == o.server && slotUs == o.slotUs;
  }
};

std::mutex g_attemptsMutex;
std::vector<Attempt> g_attempts;
void record(int32_t round, int32_t server, int32_t slotUs) {
  std::lock_guard<std::mutex> g(g_attemptsMutex);
  g_attempts.push_back({round, server, slotUs});
}
int64_t fixedNow() { return 5000000; }

class ResolverSchedule : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!isRoot()) GTEST_SKIP() << "needs root for a test namespace";
    ASSERT_TRUE(env_.ok());
    ASSERT_TRUE(env_.enter());
    ASSERT_TRUE(env_.startScripted({"127.0.0.1", "127.0.0.2"}, {}));
  }
  void TearDown() override {
    vyk::net::libnetResolverSetAttemptObserver(nullptr);
    vyk::net::libnetResolverSetClock(nullptr);
  }

  DnsNamespace env_;
  ResolverLibrary lib_;
};

std::vector<Attempt> expected(int servers, std::vector<int64_t> slotsUs) {
  std::vector<Attempt> out;
  for (size_t r = 0; r < slotsUs.size(); ++r)
    for (int s = 0; s < servers; ++s)
      out.push_back({static_cast<int32_t>(r), s, static_cast<int32_t>(slotsUs[r])});
  return out;
}

TEST_F(ResolverSchedule, SlotsDoubleEveryRoundAndAreSharedByTwoServers) {
  constexpr int64_t s = 1000000;
  constexpr int64_t kMax = INT32_MAX;
  struct Case {
    int servers;
    int32_t timeoutUs, retries;
    std::vector<int64_t> slots;  // per round
  } cases[] = {
      {1, 0, 0, {2 * s, 4 * s, 8 * s, 16 * s}},
      {1, 5000000, 0, {5 * s, 10 * s, 20 * s, 40 * s, 80 * s}},
      {2, 0, 0, {2 * s, 2 * s, 4 * s, 8 * s}},
      {2, 5000000, 0, {5 * s, 5 * s, 10 * s, 20 * s, 40 * s}},
      {1, 1500000, 3, {2 * s, 4 * s, 8 * s}},  // 2 s slots, one retry fewer
      {1, 1000000, 1, {2 * s, 4 * s}},         // never below one retry
      // Large retry counts: the slot stops at the largest 32-bit count.
      {1, 2000000, 12, {2 * s, 4 * s, 8 * s, 16 * s, 32 * s, 64 * s, 128 * s, 256 * s, 512 * s,
                        1024 * s, 2048 * s, kMax, kMax}},
      {2, 2000000, 40, {}},
  };
  cases[7].slots.push_back(2 * s);
  for (int r = 1; r <= 40; ++r)
    cases[7].slots.push_back(std::min<int64_t>(kMax, r >= 32 ? kMax : ((2 * s) << r) / 2));

  vyk::net::libnetResolverSetClock(fixedNow);
  vyk::net::libnetResolverSetAttemptObserver(record);
  Resolver r(lib_.pool());
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.servers << " servers, time-out " << c.timeoutUs
                                    << ", retries " << c.retries);
    if (c.servers == 1) ResolverLibrary::servers("127.0.0.1");
    else ResolverLibrary::servers("127.0.0.1", "127.0.0.2");
    g_attempts.clear();
    VykNetInAddr addr = 0;
    // Both servers fail every query at once.
    EXPECT_EQ(r.ntoa("rcode2.example", &addr, c.timeoutUs, c.retries),
              vyk::net::kNetErrDnsServerFailure);
    EXPECT_EQ(g_attempts, expected(c.servers, c.slots));
  }
}

TEST_F(ResolverSchedule, TheDefaultRunsFourRoundsInThirtySeconds) {
  ResolverLibrary::servers("127.0.0.1");
  Resolver r(lib_.pool());
  VykNetInAddr addr = 0;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(r.ntoa("silent.example", &addr), vyk::net::kNetErrLookupFailed);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(29900));
  EXPECT_LT(took, std::chrono::milliseconds(33000));
  auto q = env_.queries();
  ASSERT_EQ(q.size(), 4u);
  const double gaps[] = {2, 4, 8};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_NEAR(q[i + 1].at - q[i].at, gaps[i], 0.5) << i;
    EXPECT_EQ(q[i + 1].id(), q[0].id());
  }
}

}  // namespace
