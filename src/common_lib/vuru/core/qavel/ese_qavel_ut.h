// Utilities of the play-while-installing engine.
#pragma once

#include <cstdint>

#include "common_lib/vuru/core/qavel/ese_qavel_context.h"
#include "common_lib/vuru/core/task/vyk_qavel_todo.h"

namespace ese {

class EseCancel;
class EseQavelBitmap;
class EseQavelChunkResolver;
class IEseTaskProgressListener;

class EseQavelUT {
 public:
  // The language mask with the system language's bit set (bit 63 minus
  // the language number); 0 for numbers of 64 or more and when the
  // language cannot be read.
  static uint64_t getSystemLanguageBit();

  // Moves the model's chunks in to-do order through the context until all
  // are done, cancelled or failed.
  static int32_t DoQavel(EseQavel& model, const EseCancel& cancel, IEseQavelContext& context,
                         IEseTaskProgressListener& listener);
  // Bytes done and total of the listed chunks.
  static int32_t ReflectProgress(const esevector<VykQavelToDo>& todo,
                                 const EseQavelChunkResolver& resolver,
                                 const esevector<int8_t>& status, EseQavelBitmap& bitmap,
                                 uint64_t& done, uint64_t& total);
  // The scenario a label names: an empty label gives the table's default
  // scenario.  Not part of this build yet: answers not supported.
  static int32_t GetScenarioId(const char* label, const EseQavelChunkResolver& resolver,
                               uint16_t& scenarioId);
};

}  // namespace ese
