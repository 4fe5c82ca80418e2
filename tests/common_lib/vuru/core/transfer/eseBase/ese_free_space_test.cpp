/*
 * Checks the free-space reading that the engine takes for its storage area, using an injected
 * reading instead of the real file system. SetUp installs fixedReading through free_space::use and
 * TearDown removes it, so each test controls the byte count and return code. The tests show that a
 * decimal reserve is subtracted with a floor of zero, and that a failed reading passes its code
 * through.
 */
#include <gtest/gtest.h>

#include <vector>

#include "common_lib/vuru/core/task/ese_result.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_file_ut.h"
#include "platform/vyk_kernel.h"
#include "support/free_space_double.h"

namespace {

using ese::EseFileUT;

// The injected reading: a fixed answer, and the path it was asked for.
struct Reading {
  int32_t rc = 0;
  uint64_t bytes = 0;
  std::string path;
};
Reading g_reading;

// The caller's value is written only on success, which is why available must keep its sentinel
// 12345 when rc fails.
int32_t fixedReading(const char* path, uint64_t* freeBytes) {
  g_reading.path = path;
  if (g_reading.rc == 0) *freeBytes = g_reading.bytes;
  return g_reading.rc;
}

class FreeSpace : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clears the rc, bytes and path left over from an earlier test.
    g_reading = Reading{};
    vyk::test::free_space::use(&fixedReading);
  }
  void TearDown() override { vyk::test::free_space::use(nullptr); }
};

TEST_F(FreeSpace, DecimalReserveAtItsBoundary) {
  struct Case {
    uint64_t free;
    uint64_t available;
    int32_t check;
  };
  // Example: 1073741824 minus the 1000000000 reserve gives 73741824. At exactly 1000000000 the
  // result is zero, so the check refuses.
  const std::vector<Case> cases = {
      {0, 0, ese::kEseErrNoFreeSpace},
      {999999999, 0, ese::kEseErrNoFreeSpace},
      {1000000000, 0, ese::kEseErrNoFreeSpace},
      {1000000001, 1, 0},
      {1073741824, 73741824, 0},  // 1 GiB leaves more than a binary reserve would
      {UINT64_MAX, UINT64_MAX - 1000000000, 0},
  };
  for (const Case& c : cases) {
    g_reading.bytes = c.free;
    uint64_t available = 12345;
    EXPECT_EQ(EseFileUT::getAvailableFreeSpace(&available), 0) << c.free;
    EXPECT_EQ(available, c.available) << c.free;
    EXPECT_EQ(EseFileUT::CheckUserFreeSpace(), c.check) << c.free;
  }
  EXPECT_EQ(g_reading.path, "/user/vuru");
}

TEST_F(FreeSpace, FailedReadings) {
  g_reading.rc = VYK_KERNEL_ERROR_EIO;
  uint64_t available = 12345;
  EXPECT_EQ(EseFileUT::getAvailableFreeSpace(&available), VYK_KERNEL_ERROR_EIO);
  EXPECT_EQ(available, 12345u);
  EXPECT_EQ(EseFileUT::CheckUserFreeSpace(), VYK_KERNEL_ERROR_EIO);
  // A reading that fails without a negative code still refuses new downloads.
  g_reading.rc = 5;
  EXPECT_EQ(EseFileUT::CheckUserFreeSpace(), ese::kEseErrNoFreeSpace);
}

}  // namespace
