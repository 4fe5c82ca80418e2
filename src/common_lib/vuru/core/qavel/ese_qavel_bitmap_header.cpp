/*
 * Fills a zeroed header image in place: the magic, the title and reserved bytes, fixed constants,
 * the caller's fields and the header and bitmap sizes, each at a fixed offset.
 */
#include "common_lib/vuru/core/qavel/ese_qavel_bitmap_header.h"

#include <cstring>

namespace ese {

void EseQavelBitmapHeader::PutLe(uint8_t* at, uint64_t value, int width) {
  // Byte i gets bits 8i to 8i+7, so 0x1234 with width 2 is stored as 0x34 then 0x12.
  for (int i = 0; i < width; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

void EseQavelBitmapHeader::Put(uint8_t* p, const Fields& f, uint32_t headerSize, uint64_t bitmapSize) {
  std::memcpy(p, "pdbm", 4);
  std::memcpy(p + 0x04, f.titleId, 10);
  std::memcpy(p + 0x0E, f.reserved, 6);
  PutLe(p + 0x14, 0x0990, 2);
  PutLe(p + 0x18, f.blockSize, 4);
  p[0x1E] = static_cast<uint8_t>(f.flag);
  PutLe(p + 0x20, f.packageSize, 8);
  std::memcpy(p + 0x60, f.digest, 32);
  PutLe(p + 0xA0, 1, 4);
  PutLe(p + 0xA8, headerSize, 4);
  // Only the low four bytes of bitmapSize are stored.
  PutLe(p + 0xAC, bitmapSize, 4);
}

}  // namespace ese
