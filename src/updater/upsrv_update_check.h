// The update-service core's system-software check, as the online-service
// manager runs it (through the table the daemon installs) before it
// refreshes tokens: create a handle, check, destroy the handle.
#pragma once

#include "updater/upsrv_core.h"
