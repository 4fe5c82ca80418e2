/*
 * Polls the network control state until it reports an address, a cancel arrives or the seconds run
 * out.
 */
#include "common_lib/vuru/core/task/ese_net_check.h"

#include "common_lib/vuru/core/task/ese_progress.h"
#include "common_lib/vuru/core/task/ese_result.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_cancel.h"
#include "net/vyk_net.h"

namespace ese::util {

namespace {
constexpr int32_t kStateObtainingIp = 2;
constexpr int32_t kStateIpObtained = 3;
}  // namespace

int32_t EseNetCheck::waitIpObtained(const EseCancel* cancel, int32_t timeoutSec) {
  if (timeoutSec != -1 && timeoutSec <= 0) return kEseErrNoIpAddress;
  int32_t left = timeoutSec;
  for (;;) {
    if (cancel != nullptr && cancel->IsCanceledOrEnded()) return kEseErrCancelled;
    int32_t state = 0;
    int32_t rc = vykNetCtlGetStateJaq(&state);
    if (rc != 0) return rc;
    if (state == kStateIpObtained) return 0;
    // Only polls in a state other than 2 use up time: with timeoutSec 2 and the state never 2 or
    // 3, left goes 2, 1, 0 and it returns after two sleeps.
    if (state != kStateObtainingIp && left != -1) --left;
    EseProgressClock::sleep(1000);
    if (left != -1 && left <= 0) return kEseErrNoIpAddress;
  }
}

}  // namespace ese::util
