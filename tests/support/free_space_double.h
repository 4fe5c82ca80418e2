// The engine's free-space reading for tests.  Include in exactly one source
// file of a test program: it defines the program's own
// EseFileUT::readFreeSpace in place of the engine's.  A reading given to
// use() answers instead of the file system; with none (use(nullptr)) the
// file system of the data root answers, as in the engine.
#pragma once

#include <sys/statvfs.h>

#include <atomic>
#include <cstdint>

#include "common_lib/vuru/core/transfer/eseBase/ese_file_ut.h"
#include "platform/fs_status.h"
#include "platform/vyk_kernel.h"

namespace vyk::test::free_space {

using Reading = int32_t (*)(const char* path, uint64_t* freeBytes);

inline std::atomic<Reading> g_reading{nullptr};

inline void use(Reading reading) { g_reading.store(reading); }

}  // namespace vyk::test::free_space

namespace ese {

int32_t EseFileUT::readFreeSpace(const char* path, uint64_t* freeBytes) {
  const vyk::test::free_space::Reading reading = vyk::test::free_space::g_reading.load();
  if (reading != nullptr) return reading(path, freeBytes);
  if (path == nullptr) return VYK_KERNEL_ERROR_EFAULT;
  struct statvfs st {};
  const int32_t rc = vykKernelStatvfs(path, &st);
  if (rc != 0) return rc;
  if (freeBytes != nullptr) *freeBytes = static_cast<uint64_t>(st.f_frsize) * static_cast<uint64_t>(st.f_bavail);
  return 0;
}

}  // namespace ese
