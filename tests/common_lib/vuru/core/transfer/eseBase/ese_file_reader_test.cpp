// The local-file reader: opening at an offset, positioned reads beside
// the running position, the "try again" retry with a reopen, and its
// answers for lengths, the end and the speed calls.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "common_lib/vuru/core/task/ese_heap.h"
#include "common_lib/vuru/core/task/ese_progress.h"
#include "common_lib/vuru/core/task/ese_result.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_buffer.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_reader.h"
#include "platform/vyk_kernel.h"
#include "support/data_root.h"
#include "support/file_call_hooks.h"

namespace {

namespace hooks = vyk::test::file_calls;
using ese::EseFileReader;

constexpr const char* kPath = "/user/reader/data.bin";
// The answer the reader gives once its EAGAIN retries run out, as the cases below expect.
constexpr int32_t kTryAgain = static_cast<int32_t>(0x80020023u);

// Cycles through 23 characters from the seed, so a slice shows its offset. A file from 'a' also
// differs at every byte from one from 'A'.
std::string pattern(size_t n, char seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i % 23);
  return s;
}

// g_waits counts the progress clock's sleeps, and g_onWait runs inside each one, letting a test
// change the file while the reader waits.
int g_waits = 0;
std::function<void()> g_onWait;

class EseFileReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ese::EseHeap::init(0x40000, "VykVuruHeap"), 0);
    data_ = pattern(1000, 'a');
    root_.write(kPath, data_);
    // The clock's sleep is swapped for a counter, so retries take no real time; each sleep must
    // ask for 100 ms. TearDown puts the saved one back.
    saved_ = ese::EseProgressClock::sleep;
    g_waits = 0;
    g_onWait = nullptr;
    ese::EseProgressClock::sleep = [](uint32_t ms) {
      EXPECT_EQ(ms, 100u);
      ++g_waits;
      if (g_onWait) g_onWait();
    };
    hooks::g_watched = "/user/reader";
  }
  void TearDown() override {
    hooks::disarm();
    ese::EseProgressClock::sleep = saved_;
    ese::EseHeap::term();
  }

  // A zero move from the current position reports where the reader is. If the seek fills nothing,
  // -7 is returned.
  static int64_t position(EseFileReader& r) {
    int64_t at = -7;
    EXPECT_EQ(r.seek(0, 1, &at), 0);
    return at;
  }

  vyk::test::TempRoot root_;
  std::string data_;
  void (*saved_)(uint32_t) = nullptr;
};

TEST_F(EseFileReaderTest, OpenSeeksOnlyForAPositiveOffset) {
  struct Case {
    int64_t offset;
    int64_t position;
  } cases[] = {{0, 0}, {10, 10}, {999, 999}, {-5, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    EseFileReader r(nullptr);
    ASSERT_EQ(r.open(kPath, c.offset), 0);
    EXPECT_EQ(position(r), c.position);
    char buf[4] = {};
    uint64_t n = 0;
    ASSERT_EQ(r.read(buf, sizeof buf, &n), 0);
    EXPECT_EQ(std::string(buf, n), data_.substr(static_cast<size_t>(c.position), 4));
  }
  EseFileReader r(nullptr);
  EXPECT_EQ(r.open(nullptr, 0), static_cast<int32_t>(0x80990004u));
  EXPECT_EQ(r.open("/user/reader/missing", 0), VYK_KERNEL_ERROR_ENOENT);
  // Opened by the constructor, or left closed when the file is missing.
  EseFileReader given(kPath, nullptr);
  EXPECT_EQ(position(given), 0);
  // The path constructor opens the file, while a missing path leaves the reader closed, so
  // getLength answers a negative code.
  EseFileReader none("/user/reader/missing", nullptr);
  uint64_t length = 0;
  EXPECT_LT(none.getLength(&length), 0);
}

TEST_F(EseFileReaderTest, PositionedReadsLeaveTheRunningPositionAlone) {
  EseFileReader r(nullptr);
  ASSERT_EQ(r.open(kPath), 0);
  char buf[8];
  uint64_t n = 0;
  ASSERT_EQ(r.read(buf, 5, &n), 0);
  ASSERT_EQ(n, 5u);
  // readOffset reads at 500 without moving the running position, which stays at 5.
  ASSERT_EQ(r.readOffset(buf, 8, 500, &n), 0);
  EXPECT_EQ(std::string(buf, n), data_.substr(500, 8));
  EXPECT_EQ(position(r), 5);
  // Only 4 bytes remain after offset 996 in a 1000-byte file, so n comes back 4.
  ASSERT_EQ(r.readOffset(buf, 8, 996, &n), 0);
  EXPECT_EQ(std::string(buf, n), data_.substr(996));  // short at the end
  ASSERT_EQ(r.read(buf, 3, &n), 0);
  EXPECT_EQ(std::string(buf, n), data_.substr(5, 3));
  // The buffer forms read the buffer's size.
  ese::EseBuffer b;
  ASSERT_EQ(b.resize(6), 0);
  // The buffer forms read the buffer's 6 bytes. readOffset reads from 10; read then goes on from
  // the running position 8 and leaves it at 14.
  ASSERT_EQ(r.readOffset(b, 10, &n), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b.begin()), n), data_.substr(10, 6));
  ASSERT_EQ(r.read(b, &n), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b.begin()), n), data_.substr(8, 6));
}

