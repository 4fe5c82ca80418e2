// A byte buffer on the engine heap whose block is always exactly as large
// as its content (no spare capacity).  An empty buffer holds no block.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ese {

class EseBuffer {
 public:
  EseBuffer() = default;
  // Stays empty when the copy cannot be allocated.
  EseBuffer(const EseBuffer& other);
  ~EseBuffer();
  // A failed allocation leaves this buffer unchanged.
  EseBuffer& operator=(const EseBuffer& other);

  // Each answers 0, or kEseErrOutOfMemory with the content unchanged.
  int32_t assign(const EseBuffer& other);
  int32_t assign(const void* first, const void* last);
  int32_t assign(const void* data, size_t size);
  int32_t resize(uint32_t size);
  int32_t append(const void* first, const void* last);
  int32_t append(const void* data, size_t size);
  // printf into the buffer, terminating zero included in the size; 0, the
  // measuring pass's negative result, or kEseErrOutOfMemory.
  int32_t format(const char* format, ...) __attribute__((format(printf, 2, 3)));

  void swap(EseBuffer& other);
  // Forgets the block without freeing it; the caller has taken it over.
  void detach();

  uint8_t* begin() const { return begin_; }
  uint8_t* end() const { return end_; }
  size_t size() const { return static_cast<size_t>(end_ - begin_); }
  bool empty() const { return begin_ == end_; }

 private:
  // Replaces the content with a fresh block of `first` then `second`.
  int32_t rebuild(const void* first, size_t firstSize, const void* second, size_t secondSize);
  void release();

  uint8_t* begin_ = nullptr;
  uint8_t* end_ = nullptr;
};

}  // namespace ese
