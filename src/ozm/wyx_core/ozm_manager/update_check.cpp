#include "ozm/wyx_core/ozm_manager/update_check.h"

#include <atomic>

namespace {

// Read by the workers on every check; written when the update service
// starts and stops.
std::atomic<const VykOzmManagerUpdateCheck*> g_calls{nullptr};

}  // namespace

void vykOzmManagerSetUpdateCheck(const VykOzmManagerUpdateCheck* calls) { g_calls.store(calls); }

const VykOzmManagerUpdateCheck* _vykOzmManagerGetUpdateCheck() { return g_calls.load(); }
