/*
 * Tests small engine helpers. EseTimer's running state and whole-second elapsed time are checked,
 * and EseJob's name, cancel flag and Run/Finished calls through the base class. EseRtc's tick is
 * compared with its UTC clock turned back into a tick. EseRWLock's name is cut to 31 characters,
 * readers share the lock and a writer is kept out. Only the job test initialises the engine heap,
 * since the other helpers are used without it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "common_lib/vuru/core/task/ese_heap.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_job.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_rtc.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_rwlock.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_timer.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_ut.h"

namespace {

TEST(EseTimer, RunningStateAndWholeSeconds) {
  ese::EseTimer timer;
  EXPECT_FALSE(timer.isRunning());
  timer.start();
  EXPECT_TRUE(timer.isRunning());
  // Elapsed time is in whole seconds, so right after start it is 0.
  EXPECT_EQ(timer.getElapsedSec(), 0);
  timer.stop();
  EXPECT_FALSE(timer.isRunning());
  // 1100 ms, to be sure a full second passes.
  ese::EseUT::sleep(1100);
  // Measured against now, not against the stop time (0 seconds).
  EXPECT_GE(timer.getElapsedSec(), 1);
  timer.start();
  EXPECT_TRUE(timer.isRunning());
  // Starting again restarts the count from 0.
  EXPECT_EQ(timer.getElapsedSec(), 0);
}

class CountingJob : public ese::EseJob {
 public:
  using EseJob::EseJob;
  // Run returns -1 once canceled and 7 before, so the test can see the cancel through Run.
  int32_t Run() override { return IsCanceled() ? -1 : 7; }
  void Finished(int32_t result) override { finished = result; }
  int32_t finished = 0;
};

TEST(EseJob, NameCancelRunAndFinished) {
  ASSERT_EQ(ese::EseHeap::init(0x10000, "VykVuruHeap"), 0);
  {
    CountingJob job("VykVuruJobTruncate");
    EXPECT_EQ(job.name(), "VykVuruJobTruncate");
    EXPECT_FALSE(job.IsCanceled());
    ese::EseJob& base = job;
    // Called through the base reference, so the overrides are reached through virtual calls.
    base.Finished(base.Run());
    EXPECT_EQ(job.finished, 7);
    base.Cancel();
    EXPECT_TRUE(job.IsCanceled());
    EXPECT_EQ(base.Run(), -1);
    // A null name gives an empty name.
    CountingJob unnamed(nullptr);
    EXPECT_TRUE(unnamed.name().empty());
  }
  ese::EseHeap::term();
}

TEST(EseRtc, TickAndUtcClockAgree) {
  VykRtcTick tick = 0;
  ASSERT_EQ(ese::EseRtc::getCurrentTick(&tick), 0);
  VykRtcDateTime clock;
  std::memset(&clock, 0, sizeof(clock));
  ASSERT_EQ(ese::EseRtc::getCurrentClock(&clock), 0);
  // The clock is UTC: as a tick it lies right behind the tick read before.
  VykRtcTick fromClock = 0;
  ASSERT_EQ(vykRtcGetTick(&clock, &fromClock), 0);
  // Both bounds are in ticks: the tick from the clock may be up to 1000000 below the tick read
  // first, and must be less than 5000000 above it.
  EXPECT_GE(fromClock + 1000000, tick);
  EXPECT_LT(fromClock - tick, 5000000u);
  // A null output pointer gives a nonzero result.
  EXPECT_NE(ese::EseRtc::getCurrentTick(nullptr), 0);
}

TEST(EseRWLock, NameIsCutTo31Characters) {
  const std::string longName(40, 'n');
  ese::EseRWLock cut(longName.c_str());
  // 40 characters are cut to the first 31.
  EXPECT_EQ(std::string(cut.name()), longName.substr(0, 31));
  ese::EseRWLock unnamed(nullptr);
  EXPECT_STREQ(unnamed.name(), "");
  ese::EseRWLock exact("VykVuruEseParam");
  EXPECT_STREQ(exact.name(), "VykVuruEseParam");
}

TEST(EseRWLock, ReadersShareAndAWriterExcludes) {
  ese::EseRWLock lock("VykVuruEseParamLock");
  lock.readerLock();
  std::atomic<bool> secondReader{false};
  std::thread reader([&] {
    lock.readerLock();  // would hang if readers excluded each other
    secondReader = true;
    lock.readerUnlock();
  });
  reader.join();
  EXPECT_TRUE(secondReader);

  std::atomic<bool> writerIn{false};
  std::thread writer([&] {
    lock.writerLock();
    writerIn = true;
    lock.writerUnlock();
  });
  // 50 ms gives the writer time to try the lock while the reader still holds it.
  ese::EseUT::sleep(50);
  EXPECT_FALSE(writerIn);  // still held by the reader
  // Releasing the last reader lets the waiting writer in, so join returns.
  lock.readerUnlock();
  writer.join();
  EXPECT_TRUE(writerIn);
}

}  // namespace
