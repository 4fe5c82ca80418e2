// The DNS answer cache on its own: keys by server and query, TTL ages on
// an injected clock, the 4096-byte budget with least-recently-used
// eviction, and the ways it is emptied.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "net/libnet_internal.h"
#include "net/libnet_resolver_internal.h"
#include "net/vyk_net.h"
#include "net/vyk_net_config.h"
#include "net/vyk_net_errors.h"
#include "net/vyk_net_resolver.h"

using namespace vyk::net;

namespace {

// Fake clock in microseconds, installed in SetUp; tests move it forward and never back, so an
// entry's age is only what a test adds after storing it.
int64_t g_nowUs = 1000000;
int64_t fakeNow() { return g_nowUs; }

// The low byte carries 10 and the top byte carries `last`, so server(1) and server(2) differ only
// in their final octet and make two distinct cache keys.
VykNetSockaddrIn server(uint8_t last) {
  VykNetSockaddrIn a{};
  a.sin_len = sizeof(a);
  a.sin_family = VYK_NET_AF_INET;
  a.sin_addr = 0x0000000a | (uint32_t{last} << 24);
  return a;
}

// The query id sits in the first two bytes; the 300-byte buffer is cut to the length the builder
// returns.
std::vector<uint8_t> query(const char* name, uint16_t id) {
  std::vector<uint8_t> q(300);
  int32_t n = libnetDnsBuildQuery(q.data(), static_cast<int32_t>(q.size()), id, name, kDnsTypeA, false);
  q.resize(static_cast<size_t>(n));
  return q;
}

// Appends big-endian, the byte order of DNS wire fields.
void put16(std::vector<uint8_t>& v, uint16_t x) {
  v.push_back(static_cast<uint8_t>(x >> 8));
  v.push_back(static_cast<uint8_t>(x));
}

// An answer to q: one A record per TTL, and a TXT record that pads the
// message to padTo bytes when given.
std::vector<uint8_t> answer(const std::vector<uint8_t>& q, std::vector<uint32_t> ttls, size_t padTo = 0) {
  std::vector<uint8_t> a(q);
  // Header flags 0x81 0x80 mark a response with recursion desired and available and a zero
  // response code; bytes 6 and 7 are the answer count.
  a[2] = 0x81;
  a[3] = 0x80;
  uint16_t records = static_cast<uint16_t>(ttls.size() + (padTo ? 1 : 0));
  a[6] = static_cast<uint8_t>(records >> 8);
  a[7] = static_cast<uint8_t>(records);
  for (uint32_t ttl : ttls) {
    // 0xc00c points back to the question name at offset 12; then type A, class IN, the 32-bit TTL
    // in two halves, and a 4-byte address.
    put16(a, 0xc00c);
    put16(a, 1);
    put16(a, 1);
    put16(a, static_cast<uint16_t>(ttl >> 16));
    put16(a, static_cast<uint16_t>(ttl));
    put16(a, 4);
    for (uint8_t b : {192, 0, 2, 1}) a.push_back(b);
  }
  if (padTo) {
    // The 12 subtracted are the TXT record's own fixed fields (name pointer, type, class, TTL,
    // length), so the record data fills the message exactly to padTo bytes.
    size_t data = padTo - a.size() - 12;
    put16(a, 0xc00c);
    put16(a, 16);
    put16(a, 1);
    put16(a, 0);
    put16(a, 300);
    put16(a, static_cast<uint16_t>(data));
    a.resize(padTo, 'p');
  }
  return a;
}

class DnsCache : public ::testing::Test {
 protected:
  // The library lock is held for the whole test body; clearing first makes the byte count start at
  // zero whatever an earlier test left.
  void SetUp() override {
    ASSERT_EQ(vykNetInit(), 0);
    libnetResolverSetClock(fakeNow);
    libnetLockEnter();
    libnetDnsCacheClear();
  }
  void TearDown() override {
    libnetDnsCacheClear();
    libnetLockLeave(0);
    libnetResolverSetClock(nullptr);
  }

