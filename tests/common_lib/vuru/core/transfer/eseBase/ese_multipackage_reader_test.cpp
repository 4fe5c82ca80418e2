// The split-package reader over pieces served by nginx through the HTTP
// reader: reads across pieces, positioning, the manifest's rules and the
// digest check, and a package header read through it.
#include "common_lib/vuru/core/task/ese_result.h"
#include "common_lib/vuru/core/transfer/eseAct/ese_ozm_resolver.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_multipackage_reader.h"
#include "engine_http_fixture.h"
#include "json/json_test_support.h"
#include "netctl_double.h"
#include "support/nginx_peer.h"
#include "support/pkg_fixture.h"

namespace vyk::test::vuru {
namespace {

namespace pk = vyk::test::pkg;
using ese::EseMultipackageReader;

// Tests EseMultipackageReader, which joins the pieces listed in a JSON manifest into one readable
// package, fetching each piece through an EseHttpReader from a local nginx peer. The fixture cuts
// a 150-byte file into pieces of 100 and 50 bytes and serves them. The nginx access log shows
// which whole or ranged GET each read and seek caused. The usual order of calls is SetHfsManifest,
// then open, then read, seek and readOffset. Other tests cover the manifest's validation, the
// digest check, and a package header parsed through the reader. These named codes are the results
// compared against.
constexpr int32_t kInvalid = static_cast<int32_t>(0x80990004u);
constexpr int32_t kNotSupported = static_cast<int32_t>(0x80990006u);
constexpr int32_t kEnd = static_cast<int32_t>(0x8099003Au);
constexpr int32_t kUnexpected = static_cast<int32_t>(0x80990050u);
// Appended unchanged to every piece URL, as the expected log lines show, with "%2F" still escaped.
constexpr const char* kQuery = "?downloadId=0000002a&x=%2F";

class SplitReaderTest : public EngineHttpTest {
 protected:
  void SetUp() override {
    EngineHttpTest::SetUp();
    vyk::Json::InitParameter param;
    param.allocator = &alloc_;
    param.fileReadBufferSize = 512;
    // JSON allocations go through alloc_, which TearDown checks has no live blocks left after
    // terminate.
    ASSERT_EQ(init_.initialize(&param), 0);
    netctl::script({3});
    // 150 bytes in pieces of 100 and 50.
    data_ = makeFile("whole.bin", 150);
    pieces_ = pk::split(data_, {100, 50});
    for (const pk::Piece& p : pieces_) root_.write("/www/p/" + p.name, p.bytes);
    // The server's root is www(), where the pieces were written under /p/, and the access log uses
    // logFormat(), which requests() parses.
    peer_ = std::make_unique<NginxPeer>("    root " + www() + ";\n" + accessLog(), "", logFormat());
    ASSERT_TRUE(peer_->ok());
    base_ = http(peer_->port(), "/p/");
  }
  void TearDown() override {
    peer_.reset();
    EXPECT_EQ(init_.terminate(), 0);
    EXPECT_EQ(alloc_.liveBlocks(), 0u);
    EngineHttpTest::TearDown();
  }
  // The digest text goes unchanged into pk::manifest; an empty text makes VerifyPkgDigest return 0
  // in the digest test.
  std::string manifest(const std::string& digest = "") const { return pk::manifest(pieces_, base_, digest); }
  // Access-log lines with the auth part cut out.
  std::vector<std::string> requests(size_t n) const {
    std::vector<std::string> lines = logLines(n);
    // Erases from " auth=" up to " status=", so every line must contain both markers.
    for (std::string& l : lines) l.erase(l.find(" auth="), l.find(" status=") - l.find(" auth="));
    return lines;
  }

