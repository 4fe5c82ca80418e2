#include "platform/bsd_abi.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>

namespace {

using namespace vyk::bsd;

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
  EXPECT_EQ(openFlagsFromHost(O_WRONLY | O_CREAT | O_TRUNC), 0x601);
  // Lock requests have no host meaning and are dropped, not misread.
  EXPECT_EQ(openFlagsToHost(kO_RDONLY | kO_EXLOCK), O_RDONLY);
}

TEST(BsdAbi, ShutdownSignalIsUsr2) {
  EXPECT_EQ(signalToHost(kSignalShutdown), SIGUSR2);
  EXPECT_EQ(signalToHost(15), SIGTERM);
}

}  // namespace
