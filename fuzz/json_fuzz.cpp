// The JSON parser over memory and over a file read in small chunks (both
// must agree), and the writer on what was read: its text reads back to the
// same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <cstdio>
#include <string>

#include "fuzz_support.h"
#include "json/json.h"
#include "platform/data_root.h"

namespace {

class MallocAllocator : public vyk::Json::MemAllocator {
 public:
  void* allocate(size_t size, void*) override { return std::malloc(size == 0 ? 1 : size); }
  void deallocate(void* block, void*) override { std::free(block); }
};

MallocAllocator gAllocator;
vyk::Json::Initializer gInit;

constexpr char kPath[] = "/fuzz.json";
std::string gHostFile;

void walk(const vyk::Json::Value& v, int depth) {
  if (depth > 300) std::abort();  // deeper than the parser allows
  v.getInteger();
  v.getUInteger();
  v.getReal();
  v.getBoolean();
  (void)v.getString().size();
  for (size_t i = 0; i < v.count(); ++i) walk(v.getValue(i), depth + 1);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vyk::fuzz::useTempRoot();
  gHostFile = vyk::platform::hostPath(kPath);
  vyk::Json::InitParameter p;
  p.allocator = &gAllocator;
  p.fileReadBufferSize = 61;  // values cross the read chunks
  if (gInit.initialize(&p) != 0) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vyk::Json::Value whole;
  const int32_t r = vyk::Json::Parser::parse(whole, reinterpret_cast<const char*>(data), size);
  FILE* f = std::fopen(gHostFile.c_str(), "wb");
  if (f == nullptr || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0) std::abort();
  vyk::Json::Value streamed;
  const int32_t s = vyk::Json::Parser::parse(streamed, kPath);
  if (r != 0) return 0;
  walk(whole, 0);

  vyk::Json::String text;
  if (whole.serialize(text) != 0) return 0;
  // What the writer wrote reads back; once read back it writes the same
  // text again (the first round may turn a whole real into an integer).
  vyk::Json::Value again;
  if (vyk::Json::Parser::parse(again, text.data(), text.size()) != 0) std::abort();
  vyk::Json::String text2;
  if (again.serialize(text2) != 0) return 0;
  vyk::Json::Value third;
  if (vyk::Json::Parser::parse(third, text2.data(), text2.size()) != 0) std::abort();
  vyk::Json::String text3;
  if (third.serialize(text3) != 0) return 0;
  if (text3 != text2) std::abort();
  // A file stops at its end where memory gives zero bytes: only a
  // successful file parse is compared.
  if (s == 0) {
    vyk::Json::String fromFile;
    if (streamed.serialize(fromFile) == 0 && fromFile != text) std::abort();
  }
  return 0;
}
