// TLS connections against real peers on loopback: openssl s_server and
// nginx with certificates issued from the test CAs of the build tree, plus
// hand-made peers on a plain socket for broken handshakes.
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/vyk_net.h"
#include "platform/vyk_rtc.h"
#include "ssl/base64.h"
#include "ssl/ssl_result.h"
#include "ssl/vyk_ssl.h"
#include "support/data_root.h"
#include "support/tls_peer.h"

using namespace vyk::ssl;
using vyk::test::TlsCert;
using vyk::test::TlsCertRequest;
using vyk::test::TlsPeer;

namespace {

// Path inside the test data root where SetUp writes the CA list before each test;
// DamagedListEntryEndsTheLookup writes a damaged copy to the same path.
constexpr char kListPath[] = "/xom_jaq/common/cert/CA_LIST.cer";


// Opens a TCP connection to the given loopback port and returns the socket handle. It checks with
// EXPECT rather than ASSERT because it returns a value, so a failed step marks the test failed and
// the caller still gets the handle as it is.
int32_t tcpConnect(uint16_t port) {
  EXPECT_EQ(vykNetInit(), 0);
  const int32_t s = vykNetSocket("VykTlsTestClient", VYK_NET_AF_INET, VYK_NET_SOCK_STREAM, 0);
  VykNetSockaddrIn a{};
  a.sin_len = sizeof a;
  a.sin_family = VYK_NET_AF_INET;
  a.sin_port = vykNetHtons(port);
  a.sin_addr = vykNetHtonl(0x7f000001);
  EXPECT_EQ(vykNetConnect(s, reinterpret_cast<VykNetSockaddr*>(&a), sizeof a), 0);
  // Bounded waits: a peer that hangs fails the test instead of stalling it.
  int32_t timeout = 5000000;
  // Both options get the same value; 5000000 is also the value the bounded-receive test expects to
  // read back after vykSslRecvWithin.
  vykNetSetsockopt(s, VYK_NET_SOL_SOCKET, 0x1106, &timeout, sizeof timeout);
  vykNetSetsockopt(s, VYK_NET_SOL_SOCKET, 0x1105, &timeout, sizeof timeout);
  return s;
}

// Certificates shared by the tests of this file.
struct Material {
  // Temporary directory made by mkdtemp that holds every issued certificate and key;
  // TearDownTestSuite removes it whole, and the nginx tests make their own subdirectories in it.
  std::string dir;
  // Apart from the CA-like intermediate and the client identity, each field differs from good in
  // one respect, so a verification failure points at that one difference.
  TlsCert good, untrusted, expired, notYet, md5, broken, selfOther, fromCa2, client, intermediate,
      fromIntermediate, clientOnly, sha1, rsa1024;
};
// Set in SetUpTestSuite and reset in TearDownTestSuite; every test of the suite dereferences it,
// so it is valid only between those two calls.
Material* gMaterial = nullptr;

class SslPeer : public ::testing::Test {
 public:
  // Runs once before the suite's tests, so certificates are issued once and shared. Every request
  // is a copy of the default TlsCertRequest with one or a few fields changed. Most leaves are
  // signed by test CA 1 from the build tree; fromCa2 and client are signed by CA 2; untrusted is
  // signed by a CA made here.
  static void SetUpTestSuite() {
    gMaterial = new Material;
    // mkdtemp replaces the X's in place, which is why the template is a writable array and not a
    // string literal.
    char tmpl[] = "/tmp/vyk-tls-certs-XXXXXX";
    gMaterial->dir = ::mkdtemp(tmpl);
    Material& m = *gMaterial;
    const std::string ca1 = vyk::test::tlsTestFile("ca1.pem");
    const std::string ca1Key = vyk::test::tlsTestFile("ca1.key");
    TlsCertRequest req;
    m.good = vyk::test::issueCert(m.dir, "good", req, ca1, ca1Key);
    // ca3 is made fresh and never added to the CA list, so anything it signs has an issuer the
    // client cannot find.
    const TlsCert ca3 = vyk::test::makeCa(m.dir, "ca3", "Vyk Test Unlisted Root");
    m.untrusted = vyk::test::issueCert(m.dir, "untrusted", req, ca3.certPath, ca3.keyPath);
    TlsCertRequest expired = req;
    // The validity window lies wholly in the past: from 10 days before issuing to 1 day before.
    expired.notBeforeDays = -10;
    expired.notAfterDays = -1;
    m.expired = vyk::test::issueCert(m.dir, "expired", expired, ca1, ca1Key);
    TlsCertRequest notYet = req;
    // The validity window starts one day after issuing, so the certificate is not valid yet.
    notYet.notBeforeDays = 1;
    notYet.notAfterDays = 10;
    m.notYet = vyk::test::issueCert(m.dir, "notyet", notYet, ca1, ca1Key);
    TlsCertRequest md5 = req;
    md5.digest = "md5";
    m.md5 = vyk::test::issueCert(m.dir, "md5", md5, ca1, ca1Key);
    // Trusted and naming the host, but not fit to serve TLS: made for
    // clients only, signed with SHA-1, or with a 1024-bit key.
    TlsCertRequest clientOnly = req;
    clientOnly.clientUse = true;
    m.clientOnly = vyk::test::issueCert(m.dir, "clientonly", clientOnly, ca1, ca1Key);
    TlsCertRequest sha1 = req;
    sha1.digest = "sha1";
    m.sha1 = vyk::test::issueCert(m.dir, "sha1", sha1, ca1, ca1Key);
    TlsCertRequest rsa1024 = req;
    rsa1024.keyBits = 1024;
    m.rsa1024 = vyk::test::issueCert(m.dir, "rsa1024", rsa1024, ca1, ca1Key);
    TlsCertRequest broken = req;
    broken.breakSignature = true;
    m.broken = vyk::test::issueCert(m.dir, "broken", broken, ca1, ca1Key);
    TlsCertRequest other = req;
    other.commonName = "other.example";
    other.dnsNames = {"other.example"};
    // The issuer paths are empty; the verification table treats the result as a self-signed CA
    // certificate for other.example, so it fails on both host and issuer.
    m.selfOther = vyk::test::issueCert(m.dir, "selfother", other, "", "");
    // Same request as good but issued by CA 2. The 0x100 block of OptionsSelectTheChecks relies on
    // CA 2 being an entry of the list file.
    m.fromCa2 = vyk::test::issueCert(m.dir, "fromca2", req, vyk::test::tlsTestFile("ca2.pem"),
                                     vyk::test::tlsTestFile("ca2.key"));
    TlsCertRequest intermediate = req;
    intermediate.commonName = "Vyk Test Intermediate";
    intermediate.dnsNames = {};
    // A CA certificate with no DNS names: it only signs fromIntermediate, and the server sends it
    // as a chain element.
    intermediate.isCa = true;
    m.intermediate = vyk::test::issueCert(m.dir, "intermediate", intermediate, ca1, ca1Key);
    m.fromIntermediate = vyk::test::issueCert(m.dir, "frominter", req, m.intermediate.certPath,
                                              m.intermediate.keyPath);
    TlsCertRequest client = req;
    client.commonName = "Vyk Test Client";
    client.dnsNames = {};
    client.clientUse = true;
    // Issued by CA 2, which ClientIdentityReachesTheServer gives s_server as its -CAfile, so the
    // server accepts this client identity.
    m.client = vyk::test::issueCert(m.dir, "client", client, vyk::test::tlsTestFile("ca2.pem"),
                                    vyk::test::tlsTestFile("ca2.key"));
  }
  static void TearDownTestSuite() {
    // Removes the certificate tree and then frees the shared material, leaving the pointer null.
    vyk::test::removeTree(gMaterial->dir);
    delete gMaterial;
    gMaterial = nullptr;
  }

