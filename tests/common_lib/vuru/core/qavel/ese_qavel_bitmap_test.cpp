// The block bitmap file: its byte layout, the bit rules of the view, commit
// and repair from the backup, the enabler's commit points, damaged and
// lying files, and threads marking one bitmap while it is committed.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common_lib/vuru/core/qavel/ese_qavel_bitmap.h"
#include "common_lib/vuru/core/task/ese_heap.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_output_stream.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_sha256.h"
#include "support/data_root.h"

namespace vyk::test::qavel {
namespace {

using ese::EseQavelBitmap;
using ese::EseQavelBitmapBlock;
using ese::EseQavelBitmapEnabler;

// Covers EseQavelBitmap from creation to reload. The fixture creates a bitmap file for a given
// package size; the tests open it, mark blocks with enableBlock or through an
// EseQavelBitmapEnabler, commit, and read the file or its backup back as bytes. The file holds a
// 256-byte header, then one bit per 64 KiB block with the most significant bit first, then a
// 32-byte SHA-256 of everything before it; commit leaves the backup equal to the file.
// EseQavelBitmapBlock is also tested alone as a view over a caller's buffer. The Package stream
// shows when each sync happens relative to the commit.
constexpr int32_t kInvalid = static_cast<int32_t>(0x80990004u);
constexpr int32_t kNoBuffer = static_cast<int32_t>(0x80990008u);
constexpr int32_t kNothing = static_cast<int32_t>(0x80990050u);
constexpr int32_t kMissing = static_cast<int32_t>(0x80990052u);
constexpr int32_t kShort = static_cast<int32_t>(0x80990057u);
constexpr int32_t kNoCopy = static_cast<int32_t>(0x8099005Du);
constexpr int32_t kTrailer = static_cast<int32_t>(0x8099006Cu);

constexpr uint64_t kBlock = 65536;
constexpr uint64_t kGiB = 1ull << 30;
constexpr const char* kPath = "/user/app/ABCD12345/app.pbm";
constexpr const char* kBackup = "/user/app/ABCD12345/app.pbm.backup";

uint64_t le(const std::string& bytes, size_t at, int width) {
  uint64_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(bytes[at + i]);
  return v;
}

// Writes each byte as two lower-case hex digits, high nibble first, so trailers can be compared
// with sha256sum's output and bitmap bytes written as short strings like "6000".
std::string hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// The package the enabler's marks claim: counts its syncs, each of which
// answers `answer`, and keeps the bitmap file as each sync found it.
struct Package : ese::IEseOutputStream {
  explicit Package(const TempRoot& root) : root_(root) {}
  // Counts Sync calls from every thread.
  std::atomic<int> syncs{0};
  // The code each Sync returns; a nonzero one keeps the enabler's marks uncommitted.
  std::atomic<int32_t> answer{0};
  // Guards bitmapAtSync when several enablers sync at once.
  std::mutex lock;
  std::string bitmapAtSync;
  bool CanSeek() const override { return true; }
  int32_t SeekSet(int64_t) override { return 0; }
  int32_t SeekCur(int64_t) override { return 0; }
  int32_t SeekEnd(int64_t) override { return 0; }
  int32_t Write(const void*, uint64_t) override { return 0; }
  int32_t Sync() override {
    ++syncs;
    std::lock_guard<std::mutex> hold(lock);
    // Keeps the bitmap file as Sync found it, so a test can tell whether the commit had already
    // written when the package was synced.
    bitmapAtSync = root_.read(kPath);
    return answer;
  }
  const TempRoot& root_;
};

class BitmapFile : public testing::Test {
 protected:
  void SetUp() override {
    // The heap is set up for each test and terminated again in TearDown.
    ASSERT_EQ(ese::EseHeap::init(ese::kEseHeapSize, ese::kEseHeapName), 0);
    root_.mkdirs("/user/app/ABCD12345");
  }
  void TearDown() override { ese::EseHeap::term(); }

