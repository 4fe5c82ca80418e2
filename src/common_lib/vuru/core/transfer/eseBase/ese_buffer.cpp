/*
 * Manages one heap block holding exactly the buffer's bytes. Every call that replaces the content
 * goes through rebuild. It allocates the full new size, copies into it, and only then frees the
 * old block. A failure therefore leaves the content unchanged, and a source may lie inside the
 * buffer itself. resize is the one path through realloc, and format measures and then writes
 * through it.
 */
#include "common_lib/vuru/core/transfer/eseBase/ese_buffer.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common_lib/vuru/core/task/ese_heap.h"
#include "common_lib/vuru/core/task/ese_result.h"

namespace ese {

EseBuffer::EseBuffer(const EseBuffer& other) { assign(other); }

EseBuffer::~EseBuffer() { release(); }

EseBuffer& EseBuffer::operator=(const EseBuffer& other) {
  assign(other);
  return *this;
}

void EseBuffer::release() {
  EseHeap::free(begin_);
  begin_ = nullptr;
  end_ = nullptr;
}

int32_t EseBuffer::rebuild(const void* first, size_t firstSize, const void* second,
                           size_t secondSize) {
  size_t total = firstSize + secondSize;
  // A zero total, as when both sources are empty, frees the block rather than allocating zero
  // bytes.
  if (total == 0) {
    release();
    return 0;
  }
  // The sources may lie inside the old block: copy before freeing it.
  auto* block = static_cast<uint8_t*>(EseHeap::malloc(total));
  if (block == nullptr) return kEseErrOutOfMemory;
  if (firstSize != 0) std::memcpy(block, first, firstSize);
  if (secondSize != 0) std::memcpy(block + firstSize, second, secondSize);
  EseHeap::free(begin_);
  begin_ = block;
  end_ = block + total;
  return 0;
}

int32_t EseBuffer::assign(const EseBuffer& other) {
  return rebuild(other.begin_, other.size(), nullptr, 0);
}

int32_t EseBuffer::assign(const void* first, const void* last) {
  // A null or reversed range is not an error: the buffer becomes empty and the call answers 0.
  if (first == nullptr || last <= first) return rebuild(nullptr, 0, nullptr, 0);
  return rebuild(first, static_cast<size_t>(static_cast<const uint8_t*>(last) -
                                            static_cast<const uint8_t*>(first)),
                 nullptr, 0);
}

int32_t EseBuffer::assign(const void* data, size_t size) {
  return rebuild(data, data != nullptr ? size : 0, nullptr, 0);
}

int32_t EseBuffer::resize(uint32_t size) {
  if (size == 0) {
    release();
    return 0;
  }
  auto* block = static_cast<uint8_t*>(EseHeap::realloc(begin_, size));
  if (block == nullptr) return kEseErrOutOfMemory;
  begin_ = block;
  end_ = block + size;
  return 0;
}

int32_t EseBuffer::append(const void* first, const void* last) {
  if (first == nullptr || last <= first) return 0;
  return append(first, static_cast<size_t>(static_cast<const uint8_t*>(last) -
                                           static_cast<const uint8_t*>(first)));
}

int32_t EseBuffer::append(const void* data, size_t size) {
  if (data == nullptr || size == 0) return 0;
  // Appending passes the current block as the first source, which works because rebuild copies
  // before it frees.
  return rebuild(begin_, this->size(), data, size);
}

int32_t EseBuffer::format(const char* format, ...) {
  if (format == nullptr) return kEseErrInvalidArgument;
  va_list args;
  va_start(args, format);
  va_list again;
  // The measuring pass consumes args, so the writing pass needs its own copy.
  va_copy(again, args);
  // This pass writes nothing and gives the length without the terminating zero: "%d" with 42 gives
  // 2, so the buffer becomes 3 bytes, "42" and the zero.
  int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  int32_t rc = n;
  if (n >= 0) {
    rc = resize(static_cast<uint32_t>(n) + 1u);
    if (rc == 0) std::vsnprintf(reinterpret_cast<char*>(begin_), static_cast<size_t>(n) + 1, format, again);
  }
  va_end(again);
  return rc;
}

void EseBuffer::swap(EseBuffer& other) {
  uint8_t* b = begin_;
  uint8_t* e = end_;
  begin_ = other.begin_;
  end_ = other.end_;
  other.begin_ = b;
  other.end_ = e;
}

void EseBuffer::detach() {
  begin_ = nullptr;
  end_ = nullptr;
}

}  // namespace ese
