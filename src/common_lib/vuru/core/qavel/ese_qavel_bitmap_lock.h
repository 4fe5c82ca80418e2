// The one lock every bitmap of the process works under.
#pragma once

#include "common_lib/qib/mutex.h"

namespace ese {

qib::thread::Mutex& bitmapMutex();

}  // namespace ese
