// The block bitmap of a package, in a file beside the package.  Only its
// creation is declared yet, and it is not supported in this build.
#pragma once

#include <cstdint>

namespace ese {

class EseQavelBitmap {
 public:
  static constexpr uint32_t kBlockSize = 65536;

  struct CreateParam {
    const char* path;
    char titleId[10];  // with its terminating zero
    uint8_t reserved[6];
    uint32_t blockSize;  // must be kBlockSize
    uint32_t flag;       // its low byte is stored
    uint64_t packageSize;
    uint8_t digest[32];
  };

  // Writes a new bitmap file with no block marked; 0 or a code.
  static int32_t Create(const CreateParam& param);
};

}  // namespace ese