  vyk::json_test::CountingAllocator alloc_;
  vyk::Json::Initializer init_;
  std::string data_;
  std::vector<pk::Piece> pieces_;
  std::unique_ptr<NginxPeer> peer_;
  std::string base_;
};

TEST_F(SplitReaderTest, ReadsAcrossPiecesAndPositionsWithinAndBetweenThem) {
  ese::EseHttpReader inner(nullptr);
  EseMultipackageReader r(inner, ese::esestring(kQuery));
  char buf[256];
  uint64_t n = 0;
  // With no manifest set, read reports kEnd.
  EXPECT_EQ(r.read(buf, 10, &n), kEnd) << "before any open";
  ASSERT_EQ(r.SetHfsManifest(manifest().c_str()), 0);
  uint64_t length = 0;
  ASSERT_EQ(r.getLength(&length), 0);
  EXPECT_EQ(length, 150u);
  // isEof is true after the manifest and before open.
  EXPECT_TRUE(r.isEof());

  ASSERT_EQ(r.open("ignored"), 0);
  // The 200-byte read crosses from piece 0 into piece 1 and stops at byte 150 with result 0; only
  // a read that starts at the end gives kEnd.
  ASSERT_EQ(r.read(buf, 200, &n), 0);
  EXPECT_EQ(std::string(buf, n), data_) << "short at the package's end";
  EXPECT_TRUE(r.isEof());
  EXPECT_EQ(r.read(buf, 1, &n), kEnd);

  // A seek issues a ranged GET at the offset within its piece: 120 minus piece 1's start of 100
  // gives "bytes=20-", and 130 gives "bytes=30-".
  ASSERT_EQ(r.seekSet(120), 0);
  EXPECT_EQ(r.position(), 120u);
  ASSERT_EQ(r.seekSet(130), 0);
  ASSERT_EQ(r.read(buf, 5, &n), 0);
  EXPECT_EQ(std::string(buf, n), data_.substr(130, 5));
  int64_t at = -1;
  ASSERT_EQ(r.seek(10, 0, &at), 0);  // back into the first piece
  EXPECT_EQ(at, 10);
  ASSERT_EQ(r.read(buf, 100, &n), 0);
  EXPECT_EQ(std::string(buf, n), data_.substr(10, 100));
  // Only whence 0 with a non-negative offset is accepted.
  EXPECT_EQ(r.seek(5, 1, &at), kNotSupported);
  EXPECT_EQ(r.seek(-1, 0, &at), kNotSupported);
  EXPECT_EQ(r.read(nullptr, 5, &n), kInvalid);
  EXPECT_EQ(r.read(buf, 0, &n), kInvalid);
  // Bytes 95 to 114 come 5 from piece 0 and 15 from piece 1.
  ASSERT_EQ(r.readOffset(buf, 20, 95, &n), 0);
  EXPECT_EQ(std::string(buf, n), data_.substr(95, 20));
  // Seeking exactly to the end succeeds and adds no log line.
  ASSERT_EQ(r.seekSet(150), 0);
  EXPECT_TRUE(r.isEof());
  EXPECT_EQ(r.position(), 150u);

  const std::string q = std::string(kQuery);
  // Each entry stands for one call: two full GETs for the 200-byte read, two ranged GETs for the
  // two seekSet calls, one for seek(10), a full piece 1 when that read passes byte 100, and then
  // the same for readOffset at 95.
  const std::vector<std::string> want = {
      "GET /p/piece_0.pkg" + q + " range=[-] status=200",
      "GET /p/piece_1.pkg" + q + " range=[-] status=200",
      "GET /p/piece_1.pkg" + q + " range=[bytes=20-] status=206",
      "GET /p/piece_1.pkg" + q + " range=[bytes=30-] status=206",
      "GET /p/piece_0.pkg" + q + " range=[bytes=10-] status=206",
      "GET /p/piece_1.pkg" + q + " range=[-] status=200",
      "GET /p/piece_0.pkg" + q + " range=[bytes=95-] status=206",
      "GET /p/piece_1.pkg" + q + " range=[-] status=200",
  };
  EXPECT_EQ(requests(want.size()), want);
}

TEST_F(SplitReaderTest, ManifestRules) {
  // A one-piece manifest whose piece starts at the given fileOffset.
  auto one = [&](uint64_t offset) {
    return "{\"numberOfSplitFiles\":1,\"pieces\":[{\"url\":\"" + base_ + "piece_0.pkg\",\"fileOffset\":" +
           std::to_string(offset) + ",\"fileSize\":100}]}";
  };
  const std::string piece = "{\"url\":\"u\",\"fileOffset\":0,\"fileSize\":10}";
  std::string deep(400, '[');
  // Pieces must start at 0 and follow on without gap or overlap: after a piece at 0 of size 10,
  // the next must start at 10, so 11 and 9 are refused. numberOfSplitFiles must be a positive
  // number but need not equal the array's length. Offsets and sizes given as text are refused. An
  // end that wraps past 2^64 is refused even when the offsets line up.
  struct Case {
    const char* name;
    std::string text;
    int32_t rc;
    size_t pieces;
  } cases[] = {
      {"one piece at 0", one(0), 0, 1},
      {"one piece at 16", one(16), kUnexpected, 0},
      {"count 2, three pieces",
       "{\"numberOfSplitFiles\":2,\"pieces\":[" + piece +
           ",{\"url\":\"v\",\"fileOffset\":10,\"fileSize\":5},{\"url\":\"w\",\"fileOffset\":15,\"fileSize\":1}]}",
       0, 3},
      {"a count the heap cannot hold", "{\"numberOfSplitFiles\":4294967295,\"pieces\":[" + piece + "]}", 0, 1},
      {"count 0", "{\"numberOfSplitFiles\":0,\"pieces\":[" + piece + "]}", kInvalid, 0},
      {"count missing", "{\"pieces\":[" + piece + "]}", kInvalid, 0},
      {"count as text", "{\"numberOfSplitFiles\":\"2\",\"pieces\":[" + piece + "]}", kInvalid, 0},
      {"gap", "{\"numberOfSplitFiles\":2,\"pieces\":[" + piece + ",{\"url\":\"v\",\"fileOffset\":11,\"fileSize\":5}]}",
       kUnexpected, 0},
      {"overlap", "{\"numberOfSplitFiles\":2,\"pieces\":[" + piece + ",{\"url\":\"v\",\"fileOffset\":9,\"fileSize\":5}]}",
       kUnexpected, 0},
      {"first not at 0", "{\"numberOfSplitFiles\":2,\"pieces\":[{\"url\":\"v\",\"fileOffset\":5,\"fileSize\":5}]}",
       kUnexpected, 0},
      {"sizes as text", "{\"numberOfSplitFiles\":2,\"pieces\":[" + piece +
           ",{\"url\":\"v\",\"fileOffset\":\"10\",\"fileSize\":\"5\"}]}", kUnexpected, 0},
      {"sizes wrapping", "{\"numberOfSplitFiles\":2,\"pieces\":[{\"url\":\"u\",\"fileOffset\":0,\"fileSize\":18446744073709551615},"
           "{\"url\":\"v\",\"fileOffset\":18446744073709551615,\"fileSize\":5}]}", kUnexpected, 0},
      {"no pieces", "{\"numberOfSplitFiles\":1}", 0, 0},
  };
  ese::EseHttpReader inner(nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new reader per case, so no pieces carry over from an earlier case.
    EseMultipackageReader r(inner, ese::esestring(""));
    EXPECT_EQ(r.SetHfsManifest(c.text.c_str()), c.rc);
    // A refused manifest leaves no pieces behind.
    EXPECT_EQ(r.pieces().size(), c.pieces);
  }
  // Not JSON at all, cut, or nested past the parser's limit: its code.
  for (const std::string& text : {std::string("<html>"), std::string("{\"numberOfSplitFiles\":2,\"pie"), deep}) {
    EseMultipackageReader r(inner, ese::esestring(""));
    EXPECT_LT(r.SetHfsManifest(text.c_str()), 0);
    EXPECT_TRUE(r.pieces().empty());
    // After a refused manifest, open gives kUnexpected with or without the second argument.
    EXPECT_EQ(r.open("x"), kUnexpected);
    EXPECT_EQ(r.open("x", 5), kUnexpected);
  }
  EseMultipackageReader r(inner, ese::esestring(""));
  // A null manifest text gives kInvalid.
  EXPECT_EQ(r.SetHfsManifest(nullptr), kInvalid);
}

TEST_F(SplitReaderTest, DigestCheckAndAPieceServedShort) {
  uint8_t digest[32];
  // The digest bytes run from 0xA0 to 0xBF; the manifest carries them as 64 hex characters, upper
  // or lower case.
  for (int i = 0; i < 32; ++i) digest[i] = static_cast<uint8_t>(0xA0 + i);
  std::string upper, lower;
  for (uint8_t b : digest) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", b);
    upper += hex;
    std::snprintf(hex, sizeof hex, "%02x", b);
    lower += hex;
  }
  struct Case {
    std::string text;
    int32_t rc;
  } cases[] = {
      {"", 0},
      {upper, 0},
      {lower, 0},
      {upper.substr(0, 63), static_cast<int32_t>(0x80990063u)},
      {upper + "0", static_cast<int32_t>(0x80990063u)},
      {upper.substr(0, 62) + "g0", static_cast<int32_t>(0x80990062u)},
      {upper.substr(0, 63) + "0", static_cast<int32_t>(0x80990065u)},
  };
  ese::EseHttpReader inner(nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EseMultipackageReader r(inner, ese::esestring(""));
    // SetHfsManifest accepts every digest text; the text is checked only by VerifyPkgDigest.
    ASSERT_EQ(r.SetHfsManifest(manifest(c.text).c_str()), 0);
    EXPECT_EQ(r.VerifyPkgDigest(digest), c.rc);
  }
  // The second piece on the server is shorter than the manifest says.
  root_.write("/www/p/piece_1.pkg", pieces_[1].bytes.substr(0, 30));
  EseMultipackageReader r(inner, ese::esestring(""));
  ASSERT_EQ(r.SetHfsManifest(manifest().c_str()), 0);
  ASSERT_EQ(r.open("x"), 0);
  char buf[200];
  uint64_t n = 0;
  // Piece 1 delivers 30 of the 50 bytes the manifest lists, so the read ends in kEnd instead of
  // returning a short count.
  EXPECT_EQ(r.read(buf, 150, &n), kEnd);
}

TEST_F(SplitReaderTest, PackageHeaderThroughThePieces) {
  pk::Blueprint blueprint;
  std::string package = pk::build(blueprint);
  // Piece boundaries at 10000 and 40000, so the built package must be larger than 40000 bytes.
  std::vector<pk::Piece> parts = pk::split(package, {10000, 30000, package.size() - 40000});
  for (const pk::Piece& p : parts) root_.write("/www/p/" + p.name, p.bytes);
  ese::EseHttpReader inner(nullptr);
  EseMultipackageReader r(inner, ese::esestring("?q=1"));
  ASSERT_EQ(r.SetHfsManifest(pk::manifest(parts, base_, pk::digestText(package)).c_str()), 0);
  ASSERT_EQ(r.open("x"), 0);
  ese::EsePkgInformation info;
  // GetPkgInfo reads the header across piece boundaries, and the digest it finds is checked
  // against the manifest's digest text.
  ASSERT_EQ(ese::EseOzmResolver::GetPkgInfo(r, info), 0);
  EXPECT_EQ(info.kind, 1);
  EXPECT_EQ(info.packageSize, package.size());
  EXPECT_EQ(r.VerifyPkgDigest(info.packageDigest), 0);
  // The rest of the package, block by block from a resume offset.
  ASSERT_EQ(r.seek(39000, 0, nullptr), 0);
  std::string rest;
  char block[4096];
  for (;;) {
    uint64_t n = 0;
    int32_t rc = r.read(block, sizeof block, &n);
    if (rc == kEnd) break;
    ASSERT_EQ(rc, 0);
    rest.append(block, n);
    // A read that ends at the package's end returns 0 with fewer bytes, so a short block also ends
    // the loop.
    if (n < sizeof block) break;
  }
  // EXPECT_TRUE reports only the expression, not the two large binary strings.
  EXPECT_TRUE(rest == package.substr(39000));
}

}  // namespace
}  // namespace vyk::test::vuru
