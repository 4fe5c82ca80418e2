// The push client is not part of this build yet: there is no core, no
// controller and no dispatcher to start or stop.
#include "ozm/wyx_core/ozm_push/push_core.h"

#include "ozm/wyx_core/ozm_push/push_result.h"

int32_t vykOzmPushCoreInit() { return vyk::ozm::kPushErrorNotStarted; }

int32_t vykOzmPushCoreTerm() { return vyk::ozm::kPushErrorNotStarted; }

int32_t vykOzmPushCoreStart() { return vyk::ozm::kPushErrorNotStarted; }

int32_t vykOzmPushCoreStop() { return vyk::ozm::kPushErrorNotStarted; }

int32_t vykOzmPushServiceInit() { return vyk::ozm::kPushErrorNotStarted; }

int32_t vykOzmPushServiceTerm() { return vyk::ozm::kPushErrorNotStarted; }