 protected:
  // Each test gets a fresh data root with its own copy of the CA list, so a test that damages the
  // list leaves the others unaffected. Checking good.certPath makes every test stop early if the
  // suite set-up failed to issue certificates. The context gets a pool of 1024 * 1024 bytes.
  void SetUp() override {
    const std::string list = vyk::test::readHostFile(vyk::test::tlsTestFile("CA_LIST.cer"));
    ASSERT_FALSE(list.empty());
    root_.write(kListPath, list);
    ASSERT_FALSE(gMaterial->good.certPath.empty());
    ctx_ = vykSslInit(1024 * 1024);
    ASSERT_GT(ctx_, 0);
  }
  void TearDown() override {
    // The connection is deleted before its socket is closed, and the context is ended last. The
    // values 0 and -1 mean nothing was opened.
    if (conn_ > 0) vykSslDeleteSslConnection(conn_);
    if (socket_ >= 0) vykNetSocketClose(socket_);
    vykSslTerm(ctx_);
  }

  // A new connection to the peer (the previous one is dropped).
  int32_t open(uint16_t port, const char* serverName = "localhost") {
    // Only the latest connection and socket are kept in the members, so TearDown cleans up
    // whichever one a test opened last.
    if (conn_ > 0) vykSslDeleteSslConnection(conn_);
    if (socket_ >= 0) vykNetSocketClose(socket_);
    socket_ = tcpConnect(port);
    conn_ = vykSslCreateSslConnection(ctx_, socket_, serverName);
    EXPECT_GT(conn_, 0);
    return conn_;
  }
  // Collects receives until a newline has arrived or a receive returns zero or an error. The
  // result may lack the newline, or may hold bytes that came after it.
  std::string recvLine() {
    std::string got;
    char buffer[256];
    while (got.find('\n') == std::string::npos) {
      const int32_t n = vykSslRecv(conn_, buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, static_cast<size_t>(n));
    }
    return got;
  }
  // Sets the context's client identity from a fixture. With withKey false only the certificate is
  // loaded, which lets tests try a certificate without a key, or pair it with the key of another
  // certificate.
  void loadIdentity(const TlsCert& cert, bool withKey) {
    const std::string pem = cert.certPem();
    const std::string key = cert.keyPem();
    // The const_cast only fits the non-const pointer in VykSslCertData; the PEM strings live until
    // the load call returns.
    VykSslCertData c{reinterpret_cast<uint8_t*>(const_cast<char*>(pem.data())), static_cast<uint32_t>(pem.size())};
    VykSslCertData k{reinterpret_cast<uint8_t*>(const_cast<char*>(key.data())), static_cast<uint32_t>(key.size())};
    ASSERT_EQ(vykSslLoadCert(ctx_, 0, nullptr, &c, withKey ? &k : nullptr), 0);
  }

