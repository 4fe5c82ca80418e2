// The package header reader over generated packages: every check of the
// header and entry lookup in order, the kinds and the package-size rule,
// the patch pairing, headers read through the file and HTTP readers, and
// a seeded mutation loop.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "common_lib/vuru/core/task/ese_heap.h"
#include "common_lib/vuru/core/transfer/eseAct/ese_ozm_resolver.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_http.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_reader.h"
#include "common_lib/vuru/core/transfer/eseBase/netctl_double.h"
#include "net/vyk_net.h"
#include "support/data_root.h"
#include "support/nginx_peer.h"
#include "support/pkg_fixture.h"

namespace vyk::test {
namespace {

namespace pk = vyk::test::pkg;
using ese::EseOzmResolver;
using ese::EsePkgInformation;
using pk::Field;

constexpr int32_t code(uint32_t c) { return static_cast<int32_t>(c); }

std::string str(const ese::esestring& s) { return std::string(s.data(), s.size()); }

// Views the string's bytes as the buffer getPkgInfo takes; the string must outlive the call.
const uint8_t* bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// Data offset of the entry with the id.
size_t dataOf(const std::string& p, uint32_t id) {
  // entryIndex finds the entry by id, entryOffset gives its position in the table, and the 4 bytes
  // at +16 hold the data offset.
  return pk::get(p, pk::entryOffset(pk::entryIndex(p, id)) + 16, 4);
}

// Each test runs inside a fresh ESE heap.
class PkgHeaderTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(ese::EseHeap::init(ese::kEseHeapSize, ese::kEseHeapName), 0); }
  void TearDown() override { ese::EseHeap::term(); }
  static pk::Blueprint blueprint(pk::Type type) {
    pk::Blueprint s;
    s.type = type;
    return s;
  }
  // Reads at most 64 KiB, clamped to the package's length so the buffer is never read past its
  // end.
  static int32_t parse(const std::string& p, EsePkgInformation& info, uint64_t count = 65536) {
    if (count > p.size()) count = p.size();
    return EseOzmResolver::getPkgInfo(bytes(p), count, info);
  }
};

