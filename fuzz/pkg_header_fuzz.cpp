// Package headers as a content server sends them: the header reader over
// the first bytes of a forged package (as many as a reader that may hand
// over less than asked gives), and the check that a patch belongs to an
// application over two forged headers, cut at "\n#patch#\n".  A header
// that reads gives a content id of the engine's pattern (or none) whose
// title id is its nine characters after the first hyphen, chunk tables
// inside the bytes it named, and the same answer read directly or through
// a reader.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common_lib/vuru/core/task/ese_heap.h"
#include "common_lib/vuru/core/transfer/eseAct/ese_ozm_resolver.h"
#include "common_lib/vuru/core/transfer/eseAct/ese_task_content_id.h"
#include "fuzz_support.h"
#include "memory_reader.h"

namespace {

using ese::EseOzmResolver;
using ese::EsePkgInformation;
using ese::EseTaskContentId;

void checkContentId(const EseTaskContentId& id) {
  if (id.empty()) return;
  if (id.get().size() != EseTaskContentId::kLength) std::abort();
  ese::esestring title;
  if (id.GetTitleId(title) != 0 || title.size() != EseTaskContentId::kTitleIdLength ||
      title.compare(0, title.size(), id.get(), EseTaskContentId::kTitleIdOffset, EseTaskContentId::kTitleIdLength) != 0)
    std::abort();
  EseTaskContentId again;
  if (again.Assign(id.get()) != 0 || !again.IsEqual(id) || !id.IsEqual(again)) std::abort();
}

void checkInfo(const EsePkgInformation& info) {
  checkContentId(info.contentId);
  if (info.kind < EsePkgInformation::kNone || info.kind > EsePkgInformation::kAddonNoImage) std::abort();
}

// The content id field of a header read straight, as a registration's
// text would be.
void contentIdOf(const std::string& bytes) {
  if (bytes.size() < 0x40 + 48) return;
  uint8_t field[48];
  std::memcpy(field, bytes.data() + 0x40, sizeof field);
  EseTaskContentId id;
  id.Assign(field);
  checkContentId(id);
  EseTaskContentId text(ese::esestring(reinterpret_cast<const char*>(field), sizeof field));
  if (!text.IsEqual(id)) std::abort();
}

void single(const std::string& bytes, uint64_t most) {
  contentIdOf(bytes);
  EsePkgInformation direct;
  const uint64_t count = most != 0 && most < bytes.size() ? most : bytes.size();
  std::vector<uint8_t> copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count));
  const int32_t a = EseOzmResolver::getPkgInfo(copy.empty() ? nullptr : copy.data(), count, direct);
  checkInfo(direct);
  vyk::fuzz::MemoryReader reader(bytes, most);
  EsePkgInformation through;
  const int32_t b = EseOzmResolver::GetPkgInfo(reader, through);
  checkInfo(through);
  // A header longer than the reader's 64 KiB is read as its first 64 KiB.
  if (bytes.size() <= EseOzmResolver::getPkgHeaderSize() && (a > 0 ? 0 : a) != b) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (ese::EseHeap::init(ese::kEseHeapSize, ese::kEseHeapName) != 0) std::abort();
  return 0;
}

// Byte 0: bit 0 the patch check, bits 1-7 a read limit of (bits << 9)
// bytes (0: none); the rest: a header, or two cut at "\n#patch#\n".
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 0x30000) return 0;
  const uint64_t most = static_cast<uint64_t>(data[0] >> 1) << 9;
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  if ((data[0] & 1) == 0) {
    single(rest, most);
    return 0;
  }
  const std::vector<std::string> parts = vyk::fuzz::splitAt(rest, "\n#patch#\n");
  vyk::fuzz::MemoryReader application(parts[0], most);
  vyk::fuzz::MemoryReader patch(parts.size() > 1 ? parts[1] : std::string(), most);
  EsePkgInformation a, p;
  EseOzmResolver::GetPkgInfo(application, patch, a, p);
  checkInfo(a);
  checkInfo(p);
  return 0;
}
