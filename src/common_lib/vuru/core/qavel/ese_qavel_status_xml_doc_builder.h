// The status document of a play-while-installing model: every chunk with
// its locus and the locus the to-do list asks of it, the language mask and
// the to-do list's chunk order, as XML written to a file.
#pragma once

#include <cstdint>

#include "common_lib/vuru/core/task/ese_heap.h"
#include "common_lib/vuru/core/task/vyk_qavel_todo.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_xml.h"

namespace ese {

class EseQavelStatusXmlDocBuilder : public EseXmlDocBuilder {
 public:
  // On the engine's XML initialiser; one document per object.
  EseQavelStatusXmlDocBuilder() = default;

  // Builds the document and writes it to the path (created or truncated,
  // mode 0770, a final symbolic link not followed).  The caller has
  // checked the path and holds the lock over the inputs.  0, the first
  // failure of the build, serialisation or open, or kEseErrWriteShort when
  // the file did not take the whole text.
  int32_t build(const char* path, const esevector<int8_t>& status, const esevector<VykQavelToDo>& todo,
                uint64_t languageMask);

 private:
  int32_t attribute(const NodeId& node, const char* name, const char* value);
  int32_t element(const NodeId& parent, const char* name, const char* text, NodeId& out);
};

}  // namespace ese
