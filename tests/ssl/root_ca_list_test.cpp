// The root-certificate list: reads by issuer and variant against the test
// list of the build tree, digest checks, roots added to a context and the
// listing entries.
#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ssl/base64.h"
#include "ssl/ssl_result.h"
#include "ssl/vyk_ssl.h"
#include "support/data_root.h"
#include "support/tls_peer.h"

using namespace vyk::ssl;

namespace {

// The list file is written at this path under the test's temporary root.
constexpr char kListPath[] = "/xom_jaq/common/cert/CA_LIST.cer";

// Node bytes of one entry: text, zero, padding to 8, the node.
uint32_t entryBytes(uint32_t length) { return (length + 1 + 7) / 8 * 8 + sizeof(VykSslCaNode); }


// Each test gets the build tree's list copied into a fresh temporary root at kListPath. A context
// stored in ctx_ is terminated afterwards.
class RootList : public ::testing::Test {
 protected:
  void SetUp() override {
    list_ = vyk::test::readHostFile(vyk::test::tlsTestFile("CA_LIST.cer"));
    // Fails early with a clear message when the list file is missing or short.
    ASSERT_GT(list_.size(), 70000u) << "test list missing from the build tree";
    root_.write(kListPath, list_);
  }
  void TearDown() override {
    // ctx_ stays 0 unless a test stores a positive id in it.
    if (ctx_ > 0) vykSslTerm(ctx_);
  }

  // Holds the returned count (or negative error), the byte total written through the last
  // argument, and the text of each node in chain order.
  struct Read {
    int32_t count;
    uint32_t bytes;
    std::vector<std::string> texts;
  };
  // Reads into an 8-aligned buffer that has at least 8 guard bytes past size, all prefilled with
  // 0xee. The allocation rounds size+15 down to a multiple of 8, as aligned_alloc needs; for
  // example, 200000 becomes 200008. After the call, the guard bytes must still hold 0xee.
  Read read(int32_t issuer, int32_t variants, uint32_t size = 200000) {
    auto* buffer = static_cast<uint8_t*>(std::aligned_alloc(8, (size + 15) / 8 * 8));
    std::memset(buffer, 0xee, size + 8);
    VykSslCaNode* first = nullptr;
    Read r{};
    r.count = vykSslLoadRootCACert(issuer, variants, &first, buffer, size, &r.bytes);
    // The chain is walked only when the count is positive. Each node's text must carry a zero
    // right after its length.
    for (VykSslCaNode* n = r.count > 0 ? first : nullptr; n != nullptr; n = n->next) {
      EXPECT_EQ(n->text[n->length], '\0');
      r.texts.emplace_back(n->text, n->length);
    }
    for (int i = 0; i < 8; ++i) EXPECT_EQ(buffer[size + i], 0xee) << "written past the buffer";
    std::free(buffer);
    return r;
  }
  std::string entry(uint32_t offset, uint32_t length) const { return list_.substr(offset, length); }

