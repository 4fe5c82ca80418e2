// The small XML reader over forged documents: fed whole and in pieces
// chosen by the first byte (fuzz_support.h) it reports the same events;
// escaped text unescapes back to itself; reading one character never takes
// more bytes than it was given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "ozm/libsrc/ozm_common/ozmext/xml/ozm_xml.h"

namespace {

// Each level's tag table ends with an empty-named row; level 2 holds only that row, so no tag is
// listed there.
const VykOzmXmlTag kLevel0[] = {{"root", 0}, {"a", 1}, {"version", 1}, {"", 0}};
const VykOzmXmlTag kLevel1[] = {{"a", 1}, {"b", 0}, {"item", 1}, {"", 0}};
const VykOzmXmlTag kLevel2[] = {{"", 0}};
const VykOzmXmlTag kLevel3[] = {{"c", 1}, {"", 0}};
const VykOzmXmlTag* const kLevels[] = {kLevel0, kLevel1, kLevel2, kLevel3};
const VykOzmXmlDef kDef = {kLevels, 4};

// Turns every event into one text line (event, level, row, then either text when present), so two
// runs compare by plain string equality.
int32_t record(VykOzmXmlParseContext*, int32_t event, int32_t level, int32_t row, const char* t1,
               const char* t2, void* arg) {
  auto* out = static_cast<std::string*>(arg);
  *out += std::to_string(event) + ":" + std::to_string(level) + ":" + std::to_string(row) + ":";
  if (t1 != nullptr) *out += std::string(t1) + "|";
  if (t2 != nullptr) *out += std::string(t2);
  *out += "\n";
  return 0;
}

std::string events(const uint8_t* data, const std::vector<size_t>& pieces) {
  std::string out;
  VykOzmXmlParseContext ctx;
  if (vykOzmXmlParseInit(&ctx, &kDef, record, &out) != 0) std::abort();
  size_t at = 0;
  for (size_t n : pieces) {
    // A fresh vector of exactly n bytes per piece makes any read past a piece's end land outside
    // its block.
    std::vector<uint8_t> piece(data + at, data + at + n);  // exactly its size
    const int32_t r = vykOzmXmlParse(&ctx, piece.data(), static_cast<int64_t>(n));
    // A negative result aborts unless it is the one code accepted here; positive results pass.
    if (r < 0 && r != static_cast<int32_t>(0x80550602u)) std::abort();
    at += n;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t seed = data[0];
  ++data;
  --size;
  // The whole text and the pieces chosen from the first byte must give identical event logs.
  if (events(data, {size}) != events(data, vyk::fuzz::pieces(seed, size))) std::abort();

  const char* text = reinterpret_cast<const char*>(data);
  size_t need = 0;
  if (size != 0 && vykOzmUtilXmlEscape(nullptr, 0, text, size, &need) == 0) {
    std::vector<char> escaped(need);
    size_t got = 0;
    if (vykOzmUtilXmlEscape(escaped.data(), need, text, size, &got) != 0 || got != need) std::abort();
    std::vector<char> back(need);
    size_t backSize = 0;
    // The escaped length passed is need - 1, one byte short of the queried size.
    if (vykOzmUtilXmlUnescape(back.data(), need, escaped.data(), need - 1, &backSize) != 0) std::abort();
    // The unescaped count is one more than the input, so 3 input bytes must give backSize 4.
    if (backSize != size + 1 || std::memcmp(back.data(), text, size) != 0) std::abort();
  }
  if (size != 0) {
    char out[6];
    size_t n = 0, used = 0;
    // The 6-byte output leaves room beyond the 4 bytes a character may take here.
    const int32_t r = vykOzmUtilXmlGetOneChar(out, sizeof out, text, size, &n, &used);
    if (r == 0 && (used == 0 || used > size || n == 0 || n > 4)) std::abort();
  }
  return 0;
}