  vyk::test::TempRoot root_;
  int32_t ctx_ = 0;
  int32_t conn_ = 0;
  int32_t socket_ = -1;
};

// Extra s_server arguments that lower OpenSSL's security level to 0. This lets the peer still
// serve MD5, SHA-1 or 1024-bit certificates, so the rejection under test comes from the client.
const char* const kSecLevel0[] = {"-cipher", "DEFAULT:@SECLEVEL=0"};

// Each row names a fixture, the expected host, the expected connect result and the flags reported
// by vykSslGetSslError. Whenever flags are non-zero, the stored last error is the generic
// kSslErrCertInvalid while connect returns the specific code. For example, for a wrong host
// connect returns kSslErrCertHostMismatch, the flags are 0x04 and the last error is
// kSslErrCertInvalid. The self-signed row's 0x26 combines the bits 0x20, 0x04 and 0x02 that other
// rows show alone.
TEST_F(SslPeer, VerificationOfEachFixture) {
  const Material& m = *gMaterial;
  const struct {
    const char* name;
    const TlsCert* cert;
    const char* serverName;
    bool weakPeer;
    int32_t result;
    uint32_t flags;
  } cases[] = {
      {"good chain", &m.good, "localhost", false, 0, 0},
      {"wrong host", &m.good, "wrong.example", false, kSslErrCertHostMismatch, 0x04},
      {"untrusted issuer", &m.untrusted, "localhost", false, kSslErrCertUnknownCa, 0x20},
      {"expired", &m.expired, "localhost", false, kSslErrCertExpired, 0x08},
      {"not yet valid", &m.notYet, "localhost", false, kSslErrCertNotYetValid, 0x10},
      {"md5 leaf", &m.md5, "localhost", true, kSslErrCertInvalid, 0x02},
      {"broken signature", &m.broken, "localhost", false, kSslErrCertInvalid, 0x02},
      // A CA's own certificate (key usage: signing certificates) does not
      // serve TLS either.
      {"self-signed CA, other host", &m.selfOther, "localhost", false, kSslErrCertHostMismatch, 0x26},
      {"client-only purpose", &m.clientOnly, "localhost", false, kSslErrCertInvalid, 0x02},
      {"sha1 leaf", &m.sha1, "localhost", true, kSslErrCertInvalid, 0x02},
      {"rsa-1024 leaf", &m.rsa1024, "localhost", true, kSslErrCertInvalid, 0x02},
  };
  // Each case starts its own s_server, and open drops the previous case's connection before making
  // a new one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TlsPeer peer;
    std::vector<std::string> extra;
    if (c.weakPeer) extra.assign(std::begin(kSecLevel0), std::end(kSecLevel0));
    ASSERT_TRUE(peer.startSServer(*c.cert, extra)) << peer.output();
    const int32_t id = open(peer.port(), c.serverName);
    EXPECT_EQ(vykSslConnect(id), c.result);
    int32_t last = 0;
    uint32_t flags = 0;
    ASSERT_EQ(vykSslGetSslError(id, &last, &flags), 0);
    EXPECT_EQ(flags, c.flags);
    EXPECT_EQ(last, c.flags ? kSslErrCertInvalid : 0);
  }
}

// Moves the RTC forward by two years (2 * 365 * 86400 seconds), and good is then expected to count
// as expired. The expiry check therefore follows the RTC and not the host clock.
TEST_F(SslPeer, VerificationTimeIsTheRtcs) {
  TlsPeer peer;
  ASSERT_TRUE(peer.startSServer(gMaterial->good, {}));
  VykRtcTick saved = 0;
  ASSERT_EQ(vykRtcGetCurrentTick(&saved), 0);
  VykRtcTick later = 0;
  ASSERT_EQ(vykRtcTickAddSeconds(&later, &saved, 2LL * 365 * 86400), 0);
  ASSERT_EQ(vykRtcSetCurrentTick(&later), 0);
  const int32_t rc = vykSslConnect(open(peer.port()));
  // The clock is restored straight after the connect and before any check, so no failing path
  // leaves it moved for later tests.
  vykRtcSetCurrentTick(&saved);
  EXPECT_EQ(rc, kSslErrCertExpired);
}

// Holds what recordingCallback saw on its latest call; answer is the value the callback returns to
// the library.
struct Seen {
  int calls = 0;
  int32_t contextId = 0;
  uint32_t flags = 0;
  std::vector<std::vector<uint8_t>> records;
  int32_t answer = 0;
};

// Counts each call and keeps only the latest call's context id, flags and chain, clearing the
// records first. Its return value is seen->answer, which the decisions loop shows becoming the
// connect result.
int32_t recordingCallback(int32_t contextId, uint32_t flags, VykSslCertData* const* certs,
                          uint32_t count, void* arg) {
  auto* seen = static_cast<Seen*>(arg);
  ++seen->calls;
  seen->contextId = contextId;
  seen->flags = flags;
  seen->records.clear();
  // The bytes are copied so the comparisons after the connect do not depend on the callback's
  // pointers staying valid.
  for (uint32_t i = 0; i < count; ++i) seen->records.emplace_back(certs[i]->ptr, certs[i]->ptr + certs[i]->size);
  return seen->answer;
}

