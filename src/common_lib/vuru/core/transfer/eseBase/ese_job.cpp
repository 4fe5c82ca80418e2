#include "common_lib/vuru/core/transfer/eseBase/ese_job.h"

#include <exception>

namespace ese {

EseJob::EseJob(const char* name) {
  if (name == nullptr) return;
  try {
    name_.assign(name);
  } catch (const std::exception&) {
    // Without room on the engine heap the job goes on unnamed.
  }
}

void EseJob::Cancel() { cancelled_.store(true, std::memory_order_relaxed); }

void EseJob::Finished(int32_t) {}

}  // namespace ese
