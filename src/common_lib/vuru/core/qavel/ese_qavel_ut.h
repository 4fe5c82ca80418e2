// Utilities of the play-while-installing engine.
#pragma once

#include <cstdint>

namespace ese {

class EseQavelChunkResolver;

class EseQavelUT {
 public:
  // The language mask with the system language's bit set (bit 63 minus
  // the language number); 0 for numbers of 64 or more and when the
  // language cannot be read.
  static uint64_t getSystemLanguageBit();
  // The scenario a label names: an empty label gives the table's default
  // scenario.  Not part of this build yet: answers not supported.
  static int32_t GetScenarioId(const char* label, const EseQavelChunkResolver& resolver,
                               uint16_t& scenarioId);
};

}  // namespace ese