  // Looks q up for the server; the served answer or an empty vector.
  std::vector<uint8_t> lookUp(const VykNetSockaddrIn& s, const std::vector<uint8_t>& q,
                              int32_t room = 4096) {
    // The query is copied into the start of the area, which is also the output, so a hit
    // overwrites it in place; `got` goes in as the room and comes back as the answer's length, and
    // only a return of 1 counts as a hit.
    std::vector<uint8_t> area(static_cast<size_t>(room) + 16, 0xee);
    std::memcpy(area.data(), q.data(), q.size());
    int32_t got = room;
    if (libnetDnsCacheQuery(&key_, &s, area.data(), static_cast<int32_t>(q.size()), area.data(), &got) != 1)
      return {};
    area.resize(static_cast<size_t>(got));
    return area;
  }
  // Stores a for q (the query hook computes the key first, as the resolver does).
  void store(const VykNetSockaddrIn& s, const std::vector<uint8_t>& q, const std::vector<uint8_t>& a) {
    // The miss both proves nothing is cached yet and fills key_, which the store then reuses, so
    // each store needs a cache with no entry for that query.
    ASSERT_TRUE(lookUp(s, q).empty());
    libnetDnsCacheStore(&key_, &s, a.data(), static_cast<int32_t>(a.size()));
  }

