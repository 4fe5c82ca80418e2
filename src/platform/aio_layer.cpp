/*
 * Maps the co-processor's asynchronous I/O calls onto the host's POSIX aio. Each call checks its
 * control block for null, calls the host function, and turns a host errno into a kernel result
 * code through the errno translation. A block is prepared, queued, then polled or waited on, and
 * its outcome is collected once.
 */
#include "platform/aio_layer.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "platform/bsd_abi.h"
#include "platform/vyk_kernel.h"

namespace {

// The host errno is first renumbered to the co-processor's, so that result codes carry only
// numbers its callers know.
int32_t hostError(int e) { return vykKernelError(vyk::bsd::errnoFromHost(e)); }

}  // namespace

void vykAioPrepare(VykAiocb* cb, int32_t fd, void* buffer, size_t length, int64_t offset) {
  // Zeroing the whole block first means every field the host reads but this call does not set
  // starts at 0.
  std::memset(cb, 0, sizeof(*cb));
  cb->aio_fildes = fd;
  cb->aio_offset = offset;
  cb->aio_buf = buffer;
  cb->aio_nbytes = length;
  cb->aio_reqprio = 0;
  cb->aio_sigevent.sigev_notify = SIGEV_NONE;
}

int32_t vykAioRead(VykAiocb* cb) {
  if (cb == nullptr) return VYK_KERNEL_ERROR_EINVAL;
  cb->aio_lio_opcode = LIO_READ;
  return aio_read(cb) == 0 ? 0 : hostError(errno);
}

int32_t vykAioWrite(VykAiocb* cb) {
  if (cb == nullptr) return VYK_KERNEL_ERROR_EINVAL;
  cb->aio_lio_opcode = LIO_WRITE;
  return aio_write(cb) == 0 ? 0 : hostError(errno);
}

int32_t vykAioFsync(int32_t kind, VykAiocb* cb) {
  if (cb == nullptr) return VYK_KERNEL_ERROR_EINVAL;
  cb->aio_sigevent.sigev_notify = SIGEV_NONE;
  // Any kind other than VYK_AIO_FSYNC_FULL synchronises data only.
  int op = kind == VYK_AIO_FSYNC_FULL ? O_SYNC : O_DSYNC;
  return aio_fsync(op, cb) == 0 ? 0 : hostError(errno);
}

int32_t vykAioError(const VykAiocb* cb) {
  if (cb == nullptr) return VYK_KERNEL_ERROR_EINVAL;
  int e = aio_error(cb);
  if (e == 0) return 0;
  // A negative answer means aio_error itself failed, so the reason is in errno rather than in the
  // return value.
  if (e < 0) return hostError(errno);
  // This gives 0x80020024, that is the base plus kEINPROGRESS (36), the same value as
  // VYK_AIO_ERROR_INPROGRESS.
  if (e == EINPROGRESS) return VYK_AIO_ERROR_INPROGRESS;
  return hostError(e);
}

int64_t vykAioReturn(VykAiocb* cb) {
  if (cb == nullptr) return VYK_KERNEL_ERROR_EINVAL;
  ssize_t n = aio_return(cb);
  if (n >= 0) return n;
  // The request's own error, when there is one, is preferred over the errno of the call.
  int e = aio_error(cb);
  return hostError(e > 0 ? e : errno);
}

int32_t vykAioSuspend(const VykAiocb* cb) {
  if (cb == nullptr) return VYK_KERNEL_ERROR_EINVAL;
  const struct aiocb* list[1] = {cb};
  // Interrupted or retryable waits are simply repeated. The loop ends as soon as aio_error stops
  // answering EINPROGRESS.
  while (aio_error(cb) == EINPROGRESS) {
    if (aio_suspend(list, 1, nullptr) != 0 && errno != EINTR && errno != EAGAIN)
      return hostError(errno);
  }
  return 0;
}

int32_t vykAioCancel(int32_t fd) {
  // A null block asks the host to cancel every request on the descriptor.
  switch (aio_cancel(fd, nullptr)) {
    case AIO_CANCELED: return VYK_AIO_CANCELED;
    case AIO_NOTCANCELED: return VYK_AIO_NOTCANCELED;
    case AIO_ALLDONE: return VYK_AIO_ALLDONE;
    default: return hostError(errno);
  }
}
