// Package headers as a content server sends them: the header reader over
// the first bytes of a forged package, read straight and through the
// engine's file reader (which hands over the 64 KiB the reader asks for or
// the shorter package), and the check that a patch belongs to an
// application over two forged packages, cut at "\n#patch#\n".  A header
// that reads gives a content id of the engine's pattern (or none) whose
// title id is its nine characters after the first hyphen, and the same
// answer read straight or through the reader.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common_lib/vuru/core/task/ese_heap.h"
#include "common_lib/vuru/core/transfer/eseAct/ese_ozm_resolver.h"
#include "common_lib/vuru/core/transfer/eseAct/ese_task_content_id.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_reader.h"
#include "fuzz_support.h"
#include "platform/data_root.h"

namespace {

using ese::EseFileReader;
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

// A package file in the data root, by its path there.
const char* place(const char* path, const std::string& bytes) {
  std::ofstream f(vyk::platform::hostPath(path), std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path;
}

void single(const std::string& bytes) {
  contentIdOf(bytes);
  const uint64_t count = std::min<uint64_t>(bytes.size(), EseOzmResolver::getPkgHeaderSize());
  // Held in a block of exactly the bytes read, as the reader's buffer holds
  // them (never null, even for none).
  std::unique_ptr<uint8_t[]> copy(new uint8_t[count != 0 ? count : 1]);
  std::memcpy(copy.get(), bytes.data(), count);
  EsePkgInformation direct;
  const int32_t a = EseOzmResolver::getPkgInfo(copy.get(), count, direct);
  checkInfo(direct);
  EseFileReader reader(place("/fuzz.pkg", bytes), nullptr);
  EsePkgInformation through;
  const int32_t b = EseOzmResolver::GetPkgInfo(reader, through);
  checkInfo(through);
  if ((a > 0 ? 0 : a) != b) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vyk::fuzz::useMemoryTempRoot();
  if (ese::EseHeap::init(ese::kEseHeapSize, ese::kEseHeapName) != 0) std::abort();
  return 0;
}

// Byte 0: bit 0 the patch check; the rest: a package, or two cut at
// "\n#patch#\n".
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 0x30000) return 0;
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  if ((data[0] & 1) == 0) {
    single(rest);
    return 0;
  }
  const std::vector<std::string> parts = vyk::fuzz::splitAt(rest, "\n#patch#\n");
  EseFileReader application(place("/app.pkg", parts[0]), nullptr);
  EseFileReader patch(place("/patch.pkg", parts.size() > 1 ? parts[1] : std::string()), nullptr);
  EsePkgInformation a, p;
  EseOzmResolver::GetPkgInfo(application, patch, a, p);
  checkInfo(a);
  checkInfo(p);
  return 0;
}
