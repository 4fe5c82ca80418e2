/*
 * Checks the translation between host numbering and the co-processor's BSD-style numbering for
 * errno values, open flags, signals, clock ids, fcntl commands, mmap and msync flags, and pthread
 * settings. Each test feeds known pairs to the to-host and from-host functions. A value with no
 * equivalent becomes -1, except errno, which falls back to kEIO.
 */
#include "platform/bsd_abi.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>

#include <ctime>

namespace {

using namespace vyk::bsd;

// Every pair is checked in both directions, so each table must round-trip. A host errno with no
// entry, such as 100000, becomes kEIO.
TEST(BsdAbi, ErrnoNumbersFollowTheCoProcessor) {
  struct Case {
    int host;
    int bsd;
  } cases[] = {
      {0, 0},           {ENOENT, 2},   {EINVAL, 22},       {EFAULT, 14},
      {EAGAIN, 35},     {EDEADLK, 11}, {EINPROGRESS, 36},  {ETIMEDOUT, 60},
      {ECONNREFUSED, 61}, {ENOSYS, 78}, {ENAMETOOLONG, 63}, {ENOTEMPTY, 66},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(errnoFromHost(c.host), c.bsd) << "host errno " << c.host;
    EXPECT_EQ(errnoToHost(c.bsd), c.host) << "bsd errno " << c.bsd;
  }
  EXPECT_EQ(errnoFromHost(100000), kEIO);
}

TEST(BsdAbi, OpenFlagsTranslateBothWays) {
  EXPECT_EQ(openFlagsToHost(0x601), O_WRONLY | O_CREAT | O_TRUNC);
  EXPECT_EQ(openFlagsToHost(0x0), O_RDONLY);
  EXPECT_EQ(openFlagsToHost(kO_RDWR | kO_APPEND | kO_EXCL | kO_CREAT),
            O_RDWR | O_APPEND | O_EXCL | O_CREAT);
  // The reverse gives back the same raw value, so these flags round-trip.
  EXPECT_EQ(openFlagsFromHost(O_WRONLY | O_CREAT | O_TRUNC), 0x601);
  // Lock requests have no host meaning and are dropped, not misread.
  EXPECT_EQ(openFlagsToHost(kO_RDONLY | kO_EXLOCK), O_RDONLY);
}

TEST(BsdAbi, ShutdownSignalIsUsr2) {
  EXPECT_EQ(signalToHost(kSignalShutdown), SIGUSR2);
  EXPECT_EQ(signalToHost(15), SIGTERM);
}

// Several BSD ids map onto one host clock, so clockFromHost returns one chosen id (4 for
// monotonic, 0 for realtime). Unknown non-negative ids give -1.
TEST(BsdAbi, ClockIdsTranslate) {
  struct Case {
    int bsd;
    int host;
  } cases[] = {
      {0, CLOCK_REALTIME},   {4, CLOCK_MONOTONIC},         {5, CLOCK_MONOTONIC},
      {9, CLOCK_REALTIME},   {12, CLOCK_MONOTONIC_COARSE}, {14, CLOCK_THREAD_CPUTIME_ID},
      {15, CLOCK_PROCESS_CPUTIME_ID}, {3, -1},             {6, -1}, {16, -1},
  };
  for (const auto& c : cases) EXPECT_EQ(clockToHost(c.bsd), c.host) << "clock " << c.bsd;
  EXPECT_EQ(clockFromHost(CLOCK_MONOTONIC), 4);
  EXPECT_EQ(clockFromHost(CLOCK_REALTIME), 0);
  EXPECT_EQ(clockToHost(-42), -42);  // the host's own CPU clocks pass
  // Ids 4 and 5 both map to the monotonic clock, but only 5 counts as an uptime clock.
  EXPECT_TRUE(isUptimeClock(5));
  EXPECT_FALSE(isUptimeClock(4));
  EXPECT_TRUE(isRealtimeClock(10));
  EXPECT_FALSE(isRealtimeClock(4));
}

TEST(BsdAbi, FcntlMmapAndMsyncNumbers) {
  EXPECT_EQ(fcntlCmdToHost(3), F_GETFL);
  EXPECT_EQ(fcntlCmdToHost(5), F_GETOWN);
  EXPECT_EQ(fcntlCmdToHost(6), F_SETOWN);
  EXPECT_EQ(fcntlCmdToHost(17), F_DUPFD_CLOEXEC);
  EXPECT_EQ(fcntlCmdToHost(11), -1);  // lock records take a pointer, not an integer
  EXPECT_EQ(mmapFlagsToHost(0x1000 | 0x0002), MAP_ANONYMOUS | MAP_PRIVATE);
  EXPECT_EQ(mmapFlagsToHost(0x0001 | 0x0010 | 0x0800), MAP_SHARED | MAP_FIXED);
  // A zero BSD msync flag word means a synchronous flush on the host.
  EXPECT_EQ(msyncFlagsToHost(0), MS_SYNC);
  EXPECT_EQ(msyncFlagsToHost(1), MS_ASYNC);
  EXPECT_EQ(msyncFlagsToHost(2), MS_SYNC | MS_INVALIDATE);
}

TEST(BsdAbi, ThreadNumbers) {
  EXPECT_EQ(mutexTypeToHost(1), PTHREAD_MUTEX_ERRORCHECK);
  EXPECT_EQ(mutexTypeToHost(2), PTHREAD_MUTEX_RECURSIVE);
  EXPECT_EQ(mutexTypeToHost(3), PTHREAD_MUTEX_NORMAL);
  // Mutex type 0 and cancel type 1 have no host equivalent and give -1.
  EXPECT_EQ(mutexTypeToHost(0), -1);
  EXPECT_EQ(mutexTypeFromHost(PTHREAD_MUTEX_RECURSIVE), 2);
  EXPECT_EQ(schedPolicyToHost(2), SCHED_OTHER);
  EXPECT_EQ(schedPolicyToHost(3), SCHED_RR);
  EXPECT_EQ(schedPolicyFromHost(SCHED_FIFO), 1);
  EXPECT_EQ(inheritSchedToHost(4), PTHREAD_INHERIT_SCHED);
  EXPECT_EQ(inheritSchedToHost(0), PTHREAD_EXPLICIT_SCHED);
  EXPECT_EQ(scopeToHost(2), PTHREAD_SCOPE_SYSTEM);
  EXPECT_EQ(cancelTypeToHost(2), PTHREAD_CANCEL_ASYNCHRONOUS);
  EXPECT_EQ(cancelTypeToHost(1), -1);
}

}  // namespace
