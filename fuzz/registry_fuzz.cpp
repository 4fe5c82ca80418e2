// The registry database loader and its readers over a file in the data root.
// First byte: 0 takes the rest as the file's bytes; 1 and 2 take it as a
// text description, encoded scrambled (with valid check values) or plain by
// the writer tool, so the loader's paths behind the integrity check are
// reached as well as the check itself.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>

#include "fuzz_support.h"
#include "platform/data_root.h"
#include "platform/vyk_registry.h"
#include "regwriter/registry_encoder.h"

namespace {

std::string gFile;

uint32_t le32(const std::string& s, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(s[at])) |
         static_cast<uint32_t>(static_cast<uint8_t>(s[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[at + 3])) << 24;
}

void readKey(uint32_t key) {
  int32_t i = 0;
  vykRegMgrGetInt(key, &i);
  char text[1024];
  for (size_t n : {size_t{1}, size_t{17}, sizeof text}) vykRegMgrGetStr(key, text, n);
  uint8_t bin[2048];
  for (size_t n : {size_t{1}, size_t{6}, size_t{64}, size_t{2047}, sizeof bin}) vykRegMgrGetBin(key, bin, n);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vyk::fuzz::useTempRoot();
  gFile = vyk::platform::hostPath(vyk::regfile::kPath);
  std::string error;
  vyk::regwriter::writeRegistryFile(gFile, "", &error);  // makes the folders
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0] % 3;
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string file;
  std::set<uint32_t> keys;
  if (mode == 0) {
    file = rest;
    for (size_t at = vyk::regfile::kHeaderSize; at + vyk::regfile::kRecordSize <= file.size() && keys.size() < 64;
         at += vyk::regfile::kRecordSize)
      keys.insert(le32(file, at));
  } else {
    vyk::regwriter::Description d;
    std::string error;
    if (vyk::regwriter::parseDescription(rest, &d, &error) != 0) return 0;
    if (vyk::regwriter::encodeRegistry(d, mode == 1, &file, &error) != 0) return 0;
    for (const auto& e : d.entries) keys.insert(e.keyId);
  }
  std::string error;
  if (vyk::regwriter::writeRegistryFile(gFile, file, &error) != 0) std::abort();
  vykRegMgrModuleStart();
  keys.insert(vyk::regkey::kHostName);
  for (uint32_t key : keys) readKey(key);
  return 0;
}
