/*
 * Tests EseSha256, above all its Store and Restore of the 144-byte hash state. A hash stopped
 * part-way is stored, restored into a new object and completed, and must match both the one-shot
 * Digest and openssl's output. The stored bytes are read at fixed offsets: 36 for the count of
 * bytes waiting, 38 for the finished flag, 40 for the total length, 48 for the waiting bytes and
 * 112 for the digest. Restore refuses a wrong-sized state and leaves the object as it was. A
 * waiting count out of range is only reported later, by Update and Result. Store into a full
 * engine heap fails.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "common_lib/vuru/core/task/ese_heap.h"
#include "common_lib/vuru/core/task/ese_result.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_buffer.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_sha256.h"
#include "support/data_root.h"

namespace {

using ese::EseBuffer;
using ese::EseSha256;

std::string hex(const uint8_t* d, size_t n) {
  std::string s;
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof(b), "%02x", d[i]);
    s += b;
  }
  return s;
}

std::vector<uint8_t> pattern(size_t n) {
  std::vector<uint8_t> v(n);
  // The low byte repeats every 256 bytes; XOR with i>>8 makes each 256-byte run differ.
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>((i * 131 + 7) ^ (i >> 8));
  return v;
}

// The digest as an independent tool computes it.
std::string opensslDigest(const std::vector<uint8_t>& data) {
  vyk::test::TempRoot root;
  std::string file = root.path() + "/input.bin";
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  std::string out;
  EXPECT_EQ(vyk::test::runCommand("openssl dgst -sha256 -r '" + file + "'", &out), 0);
  // With -r the hex digest comes first on the line, so its 64 characters are taken.
  return out.substr(0, 64);
}

class EseSha256Test : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(ese::EseHeap::init(0x10000, "VykVuruHeap"), 0); }
  void TearDown() override { ese::EseHeap::term(); }
};

TEST_F(EseSha256Test, StateStoredMidwayGoesOnInAFreshObject) {
  // 55 and 56 lie on either side of the largest message that pads into a single 64-byte block; 64
  // and 65 lie on either side of one full block; 1048577 is 2^20+1.
  for (size_t size : {size_t{0}, size_t{55}, size_t{56}, size_t{64}, size_t{65},
                      size_t{1048577}}) {
    std::vector<uint8_t> data = pattern(size);
    data.reserve(1);  // a real pointer also for no bytes
    // Cuts at the middle, after the first byte (0 when empty), and at the end, where the second
    // Update gets zero bytes.
    for (size_t cut : {size / 2, std::min<size_t>(size, 1), size}) {
      EseSha256 first;
      ASSERT_EQ(first.Init(), 0);
      ASSERT_EQ(first.Update(data.data(), cut), 0);
      EseBuffer stored;
      ASSERT_EQ(first.Store(stored), 0);
      ASSERT_EQ(stored.size(), 144u);

      EseSha256 second;
      ASSERT_EQ(second.Restore(stored), 0);
      ASSERT_EQ(second.Update(data.data() + cut, size - cut), 0);
      uint8_t resumed[32];
      ASSERT_EQ(second.Result(resumed), 0);

      uint8_t whole[32];
      ASSERT_EQ(EseSha256::Digest(data.data(), data.size(), whole), 0);
      EXPECT_EQ(hex(resumed, 32), hex(whole, 32)) << size << " cut " << cut;
      // openssl runs once per size, on the middle cut.
      if (cut == size / 2) {
        EXPECT_EQ(hex(whole, 32), opensslDigest(data)) << size;
      }
    }
  }
}

TEST_F(EseSha256Test, StoredLayoutIsThePlatformState) {
  EseSha256 sha;
  ASSERT_EQ(sha.Init(), 0);
  std::vector<uint8_t> data = pattern(70);
  ASSERT_EQ(sha.Update(data.data(), data.size()), 0);
  uint8_t state[144];
  // Store also writes into a plain 144-byte array.
  ASSERT_EQ(sha.Store(state), 0);
  uint16_t waiting;
  uint64_t total;
  std::memcpy(&waiting, state + 36, 2);
  std::memcpy(&total, state + 40, 8);
  // Of the 70 bytes, one 64-byte block has been processed and 6 wait; these are bytes 64 to 69,
  // kept from offset 48.
  EXPECT_EQ(waiting, 6);
  EXPECT_EQ(total, 70u);
  EXPECT_EQ(std::memcmp(state + 48, data.data() + 64, 6), 0);

  // A second Result gives the same digest.
  uint8_t d1[32];
  uint8_t d2[32];
  ASSERT_EQ(sha.Result(d1), 0);
  ASSERT_EQ(sha.Result(d2), 0);
  EXPECT_EQ(hex(d1, 32), hex(d2, 32));
  // After Result, the stored state has the finished flag set and the digest at offsets 112 to 143.
  ASSERT_EQ(sha.Store(state), 0);
  uint16_t finished;
  std::memcpy(&finished, state + 38, 2);
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(hex(state + 112, 32), hex(d1, 32));
}

TEST_F(EseSha256Test, WrongSizedStateIsRefusedAndChangesNothing) {
  EseSha256 sha;
  ASSERT_EQ(sha.Init(), 0);
  ASSERT_EQ(sha.Update("abc", 3), 0);
  uint8_t before[144];
  ASSERT_EQ(sha.Store(before), 0);
  // Only exactly 144 bytes are accepted; the 0 case restores from a buffer that was never
  // assigned.
  for (size_t size : {size_t{143}, size_t{145}, size_t{0}}) {
    EseBuffer wrong;
    std::vector<uint8_t> junk(size, 0xEE);
    if (size > 0) {
      ASSERT_EQ(wrong.assign(junk.data(), junk.size()), 0);
    }
    EXPECT_EQ(sha.Restore(wrong), ese::kEseErrInvalidArgument) << size;
    uint8_t after[144];
    ASSERT_EQ(sha.Store(after), 0);
    EXPECT_EQ(std::memcmp(before, after, 144), 0) << size;
  }
  uint8_t digest[32];
  ASSERT_EQ(sha.Result(digest), 0);
  // The standard SHA-256 of "abc", so the refused restores left the "abc" state intact.
  EXPECT_EQ(hex(digest, 32), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST_F(EseSha256Test, DamagedWaitingCountIsReportedByTheDigestService) {
  EseSha256 sha;
  ASSERT_EQ(sha.Init(), 0);
  uint8_t state[144];
  ASSERT_EQ(sha.Store(state), 0);
  // 64 is outside the 0 to 63 a 64-byte block allows; Restore accepts it, and the damage shows
  // only when hashing goes on.
  uint16_t waiting = 64;
  std::memcpy(state + 36, &waiting, 2);
  ASSERT_EQ(sha.Restore(state), 0);
  uint8_t digest[32];
  EXPECT_EQ(sha.Update("x", 1), kVykDigestErrSha256Damaged);
  EXPECT_EQ(sha.Result(digest), kVykDigestErrSha256Damaged);
}

TEST_F(EseSha256Test, StoreIntoAFullHeapFails) {
  std::vector<void*> hoard;
  // Takes blocks from 0x8000 bytes down to 8 bytes, halving each time, until malloc fails at each
  // size, so even an 8-byte request can no longer be met.
  for (size_t size = 0x8000; size >= 8; size /= 2)
    while (void* p = ese::EseHeap::malloc(size)) hoard.push_back(p);
  EseSha256 sha;
  // Init still succeeds with the heap full.
  ASSERT_EQ(sha.Init(), 0);
  EseBuffer buffer;
  EXPECT_EQ(sha.Store(buffer), ese::kEseErrOutOfMemory);
  // A failed Store leaves the buffer empty.
  EXPECT_EQ(buffer.size(), 0u);
  // Blocks go back before TearDown terminates the heap.
  for (void* p : hoard) ese::EseHeap::free(p);
}

}  // namespace
