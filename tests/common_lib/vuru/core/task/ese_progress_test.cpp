// Remaining-time meters, the task's progress image, the stored progress,
// the bandwidth meter and the wait for an IP address.
#include <deque>

#include "common_lib/vuru/core/task/ese_net_check.h"
#include "common_lib/vuru/core/task/ese_system_logger.h"
#include "net/vyk_net_ctl.h"
#include "task_fixture.h"

// Connection control's state, scripted by the tests.
namespace {
// Each test assigns a fresh queue. It must hold at least one state whenever the fake reads with no
// error set, because front() is taken without a check.
std::deque<int32_t> g_states;  // the last one repeats
// When nonzero, the fake returns this code without writing the state or touching the queue, but
// the read is still counted.
int32_t g_stateError = 0;
// Counts every call, failing ones included. The wait test compares it with the number of polls
// each case should make.
int g_stateReads = 0;
}  // namespace

// Fake state read: counts the call, answers the scripted error if one is set, otherwise hands out
// the front state and returns 0.
int32_t vykNetCtlGetStateJaq(int32_t* state) {
  ++g_stateReads;
  if (g_stateError != 0) return g_stateError;
  *state = g_states.front();
  // Popping only while more than one state remains makes {3} answer 3 on every read, and {2, 2, 0}
  // end on 0 for good.
  if (g_states.size() > 1) g_states.pop_front();
  return 0;
}

// Its neighbour in connection control, which the engine's HTTP layer links;
// connection control is not started here.
int32_t vykNetCtlGetInfoJaq(int32_t, void*) { return VYK_NET_CTL_ERROR_NOT_INITIALIZED; }
// And its connection events, which the push controller and the update
// scheduler register for.
int32_t vykNetCtlRegisterCallbackJaq(VykNetCtlCallback, void*, int32_t*) { return VYK_NET_CTL_ERROR_NOT_INITIALIZED; }
int32_t vykNetCtlUnregisterCallbackJaq(int32_t) { return VYK_NET_CTL_ERROR_NOT_INITIALIZED; }

