// The disc-copy bitmap: its file layout byte by byte, the parameters it
// refuses, loading files that are short, lie about their size or are
// being written by the copier meanwhile, the bit queries, and the public
// description of what is loaded.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "../task/record_fixture.h"
#include "common_lib/vuru/core/qavel/ese_qavel_bd_copy_bitmap.h"

namespace vyk::test::qavel {
namespace {

using ese::EseQavelBdCopyBitmap;

// Creates disc-copy bitmap files with EseQavelBdCopyBitmap::Create in a test data root, then
// checks the raw bytes or loads them with Open and queries the loaded copy. The fixture's param()
// describes a 1 GiB package in 64 KiB blocks, which gives 16384 bits, or 2048 bitmap bytes, after
// a 256-byte header. setBlocks edits those bytes directly in the file, as the copier does. Open
// reads the whole file again on each call. After a failed Open or a Close nothing is loaded, so
// the queries answer false and GetPfsBitmapInfo reports a zeroed description.
constexpr int32_t kInvalidArgument = static_cast<int32_t>(0x80990004u);
constexpr int32_t kTooShort = static_cast<int32_t>(0x80990057u);
constexpr uint64_t kGiB = 1ull << 30;
constexpr char kPath[] = "/system_data/qavel/ABCD12345/bdcopy.pbm";

// Reads width bytes at offset at as a little-endian number, building it from the highest byte
// down: the bytes 00 00 01 00 at width 4 give 0x10000, the 65536 block size.
uint64_t le(const std::string& bytes, size_t at, int width) {
  uint64_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(bytes[at + i]);
  return v;
}

class BdCopyBitmapTest : public RecordStoreTest {
 protected:
  void SetUp() override {
    RecordStoreTest::SetUp();
    // The folder of kPath is made up front, because the tests write their files directly inside
    // it.
    root_.mkdirs("/system_data/qavel/ABCD12345");
  }
  // A 1 GiB package whose region starts at 512 KiB and runs 256 MiB.
  static EseQavelBdCopyBitmap::CreateParam param(const char* path = kPath) {
    EseQavelBdCopyBitmap::CreateParam p{};
    p.path = path;
    std::memcpy(p.titleId, "ABCD12345", 10);
    // The six reserved bytes are the characters '1' to '6', which the layout test finds as the
    // text "123456" at 0x0E.
    for (int i = 0; i < 6; ++i) p.reserved[i] = static_cast<uint8_t>(0x31 + i);
    p.blockSize = 65536;
    p.flag = 0x1A5;
    p.packageSize = kGiB;
    // 512 KiB is block 8, the first bit of bitmap byte 1, so the header records the region at file
    // offset 0x100 + 1 = 0x101.
    p.regionOffset = 512 * 1024;
    p.regionSize = 256ull << 20;
    for (int i = 0; i < 32; ++i) p.digest[i] = static_cast<uint8_t>(0xD0 + i);
    return p;
  }
  // Sets the bits of blocks [first, last) in the file, as the copier does.
  void setBlocks(uint64_t first, uint64_t last, const char* path = kPath) {
    std::string bytes = root_.read(path);
    // Block b lives in byte 0x100 + b/8 under mask 0x80 >> (b % 8), most significant bit first:
    // block 10 is byte 0x101, mask 0x20.
    for (uint64_t b = first; b < last; ++b) bytes[0x100 + b / 8] |= static_cast<char>(0x80u >> (b % 8));
    root_.write(path, bytes);
  }
};

TEST_F(BdCopyBitmapTest, CreateWritesHeaderRegionAndAClearBitmapWithoutTrailer) {
  ASSERT_EQ(EseQavelBdCopyBitmap::Create(param()), 0);
  const std::string f = root_.read(kPath);
  // The size is 256 header bytes plus 1 GiB / 64 KiB = 16384 bits = 2048 bitmap bytes, with no
  // 32-byte trailer after them.
  ASSERT_EQ(f.size(), 2048u + 256u);
  EXPECT_EQ(f.substr(0, 4), "pdbm");
  EXPECT_EQ(f.substr(4, 10), std::string("ABCD12345\0", 10));
  EXPECT_EQ(f.substr(0x0E, 6), "123456");
  EXPECT_EQ(le(f, 0x14, 2), 0x0990u);
  EXPECT_EQ(le(f, 0x18, 4), 65536u);
  // Only the low byte 0xA5 of the flag 0x1A5 reaches the file, in the single byte at 0x1E.
  EXPECT_EQ(le(f, 0x1E, 1), 0xA5u);
  EXPECT_EQ(le(f, 0x20, 8), kGiB);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(static_cast<uint8_t>(f[0x60 + i]), 0xD0 + i);
  EXPECT_EQ(le(f, 0xA0, 4), 1u);
  // The bitmap starts at 0x100 and runs 2048 bytes, which matches the total size checked above.
  EXPECT_EQ(le(f, 0xA8, 4), 0x100u);
  EXPECT_EQ(le(f, 0xAC, 4), 2048u);
  EXPECT_EQ(le(f, 0xB0, 4), 1u);
  EXPECT_EQ(le(f, 0xB4, 4), 0u);
  // The region entry gives file offset 0x101, the bitmap byte where block 8 (512 KiB) begins, and
  // length 0x10000000 = 256 MiB, taken from regionSize.
  EXPECT_EQ(le(f, 0xB8, 4), 0x101u);
  EXPECT_EQ(le(f, 0xBC, 4), 0x10000000u);
  EXPECT_EQ(f.substr(0xC0, 64), std::string(64, '\0'));
  EXPECT_EQ(f.substr(0x100), std::string(2048, '\0'));

  // Created again over a longer file: cut to its own length.
  root_.write(kPath, std::string(9000, 'x'));
  // The 9000 'x' bytes must not survive: the new file is compared whole with the first image, so a
  // leftover tail or an unrewritten byte fails.
  ASSERT_EQ(EseQavelBdCopyBitmap::Create(param()), 0);
  EXPECT_EQ(root_.read(kPath), f);
}

TEST_F(BdCopyBitmapTest, BadParametersWriteNoFile) {
  struct Case {
    const char* what;
    void (*change)(EseQavelBdCopyBitmap::CreateParam&);
  };
  // Each case changes one field of an otherwise valid param. 64 KiB is block 1, not a multiple of
  // eight blocks, so that region would start inside a bitmap byte.
  const Case cases[] = {
      {"region not on a bitmap byte", [](auto& p) { p.regionOffset = 64 * 1024; }},
      {"region one byte past the package", [](auto& p) { p.regionSize = p.packageSize - p.regionOffset + 1; }},
      {"region offset past the package", [](auto& p) { p.regionOffset = p.packageSize + 512 * 1024; p.regionSize = 0; }},
      {"block size 0", [](auto& p) { p.blockSize = 0; }},
      {"package over 200 x 2^32", [](auto& p) { p.packageSize = (200ull << 32) + 1; p.regionSize = 0; }},
      {"no path", [](auto& p) { p.path = nullptr; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EseQavelBdCopyBitmap::CreateParam p = param();
    c.change(p);
    EXPECT_EQ(EseQavelBdCopyBitmap::Create(p), kInvalidArgument);
    // A refused Create must leave no file behind, not even an empty one.
    EXPECT_FALSE(root_.exists(kPath));
  }
  // The largest package and a region reaching its very end are fine.
  EseQavelBdCopyBitmap::CreateParam p = param();
  // 200 x 2^32 bytes is the largest package size accepted; one byte more is refused in the cases
  // above.
  p.packageSize = 200ull << 32;
  p.regionSize = p.packageSize - p.regionOffset;
  EXPECT_EQ(EseQavelBdCopyBitmap::Create(p), 0);
}

TEST_F(BdCopyBitmapTest, OpenLoadsWhatTheCopierSet) {
  ASSERT_EQ(EseQavelBdCopyBitmap::Create(param()), 0);
  EseQavelBdCopyBitmap bitmap;
  ASSERT_EQ(bitmap.Open(kPath), 0);
  EXPECT_FALSE(bitmap.AreAllBitsOnes());
  EXPECT_FALSE(bitmap.IsBlockEnabled(0, 65536));

  // Blocks 0, 1 and 2 are set in the file only; the loaded object sees them after the next Open.
  setBlocks(0, 3);
  ASSERT_EQ(bitmap.Open(kPath), 0);  // a fresh copy each time
  int32_t rc = 1;
  EXPECT_TRUE(bitmap.IsBlockEnabled(0, 3 * 65536, &rc));
  EXPECT_EQ(rc, 0);
  // This asks for blocks 2 and 3. Block 3 is clear, so the answer is false and rc carries a
  // nonzero code instead of 0.
  EXPECT_FALSE(bitmap.IsBlockEnabled(2 * 65536, 2 * 65536, &rc));
  EXPECT_EQ(rc, static_cast<int32_t>(0x80990052u));
  EXPECT_FALSE(bitmap.AreAllBitsOnes());

  // kGiB / 65536 = 16384 blocks, which is every bit of the 2048-byte bitmap.
  setBlocks(0, kGiB / 65536);
  ASSERT_EQ(bitmap.Open(kPath), 0);
  EXPECT_TRUE(bitmap.AreAllBitsOnes());

  ASSERT_EQ(bitmap.Close(), 0);
  // After Close nothing is loaded, so both queries answer false instead of reusing the last copy.
  EXPECT_FALSE(bitmap.AreAllBitsOnes());
  EXPECT_FALSE(bitmap.IsBlockEnabled(0, 65536));
}

TEST_F(BdCopyBitmapTest, FilesThatCannotBeLoaded) {
  ASSERT_EQ(EseQavelBdCopyBitmap::Create(param()), 0);
  const std::string good = root_.read(kPath);
  struct Case {
    const char* what;
    std::string bytes;
    int32_t rc;
  };
  // Setting byte 0x24 adds 2^32 to the 8-byte size at 0x20. That makes 2^32 + 2^30 bytes, or 81920
  // blocks, which need 10240 bitmap bytes against the 2048 present.
  std::string claimsMore = good;
  claimsMore[0x20 + 4] = 1;  // package size 2^32 + 1 GiB: more blocks than the file holds
  std::string noBlockSize = good;
  std::memset(&noBlockSize[0x18], 0, 4);
  // Files of 255 bytes, or of exactly 256, count as too short, so at least one bitmap byte past
  // the header is required. A zero block size is reported as an invalid argument instead.
  const Case cases[] = {
      {"255 bytes", good.substr(0, 255), kTooShort},
      {"header only", good.substr(0, 256), kTooShort},
      {"bitmap cut by one byte", good.substr(0, good.size() - 1), kTooShort},
      {"header claims more blocks", claimsMore, kTooShort},
      {"block size 0", noBlockSize, kInvalidArgument},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    root_.write(kPath, c.bytes);
    EseQavelBdCopyBitmap bitmap;
    EXPECT_EQ(bitmap.Open(kPath), c.rc);
    EXPECT_FALSE(bitmap.AreAllBitsOnes());
    VykVuruQavelPfsBitmapInfo info;
    // GetPfsBitmapInfo still succeeds with nothing loaded and reports kind 0.
    EXPECT_EQ(bitmap.GetPfsBitmapInfo(info), 0);
    EXPECT_EQ(info.kind, 0u);
  }
  EseQavelBdCopyBitmap bitmap;
  // A missing file gives some negative code; only its sign is checked.
  EXPECT_LT(bitmap.Open("/system_data/qavel/ABCD12345/none.pbm"), 0);
  EXPECT_EQ(bitmap.Open(nullptr), kInvalidArgument);

  // A failed open forgets what was loaded before.
  root_.write(kPath, good);
  ASSERT_EQ(bitmap.Open(kPath), 0);
  root_.write(kPath, good.substr(0, 100));
  EXPECT_EQ(bitmap.Open(kPath), kTooShort);
  VykVuruQavelPfsBitmapInfo info;
  EXPECT_EQ(bitmap.GetPfsBitmapInfo(info), 0);
  EXPECT_EQ(info.kind, 0u);
}

TEST_F(BdCopyBitmapTest, DescriptionOfTheLoadedFile) {
  EseQavelBdCopyBitmap bitmap;
  VykVuruQavelPfsBitmapInfo info;
  // Filling the struct with 0xEE first shows that the empty description is written byte for byte,
  // padding included, and not left as it was.
  std::memset(&info, 0xEE, sizeof info);
  EXPECT_EQ(bitmap.GetPfsBitmapInfo(info), 0);
  VykVuruQavelPfsBitmapInfo zero;
  std::memset(&zero, 0, sizeof zero);
  EXPECT_EQ(std::memcmp(&info, &zero, sizeof info), 0);

  ASSERT_EQ(EseQavelBdCopyBitmap::Create(param()), 0);
  ASSERT_EQ(bitmap.Open(kPath), 0);
  ASSERT_EQ(bitmap.GetPfsBitmapInfo(info), 0);
  EXPECT_EQ(info.kind, 1u);
  // offset and length repeat the header's region entry at 0xB8 and 0xBC.
  EXPECT_EQ(info.offset, 0x101u);
  EXPECT_EQ(info.length, 0x10000000u);
  EXPECT_EQ(info.blockSize, 65536u);
  EXPECT_STREQ(info.path, kPath);
  // sizeof kPath counts the terminator, so 128 - sizeof kPath + 1 is the number of zero bytes
  // after the path's characters, padding the field to 128.
  EXPECT_EQ(std::string(info.path, sizeof info.path), std::string(kPath) + std::string(128 - sizeof kPath + 1, '\0'));

  // A path of exactly 128 characters fills the field, unterminated.
  std::string longPath = "/system_data/qavel/ABCD12345/";
  // Pads the name with 'p' until the whole path is exactly 128 characters, leaving no room for a
  // terminator.
  longPath += std::string(128 - longPath.size(), 'p');
  ASSERT_EQ(longPath.size(), 128u);
  ASSERT_EQ(EseQavelBdCopyBitmap::Create(param(longPath.c_str())), 0);
  ASSERT_EQ(bitmap.Open(longPath.c_str()), 0);
  ASSERT_EQ(bitmap.GetPfsBitmapInfo(info), 0);
  // Read as 128 raw bytes, the field holds exactly the path; EXPECT_STREQ would read past the end
  // here.
  EXPECT_EQ(std::string(info.path, sizeof info.path), longPath);
}

// The copier writes bits while the engine reads the file and another
// thread asks the same object: every load is taken as read, and the
// queries see a whole old or whole new copy.
TEST_F(BdCopyBitmapTest, CopierWritingWhileTheEngineReads) {
  ASSERT_EQ(EseQavelBdCopyBitmap::Create(param()), 0);
  // The copier writes through the host path with stdio, outside the data root's helpers, to the
  // same file that Open reads.
  const std::string host = root_.host(kPath);
  std::atomic<bool> done{false};
  std::thread copier([&] {
    FILE* f = std::fopen(host.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    for (int round = 0; !done.load(); ++round) {
      // Even rounds write 0xFF and odd rounds 0x00 into every 64th bitmap byte, flushing each
      // byte, so Open can catch the file between writes.
      const char byte = (round % 2 == 0) ? static_cast<char>(0xFF) : 0;
      for (long at = 0x100; at < 0x100 + 2048; at += 64) {
        std::fseek(f, at, SEEK_SET);
        std::fwrite(&byte, 1, 1, f);
        std::fflush(f);
      }
    }
    std::fclose(f);
  });
  EseQavelBdCopyBitmap bitmap;
  std::thread asker([&] {
    while (!done.load()) {
      // Results are not checked: these queries race with Open on the same object, and the test
      // requires only that they return.
      bitmap.IsBlockEnabled(0, 8 * 65536);
      bitmap.AreAllBitsOnes();
      VykVuruQavelPfsBitmapInfo info;
      bitmap.GetPfsBitmapInfo(info);
    }
  });
  // The file's length never changes, so each of the 300 loads must succeed however many bytes the
  // copier has flipped.
  for (int i = 0; i < 300; ++i) ASSERT_EQ(bitmap.Open(kPath), 0);
  // Setting done ends both loops, and both threads are joined before bitmap goes out of scope.
  done.store(true);
  copier.join();
  asker.join();
}

}  // namespace
}  // namespace vyk::test::qavel