  vyk::test::TempRoot root_;
  std::string list_;
  int32_t ctx_ = 0;
};

// The list file is absent, yet a size query with null node pointer and null buffer still returns
// the count and byte total. Issuer 0 spans all issuers, and variants -1 selects the defaults.
TEST_F(RootList, SizeQueriesComeFromTheTablesAlone) {
  vyk::test::TempRoot empty;  // no list file at all
  const struct {
    int32_t issuer;
    int32_t variants;
    int32_t count;
    uint32_t bytes;
  } cases[] = {
      {1, -1, 5, 5 * entryBytes(1410)},
      {2, -1, 0, 0},  // issuer 2 has no default variants
      {2, 0x41, 2, entryBytes(1472) + entryBytes(1084)},
      {10, 0x03, 2, entryBytes(1084) + entryBytes(1254)},
      {0, 0x01, 14, 0},
      {15, -1, kSslErrNotFound, 0},
      {10, 0x04, kSslErrNotFound, 0},
      {14, 0x02, kSslErrNotFound, 0},
  };
  for (const auto& c : cases) {
    // Preset to 77 so a call that leaves the total unwritten is noticed.
    uint32_t bytes = 77;
    EXPECT_EQ(vykSslLoadRootCACert(c.issuer, c.variants, nullptr, nullptr, 0, &bytes), c.count)
        << c.issuer << "/" << c.variants;
    // Totals are checked for failures and empty results, which must write 0, and for cases listed
    // with a non-zero total.
    if (c.bytes != 0 || c.count <= 0) {
      EXPECT_EQ(bytes, c.bytes) << c.issuer << "/" << c.variants;
    }
  }
  uint32_t bytes = 0;
  // All issuers with their default variants give 50 entries; only a lower bound is set on their
  // bytes.
  EXPECT_EQ(vykSslLoadRootCACert(0, -1, nullptr, nullptr, 0, &bytes), 50);
  EXPECT_GT(bytes, 50u * 800);
}

TEST_F(RootList, ReadsComeInVariantOrderAndCheckTheirBytes) {
  const Read r = read(1, -1);
  ASSERT_EQ(r.count, 5);
  EXPECT_EQ(r.bytes, 5 * entryBytes(1410));
  // Offsets of issuer 1's five entries in the file. Bit 0x10 at 5738 is read first, ahead of
  // entries at lower offsets.
  const uint32_t offsets[] = {5738, 18, 1448, 2878, 4308};  // 0x10 first
  for (int i = 0; i < 5; ++i) EXPECT_EQ(r.texts[i], entry(offsets[i], 1410)) << i;

  const Read five = read(5, 0x3f);
  ASSERT_EQ(five.count, 6);
  EXPECT_EQ(five.texts[0], entry(56850, 848)) << "table order, not file order";
  EXPECT_EQ(five.texts[1], entry(55689, 1122));

  const Read all = read(0, -1);
  EXPECT_EQ(all.count, 50);
  // Every entry converts to the DER of a certificate.
  for (const auto& t : all.texts) {
    // A certificate's DER is shorter than its PEM text, so a buffer of the text's size is enough.
    std::vector<uint8_t> der(t.size());
    uint32_t length = 0;
    ASSERT_EQ(vykPemToDer(t.c_str(), der.data(), &length, static_cast<uint32_t>(der.size())), 0);
    const uint8_t* q = der.data();
    X509* x = d2i_X509(nullptr, &q, length);
    EXPECT_NE(x, nullptr);
    // d2i_X509 advances q past what it parsed, so reaching the end shows the DER holds exactly one
    // certificate.
    EXPECT_EQ(q, der.data() + length) << "nothing left over";
    X509_free(x);
  }
}

TEST_F(RootList, ShortBufferMissingFileAndDamagedEntries) {
  // Bits 0x03 need two entries but the buffer fits one plus 100 bytes, so the read answers
  // kKitErrNoMemory. A buffer of exactly one entry's node bytes is enough for bit 0x01.
  EXPECT_EQ(read(1, 0x03, entryBytes(1410) + 100).count, kKitErrNoMemory);
  EXPECT_EQ(read(1, 0x01, entryBytes(1410)).count, 1) << "an exact fit is enough";

  // One changed byte inside issuer 2 bit 0x02 (offset 8749): every read of it
  // fails, its neighbours still read, and a restored file reads again.
  std::string damaged = list_;
  // Flipping one bit inside the entry's text makes that entry fail its check on every read.
  damaged[8749 + 700] ^= 0x01;
  root_.write(kListPath, damaged);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(read(2, 0x02).count, kSslErrInvalid);
  EXPECT_EQ(read(2, 0x01).count, 1);
  // A read of all issuers includes the damaged entry, so the whole read fails.
  EXPECT_EQ(read(0, -1).count, kSslErrInvalid);
  root_.write(kListPath, list_);
  EXPECT_EQ(read(2, 0x02).count, 1) << "nothing is cached";

  // The file is cut at 60000 bytes: issuer 3 bit 0x01 lies past the cut and is refused, while
  // issuer 1 bit 0x01 lies before it and still reads.
  root_.write(kListPath, list_.substr(0, 60000));
  EXPECT_EQ(read(3, 0x01).count, kSslErrInvalid) << "an entry past the end of a short file";
  EXPECT_EQ(read(1, 0x01).count, 1);

  // A second temporary root with no list file is now in place. The read fails with an error other
  // than kSslErrNotFound, which the size test shows for combinations absent from the tables.
  vyk::test::TempRoot empty;
  const int32_t rc = read(1, 0x01).count;
  EXPECT_LT(rc, 0);
  EXPECT_NE(rc, kSslErrNotFound);
}

// Loading stops at the first entry that is not PEM: r1 before it is kept, r2 after it is not, and
// the call answers kSslErrNotPem.
TEST_F(RootList, AddedRootsComeFirstAndStopAtTheFirstNonPem) {
  ctx_ = vykSslInit(1024 * 1024);
  ASSERT_GT(ctx_, 0);
  const std::string ca1 = vyk::test::readHostFile(vyk::test::tlsTestFile("ca1.pem"));
  const std::string ca2 = vyk::test::readHostFile(vyk::test::tlsTestFile("ca2.pem"));
  std::string notPem = "just some text";
  VykSslCertData r1{reinterpret_cast<uint8_t*>(const_cast<char*>(ca1.data())), static_cast<uint32_t>(ca1.size())};
  VykSslCertData bad{reinterpret_cast<uint8_t*>(notPem.data()), static_cast<uint32_t>(notPem.size())};
  VykSslCertData r2{reinterpret_cast<uint8_t*>(const_cast<char*>(ca2.data())), static_cast<uint32_t>(ca2.size())};
  VykSslCertData* three[] = {&r1, &bad, &r2};
  EXPECT_EQ(vykSslLoadCert(ctx_, 3, three, nullptr, nullptr), kSslErrNotPem);

  VykSslCaList list{};
  ASSERT_EQ(vykSslGetCaList(ctx_, &list), 0);
  ASSERT_EQ(list.caNum, 51u) << "the one root before the bad one, then the file's 50";
  EXPECT_EQ(std::vector<uint8_t>(list.caCerts[0]->ptr, list.caCerts[0]->ptr + list.caCerts[0]->size),
            vyk::test::certDer(ca1));
  // The file part in lookup order: issuer 1 bit 0x01 (test CA 1) first.
  EXPECT_EQ(std::vector<uint8_t>(list.caCerts[1]->ptr, list.caCerts[1]->ptr + list.caCerts[1]->size),
            vyk::test::certDer(ca1));
  EXPECT_EQ(std::vector<uint8_t>(list.caCerts[6]->ptr, list.caCerts[6]->ptr + list.caCerts[6]->size),
            vyk::test::certDer(ca2))
      << "issuer 2 bit 0x01 after issuer 1's five";
  EXPECT_EQ(vykSslFreeCaList(ctx_, &list), 0);

  // r2 twice adds two more entries on top of r1, giving 53, so repeats are kept and loads add to
  // earlier ones.
  VykSslCertData* two[] = {&r2, &r2};
  ASSERT_EQ(vykSslLoadCert(ctx_, 2, two, nullptr, nullptr), 0);
  ASSERT_EQ(vykSslGetCaList(ctx_, &list), 0);
  EXPECT_EQ(list.caNum, 53u);
  ASSERT_EQ(vykSslFreeCaList(ctx_, &list), 0);

  // Unloading drops every added root, leaving the file's 50.
  ASSERT_EQ(vykSslUnloadCert(ctx_), 0);
  ASSERT_EQ(vykSslGetCaList(ctx_, &list), 0);
  EXPECT_EQ(list.caNum, 50u);
  ASSERT_EQ(vykSslFreeCaList(ctx_, &list), 0);
  // The freed list is emptied, so a second free is refused.
  EXPECT_EQ(vykSslFreeCaList(ctx_, &list), kSslErrInvalid) << "an emptied list";
  EXPECT_EQ(vykSslGetCaList(ctx_, nullptr), kSslErrInvalid);

  // A damaged entry fails the whole listing and leaks nothing.
  std::string damaged = list_;
  damaged[46445 + 500] ^= 0x01;  // issuer 8 bit 0x01
  root_.write(kListPath, damaged);
  // The listing reads the file again, so the damaged entry fails the whole call.
  EXPECT_EQ(vykSslGetCaList(ctx_, &list), kSslErrInvalid);
}

// Lists the file's 50 entries as PEM text in lookup order. Freeing them brings the pool's in-use
// size back to its value before the call.
TEST_F(RootList, CaCertsAreTheFilesPemTexts) {
  ctx_ = vykSslInit(1024 * 1024);
  ASSERT_GT(ctx_, 0);
  VykSslMemoryPoolStats before{};
  ASSERT_EQ(vykSslGetMemoryPoolStats(ctx_, &before), 0);
  VykSslCaCerts certs{};
  ASSERT_EQ(vykSslGetCaCerts(ctx_, &certs), 0);
  ASSERT_EQ(certs.caNum, 50u);
  // Issuer 1 reads 0x10 first.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(certs.caCerts[0].ptr), certs.caCerts[0].size),
            entry(5738, 1410));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(certs.caCerts[1].ptr), certs.caCerts[1].size),
            entry(18, 1410));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(certs.caCerts[49].ptr), certs.caCerts[49].size),
            entry(68844, 1372));
  ASSERT_EQ(vykSslFreeCaCerts(ctx_, &certs), 0);
  VykSslMemoryPoolStats after{};
  ASSERT_EQ(vykSslGetMemoryPoolStats(ctx_, &after), 0);
  EXPECT_EQ(after.currentInuseSize, before.currentInuseSize);
  EXPECT_EQ(vykSslGetCaCerts(ctx_, nullptr), kSslErrInvalid);
}

}  // namespace
