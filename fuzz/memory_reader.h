// An engine reader over bytes in memory, for the targets whose readers
// pull bytes through a reader: every read overload, positions past the
// end giving 0 bytes, and each read cut to at most `most` bytes when set
// (a source that hands over less than asked).
#pragma once

#include <algorithm>
#include <cstring>
#include <string>

#include "common_lib/vuru/core/transfer/eseBase/ese_buffer.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_reader.h"

namespace vyk::fuzz {

class MemoryReader : public ese::EseReader {
 public:
  explicit MemoryReader(std::string bytes, uint64_t most = 0) : bytes_(std::move(bytes)), most_(most) {}

  int32_t readOffset(void* area, uint64_t size, int64_t offset, uint64_t* count) override {
    if (offset < 0) return -1;
    const uint64_t start = static_cast<uint64_t>(offset);
    uint64_t n = start >= bytes_.size() ? 0 : std::min<uint64_t>(size, bytes_.size() - start);
    if (most_ != 0) n = std::min(n, most_);
    if (n > 0) std::memcpy(area, bytes_.data() + start, n);
    if (count != nullptr) *count = n;
    position_ = static_cast<int64_t>(start + n);
    return 0;
  }
  int32_t readOffset(ese::EseBuffer& buffer, int64_t offset, uint64_t* count) override {
    return readOffset(buffer.begin(), buffer.size(), offset, count);
  }
  int32_t read(void* area, uint64_t size, uint64_t* count) override {
    return readOffset(area, size, position_, count);
  }
  int32_t read(ese::EseBuffer& buffer, uint64_t* count) override {
    return readOffset(buffer.begin(), buffer.size(), position_, count);
  }
  int32_t open(const char*) override { return open(nullptr, 0); }
  int32_t open(const char*, int64_t offset) override {
    position_ = offset;
    return 0;
  }
  int32_t close() override { return 0; }
  int32_t seek(int64_t offset, int32_t origin, int64_t* position) override {
    if (origin == 1) offset += position_;
    if (origin == 2) offset += static_cast<int64_t>(bytes_.size());
    if (offset < 0) return -1;
    position_ = offset;
    if (position != nullptr) *position = offset;
    return 0;
  }
  bool isEof() const override { return position_ >= static_cast<int64_t>(bytes_.size()); }
  void abort() override {}
  int32_t getLength(uint64_t* length) const override {
    *length = bytes_.size();
    return 0;
  }
  int32_t SetFullSpeed() override { return 0; }
  int32_t SetDefaultSpeed() override { return 0; }

 private:
  std::string bytes_;
  uint64_t most_;
  int64_t position_ = 0;
};

}  // namespace vyk::fuzz
