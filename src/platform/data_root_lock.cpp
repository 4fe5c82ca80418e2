// One daemon per data root: an exclusive lock on the root directory, held
// until the process ends (the descriptor is never closed), so a second
// daemon or scripts/run.sh can see the root is in use; and what the daemon
// creates there is its owner's alone.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/data_root.h"
#include "platform/kernel_internal.h"
#include "platform/vyk_kernel.h"

namespace vyk::platform {

int32_t lockDataRoot() {
  const std::string root = dataRoot();
  const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return vyk::kernel::lastError();
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int32_t rc = vyk::kernel::lastError();
    ::close(fd);
    return rc;
  }
  return 0;
}

void ownerOnlyNewFiles() { ::umask(077); }

}  // namespace vyk::platform
