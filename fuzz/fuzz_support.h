// Shared by the fuzz targets: a data root of their own and the split of an
// input into the pieces a reader that takes input in chunks is fed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace vyk::fuzz {

// Points VYK_ROOT at a fresh folder under the temporary directory, so a
// target never touches a real data root; the folder goes when the process
// ends normally.  Called once per process.
inline void useTempRoot() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/vykfuzz.XXXXXX";
  std::vector<char> path(pattern.begin(), pattern.end());
  path.push_back('\0');
  if (mkdtemp(path.data()) == nullptr) std::abort();
  setenv("VYK_ROOT", path.data(), 1);
  static std::string root;
  root = path.data();
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  });
}

// The same in memory where the system has it, for targets that write
// their input to files.
inline void useMemoryTempRoot() {
  if (std::filesystem::is_directory("/dev/shm")) setenv("TMPDIR", "/dev/shm", 1);
  useTempRoot();
}

// Lengths of the pieces an input of `size` bytes is cut into; `seed` (the
// input's first byte) chooses them, so the fuzzer moves the cuts itself:
// 0 keeps the input whole, else pieces of 1..(seed & 63) bytes.
inline std::vector<size_t> pieces(uint8_t seed, size_t size) {
  std::vector<size_t> out;
  if (seed == 0 || size == 0) {
    out.push_back(size);
    return out;
  }
  const size_t most = (seed & 63u) + 1u;
  uint32_t state = 0x9e3779b9u ^ seed;
  for (size_t at = 0; at < size;) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    const size_t n = 1 + state % most;
    const size_t take = n < size - at ? n : size - at;
    out.push_back(take);
    at += take;
  }
  return out;
}

// The input cut at each occurrence of `mark` (a marker the seeds and the
// dictionary carry, so the fuzzer keeps the parts apart).
inline std::vector<std::string> splitAt(const std::string& input, const std::string& mark) {
  std::vector<std::string> out;
  size_t at = 0;
  for (size_t found; (found = input.find(mark, at)) != std::string::npos; at = found + mark.size())
    out.push_back(input.substr(at, found - at));
  out.push_back(input.substr(at));
  return out;
}

}  // namespace vyk::fuzz
