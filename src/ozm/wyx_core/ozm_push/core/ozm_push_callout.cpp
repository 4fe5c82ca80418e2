// The push client's timer context.
#include "ozm/wyx_core/ozm_push/core/ozm_push_callout.h"

#include "ozm/wyx_core/ozm_push/core/ozm_push_core.h"
#include "ozm/wyx_core/ozm_push/push_result.h"

namespace vyk::ozm::push {

namespace {
// The one timer context of the push client; it is null before a successful InitCallout and again
// after TermCallout.
CalloutContext* s_calloutContext = nullptr;
}

int32_t InitCallout() {
  VYK_OZM_ASSERT(s_calloutContext == nullptr);
  CalloutContext* context = new (*vykOzmPushMemoryGetAllocator()) CalloutContext();
  if (context == nullptr) return kPushErrorOutOfMemory;
  const int32_t ret = context->Init("VykOzmPushCallout", 0, 0x4000, 0);
  if (ret < 0) {
    delete context;
    return ret;
  }
  // It is published only after Init succeeds, so a failed start leaves GetCalloutContext answering
  // null and lets InitCallout be called again.
  s_calloutContext = context;
  return 0;
}

// With no context (never started, or already ended), it does nothing and still returns 0.
int32_t TermCallout() {
  if (s_calloutContext != nullptr) {
    s_calloutContext->Destroy();
    delete s_calloutContext;
    s_calloutContext = nullptr;
  }
  return 0;
}

CalloutContext* GetCalloutContext() { return s_calloutContext; }

}  // namespace vyk::ozm::push
