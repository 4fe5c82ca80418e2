/*
 * Translates signal numbers and errno values between the co-processor's numbering and the host's,
 * then blocks, waits for or sends signals with sigprocmask, sigtimedwait and pthread_kill. Every
 * failure becomes 0x80020000 plus the translated errno, computed in mapped.
 */
#include "platform/signal_layer.h"

#include <pthread.h>

#include <cerrno>
#include <csignal>
#include <ctime>

#include "platform/bsd_abi.h"

namespace {
int32_t mapped(int hostErrno) {
  return static_cast<int32_t>(0x80020000u + static_cast<uint32_t>(vyk::bsd::errnoFromHost(hostErrno)));
}
}  // namespace

int32_t vykKernelBlockSignal(int32_t bsdSignal) {
  sigset_t set;
  sigemptyset(&set);
  if (sigaddset(&set, vyk::bsd::signalToHost(bsdSignal)) != 0) return mapped(errno);
  if (sigprocmask(SIG_BLOCK, &set, nullptr) != 0) return mapped(errno);
  return 0;
}

int32_t vykKernelWaitSignal(int32_t bsdSignal, uint32_t timeoutMs) {
  return vykKernelWaitSignals(bsdSignal, bsdSignal, timeoutMs);
}

int32_t vykKernelWaitSignals(int32_t first, int32_t second, uint32_t timeoutMs) {
  sigset_t set;
  sigemptyset(&set);
  const int hostFirst = vyk::bsd::signalToHost(first);
  const int hostSecond = vyk::bsd::signalToHost(second);
  if (sigaddset(&set, hostFirst) != 0 || sigaddset(&set, hostSecond) != 0) return mapped(errno);
  // Splits milliseconds into seconds and nanoseconds: 2500 ms gives 2 s and 500000000 ns.
  timespec ts{static_cast<time_t>(timeoutMs / 1000), static_cast<long>(timeoutMs % 1000) * 1000000L};
  int r = sigtimedwait(&set, nullptr, &ts);
  if (r == hostFirst) return first;
  if (r == hostSecond) return second;
  // EAGAIN (the time-out ran out) and EINTR both yield 0.
  if (r < 0 && errno != EAGAIN && errno != EINTR) return mapped(errno);
  return 0;
}

int32_t vykKernelSignalThread(VykPthread thread, int32_t bsdSignal) {
  // pthread_kill returns its error code rather than setting errno, so err itself is translated.
  const int err = pthread_kill(thread, vyk::bsd::signalToHost(bsdSignal));
  return err == 0 ? 0 : mapped(err);
}
