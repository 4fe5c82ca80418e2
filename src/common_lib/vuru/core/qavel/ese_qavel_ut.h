// Utilities of the play-while-installing engine used at registration.
#pragma once

#include <cstdint>

namespace ese {

class EseQavelUT {
 public:
  // The language mask with the system language's bit set (bit 63 minus
  // the language number); 0 for numbers of 64 or more and when the
  // language cannot be read.
  static uint64_t getSystemLanguageBit();
};

}  // namespace ese
