// Result codes of the push client: kept with the common library's.
#pragma once

#include "ozm/libsrc/ozm_common/ozmext/ozm_result.h"
