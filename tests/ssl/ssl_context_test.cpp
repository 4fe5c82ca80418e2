// TLS contexts and connections without a peer handshake: ids, rotation,
// heap capacity, option masks, the port layer and certificate accessors.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "net/vyk_net.h"
#include "platform/vyk_rtc.h"
#include "ssl/base64.h"
#include "ssl/ssl_port.h"
#include "ssl/ssl_result.h"
#include "ssl/vyk_ssl.h"
#include "support/data_root.h"
#include "support/tls_peer.h"

using namespace vyk::ssl;

namespace {

// Default heap size passed to vykSslInit by the fixture.
constexpr uint32_t kHeap = 256 * 1024;

// A connected loopback pair through the network library: {client, server}.
struct SocketPair {
  // Both stay -1 until creation succeeds, so the destructor closes only sockets that were opened.
  int32_t client = -1;
  int32_t server = -1;
  SocketPair() {
    EXPECT_EQ(vykNetInit(), 0);
    const int32_t listener = vykNetSocket("VykTlsTestListen", VYK_NET_AF_INET, VYK_NET_SOCK_STREAM, 0);
    VykNetSockaddrIn a{};
    a.sin_len = sizeof a;
    a.sin_family = VYK_NET_AF_INET;
    a.sin_addr = vykNetHtonl(0x7f000001);
    EXPECT_EQ(vykNetBind(listener, reinterpret_cast<VykNetSockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(vykNetListen(listener, 1), 0);
    VykNetSocklen len = sizeof a;
    // The port was left 0 at bind, so getsockname is needed to learn the one assigned before
    // connecting.
    EXPECT_EQ(vykNetGetsockname(listener, reinterpret_cast<VykNetSockaddr*>(&a), &len), 0);
    client = vykNetSocket("VykTlsTestClient", VYK_NET_AF_INET, VYK_NET_SOCK_STREAM, 0);
    EXPECT_EQ(vykNetConnect(client, reinterpret_cast<VykNetSockaddr*>(&a), sizeof a), 0);
    server = vykNetAccept(listener, nullptr, nullptr);
    EXPECT_GE(server, 0);
    vykNetSocketClose(listener);
  }
  ~SocketPair() {
    if (client >= 0) vykNetSocketClose(client);
    if (server >= 0) vykNetSocketClose(server);
  }
  // Sets the socket's receive timeout, given in microseconds, so a read with nothing pending
  // returns instead of blocking.
  void receiveTimeout(int32_t socket, int32_t microseconds) {
    ASSERT_EQ(vykNetSetsockopt(socket, VYK_NET_SOL_SOCKET, 0x1106, &microseconds, sizeof microseconds), 0);
  }
};

// Records every context it opens and terminates them in TearDown. A test that terminates one
// itself calls forget so it is not terminated twice.
class SslContext : public ::testing::Test {
 protected:
  void TearDown() override {
    for (int32_t id : contexts_) vykSslTerm(id);
  }
  // Only positive ids are recorded; error codes go back to the caller unrecorded.
  int32_t context(uint32_t heap = kHeap) {
    const int32_t id = vykSslInit(heap);
    if (id > 0) contexts_.push_back(id);
    return id;
  }
  void forget(int32_t id) { std::erase(contexts_, id); }
  std::vector<int32_t> contexts_;
};

// 128 contexts fill every slot. Each id is the previous one mod 128 plus 1, so a run starting at
// 37 goes 37 to 128 and then 1 to 36.
TEST_F(SslContext, IdsRotateThroughAllSlotsAndAreChecked) {
  std::vector<int32_t> ids;
  for (int i = 0; i < 128; ++i) {
    const int32_t id = context(64 * 1024);
    ASSERT_GT(id, 0) << "context " << i;
    ids.push_back(id);
  }
  EXPECT_EQ(vykSslInit(64 * 1024), kSslErrNoSpace) << "a 129th context";
  // Every slot once: the ids are 1 to 128 in some rotation.
  std::vector<int32_t> sorted = ids;
  std::sort(sorted.begin(), sorted.end());
  for (int i = 0; i < 128; ++i) EXPECT_EQ(sorted[i], i + 1);
  for (int i = 1; i < 128; ++i) EXPECT_EQ(ids[i], ids[i - 1] % 128 + 1) << "handed out in rotation";

  // A freed slot other than the last one handed out is found again.
  const int32_t freed = ids[5];
  ASSERT_EQ(vykSslTerm(freed), 0);
  forget(freed);
  // An id in range whose slot is free answers kSslErrNotInitialized; ids outside 1 to 128 answer
  // kSslErrNoSuchId.
  EXPECT_EQ(vykSslTerm(freed), kSslErrNotInitialized);
  EXPECT_EQ(vykSslCreateSslConnection(freed, 3, "x"), kSslErrNotInitialized);
  // The freed slot is the only free one, so the next init returns its id.
  EXPECT_EQ(context(64 * 1024), freed);

  for (int32_t bad : {0, 129, -1}) {
    EXPECT_EQ(vykSslTerm(bad), kSslErrNoSuchId) << bad;
    EXPECT_EQ(vykSslCreateSslConnection(bad, 3, "x"), kSslErrNoSuchId) << bad;
    VykSslMemoryPoolStats stats;
    EXPECT_EQ(vykSslGetMemoryPoolStats(bad, &stats), kSslErrNoSuchId) << bad;
  }
}

TEST_F(SslContext, ConnectionIdsAndTheirLifecycle) {
  const int32_t ctx = context();
  ASSERT_GT(ctx, 0);
  const int32_t a = vykSslCreateSslConnection(ctx, 5, "localhost");
  const int32_t b = vykSslCreateSslConnection(ctx, 5, "localhost");
  // A connection id holds 4 in its top four bits, the context id from bit 16 and a serial from 1
  // in the low 16 bits. For example, context 3 gives 0x40030001 and then 0x40030002.
  EXPECT_EQ(static_cast<uint32_t>(a), 0x40000001u | (static_cast<uint32_t>(ctx) << 16));
  EXPECT_EQ(b, a + 1);
  EXPECT_EQ(vykSslCreateSslConnection(ctx, 5, nullptr), kSslErrInvalid);

  // Option masks: an internal bit through the public entry is refused whole.
  EXPECT_EQ(vykSslEnableOption(a, 0x100), kSslErrInvalid);
  EXPECT_EQ(vykSslDisableOption(a, 0x01 | 0x100), kSslErrInvalid);
  EXPECT_EQ(vykSslEnableOptionInternal(a, 0x100), 0);
  EXPECT_EQ(vykSslDisableOptionInternalInsecure(a, 0x100), 0);
  EXPECT_EQ(vykSslEnableOptionInternal(a, 0x1000), kSslErrInvalid);
  EXPECT_EQ(vykSslEnableOption(a, 0x3f), 0);

  // Both are preset non-zero so the call must overwrite them; a fresh connection reports 0 and 0.
  int32_t last = 1;
  uint32_t flags = 1;
  EXPECT_EQ(vykSslGetSslError(a, &last, &flags), 0);
  EXPECT_EQ(last, 0);
  EXPECT_EQ(flags, 0u);
  EXPECT_EQ(vykSslGetSslError(a, nullptr, &flags), kSslErrInvalid);
  EXPECT_EQ(vykSslClose(a), 0) << "closing a connection that never connected";

  // A second delete of the same id answers kSslErrNoSuchId, and so does every other call on it.
  EXPECT_EQ(vykSslDeleteSslConnection(a), 0);
  EXPECT_EQ(vykSslDeleteSslConnection(a), kSslErrNoSuchId);
  EXPECT_EQ(vykSslConnect(a), kSslErrNoSuchId);
  EXPECT_EQ(vykSslSend(a, "x", 1), kSslErrNoSuchId);
  EXPECT_EQ(vykSslEnableOption(a, 1), kSslErrNoSuchId);
  EXPECT_EQ(vykSslGetSslError(a, &last, &flags), kSslErrNoSuchId);
  EXPECT_EQ(vykSslEnableOption(b, 1), 0) << "the other connection is untouched";
  // Terminating the context frees the connections still in it.
  ASSERT_EQ(vykSslTerm(ctx), 0);
  forget(ctx);
  // Once the context is terminated, its remaining connection answers kSslErrNotInitialized rather
  // than kSslErrNoSuchId.
  EXPECT_EQ(vykSslEnableOption(b, 1), kSslErrNotInitialized);
}

// Creates and deletes 0xffff connections, so the serial counts 1 to 0xffff. The next serial comes
// back to 1, skipping 0, and the top four bits stay 4.
TEST_F(SslContext, SerialWrapsAfter0xffff) {
  const int32_t ctx = context();
  ASSERT_GT(ctx, 0);
  int32_t id = 0;
  for (uint32_t i = 1; i <= 0xffff; ++i) {
    id = vykSslCreateSslConnection(ctx, 5, "h");
    ASSERT_EQ(id & 0xffff, static_cast<int32_t>(i));
    ASSERT_EQ(vykSslDeleteSslConnection(id), 0);
  }
  id = vykSslCreateSslConnection(ctx, 5, "h");
  EXPECT_EQ(id & 0xffff, 1) << "the 65536th connection";
  EXPECT_EQ((id >> 28) & 0xf, 4);
}

TEST_F(SslContext, HeapBoundsContextsAndConnections) {
  // An 8 KiB heap cannot hold the context's reserve. The 40 KiB heap below holds the context with
  // at least 16384 bytes in use and room for one connection of at least 16384 more.
  EXPECT_EQ(vykSslInit(8 * 1024), kKitErrNoMemory) << "no room for the reserve";
  const int32_t ctx = context(40 * 1024);
  ASSERT_GT(ctx, 0);
  VykSslMemoryPoolStats before{};
  ASSERT_EQ(vykSslGetMemoryPoolStats(ctx, &before), 0);
  EXPECT_GE(before.currentInuseSize, 16384u);
  EXPECT_EQ(before.maxInuseSize, 0u);
  const int32_t a = vykSslCreateSslConnection(ctx, 5, "h");
  ASSERT_GT(a, 0);
  VykSslMemoryPoolStats after{};
  ASSERT_EQ(vykSslGetMemoryPoolStats(ctx, &after), 0);
  EXPECT_GE(after.currentInuseSize, before.currentInuseSize + 16384u);
  // A second connection does not fit and leaves the in-use size unchanged. Deleting the first
  // brings it back to the value right after init.
  EXPECT_EQ(vykSslCreateSslConnection(ctx, 5, "h"), kKitErrNoMemory);
  // The failed creation took nothing with it.
  VykSslMemoryPoolStats again{};
  ASSERT_EQ(vykSslGetMemoryPoolStats(ctx, &again), 0);
  EXPECT_EQ(again.currentInuseSize, after.currentInuseSize);
  EXPECT_EQ(vykSslDeleteSslConnection(a), 0);
  ASSERT_EQ(vykSslGetMemoryPoolStats(ctx, &again), 0);
  EXPECT_EQ(again.currentInuseSize, before.currentInuseSize);
  EXPECT_EQ(vykSslGetMemoryPoolStats(ctx, nullptr), kSslErrInvalid);
}

// Versions 2 to 5 make connect fail with kSslErrInvalid before anything is sent. The server's read
// with a 100 ms timeout must return the error value checked below rather than a byte.
TEST_F(SslContext, UnofferedProtocolVersionsFailBeforeAnyHandshake) {
  for (int32_t version : {2, 3, 4, 5}) {
    // A fresh socket pair and context each round keep one version's attempt from leaving bytes for
    // the next.
    SocketPair pair;
    const int32_t ctx = context();
    const int32_t c = vykSslCreateSslConnection(ctx, pair.client, "localhost");
    ASSERT_EQ(vykSslSetSslVersion(c, version), 0);
    EXPECT_EQ(vykSslConnect(c), kSslErrInvalid) << version;
    pair.receiveTimeout(pair.server, 100000);
    char byte;
    EXPECT_EQ(vykNetRecv(pair.server, &byte, 1, 0), static_cast<int32_t>(0x80410123))
        << "no ClientHello reached the peer for version " << version;
    vykSslDeleteSslConnection(c);
  }
}

// A null start makes VYK_deltaMS fill the current clock into its second argument. A null second
// argument measures from start to now in milliseconds.
TEST(SslPort, ElapsedMillisecondsBorrowAndClamp) {
  VykKitClock now{};
  ASSERT_EQ(VYK_deltaMS(nullptr, &now), 0);
  ASSERT_GT(now.seconds, 3u);
  // 1.2 s back, with the nanoseconds of the start above those of now.
  VykKitClock start{};
  // For example, now = {10, 100000000} gives start = {8, 900000000}, 1.2 s earlier, forcing a
  // borrow from the seconds.
  if (now.nanoseconds < 200000000) {
    start = {now.seconds - 2, now.nanoseconds + 800000000};
  } else {
    start = {now.seconds - 1, now.nanoseconds - 200000000};
  }
  const int32_t ms = VYK_deltaMS(&start, nullptr);
  EXPECT_GE(ms, 1200);
  // The upper bound leaves 200 ms between the two clock reads.
  EXPECT_LT(ms, 1400);
  // A start 100 s ahead would give a negative delta, which comes back as 0.
  const VykKitClock future{now.seconds + 100, 999999999};
  EXPECT_EQ(VYK_deltaMS(&future, nullptr), 0) << "a start in the future counts as 0";
}

// Sets the RTC to 2014-03-05 07:08:09 and reads it back through VYK_timeGMT. The year comes back
// as 44, counted from 1970.
TEST(SslPort, DateTimeOfTheRtc) {
  VykRtcTick saved = 0;
  ASSERT_EQ(vykRtcGetCurrentTick(&saved), 0);
  VykRtcDateTime dt{2014, 3, 5, 7, 8, 9, 0};
  VykRtcTick tick = 0;
  ASSERT_EQ(vykRtcGetTick(&dt, &tick), 0);
  ASSERT_EQ(vykRtcSetCurrentTick(&tick), 0);
  VykKitDateTime out{};
  const int32_t rc = VYK_timeGMT(&out);
  // The saved tick is restored before any assertion, so a failure cannot leave the clock moved.
  vykRtcSetCurrentTick(&saved);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(out.year, 44);
  EXPECT_EQ(out.month, 3);
  EXPECT_EQ(out.day, 5);
  EXPECT_EQ(out.hour, 7);
  EXPECT_EQ(out.minute, 8);
  EXPECT_EQ(out.second, 9);
  EXPECT_EQ(VYK_timeGMT(nullptr), kKitErrNull);
}

TEST(SslPort, SocketReadsAndWritesAnswerKitCodes) {
  SocketPair pair;
  uint8_t buffer[16];
  uint32_t n = 99;
  // A zero length or negative socket answers kKitErrBadSocket; a null buffer or null count pointer
  // answers kKitErrNull.
  EXPECT_EQ(VYK_TCP_writeSocket(pair.client, buffer, 0, &n), kKitErrBadSocket);
  EXPECT_EQ(VYK_TCP_writeSocket(-1, buffer, 1, &n), kKitErrBadSocket);
  EXPECT_EQ(VYK_TCP_writeSocket(pair.client, nullptr, 1, &n), kKitErrNull);
  EXPECT_EQ(VYK_TCP_readSocketAvailable(pair.client, buffer, 0, &n), kKitErrBadSocket);
  EXPECT_EQ(VYK_TCP_readSocketAvailable(pair.client, buffer, 4, nullptr), kKitErrNull);

  ASSERT_EQ(VYK_TCP_writeSocket(pair.server, reinterpret_cast<const uint8_t*>("abc"), 3, &n), 0);
  EXPECT_EQ(n, 3u);
  // The read returns the 3 bytes that arrived without waiting to fill the 16-byte buffer.
  ASSERT_EQ(VYK_TCP_readSocketAvailable(pair.client, buffer, sizeof buffer, &n), 0);
  EXPECT_EQ(n, 3u);

  // With nothing pending and a 100 ms receive timeout, the read answers kKitErrTimeout, sets n to
  // 0 and returns well within 3 s.
  pair.receiveTimeout(pair.client, 100000);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(VYK_TCP_readSocketAvailable(pair.client, buffer, sizeof buffer, &n), kKitErrTimeout);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
  EXPECT_EQ(n, 0u);

  // After the peer closes, the read answers kKitErrClosed. server is set to -1 so the destructor
  // does not close it again.
  vykNetSocketClose(pair.server);
  pair.server = -1;
  EXPECT_EQ(VYK_TCP_readSocketAvailable(pair.client, buffer, sizeof buffer, &n), kKitErrClosed);
}

// Certificate accessors read back what the generator wrote.
TEST_F(SslContext, CertificateAccessors) {
  // Issues a leaf for accessor.test with serial 0x12345, valid from 2 days ago to 30 days ahead
  // and signed by test CA 1. Its PEM is then turned into DER for the accessors.
  vyk::test::TempRoot root;
  vyk::test::TlsCertRequest req;
  req.commonName = "accessor.test";
  req.serial = 0x12345;
  req.notBeforeDays = -2;
  req.notAfterDays = 30;
  const auto cert = vyk::test::issueCert(root.path(), "leaf", req, vyk::test::tlsTestFile("ca1.pem"),
                                         vyk::test::tlsTestFile("ca1.key"));
  ASSERT_FALSE(cert.certPath.empty());
  const std::string pem = cert.certPem();
  std::vector<uint8_t> der(pem.size());
  uint32_t length = 0;
  ASSERT_EQ(vykPemToDer(pem.c_str(), der.data(), &length, static_cast<uint32_t>(der.size())), 0);
  VykSslCertData data{der.data(), length};
  const int32_t ctx = context();

  uint32_t serialLength = 0;
  // A null buffer asks only for the length, and 0x12345 needs the 3 bytes 01 23 45.
  ASSERT_EQ(vykSslGetSerialNumber(ctx, &data, nullptr, &serialLength), 0);
  EXPECT_EQ(serialLength, 3u);
  uint8_t serial[8] = {};
  // A 2-byte length writes only 01 23 and keeps want at 2, so serial[2] stays 0.
  uint32_t want = 2;
  ASSERT_EQ(vykSslGetSerialNumber(ctx, &data, serial, &want), 0);
  EXPECT_EQ(want, 2u);
  EXPECT_EQ(serial[0], 0x01);
  EXPECT_EQ(serial[1], 0x23);
  EXPECT_EQ(serial[2], 0x00) << "no byte past the given length";
  EXPECT_EQ(vykSslGetSerialNumber(ctx, nullptr, serial, &want), kSslErrInvalid);

  const struct {
    bool subject;
    std::vector<std::pair<std::string, std::string>> entries;
  } names[] = {
      {true, {{"countryName", "JP"}, {"organizationName", "Vyk Test"}, {"commonName", "accessor.test"}}},
      {false, {{"countryName", "JP"}, {"organizationName", "Vyk Test"}, {"commonName", "Vyk Test Root Issuer 1"}}},
  };
  // Subject and issuer each list three entries in this order. Each field name comes back
  // zero-terminated, and each value with its length and no terminator.
  for (const auto& n : names) {
    VykSslCertName* name = n.subject ? vykSslGetSubjectName(ctx, &data) : vykSslGetIssuerName(ctx, &data);
    ASSERT_NE(name, nullptr);
    ASSERT_EQ(vykSslGetNameEntryCount(ctx, name), static_cast<int32_t>(n.entries.size()));
    for (size_t i = 0; i < n.entries.size(); ++i) {
      char field[64];
      uint8_t value[64];
      uint32_t valueLength = 0;
      ASSERT_EQ(vykSslGetNameEntryInfo(ctx, name, static_cast<int32_t>(i), field, sizeof field, value,
                                       sizeof value, &valueLength), 0);
      EXPECT_STREQ(field, n.entries[i].first.c_str());
      EXPECT_EQ(std::string(reinterpret_cast<char*>(value), valueLength), n.entries[i].second);
    }
    // A short field buffer keeps its terminator; a short value buffer still
    // reports the full length.
    char field[6];
    uint8_t value[2];
    uint32_t valueLength = 0;
    // The 6-byte field buffer cuts "commonName" to five characters plus the zero, and the 2-byte
    // value buffer still reports the full length. Index 3 is past the last entry.
    ASSERT_EQ(vykSslGetNameEntryInfo(ctx, name, 2, field, sizeof field, value, sizeof value, &valueLength), 0);
    EXPECT_STREQ(field, "commo");
    EXPECT_EQ(valueLength, n.entries[2].second.size());
    EXPECT_EQ(vykSslGetNameEntryInfo(ctx, name, 3, field, sizeof field, value, sizeof value, &valueLength),
              kSslErrInvalid);
    EXPECT_EQ(vykSslFreeSslCertName(ctx, name), 0);
  }
  EXPECT_EQ(vykSslGetNameEntryCount(ctx, nullptr), kSslErrInvalid);
  // The first 10 bytes of the DER do not parse as a certificate, so no name comes back.
  VykSslCertData garbage{der.data(), 10};
  EXPECT_EQ(vykSslGetSubjectName(ctx, &garbage), nullptr);

  VykRtcTick now = 0;
  ASSERT_EQ(vykRtcGetCurrentTick(&now), 0);
  VykRtcTick before = 0;
  VykRtcTick after = 0;
  ASSERT_EQ(vykSslGetNotBefore(ctx, &data, &before), 0);
  ASSERT_EQ(vykSslGetNotAfter(ctx, &data, &after), 0);
  // Ticks in one day. The checks allow 120e6 ticks either way around 2 and 30 days, and notBefore
  // must fall on a whole second.
  const int64_t day = 86400LL * kVykRtcTicksPerSecond;
  EXPECT_NEAR(static_cast<double>(static_cast<int64_t>(now - before)), 2.0 * day, 120e6);
  EXPECT_NEAR(static_cast<double>(static_cast<int64_t>(after - now)), 30.0 * day, 120e6);
  EXPECT_EQ(before % kVykRtcTicksPerSecond, 0u);
  EXPECT_EQ(vykSslGetNotAfter(ctx, &data, nullptr), kSslErrInvalid);
}

}  // namespace