// Cases follow the order of the reader's checks; each breaks one thing in an otherwise valid
// package, so the code must be that check's own.
TEST_F(PkgHeaderTest, EveryCheckInOrderWithItsCode) {
  using Mutate = std::function<void(std::string&)>;
  // Builds a mutation writing a 4-byte value at an offset inside the entry with the id; offset 0
  // holds the id, so writing another id there removes the entry.
  auto setEntry = [](uint32_t id, size_t field, uint32_t value) {
    return [=](std::string& p) { pk::put(p, pk::entryOffset(pk::entryIndex(p, id)) + field, 4, value); };
  };
  // Entry 0x0010 is added only for the case with withRefusalEntry set.
  pk::Blueprint refused = blueprint(pk::Type::kApplication);
  refused.extraEntries.push_back({0x0010, 0, 0, "x"});
  struct Case {
    const char* name;
    pk::Type type;
    Mutate mutate;
    uint64_t count;
    int32_t rc;
    bool withRefusalEntry = false;
  } cases[] = {
      {"8191 bytes", pk::Type::kApplication, nullptr, 8191, code(0x80F00010)},
      {"magic", pk::Type::kApplication, [](std::string& p) { p[3] = 'X'; }, 65536, code(0x80F00100)},
      {"rights type", pk::Type::kApplication, [](std::string& p) { pk::set(p, Field::kDrmType, 14); },
       65536, code(0x80990006)},
      {"image flags 2", pk::Type::kAddon, [](std::string& p) { pk::set(p, Field::kImageFlags, 2); }, 65536,
       code(0x80990006)},
      {"image count 0", pk::Type::kAddon, [](std::string& p) { pk::set(p, Field::kImageCount, 0); }, 65536,
       code(0x80990050)},
      {"image count above flags", pk::Type::kApplication,
       [](std::string& p) { pk::set(p, Field::kImageCount, 2); }, 65536, code(0x80990050)},
      {"content id off its pattern", pk::Type::kApplication, [](std::string& p) { p[0x40 + 7] = 'a'; },
       65536, code(0x80990055)},
      {"content type", pk::Type::kApplication, [](std::string& p) { pk::set(p, Field::kContentType, 0x1D); },
       65536, code(0x80990006)},
      {"region past the bytes", pk::Type::kApplication,
       [](std::string& p) { pk::set(p, Field::kRegionLength, 0xF001); }, 65536, code(0x80F00010)},
      {"region offset wrapping", pk::Type::kAddon,
       [](std::string& p) { pk::set(p, Field::kRegionOffset, ~uint64_t{0}); }, 65536, code(0x80F00010)},
      {"application without 0x1001", pk::Type::kApplication, setEntry(0x1001, 0, 0x2001), 65536,
       code(0x80F00401)},
      {"patch without 0x1008", pk::Type::kPatch, setEntry(0x1008, 0, 0x2008), 65536, code(0x80F00401)},
      {"patch without 0x1001", pk::Type::kPatch, setEntry(0x1001, 0, 0x2001), 65536, code(0x80F00401)},
      {"flag 31, other kind", pk::Type::kApplication, setEntry(0x1001, 8, 0x80000000u), 65536,
       code(0x80F00403)},
      {"flag 31, kind 3, no 0x10", pk::Type::kApplication,
       [](std::string& p) {
         // Flag bit 31 at +8 and 0x3000 at +12; without entry 0x0010 this gives 0x80F00401, with
         // it (next case) 0x80F00403.
         size_t at = pk::entryOffset(pk::entryIndex(p, 0x1001));
         pk::put(p, at + 8, 4, 0x80000000u);
         pk::put(p, at + 12, 4, 0x3000);
       },
       65536, code(0x80F00401)},
      {"flag 31, kind 3, with 0x10", pk::Type::kApplication,
       [](std::string& p) {
         size_t at = pk::entryOffset(pk::entryIndex(p, 0x1001));
         pk::put(p, at + 8, 4, 0x80000000u);
         pk::put(p, at + 12, 4, 0x3000);
       },
       65536, code(0x80F00403), true},
      // Table and digest positions past the bytes read.
      {"entry table past the bytes", pk::Type::kApplication,
       [](std::string& p) { pk::set(p, Field::kEntryTableOffset, 0xFFF0); }, 65536, code(0x80F00010)},
      {"entry table far away", pk::Type::kPatch,
       [](std::string& p) { pk::set(p, Field::kEntryTableOffset, 0xFFFFFFF0u); }, 65536, code(0x80F00010)},
      {"entry count beyond the bytes", pk::Type::kApplication,
       [](std::string& p) {
         // Removing 0x1001 as well shows the huge count is refused against the bytes read
         // (0x80F00010) before a missing entry could give 0x80F00401.
         pk::put(p, pk::entryOffset(pk::entryIndex(p, 0x1001)), 4, 0x2001);
         pk::set(p, Field::kEntryCount, 0xFFFFFFFFu);
       },
       65536, code(0x80F00010)},
      {"entry digests past the bytes", pk::Type::kApplication,
       [](std::string& p) { pk::put(p, pk::entryOffset(0) + 16, 4, 0xFFFFFFF0u); }, 65536,
       code(0x80F00010)},
      {"entry digest of a late index past the bytes", pk::Type::kApplication,
       [](std::string& p) { pk::put(p, pk::entryOffset(0) + 16, 4, 65536 - 32); }, 65536,
       code(0x80F00010)},
  };
  // Each case builds a fresh package, so mutations never add up.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pk::Blueprint s = c.withRefusalEntry ? refused : blueprint(c.type);
    std::string p = pk::build(s);
    if (c.mutate) c.mutate(p);
    EsePkgInformation info;
    EXPECT_EQ(parse(p, info, c.count), c.rc);
  }
  EsePkgInformation info;
  // A null buffer has its own code, one above the short-read code.
  EXPECT_EQ(EseOzmResolver::getPkgInfo(nullptr, 65536, info), code(0x80F00011));
}

