// The system-software update check that the manager runs before it asks
// the servers for tokens.  The update service sits above the manager, so
// its calls come in through this table: the daemon installs them when it
// starts the update service and removes them when it stops it.
#pragma once

#include <cstdint>

#include "ozm/libsrc/ozm_common/ozmext/ozm_result.h"

struct UpsrvUpdateChecker;

struct VykOzmManagerUpdateCheck {
  // A check handle: 0 or a negative code.
  int32_t (*createHandler)(UpsrvUpdateChecker** out);
  int32_t (*destroyHandler)(UpsrvUpdateChecker* handler);
  // Whether a system-software update of the level is needed, the title id
  // (at most 12 characters are read) naming the title or null; the mode
  // picks the update list (1: the cached one, else a fetched one).
  // *answer 1 when it is needed.  0 or a negative code.
  int32_t (*checkSystem)(UpsrvUpdateChecker* handler, int32_t level, int32_t mode, const char* titleId,
                         int32_t* answer);
};

// Null removes them.  The table must outlive every check.
void vykOzmManagerSetUpdateCheck(const VykOzmManagerUpdateCheck* calls);
// The installed table, or null.
const VykOzmManagerUpdateCheck* _vykOzmManagerGetUpdateCheck();

namespace vyk::ozm {
// The answer of a check while no table is installed: the update service's
// own code for a check it cannot run (it has not started).
constexpr int32_t kUpdateCheckNotRunning = code(0x80182502);
}  // namespace vyk::ozm