TEST_F(SslPeer, OptionsSelectTheChecks) {
  const Material& m = *gMaterial;
  {
    // selfOther fails two checks, yet clearing 0x01 alone makes the connect succeed and keeps the
    // callback from ever being called.
    SCOPED_TRACE("0x01 cleared: no checks, no callback");
    TlsPeer peer;
    ASSERT_TRUE(peer.startSServer(m.selfOther, {}));
    Seen seen;
    const int32_t id = open(peer.port());
    ASSERT_EQ(vykSslSetVerifyCallback(id, recordingCallback, &seen), 0);
    ASSERT_EQ(vykSslDisableOption(id, 0x01), 0);
    EXPECT_EQ(vykSslConnect(id), 0);
    EXPECT_EQ(seen.calls, 0);
  }
  {
    SCOPED_TRACE("an internal bit through the public entry changes nothing");
    TlsPeer peer;
    ASSERT_TRUE(peer.startSServer(m.selfOther, {}));
    const int32_t id = open(peer.port());
    // Including 0x100 makes vykSslDisableOption refuse the whole call, so 0x01 stays set and the
    // host check still fails.
    EXPECT_EQ(vykSslDisableOption(id, 0x01 | 0x100), kSslErrInvalid);
    EXPECT_EQ(vykSslConnect(id), kSslErrCertHostMismatch);
  }
  {
    SCOPED_TRACE("0x20 cleared: no lookup, the callback gets no records");
    TlsPeer peer;
    ASSERT_TRUE(peer.startSServer(m.untrusted, {}));
    Seen seen;
    const int32_t id = open(peer.port());
    ASSERT_EQ(vykSslSetVerifyCallback(id, recordingCallback, &seen), 0);
    // With 0x20 cleared, the unknown issuer is not reported: the callback runs once with flags 0
    // and gets no chain records.
    ASSERT_EQ(vykSslDisableOption(id, 0x20), 0);
    EXPECT_EQ(vykSslConnect(id), 0);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.flags, 0u);
    EXPECT_TRUE(seen.records.empty());
  }
  {
    SCOPED_TRACE("0x08 and 0x10 cleared: dates unchecked");
    TlsPeer peer;
    ASSERT_TRUE(peer.startSServer(m.expired, {}));
    const int32_t id = open(peer.port());
    // Clearing both date bits lets the expired certificate pass; the other checks still run.
    ASSERT_EQ(vykSslDisableOption(id, 0x08 | 0x10), 0);
    EXPECT_EQ(vykSslConnect(id), 0);
  }
  {
    SCOPED_TRACE("0x100: only issuer 1 of the file");
    TlsPeer peer;
    ASSERT_TRUE(peer.startSServer(m.fromCa2, {}));
    // Without 0x100, fromCa2 verifies because CA 2 is in the list file.
    EXPECT_EQ(vykSslConnect(open(peer.port())), 0) << "issuer 2 is in the file";
    const int32_t id = open(peer.port());
    // 0x100 can only be set through the internal entry, since the public one refuses it.
    ASSERT_EQ(vykSslEnableOptionInternal(id, 0x100), 0);
    EXPECT_EQ(vykSslConnect(id), kSslErrCertUnknownCa);
    // An added root is found before the file, whatever 0x100 says.
    const std::string ca2 = vyk::test::readHostFile(vyk::test::tlsTestFile("ca2.pem"));
    VykSslCertData root{reinterpret_cast<uint8_t*>(const_cast<char*>(ca2.data())), static_cast<uint32_t>(ca2.size())};
    VykSslCertData* roots[] = {&root};
    // Adds CA 2 as a root on the context itself; the connection opened next finds it even with
    // 0x100 set.
    ASSERT_EQ(vykSslLoadCert(ctx_, 1, roots, nullptr, nullptr), 0);
    const int32_t again = open(peer.port());
    ASSERT_EQ(vykSslEnableOptionInternal(again, 0x100), 0);
    EXPECT_EQ(vykSslConnect(again), 0);
  }
}

TEST_F(SslPeer, VerifyCallbackSeesTheChainAndDecides) {
  const Material& m = *gMaterial;
  TlsPeer peer;
  ASSERT_TRUE(peer.startSServer(m.good, {}));
  {
    SCOPED_TRACE("records in issuing order, anchor last");
    Seen seen;
    const int32_t id = open(peer.port());
    ASSERT_EQ(vykSslSetVerifyCallback(id, recordingCallback, &seen), 0);
    EXPECT_EQ(vykSslConnect(id), 0);
    ASSERT_EQ(seen.calls, 1);
    // The callback receives the context id (ctx_), not the connection id.
    EXPECT_EQ(seen.contextId, ctx_);
    EXPECT_EQ(seen.flags, 0u);
    ASSERT_EQ(seen.records.size(), 2u);
    EXPECT_EQ(seen.records[0], vyk::test::certDer(m.good.certPem()));
    // Records are DER, so the PEM fixtures go through certDer before comparing. The anchor CA 1
    // comes last, after the leaf.
    EXPECT_EQ(seen.records[1], vyk::test::certDer(vyk::test::readHostFile(vyk::test::tlsTestFile("ca1.pem"))));
  }
  {
    SCOPED_TRACE("an intermediate sent by the server comes between leaf and anchor");
    TlsPeer chained;
    // -cert_chain makes s_server send the intermediate after the leaf, which is where it appears
    // in the records.
    ASSERT_TRUE(chained.startSServer(m.fromIntermediate, {"-cert_chain", m.intermediate.certPath}));
    Seen seen;
    const int32_t id = open(chained.port());
    ASSERT_EQ(vykSslSetVerifyCallback(id, recordingCallback, &seen), 0);
    EXPECT_EQ(vykSslConnect(id), 0);
    EXPECT_EQ(seen.flags, 0u);
    ASSERT_EQ(seen.records.size(), 3u);
    EXPECT_EQ(seen.records[0], vyk::test::certDer(m.fromIntermediate.certPem()));
    EXPECT_EQ(seen.records[1], vyk::test::certDer(m.intermediate.certPem()));
    EXPECT_EQ(seen.records[2], vyk::test::certDer(vyk::test::readHostFile(vyk::test::tlsTestFile("ca1.pem"))));
  }
  const struct {
    int32_t answer;
    int32_t result;
  } decisions[] = {{1, 0}, {0, 0}, {-5, -5}};
  for (const auto& d : decisions) {
    SCOPED_TRACE(d.answer);
    Seen seen;
    seen.answer = d.answer;
    const int32_t id = open(peer.port(), "wrong.example");
    ASSERT_EQ(vykSslSetVerifyCallback(id, recordingCallback, &seen), 0);
    EXPECT_EQ(vykSslConnect(id), d.result);
    EXPECT_EQ(seen.flags, 0x04u) << "the callback sees the flags";
    int32_t last = 0;
    uint32_t flags = 0;
    ASSERT_EQ(vykSslGetSslError(id, &last, &flags), 0);
    EXPECT_EQ(last, kSslErrCertInvalid);
  }
  {
    SCOPED_TRACE("a call on the same connection from inside the callback");
    struct Reentry {
      int32_t id;
      int32_t rc;
    } reentry{open(peer.port()), 0};
    ASSERT_EQ(vykSslSetVerifyCallback(
                  reentry.id,
                  [](int32_t, uint32_t, VykSslCertData* const*, uint32_t, void* arg) -> int32_t {
                    auto* r = static_cast<Reentry*>(arg);
                    int32_t last;
                    uint32_t flags;
                    r->rc = vykSslGetSslError(r->id, &last, &flags);
                    return 0;
                  },
                  &reentry),
              0);
    // The connect still succeeds; only the inner call, made while the connect holds the lock, is
    // turned away with EDEADLK instead of blocking.
    EXPECT_EQ(vykSslConnect(reentry.id), 0);
    EXPECT_EQ(reentry.rc, VYK_KERNEL_ERROR_EDEADLK) << "the connection's mutex is held";
  }
  // A null callback removes it again.
  Seen seen;
  const int32_t id = open(peer.port(), "wrong.example");
  ASSERT_EQ(vykSslSetVerifyCallback(id, recordingCallback, &seen), 0);
  ASSERT_EQ(vykSslSetVerifyCallback(id, nullptr, nullptr), 0);
  // With the callback removed, the host mismatch is returned again and the recorder is never
  // called.
  EXPECT_EQ(vykSslConnect(id), kSslErrCertHostMismatch);
  EXPECT_EQ(seen.calls, 0);
}

