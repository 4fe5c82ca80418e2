// Address text: dotted IPv4 text to address and back (strict and classic
// lenient forms), and link-level addresses as "xx:xx:xx:xx:xx:xx".
#include <cstdio>
#include <cstring>

#include "net/libnet_internal.h"
#include "net/vyk_net_config.h"
#include "net/vyk_net_errors.h"

using namespace vyk::net;

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isTrailer(char c) { return c == '\0' || c == ' ' || (c >= '\t' && c <= '\r'); }

// 1 address, 0 not an address.
int parseDotted(const char* text, bool strict, uint32_t* out) {
  uint64_t parts[4];
  int count = 0;
  const char* p = text;
  for (;;) {
    // Every part must begin with a digit, which refuses "", ".1" and "1..2".
    if (*p < '0' || *p > '9') return 0;
    int base = 10;
    // Only the lenient form takes 0x hex and leading-zero octal parts; strict refuses "010" and
    // "0x1" but still takes a lone "0".
    if (*p == '0' && (p[1] == 'x' || p[1] == 'X')) {
      if (strict) return 0;
      base = 16;
      p += 2;
    } else if (*p == '0' && p[1] >= '0' && p[1] <= '9') {
      if (strict) return 0;
      base = 8;
      ++p;
    }
    uint64_t v = 0;
    for (;; ++p) {
      int d = hexValue(*p);
      if (d < 0 || d >= base) break;
      v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
      // Checking after every digit keeps each part within 32 bits, so the 64-bit accumulator never
      // overflows.
      if (v > 0xffffffffull) return 0;
    }
    if (count == 4) return 0;
    parts[count++] = v;
    if (*p != '.') break;
    ++p;
  }
  if (!isTrailer(*p)) return 0;
  if (strict && count != 4) return 0;
  uint32_t a = 0;
  switch (count) {
    case 1: a = static_cast<uint32_t>(parts[0]); break;
    case 2:
      if (parts[0] > 0xff || parts[1] > 0xffffff) return 0;
      a = static_cast<uint32_t>(parts[0] << 24 | parts[1]);
      break;
    case 3:
      if (parts[0] > 0xff || parts[1] > 0xff || parts[2] > 0xffff) return 0;
      a = static_cast<uint32_t>(parts[0] << 24 | parts[1] << 16 | parts[2]);
      break;
    default:
      for (int i = 0; i < 4; ++i)
        if (parts[i] > 0xff) return 0;
      a = static_cast<uint32_t>(parts[0] << 24 | parts[1] << 16 | parts[2] << 8 | parts[3]);
  }
  *out = a;
  return 1;
}

// Answers 1 and writes the address most significant byte first whatever the host order, or 0 for
// text that is no address; a null address only validates.
int32_t pton(int32_t family, const char* text, void* address, bool strict) {
  if (family != VYK_NET_AF_INET) return libnetResult(kNetErrAfNoSupport);
  if (text == nullptr) return libnetResult(kNetErrInvalid);
  uint32_t a;
  if (parseDotted(text, strict, &a) == 0) return 0;
  if (address != nullptr) {
    uint8_t bytes[4] = {static_cast<uint8_t>(a >> 24), static_cast<uint8_t>(a >> 16),
                        static_cast<uint8_t>(a >> 8), static_cast<uint8_t>(a)};
    std::memcpy(address, bytes, 4);
  }
  return 1;
}

}  // namespace

int32_t vykNetInetPton(int32_t family, const char* text, void* address) {
  return pton(family, text, address, true);
}

int32_t vykNetInetPtonEx(int32_t family, const char* text, void* address) {
  return pton(family, text, address, false);
}

// Formatting goes into a local buffer first, so text is left untouched whenever null is returned.
const char* vykNetInetNtop(int32_t family, const void* address, char* text, VykNetSocklen size) {
  if (family != VYK_NET_AF_INET) {
    libnetSetErrno(47);
    return nullptr;
  }
  if (address == nullptr || text == nullptr) {
    libnetSetErrno(28);
    return nullptr;
  }
  const auto* b = static_cast<const uint8_t*>(address);
  char tmp[16];
  int n = std::snprintf(tmp, sizeof(tmp), "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  if (n < 0 || static_cast<VykNetSocklen>(n) >= size) {
    libnetSetErrno(28);
    return nullptr;
  }
  std::memcpy(text, tmp, static_cast<size_t>(n) + 1);
  return text;
}

int32_t vykNetEtherStrton(const char* text, uint8_t* mac) {
  if (text == nullptr || mac == nullptr) return libnetResult(kNetErrInvalid);
  // Every character is checked before it is read past: a short text or a
  // non-hex digit leaves the output untouched.
  uint8_t out[6];
  for (int k = 0; k < 6; ++k) {
    int hi = hexValue(text[3 * k]);
    if (hi < 0) return libnetResult(kNetErrInvalid);
    int lo = hexValue(text[3 * k + 1]);
    if (lo < 0) return libnetResult(kNetErrInvalid);
    // The separator byte is only checked to be present, so any character between groups is
    // accepted, and anything after the sixth group is ignored.
    if (k < 5 && text[3 * k + 2] == '\0') return libnetResult(kNetErrInvalid);
    out[k] = static_cast<uint8_t>(hi << 4 | lo);
  }
  std::memcpy(mac, out, 6);
  return 0;
}

int32_t vykNetEtherNtostr(const uint8_t* mac, char* text, size_t size) {
  // Six two-digit groups and five colons make 17 characters plus the NUL, hence 18.
  if (mac == nullptr || text == nullptr || size < 18) return libnetResult(kNetErrInvalid);
  std::snprintf(text, size, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4],
                mac[5]);
  return 0;
}
