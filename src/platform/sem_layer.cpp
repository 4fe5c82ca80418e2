/*
 * Wraps host POSIX unnamed semaphores behind the opaque VykSem handle. vykSemInit allocates a
 * VykSemObject, and it stores the pointer through the handle only once sem_init succeeds. The
 * other calls reach the object through that handle, and vykSemDestroy frees it and nulls the
 * handle, so a second destroy fails with EINVAL. Host errno values are translated before they are
 * returned.
 */
#include "platform/sem_layer.h"

#include <semaphore.h>

#include <cerrno>
#include <new>

#include "platform/bsd_abi.h"
#include "platform/vyk_kernel.h"

struct VykSemObject {
  sem_t sem;
};

namespace {

int32_t hostError(int e) { return vykKernelError(vyk::bsd::errnoFromHost(e)); }

bool valid(const VykSem* sem) { return sem != nullptr && *sem != nullptr; }

}  // namespace

int32_t vykSemInit(VykSem* sem, uint32_t initial, const char*) {
  if (sem == nullptr) return VYK_KERNEL_ERROR_EINVAL;
  auto* obj = new (std::nothrow) VykSemObject;
  if (obj == nullptr) return VYK_KERNEL_ERROR_ENOMEM;
  if (sem_init(&obj->sem, 0, initial) != 0) {
    // errno is saved before delete, since freeing memory may overwrite it.
    int e = errno;
    delete obj;
    return hostError(e);
  }
  *sem = obj;
  return 0;
}

int32_t vykSemDestroy(VykSem* sem) {
  if (!valid(sem)) return VYK_KERNEL_ERROR_EINVAL;
  sem_destroy(&(*sem)->sem);
  delete *sem;
  *sem = nullptr;
  return 0;
}

int32_t vykSemWait(VykSem* sem) {
  if (!valid(sem)) return VYK_KERNEL_ERROR_EINVAL;
  // A wait cut short by a signal (EINTR) is retried rather than reported.
  while (sem_wait(&(*sem)->sem) != 0) {
    if (errno != EINTR) return hostError(errno);
  }
  return 0;
}

int32_t vykSemTrywait(VykSem* sem) {
  if (!valid(sem)) return VYK_KERNEL_ERROR_EINVAL;
  while (sem_trywait(&(*sem)->sem) != 0) {
    if (errno != EINTR) return hostError(errno);
  }
  return 0;
}

int32_t vykSemPost(VykSem* sem) {
  if (!valid(sem)) return VYK_KERNEL_ERROR_EINVAL;
  if (sem_post(&(*sem)->sem) != 0) return hostError(errno);
  return 0;
}