TEST_F(SslPeer, DataEchoPeerCloseAndNginx) {
  TlsPeer peer;
  // -rev makes s_server answer each line with the line reversed; the test then expects the peer to
  // close after it sends the CLOSE line.
  ASSERT_TRUE(peer.startSServer(gMaterial->good, {"-rev"}));
  const int32_t id = open(peer.port());
  VykSslMemoryPoolStats before{};
  ASSERT_EQ(vykSslGetMemoryPoolStats(ctx_, &before), 0);
  ASSERT_EQ(vykSslConnect(id), 0);
  VykSslMemoryPoolStats prepared{};
  ASSERT_EQ(vykSslGetMemoryPoolStats(ctx_, &prepared), 0);
  // The handshake charges at least 16384 bytes to the context's pool, and the check after
  // vykSslClose expects in-use memory back at its level before the connect.
  EXPECT_GE(prepared.currentInuseSize, before.currentInuseSize + 16384) << "the kit's charge";
  EXPECT_EQ(vykSslSend(id, "hello tls\n", 10), 10);
  EXPECT_EQ(recvLine(), "slt olleh\n");
  EXPECT_EQ(vykSslSend(id, "CLOSE\n", 6), 6);
  char buffer[64];
  int32_t n;
  // Drains the stream until a receive returns 0 for the peer's close or an error; the loop body is
  // empty on purpose.
  while ((n = vykSslRecv(id, buffer, sizeof buffer)) > 0) {
  }
  EXPECT_EQ(n, 0) << "a peer close ends the stream";
  EXPECT_EQ(vykSslClose(id), 0);
  VykSslMemoryPoolStats closed{};
  ASSERT_EQ(vykSslGetMemoryPoolStats(ctx_, &closed), 0);
  EXPECT_EQ(closed.currentInuseSize, before.currentInuseSize) << "the charge goes with the close";

  // Not a TempRoot: that would move the data root away from the list file.
  const std::string nginxDir = gMaterial->dir + "/nginx";
  // mkdir fails if the directory already exists, so each nginx test needs its own name; the
  // threads test uses nginx-threads.
  ASSERT_EQ(::mkdir(nginxDir.c_str(), 0700), 0);
  TlsPeer nginx;
  ASSERT_TRUE(nginx.startNginx(gMaterial->good, nginxDir)) << nginx.output();
  const int32_t web = open(nginx.port());
  ASSERT_EQ(vykSslConnect(web), 0);
  const std::string request = "GET / HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
  ASSERT_EQ(vykSslSend(web, request.data(), static_cast<uint32_t>(request.size())),
            static_cast<int32_t>(request.size()));
  std::string response;
  while ((n = vykSslRecv(web, buffer, sizeof buffer)) > 0) response.append(buffer, static_cast<size_t>(n));
  EXPECT_EQ(n, 0);
  // rfind with a start position of 0 is a prefix test on the status line.
  EXPECT_EQ(response.rfind("HTTP/1.1 200", 0), 0u) << response;
  EXPECT_NE(response.find("vyk-tls-ok"), std::string::npos) << response;
}