TEST_F(PkgHeaderTest, KindsChunkTablesAndThePackageSizeRule) {
  struct Case {
    pk::Type type;
    int32_t kind;
    bool first, second;
  } kinds[] = {
      {pk::Type::kApplication, 1, true, false},
      {pk::Type::kPatch, 2, true, true},
      {pk::Type::kAddon, 3, false, false},
      {pk::Type::kAddonNoImage, 4, false, false},
  };
  // Each kind parses with the builder's fixed values: size equal to the built length, value
  // 0x1234, a 36-character content id and first digest byte 0x5D; the application has only the
  // first chunk table, the patch both, add-ons none.
  for (const Case& c : kinds) {
    SCOPED_TRACE(c.kind);
    std::string p = pk::build(blueprint(c.type));
    EsePkgInformation info;
    ASSERT_EQ(parse(p, info), 0);
    EXPECT_EQ(info.kind, c.kind);
    EXPECT_EQ(info.packageSize, p.size());
    EXPECT_EQ(info.packageValue, 0x1234u);
    EXPECT_EQ(str(info.contentId.get()), "UP0001-ABCD12345_00-GAMEPACKAGE00001");
    EXPECT_EQ(info.packageDigest[0], 0x5D);
    EXPECT_EQ(info.layout[0], 0x3000u);  // 0x420
    EXPECT_EQ(info.layout[2], 0x1000u);  // 0x410
    EXPECT_EQ(info.firstChunkTable.present, c.first);
    EXPECT_EQ(info.secondChunkTable.present, c.second);
    if (c.type == pk::Type::kApplication) {
      // The application's first chunk table is entry 0x1001's data; a patch's first is 0x1008's
      // and its second 0x1001's.
      EXPECT_EQ(info.firstChunkTable.offset, dataOf(p, 0x1001));
      EXPECT_EQ(info.firstChunkTable.size, 0x200u);
    }
    if (c.type == pk::Type::kPatch) {
      EXPECT_EQ(info.firstChunkTable.offset, dataOf(p, 0x1008));
      EXPECT_EQ(info.firstChunkTable.size, 0x300u);
      EXPECT_EQ(info.secondChunkTable.offset, dataOf(p, 0x1001));
    }
  }
  // Size: 0x430, or for content type 0x1C with 0 there and flag 25 clear
  // the sum of 0x020 and 0x028.
  struct Size {
    pk::Type type;
    uint64_t at430;
    uint32_t flags;
    uint64_t size;
  } sizes[] = {
      {pk::Type::kAddonNoImage, 0, 0, 0x1000 + 0x7000 + 0x10000},
      {pk::Type::kAddonNoImage, 0, 1u << 25, 0},
      {pk::Type::kAddonNoImage, 77, 0, 77},
      {pk::Type::kAddon, 0, 0, 0},
  };
  // kAddonNoImage with 0 at 0x430 and flag 25 clear gets the sum 0x1000 + 0x7000 + 0x10000 =
  // 0x18000 (98304); flag 25 set gives 0, a nonzero 77 is taken as it stands, and kAddon keeps 0.
  for (const Size& s : sizes) {
    pk::Blueprint sp = blueprint(s.type);
    sp.extraContentFlags = s.flags;
    std::string p = pk::build(sp);
    // Set after building, so each case fixes the field exactly.
    pk::set(p, Field::kPackageSize, s.at430);
    EsePkgInformation info;
    ASSERT_EQ(parse(p, info), 0);
    EXPECT_EQ(info.packageSize, s.size);
  }
  // A sum past 64 bits names no size: a header whose second term wraps the
  // sum to a small number (or to 0) is refused, never taken as that size.
  for (uint64_t wrappedTo : {uint64_t{0x800}, uint64_t{0}}) {
    SCOPED_TRACE(wrappedTo);
    std::string p = pk::build(blueprint(pk::Type::kAddonNoImage));
    pk::set(p, Field::kPackageSize, 0);
    // The second term is wrappedTo minus the first (read at the region offset field), so modulo
    // 2^64 the sum is exactly 0x800 or 0; both must be refused as overflow.
    pk::set(p, Field::kSecondSizeTerm, wrappedTo - pk::get(p, pk::fieldOffset(Field::kRegionOffset), 8));
    EsePkgInformation info;
    EXPECT_EQ(parse(p, info), code(0x80F00010u));
  }
  // The content id is the field's first 36 characters; the rest is ignored.
  std::string p = pk::build(blueprint(pk::Type::kAddon));
  // Overwrites the 12 bytes after the field's first 36 at 0x40.
  p.replace(0x40 + 36, 12, "trailing-xyz");
  EsePkgInformation info;
  ASSERT_EQ(parse(p, info), 0);
  EXPECT_EQ(str(info.contentId.get()), "UP0001-ABCD12345_00-GAMEPACKAGE00001");
}

