// The one lock every disc-copy bitmap of the process works under.
#pragma once

#include "common_lib/qib/mutex.h"

namespace ese {

qib::thread::Mutex& bdCopyBitmapMutex();

}  // namespace ese