TEST_F(SslPeer, SilentPeerTimesOutAndFatalAlertIsReported) {
  {
    TlsPeer peer;
    ASSERT_TRUE(peer.startSServer(gMaterial->good, {}));
    const int32_t id = open(peer.port());
    ASSERT_EQ(vykSslConnect(id), 0);
    int32_t shortWait = 300000;
    // The bound is shortened only after the handshake; the peer then sends nothing, so the receive
    // must end with kSslErrTimeout.
    ASSERT_EQ(vykNetSetsockopt(socket_, VYK_NET_SOL_SOCKET, 0x1106, &shortWait, sizeof shortWait), 0);
    char buffer[16];
    EXPECT_EQ(vykSslRecv(id, buffer, sizeof buffer), kSslErrTimeout);
  }
  {
    // A server demanding a client certificate refuses a client without one.
    TlsPeer peer;
    // -Verify 1 demands a client certificate, and -tls1_2 pins TLS 1.2 so the refusal arrives
    // within the handshake. The unloaded-identity case at the end of
    // ClientIdentityReachesTheServer allows the TLS 1.3 order instead.
    ASSERT_TRUE(peer.startSServer(gMaterial->good, {"-Verify", "1", "-tls1_2"}));
    EXPECT_EQ(vykSslConnect(open(peer.port())), kSslErrFatalAlert);
  }
}

TEST_F(SslPeer, ClientIdentityReachesTheServer) {
  TlsPeer peer;
  // The server requires a client certificate and checks it against CA 2, the issuer of the client
  // fixture.
  ASSERT_TRUE(peer.startSServer(gMaterial->good, {"-rev", "-Verify", "1", "-CAfile",
                                                  vyk::test::tlsTestFile("ca2.pem")}));
  loadIdentity(gMaterial->client, false);
  EXPECT_EQ(vykSslConnect(open(peer.port())), kSslErrNotFound) << "a certificate without a key";
  loadIdentity(gMaterial->client, true);
  const int32_t id = open(peer.port());
  ASSERT_EQ(vykSslConnect(id), 0);
  ASSERT_EQ(vykSslSend(id, "abc\n", 4), 4);
  EXPECT_EQ(recvLine(), "cba\n");
  // s_server prints the subject of the client certificate, so the client's common name appears in
  // its output.
  EXPECT_NE(peer.output().find("Vyk Test Client"), std::string::npos) << peer.output();

  // A key of another certificate is refused before the handshake.
  loadIdentity(gMaterial->good, false);
  const std::string otherKey = gMaterial->fromCa2.keyPem();
  VykSslCertData k{reinterpret_cast<uint8_t*>(const_cast<char*>(otherKey.data())), static_cast<uint32_t>(otherKey.size())};
  // Loads only a key, with a null certificate pointer, on top of good's certificate. The key does
  // not match, and the connect reports kKitErrBadKey.
  ASSERT_EQ(vykSslLoadCert(ctx_, 0, nullptr, nullptr, &k), 0);
  EXPECT_EQ(vykSslConnect(open(peer.port())), kKitErrBadKey);

  // Without an identity the server refuses the client with an alert
  // (after the client's side of the handshake in TLS 1.3).
  ASSERT_EQ(vykSslUnloadCert(ctx_), 0);
  const int32_t bare = open(peer.port());
  const int32_t rc = vykSslConnect(bare);
  // Both orders are accepted: the alert can end the connect, or it can arrive at the first receive
  // after the connect.
  if (rc == 0) {
    char buffer[16];
    EXPECT_EQ(vykSslRecv(bare, buffer, sizeof buffer), kSslErrFatalAlert);
  } else {
    EXPECT_EQ(rc, kSslErrFatalAlert);
  }
}

// A damaged list entry ends a lookup: roots before it are still found,
// those after it are not.
TEST_F(SslPeer, DamagedListEntryEndsTheLookup) {
  std::string list = vyk::test::readHostFile(vyk::test::tlsTestFile("CA_LIST.cer"));
  list[1448 + 600] ^= 0x01;  // issuer 1 bit 0x02, after test CA 1 and before test CA 2
  root_.write(kListPath, list);
  TlsPeer one;
  ASSERT_TRUE(one.startSServer(gMaterial->good, {}));
  // CA 1 comes before the damaged entry and is still found; CA 2 comes after it, so fromCa2 gets
  // an unknown CA.
  EXPECT_EQ(vykSslConnect(open(one.port())), 0);
  TlsPeer two;
  ASSERT_TRUE(two.startSServer(gMaterial->fromCa2, {}));
  EXPECT_EQ(vykSslConnect(open(two.port())), kSslErrCertUnknownCa);
}

// A listening socket on an ephemeral loopback port, for the tests that
// play the server side themselves.
int32_t listenLoopback(uint16_t* port) {
  EXPECT_EQ(vykNetInit(), 0);
  const int32_t listener = vykNetSocket("VykTlsTestListen", VYK_NET_AF_INET, VYK_NET_SOCK_STREAM, 0);
  VykNetSockaddrIn a{};
  a.sin_len = sizeof a;
  a.sin_family = VYK_NET_AF_INET;
  a.sin_addr = vykNetHtonl(0x7f000001);
  EXPECT_EQ(vykNetBind(listener, reinterpret_cast<VykNetSockaddr*>(&a), sizeof a), 0);
  EXPECT_EQ(vykNetListen(listener, 4), 0);
  VykNetSocklen len = sizeof a;
  EXPECT_EQ(vykNetGetsockname(listener, reinterpret_cast<VykNetSockaddr*>(&a), &len), 0);
  *port = vykNetNtohs(a.sin_port);
  return listener;
}

