/*
 * Tests small kernel helpers: the IPC socket path builder, thread naming, errno mapping, the
 * software version record built from a registry integer, and the XOM init that loads the registry.
 * The version tests run inside a temporary data root owned by the fixture, so each loads its own
 * registry text.
 */
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "platform/vyk_kernel.h"
#include "platform/vyk_registry.h"
#include "support/data_root.h"
#include "support/registry_fixture.h"

namespace {

TEST(KernelIpcPath, NamesAreCutTo31AndCannotLeaveTheFolder) {
  struct {
    const char* name;
    int32_t result;
    const char* path;
  } cases[] = {
      {"vyk_sock", 0, "/system_tmp/vyk_sock"},
      {"", 0, "/system_tmp/"},
      {"0123456789012345678901234567890123456789", 0,
       "/system_tmp/0123456789012345678901234567890"},
      {"../etc/passwd", VYK_KERNEL_ERROR_EINVAL, nullptr},
      {"a/b", VYK_KERNEL_ERROR_EINVAL, nullptr},
      {"..", VYK_KERNEL_ERROR_EINVAL, nullptr},
      {"x..y", VYK_KERNEL_ERROR_EINVAL, nullptr},
  };
  // Names get "/system_tmp/" in front and are cut to 31 characters, so the 40-digit name ends at
  // "...890"; any "/" or ".." anywhere in the name, even inside "x..y", is refused.
  for (const auto& c : cases) {
    char out[VYK_KERNEL_IPC_PATH_SIZE];
    // The 'Z' fill makes a missing terminator or an unwritten buffer fail the string comparison.
    std::memset(out, 'Z', sizeof out);
    EXPECT_EQ(vykKernelGetIpcPath(c.name, out), c.result) << c.name;
    if (c.path != nullptr) {
      EXPECT_STREQ(out, c.path) << c.name;
    }
  }
  char out[VYK_KERNEL_IPC_PATH_SIZE];
  EXPECT_EQ(vykKernelGetIpcPath(nullptr, out), VYK_KERNEL_ERROR_EINVAL);
  EXPECT_EQ(vykKernelGetIpcPath("x", nullptr), VYK_KERNEL_ERROR_EINVAL);
}

TEST(KernelProcessName, LongNamesAreCutNotRefused) {
  std::string before;
  // The comm file of the calling thread, since the call names that thread.
  std::string commPath = "/proc/self/task/" + std::to_string(syscall(SYS_gettid)) + "/comm";
  std::getline(std::ifstream(commPath), before);
  EXPECT_EQ(vykKernelSetProcessName("VykXomCoreMainThreadName"), 0);
  std::string now;
  std::getline(std::ifstream(commPath), now);
  // Linux keeps 15 characters of a thread name, so the 24-character name is cut instead of
  // refused.
  EXPECT_EQ(now, "VykXomCoreMainT");
  EXPECT_EQ(vykKernelSetProcessName(nullptr), VYK_KERNEL_ERROR_EFAULT);
  // Restores the earlier name for later tests on this thread.
  vykKernelSetProcessName(before.c_str());
}

TEST(KernelError, MapsCoProcessorErrnoValues) {
  EXPECT_EQ(vykKernelError(0), 0);
  EXPECT_EQ(vykKernelError(2), VYK_KERNEL_ERROR_ENOENT);
  EXPECT_EQ(vykKernelError(60), VYK_KERNEL_ERROR_ETIMEDOUT);
  EXPECT_EQ(vykKernelError(14), VYK_KERNEL_ERROR_EFAULT);
}

class KernelSwVersion : public ::testing::Test {
 protected:
  vyk::test::TempRoot root;
};

TEST_F(KernelSwVersion, FormatsTheRegistryNumber) {
  vyk::test::loadRegistry("ec5ae324 int 0x05050000\n");
  VykKernelSystemSwVersion rec;
  std::memset(&rec, 0x7f, sizeof rec);
  rec.size = 36;
  ASSERT_EQ(vykKernelGetSystemSwVersion(&rec), 0);
  EXPECT_EQ(rec.size, 36u);  // left alone
  EXPECT_EQ(rec.number, 0x05050000u);
  // The top byte is printed two wide with a leading space, then the low 24 bits as two groups of
  // three hex digits: 0x05050000 gives " 5", "050" and "000".
  EXPECT_STREQ(rec.version, " 5.050.000");
  // Every byte after the text is zero, overwriting the 0x7f fill.
  for (size_t i = std::strlen(rec.version); i < sizeof rec.version; ++i)
    EXPECT_EQ(rec.version[i], '\0');

  vyk::test::loadRegistry("ec5ae324 int 0xff123abc\n");
  ASSERT_EQ(vykKernelGetSystemSwVersion(&rec), 0);
  EXPECT_STREQ(rec.version, "ff.123.abc");
}

TEST_F(KernelSwVersion, MissingKeyOrRecord) {
  vyk::test::loadRegistry("226d2dc4 int 3\n");
  VykKernelSystemSwVersion rec{};
  // A registry without the version key answers ENXIO.
  EXPECT_EQ(vykKernelGetSystemSwVersion(&rec), VYK_KERNEL_ERROR_ENXIO);
  EXPECT_EQ(vykKernelGetSystemSwVersion(nullptr), VYK_KERNEL_ERROR_EINVAL);
}

TEST_F(KernelSwVersion, XomInitLoadsTheRegistryAndNeverFails) {
  vyk::test::removeRegistryFile();
  EXPECT_EQ(vykKernelXomInit(), 0);  // a missing file is kept for the getters
  int32_t v = 0;
  // Without a file the key is absent, so the getter fails.
  EXPECT_NE(vykRegMgrGetInt(0xec5ae324, &v), 0);
  vyk::test::writeRegistryFile(vyk::test::encodeRegistry("ec5ae324 int 7\n"));
  // A second init reads the file written since, so each call loads again.
  EXPECT_EQ(vykKernelXomInit(), 0);
  EXPECT_EQ(vykRegMgrGetInt(0xec5ae324, &v), 0);
  EXPECT_EQ(v, 7);
}

}  // namespace