  DnsCacheKey key_{};
};

TEST_F(DnsCache, AHitCarriesTheNewQueryIdAndNoTruncationBit) {
  auto q = query("host.example", 0x1111);
  auto a = answer(q, {300});
  a[2] |= 0x02;
  store(server(1), q, a);
  auto served = lookUp(server(1), query("host.example", 0x2222));
  ASSERT_EQ(served.size(), a.size());
  // The served id is the new query's 0x2222 rather than the stored 0x1111, and the truncation bit
  // set above is cleared from byte 2.
  EXPECT_EQ(served[0], 0x22);
  EXPECT_EQ(served[1], 0x22);
  EXPECT_EQ(served[2], 0x81);
  EXPECT_TRUE(std::equal(a.begin() + 3, a.end(), served.begin() + 3));
  // The name and the server are both part of the key.
  EXPECT_TRUE(lookUp(server(2), query("host.example", 0x3333)).empty());
  EXPECT_TRUE(lookUp(server(1), query("other.example", 0x3333)).empty());
  // Each entry costs its answer length plus 80 bytes of overhead.
  EXPECT_EQ(libnetDnsCacheBytesInUse(), static_cast<int32_t>(a.size()) + 80);
}

// The age is rounded up to whole seconds and must stay below every TTL: with TTL 5, 3.9 s rounds
// to 4 and is served, while 4.000001 s rounds to 5 and is not; the smallest TTL governs in either
// order, and a zero TTL is stored but never served.
TEST_F(DnsCache, AnEntryLivesWhileEveryTtlExceedsTheAgeInWholeSecondsRoundedUp) {
  struct Case {
    std::vector<uint32_t> ttls;
    int64_t ageUs;
    bool served;
  } cases[] = {
      {{5}, 0, true},
      {{5}, 3900000, true},    // 4 s
      {{5}, 4000001, false},   // 5 s
      {{5, 300}, 4200000, false},
      {{300, 5}, 4200000, false},
      {{0}, 0, false},         // stored, never served
      {{300, 0}, 0, false},
      {{300, 300}, 299000000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "ttl " << c.ttls[0] << " age " << c.ageUs);
    // Clearing per case keeps the miss that store asserts; the clock is not reset, but store
    // stamps each entry at the current time.
    libnetDnsCacheClear();
    auto q = query("ttl.example", 7);
    store(server(1), q, answer(q, c.ttls));
    EXPECT_GT(libnetDnsCacheBytesInUse(), 0);
    g_nowUs += c.ageUs;
    EXPECT_EQ(!lookUp(server(1), q).empty(), c.served);
    // An expired entry is dropped.
    EXPECT_EQ(libnetDnsCacheBytesInUse() > 0, c.served);
  }
}

TEST_F(DnsCache, AStoredAnswerThatDoesNotWalkIsDropped) {
  auto q = query("broken.example", 9);
  auto a = answer(q, {300});
  // The record count now says two answers while only one follows, so the answer cannot be walked;
  // it is not served and leaves no bytes in use.
  a[7] = 2;  // two answers announced, one present
  store(server(1), q, a);
  EXPECT_TRUE(lookUp(server(1), q).empty());
  EXPECT_EQ(libnetDnsCacheBytesInUse(), 0);
}

TEST_F(DnsCache, AnAnswerLargerThanTheRoomIsNotServedButKept) {
  auto q = query("big.example", 9);
  auto a = answer(q, {300}, 600);
  store(server(1), q, a);
  // One byte short of room misses without dropping the entry; the exact size is then served.
  EXPECT_TRUE(lookUp(server(1), q, 599).empty());
  EXPECT_EQ(lookUp(server(1), q, 600).size(), 600u);
}

TEST_F(DnsCache, TheBudgetKeepsAnswersBelow4096BytesWithTheirOverhead) {
  auto q = query("size.example", 1);
  // 4016 plus 80 reaches 4096 and is refused; 4015 plus 80 is 4095 and is kept, so an entry must
  // stay below the budget. The second store still sees a miss because the first was never kept.
  store(server(1), q, answer(q, {300}, 4016));
  EXPECT_EQ(libnetDnsCacheBytesInUse(), 0);
  store(server(1), q, answer(q, {300}, 4015));
  EXPECT_EQ(libnetDnsCacheBytesInUse(), 4095);
}

TEST_F(DnsCache, StoringEvictsTheLeastRecentlyUsedFirst) {
  std::vector<std::vector<uint8_t>> qs;
  for (const char* n : {"one.example", "two.example", "three.example", "four.example"})
    qs.push_back(query(n, 1));
  for (int i = 0; i < 3; ++i) store(server(1), qs[i], answer(qs[i], {300}, 1000));
  // Three entries of 1000 bytes cost 1080 each, 3240 in all; a fourth would reach 4320, over 4096,
  // so one has to go.
  EXPECT_EQ(libnetDnsCacheBytesInUse(), 3 * 1080);
  // This hit makes "one" the most recently used, which leaves "two" as the one evicted below.
  ASSERT_FALSE(lookUp(server(1), qs[0]).empty());  // "one" becomes the most recent
  store(server(1), qs[3], answer(qs[3], {300}, 1000));
  EXPECT_EQ(libnetDnsCacheBytesInUse(), 3 * 1080);
  EXPECT_FALSE(lookUp(server(1), qs[0]).empty());
  EXPECT_TRUE(lookUp(server(1), qs[1]).empty());
  EXPECT_FALSE(lookUp(server(1), qs[2]).empty());
  EXPECT_FALSE(lookUp(server(1), qs[3]).empty());
}

TEST_F(DnsCache, ClearingAndANewKernelPairEmptyIt) {
  auto q = query("clear.example", 1);
  store(server(1), q, answer(q, {300}));
  // The public entries are called with the lock released, and it is taken again before each
  // internal store.
  libnetLockLeave(0);
  EXPECT_EQ(vykNetClearDnsCache(1), kNetErrInvalid);
  EXPECT_GT(libnetDnsCacheBytesInUse(), 0);
  EXPECT_EQ(vykNetClearDnsCache(0), 0);
  EXPECT_EQ(libnetDnsCacheBytesInUse(), 0);

  libnetLockEnter();
  store(server(1), q, answer(q, {300}));
  libnetLockLeave(0);
  VykNetInAddr pair[2] = {0x0100000a, 0};
  // Setting a new kernel pair leaves the cache as it is; the following vykNetGetDnsInfo is what
  // empties it.
  ASSERT_EQ(vykNetSetDnsInfoToKernel(pair, 0), 0);
  EXPECT_GT(libnetDnsCacheBytesInUse(), 0);
  VykNetInAddr read[2];
  EXPECT_EQ(vykNetGetDnsInfo(read, 0), 1);
  EXPECT_EQ(libnetDnsCacheBytesInUse(), 0);
  // Taken again so that TearDown's release matches.
  libnetLockEnter();
}

}  // namespace
