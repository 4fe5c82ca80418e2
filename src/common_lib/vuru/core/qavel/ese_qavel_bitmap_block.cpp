/*
 * Bit work on a block bitmap held in a caller's buffer: block i is bit 0x80 >> (i % 8) of byte i /
 * 8, so block 0 is the high bit of byte 0. Attach records the buffer, the block size and the
 * package size, and the set, check, merge and count methods validate against them. SetBits and
 * MergeBits raise the modified flag that EseQavelBitmap::commit reads and clears. Detach forgets
 * the buffer, after which the bit operations refuse.
 */
#include <cstring>

#include "common_lib/vuru/core/qavel/ese_qavel_bitmap.h"
#include "common_lib/vuru/core/qavel/vyk_qavel_result.h"
#include "common_lib/vuru/core/task/ese_result.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_trace.h"

namespace ese {

namespace {

constexpr uint32_t kTraceCode = 0x1011;

uint64_t blocksOf(uint64_t packageSize, uint64_t blockSize) {
  // Rounds up: a package of 200000 bytes with 65536-byte blocks has 3 whole blocks plus one
  // partial block, so 4.
  return packageSize / blockSize + (packageSize % blockSize != 0 ? 1 : 0);
}

}  // namespace

uint64_t EseQavelBitmapBlock::blockCount() const { return blocksOf(m_package_size, m_block_size); }

int32_t EseQavelBitmapBlock::CalcBitmapSize(uint64_t packageSize, uint64_t blockSize, uint64_t& out) {
  if (packageSize == 0 || blockSize == 0) return kEseErrInvalidArgument;
  const uint64_t blocks = blocksOf(packageSize, blockSize);
  // Those 4 blocks fit in 1 byte; 9 blocks would need 2.
  out = blocks / 8 + (blocks % 8 != 0 ? 1 : 0);
  return 0;
}

int32_t EseQavelBitmapBlock::Attach(uint8_t* buffer, uint64_t blockSize, uint64_t packageSize) {
  uint64_t size = 0;
  if (buffer == nullptr || CalcBitmapSize(packageSize, blockSize, size) != 0) return kEseErrInvalidArgument;
  m_buffer = buffer;
  m_block_size = blockSize;
  m_package_size = packageSize;
  m_modified = false;
  return 0;
}

int32_t EseQavelBitmapBlock::Detach() {
  *this = EseQavelBitmapBlock();
  return 0;
}

// Whole blocks from a block boundary; only a range ending at the package
// size may end inside a block.
int32_t EseQavelBitmapBlock::checkRange(uint64_t offset, uint64_t length, int32_t line) const {
  if (m_buffer == nullptr) {
    EseErrorTrace(kTraceCode, line, "\n");
    return kEseErrRefused;
  }
  if (m_block_size == 0) return kEseErrRefused;
  if (offset % m_block_size != 0) return kEseErrInvalidArgument;
  // Testing the offset first keeps m_package_size - offset from wrapping.
  if (offset > m_package_size || length > m_package_size - offset) return kEseErrInvalidArgument;
  // With 200000 bytes and 65536-byte blocks, offset 196608 with length 3392 passes because it ends
  // at the package size, while offset 0 with length 3392 is refused.
  if (length % m_block_size != 0 && offset + length != m_package_size) return kEseErrInvalidArgument;
  return 0;
}

int32_t EseQavelBitmapBlock::SetBits(uint64_t offset, uint64_t length) {
  int32_t rc = checkRange(offset, length, __LINE__);
  if (rc != 0) return rc;
  const uint64_t first = offset / m_block_size;
  // Rounding the end up takes in the partial last block: that 196608 + 3392 range gives first 3
  // and last 4, marking block 3 alone.
  const uint64_t last = blocksOf(offset + length, m_block_size);
  bool changed = false;
  for (uint64_t i = first; i < last; ++i) {
    uint8_t mask = static_cast<uint8_t>(0x80u >> (i % 8));
    if ((m_buffer[i / 8] & mask) == 0) {
      m_buffer[i / 8] |= mask;
      changed = true;
    }
  }
  // Bits that were already set leave the modified flag as it was, so marking a block again does
  // not make the next commit write.
  if (changed) m_modified = true;
  return 0;
}

int32_t EseQavelBitmapBlock::CheckBits(uint64_t offset, uint64_t length) const {
  int32_t rc = checkRange(offset, length, __LINE__);
  if (rc != 0) return rc;
  const uint64_t first = offset / m_block_size;
  const uint64_t last = blocksOf(offset + length, m_block_size);
  for (uint64_t i = first; i < last; ++i)
    if ((m_buffer[i / 8] & (0x80u >> (i % 8))) == 0) return kEseErrBlockMissing;
  return 0;
}

// With nothing attached, checkRange refuses, so the answer is false.
bool EseQavelBitmapBlock::AreAllBitsOnes() const { return CheckBits(0, m_package_size) == 0; }

int32_t EseQavelBitmapBlock::MergeBits(const EseQavelBitmapBlock& other) {
  if (m_buffer == nullptr) {
    EseErrorTrace(kTraceCode, __LINE__, "\n");
    return kEseErrRefused;
  }
  if (other.m_buffer == nullptr) return kEseErrInvalidArgument;
  if (other.m_buffer == m_buffer) return 0;
  if (other.m_block_size != m_block_size || m_block_size == 0 || other.m_package_size == 0 ||
      other.m_package_size > m_package_size)
    return kEseErrInvalidArgument;
  // Only the other bitmap's bytes are walked, which is why its package may not be larger than this
  // one's.
  const uint64_t bytes = (other.blockCount() + 7) / 8;
  for (uint64_t i = 0; i < bytes; ++i) {
    uint8_t b = other.m_buffer[i];
    // Zero bytes and equal bytes are skipped; any other byte is ORed in and marks this bitmap
    // modified.
    if (b != 0 && b != m_buffer[i]) {
      m_buffer[i] |= b;
      m_modified = true;
    }
  }
  return 0;
}

int32_t EseQavelBitmapBlock::GetBits(uint64_t& out) const {
  if (m_buffer == nullptr) {
    EseErrorTrace(kTraceCode, __LINE__, "Buffer must not be null.\n");
    return kEseErrUnexpected;
  }
  if (m_block_size != EseQavelBitmap::kBlockSize) {
    EseErrorTrace(kTraceCode, __LINE__, "Blocksize must be %lu bytes.\n",
                  static_cast<unsigned long>(EseQavelBitmap::kBlockSize));
    return kEseErrUnexpected;
  }
  uint64_t n = 0;
  // Counts set bits one block at a time, so padding bits past the last block in the final byte are
  // never counted.
  for (uint64_t i = 0; i < blockCount(); ++i) n += (m_buffer[i / 8] >> (7 - i % 8)) & 1u;
  out = n;
  return 0;
}

int32_t EseQavelBitmapBlock::GetIntersectedBits(const EseQavelBitmapBlock& mask, uint64_t& out) const {
  if (&mask == this || mask.m_buffer == m_buffer) return GetBits(out);
  uint64_t dummy = 0;
  // Called only for its checks on this bitmap; the count it gives is discarded.
  int32_t rc = GetBits(dummy);
  if (rc != 0) return rc;
  if (mask.m_buffer == nullptr) {
    EseErrorTrace(kTraceCode, __LINE__, "mask.m_buff_addr == nullptr\n");
    return kEseErrInvalidArgument;
  }
  if (mask.m_block_size != m_block_size) {
    EseErrorTrace(kTraceCode, __LINE__, "mask.m_block_size != m_block_size\n");
    return kEseErrInvalidArgument;
  }
  if (mask.m_package_size != m_package_size) {
    EseErrorTrace(kTraceCode, __LINE__, "mask.m_package_size != m_package_size\n");
    return kEseErrInvalidArgument;
  }
  uint64_t n = 0;
  for (uint64_t i = 0; i < blockCount(); ++i)
    n += ((m_buffer[i / 8] & mask.m_buffer[i / 8]) >> (7 - i % 8)) & 1u;
  out = n;
  return 0;
}

}  // namespace ese
