// Date texts from outside (HTTP Date and Expires fields, cookie expiry,
// update lists): RFC 3339, RFC 1123, RFC 850 and asctime forms, and what a
// parsed date formats back to.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/vyk_rtc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  VykRtcTick tick{};
  char out[64];
  if (vykRtcParseDateTime(&tick, text.c_str()) == 0) {
    vykRtcFormatRFC2822(out, &tick, 0);
    vykRtcFormatRFC3339(out, &tick, -720);
  }
  if (vykRtcParseRFC3339(&tick, text.c_str()) == 0) {
    vykRtcFormatRFC3339(out, &tick, 0);
    vykRtcFormatRFC2822(out, &tick, 840);
  }
  return 0;
}
