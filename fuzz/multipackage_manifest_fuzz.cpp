// The manifest of a package stored in pieces, as a content server sends
// it: the manifest reader over forged JSON text, then the package read
// through the pieces it names (each piece served as bytes of a pattern,
// as long as the manifest says, or shorter or longer as the input picks),
// with reads, offset reads and seeks the input chooses, and the package
// digest checked.  A read never hands over more than asked and never
// moves past the length the pieces add up to; the bytes handed over are
// the ones at their offset.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common_lib/vuru/core/task/ese_heap.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_buffer.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_multipackage_reader.h"
#include "json/json.h"

namespace {

using ese::EseMultipackageReader;

constexpr uint64_t kServedMost = 4096;

uint8_t patternAt(uint64_t offset) { return static_cast<uint8_t>(offset * 7 + offset / 251); }

// The pieces' server: the bytes of the piece a URL names, from the
// package offset the manifest gives it on.
class PieceServer : public ese::EseReader {
 public:
  struct Piece {
    uint64_t offset;
    uint64_t length;
  };
  std::map<std::string, Piece> pieces;

  int32_t open(const char* url) override { return open(url, 0); }
  int32_t open(const char* url, int64_t offset) override {
    auto it = pieces.find(url != nullptr ? url : "");
    if (it == pieces.end() || offset < 0) return -1;
    current_ = it->second;
    at_ = static_cast<uint64_t>(offset);
    return 0;
  }
  int32_t close() override { return 0; }
  int32_t seek(int64_t offset, int32_t origin, int64_t*) override {
    if (origin != 0 || offset < 0) return -1;
    at_ = static_cast<uint64_t>(offset);
    return 0;
  }
  int32_t read(void* area, uint64_t size, uint64_t* count) override {
    uint64_t n = at_ >= current_.length ? 0 : current_.length - at_;
    if (n > size) n = size;
    auto* out = static_cast<uint8_t*>(area);
    for (uint64_t i = 0; i < n; ++i) out[i] = patternAt(current_.offset + at_ + i);
    at_ += n;
    *count = n;
    return 0;
  }
  int32_t read(ese::EseBuffer& buffer, uint64_t* count) override { return read(buffer.begin(), buffer.size(), count); }
  int32_t readOffset(void* area, uint64_t size, int64_t offset, uint64_t* count) override {
    if (seek(offset, 0, nullptr) != 0) return -1;
    return read(area, size, count);
  }
  int32_t readOffset(ese::EseBuffer& buffer, int64_t offset, uint64_t* count) override {
    return readOffset(buffer.begin(), buffer.size(), offset, count);
  }
  bool isEof() const override { return at_ >= current_.length; }
  void abort() override {}
  int32_t getLength(uint64_t* length) const override {
    *length = current_.length;
    return 0;
  }
  int32_t SetFullSpeed() override { return 0; }
  int32_t SetDefaultSpeed() override { return 0; }

 private:
  Piece current_{0, 0};
  uint64_t at_ = 0;
};

class MallocJson : public vyk::Json::MemAllocator {
 public:
  void* allocate(size_t size, void*) override { return std::malloc(size); }
  void deallocate(void* block, void*) override { std::free(block); }
};

void checkBytes(const uint8_t* got, uint64_t count, uint64_t offset, bool honest) {
  if (!honest) return;
  for (uint64_t i = 0; i < count; ++i)
    if (got[i] != patternAt(offset + i)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static MallocJson allocator;
  static vyk::Json::Initializer initializer;
  vyk::Json::InitParameter param;
  param.allocator = &allocator;
  if (initializer.initialize(&param) != 0) std::abort();
  if (ese::EseHeap::init(ese::kEseHeapSize, ese::kEseHeapName) != 0) std::abort();
  return 0;
}

// Byte 0: how the pieces are served (0 as long as the manifest says, 1
// one byte short, 2 one byte long; at most 4096 bytes each); byte 1: the
// read size (1 + byte * 17); bytes 2-9: four offsets of 16 bits to read
// from; the rest: the manifest text (up to its first zero byte).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 10) return 0;
  const std::string manifest(reinterpret_cast<const char*>(data + 10), size - 10);
  PieceServer server;
  EseMultipackageReader reader(server, "?q=1");
  if (reader.SetHfsManifest(manifest.c_str()) != 0) {
    if (!reader.pieces().empty()) std::abort();
    return 0;
  }
  uint64_t length = 0;
  reader.getLength(&length);
  const int mode = data[0] % 3;
  const bool honest = mode == 0;
  for (const EseMultipackageReader::Source& p : reader.pieces()) {
    if (p.size > kServedMost) return 0;  // kept small: the bytes are made up here
    uint64_t served = p.size;
    if (mode == 1 && served > 0) --served;
    if (mode == 2) ++served;
    std::string url(p.url.data(), p.url.size());
    server.pieces.emplace(url + "?q=1", PieceServer::Piece{p.offset, served});
  }
  uint8_t digest[32] = {};
  reader.VerifyPkgDigest(digest);

  std::vector<uint8_t> buffer(1 + data[1] * 17u);
  if (reader.open("") == 0) {
    uint64_t position = 0;
    for (int i = 0; i < 64 && !reader.isEof(); ++i) {
      uint64_t count = 0;
      if (reader.read(buffer.data(), buffer.size(), &count) != 0) break;
      if (count > buffer.size() || position + count > length) std::abort();
      checkBytes(buffer.data(), count, position, honest && reader.pieces().size() == server.pieces.size());
      position += count;
      if (count == 0) break;
    }
  }
  for (int i = 0; i < 4; ++i) {
    const uint64_t offset = static_cast<uint64_t>(data[2 + 2 * i]) << 8 | data[3 + 2 * i];
    uint64_t count = 0;
    if (reader.readOffset(buffer.data(), buffer.size(), static_cast<int64_t>(offset), &count) != 0) continue;
    if (count > buffer.size() || offset + count > length) std::abort();
    checkBytes(buffer.data(), count, offset, honest && reader.pieces().size() == server.pieces.size());
    int64_t at = 0;
    reader.seek(static_cast<int64_t>(offset / 2), 0, &at);
  }
  reader.close();
  return 0;
}
