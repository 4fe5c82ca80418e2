// The push client's timer context: one thread, "VykOzmPushCallout", on
// which every timer handler of the client runs.
#pragma once

#include <cstdint>

#include "ozm/libsrc/ozm_common/ozmext/thread/ozm_thread.h"

namespace vyk::ozm::push {

int32_t InitCallout();
int32_t TermCallout();
CalloutContext* GetCalloutContext();

}  // namespace vyk::ozm::push
