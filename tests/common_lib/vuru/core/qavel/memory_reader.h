// A reader over bytes in memory for chunk-table loads and chunk transfers:
// counts its reads, can fail with a code or hand back fewer bytes than
// asked (a package cut short); a sequential read goes on where the last
// read ended.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>

#include "common_lib/vuru/core/transfer/eseBase/ese_reader.h"

namespace vyk::test::qavel {

class MemoryReader : public ese::EseReader {
 public:
  explicit MemoryReader(std::string bytes) : bytes_(std::move(bytes)) {}

  int reads = 0;
  int32_t failWith = 0;
  uint64_t cutBy = 0;  // bytes short of each read

  int32_t readOffset(void* area, uint64_t size, int64_t offset, uint64_t* count) override {
    position_ = static_cast<uint64_t>(offset);
    return read(area, size, count);
  }
  int32_t read(void* area, uint64_t size, uint64_t* count) override {
    ++reads;
    if (failWith != 0) return failWith;
    const uint64_t start = position_;
    uint64_t n = start >= bytes_.size() ? 0 : std::min<uint64_t>(size, bytes_.size() - start);
    n = n > cutBy ? n - cutBy : 0;
    if (n > 0) std::memcpy(area, bytes_.data() + start, n);
    position_ += n;
    *count = n;
    return 0;
  }

  int32_t open(const char*) override { return 0; }
  int32_t open(const char*, int64_t) override { return 0; }
  int32_t close() override { return 0; }
  int32_t seek(int64_t, int32_t, int64_t*) override { return 0; }
  int32_t read(ese::EseBuffer&, uint64_t*) override { return -1; }
  int32_t readOffset(ese::EseBuffer&, int64_t, uint64_t*) override { return -1; }
  bool isEof() const override { return false; }
  void abort() override {}
  int32_t getLength(uint64_t* length) const override {
    *length = bytes_.size();
    return 0;
  }
  int32_t SetFullSpeed() override { return 0; }
  int32_t SetDefaultSpeed() override { return 0; }

 private:
  std::string bytes_;
  uint64_t position_ = 0;
};

}  // namespace vyk::test::qavel
