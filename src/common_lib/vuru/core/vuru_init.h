// Start and stop of the transfer engine, as the daemon's module table
// calls them; the whole function interface comes with it.
#pragma once

#include "common_lib/vuru/core/vyk_vuru.h"
