// The download actions by task sub type.
#pragma once

#include "common_lib/vuru/core/transfer/eseAct/ese_act_dl_basic.h"
#include "common_lib/vuru/core/transfer/eseAct/ese_act_dl_pkg.h"
