// The network action's transfer context and its records, and the
// transfer-time estimators on a clock the test drives.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "../task/task_fixture.h"
#include "common_lib/vuru/core/qavel/ese_act_qavel.h"
#include "common_lib/vuru/core/qavel/ese_act_qavel_context.h"
#include "common_lib/vuru/core/qavel/ese_act_qavel_eta.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_output_stream.h"
#include "common_lib/vuru/core/qavel/ese_qavel_ut.h"
#include "memory_reader.h"
#include "support/file_call_hooks.h"
#include "support/qavel_table.h"

namespace vyk::test {
namespace {

using ese::EseActQavel;
namespace qv = vyk::test::qavel;

// The code UpdateLocus returns when asked for a locus index equal to its list's length, as the
// last check of SetDoneWritesOnlyAChangedEntryInsideTheList expects.
constexpr int32_t kInvalid = static_cast<int32_t>(0x80990004u);

// Counts the paces the context asks of the install-speed handler; it
// never pauses.
struct CountingHandler : ese::EseQavelInstallSpeedHandler {
  CountingHandler() : EseQavelInstallSpeedHandler(nullptr) {}
  int tries = 0;
  // The comma expression counts the call first and then answers 0, so the context always sees a
  // successful pace and the test can read how often it asked.
  int32_t TrySuspend() override { return ++tries, 0; }
};

// A reader over bytes in memory that records speed changes.
struct SpeedReader : qv::MemoryReader {
  // The fixture's reader_ has nothing to read; tests that move chunks build their own SpeedReader
  // over the bytes they expect in the package.
  explicit SpeedReader(std::string bytes = "") : MemoryReader(std::move(bytes)) {}
  // Both counters only grow, so a test compares them with running totals rather than with per-call
  // deltas.
  int full = 0, normal = 0;
  int32_t SetFullSpeed() override { return ++full, 0; }
  int32_t SetDefaultSpeed() override { return ++normal, 0; }
};

// A transfer nobody cancels, and progress nobody reads.
struct Running : ese::EseCancel {
  // Always false, so TransferChunk never stops on a cancel, and any failure it returns comes from
  // the context.
  bool IsCanceled() const override { return false; }
};
struct NoProgress : ese::IEseTaskProgressListener {
  void TransferStarted(const ese::EseTaskProgressEx&) override {}
  void TransferProgressed(const ese::EseTaskProgressEx&) override {}
  void TransferEnded(const ese::EseTaskProgressEx&) override {}
};

class QavelContextTest : public TaskTest {
 protected:
  void SetUp() override {
    TaskTest::SetUp();
    // The task id 0x70 must match the id that key405 and the parameter calls in the tests use, or
    // they would read another task's records.
    task_ = restored<ese::EseTaskQavel>(0x70, baseRecord(3, 0));
    // createNewActor hands back a plain actor pointer, and the fixture owns it until TearDown; the
    // cast both checks the actor's type and gives access to the nested types.
    act_ = dynamic_cast<EseActQavel*>(task_->createNewActor());
    ASSERT_NE(act_, nullptr);
    resolver_ = std::make_unique<ese::EseQavelChunkResolver>();
    bitmap_ = std::make_unique<ese::EseQavelBitmap>();
    output_ = std::make_unique<ese::EseOutputStream>();
    const std::string table = qv::build(qv::simple(2));
    // The two-chunk table gives chunk 1 a single micro-chunk at 0x10000, which
    // ListsDigestsAndFlush reads back.
    ASSERT_EQ(resolver_->initialize(reinterpret_cast<const uint8_t*>(table.data()), table.size()), 0);
  }
  void TearDown() override {
    // Before the engine heap they live on goes.
    resolver_.reset();
    bitmap_.reset();
    output_.reset();
    // The actor goes before the task it came from is released, and the base fixture is torn down
    // last.
    delete act_;
    ese::EseTask::Release(task_);
    TaskTest::TearDown();
  }
  // Reads the raw bytes stored under key 405 for task 0x70 and copies them into a vector, so a
  // test can compare them with a literal.
  std::vector<int8_t> key405() {
    ese::EseParamBytes list;
    ese::EseParamExtraction::get(0x70, 405, list);
    return {list.begin(), list.end()};
  }

