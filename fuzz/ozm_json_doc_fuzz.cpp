// The online-service document parser on server bodies, whole and read
// through a stream in small pieces (both must give the same tree), and the
// builder on what was read: its text parses back to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ozm/libsrc/ozm_common/ozmext/http/ozm_http.h"
#include "ozm/libsrc/ozm_common/ozmext/json/ozm_json.h"

namespace {

using namespace vyk::ozm;

constexpr JsonDefRow kL0[] = {{1, nullptr, 1}, {0, nullptr, 0}};
constexpr JsonDefRow kLn[] = {{1, nullptr, 1}, {2, nullptr, 1}, {0, nullptr, 0}};
constexpr const JsonDefRow* kLevels[] = {kL0, kLn, kLn, kLn, kLn, kLn, kLn, kLn, kLn, kLn, kLn};
constexpr JsonDef kDef = {kLevels, 11};

VykOzmAllocator gAllocator = {
    [](size_t size, void*) -> void* { return std::malloc(size == 0 ? 1 : size); },
    [](void* block, size_t size, void*) -> void* { return std::realloc(block, size); },
    [](void* block, void*) { std::free(block); },
    nullptr,
};

class PieceReader : public StreamReader {
 public:
  PieceReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  int32_t Read(Handle*, void* buffer, uint32_t size, uint32_t* count) override {
    size_t n = size_ - pos_;
    if (n > 13) n = 13;
    if (n > size) n = size;
    std::memcpy(buffer, data_ + pos_, n);
    pos_ += n;
    *count = static_cast<uint32_t>(n);
    return 0;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// The built text of a tree, "" without one.
std::string text(JsonValue* root) {
  if (root == nullptr) return "";
  JsonDocBuilder builder(root);
  std::string out(builder.BuildBufSize(), '\0');
  uint32_t length = 0;
  if (builder.Build(out.data(), static_cast<uint32_t>(out.size()), &length) != 0) std::abort();
  if (length != out.size()) std::abort();
  out.resize(length - 1);
  return out;
}

std::string parseWhole(const char* data, size_t size, int32_t* ret) {
  JsonDocParser parser(&gAllocator, &kDef);
  *ret = parser.Parse(data, static_cast<uint32_t>(size));
  JsonValue* root = nullptr;
  parser.GetResult(&root);
  std::string out = text(root);
  delete root;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int32_t whole = 0;
  const std::string built = parseWhole(reinterpret_cast<const char*>(data), size, &whole);

  PieceReader reader(data, size);
  JsonDocParser streamed(&gAllocator, &kDef);
  const int32_t ret = streamed.Parse(nullptr, &reader);
  JsonValue* root = nullptr;
  streamed.GetResult(&root);
  const std::string again = text(root);
  delete root;
  if (ret != whole || again != built) std::abort();

  // What the builder wrote reads back to the same text.
  if (!built.empty()) {
    int32_t reread = 0;
    if (parseWhole(built.data(), built.size(), &reread) != built || reread != 0) std::abort();
  }
  return 0;
}