TEST_F(PkgHeaderTest, PatchPairing) {
  using Mutate = std::function<void(std::string&)>;
  // Builds a mutation writing one byte at an offset inside entry 0x80's data.
  auto digestByte = [](size_t at, char value) {
    return [=](std::string& p) { p[dataOf(p, 0x80) + at] = value; };
  };
  pk::Blueprint app = blueprint(pk::Type::kApplication);
  pk::Blueprint patch = blueprint(pk::Type::kPatch);
  // The patch's digest B is the application's digest A, so an untouched pair matches.
  patch.digestB = app.digestA;
  patch.digestEntryFlags1E = 0x04;  // B only
  struct Case {
    const char* name;
    Mutate onApp, onPatch;
    uint32_t patchFlags = 0;
    int32_t rc;
  } cases[] = {
      {"paired", nullptr, nullptr, 0, 0},
      {"no digest entry", [](std::string& p) { pk::put(p, pk::entryOffset(pk::entryIndex(p, 0x80)), 4, 0x81); },
       nullptr, 0, code(0x80F00401)},
      {"digest data past the bytes",
       [](std::string& p) { pk::put(p, pk::entryOffset(pk::entryIndex(p, 0x80)) + 16, 4, 0xFF00); }, nullptr,
       0, code(0x80F00010)},
      {"digest marker", digestByte(1, 0x57), nullptr, 0, code(0x80F00600)},
      {"digest count 0", nullptr, digestByte(2, 0), 0, code(0x80F00601)},
      {"application without digest A", digestByte(0x1F, 0), nullptr, 0, code(0x80F00610)},
      {"patch without digest B", nullptr, digestByte(0x1E, 0x08), 0, code(0x80F00611)},
      {"flag 28 without digest C", nullptr, nullptr, 1u << 28, code(0x80F00621)},
      {"application is a patch",
       [](std::string& p) { pk::set(p, Field::kContentFlags, 1u << 30); }, nullptr, 0, code(0x80F00630)},
      {"second is no patch", nullptr, [](std::string& p) { pk::set(p, Field::kContentFlags, 0); }, 0,
       code(0x80F00631)},
      {"patch with flag 28", nullptr, digestByte(0x1E, 0x0C), 1u << 28, code(0x80F00632)},
      {"digests differ in one byte", nullptr, digestByte(0x140 + 31, 0x11), 0, code(0x80F00612)},
      {"application header refused after pairing",
       [](std::string& p) { pk::put(p, pk::entryOffset(pk::entryIndex(p, 0x1001)), 4, 0x2001); }, nullptr, 0,
       code(0x80F00401)},
  };
  // Both packages are written again for each case and read back through file readers.
  TempRoot root;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pk::Blueprint ps = patch;
    // patchFlags goes into the patch blueprint before building; onApp and onPatch change the built
    // bytes.
    ps.extraContentFlags = c.patchFlags;
    std::string a = pk::build(app), b = pk::build(ps);
    if (c.onApp) c.onApp(a);
    if (c.onPatch) c.onPatch(b);
    root.write("/user/app.pkg", a);
    root.write("/user/patch.pkg", b);
    ese::EseFileReader ra("/user/app.pkg", nullptr), rb("/user/patch.pkg", nullptr);
    EsePkgInformation ia, ib;
    // In the last case the digests still match, yet the call returns the application header's
    // missing-entry code.
    EXPECT_EQ(EseOzmResolver::GetPkgInfo(ra, rb, ia, ib), c.rc);
    // On success the first info is an application (kind 1) and the second a patch (kind 2) with
    // its second chunk table.
    if (c.rc == 0) {
      EXPECT_EQ(ia.kind, 1);
      EXPECT_EQ(ib.kind, 2);
      EXPECT_TRUE(ib.secondChunkTable.present);
    }
  }
  // A reader that cannot read passes its error on.
  ese::EseFileReader missing(nullptr), ok(nullptr);
  EsePkgInformation ia, ib;
  // Only a negative code is required, not a particular one.
  EXPECT_LT(EseOzmResolver::GetPkgInfo(missing, ok, ia, ib), 0);
}

