// Shared pieces of the metadata tests: the JSON library on a framework heap
// (as the daemon installs it), an allocator that fails on the n-th call, and
// value builders.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "abstract_storage/metadata/metadata.h"
#include "common_lib/qib/heap_allocator.h"
#include "json/json.h"

namespace vykMetadataReaderWriter::test {

class HeapJsonAllocator : public vyk::Json::MemAllocator {
 public:
  void* allocate(size_t size, void*) override { return heap_.vyk_qib_malloc(size); }
  void deallocate(void* block, void*) override { heap_.vyk_qib_free(block); }

 private:
  qib::memory::HeapAllocator heap_{nullptr, 16u << 20, "MetadataTest"};
};

class JsonEnvironment {
 public:
  JsonEnvironment() {
    vyk::Json::InitParameter param;
    param.allocator = &allocator_;
    EXPECT_EQ(initializer_.initialize(&param), 0);
  }
  ~JsonEnvironment() { initializer_.terminate(); }

 private:
  HeapJsonAllocator allocator_;
  vyk::Json::Initializer initializer_;
};

// malloc that answers null on call number `failAt` (1-based; 0: never) and
// tracks what is live, so a leak or a stray free shows.
struct FailingAlloc {
  static inline int calls = 0;
  static inline int failAt = 0;
  static inline std::set<void*> live;
  static inline int strayFrees = 0;

  static void reset(int n) {
    calls = 0;
    failAt = n;
  }
  static void* alloc(size_t size) {
    if (++calls == failAt) return nullptr;
    void* p = std::malloc(size == 0 ? 1 : size);
    live.insert(p);
    return p;
  }
  static void release(void* p) {
    if (live.erase(p) == 0) ++strayFrees;
    std::free(p);
  }
};

inline Value integerValue(int64_t v) {
  Value value;
  value.m_type = TYPE_INTEGER;
  value.m_size = 8;
  value.m_data.integer = v;
  return value;
}

inline Value realValue(double v) {
  Value value;
  value.m_type = TYPE_REAL;
  value.m_size = 8;
  value.m_data.real = v;
  return value;
}

// `text` must outlive the value.
inline Value stringValue(const std::string& text) {
  Value value;
  value.m_type = TYPE_STRING;
  value.m_size = static_cast<int32_t>(text.size());
  value.m_data.string = text.data();
  return value;
}

inline Value blobValue(const std::string& bytes) {
  Value value;
  value.m_type = TYPE_BLOB;
  value.m_size = static_cast<int32_t>(bytes.size());
  value.m_data.blob = reinterpret_cast<const uint8_t*>(bytes.data());
  return value;
}

// The payload as bytes, `m_size` long (strings without their terminator).
inline std::string payload(const Value& value) {
  if (value.m_type == TYPE_STRING) return std::string(value.m_data.string, static_cast<size_t>(value.m_size));
  if (value.m_type == TYPE_BLOB)
    return std::string(reinterpret_cast<const char*>(value.m_data.blob), static_cast<size_t>(value.m_size));
  return std::string(reinterpret_cast<const char*>(&value.m_data), 8);
}

inline std::vector<std::string> keysOf(const Metadata& m) {
  std::vector<std::string> keys;
  std::string key;
  Value value;
  for (int32_t i = 0; m.getField(i, key, value) == 0; ++i) keys.push_back(key);
  return keys;
}

}  // namespace vykMetadataReaderWriter::test
