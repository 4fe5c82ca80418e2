/*
 * Keeps a byte FIFO in a circular buffer using a read pointer, a write pointer and a stored-byte
 * count. The count tells a full ring from an empty one when the two pointers meet. Callers either
 * copy with Write, Read and Peek, or work in place: they check out the contiguous block at a
 * pointer, then check in how many bytes they used, with at most two blocks per transfer.
 * RingBufMemory owns its storage through its allocator and can grow it with Expand while keeping
 * the stored bytes in order.
 */
#include <cstring>

#include "ozm/libsrc/ozm_common/ozmext/ozm_result.h"
#include "ozm/libsrc/ozm_common/ozmext/thread/ozm_thread.h"

namespace vyk::ozm {

// Works only on an unattached ring, since m_buf must be null, so Destroy or a fresh object must
// come first; RingBuf::Destroy only forgets the buffer and frees nothing.
int32_t RingBuf::Init(void* buf, uint32_t bufsize) {
  VYK_OZM_ASSERT(m_buf == 0);
  VYK_OZM_ASSERT(buf != 0);
  VYK_OZM_ASSERT(bufsize > 0);
  m_buf = static_cast<uint8_t*>(buf);
  m_rp = m_wp = m_buf;
  SetSize(0);
  m_bufSize = bufsize;
  return 0;
}

int32_t RingBuf::Destroy() {
  ctor();
  return 0;
}

void RingBuf::ctor() {
  m_buf = m_rp = m_wp = nullptr;
  SetSize(0);
  m_bufSize = 0;
}

void RingBuf::Clear() {
  m_rp = m_wp = m_buf;
  SetSize(0);
}

uint8_t* RingBuf::CheckoutForWrite(uint32_t* blockSize) {
  VYK_OZM_ASSERT(blockSize != 0);
  if (IsFull()) return nullptr;
  if (IsEmpty()) m_rp = m_wp = m_buf;  // the whole buffer as one block
  *blockSize = static_cast<uint32_t>(m_wp < m_rp ? m_rp - m_wp : m_buf + m_bufSize - m_wp);
  return m_wp;
}

void RingBuf::CheckinForWrite(uint32_t n) {
  m_wp += n;
  VYK_OZM_ASSERT(m_buf + m_bufSize >= m_wp);
  // Reaching the end wraps the write pointer to the start, so it never rests one past the buffer.
  if (m_wp == m_buf + m_bufSize) m_wp = m_buf;
  SetSize(GetDataSize() + n);
}

const uint8_t* RingBuf::CheckoutForRead(uint32_t* blockSize) {
  VYK_OZM_ASSERT(blockSize != 0);
  if (IsEmpty()) return nullptr;
  // Unwrapped data is all stored bytes in one block; equal pointers here mean the ring is full
  // (empty returned above), so the block runs to the end.
  if (m_rp < m_wp) {
    *blockSize = static_cast<uint32_t>(m_wp - m_rp);
    VYK_OZM_ASSERT(*blockSize == GetDataSize());
  } else {
    *blockSize = static_cast<uint32_t>(m_buf + m_bufSize - m_rp);
  }
  return m_rp;
}

void RingBuf::CheckinForRead(uint32_t n) {
  uint32_t toEnd = static_cast<uint32_t>(m_buf + m_bufSize - m_rp);
  // Consuming exactly the bytes up to the end wraps the pointer to the start; e.g. size 8, rp 6, n
  // 2 gives toEnd 2 and rp 0.
  if (n < toEnd) {
    m_rp += n;
    VYK_OZM_ASSERT(((this)->m_buf + (this)->m_bufSize) >= m_rp);
  } else {
    m_rp = m_buf + (n - toEnd);
  }
  SetSize(GetDataSize() - n);
}

int32_t RingBuf::Write(const void* src, uint32_t n) {
  // Refuses the whole write rather than storing part of it; the copy needs at most two blocks, the
  // tail up to the end and then the start.
  if (GetFreeSize() < n) return kObjectErrorNoSpace;
  if (n == 0) return 0;
  auto* from = static_cast<const uint8_t*>(src);
  uint32_t wsize = 0;
  uint8_t* to = CheckoutForWrite(&wsize);
  uint32_t first = n < wsize ? n : wsize;
  std::memcpy(to, from, first);
  CheckinForWrite(first);
  uint32_t remain = n - first;
  if (remain > 0) {
    to = CheckoutForWrite(&wsize);
    VYK_OZM_ASSERT(remain <= wsize);
    std::memcpy(to, from + first, remain);
    CheckinForWrite(remain);
  }
  return 0;
}

int32_t RingBuf::Read(void* dst, uint32_t n) {
  if (n == 0) return 0;
  if (GetDataSize() < n) return kObjectErrorNoData;
  auto* to = static_cast<uint8_t*>(dst);
  uint32_t rsize = 0;
  const uint8_t* from = CheckoutForRead(&rsize);
  uint32_t first = n < rsize ? n : rsize;
  // A null dst discards n bytes without copying them.
  if (to != nullptr) std::memcpy(to, from, first);
  CheckinForRead(first);
  uint32_t remain = n - first;
  if (remain > 0) {
    from = CheckoutForRead(&rsize);
    VYK_OZM_ASSERT(remain <= rsize);
    if (to != nullptr) std::memcpy(to + first, from, remain);
    CheckinForRead(remain);
  }
  return 0;
}

int32_t RingBuf::Peek(uint32_t offset, void* buf, uint32_t size) const {
  VYK_OZM_ASSERT(buf != 0);
  VYK_OZM_ASSERT(size > 0);
  uint32_t stored = GetDataSize();
  // The 64-bit sum keeps offset plus size from wrapping; a range past the stored bytes reports
  // kObjectErrorNoSpace.
  if (offset >= stored || uint64_t{offset} + size > stored) return kObjectErrorNoSpace;
  // Example: size 8, rp 6, offset 1, size 3 gives start 7, so one byte is copied from the end and
  // two from the start.
  uint32_t start = static_cast<uint32_t>((m_rp - m_buf + offset) % m_bufSize);
  uint32_t first = m_bufSize - start < size ? m_bufSize - start : size;
  auto* to = static_cast<uint8_t*>(buf);
  std::memcpy(to, m_buf + start, first);
  if (first < size) std::memcpy(to + first, m_buf, size - first);
  return 0;
}

RingBufMemory::~RingBufMemory() { dtor(); }

int32_t RingBufMemory::Init(uint32_t size) {
  // A zero size is reported as out of memory rather than passed to the allocator.
  void* buf = size == 0 ? nullptr : m_allocator->malloc(size, m_allocator->arg);
  if (buf == nullptr) return kObjectErrorOutOfMemory;
  return RingBuf::Init(buf, size);
}

int32_t RingBufMemory::Destroy() {
  dtor();
  RingBuf::Destroy();
  return 0;
}

void RingBufMemory::dtor() {
  if (m_buf != nullptr) m_allocator->free(m_buf, m_allocator->arg);
  m_buf = m_rp = m_wp = nullptr;
}

int32_t RingBufMemory::Expand(uint32_t extra) {
  // Fails without change when nothing is allocated or the new size would not fit in 32 bits; a
  // null realloc result also returns before any pointer is touched.
  if (m_buf == nullptr || extra > UINT32_MAX - m_bufSize) return kObjectErrorOutOfMemory;
  uint32_t oldSize = m_bufSize;
  size_t rpOff = static_cast<size_t>(m_rp - m_buf);
  size_t wpOff = static_cast<size_t>(m_wp - m_buf);
  auto* buf = static_cast<uint8_t*>(m_allocator->realloc(m_buf, oldSize + extra, m_allocator->arg));
  if (buf == nullptr) return kObjectErrorOutOfMemory;
  // Stored bytes wrap when the write offset is before the read one, or when the ring is full and
  // reading is not at offset 0. The part from the read offset to the old end then moves up by
  // extra, so the new space sits between the two parts. Example: size 8, full at rp 3, extra 4:
  // bytes 3..7 move to 7..11, rp becomes 7 and wp becomes (7+8)%12 = 3.
  bool wraps = wpOff < rpOff || (wpOff == rpOff && IsFull() && rpOff != 0);
  if (wraps) {
    std::memmove(buf + rpOff + extra, buf + rpOff, oldSize - rpOff);
    rpOff += extra;
  }
  m_buf = buf;
  m_bufSize = oldSize + extra;
  m_rp = m_buf + rpOff;
  // The write position follows the stored bytes: a full ring whose bytes
  // start at the beginning had it wrapped onto the read position, where the
  // next write would overwrite them.
  m_wp = m_buf + (rpOff + GetDataSize()) % m_bufSize;
  return 0;
}

}  // namespace vyk::ozm