TEST_F(PkgHeaderTest, SeededMutationsGiveCodesOnly) {
  // Application and patch bases alternate by round.
  const std::string base[] = {pk::build(blueprint(pk::Type::kApplication)), pk::build(blueprint(pk::Type::kPatch))};
  // A fixed seed makes every run produce the same 1500 packages, so a failure can be repeated.
  std::mt19937 rng(20261214);
  int parsed = 0;
  for (int round = 0; round < 1500; ++round) {
    std::string p = base[round % 2];
    // One to six random bytes change per round.
    int changes = 1 + static_cast<int>(rng() % 6);
    for (int k = 0; k < changes; ++k) {
      // Mostly the fields and the table, sometimes anywhere in 64 KiB.
      size_t at = rng() % 4 == 0 ? rng() % 65536 : (rng() % 2 ? rng() % 0x80 : 0x1000 + rng() % 0x100);
      p[at] = static_cast<char>(rng());
    }
    // One round in eight reads a random count below 64 KiB.
    uint64_t count = rng() % 8 == 0 ? rng() % 65536 : 65536;
    EsePkgInformation info;
    int32_t rc = EseOzmResolver::getPkgInfo(bytes(p), count, info);
    // No mutation may give a positive result, only 0 or a negative code.
    EXPECT_LE(rc, 0);
    if (rc == 0) ++parsed;
    ese::VykOzmDrmContentInfo content{};
    // The same bytes and count go through vykOzmDrmContentGetPatchInfo, held to the same rule.
    rc = vykOzmDrmContentGetPatchInfo(&content, bytes(p), count);
    EXPECT_LE(rc, 0);
  }
  // Some mutated packages must still parse, so the loop reaches checks past the first ones.
  EXPECT_GT(parsed, 0);
}

// ---------------------------------------------------------------------------
// Through the readers.

class PkgHeaderReaderTest : public PkgHeaderTest {
 protected:
  // Adds the network and ESE HTTP layers on top of the heap; HTTP is shut down before the heap.
  void SetUp() override {
    PkgHeaderTest::SetUp();
    ASSERT_EQ(vykNetInit(), 0);
    ASSERT_EQ(ese::EseHttp::init(-1, -1), 0);
  }
  void TearDown() override {
    ese::EseHttp::term();
    PkgHeaderTest::TearDown();
  }
  TempRoot root_;
};

TEST_F(PkgHeaderReaderTest, HeadersReadThroughFileAndHttpReaders) {
  std::string app = pk::build(blueprint(pk::Type::kApplication));
  root_.write("/www/app.pkg", app);
  // A 5000-byte prefix of the same package.
  root_.write("/www/short.pkg", app.substr(0, 5000));
  // Serves the data root's /www folder on a local port.
  NginxPeer peer("    root " + root_.host("/www") + ";\n");
  ASSERT_TRUE(peer.ok());
  struct Case {
    const char* name;
    bool http;
    const char* file;
    int32_t rc;
  } cases[] = {
      {"file", false, "app.pkg", 0},
      {"file of 5000 bytes", false, "short.pkg", code(0x80F00010)},
      {"http", true, "app.pkg", 0},
      {"http of 5000 bytes", true, "short.pkg", code(0x80F00010)},
  };
  // Both readers must agree: 0 for the whole package and the short-read code for the prefix, as a
  // short buffer gives.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EsePkgInformation info;
    if (c.http) {
      ese::EseHttpReader r(nullptr);
      // The HTTP reader gets the URL of the file the file reader opens by its data-root path.
      std::string url = "http://127.0.0.1:" + std::to_string(peer.port()) + "/" + c.file;
      ASSERT_EQ(r.open(url.c_str()), 0);
      EXPECT_EQ(EseOzmResolver::GetPkgInfo(r, info), c.rc);
    } else {
      ese::EseFileReader r((std::string("/www/") + c.file).c_str(), nullptr);
      EXPECT_EQ(EseOzmResolver::GetPkgInfo(r, info), c.rc);
    }
    if (c.rc == 0) {
      EXPECT_EQ(info.kind, 1);
      // The size comes from the header and must match the built length.
      EXPECT_EQ(info.packageSize, app.size());
    }
  }
}

}  // namespace
}  // namespace vyk::test
