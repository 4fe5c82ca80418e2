// Update tasks: the phase rule over every pair of phases, start, update,
// cancel and the waits they end, the handler table, both progress forms,
// the mapping of the engine's transfer progress, and the feature-list
// address built from its settings.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include "updater/update/update_task.h"
#include "updater/updater_result.h"

namespace {

using namespace vyk::Updater::Update;
using vyk::updater::kErrorBusy;
using vyk::updater::kErrorCancelled;
using vyk::updater::kErrorInvalidArgument;
using vyk::updater::kErrorInvalidParam;
using vyk::updater::kErrorInvalidState;
using vyk::updater::kErrorNotSupported;

// Builds a system-update description with one 100-byte item. Any test that needs Start,
// Downloading or a wait to see a described task uses it.
DownloadTask description() {
  DownloadTask d(VYK_VURU_TASK_SUB_TYPE_SYSTEM_UPDATE, 0, "01.60", "");
  d.AddItem(DownloadItem("http://cdn.invalid/u.pup", "/update/u.pup", 100, 0x01600000, 0));
  return d;
}

// Walks a fresh task up the phases one by one.
void walkTo(Task& task, TaskPhase phase) {
  // changePhase is only ever called with the task locked, here and in the phase-rule test. The
  // loop starts at Started because a fresh task is already in Created. Each step must be the
  // direct successor, or the rule rejects it.
  task.Lock();
  for (int p = Started; p <= phase; ++p) ASSERT_EQ(task.changePhase(static_cast<TaskPhase>(p)), 0) << p;
  task.Unlock();
}

// Tries every source phase against every target from -1 to one past TaskPhaseEnd, so out-of-range
// targets are covered as well as real ones.
TEST(UpdateTaskTest, PhaseChangesFollowTheirOrderOrGoToFatalError) {
  for (int from = Created; from <= FatalError; ++from) {
    for (int to = -1; to <= TaskPhaseEnd + 1; ++to) {
      Task task;
      task.SetPhase(static_cast<TaskPhase>(from));
      // A change is allowed only to the next phase within Started..WaitingForReboot, or to
      // FatalError from anywhere, including from FatalError itself. For example, Created to
      // Started passes. GettingMetadata to WaitingForEula fails because it skips ImageWriting.
      const bool allowed = (to >= Started && to <= WaitingForReboot && to == from + 1) || to == FatalError;
      task.Lock();
      const int32_t rc = task.changePhase(static_cast<TaskPhase>(to));
      task.Unlock();
      EXPECT_EQ(rc, allowed ? 0 : kErrorInvalidParam) << from << "->" << to;
      EXPECT_EQ(task.GetPhase(), allowed ? to : from) << from << "->" << to;
      // The progress record of the phase being left is set to 1.0 on an accepted change. A
      // rejected change leaves it at its initial 0.
      VykUpsrvUpdateProgressParams left{};
      ASSERT_EQ(task.GetProgress(from, &left), 0);
      if (from == ImageWriting) continue;  // its record is never handed out
      EXPECT_EQ(left.progress, allowed ? 1.0f : 0.0f) << from << "->" << to;
      // Only an accepted change records the phase left as the previous phase.
      if (allowed) {
        EXPECT_EQ(task.GetPreviousPhase(), from);
      }
    }
  }
}

// Start needs a description and phase Created. DoUpdate needs phase WaitingForUpdate. Each refuses
// with kErrorInvalidState otherwise.
TEST(UpdateTaskTest, StartDoUpdateAndCancel) {
  Task bare;
  EXPECT_EQ(bare.Start(), kErrorInvalidState);  // no description

  Task task(4);
  ASSERT_EQ(task.SetDownloadTask(description()), 0);
  ASSERT_EQ(task.Start(), 0);
  EXPECT_EQ(task.GetPhase(), Started);
  EXPECT_EQ(task.GetPreviousPhase(), Created);
  // After Start, the record kept for Created reads as complete: progress 1.0, with no remaining
  // time and no size.
  VykUpsrvUpdateProgressParams record{};
  ASSERT_EQ(task.GetProgress(Created, &record), 0);
  EXPECT_EQ(record.progress, 1.0f);
  EXPECT_EQ(record.remainingSec, 0u);
  EXPECT_EQ(record.totalSize, 0u);
  EXPECT_EQ(task.Start(), kErrorInvalidState);  // not in phase 0 any more
  EXPECT_EQ(task.DoUpdate(), kErrorInvalidState);

  // walkTo reaches WaitingForUpdate without a description, so DoUpdate does not require one. It
  // moves the task one step on, to ChangingUpdateMode.
  Task waiting;
  walkTo(waiting, WaitingForUpdate);
  ASSERT_EQ(waiting.DoUpdate(), 0);
  EXPECT_EQ(waiting.GetPhase(), ChangingUpdateMode);
  ASSERT_EQ(waiting.GetProgress(WaitingForUpdate, &record), 0);
  EXPECT_EQ(record.progress, 1.0f);
  EXPECT_EQ(waiting.DoUpdate(), kErrorInvalidState);

  // WaitingForEula is not accepted by DoUpdate even though it comes just before WaitingForUpdate.
  Task eula;
  eula.SetPhase(WaitingForEula);  // as restored
  EXPECT_EQ(eula.DoUpdate(), kErrorInvalidState);

  // Cancel can be repeated and returns 0 each time. A cancelled Start returns kErrorCancelled and
  // leaves the phase at Created.
  Task cancelled;
  ASSERT_EQ(cancelled.SetDownloadTask(description()), 0);
  EXPECT_EQ(cancelled.Cancel(), 0);
  EXPECT_EQ(cancelled.Cancel(), 0);
  EXPECT_TRUE(cancelled.IsCancelled());
  EXPECT_EQ(cancelled.Start(), kErrorCancelled);
  EXPECT_EQ(cancelled.GetPhase(), Created);
  // DoUpdate also refuses a cancelled task, even one in the phase it otherwise accepts.
  Task cancelledWaiting;
  walkTo(cancelledWaiting, WaitingForUpdate);
  cancelledWaiting.Cancel();
  EXPECT_EQ(cancelledWaiting.DoUpdate(), kErrorCancelled);
}

// All three EULA calls refuse without writing their outputs, so `required` and `eula` keep the
// values set before the calls.
TEST(UpdateTaskTest, TheEulaIsNotSupported) {
  Task task;
  bool required = true;
  std::string eula = "kept";
  EXPECT_EQ(task.IsEulaReuired(&required), kErrorNotSupported);
  EXPECT_EQ(task.GetEula(&eula), kErrorNotSupported);
  EXPECT_EQ(task.AcceptEula(), kErrorNotSupported);
  EXPECT_TRUE(required);
  EXPECT_EQ(eula, "kept");
}

// A wait on another thread ends only through the task's own signal.
TEST(UpdateTaskTest, WaitsEndWhenTheTaskMovesOnOrIsCancelled) {
  {
    Task task;
    // DoTask runs on its own thread and blocks. The 50 ms check shows that Start's phase change
    // does not end it.
    auto done = std::async(std::launch::async, [&] { return task.DoTask(); });
    // Phase changes do not end DoTask; only the cancel does.
    ASSERT_EQ(task.SetDownloadTask(description()), 0);
    ASSERT_EQ(task.Start(), 0);
    EXPECT_EQ(done.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    task.Cancel();
    EXPECT_EQ(done.get(), kErrorCancelled);
  }
  {
    Task task;
    ASSERT_EQ(task.SetDownloadTask(description()), 0);
    // The handler for Created waits for the phase to move on, so Start ends it and it returns 0.
    auto created = std::async(std::launch::async, [&] { return task.process(Created); });
    ASSERT_EQ(task.Start(), 0);
    EXPECT_EQ(created.get(), 0);
  }
  // Each of these handlers blocks until cancelled. It then returns kErrorCancelled without
  // changing the phase.
  const TaskPhase waits[] = {Created, WaitingForReboot, FatalError, Downloading};
  for (TaskPhase phase : waits) {
    Task task;
    ASSERT_EQ(task.SetDownloadTask(description()), 0);
    task.SetPhase(phase);
    auto handler = std::async(std::launch::async, [&] { return task.process(phase); });
    task.Cancel();
    EXPECT_EQ(handler.get(), kErrorCancelled) << phase;
    EXPECT_EQ(task.GetPhase(), phase);
  }
}

TEST(UpdateTaskTest, HandlerTable) {
  // The handlers from GettingMetadata to ChangingUpdateMode return 0 at once, even on a bare task
  // with no description.
  for (int phase = GettingMetadata; phase <= ChangingUpdateMode; ++phase) {
    Task task;
    EXPECT_EQ(task.process(phase), 0) << phase;
  }
  Task task;
  // Phases with no handler, including TaskPhaseEnd and values above or below the range, give
  // kErrorBusy rather than an argument error.
  const int32_t none[] = {TaskPhaseEnd, 11, -1};
  for (int32_t p : none) EXPECT_EQ(task.process(p), kErrorBusy) << p;
  // Started: cancelled first, then no description.
  Task cancelled;
  cancelled.Cancel();
  EXPECT_EQ(cancelled.process(Started), kErrorCancelled);
  EXPECT_EQ(task.process(Started), kErrorInvalidState);
  // Downloading without a description.
  task.SetPhase(Downloading);
  EXPECT_EQ(task.process(Downloading), kErrorInvalidState);
}

// In the whole-task form, progress depends only on the current phase and remainingSec is always
// zeroed. The byte counts keep the caller's values except in Downloading.
TEST(UpdateTaskTest, ProgressByPhase) {
  const struct {
    TaskPhase phase;
    float progress;
  } cases[] = {
      {Created, 0.0f},         {Started, 0.0f},           {Downloading, 0.0f},   {GettingMetadata, 1.0f},
      {ImageWriting, 0.0f},    {WaitingForEula, 1.0f},    {WaitingForUpdate, 1.0f},
      {ChangingUpdateMode, 1.0f}, {WaitingForReboot, 1.0f}, {FatalError, 0.0f},
  };
  for (const auto& c : cases) {
    Task task;
    ASSERT_EQ(task.SetDownloadTask(description()), 0);
    task.SetPhase(c.phase);
    // Fields in order are progress, remainingSec, transferredSize and totalSize. Seeding them with
    // 0.5, 77, 11 and 22 shows which ones each phase overwrites.
    VykUpsrvUpdateProgressParams record{0.5f, 77, 11, 22};
    ASSERT_EQ(task.GetProgress(&record), 0) << c.phase;
    EXPECT_EQ(record.progress, c.progress) << c.phase;
    EXPECT_EQ(record.remainingSec, 0u) << c.phase;
    // Only the download part writes the byte counts (the engine's record
    // of a download the main processor runs is empty: zero).
    EXPECT_EQ(record.transferredSize, c.phase == Downloading ? 0u : 11u) << c.phase;
    EXPECT_EQ(record.totalSize, c.phase == Downloading ? 0u : 22u) << c.phase;
  }
  Task task;
  // A null record is checked first. Downloading then needs a description to ask the engine for
  // transfer progress.
  EXPECT_EQ(task.GetProgress(nullptr), kErrorInvalidArgument);
  task.SetPhase(Downloading);
  VykUpsrvUpdateProgressParams record{};
  EXPECT_EQ(task.GetProgress(&record), kErrorInvalidState);  // no description

  // The per-phase form.
  EXPECT_EQ(task.GetProgress(Created, nullptr), kErrorInvalidArgument);
  // The per-phase form accepts only phase numbers 0 to 9. -1, 10 and 11 are rejected.
  for (int32_t bad : {-1, 10, 11}) EXPECT_EQ(task.GetProgress(bad, &record), kErrorInvalidArgument) << bad;
  // ImageWriting's record is never written back, so the caller's 0.25 and 7 come back unchanged.
  VykUpsrvUpdateProgressParams old{0.25f, 5, 6, 7};
  ASSERT_EQ(task.GetProgress(ImageWriting, &old), 0);
  EXPECT_EQ(old.progress, 0.25f);
  EXPECT_EQ(old.totalSize, 7u);
  // By contrast, the Downloading form copies the task's stored record over every field.
  VykUpsrvUpdateProgressParams stored{0.25f, 5, 6, 7};
  ASSERT_EQ(task.GetProgress(Downloading, &stored), 0);  // never left phase 2: all zero
  EXPECT_EQ(stored.progress, 0.0f);
  EXPECT_EQ(stored.remainingSec, 0u);
  EXPECT_EQ(stored.transferredSize, 0u);
  EXPECT_EQ(stored.totalSize, 0u);
}

// Packs the engine status word: state in bits 0–1, run state from bit 2, and a fixed 5 from bit 5
// so the other bits are not zero. The 42 lets the test check that remaining seconds are copied.
VykVuruTaskProgress transfer(uint32_t state, uint32_t runState, uint64_t done, uint64_t total, int32_t error = 0) {
  VykVuruTaskProgress p{};
  p.status = state | (runState << 2) | (5u << 5);
  p.error = error;
  p.totalLength = total;
  p.totalTransferred = done;
  p.totalRestSec = 42;
  return p;
}

// Progress follows the state and run state. For example, running with 995 of 1000 gives 0.995,
// which is capped at 0.99. Run states 3 and 7 give 1.0 in every state. Waiting with run state 0 or
// 2 gives 0. Finished gives 1.0 even with a zero total.
TEST(UpdateTaskTest, TransferProgressMapping) {
  constexpr float kKeep = -2.0f;  // the caller's value stays
  const struct {
    const char* what;
    VykVuruTaskProgress in;
    float progress;
    int32_t rc;
  } cases[] = {
      {"no total leaves the value", transfer(1, 1, 0, 0), kKeep, 0},
      {"stopped, half", transfer(0, 2, 50, 100), 0.5f, 0},
      {"stopped, installing", transfer(0, 3, 50, 100), 1.0f, 0},
      {"stopped, notified", transfer(0, 7, 0, 0), 1.0f, 0},
      {"stopped, done run state", transfer(0, 4, 50, 100), 0.5f, 0},
      {"stopped with an error", transfer(0, 2, 50, 100, -5), 0.5f, -5},
      {"stopped with a positive error", transfer(0, 2, 50, 100, 5), 0.5f, 0},
      {"waiting, none", transfer(1, 0, 50, 100), 0.0f, 0},
      {"waiting, transfer", transfer(1, 2, 100, 100), 0.0f, 0},
      {"waiting, installing", transfer(1, 3, 10, 100), 1.0f, 0},
      {"waiting, notified", transfer(1, 7, 10, 100), 1.0f, 0},
      {"waiting, other", transfer(1, 5, 25, 100), 0.25f, 0},
      {"running, transfer half", transfer(2, 2, 50, 100), 0.5f, 0},
      {"running, transfer complete", transfer(2, 2, 100, 100), 0.99f, 0},
      {"running, transfer 0.995", transfer(2, 2, 995, 1000), 0.99f, 0},
      {"running, installing", transfer(2, 3, 1, 100), 1.0f, 0},
      {"running, notified", transfer(2, 7, 1, 100), 1.0f, 0},
      {"running, other complete", transfer(2, 1, 100, 100), 1.0f, 0},
      {"finished", transfer(3, 0, 0, 0), 1.0f, 0},
      {"finished with a small count", transfer(3, 2, 1, 100), 1.0f, 0},
  };
  for (const auto& c : cases) {
    // Out starts at kKeep and 9s, so any field the mapping leaves alone stays visible.
    VykUpsrvUpdateProgressParams out{kKeep, 9, 9, 9};
    EXPECT_EQ(Task::applyTransferProgress(c.in, &out), c.rc) << c.what;
    EXPECT_FLOAT_EQ(out.progress, c.progress) << c.what;
    // A negative engine error is returned with progress still written, but the time and byte
    // counts are not copied. A positive error counts as no error.
    if (c.rc != 0) {
      EXPECT_EQ(out.remainingSec, 9u) << c.what;  // the counts are not written
      EXPECT_EQ(out.totalSize, 9u) << c.what;
      continue;
    }
    EXPECT_EQ(out.remainingSec, 42u) << c.what;
    EXPECT_EQ(out.transferredSize, c.in.totalTransferred) << c.what;
    EXPECT_EQ(out.totalSize, c.in.totalLength) << c.what;
  }
}

// Clears both settings after each test so a case's host or scheme cannot leak into the next test.
class FeatureListTest : public testing::Test {
 protected:
  void TearDown() override {
    unsetenv(kFeatureHostSetting);
    unsetenv(kFeatureSchemeSetting);
  }
};

TEST_F(FeatureListTest, AddressFromTheSettings) {
  const struct {
    const char* host;
    const char* scheme;
    const char* url;
  } cases[] = {
      {"features.invalid", nullptr, "https://features.invalid/update/qz7/html///qz7-updatefeature.html"},
      {"features.invalid", "http", "http://features.invalid/update/qz7/html///qz7-updatefeature.html"},
      {"features.invalid:8443", "ftp", "https://features.invalid:8443/update/qz7/html///qz7-updatefeature.html"},
      {"%s.features.invalid", "https", "https://.features.invalid/update/qz7/html///qz7-updatefeature.html"},
  };
  for (const auto& c : cases) {
    setenv(kFeatureHostSetting, c.host, 1);
    if (c.scheme != nullptr)
      setenv(kFeatureSchemeSetting, c.scheme, 1);
    else
      unsetenv(kFeatureSchemeSetting);
    Task task;
    std::string url = "stale";
    ASSERT_EQ(task.GetFeatureList(&url), 0) << c.host;
    EXPECT_EQ(url, c.url);
  }

  // An overlong host is cut at 1024 characters.
  setenv(kFeatureHostSetting, std::string(2000, 'h').c_str(), 1);
  Task task;
  std::string url;
  ASSERT_EQ(task.GetFeatureList(&url), 0);
  EXPECT_EQ(url.size(), 1024u);
}

TEST_F(FeatureListTest, NoHostGivesAnEmptyAddressAndOneLineNamingTheSetting) {
  // Unset and empty hosts behave the same. The call still succeeds, clears the stale address and
  // prints one line naming the setting.
  for (const char* host : {static_cast<const char*>(nullptr), ""}) {
    if (host == nullptr)
      unsetenv(kFeatureHostSetting);
    else
      setenv(kFeatureHostSetting, host, 1);
    Task task;
    std::string url = "stale";
    // Stdout is captured so the exact message text, including its trailing newline, can be
    // compared.
    testing::internal::CaptureStdout();
    ASSERT_EQ(task.GetFeatureList(&url), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(url, "");
    EXPECT_EQ(out, "[Updater] feature list host not set: VYK_UPDATE_FEATURE_HOST\n");
  }
}

}  // namespace
