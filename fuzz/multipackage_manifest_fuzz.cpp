// The manifest of a package stored in pieces, as a content server sends
// it: the manifest reader over forged JSON text, then the package read
// through the pieces it names (each piece a file of bytes of a pattern,
// as long as the manifest says, or shorter or longer as the input picks),
// with reads, offset reads and seeks the input chooses, and the package
// digest checked.  A read never hands over more than asked and never
// moves past the length the pieces add up to; the bytes handed over are
// the ones at their offset.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "common_lib/vuru/core/task/ese_heap.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_buffer.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_multipackage_reader.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_reader.h"
#include "fuzz_support.h"
#include "json_support.h"
#include "platform/data_root.h"

namespace {

using ese::EseMultipackageReader;

constexpr uint64_t kServedMost = 4096;
constexpr size_t kFilesMost = 16;

uint8_t patternAt(uint64_t offset) { return static_cast<uint8_t>(offset * 7 + offset / 251); }

// The pieces' server: each piece a file in the data root holding the
// package's bytes from the offset the manifest gives it, read by the
// engine's file reader under the URL the manifest names.
class PieceServer : public ese::EseFileReader {
 public:
  PieceServer() : EseFileReader(nullptr) {}

  // Writes the piece's file: `length` bytes of the package from `offset`.
  void serve(const std::string& url, uint64_t offset, uint64_t length) {
    const std::string path = "/piece" + std::to_string(files_.size());
    std::string bytes(length, '\0');
    for (uint64_t i = 0; i < length; ++i) bytes[i] = static_cast<char>(patternAt(offset + i));
    std::ofstream f(vyk::platform::hostPath(path.c_str()), std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    files_.emplace(url, path);
  }
  size_t files() const { return files_.size(); }

  int32_t open(const char* url) override { return open(url, 0); }
  // A URL the manifest does not name is a file that is not there: the
  // reader's open fails and leaves it closed, as it does for any path.
  int32_t open(const char* url, int64_t offset) override {
    auto it = files_.find(url != nullptr ? url : "");
    return EseFileReader::open(it != files_.end() ? it->second.c_str() : "/no-such-piece", offset);
  }

 private:
  std::map<std::string, std::string> files_;
};

void checkBytes(const uint8_t* got, uint64_t count, uint64_t offset, bool honest) {
  if (!honest) return;
  for (uint64_t i = 0; i < count; ++i)
    if (got[i] != patternAt(offset + i)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vyk::fuzz::useMemoryTempRoot();
  vyk::fuzz::useJsonOnMalloc();
  if (ese::EseHeap::init(ese::kEseHeapSize, ese::kEseHeapName) != 0) std::abort();
  return 0;
}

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
  if (reader.pieces().size() > kFilesMost) return 0;
  for (const EseMultipackageReader::Source& p : reader.pieces()) {
    if (p.size > kServedMost) return 0;  // kept small: the bytes are made up here
    uint64_t served = p.size;
    if (mode == 1 && served > 0) --served;
    if (mode == 2) ++served;
    server.serve(std::string(p.url.data(), p.url.size()) + "?q=1", p.offset, served);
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
      checkBytes(buffer.data(), count, position, honest && reader.pieces().size() == server.files());
      position += count;
      if (count == 0) break;
    }
  }
  for (int i = 0; i < 4; ++i) {
    const uint64_t offset = static_cast<uint64_t>(data[2 + 2 * i]) << 8 | data[3 + 2 * i];
    uint64_t count = 0;
    if (reader.readOffset(buffer.data(), buffer.size(), static_cast<int64_t>(offset), &count) != 0) continue;
    if (count > buffer.size() || offset + count > length) std::abort();
    checkBytes(buffer.data(), count, offset, honest && reader.pieces().size() == server.files());
    int64_t at = 0;
    reader.seek(static_cast<int64_t>(offset / 2), 0, &at);
  }
  reader.close();
  return 0;
}
