#include "common_lib/vuru/core/qavel/ese_qavel_status_xml_doc_builder.h"

#include "common_lib/vuru/core/task/ese_result.h"

namespace ese {

int32_t EseQavelStatusXmlDocBuilder::build(const char*, const esevector<int8_t>&,
                                           const esevector<VykQavelToDo>&, uint64_t) {
  return kEseErrNotSupported;
}

}  // namespace ese