  ese::EseTaskQavel* task_ = nullptr;
  EseActQavel* act_ = nullptr;
  std::unique_ptr<ese::EseQavelChunkResolver> resolver_;
  std::unique_ptr<ese::EseQavelBitmap> bitmap_;  // never opened: the context only holds it
  std::unique_ptr<ese::EseOutputStream> output_;
  // Shared by every context a test builds, so handler_.tries accumulates across contexts within
  // one test.
  SpeedReader reader_;
  CountingHandler handler_;
};

TEST_F(QavelContextTest, SetDoneWritesOnlyAChangedEntryInsideTheList) {
  // The locus list starts as {0, 3}: entry 0 differs from the locus SetDone will report, and entry
  // 1 already equals it.
  ASSERT_EQ(ese::EseParamTransaction::set(0x70, 405, ese::EseParamBytes{0, 3}), 0);
  EseActQavel::ChunkStatus status(*act_, ese::ESE_PARAM_KEY_QAVEL_LOCUS_0);
  EseActQavel::MicroChunkStatus digests(*act_, ese::ESE_PARAM_KEY_QAVEL_MCHUNK_0);
  // Load has to come before the context is built, so that status holds {0, 3} in memory rather
  // than the {9, 9} written next.
  ASSERT_EQ(status.Load(), 0);
  EseActQavel::QavelContext context(*act_, act_->getEngine(), handler_, reader_, *output_, *resolver_, *bitmap_,
                                    status, digests);
  // A change behind the context's back shows whether it writes.
  ASSERT_EQ(ese::EseParamTransaction::set(0x70, 405, ese::EseParamBytes{9, 9}), 0);
  const ese::EseQavelMchunkList none;
  EXPECT_EQ(context.SetDone(2, 3, none, none), 0);  // past the list
  EXPECT_EQ(context.SetDone(1, 3, none, none), 0);  // the same locus
  EXPECT_EQ(key405(), (std::vector<int8_t>{9, 9}));
  // Only this call changes an entry; the whole list is then written from the in-memory copy, {0,
  // 3} becoming {3, 3}, which replaces the {9, 9} set behind its back.
  EXPECT_EQ(context.SetDone(0, 3, none, none), 0);
  EXPECT_EQ(key405(), (std::vector<int8_t>{3, 3}));

  // UpdateLocus on the status itself takes any index inside the list, even with an unchanged
  // value, and refuses index 2 of a two-entry list.
  EXPECT_EQ(status.UpdateLocus(2, 3), kInvalid);  // equal to the list's length
  EXPECT_EQ(status.UpdateLocus(1, 3), 0);
}

// The install speed the model is given: 0 holds the chunk transfers (no
// block reaches the package), 1 and 2 let them run at the reader's default
// or full speed; what is no speed changes nothing.
TEST_F(QavelContextTest, InstallSpeedHoldsOrRunsTheTransfersAtTheReadersSpeed) {
  constexpr uint64_t kBlock = 65536, kChunks = 6;
  const std::string table = qv::build(qv::simple(kChunks));
  ese::EseQavelChunkResolver resolver;
  ASSERT_EQ(resolver.initialize(reinterpret_cast<const uint8_t*>(table.data()), table.size()), 0);
  std::string source(kChunks * kBlock, '\0');
  // Every 512th byte holds its chunk number plus one (byte 65536 holds 2), so a missing write or
  // one to the wrong chunk both differ from the zero-filled package.
  for (size_t i = 0; i < source.size(); i += 512) source[i] = static_cast<char>(i / kBlock + 1);
  // The package starts as zeros of the same length, so a held chunk leaves its block unequal to
  // the source.
  root_.write("/user/app/out.pkg", std::string(source.size(), '\0'));
  ese::EseQavelBitmap::CreateParam p{};
  p.path = "/user/app/out.pbm";
  p.blockSize = ese::EseQavelBitmap::kBlockSize;
  p.packageSize = source.size();
  ASSERT_EQ(ese::EseQavelBitmap::Create(p), 0);
  ese::EseQavelBitmap bitmap;
  ASSERT_EQ(bitmap.open("/user/app/out.pbm"), 0);
  ASSERT_EQ(output_->OpenLocalFile("/user/app/out.pkg"), 0);
  EseActQavel::ChunkStatus status(*act_, ese::ESE_PARAM_KEY_QAVEL_LOCUS_0);
  EseActQavel::MicroChunkStatus digests(*act_, ese::ESE_PARAM_KEY_QAVEL_MCHUNK_0);
  SpeedReader reader(source);
  EseActQavel::QavelContext context(*act_, act_->getEngine(), handler_, reader, *output_, resolver, bitmap, status,
                                    digests);
  ese::EseQavel& model = act_->getEngine();
  const int32_t kNoSpeed = static_cast<int32_t>(0x80B20004u);
  // Each case moves the next chunk. The reader counters are totals across cases: speed 2 adds a
  // full-speed call, 1 adds a default one, a repeated 0 adds nothing, and 3 or -1 leave the last
  // speed in force, so their chunks still move.
  struct Case {
    int32_t speed;
    int32_t answer;  // of the model
    bool moves;
    int full, normal;  // speed changes the reader heard so far
  } cases[] = {
      {0, 0, false, 0, 0}, {2, 0, true, 1, 0},         {0, 0, false, 1, 0},
      {1, 0, true, 1, 1},  {3, kNoSpeed, true, 1, 1}, {-1, kNoSpeed, true, 1, 1},
  };
  Running running;
  NoProgress progress;
  ese::EseBuffer buffer;
  uint16_t chunk = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.speed);
    EXPECT_EQ(model.setInstallSpeed(c.speed), c.answer);
    ese::EseTaskProgressEx record{};
    const int32_t rc = ese::EseQavelUT::TransferChunk(VykQavelToDo{chunk, 3, 0}, running, buffer, context, record,
                                                      progress);
    // Only the block of this case's chunk is compared, at the same offset in file and source.
    const bool written = root_.read("/user/app/out.pkg").compare(chunk * kBlock, kBlock, source, chunk * kBlock,
                                                                 kBlock) == 0;
    EXPECT_EQ(written, c.moves);
    // The bitmap marks the block exactly when its bytes reached the package.
    EXPECT_EQ(bitmap.IsBlockEnabled(chunk * kBlock, kBlock), c.moves);
    // A held chunk fails with the same code TrySuspend gives for a suspended action in
    // ListsDigestsAndFlush.
    EXPECT_EQ(rc, c.moves ? 0 : static_cast<int32_t>(0x80990082u));
    EXPECT_EQ(reader.full, c.full);
    EXPECT_EQ(reader.normal, c.normal);
    ++chunk;
  }
}