// Broken peers on a plain socket: the test plays the server side.
TEST_F(SslPeer, BrokenPeersGiveCodes) {
  uint16_t port = 0;
  const int32_t listener = listenLoopback(&port);
  ASSERT_GE(listener, 0);
  char hello[4096];

  {
    // An HTTP reply arrives where a ServerHello is expected. Only the top 16 bits of the result
    // are compared, so any code in that family passes.
    SCOPED_TRACE("not a TLS peer");
    const int32_t id = open(port);
    const int32_t server = vykNetAccept(listener, nullptr, nullptr);
    const char garbage[] = "HTTP/1.0 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
    ASSERT_GT(vykNetSend(server, garbage, sizeof garbage - 1, 0), 0);
    const int32_t rc = vykSslConnect(id);
    EXPECT_LT(rc, 0);
    EXPECT_EQ(rc & 0xffff0000, static_cast<int32_t>(0x80950000)) << std::hex << rc;
    vykNetSocketClose(server);
  }
  {
    SCOPED_TRACE("a handshake cut short");
    const int32_t id = open(port);
    const int32_t server = vykNetAccept(listener, nullptr, nullptr);
    // A ServerHello record header promising more than ever comes.
    const uint8_t partial[] = {0x16, 0x03, 0x03, 0x00, 0x50, 0x02, 0x00, 0x00};
    ASSERT_EQ(vykNetSend(server, partial, sizeof partial, 0), static_cast<int32_t>(sizeof partial));
    vykNetSocketClose(server);
    // The server closes in the middle of a record, and the connect reports kKitErrClosed rather
    // than a timeout.
    EXPECT_EQ(vykSslConnect(id), kKitErrClosed);
  }
  {
    SCOPED_TRACE("close, then connect: a new handshake");
    const int32_t id = open(port);
    const int32_t server = vykNetAccept(listener, nullptr, nullptr);
    int32_t shortWait = 200000;
    // The peer accepts but never answers, so each connect ends at this shortened bound. 0x16 as
    // the first byte is the TLS handshake content type.
    ASSERT_EQ(vykNetSetsockopt(socket_, VYK_NET_SOL_SOCKET, 0x1106, &shortWait, sizeof shortWait), 0);
    EXPECT_EQ(vykSslConnect(id), kSslErrTimeout) << "the peer never answers";
    const int32_t first = vykNetRecv(server, hello, sizeof hello, 0);
    ASSERT_GT(first, 5);
    EXPECT_EQ(hello[0], 0x16) << "a ClientHello";
    EXPECT_EQ(vykSslClose(id), 0);
    // After vykSslClose the same id can connect again on the same socket, and it sends a fresh
    // ClientHello.
    EXPECT_EQ(vykSslConnect(id), kSslErrTimeout);
    const int32_t second = vykNetRecv(server, hello, sizeof hello, 0);
    ASSERT_GT(second, 5);
    EXPECT_EQ(hello[0], 0x16) << "a new kit connection starts with a new ClientHello";
    vykNetSocketClose(server);
  }
  vykNetSocketClose(listener);
}

// The server side of one TLS connection on an accepted socket, run by hand
// through memory BIOs: the test puts a record's bytes on the wire as it
// likes.
class HandServer {
 public:
  // The receive bound of 10000000 keeps a failing client from blocking the server's reads for
  // ever. If the context, certificate or key cannot be set up, ssl_ stays null and handshake
  // returns false.
  HandServer(int32_t socket, const TlsCert& cert)
      : socket_(socket), ctx_(SSL_CTX_new(TLS_server_method())) {
    // A client that fails must not hold the server's reads for ever.
    int32_t wait = 10000000;
    vykNetSetsockopt(socket_, VYK_NET_SOL_SOCKET, VYK_NET_SO_RCVTIMEO_ALT, &wait, sizeof wait);
    if (ctx_ == nullptr ||
        SSL_CTX_use_certificate_file(ctx_, cert.certPath.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx_, cert.keyPath.c_str(), SSL_FILETYPE_PEM) != 1)
      return;
    ssl_ = SSL_new(ctx_);
    out_ = BIO_new(BIO_s_mem());
    in_ = BIO_new(BIO_s_mem());
    // SSL_set_bio hands both BIOs to ssl_, so SSL_free in the destructor frees them; in_ and out_
    // are only borrowed pointers. in_ takes the bytes read from the socket, and out_ collects what
    // OpenSSL wants to send.
    SSL_set_bio(ssl_, in_, out_);
    SSL_set_accept_state(ssl_);
  }
  ~HandServer() {
    // Both free functions accept null, so the destructor also works after a failed constructor.
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
  }
  HandServer(const HandServer&) = delete;
  HandServer& operator=(const HandServer&) = delete;

