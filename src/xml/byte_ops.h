// Short compares and copies, inline: names and most texts are a few bytes,
// where a call to memcmp or memcpy costs more than the work.  Only the n
// bytes given are read or written.
#pragma once

#include <cstdint>
#include <cstring>

namespace kQVeBytes {

inline uint64_t load8(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

inline uint32_t load4(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

inline bool same(const void* a, const void* b, uint32_t n) {
  const auto* x = static_cast<const uint8_t*>(a);
  const auto* y = static_cast<const uint8_t*>(b);
  if (n >= 8) {
    for (uint32_t i = 0; i + 8 < n; i += 8) {
      if (load8(x + i) != load8(y + i)) return false;
    }
    return load8(x + n - 8) == load8(y + n - 8);
  }
  if (n >= 4) return load4(x) == load4(y) && load4(x + n - 4) == load4(y + n - 4);
  if (n == 0) return true;
  if (x[0] != y[0]) return false;
  return n == 1 || (x[n - 1] == y[n - 1] && x[1] == y[1]);
}

// The two ranges do not overlap.
inline void copy(void* to, const void* from, uint32_t n) {
  auto* d = static_cast<uint8_t*>(to);
  const auto* s = static_cast<const uint8_t*>(from);
  if (n > 16) {
    std::memcpy(d, s, n);
  } else if (n >= 8) {
    const uint64_t head = load8(s), tail = load8(s + n - 8);
    std::memcpy(d, &head, 8);
    std::memcpy(d + n - 8, &tail, 8);
  } else if (n >= 4) {
    const uint32_t head = load4(s), tail = load4(s + n - 4);
    std::memcpy(d, &head, 4);
    std::memcpy(d + n - 4, &tail, 4);
  } else if (n > 0) {
    d[0] = s[0];
    d[n / 2] = s[n / 2];
    d[n - 1] = s[n - 1];
  }
}

}  // namespace kQVeBytes
