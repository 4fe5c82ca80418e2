// The clock notice: an eventfd that every change posts to and the waiter
// drains, so a notice between two waits is never lost.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <climits>
#include <cstdint>

#include "platform/kernel_internal.h"

namespace vyk::kernel {
namespace {

// Made once and kept for the process's life.
int noticeFd() {
  static const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  return fd;
}

}  // namespace

void clockNoticePost() {
  const int fd = noticeFd();
  if (fd < 0) return;
  const uint64_t one = 1;
  (void)!::write(fd, &one, sizeof one);
}

void clockNoticeWait(uint64_t timeoutUs) {
  const int fd = noticeFd();
  int ms = -1;
  if (timeoutUs != UINT64_MAX) {
    const uint64_t rounded = (timeoutUs + 999) / 1000;
    ms = rounded > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(rounded);
  }
  if (fd < 0) {
    // No descriptor: the time-out alone, never a spin.
    ::poll(nullptr, 0, ms < 0 || ms > 500 ? 500 : ms);
    return;
  }
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, ms) > 0) {
    uint64_t count = 0;
    (void)!::read(fd, &count, sizeof count);
  }
}

}  // namespace vyk::kernel