TEST_F(EseFileReaderTest, TryAgainIsRetriedWithAReopenByPath) {
  struct Case {
    int fails;
    int32_t result;
    bool counted;
  } cases[] = {{1, 0, true}, {59, 0, true}, {60, kTryAgain, false}, {200, kTryAgain, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fails);
    root_.write(kPath, data_);
    EseFileReader r(nullptr);
    ASSERT_EQ(r.open(kPath), 0);
    char buf[4];
    uint64_t n = 0;
    ASSERT_EQ(r.read(buf, 2, &n), 0);
    // While the reader waits, the file at its path is replaced: only a
    // reopen by path reads the new bytes.
    const std::string fresh = pattern(1000, 'A');
    // Each wait swaps a new file in at kPath by rename. The old descriptor still reads the old
    // bytes; only a reopen by path sees `fresh`.
    g_onWait = [&] {
      root_.write("/user/reader/fresh.bin", fresh);
      std::rename(root_.host("/user/reader/fresh.bin").c_str(), root_.host(kPath).c_str());
    };
    g_waits = 0;
    // Makes pread on data.bin fail with EAGAIN c.fails times, starting with the first call.
    hooks::arm({"pread", "data.bin", 1, hooks::Action::kFail, EAGAIN, c.fails});
    // 77 marks a count the call did not write.
    n = 77;
    EXPECT_EQ(r.readOffset(buf, 4, 100, &n), c.result);
    hooks::disarm();
    EXPECT_EQ(g_waits, std::min(c.fails, 60));
    if (c.counted) {
      EXPECT_EQ(n, 4u);
      EXPECT_EQ(std::string(buf, 4), fresh.substr(100, 4));
    } else {
      EXPECT_EQ(n, 77u);  // no count without data
    }
    // The reopen kept the position `read` goes on from.
    EXPECT_EQ(position(r), 2);
  }
  // Another error is not retried.
  EseFileReader r(nullptr);
  ASSERT_EQ(r.open(kPath), 0);
  g_waits = 0;
  hooks::arm({"pread", "data.bin", 1, hooks::Action::kFail, EIO, 1});
  char buf[4];
  uint64_t n = 0;
  // EIO is answered at once, without a single wait.
  EXPECT_EQ(r.readOffset(buf, 4, 0, &n), VYK_KERNEL_ERROR_EIO);
  EXPECT_EQ(g_waits, 0);
}

TEST_F(EseFileReaderTest, LengthEndAndSpeedCalls) {
  EseFileReader r(nullptr);
  uint64_t length = 0;
  char buf[600];
  uint64_t n = 0;
  // Never opened: no path to reopen by.
  EXPECT_LT(r.read(buf, 1, &n), 0);
  EXPECT_LT(r.readOffset(buf, 1, 0, &n), 0);
  ASSERT_EQ(r.open(kPath, 400), 0);
  ASSERT_EQ(r.getLength(&length), 0);
  EXPECT_EQ(length, 1000u);
  EXPECT_FALSE(r.isEof());
  EXPECT_EQ(position(r), 400);  // isEof puts the position back
  ASSERT_EQ(r.read(buf, sizeof buf, &n), 0);
  EXPECT_EQ(n, 600u);
  // 600 bytes from offset 400 reach exactly 1000, so isEof is now true and the next read gives 0.
  EXPECT_TRUE(r.isEof());
  ASSERT_EQ(r.read(buf, sizeof buf, &n), 0);
  EXPECT_EQ(n, 0u);
  // Both speed calls answer the same fixed error for this reader.
  EXPECT_EQ(r.SetFullSpeed(), static_cast<int32_t>(0x80990006u));
  EXPECT_EQ(r.SetDefaultSpeed(), static_cast<int32_t>(0x80990006u));
  EXPECT_EQ(r.close(), 0);
  // A second close still answers 0, and getLength fails again as it did before open.
  EXPECT_EQ(r.close(), 0);
  EXPECT_LT(r.getLength(&length), 0);
}

}  // namespace
