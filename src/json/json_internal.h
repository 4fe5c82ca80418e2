// Shared between the library's sources only.
#pragma once

#include "json/json.h"

namespace vyk::Json {

// The published init parameters, or null while the library is not initialised.
const InitParameter* initParameters();

}  // namespace vyk::Json
