// The header both block-bitmap files start with (the play-while-installing
// bitmap and the disc copy's): magic, title, version, block size, flag,
// package size, digest, and the first area naming the bitmap.
#pragma once

#include <cstdint>

namespace ese {

class EseQavelBitmapHeader {
 public:
  // The fields a creator gives.
  struct Fields {
    const char* titleId;     // 10 bytes, with its terminating zero
    const uint8_t* reserved;  // 6 bytes
    uint32_t blockSize;
    uint32_t flag;  // its low byte is stored
    uint64_t packageSize;
    const uint8_t* digest;  // 32 bytes
  };

  // Writes the shared fields into a zeroed image; the bitmap follows the
  // header of `headerSize` bytes and is `bitmapSize` bytes long.
  static void Put(uint8_t* image, const Fields& fields, uint32_t headerSize, uint64_t bitmapSize);
  // A little-endian number of `width` bytes.
  static void PutLe(uint8_t* at, uint64_t value, int width);
};

}  // namespace ese