TEST_F(QavelContextTest, ListsDigestsAndFlush) {
  EseActQavel::ChunkStatus status(*act_, ese::ESE_PARAM_KEY_QAVEL_LOCUS_0);
  EseActQavel::MicroChunkStatus digests(*act_, ese::ESE_PARAM_KEY_QAVEL_MCHUNK_0);
  EseActQavel::QavelContext context(*act_, act_->getEngine(), handler_, reader_, *output_, *resolver_, *bitmap_,
                                    status, digests);
  ese::EseQavelMchunkList list(3);
  // The list starts with three entries and comes back empty, so the call replaces its output
  // instead of appending to it.
  EXPECT_EQ(context.GetInnerMicroChunkList(0, list), 0);  // a plain table
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(context.GetMicroChunkList(1, list), 0);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].offset, 0x10000u);

  // Ten slots: the eleventh distinct number takes slot 0 again, a number
  // still held resumes its own slot.
  EXPECT_EQ(digests.currentSlot(), EseActQavel::MicroChunkStatus::kSlots);
  for (uint16_t n = 100; n < 111; ++n) ASSERT_EQ(context.InitializeHash(n), 0);
  EXPECT_EQ(digests.currentSlot(), 0);
  EXPECT_EQ(digests.slotNumber(0), 110);
  EXPECT_EQ(digests.slotNumber(1), 101);
  ASSERT_EQ(context.InitializeHash(105), 0);
  EXPECT_EQ(digests.currentSlot(), 5);
  const char data[] = "block";
  // sizeof counts the terminating NUL, so six bytes are hashed.
  EXPECT_EQ(context.CalculateHash(data, sizeof data), 0);

  // A suspended action stops the transfer; otherwise the handler paces.
  EXPECT_EQ(context.TrySuspend(), 0);
  EXPECT_EQ(handler_.tries, 1);
  task_->Suspend();
  EXPECT_EQ(context.TrySuspend(), static_cast<int32_t>(0x80990082u));
  EXPECT_EQ(handler_.tries, 1);
  task_->Resume();

  // Flush: the output (a null sink refuses), then the digest marker.
  EXPECT_LT(context.Flush(), 0);
  root_.write("/user/app/out.pkg", std::string(0x20000, '\0'));
  ASSERT_EQ(output_->OpenLocalFile("/user/app/out.pkg"), 0);
  ese::EseQavelBitmap::CreateParam p{};
  p.path = "/user/app/out.pbm";
  p.blockSize = ese::EseQavelBitmap::kBlockSize;
  p.packageSize = 0x20000;
  ASSERT_EQ(ese::EseQavelBitmap::Create(p), 0);
  ese::EseQavelBitmap bitmap;
  ASSERT_EQ(bitmap.open("/user/app/out.pbm"), 0);
  // A second context over the two-block package and its freshly created bitmap, sharing the same
  // status and digests.
  EseActQavel::QavelContext opened(*act_, act_->getEngine(), handler_, reader_, *output_, *resolver_, bitmap,
                                   status, digests);
  EXPECT_EQ(opened.Flush(), 0);
  bool marker = false;
  // Key 406 holds the marker a successful Flush sets.
  EXPECT_EQ(ese::EseParamExtraction::get(0x70, 406, marker), 0);
  EXPECT_TRUE(marker);
  EXPECT_EQ(opened.EnableBlock(0x10000, 0x10000), 0);
  // IsBlockInstalled answers with an integer, 1 for the block just enabled and 0 for the untouched
  // first block.
  EXPECT_EQ(opened.IsBlockInstalled(0x10000, 0x10000), 1);
  EXPECT_EQ(opened.IsBlockInstalled(0, 0x10000), 0);
}