  // Each step of SSL_do_handshake is followed by flushing out_ to the socket, and this includes
  // the last step. When OpenSSL wants more input, one socket read is fed into in_. Any other
  // error, a failed send or a closed socket returns false.
  bool handshake() {
    if (ssl_ == nullptr) return false;
    for (;;) {
      const int r = SSL_do_handshake(ssl_);
      if (!send(pending())) return false;  // a flight, or the session tickets after the last
      if (r == 1) return true;
      if (SSL_get_error(ssl_, r) != SSL_ERROR_WANT_READ) return false;
      char buffer[4096];
      const int32_t n = vykNetRecv(socket_, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      BIO_write(in_, buffer, n);
    }
  }
  // The bytes of one record holding the text, not sent yet.
  std::string record(const std::string& text) {
    // The write goes into the memory BIO, so it succeeds without touching the socket; the bytes
    // wait in out_ until pending drains them.
    SSL_write(ssl_, text.data(), static_cast<int>(text.size()));
    return pending();
  }
  bool send(const std::string& bytes) {
    // Sending an empty string counts as success, so handshake can flush a step that produced
    // nothing.
    return bytes.empty() || vykNetSend(socket_, bytes.data(), static_cast<int32_t>(bytes.size()), 0) ==
                                static_cast<int32_t>(bytes.size());
  }

 private:
  // Drains everything waiting in out_ and returns it as one string.
  std::string pending() {
    std::string out;
    char buffer[4096];
    int n;
    while ((n = BIO_read(out_, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
    return out;
  }
  int32_t socket_;
  SSL_CTX* ctx_;
  SSL* ssl_ = nullptr;
  BIO* in_ = nullptr;
  BIO* out_ = nullptr;
};

// One record whose bytes come one every 100 ms takes 20 s; a receive
// bounded to half a second ends in about that, and the record's bytes it
// read are not lost: a later receive hands out the record whole.
TEST_F(SslPeer, BoundedReceiveEndsInTimeHoweverARecordComes) {
  uint16_t port = 0;
  const int32_t listener = listenLoopback(&port);
  ASSERT_GE(listener, 0);
  const int32_t id = open(port);
  const int32_t accepted = vykNetAccept(listener, nullptr, nullptr);
  ASSERT_GE(accepted, 0);
  HandServer server(accepted, gMaterial->good);
  bool handshook = false;
  // The handshake runs on its own thread because both sides block: the connect waits for the
  // server's flights, and the server waits for the client's.
  std::thread handshake([&] { handshook = server.handshake(); });
  EXPECT_EQ(vykSslConnect(id), 0);
  handshake.join();
  ASSERT_TRUE(handshook);

  std::string text;
  while (text.size() < 180) text += "one record, cut up on the wire; ";
  const std::string wire = server.record(text);
  // The wire form is longer than the text because it adds the record header and the encryption
  // overhead.
  ASSERT_GT(wire.size(), text.size());
  // The record's header goes first: the receive below holds a record begun.
  ASSERT_TRUE(server.send(wire.substr(0, 5)));
  // Once the bounded receive has returned, hurry makes the sender send the rest at once, so the
  // test does not wait for the full drip.
  std::atomic<bool> hurry{false};
  std::thread sender([&] {
    size_t at = 5;
    for (; at < wire.size() && !hurry.load(); ++at) {
      if (!server.send(wire.substr(at, 1))) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // When at has reached the end, this sends an empty string, which send treats as success.
    server.send(wire.substr(at));
  });
  char buffer[512];
  const auto t0 = std::chrono::steady_clock::now();
  // Bounded to 500000; the record cannot be complete by then, so a timeout is expected well within
  // 10 s.
  const int32_t rc = vykSslRecvWithin(id, buffer, sizeof buffer, 500000);
  const auto took = std::chrono::steady_clock::now() - t0;
  hurry.store(true);
  EXPECT_EQ(rc, kSslErrTimeout);
  EXPECT_LT(took, std::chrono::seconds(10))
      << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  int32_t own = 0;
  VykNetSocklen len = sizeof own;
  // After vykSslRecvWithin, the socket's own receive time-out must be back at the value tcpConnect
  // set.
  ASSERT_EQ(vykNetGetsockopt(socket_, VYK_NET_SOL_SOCKET, VYK_NET_SO_RCVTIMEO_ALT, &own, &len), 0);
  EXPECT_EQ(own, 5000000) << "the socket's own time-out is back";
  std::string got;
  int32_t n = 0;
  // The bytes read before the timeout must not be lost: receives go on until the whole text has
  // come back.
  while (got.size() < text.size() && (n = vykSslRecv(id, buffer, sizeof buffer)) > 0)
    got.append(buffer, static_cast<size_t>(n));
  EXPECT_EQ(got, text);
  // The sender is joined only after the text is complete; by then hurry has made it send
  // everything.
  sender.join();

  // A record that comes whole within the bound is handed out.
  ASSERT_TRUE(server.send(server.record("whole")));
  // A record that arrives whole within the bound is returned at once, all 5 bytes of it.
  EXPECT_EQ(vykSslRecvWithin(id, buffer, sizeof buffer, 5000000), 5);
  EXPECT_EQ(std::string(buffer, 5), "whole");
  vykNetSocketClose(accepted);
  vykNetSocketClose(listener);
}

}  // namespace

// One thread runs first handshakes while another reads and changes the
// same connection: neither may hang the other.
TEST_F(SslPeer, SecondThreadOnAConnectionDuringItsHandshake) {
  const std::string dir = gMaterial->dir + "/nginx-threads";
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  TlsPeer peer;
  ASSERT_TRUE(peer.startNginx(gMaterial->good, dir)) << peer.output();
  std::atomic<int32_t> current{0};
  std::atomic<bool> done{false};
  std::thread other([&] {
    while (!done.load()) {
      const int32_t id = current.load();
      int32_t last = 0;
      uint32_t flags = 0;
      vykSslGetSslError(id, &last, &flags);
      // The options change in the middle of a handshake, and the connect is still expected to
      // return 0 in every round.
      vykSslEnableOption(id, VYK_SSL_OPTION_DEFAULT);
    }
  });
  for (int round = 0; round < 100; ++round) {
    const int32_t id = open(peer.port());
    current.store(id);
    EXPECT_EQ(vykSslConnect(id), 0) << "round " << round;
  }
  done.store(true);
  other.join();
}
