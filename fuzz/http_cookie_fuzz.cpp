// Cookies: "Set-Cookie" values as a server sends them, stored for a URL,
// selected into the "Cookie" header of other URLs, exported and imported
// again; and raw bytes given to the import, as a stored cookie file would.
// Byte 0: bit 0 imports the rest as it is; else bits 1-2 pick the URL the
// cookies come from and the rest is one value a line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "http/vyk_http.h"
#include "net/vyk_net.h"

namespace {

int32_t gCtx;

const char* const kUrls[] = {
    "http://www.example.com/",
    "https://a.b.example.co.uk:8443/dir/page?q=1",
    "http://127.0.0.1/path/",
    "http://localhost/",
};

void select() {
  for (const char* url : kUrls) {
    char header[8192];
    size_t required = 0;
    vykHttpGetCookie(gCtx, url, nullptr, &required, 0);
    vykHttpGetCookie(gCtx, url, header, &required, sizeof header);
    vykHttpGetCookie(gCtx, url, header, &required, 3);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (vykNetInit() != 0) std::abort();
  const int32_t pool = vykNetPoolCreate("fuzz", 64 * 1024, 0);
  gCtx = vykHttpInit(pool, 0, 1024 * 1024);
  if (pool < 0 || gCtx <= 0) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] & 1) {
    vykHttpCookieImport(gCtx, rest.data(), rest.size());
  } else {
    const char* url = kUrls[(data[0] >> 1) & 3];
    for (size_t at = 0; at <= rest.size();) {
      size_t end = rest.find('\n', at);
      if (end == std::string::npos) end = rest.size();
      const std::string value = rest.substr(at, end - at);
      vykHttpAddCookie(gCtx, url, value.c_str(), value.size());
      at = end + 1;
    }
  }
  select();
  // What was exported imports again.
  size_t needed = 0;
  if (vykHttpCookieExport(gCtx, nullptr, 0, &needed) == 0 && needed != 0) {
    std::vector<char> out(needed);
    size_t written = 0;
    if (vykHttpCookieExport(gCtx, out.data(), out.size(), &written) == 0) {
      vykHttpCookieFlush(gCtx);
      if (vykHttpCookieImport(gCtx, out.data(), written) != 0) std::abort();
      select();
    }
  }
  vykHttpCookieFlush(gCtx);
  return 0;
}
