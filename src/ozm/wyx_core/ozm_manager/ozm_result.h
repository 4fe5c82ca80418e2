// Result codes of the online-service manager: kept with the common library's.
#pragma once

#include "ozm/libsrc/ozm_common/ozmext/ozm_result.h"
