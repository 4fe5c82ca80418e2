#include "common_lib/vuru/core/vuru_init.h"

#include "common_lib/vuru/core/vuru_result.h"

// The engine is not part of this build yet: it never comes up.
int32_t vykVuruInit(const VykVuruInitParam*) { return vyk::vuru::kErrorNotInitialized; }

int32_t vykVuruTerm() { return vyk::vuru::kErrorNotInitialized; }
