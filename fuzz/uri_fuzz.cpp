// URLs as they come from outside (Location fields, update lists, settings):
// parse, build back, merge a relative reference onto a base, escape,
// unescape and path sweeping.  The input is "<base>\n<relative>".
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "http/vyk_http.h"

namespace {

void parseAndBuild(const std::string& url) {
  size_t need = 0;
  VykHttpUriParts parts{};
  // The first call passes no parts and no pool and only asks for the pool size through need. A
  // nonzero answer means the URL did not parse, and nothing more is tried with it.
  if (vykHttpUriParse(nullptr, url.c_str(), nullptr, &need, 0) != 0) return;
  std::vector<char> pool(need);
  if (vykHttpUriParse(&parts, url.c_str(), pool.data(), &need, pool.size()) != 0) return;
  size_t built = 0;
  // Building is sized the same way: a null output of size 0 reports the length in built, then a
  // buffer of that length is filled.
  if (vykHttpUriBuild(nullptr, &built, 0, &parts, VYK_HTTP_URI_BUILD_WITH_ALL) == 0) {
    std::vector<char> out(built);
    vykHttpUriBuild(out.data(), &built, out.size(), &parts, VYK_HTTP_URI_BUILD_WITH_ALL);
  }
  size_t copied = 0;
  VykHttpUriParts copy{};
  // The copy first reports the pool size it needs in copied, then fills a fresh pool of that size.
  if (vykHttpUriCopy(nullptr, &parts, nullptr, 0, &copied) == 0) {
    std::vector<char> pool2(copied);
    vykHttpUriCopy(&copy, &parts, pool2.data(), pool2.size(), &copied);
  }
}

void escapeBoth(const std::string& text) {
  size_t need = 0;
  if (vykHttpUriEscape(nullptr, &need, 0, text.c_str()) == 0) {
    std::vector<char> out(need);
    vykHttpUriEscape(out.data(), &need, out.size(), text.c_str());
  }
  if (vykHttpUriUnescape(nullptr, &need, 0, text.c_str()) == 0) {
    std::vector<char> out(need);
    vykHttpUriUnescape(out.data(), &need, out.size(), text.c_str());
  }
  // The sweep gets one byte more than the text, enough for the whole text and its terminator.
  std::vector<char> swept(text.size() + 1);
  vykHttpUriSweepPath(swept.data(), text.c_str(), swept.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t nl = input.find('\n');
  // Going through c_str() cuts each half at its first NUL byte, so base and relative hold only
  // what the C functions will read.
  const std::string base = input.substr(0, nl).c_str();
  const std::string relative = nl == std::string::npos ? std::string() : std::string(input.substr(nl + 1).c_str());
  parseAndBuild(base);
  escapeBoth(base);
  // Without a newline there is no relative reference to parse or merge.
  if (nl == std::string::npos) return 0;
  parseAndBuild(relative);
  size_t need = 0;
  // Merge is sized like the others: a null output reports the length, then the real call fills a
  // buffer of that size.
  if (vykHttpUriMerge(nullptr, base.c_str(), relative.c_str(), &need, 0, 0) == 0) {
    std::vector<char> out(need);
    vykHttpUriMerge(out.data(), base.c_str(), relative.c_str(), &need, out.size(), 0);
  }
  return 0;
}
