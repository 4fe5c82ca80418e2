// Memory wrappers: co-processor mmap and msync flags are translated
// (protection bits and mlockall flags agree on both systems).
#include <sys/mman.h>

#include "platform/kernel_internal.h"

#if defined(__SANITIZE_ADDRESS__)
#define VYK_KERNEL_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VYK_KERNEL_LSAN 1
#endif
#endif

#if defined(VYK_KERNEL_LSAN)
#include <sanitizer/lsan_interface.h>
#endif

using vyk::kernel::lastError;

int32_t vykKernelMmap(void* addr, size_t length, int32_t prot, int32_t flags, int32_t fd,
                      int64_t offset, void** mapped) {
  if (mapped == nullptr) return VYK_KERNEL_ERROR_EFAULT;
  void* p = ::mmap(addr, length, prot, vyk::bsd::mmapFlagsToHost(flags), fd, offset);
  if (p == MAP_FAILED) return lastError();
  *mapped = p;
  return 0;
}

int32_t vykKernelMprotect(void* addr, size_t length, int32_t prot) {
  return ::mprotect(addr, length, prot) < 0 ? lastError() : 0;
}

int32_t vykKernelMsync(void* addr, size_t length, int32_t flags) {
  return ::msync(addr, length, vyk::bsd::msyncFlagsToHost(flags)) < 0 ? lastError() : 0;
}

int32_t vykKernelMlock(const void* addr, size_t length) {
  return ::mlock(addr, length) < 0 ? lastError() : 0;
}

int32_t vykKernelMunlock(const void* addr, size_t length) {
  return ::munlock(addr, length) < 0 ? lastError() : 0;
}

int32_t vykKernelMunmap(void* addr, size_t length) {
  return ::munmap(addr, length) < 0 ? lastError() : 0;
}

int32_t vykKernelMlockall(int32_t flags) { return ::mlockall(flags) < 0 ? lastError() : 0; }

int32_t vykKernelMunlockall(void) { return ::munlockall() < 0 ? lastError() : 0; }

void* vykKernelZeroedBlockAlloc(size_t size) {
  if (size == 0) return nullptr;
  // Fresh anonymous pages are zero until written.
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
#if defined(VYK_KERNEL_LSAN)
  // Heaps laid over the block keep pointers to allocations made elsewhere;
  // the leak checker scans only memory it allocated unless told.
  __lsan_register_root_region(p, size);
#endif
  return p;
}

void vykKernelZeroedBlockFree(void* block, size_t size) {
  if (block == nullptr) return;
#if defined(VYK_KERNEL_LSAN)
  __lsan_unregister_root_region(block, size);
#endif
  ::munmap(block, size);
}
