/*
 * Tests the shutdown calls. Each one prints a line and appends a record of kind, wakeup cause,
 * size and hex data to /coproc/boot_requests under the data root, then asks the co-processor
 * simulator to act. The fixture sets VYK_COPROC_BOOT_RETURNS so booting the main SoC returns
 * instead of ending the process. The last test clears it in a child process to check the real
 * hand-over.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/coproc_sim.h"
#include "platform/vyk_kernel.h"
#include "support/data_root.h"

namespace {

class KernelShutdown : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("VYK_COPROC_BOOT_RETURNS", "1", 1);
    vyk::coproc::reset();
  }
  void TearDown() override {
    unsetenv("VYK_COPROC_BOOT_RETURNS");
    vyk::coproc::reset();
  }
  // Records accumulate in one file, so a test sees every request it made, oldest first.
  std::string records() const { return root.read("/coproc/boot_requests"); }

  vyk::test::TempRoot root;
};

// The pointer is printed as its low 32 bits, matching the address the call prints for the same
// buffer.
std::string bootLine(uint32_t cause, const void* data, int size) {
  char buf[128];
  std::snprintf(buf, sizeof buf, "[xom shutdown] boot MainSoC. (cause 0x%x, data 0x%08x %d byte)\n",
                cause, static_cast<unsigned>(reinterpret_cast<uintptr_t>(data)), size);
  return buf;
}

TEST_F(KernelShutdown, BootRequestIsRecordedWithItsSizeCutTo16Bits) {
  // The remote-download record: user id, then "add" in 32 zero-filled bytes.
  unsigned char data[36] = {0x01, 0x00, 0x00, 0x10, 'a', 'd', 'd'};
  testing::internal::CaptureStdout();
  // The size 0x10024 keeps only its low 16 bits, 0x0024 = 36, so exactly the 36 bytes of data are
  // dumped and passed on.
  EXPECT_EQ(vykKernelShutdownEx(VYK_KERNEL_SHUTDOWN_BOOT_MAIN, 0x10, 0x10024, data), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), bootLine(0x10, data, 36));
  std::string hex = "01000010616464";
  // The 7 written bytes, then 29 zero bytes at two hex digits each.
  hex += std::string(2 * (36 - 7), '0');
  EXPECT_EQ(records(), "kind=1 cause=0x10 size=36 data=" + hex + "\n");
  EXPECT_EQ(vyk::coproc::calls(), (std::vector<std::string>{"xom_reboot_alt_cpu cause=0x10 size=36"}));

  testing::internal::CaptureStdout();
  // The short form sends cause 0 with no data, appended after the first record.
  EXPECT_EQ(vykKernelShutdown(VYK_KERNEL_SHUTDOWN_BOOT_MAIN, 0), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), bootLine(0, nullptr, 0));
  EXPECT_EQ(records(), "kind=1 cause=0x10 size=36 data=" + hex + "\nkind=1 cause=0x0 size=0 data=\n");
}

TEST_F(KernelShutdown, OtherKindsAreRecordedAndNeverRebootTheHost) {
  struct {
    int32_t kind;
    const char* line;
    const char* record;
  } cases[] = {
      {VYK_KERNEL_SHUTDOWN_POWEROFF, "[xom shutdown] power-off XOM.\n",
       "kind=0 cause=0x0 size=0 data=\n"},
      {VYK_KERNEL_SHUTDOWN_REBOOT, "[xom shutdown] reboot XOM.\n", "kind=2 cause=0x0 size=0 data=\n"},
  };
  for (const auto& c : cases) {
    // Removing the folder empties the records so each case sees only its own.
    vyk::test::removeTree(root.host("/coproc"));
    testing::internal::CaptureStdout();
    // The wakeup cause 4 is not kept for these kinds; the records show cause 0x0.
    EXPECT_EQ(vykKernelShutdown(c.kind, 4), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
    EXPECT_EQ(records(), c.record);
  }
  vyk::test::removeTree(root.host("/coproc"));
  EXPECT_EQ(vykKernelReboot(0), 0);
  // Reboot(0) records a reboot and Reboot(0x4008) a power-off, in that order.
  EXPECT_EQ(vykKernelReboot(0x4008), 0);
  EXPECT_EQ(records(), "kind=2 cause=0x0 size=0 data=\nkind=0 cause=0x0 size=0 data=\n");
}

TEST_F(KernelShutdown, UnknownKindAndFailuresPrintTheErrorLine) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(vykKernelShutdown(3, 0x5), VYK_KERNEL_ERROR_EINVAL);
  // ret is the returned kernel error printed as 32-bit hex.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[xom shutdown] Error (howto=3, wakeup_cause=0x5, ret=0x80020016)\n");

  vyk::coproc::setFailure("xom_reboot_alt_cpu", 5);
  testing::internal::CaptureStdout();
  EXPECT_EQ(vykKernelShutdown(VYK_KERNEL_SHUTDOWN_BOOT_MAIN, 8), VYK_KERNEL_ERROR_EIO);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            bootLine(8, nullptr, 0) +
                "[xom shutdown] Error (howto=1, wakeup_cause=0x8, ret=0x80020005)\n");
  // For the reboot kind the failing step is named "reboot"; its errno 1 maps to EPERM.
  vyk::coproc::setFailure("reboot", 1);
  testing::internal::CaptureStdout();
  EXPECT_EQ(vykKernelShutdown(VYK_KERNEL_SHUTDOWN_REBOOT, 0), VYK_KERNEL_ERROR_EPERM);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[xom shutdown] reboot XOM.\n"
            "[xom shutdown] Error (howto=2, wakeup_cause=0x0, ret=0x80020001)\n");
  vyk::coproc::clearFailures();

  // A data size without data is a bad address, not a read through null.
  testing::internal::CaptureStdout();
  EXPECT_EQ(vykKernelShutdownEx(VYK_KERNEL_SHUTDOWN_BOOT_MAIN, 1, 4, nullptr),
            VYK_KERNEL_ERROR_EFAULT);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            bootLine(1, nullptr, 4) +
                "[xom shutdown] Error (howto=1, wakeup_cause=0x1, ret=0x8002000e)\n");
  // Refused and failed requests alike leave no record.
  EXPECT_EQ(records(), "");
}

TEST_F(KernelShutdown, HandOverEndsTheProcessWithStatusZero) {
  std::string out = root.host("/stdout.txt");
  uint32_t userId = 0x10000001;
  // The body runs in a child process; its stdout goes to a file so the parent can read the line
  // printed before the process ended.
  EXPECT_EXIT(
      {
        unsetenv("VYK_COPROC_BOOT_RETURNS");
        if (std::freopen(out.c_str(), "w", stdout) == nullptr) std::exit(9);
        vykKernelShutdownEx(VYK_KERNEL_SHUTDOWN_BOOT_MAIN, 4, 4, &userId);
        std::exit(3);  // not reached
      },
      ::testing::ExitedWithCode(0), "");
  // The 32-bit id is dumped byte by byte in its memory order.
  EXPECT_EQ(records(), "kind=1 cause=0x4 size=4 data=01000010\n");
  // The line printed just before the hand-over reached the output.
  EXPECT_EQ(root.read("/stdout.txt"), bootLine(4, &userId, 4));
}

}  // namespace
