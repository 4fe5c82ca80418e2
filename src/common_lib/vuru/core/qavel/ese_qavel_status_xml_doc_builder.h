// The model's status document: every chunk with its locus and the locus
// the to-do list asks for, the language mask and the to-do order, written
// as XML to a file.  Not part of this build yet: building answers not
// supported and writes nothing.
#pragma once

#include <cstdint>

#include "common_lib/vuru/core/task/ese_heap.h"
#include "common_lib/vuru/core/task/vyk_qavel_todo.h"

namespace ese {

class EseQavelStatusXmlDocBuilder {
 public:
  EseQavelStatusXmlDocBuilder() = default;
  virtual ~EseQavelStatusXmlDocBuilder() = default;

  // The caller has checked the path and holds the lock over the inputs;
  // 0 or a negative code.
  int32_t build(const char* path, const esevector<int8_t>& status,
                const esevector<VykQavelToDo>& todo, uint64_t languageMask);
};

}  // namespace ese
