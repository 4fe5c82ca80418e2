// The disc-copy bitmap: which blocks of a package the disc copier has
// filled.  Only its creation is declared yet, and it is not supported in
// this build.
#pragma once

#include <cstdint>

namespace ese {

class EseQavelBdCopyBitmap {
 public:
  struct CreateParam {
    const char* path;
    char titleId[10];  // with its terminating zero
    uint8_t reserved[6];
    uint32_t blockSize;
    uint32_t flag;  // its low byte is stored
    uint64_t packageSize;
    uint64_t regionOffset;  // the part of the package the disc copy fills
    uint64_t regionSize;
    uint8_t digest[32];
  };

  // Writes a new disc-copy bitmap with no block marked; 0 or a code.
  static int32_t Create(const CreateParam& param);
};

}  // namespace ese