namespace vyk::test {
namespace {

using ese::EseRestTime;
using ese::EseTaskProgressEx;

// Fake time-stamp counter moved by hand. With the fake frequency of 1,000,000, one tick is one
// microsecond, so adding 1,000,000 advances one second.
uint64_t g_tsc = 0;
uint64_t fakeTsc() { return g_tsc; }
uint64_t fakeFrequency() { return 1000000; }

// Swaps the progress clock's counter and frequency hooks for the fakes for each test, so every
// meter and task here measures time only as the tests move g_tsc.
class ProgressTest : public TaskTest {
 protected:
  void SetUp() override {
    TaskTest::SetUp();
    // The real hooks are saved before the swap so TearDown can put them back. Tests run later
    // would otherwise keep reading the fake counter.
    savedTsc_ = ese::EseProgressClock::readTsc;
    savedFreq_ = ese::EseProgressClock::getTscFrequency;
    ese::EseProgressClock::readTsc = fakeTsc;
    ese::EseProgressClock::getTscFrequency = fakeFrequency;
    // Every test starts at tick 1000, and the worked times below count from that value.
    g_tsc = 1000;
  }
  void TearDown() override {
    // Hooks are restored before the base teardown, the reverse of SetUp's order.
    ese::EseProgressClock::readTsc = savedTsc_;
    ese::EseProgressClock::getTscFrequency = savedFreq_;
    TaskTest::TearDown();
  }
  uint64_t (*savedTsc_)() = nullptr;
  uint64_t (*savedFreq_)() = nullptr;
};

TEST_F(ProgressTest, MeterFiresAfterIntervalAndEstimates) {
  EseRestTime m;
  // The meter starts at byte 1000 of 10000 and should report only once more than 500 ticks have
  // passed since the start.
  m.start(10000, 1000, 0, 500);
  g_tsc += 500;
  EXPECT_FALSE(m.run(2000));  // exactly the interval: not yet
  g_tsc += 1;
  EXPECT_TRUE(m.run(2000));   // 2000-1000 bytes in 501 us
  // The rate is measured from the start position: 3000 - 1000 = 2000 bytes in one second gives
  // 2000 bytes per second. The 7000 bytes left take 3.5 s, truncated to 3.
  g_tsc = 1000 + 1000000;     // one second after the start
  EXPECT_TRUE(m.run(3000));
  EXPECT_EQ(m.getByteSec(), 2000u);
  EXPECT_EQ(m.getRestSec(), 3u);  // (10000 - 3000) / 2000

  // Each row leaves the estimate unknown, so the rest time reads all ones and the rate reads zero:
  // a length of zero or all ones, no bytes moved, or no ticks elapsed.
  struct Unknown { const char* name; uint64_t length, position; bool advance; };
  const Unknown unknown[] = {
      {"no length", 0, 500, true},
      {"length all ones", ~uint64_t{0}, 500, true},
      {"nothing transferred", 1000, 0, true},
      {"no ticks elapsed", 1000, 500, false},
  };
  for (const Unknown& u : unknown) {
    SCOPED_TRACE(u.name);
    EseRestTime k;
    // Starts at position 0 with a zero interval. The 100 added ticks exceed that interval, so only
    // the row's own gap keeps the estimate unknown.
    k.start(u.length, 0, 0, 0);
    if (u.advance) g_tsc += 100;
    k.run(u.position);
    EXPECT_EQ(k.getRestSec(), 0xFFFFFFFFu);
    EXPECT_EQ(k.getByteSec(), 0u);
  }
  // A length of 1 already counts as a known content length; 0 does not.
  EXPECT_TRUE(EseRestTime::isAvailableContentLength(1));
  EXPECT_FALSE(EseRestTime::isAvailableContentLength(0));
}

TEST_F(ProgressTest, TaskImageFollowsMeters) {
  ese::EseTask* t = restored<ese::EseTaskDownload>(0x40, baseRecord(1, 6, 2));
  // Two items; item 2 (index 1) progresses.
  t->transferStarted({4000000, 0, 5000000, 1000000, 1, 2});
  // Zero-initialised so no check passes on leftover values.
  VykVuruTaskProgress p{};
  t->getProgress(&p);
  EXPECT_EQ(p.itemNumber, 2u);
  EXPECT_EQ(p.itemCount, 2u);
  // Right after the start no interval has passed, so both rest times are still unknown.
  EXPECT_EQ(p.itemRestSec, 0xFFFFFFFFu);
  EXPECT_EQ(p.totalRestSec, 0xFFFFFFFFu);

  g_tsc += 100000;  // within the interval: the image keeps the old counts
  // The item has moved to 100,000 and the total to 1,100,000, yet the image keeps the counts from
  // the start report.
  t->transferProgressed({4000000, 100000, 5000000, 1100000, 1, 2});
  t->getProgress(&p);
  EXPECT_EQ(p.itemTransferred, 0u);
  EXPECT_EQ(p.totalTransferred, 1000000u);

  g_tsc = 1000 + 1000000;  // one second: 1,000,000 bytes per second
  // This report's count field is 3, but the image keeps the count of 2 from the start report.
  t->transferProgressed({4000000, 1000000, 5000000, 2000000, 1, 3});
  t->getProgress(&p);
  EXPECT_EQ(p.itemTransferred, 1000000u);
  EXPECT_EQ(p.totalTransferred, 2000000u);
  EXPECT_EQ(p.itemRestSec, 3u);   // (4,000,000 - 1,000,000) / 1,000,000
  EXPECT_EQ(p.totalRestSec, 3u);  // (5,000,000 - 2,000,000) / 1,000,000
  EXPECT_EQ(p.itemCount, 2u);     // the count is not taken from reports
  EXPECT_FALSE(t->isProgressFinish());

  // Another 0.6 s passes and both meters reach their lengths: the rest times drop to 0 and the
  // task reports its progress finished.
  g_tsc += 600000;
  t->transferProgressed({4000000, 4000000, 5000000, 5000000, 1, 2});
  t->getProgress(&p);
  EXPECT_EQ(p.itemRestSec, 0u);
  EXPECT_EQ(p.totalRestSec, 0u);
  EXPECT_TRUE(t->isProgressFinish());
  t->transferStopped();
  t->getProgress(&p);
  EXPECT_EQ(p.itemRestSec, 0xFFFFFFFFu);

  // Complete from the start, and a task of unknown length.
  t->transferStarted({10, 10, 10, 10, 0, 1});
  // A start report whose transferred bytes equal its lengths gives a rest time of 0 at once,
  // without waiting for an interval.
  t->getProgress(&p);
  EXPECT_EQ(p.totalRestSec, 0u);
  // With zero lengths, even after time passes and 500 bytes move, the total rest time stays
  // unknown.
  t->transferStarted({0, 0, 0, 0, 0, 1});
  g_tsc += 600000;
  t->transferProgressed({0, 500, 0, 500, 0, 1});
  t->getProgress(&p);
  EXPECT_EQ(p.totalRestSec, 0xFFFFFFFFu);
  ese::EseTask::Release(t);
}

// Counts each callback so the updater test can check that every report is forwarded, stored or
// not.
struct CountingProgress : ese::IEseTaskProgressListener {
  int started = 0, progressed = 0, ended = 0;
  void TransferStarted(const EseTaskProgressEx&) override { ++started; }
  void TransferProgressed(const EseTaskProgressEx&) override { ++progressed; }
  void TransferEnded(const EseTaskProgressEx&) override { ++ended; }
};

// The updater stores the total transferred under key 122 of record 0x41 only once it has grown at
// least 32 MiB past the last stored value, and stores it on every end.
TEST_F(ProgressTest, UpdaterStoresEvery32MiB) {
  constexpr uint64_t MiB = 1048576;
  ASSERT_EQ(writeRecord(0x41, baseRecord(1, 6)), 0);
  CountingProgress inner;
  ese::EseTaskProgressUpdater u(inner, 0x41);
  // Reports of 200 MiB in both lengths, with the item and total transferred both set to the given
  // amount, for item index 0.
  auto report = [](uint64_t total) { return EseTaskProgressEx{200 * MiB, total, 200 * MiB, total, 0, 1}; };
  // Reads key 122 back in whole MiB.
  auto stored = [&] {
    uint64_t v = 0;
    ese::EseParamExtraction::get(0x41, 122, v);
    return v / MiB;
  };
  u.TransferStarted(report(0));
  EXPECT_EQ(stored(), 0u);
  u.TransferProgressed(report(10 * MiB));
  EXPECT_EQ(stored(), 0u);
  u.TransferProgressed(report(40 * MiB));
  EXPECT_EQ(stored(), 40u);
  // 70 - 40 = 30 MiB, short of the 32 MiB step, so 40 stays stored.
  u.TransferProgressed(report(70 * MiB));
  EXPECT_EQ(stored(), 40u);
  u.TransferProgressed(report(20 * MiB));  // went back
  EXPECT_EQ(stored(), 40u);
  // 72 - 40 = 32 MiB reaches the step, so 72 is stored.
  u.TransferProgressed(report(72 * MiB));
  EXPECT_EQ(stored(), 72u);
  // The end report is stored although it is only 1 MiB past the last stored value.
  u.TransferEnded(report(73 * MiB));
  EXPECT_EQ(stored(), 73u);
  EXPECT_EQ(inner.started, 1);
  // All five progress reports reached the listener, including the backward one and those that were
  // not stored.
  EXPECT_EQ(inner.progressed, 5);
  EXPECT_EQ(inner.ended, 1);

  // A failed store keeps the old count; the listener still hears it.
  breakRecord(0x41);
  // The store fails on the broken record. lastStored stays at 73 MiB, and the listener still gets
  // the end report.
  u.TransferEnded(report(100 * MiB));
  EXPECT_EQ(u.lastStored(), 73 * MiB);
  EXPECT_EQ(inner.ended, 2);
}

// One call writes the total transferred to key 122, the total length to key 123, and the item's
// length and transferred bytes to the item's own keys.
TEST_F(ProgressTest, StoreProgressWritesFourKeysInOneCommit) {
  ASSERT_EQ(writeRecord(0x42, baseRecord(1, 6)), 0);
  // A second commit would flip the marker back and hide the change, so a differing marker rules
  // out zero or two switches.
  bool markerBefore = exists(0x42, "f0.pdb");
  ASSERT_EQ(ese::storeProgress(0x42, {11, 12, 13, 14, 2, 3}), 0);
  EXPECT_NE(exists(0x42, "f0.pdb"), markerBefore);  // exactly one generation switch
  uint64_t v = 0;
  ese::EseParamExtraction::get(0x42, 122, v); EXPECT_EQ(v, 14u);
  ese::EseParamExtraction::get(0x42, 123, v); EXPECT_EQ(v, 13u);
  // Per-item keys are 32 apart. Item index 2 adds 64, so key 5002 + 64 holds the item length 11
  // and key 5003 + 64 holds the transferred 12.
  ese::EseParamExtraction::get(0x42, 5002 + 64, v); EXPECT_EQ(v, 11u);
  ese::EseParamExtraction::get(0x42, 5003 + 64, v); EXPECT_EQ(v, 12u);
  breakRecord(0x42);
  // On a broken record the store answers a negative code.
  EXPECT_LT(ese::storeProgress(0x42, {1, 1, 1, 1, 0, 1}), 0);
}

// kbps(bytes, seconds): 1,000,000 bytes in 2 s is 500,000 bytes/s, which is 4,000,000 bit/s, or
// 4000 kbps. 100 bytes in 1 s is 800 bit/s, truncated to 0. Zero seconds gives 0.
TEST(BandwidthTest, Kbps) {
  using B = ese::EseSystemLogger::Bandwidth;
  EXPECT_EQ(B::kbps(1000000, 2), 4000u);
  EXPECT_EQ(B::kbps(100, 1), 0u);
  EXPECT_EQ(B::kbps(0, 5), 0u);
  EXPECT_EQ(B::kbps(1000, 0), 0u);
  B b;
  b.StartLog();
  b.TransferLog(5000);
  b.EndLog();
  EXPECT_EQ(b.GetKbps(), 0u);  // no whole second passed
  EXPECT_EQ(ese::EseSystemLogger::ReportDownloadError(-1, 6), 0);
}

// A cancel whose state is whatever the test puts in flag.
struct FlagCancel : ese::EseCancel {
  bool flag = false;
  bool IsCanceled() const override { return flag; }
};

// The rows show the rules. Disconnected polls use up the time-out, one per poll. Obtaining polls
// (state 2) do not count. Zero or negative time-outs read nothing, except -1, which waits without
// limit. A state-read error is returned after one read.
TEST_F(ProgressTest, WaitIpObtained) {
  struct Case {
    const char* name;
    std::deque<int32_t> states;
    int32_t error;
    int32_t timeout;
    int32_t result;
    int reads;
  };
  // The code expected when the wait runs out without an address.
  const int32_t kNoIp = static_cast<int32_t>(0x80990045u);
  const Case cases[] = {
      {"obtained at once", {3}, 0, 5, 0, 1},
      {"disconnected times out after five polls", {0}, 0, 5, kNoIp, 5},
      {"obtaining does not count", {2, 2, 2, 2, 2, 2, 2, 1, 3}, 0, 2, 0, 9},
      {"obtaining then down", {2, 2, 2, 0}, 0, 1, kNoIp, 4},
      {"zero time-out reads nothing", {3}, 0, 0, kNoIp, 0},
      {"negative time-out", {3}, 0, -2, kNoIp, 0},
      {"no limit", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3}, 0, -1, 0, 11},
      {"state error", {3}, static_cast<int32_t>(0x80412181u), 5, static_cast<int32_t>(0x80412181u), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_states = c.states;
    g_stateError = c.error;
    g_stateReads = 0;
    // No cancel object is given in the table cases.
    EXPECT_EQ(ese::util::EseNetCheck::waitIpObtained(nullptr, c.timeout), c.result);
    EXPECT_EQ(g_stateReads, c.reads);
  }
  g_stateError = 0;
  FlagCancel cancel;
  cancel.flag = true;
  g_states = {0};
  g_stateReads = 0;
  // A cancel already set returns before any state read.
  EXPECT_EQ(ese::util::EseNetCheck::waitIpObtained(&cancel, -1), static_cast<int32_t>(0x8099000Bu));
  EXPECT_EQ(g_stateReads, 0);
  // Replaces the sleep hook. Each sleep adds its milliseconds, and once 3000 ms have been slept
  // the state switches to obtained.
  s_slept = 0;
  g_states = {2};
  ese::EseProgressClock::sleep = [](uint32_t ms) {
    s_slept += ms;
    if (s_slept >= 3000) g_states = {3};
  };
  FlagCancel open;
  // With a time-out of 1 and the state stuck at obtaining, no poll uses up the time-out. The loop
  // keeps sleeping until the fake sleep switches the state, then returns 0.
  EXPECT_EQ(ese::util::EseNetCheck::waitIpObtained(&open, 1), 0);
}

}  // namespace
}  // namespace vyk::test
