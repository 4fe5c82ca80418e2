#include "platform/disk_holder.h"

#include <atomic>

namespace {

// Read by callers on any thread; written once at start.
std::atomic<const VykDiskHolderCalls*> g_calls{nullptr};

}  // namespace

void vykDiskHolderInstall(const VykDiskHolderCalls* calls) { g_calls.store(calls); }

int32_t vykDiskAcquire(const char* holder) {
  const VykDiskHolderCalls* calls = g_calls.load();
  return calls != nullptr ? calls->acquire(holder) : -1;
}

int32_t vykDiskRelease(const char* holder) {
  const VykDiskHolderCalls* calls = g_calls.load();
  return calls != nullptr ? calls->release(holder) : -1;
}