// A chunk of one 33 MiB micro-chunk moved through the context: the block
// bitmap is committed on the way (past 32 MiB), at the chunk's end and
// when the context goes.  Before each commit the package file is synced,
// so the bitmap never claims blocks the disk may not hold.
TEST_F(QavelContextTest, ThePackageIsSyncedBeforeEveryBitmapCommit) {
  namespace hooks = vyk::test::file_calls;
  // 528 blocks of 64 KiB make the single micro-chunk 33 MiB, one MiB past the 32 MiB point at
  // which the first commit is expected.
  constexpr uint64_t kBlock = 65536, kBlocks = 528;
  constexpr const char* kFolder = "/user/app/ABCD12345";
  const std::string package = std::string(kFolder) + "/app.pkg";
  const std::string bitmapPath = std::string(kFolder) + "/app.pbm";
  qv::Table table;
  qv::Chunk chunk;
  chunk.mchunks = {0};
  table.chunks.push_back(chunk);
  table.mchunks.push_back(qv::Mchunk{0, kBlocks * kBlock, 1});
  qv::Scenario scenario;
  scenario.chunks = {0};
  table.scenarios.push_back(scenario);
  const std::string bytes = qv::build(table);
  ese::EseQavelChunkResolver resolver;
  ASSERT_EQ(resolver.initialize(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0);

  // One block more than the chunk: marked by hand after the transfer.
  std::string source((kBlocks + 1) * kBlock, '\0');
  for (size_t i = 0; i < source.size(); i += 4096) source[i] = static_cast<char>(i / kBlock + 1);
  root_.mkdirs(kFolder);
  root_.write(package, std::string(source.size(), '\0'));
  ese::EseQavelBitmap::CreateParam p{};
  p.path = bitmapPath.c_str();
  p.blockSize = ese::EseQavelBitmap::kBlockSize;
  p.packageSize = source.size();
  ASSERT_EQ(ese::EseQavelBitmap::Create(p), 0);
  ese::EseQavelBitmap bitmap;
  ASSERT_EQ(bitmap.open(bitmapPath.c_str()), 0);
  ASSERT_EQ(output_->OpenLocalFile(package.c_str()), 0);
  qv::MemoryReader reader(source);
  Running running;
  NoProgress progress;
  ese::EseBuffer buffer;
  ese::EseTaskProgressEx record{};

  // From here on, file calls under kFolder are logged until recording is switched off after the
  // inner scope.
  hooks::g_watched = kFolder;
  hooks::g_log.clear();
  hooks::g_recording = true;
  {
    EseActQavel::ChunkStatus status(*act_, ese::ESE_PARAM_KEY_QAVEL_LOCUS_0);
    EseActQavel::MicroChunkStatus digests(*act_, ese::ESE_PARAM_KEY_QAVEL_MCHUNK_0);
    EseActQavel::QavelContext context(*act_, act_->getEngine(), handler_, reader, *output_, resolver, bitmap,
                                      status, digests);
    EXPECT_EQ(ese::EseQavelUT::TransferChunk(VykQavelToDo{0, 3, 0}, running, buffer, context, record, progress), 0);
    ASSERT_EQ(output_->SeekSet(static_cast<int64_t>(kBlocks * kBlock)), 0);
    ASSERT_EQ(output_->Write(source.data() + kBlocks * kBlock, kBlock), 0);
    // Enabling the extra block through the context leaves it to the commit made at destruction.
    ASSERT_EQ(context.EnableBlock(kBlocks * kBlock, kBlock), 0);
  }
  hooks::g_recording = false;

  EXPECT_EQ(root_.read(package), source);
  int commits = 0;
  bool synced = false;
  // Each truncation of the bitmap's backup file counts as one commit. It must follow an fsync of
  // the package made since the previous commit, and synced is cleared so that every commit needs
  // its own sync.
  for (const std::string& call : hooks::g_log) {
    if (call == "fsync app.pkg") synced = true;
    if (call != "ftruncate app.pbm.backup") continue;
    ++commits;
    EXPECT_TRUE(synced) << "bitmap commit " << commits << " before the package was synced";
    synced = false;
  }
  EXPECT_EQ(commits, 3) << "past 32 MiB, at the chunk's end, when the context goes";
  ese::EseQavelBitmap written;
  ASSERT_EQ(written.open(bitmapPath.c_str()), 0);
  // Reopening the bitmap from disk shows all 529 blocks enabled, the hand-marked one included.
  EXPECT_TRUE(written.IsBlockEnabled(0, source.size()));
}

// ---- estimators ---------------------------------------------------------------

struct ManualClock {
  // Static members let a plain function pointer to read serve as the estimators' clock; time moves
  // only when a test sets now, in whole seconds.
  static inline int64_t now = 1000;
  static inline int32_t fail = 0;
  static int32_t read(ese::EseTimeval* out) {
    // A nonzero fail is returned as is and leaves out untouched.
    if (fail != 0) return fail;
    out->tv_sec = now;
    out->tv_usec = 0;
    return 0;
  }
};

struct ForwardCounter : ese::IEseTaskProgressListener {
  int started = 0, progressed = 0, ended = 0;
  void TransferStarted(const ese::EseTaskProgressEx&) override { ++started; }
  void TransferProgressed(const ese::EseTaskProgressEx&) override { ++progressed; }
  void TransferEnded(const ese::EseTaskProgressEx&) override { ++ended; }
};

// An estimator whose bytes come from the test.
struct ScriptedEta : EseActQavel::AbstractEtaCalculator {
  explicit ScriptedEta(ese::IEseTaskProgressListener& next) : AbstractEtaCalculator(next, &ManualClock::read) {}
  uint64_t installed = 0, total = 0;
  int32_t answer = 0;
  // Ignores the chunk ids and reports the scripted byte counts with the scripted result.
  int32_t GetTransferStatus(const ese::EseQavelChunkIds&, uint64_t& i, uint64_t& t) override {
    i = installed, t = total;
    return answer;
  }
  int32_t GetTransferStatusInToDoList(const ese::EseQavelChunkIds& c, uint64_t& i, uint64_t& t) override {
    return GetTransferStatus(c, i, t);
  }
};

// Only the done count varies between records; the estimator tests read it as bytes moved so far.
ese::EseTaskProgressEx at(uint64_t done) { return {0, 0, 0, done, 0, 1}; }

TEST_F(QavelContextTest, EstimatorRateAndTimeLeft) {
  ManualClock::now = 1000;
  ManualClock::fail = 0;
  ForwardCounter next;
  ScriptedEta eta(next);
  eta.installed = 5000;
  eta.total = 15000;  // 10,000 bytes missing
  const ese::EseQavelChunkIds chunks{0};
  int64_t seconds = 0;

  // The start at 100 bytes is the baseline the rate is measured from.
  eta.TransferStarted(at(100));
  eta.TransferProgressed(at(900));  // still the same second
  EXPECT_EQ(eta.CalculateEta(chunks, seconds), 0);
  // With no time elapsed there is no rate yet, and the time left is reported as INT64_MAX.
  EXPECT_EQ(seconds, INT64_MAX);

  ManualClock::now = 1004;
  // (4100 - 100) / (1004 - 1000) gives 1,000 bytes per second.
  eta.TransferProgressed(at(4100));  // 4,000 bytes in 4 s
  EXPECT_EQ(eta.bytesPerSec(), 1000u);
  EXPECT_EQ(eta.CalculateEta(chunks, seconds), 0);
  // 10,000 missing bytes at 1,000 per second give 11 here, one more than the plain quotient.
  EXPECT_EQ(seconds, 11);

  ManualClock::now = 1010;
  eta.TransferProgressed(at(100));  // nothing past the start: the rate stays
  eta.TransferProgressed(at(50));
  EXPECT_EQ(eta.bytesPerSec(), 1000u);
  ManualClock::fail = -5;  // an unreadable clock changes nothing
  eta.TransferEnded(at(900000));
  EXPECT_EQ(eta.bytesPerSec(), 1000u);
  ManualClock::fail = 0;

  eta.installed = eta.total;
  // Nothing left to install gives 0 seconds whatever the rate.
  EXPECT_EQ(eta.CalculateEta(chunks, seconds), 0);
  EXPECT_EQ(seconds, 0);
  eta.answer = -7;
  // A failing status query passes its code through and resets the estimate to INT64_MAX.
  EXPECT_EQ(eta.CalculateEta(chunks, seconds), -7);
  EXPECT_EQ(seconds, INT64_MAX);
  // Every record went on to the next listener.
  EXPECT_EQ(next.started, 1);
  // Four progress records were sent (900, 4100, 100 and 50), and all four reached the next
  // listener, as did the record sent while the clock failed.
  EXPECT_EQ(next.progressed, 4);
  EXPECT_EQ(next.ended, 1);
}

// A context answering what the test says and counting the questions.
struct AnsweringContext : EseActQavel::QavelContext {
  using QavelContext::QavelContext;
  // Mutable because GetProgress is const yet has to count its calls.
  mutable int asked = 0;
  int32_t answer = 0;
  uint64_t installed = 0, total = 0;
  int32_t GetProgress(const ese::EseQavelChunkIds&, uint64_t& i, uint64_t& t) const override {
    ++asked;
    i = installed, t = total;
    return answer;
  }
  // The using-declaration after this override keeps the base's other ReflectProgress overloads
  // visible, since an override alone would hide them.
  int32_t ReflectProgress(const ese::EseQavelChunkIds& c, uint64_t& i, uint64_t& t) const override {
    return GetProgress(c, i, t);
  }
  using QavelContext::ReflectProgress;
};

TEST_F(QavelContextTest, EstimatorOverTwoPackagesSumsAndStopsAtTheFirstFailure) {
  EseActQavel::ChunkStatus status(*act_, ese::ESE_PARAM_KEY_QAVEL_LOCUS_0);
  EseActQavel::MicroChunkStatus digests(*act_, ese::ESE_PARAM_KEY_QAVEL_MCHUNK_0);
  AnsweringContext app(*act_, act_->getEngine(), handler_, reader_, *output_, *resolver_, *bitmap_, status, digests);
  AnsweringContext patch(*act_, act_->getEngine(), handler_, reader_, *output_, *resolver_, *bitmap_, status, digests);
  ForwardCounter next;
  EseActQavel::EtaWithPatchCalculator eta(app, patch, next, &ManualClock::read);
  // The two contexts share one status and digests; only their scripted answers differ.
  app.installed = 1, app.total = 10, patch.installed = 2, patch.total = 20;
  uint64_t installed = 0, total = 0;
  const ese::EseQavelChunkIds chunks{0, 1};
  EXPECT_EQ(eta.GetTransferStatus(chunks, installed, total), 0);
  EXPECT_EQ(installed, 3u);
  // The combined estimator adds both packages, 1 + 2 installed and 10 + 20 in total.
  EXPECT_EQ(total, 30u);
  EXPECT_EQ(eta.GetTransferStatusInToDoList(chunks, installed, total), 0);
  EXPECT_EQ(total, 30u);
  app.answer = -9;
  // Reset before the failing calls, so the check counts only questions asked after the app's
  // failure.
  patch.asked = 0;
  EXPECT_EQ(eta.GetTransferStatus(chunks, installed, total), -9);
  EXPECT_EQ(eta.GetTransferStatusInToDoList(chunks, installed, total), -9);
  // The app's failure returns before the patch is asked.
  EXPECT_EQ(patch.asked, 0);

  EseActQavel::EtaCalculator single(app, next, &ManualClock::read);
  app.answer = 0;
  EXPECT_EQ(single.GetTransferStatus(chunks, installed, total), 0);
  // The single-package estimator reports only the app's 10 bytes.
  EXPECT_EQ(total, 10u);
}

}  // namespace
}  // namespace vyk::test
