/*
 * Drives vykKernelMount and vykKernelUmount through the co-processor simulator, which records
 * mount calls, keeps the mount table and can be told to fail a named call. Mounting a partition
 * gives a folder and a device node under the temporary data root. With VYK_COPROC_NO_DEVICES set,
 * tests make device nodes themselves and check the polling wait. The fixture resets the simulator
 * and clears that variable before and after each test, so injected failures and mounts do not
 * carry over. The iovec helpers the mount uses are checked on their own at the end.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "platform/coproc_sim.h"
#include "platform/vyk_kernel.h"
#include "support/data_root.h"

namespace {

using Clock = std::chrono::steady_clock;

// Times the calling thread has blocked so far.
long voluntarySwitches() {
  // Linux per-thread status; the value follows a label of 24 characters, and stol skips the spaces
  // after it. -1 means the line was not found.
  std::ifstream status("/proc/thread-self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
  return -1;
}

class KernelMount : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clears the simulator's mount table, recorded calls and injected failures left by an earlier
    // test.
    vyk::coproc::reset();
    unsetenv("VYK_COPROC_NO_DEVICES");
  }
  void TearDown() override {
    vyk::coproc::reset();
    unsetenv("VYK_COPROC_NO_DEVICES");
  }
  vyk::test::TempRoot root;
};

TEST_F(KernelMount, PartitionsAreFoldersUnderTheDataRoot) {
  VykKernelMountOptions wait = {30000, 0};
  ASSERT_EQ(vykKernelMount("ufs", "/user", VYK_KERNEL_MNT_PART_USER, VYK_KERNEL_MNT_RDONLY, &wait),
            0);
  ASSERT_EQ(vykKernelMount("ufs", "/xom_user", VYK_KERNEL_MNT_PART_XOM_USER, 0, &wait), 0);
  // The partition constants passed as the device make these nodes under the data root's /dev.
  EXPECT_TRUE(root.exists("/dev/da0x13.crypt"));
  EXPECT_TRUE(root.exists("/dev/da0x14.crypt"));
  EXPECT_TRUE(root.exists("/user"));
  EXPECT_TRUE(root.exists("/xom_user"));
  bool ro = false;
  // isMounted also reports through its pointer whether the mount is read-only.
  EXPECT_TRUE(vyk::coproc::isMounted("/user", &ro));
  EXPECT_TRUE(ro);
  EXPECT_TRUE(vyk::coproc::isMounted("/xom_user", &ro));
  EXPECT_FALSE(ro);
  // Mounting a mount point again is refused as busy.
  EXPECT_EQ(vykKernelMount("ufs", "/user", VYK_KERNEL_MNT_PART_USER, 1, nullptr),
            VYK_KERNEL_ERROR_EBUSY);

  EXPECT_EQ(vykKernelUmount("/user", 0), 0);
  EXPECT_FALSE(vyk::coproc::isMounted("/user"));
  // Unmounting what is no longer mounted answers EINVAL.
  EXPECT_EQ(vykKernelUmount("/user", 0), VYK_KERNEL_ERROR_EINVAL);
  EXPECT_EQ(vykKernelUmount(nullptr, 0), VYK_KERNEL_ERROR_EFAULT);
}

TEST_F(KernelMount, NullArgumentsAreRefusedWithTheirLine) {
  const char* args[][3] = {{nullptr, "/user", "/dev/x"}, {"ufs", nullptr, "/dev/x"},
                           {"ufs", "/user", nullptr}};
  for (const auto& a : args) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(vykKernelMount(a[0], a[1], a[2], 0, nullptr), VYK_KERNEL_ERROR_EINVAL);
    // Each of the three null arguments gives the same message and the same code.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[mount] Invalid parameter. (null pointer)\n");
  }
  // No null-argument case reached the simulator.
  EXPECT_TRUE(vyk::coproc::calls().empty());
}

TEST_F(KernelMount, NoWaitMountsAtOnce) {
  // With this set the mount makes no device node, so this test writes /dev/disk itself.
  setenv("VYK_COPROC_NO_DEVICES", "1", 1);
  root.write("/dev/disk", "");
  VykKernelMountOptions none = {0, 0};
  EXPECT_EQ(vykKernelMount("ufs", "/a", "/dev/disk", 0, &none), 0);
  EXPECT_EQ(vykKernelMount("ufs", "/b", "/dev/disk", 0, nullptr), 0);
  // Without a wait a missing node fails in the mount itself; had it polled
  // for the node, the answer would be the wait's time-out.
  for (const VykKernelMountOptions* options : {static_cast<const VykKernelMountOptions*>(&none),
                                               static_cast<const VykKernelMountOptions*>(nullptr)}) {
    // Both the zero wait and the absent options fail at once with ENOENT, and no mount folder is
    // made.
    EXPECT_EQ(vykKernelMount("ufs", "/c", "/dev/none", 0, options), VYK_KERNEL_ERROR_ENOENT);
    EXPECT_FALSE(root.exists("/c"));
  }
}

TEST_F(KernelMount, ANodeThatNeverAppearsTimesOutAfterFourLooks) {
  setenv("VYK_COPROC_NO_DEVICES", "1", 1);
  VykKernelMountOptions wait = {300, 0};
  auto start = Clock::now();
  // A wait of 300 runs out with ETIMEDOUT; the checks below bound it between 300 ms and one
  // second.
  EXPECT_EQ(vykKernelMount("ufs", "/user", VYK_KERNEL_MNT_PART_USER, 1, &wait),
            VYK_KERNEL_ERROR_ETIMEDOUT);
  auto took = Clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(300));
  EXPECT_LT(took, std::chrono::milliseconds(1000));
  EXPECT_FALSE(root.exists("/dev/da0x13.crypt"));
  EXPECT_TRUE(vyk::coproc::calls().empty());  // never mounted

  // Four looks with three sleeps of one period between them, not four:
  // the waiting thread blocks once per sleep, however busy the machine.
  int32_t result = 0;
  long blocks = -1;
  std::thread waiter([&] {
    const long before = voluntarySwitches();
    // 300000 in periods of 100000 gives looks at 0, 100000, 200000 and 300000: four looks, three
    // sleeps, and -1 when the node never shows.
    result = vykKerneWaitUntilExistDev("/dev/never", 300000, 100000);
    blocks = voluntarySwitches() - before;
  });
  waiter.join();
  EXPECT_EQ(result, -1);
  EXPECT_EQ(blocks, 3);
}

TEST_F(KernelMount, ANodeThatAppearsDuringTheWaitIsMounted) {
  setenv("VYK_COPROC_NO_DEVICES", "1", 1);
  std::thread maker([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    root.write("/dev/late", "");
  });
  auto start = Clock::now();
  // A wait far longer than the node's delay, so one that runs out shows
  // however busy the machine is.
  EXPECT_EQ(vykKerneWaitUntilExistDev("/dev/late", 60000000, 100000), 0);
  maker.join();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(30));
  // A zero wait on a missing node answers -1 at once.
  EXPECT_EQ(vykKerneWaitUntilExistDev("/dev/never", 0, 100000), -1);
}

TEST_F(KernelMount, InjectedMountFailureIsMapped) {
  // The injected 5 from nmount comes back as VYK_KERNEL_ERROR_EIO, and the failed mount leaves
  // nothing in the mount table.
  vyk::coproc::setFailure("nmount", 5);
  EXPECT_EQ(vykKernelMount("ufs", "/user", VYK_KERNEL_MNT_PART_USER, 1, nullptr),
            VYK_KERNEL_ERROR_EIO);
  EXPECT_FALSE(vyk::coproc::isMounted("/user"));
  vyk::coproc::clearFailures();
  // The same injection through the environment: unmount failing with 16 comes back as EBUSY until
  // the variable is removed.
  setenv("VYK_COPROC_FAIL", "unmount=16", 1);
  ASSERT_EQ(vykKernelMount("ufs", "/user", VYK_KERNEL_MNT_PART_USER, 1, nullptr), 0);
  EXPECT_EQ(vykKernelUmount("/user", 0), VYK_KERNEL_ERROR_EBUSY);
  unsetenv("VYK_COPROC_FAIL");
  EXPECT_EQ(vykKernelUmount("/user", 0), 0);
}

TEST(KernelIovec, BuildsPairsAndStopsAfterAFailure) {
  struct iovec* iov = nullptr;
  int32_t count = 0;
  vykKerneBuildIovec(&iov, &count, "fstype", "ufs", SIZE_MAX);
  vykKerneBuildIovec(&iov, &count, "flag", nullptr, SIZE_MAX);
  vykKerneBuildIovec(&iov, &count, "raw", "abcdef", 3);
  // Three calls give three name and value pairs, six entries.
  ASSERT_EQ(count, 6);
  EXPECT_STREQ(static_cast<const char*>(iov[0].iov_base), "fstype");
  // SIZE_MAX means take the string length plus its terminator: 7 for "fstype", 4 for "ufs".
  EXPECT_EQ(iov[0].iov_len, 7u);
  EXPECT_EQ(iov[1].iov_len, 4u);  // "ufs" and its terminator
  EXPECT_EQ(iov[3].iov_len, 0u);  // null value
  // An explicit length of 3 is used as given, without a terminator.
  EXPECT_EQ(iov[5].iov_len, 3u);
  vykKerneFreeIovec(iov, count);

  iov = nullptr;
  // A count of -1 marks an earlier failure; later builds add nothing and leave the array null.
  count = -1;
  vykKerneBuildIovec(&iov, &count, "fstype", "ufs", SIZE_MAX);
  EXPECT_EQ(count, -1);
  EXPECT_EQ(iov, nullptr);
}

}  // namespace