  static EseQavelBitmap::CreateParam param(uint64_t packageSize, uint32_t blockSize = kBlock) {
    EseQavelBitmap::CreateParam p{};
    p.path = kPath;
    std::memcpy(p.titleId, "ABCD12345", 10);
    p.blockSize = blockSize;
    p.packageSize = packageSize;
    // Digest bytes 0xA0 to 0xBF, found again at header offset 0x60.
    for (int i = 0; i < 32; ++i) p.digest[i] = static_cast<uint8_t>(0xA0 + i);
    return p;
  }
  static int32_t create(uint64_t packageSize) { return EseQavelBitmap::Create(param(packageSize)); }

  // The SHA-256 of a file's bytes but its last 32, by the host's tool.
  std::string trailerOf(const std::string& path) const {
    std::string out;
    const std::string bytes = root_.read(path);
    // head -c drops the last 32 bytes, and sha256sum prints 64 hex digits and then the file name,
    // hence the substr.
    runCommand("head -c " + std::to_string(bytes.size() - 32) + " '" + root_.host(path) + "' | sha256sum", &out);
    return out.substr(0, 64);
  }
  std::string bitmapOf(const std::string& path, size_t bytes) const { return root_.read(path).substr(0x100, bytes); }
  void damageLastByte(const std::string& path) const {
    std::string bytes = root_.read(path);
    // Flipping the low bit of the last byte spoils the trailer and nothing else.
    bytes.back() = static_cast<char>(bytes.back() ^ 1);
    root_.write(path, bytes);
  }
  // Rewrites a header field of both copies and seals them again.
  void forgeHeader(size_t at, int width, uint64_t value) const {
    std::string bytes = root_.read(kPath);
    // Stores value little-endian in width bytes starting at at.
    for (int i = 0; i < width; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
    uint8_t digest[32];
    // The trailer is recomputed so the forged header passes the hash check; only its consistency
    // with the file's length is then under test.
    ASSERT_EQ(ese::EseSha256::Digest(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size() - 32, digest), 0);
    std::memcpy(&bytes[bytes.size() - 32], digest, 32);
    root_.write(kPath, bytes);
    // Both copies carry the forged header, so open cannot fall back to a sound one.
    root_.write(kBackup, bytes);
  }

  TempRoot root_;
};

TEST_F(BitmapFile, NewFileOfAGibibytePackageIsLaidOutByteForByte) {
  ASSERT_EQ(create(kGiB), 0);
  const std::string bytes = root_.read(kPath);
  // 256 header bytes, plus 2048 bitmap bytes for 16384 blocks, plus 32 trailer bytes.
  ASSERT_EQ(bytes.size(), 2048u + 288u);
  EXPECT_EQ(bytes.substr(0, 4), "pdbm");
  EXPECT_EQ(bytes.substr(4, 10), std::string("ABCD12345\0", 10));
  EXPECT_EQ(le(bytes, 0x14, 2), 0x0990u);
  EXPECT_EQ(le(bytes, 0x18, 4), 65536u);
  EXPECT_EQ(le(bytes, 0x20, 8), kGiB);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(static_cast<uint8_t>(bytes[0x60 + i]), 0xA0 + i) << i;
  EXPECT_EQ(le(bytes, 0xA0, 4), 1u);
  EXPECT_EQ(le(bytes, 0xA8, 4), 0x100u);
  EXPECT_EQ(le(bytes, 0xAC, 4), 2048u);
  // Everything else of the header, and the whole bitmap, is zero.
  std::string zeros = bytes;
  // Blanks the fields checked above so the rest can be shown to be zero. Magic and titleId are one
  // range of 14 bytes from 0, and 0xA8 and 0xAC are one 8-byte range.
  for (auto [at, width] : std::vector<std::pair<size_t, size_t>>{
           {0, 14}, {0x14, 2}, {0x18, 4}, {0x20, 8}, {0x60, 32}, {0xA0, 4}, {0xA8, 8}})
    zeros.replace(at, width, width, '\0');
  EXPECT_EQ(zeros.substr(0, 0x100 + 2048), std::string(0x100 + 2048, '\0'));
  // The trailer equals the host's sha256sum of the first size - 32 bytes.
  EXPECT_EQ(hex(bytes.substr(bytes.size() - 32)), trailerOf(kPath));
  // Create writes the backup too, identical byte for byte.
  EXPECT_EQ(root_.read(kBackup), bytes);
}

TEST_F(BitmapFile, CreateTakesSixtyFourKibibyteBlocksUpToTheSizeLimit) {
  struct Case {
    const char* what;
    uint32_t blockSize;
    uint64_t packageSize;
    int32_t rc;
    size_t length;  // of the file made
  } cases[] = {
      {"a block size of 32 KiB", 0x8000, kGiB, kInvalid, 0},
      {"one byte above the limit", kBlock, (200ull << 32) + 1, kInvalid, 0},
      {"an empty package", kBlock, 0, kInvalid, 0},
      {"the limit itself", kBlock, 200ull << 32, 0, 1638400 + 288},
      {"a last, partial block has its own bit", kBlock, kGiB + 1000, 0, 2049 + 288},
      {"one block", kBlock, kBlock, 0, 1 + 288},
  };
  // (200 << 32) / 65536 = 13107200 blocks = 1638400 bitmap bytes. 1 GiB + 1000 bytes rounds up to
  // 16385 blocks = 2049 bytes, and a single block still takes a whole byte.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own root, so the length read reflects only this case's Create; refused
    // cases expect a length of 0.
    TempRoot fresh;
    fresh.mkdirs("/user/app/ABCD12345");
    EXPECT_EQ(EseQavelBitmap::Create(param(c.packageSize, c.blockSize)), c.rc);
    EXPECT_EQ(fresh.read(kPath).size(), c.length);
    if (c.rc == 0) {
      EseQavelBitmap bitmap;
      ASSERT_EQ(bitmap.open(kPath), 0);
      uint64_t size = 0, bits = 1;
      EXPECT_EQ(bitmap.GetPackageSize(size), 0);
      EXPECT_EQ(size, c.packageSize);
      EXPECT_EQ(bitmap.GetBits(bits), 0);
      // A new file has no bit set.
      EXPECT_EQ(bits, 0u);
    }
  }
}

// A package of 3 whole blocks and a last one of 1000 bytes.
TEST_F(BitmapFile, RangesAreWholeBlocksOrEndAtThePackageSize) {
  // 3 whole blocks plus 1000 bytes makes 4 bits, with bit 3 standing for the partial last block.
  const uint64_t size = 3 * kBlock + 1000;
  ASSERT_EQ(create(size), 0);
  EseQavelBitmap bitmap;
  ASSERT_EQ(bitmap.open(kPath), 0);
  struct Case {
    const char* what;
    uint64_t offset, length;
    int32_t rc;
  } cases[] = {
      {"blocks 1 and 2", kBlock, 2 * kBlock, 0},
      {"an offset off the block grid", 100, kBlock, kInvalid},
      {"a length off the grid inside the package", 0, kBlock + 1, kInvalid},
      {"the partial last block", 3 * kBlock, 1000, 0},
      {"a whole block past the package's end", 3 * kBlock, kBlock, kInvalid},
      {"an offset past the end", 5 * kBlock, 0, kInvalid},
      {"a length wrapping around", kBlock, UINT64_MAX - 10, kInvalid},
      {"nothing, on the grid", 2 * kBlock, 0, 0},
  };
  // The accepted cases set blocks 1, 2 and 3; a zero length sets nothing; refused cases change no
  // bit.
  for (const Case& c : cases) EXPECT_EQ(bitmap.enableBlock(c.offset, c.length), c.rc) << c.what;
  ASSERT_EQ(bitmap.commit(), 0);
  EXPECT_EQ(static_cast<uint8_t>(bitmapOf(kPath, 1)[0]), 0x70) << "blocks 1, 2 and 3, most significant bit first";

  int32_t rc = 1;
  // Block 0 was never set, so the query fails with kMissing.
  EXPECT_FALSE(bitmap.IsBlockEnabled(0, 2 * kBlock, &rc));
  EXPECT_EQ(rc, kMissing);
  // kBlock up to size covers blocks 1, 2 and the partial block 3, all of them set.
  EXPECT_TRUE(bitmap.IsBlockEnabled(kBlock, size - kBlock, &rc));
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(bitmap.IsBlockEnabled(0, 0, &rc)) << "a zero length asks for no block";
  // A zero length is still checked against the grid, and offset 100 is off it.
  EXPECT_FALSE(bitmap.IsBlockEnabled(100, 0, &rc));
  EXPECT_EQ(rc, kInvalid);
  uint64_t bits = 0;
  EXPECT_EQ(bitmap.GetBits(bits), 0);
  EXPECT_EQ(bits, 3u);
}

TEST_F(BitmapFile, FirstBlocksOfAGibibytePackageAreTheTopBits) {
  ASSERT_EQ(create(kGiB), 0);
  EseQavelBitmap bitmap;
  ASSERT_EQ(bitmap.open(kPath), 0);
  // Offset 65536 with length 131072 is blocks 1 and 2: bits 0x40 and 0x20 of byte 0, so the first
  // two bytes read 6000.
  ASSERT_EQ(bitmap.enableBlock(65536, 131072), 0);
  ASSERT_EQ(bitmap.commit(), 0);
  EXPECT_EQ(hex(bitmapOf(kPath, 2)), "6000");
}

TEST_F(BitmapFile, ViewWithoutBufferOrWithAnotherBlockSizeIsRefusedAndTraced) {
  EseQavelBitmapBlock none;
  uint64_t n = 0;
  testing::internal::CaptureStdout();
  // A default-constructed view has no buffer. Setting and checking bits are refused with
  // kNoBuffer, counting with kNothing, and each refusal prints a trace.
  EXPECT_EQ(none.SetBits(0, kBlock), kNoBuffer);
  EXPECT_EQ(none.CheckBits(0, kBlock), kNoBuffer);
  EXPECT_EQ(none.GetBits(n), kNothing);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[VURU] ERROR [1011]["), std::string::npos) << out;
  EXPECT_NE(out.find("]\nBuffer must not be null.\n"), std::string::npos) << out;

  uint8_t bytes[4] = {0xF0, 0, 0, 0};
  EseQavelBitmapBlock small;
  // Attach accepts a 32 KiB block size; only counting insists on 65536.
  ASSERT_EQ(small.Attach(bytes, 0x8000, 32 * 0x8000), 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(small.GetBits(n), kNothing);
  out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("]\nBlocksize must be 65536 bytes.\n"), std::string::npos) << out;

  struct Case {
    const char* what;
    uint8_t* buffer;
    uint64_t blockSize, packageSize;
  } bad[] = {{"no buffer", nullptr, kBlock, kBlock}, {"no block size", bytes, 0, kBlock}, {"no package", bytes, kBlock, 0}};
  for (const Case& c : bad) {
    EseQavelBitmapBlock view;
    EXPECT_EQ(view.Attach(c.buffer, c.blockSize, c.packageSize), kInvalid) << c.what;
  }
  // A zero block size is refused. A package of UINT64_MAX bytes in 1-byte blocks needs UINT64_MAX
  // bits, which round up to UINT64_MAX / 8 + 1 bytes; adding 7 before dividing would wrap instead.
  EXPECT_EQ(EseQavelBitmapBlock::CalcBitmapSize(kBlock, 0, n), kInvalid);
  EXPECT_EQ(EseQavelBitmapBlock::CalcBitmapSize(UINT64_MAX, 1, n), 0) << "no overflow at the top";
  EXPECT_EQ(n, UINT64_MAX / 8 + 1);
}

TEST_F(BitmapFile, CountingAndMergingTakeOnlyViewsThatFit) {
  uint8_t mine[2] = {0xC0, 0x01};  // blocks 0, 1 and 15
  uint8_t other[2] = {0x60, 0x00};  // blocks 1 and 2
  uint8_t shorter[1] = {0x0F};
  uint8_t halves[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  EseQavelBitmapBlock a, b, c, d, e;
  ASSERT_EQ(a.Attach(mine, kBlock, 16 * kBlock), 0);
  ASSERT_EQ(b.Attach(other, kBlock, 16 * kBlock), 0);
  ASSERT_EQ(c.Attach(shorter, kBlock, 8 * kBlock), 0);
  ASSERT_EQ(e.Attach(halves, kBlock / 2, 16 * kBlock), 0);
  uint64_t n = 0;
  EXPECT_EQ(a.GetBits(n), 0);
  EXPECT_EQ(n, 3u);
  // Block 1 is the only block set in both views.
  EXPECT_EQ(a.GetIntersectedBits(b, n), 0);
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(a.GetIntersectedBits(a, n), 0);
  EXPECT_EQ(n, 3u) << "a mask that is the view itself";

  testing::internal::CaptureStdout();
  // Masks with no buffer, another package size or another block size are refused, and the trace
  // names the field that differed.
  EXPECT_EQ(a.GetIntersectedBits(d, n), kInvalid);
  EXPECT_EQ(a.GetIntersectedBits(c, n), kInvalid);
  EXPECT_EQ(a.GetIntersectedBits(e, n), kInvalid);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("mask.m_block_size != m_block_size\n"), std::string::npos) << out;
  EXPECT_NE(out.find("mask.m_buff_addr == nullptr\n"), std::string::npos) << out;
  EXPECT_NE(out.find("mask.m_package_size != m_package_size\n"), std::string::npos) << out;

  EXPECT_EQ(c.MergeBits(a), kInvalid) << "a larger package does not fit";
  EXPECT_EQ(a.MergeBits(e), kInvalid) << "another block size";
  EXPECT_EQ(a.MergeBits(d), kInvalid) << "no buffer in the other";
  // Merging a view into itself adds no bit, so it stays unmodified. Merging c then ORs 0x0F into
  // byte 0, giving 0xCF, while byte 1 is untouched.
  EXPECT_EQ(a.MergeBits(a), 0);
  EXPECT_FALSE(a.IsModified());
  EXPECT_EQ(a.MergeBits(c), 0);
  EXPECT_TRUE(a.IsModified());
  EXPECT_EQ(mine[0], 0xCF);
  EXPECT_EQ(mine[1], 0x01);
  testing::internal::CaptureStdout();
  // The view without a buffer cannot take bits; stdout is captured only to keep its trace out of
  // the test output.
  EXPECT_EQ(d.MergeBits(a), kNoBuffer);
  testing::internal::GetCapturedStdout();
}

TEST_F(BitmapFile, AMergedViewReachesTheFileAtTheNextCommit) {
  ASSERT_EQ(create(16 * kBlock), 0);
  EseQavelBitmap bitmap;
  ASSERT_EQ(bitmap.open(kPath), 0);
  ASSERT_EQ(bitmap.enableBlock(0, kBlock), 0);
  uint8_t copied[2] = {0x00, 0x81};  // blocks 8 and 15
  EseQavelBitmapBlock view;
  ASSERT_EQ(view.Attach(copied, kBlock, 16 * kBlock), 0);
  // Block 0 is already set in memory; the merge adds blocks 8 and 15, so one commit writes 0x80
  // 0x81.
  ASSERT_EQ(bitmap.MergeBitmapBlock(view), 0);
  ASSERT_EQ(bitmap.commit(), 0);
  EXPECT_EQ(hex(bitmapOf(kPath, 2)), "8081");
  EXPECT_EQ(copied[0], 0x00) << "the merged view is left as it was";
}

TEST_F(BitmapFile, CommitWritesOnlyChangesBackupFirstWithANewTrailer) {
  ASSERT_EQ(create(16 * kBlock), 0);
  const std::string before = root_.read(kPath);
  EseQavelBitmap bitmap;
  ASSERT_EQ(bitmap.open(kPath), 0);
  // With no bit changed nothing is written: a removed backup stays away.
  std::remove(root_.host(kBackup).c_str());
  EXPECT_EQ(bitmap.commit(), 0);
  EXPECT_FALSE(root_.exists(kBackup));
  ASSERT_EQ(bitmap.enableBlock(0, kBlock), 0);
  // Setting the same block twice still makes one change.
  ASSERT_EQ(bitmap.enableBlock(0, kBlock), 0);
  EXPECT_TRUE(bitmap.IsModified());
  ASSERT_EQ(bitmap.commit(), 0);
  EXPECT_FALSE(bitmap.IsModified());
  const std::string after = root_.read(kPath);
  EXPECT_EQ(root_.read(kBackup), after);
  EXPECT_EQ(static_cast<uint8_t>(after[0x100]), 0x80);
  // The trailer is recomputed over the new contents.
  EXPECT_NE(after.substr(after.size() - 32), before.substr(before.size() - 32));
  EXPECT_EQ(hex(after.substr(after.size() - 32)), trailerOf(kPath));

  // A bit set again changes nothing: no write.
  std::remove(root_.host(kBackup).c_str());
  // The bit is already set in memory and on disk, so commit has nothing to write.
  ASSERT_EQ(bitmap.enableBlock(0, kBlock), 0);
  EXPECT_EQ(bitmap.commit(), 0);
  EXPECT_FALSE(root_.exists(kBackup));

  bitmap.close();
  uint64_t n = 0;
  uint32_t block = 0;
  // After close every getter answers kNothing.
  EXPECT_EQ(bitmap.GetBits(n), kNothing);
  EXPECT_EQ(bitmap.GetBlockSize(block), kNothing);
  EXPECT_EQ(bitmap.GetPackageSize(n), kNothing);
}

TEST_F(BitmapFile, ABadCopyIsRepairedFromTheOtherAndTwoBadOnesAreRefused) {
  struct Case {
    const char* what;
    bool damageFile, damageBackup, cutFile, removeFile, removeBackup;
    int32_t rc;
  } cases[] = {
      {"a damaged trailer", true, false, false, false, false, 0},
      {"a file under 288 bytes", false, false, true, false, false, 0},
      {"a missing file", false, false, false, true, false, 0},
      {"a damaged backup alone is not needed", false, true, false, false, false, 0},
      {"both damaged", true, true, false, false, false, kNoCopy},
      {"a short file and no backup", false, false, true, false, true, kNoCopy},
      {"neither copy", false, false, false, true, true, kNoCopy},
      {"a folder in the file's place", false, false, false, true, false, 0},
  };
  // Each case starts from a fresh create and a commit of block 2, so both copies hold the same
  // sound image before either is harmed.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(create(16 * kBlock), 0);
    {
      EseQavelBitmap bitmap;
      ASSERT_EQ(bitmap.open(kPath), 0);
      ASSERT_EQ(bitmap.enableBlock(2 * kBlock, kBlock), 0);
      ASSERT_EQ(bitmap.commit(), 0);
    }
    const std::string sound = root_.read(kPath);
    if (c.damageFile) damageLastByte(kPath);
    if (c.damageBackup) damageLastByte(kBackup);
    // 0x11F = 287 bytes, one short of the 288 that a header and a trailer take.
    if (c.cutFile) root_.write(kPath, sound.substr(0, 0x11F));
    if (c.removeFile) std::remove(root_.host(kPath).c_str());
    if (c.removeBackup) std::remove(root_.host(kBackup).c_str());
    const bool folder = std::string(c.what).find("folder") != std::string::npos;
    if (folder) root_.mkdirs(kPath);
    EseQavelBitmap bitmap;
    // Open falls back to the other copy when one fails to load, and answers kNoCopy only when
    // neither loads.
    EXPECT_EQ(bitmap.open(kPath), c.rc);
    if (c.rc == 0) {
      EXPECT_TRUE(bitmap.IsBlockEnabled(2 * kBlock, kBlock));
      EXPECT_FALSE(bitmap.IsBlockEnabled(kBlock, kBlock));
      if (!folder) {
        EXPECT_EQ(root_.read(kPath), sound) << "the file is repaired";
      }
    }
    // The folder is removed so the next case can create the file again.
    if (folder) removeTree(root_.host(kPath));
  }
  // What the whole-file reader says of the damage.
  ese::EseBuffer image;
  // 287 bytes are too short for a header and a trailer; 288 arbitrary bytes are long enough but
  // fail the trailer check.
  root_.write(kPath, std::string(0x11F, 'x'));
  EXPECT_EQ(ese::read(kPath, image), kShort);
  root_.write(kPath, std::string(0x120, 'x'));
  EXPECT_EQ(ese::read(kPath, image), kTrailer);
}

TEST_F(BitmapFile, AnOlderLongerCopyNeverOutlivesARewrite) {
  // The same path held the bitmap of a larger package before.
  ASSERT_EQ(create(2 * kGiB), 0);
  // Recreating for the smaller package shortens the backup too: 1 GiB needs 2048 bitmap bytes,
  // half the 4096 of the 2 GiB file.
  ASSERT_EQ(create(kGiB), 0);
  EXPECT_EQ(root_.read(kBackup).size(), 2048u + 288u);
  EXPECT_EQ(root_.read(kBackup), root_.read(kPath));
  // A backup longer than its content must be cut by the next commit; the comparison below fails if
  // any of the 5000 bytes remain.
  root_.write(kBackup, root_.read(kBackup) + std::string(5000, 'z'));
  {
    EseQavelBitmap bitmap;
    ASSERT_EQ(bitmap.open(kPath), 0);
    ASSERT_EQ(bitmap.enableBlock(0, kBlock), 0);
    ASSERT_EQ(bitmap.commit(), 0);
  }
  EXPECT_EQ(root_.read(kBackup), root_.read(kPath));
  // With the file's trailer spoiled, open has to load the backup, so the backup must hold the
  // committed block 0.
  damageLastByte(kPath);
  EseQavelBitmap bitmap;
  ASSERT_EQ(bitmap.open(kPath), 0) << "the backup repairs the file";
  EXPECT_TRUE(bitmap.IsBlockEnabled(0, kBlock));
}

TEST_F(BitmapFile, AHeaderClaimingMoreThanTheFileCarriesIsRefused) {
  struct Case {
    const char* what;
    size_t at;
    int width;
    uint64_t value;
    int32_t rc;
  } cases[] = {
      {"a package twice the size", 0x20, 8, 32 * kBlock, kShort},
      {"a block size of 1 byte", 0x18, 4, 1, kShort},
      {"a package at the top of the range", 0x20, 8, UINT64_MAX, kShort},
      {"a block size of 0", 0x18, 4, 0, kInvalid},
      {"a package size of 0", 0x20, 8, 0, kInvalid},
      {"a smaller package is carried", 0x20, 8, 8 * kBlock, 0},
  };
  // The file holds 2 bitmap bytes for 16 blocks. 32 blocks need 4 bytes and 1-byte blocks need
  // 131072, so both are too short; zero sizes are invalid; 8 blocks need 1 byte and fit in the 2
  // present.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(create(16 * kBlock), 0);
    forgeHeader(c.at, c.width, c.value);
    EseQavelBitmap bitmap;
    EXPECT_EQ(bitmap.open(kPath), c.rc);
    if (c.rc != 0) {
      EXPECT_EQ(bitmap.enableBlock(0, kBlock), kNoBuffer) << "nothing is loaded";
    }
  }
}

TEST_F(BitmapFile, EnablerCommitsEveryThirtyTwoMebibytesAndWhenItEnds) {
  ASSERT_EQ(create(kGiB), 0);
  EseQavelBitmap bitmap;
  ASSERT_EQ(bitmap.open(kPath), 0);
  const std::string fresh = root_.read(kPath);
  Package package(root_);
  {
    EseQavelBitmapEnabler enabler(bitmap, package);
    // 32 MiB / 64 KiB = 512 blocks, so 511 single-block marks stay below the commit point.
    for (uint64_t i = 0; i < 511; ++i) ASSERT_EQ(enabler.EnableBlock(i * kBlock, kBlock), 0);
    EXPECT_EQ(root_.read(kPath), fresh) << "511 blocks stay in memory";
    EXPECT_TRUE(enabler.IsEnabledBlock(0, 511 * kBlock));
    ASSERT_EQ(enabler.EnableBlock(511 * kBlock, kBlock), 0);
    // 512 bits fill exactly the first 64 bytes.
    EXPECT_EQ(bitmapOf(kPath, 64), std::string(64, '\xFF')) << "the 512th call commits";
    EXPECT_FALSE(bitmap.IsModified());
    // Block 512 is the top bit of byte 64 and stays in memory until the next commit point.
    ASSERT_EQ(enabler.EnableBlock(512 * kBlock, kBlock), 0);
    EXPECT_EQ(static_cast<uint8_t>(bitmapOf(kPath, 65)[64]), 0);
    EXPECT_FALSE(enabler.IsEnabledBlock(513 * kBlock, kBlock));
    // An offset off the block grid is refused by the enabler just as by the bitmap.
    EXPECT_EQ(enabler.EnableBlock(100, kBlock), kInvalid);
  }
  EXPECT_EQ(static_cast<uint8_t>(bitmapOf(kPath, 65)[64]), 0x80) << "the destructor commits";
  EXPECT_EQ(root_.read(kBackup), root_.read(kPath));
  EseQavelBitmapEnabler enabler(bitmap, package);
  ASSERT_EQ(enabler.EnableBlock(513 * kBlock, kBlock), 0);
  ASSERT_EQ(enabler.Flush(), 0);
  // Block 513 adds bit 0x40 next to the 0x80 of block 512.
  EXPECT_EQ(static_cast<uint8_t>(bitmapOf(kPath, 65)[64]), 0xC0);
  // Every commit that wrote found the package synced first; one with
  // nothing to claim syncs nothing.
  EXPECT_EQ(package.syncs.load(), 3);
  ASSERT_EQ(enabler.Flush(), 0);
  EXPECT_EQ(package.syncs.load(), 3);
}

// A package that cannot be synced keeps the bitmap as it was: the marks
// stay in memory, the failure comes back, and a later sync commits them.
TEST_F(BitmapFile, EnablerCommitsNothingThePackageCouldNotSync) {
  ASSERT_EQ(create(kGiB), 0);
  EseQavelBitmap bitmap;
  ASSERT_EQ(bitmap.open(kPath), 0);
  const std::string fresh = root_.read(kPath);
  // Every Sync of package returns this code until answer is set back to 0.
  const int32_t kNoSpace = static_cast<int32_t>(0x80020000u + 28);
  Package package(root_);
  package.answer = kNoSpace;
  {
    EseQavelBitmapEnabler enabler(bitmap, package);
    for (uint64_t i = 0; i < 511; ++i) ASSERT_EQ(enabler.EnableBlock(i * kBlock, kBlock), 0);
    // The 512th mark would commit, but the failed sync stops the commit and its code comes back.
    EXPECT_EQ(enabler.EnableBlock(511 * kBlock, kBlock), kNoSpace);
    EXPECT_EQ(enabler.Flush(), kNoSpace);
  }
  EXPECT_EQ(root_.read(kPath), fresh) << "neither the 32 MiB mark, a flush nor the end committed";
  EXPECT_EQ(root_.read(kBackup), fresh);
  // The marks survived the failed commits in memory.
  EXPECT_TRUE(bitmap.IsModified());
  package.answer = 0;
  EseQavelBitmapEnabler enabler(bitmap, package);
  ASSERT_EQ(enabler.Flush(), 0);
  EXPECT_EQ(package.bitmapAtSync, fresh) << "synced before the commit";
  // The flush writes the 512 blocks kept in memory since the failed attempts.
  EXPECT_EQ(bitmapOf(kPath, 64), std::string(64, '\xFF'));
}

TEST_F(BitmapFile, ThreadsMarkingOneBitmapWhileItIsCommittedLoseNoBlock) {
  // 4096 blocks make a 512-byte bitmap; two threads mark the even and the odd blocks through their
  // own enablers on one shared bitmap.
  constexpr uint64_t kBlocks = 4096;
  ASSERT_EQ(create(kBlocks * kBlock), 0);
  EseQavelBitmap bitmap;
  ASSERT_EQ(bitmap.open(kPath), 0);
  Package package(root_);
  auto mark = [&](uint64_t first) {
    EseQavelBitmapEnabler enabler(bitmap, package);
    // Return codes are ignored; the final count checks the outcome.
    for (uint64_t i = first; i < kBlocks; i += 2) enabler.EnableBlock(i * kBlock, kBlock);
  };
  std::thread even(mark, 0), odd(mark, 1);
  std::thread committer([&] {
    for (int i = 0; i < 20; ++i) {
      uint64_t n = 0;
      // These commits and counts race with the enablers' marks and with the enablers' own commits.
      bitmap.commit();
      bitmap.GetBits(n);
    }
  });
  even.join();
  odd.join();
  committer.join();
  // A last commit writes whatever the racing commits left pending.
  ASSERT_EQ(bitmap.commit(), 0);
  EseQavelBitmap loaded;
  ASSERT_EQ(loaded.open(kPath), 0);
  uint64_t n = 0;
  EXPECT_EQ(loaded.GetBits(n), 0);
  // After the reload, every one of the 4096 blocks must be set.
  EXPECT_EQ(n, kBlocks);
}

}  // namespace
}  // namespace vyk::test::qavel
