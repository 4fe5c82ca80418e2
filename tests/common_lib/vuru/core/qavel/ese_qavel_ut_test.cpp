// The chunk transfer through a recording context (a reader over bytes in
// memory, a real output file): which blocks are read, where, and what is
// marked, for a table of micro-chunk patterns and failures; the to-do loop
// over one and two packages; progress and chunk status from a real bitmap
// and chunk table; language bits, scenario ids and the dumps.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common_lib/vuru/core/qavel/ese_qavel.h"
#include "common_lib/vuru/core/qavel/ese_qavel_bitmap.h"
#include "common_lib/vuru/core/qavel/ese_qavel_chunk_resolver.h"
#include "common_lib/vuru/core/qavel/ese_qavel_ut.h"
#include "common_lib/vuru/core/task/ese_heap.h"
#include "common_lib/vuru/core/task/ese_progress.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_buffer.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_cancel.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_output_stream.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_reader.h"
#include "support/data_root.h"
#include "support/qavel_table.h"

namespace vyk::test::qavel {
namespace {

using ese::EseQavelMchunk;
using ese::EseQavelMchunkList;
using ese::EseQavelUT;
using ese::EseTaskProgressEx;
using Log = std::vector<std::string>;

// Block size in bytes; every offset and length in these tests is a multiple of it. For example,
// block(3 * B) logs "3".
constexpr uint64_t B = 65536;
// The source and the output file are both 8 blocks long, which is 524288 bytes.
constexpr uint64_t kBlocks = 8;
// Return codes the engine is expected to give, stored as signed values so EXPECT_EQ compares them
// with the int32_t results.
constexpr int32_t kInvalid = static_cast<int32_t>(0x80990004u);
constexpr int32_t kCancelled = static_cast<int32_t>(0x8099000Bu);
constexpr int32_t kOffGrid = static_cast<int32_t>(0x80990050u);
constexpr int32_t kShortBlock = static_cast<int32_t>(0x8099006Bu);
constexpr int32_t kSuspended = static_cast<int32_t>(0x80990082u);
// The fixture writes this path as a file of zeroed blocks before each test and then opens it for
// output.
constexpr const char* kOutput = "/user/app/ABCD12345/app.pkg";

// Turns a byte offset into a block number for the log. The division truncates, so an offset in the
// middle of a block, such as 0x18000, would log as "1".
std::string block(uint64_t offset) { return std::to_string(offset / B); }

// Each block of the source differs from every other.
std::string sourceBytes(uint64_t blocks, char salt) {
  // Byte i is i*131 + (i/B)*7 + salt, truncated to a char. Because B*131 is a multiple of 256, the
  // first byte of block k works out to 7k + salt (mod 256). The salt keeps the app source (1) and
  // the patch source (2) apart.
  std::string bytes(blocks * B, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 + i / B * 7 + salt);
  return bytes;
}

// The cancel flag is atomic. Tests set it directly, or Context::TrySuspend sets it on a chosen
// poll.
struct Cancel : ese::EseCancel {
  std::atomic<bool> flag{false};
  bool IsCanceled() const override { return flag; }
};

// Serves the source from memory: "readOffset <block>" and "read"; one
// block (by position) comes back short.
class Reader : public ese::EseReader {
 public:
  // Keeps references to the source and the log, so both must outlive the reader; each Context
  // passes in the fixture's source_ and log_.
  Reader(const std::string& source, Log& log) : source_(source), log_(log) {}
  // Any read that starts exactly at block shortAt is cut to 40000 bytes. Left at UINT64_MAX,
  // shortAt * B wraps to 2^64 - 65536, a position inside no 8-block source, so no read is
  // shortened.
  uint64_t shortAt = UINT64_MAX;

  // A positioned read is logged with its block and moves position_ there. The expected logs show
  // one of these at the start of each run of missing blocks.
  int32_t readOffset(void* area, uint64_t size, int64_t offset, uint64_t* count) override {
    log_.push_back("readOffset " + block(static_cast<uint64_t>(offset)));
    position_ = static_cast<uint64_t>(offset);
    return serve(area, size, count);
  }
  // A sequential read logs only "read" and continues from wherever the previous serve left
  // position_.
  int32_t read(void* area, uint64_t size, uint64_t* count) override {
    log_.push_back("read");
    return serve(area, size, count);
  }
  int32_t open(const char*) override { return 0; }
  int32_t open(const char*, int64_t) override { return 0; }
  int32_t close() override { return 0; }
  int32_t seek(int64_t, int32_t, int64_t*) override { return -1; }
  int32_t read(ese::EseBuffer&, uint64_t*) override { return -1; }
  int32_t readOffset(ese::EseBuffer&, int64_t, uint64_t*) override { return -1; }
  // Reports end of file once position_ has reached the size of the source.
  bool isEof() const override { return position_ >= source_.size(); }
  void abort() override {}
  int32_t getLength(uint64_t* length) const override {
    *length = source_.size();
    return 0;
  }
  int32_t SetFullSpeed() override { return 0; }
  int32_t SetDefaultSpeed() override { return 0; }

 private:
  // Serves the bytes that are left, capped at size, and zero past the end. From 7*B with size B it
  // gives B bytes; from 8*B it gives 0. It always returns 0, so a short block shows up only
  // through *count.
  int32_t serve(void* area, uint64_t size, uint64_t* count) {
    uint64_t n = position_ >= source_.size() ? 0 : std::min<uint64_t>(size, source_.size() - position_);
    // The test is on position, not on which call is made. A sequential read that arrives at
    // shortAt * B is shortened as well, which the "a short sequential read" case relies on with
    // shortAt 1.
    if (position_ == shortAt * B) n = 40000;
    std::memcpy(area, source_.data() + position_, n);
    position_ += n;
    *count = n;
    return 0;
  }
  const std::string& source_;
  Log& log_;
  uint64_t position_ = 0;
};

// Passes to a real output file, logging "seek <block>" and "write".
class Writer : public ese::IEseOutputStream {
 public:
  // Forwards everything to a real output stream so that holds() can compare file bytes. Only
  // SeekSet and Write are logged; SeekCur, SeekEnd and Sync pass through silently.
  Writer(ese::EseOutputStream& out, Log& log) : out_(out), log_(log) {}
  bool CanSeek() const override { return true; }
  int32_t SeekSet(int64_t offset) override {
    log_.push_back("seek " + block(static_cast<uint64_t>(offset)));
    return out_.SeekSet(offset);
  }
  int32_t SeekCur(int64_t offset) override { return out_.SeekCur(offset); }
  int32_t SeekEnd(int64_t offset) override { return out_.SeekEnd(offset); }
  int32_t Write(const void* data, uint64_t size) override {
    log_.push_back("write");
    return out_.Write(data, size);
  }
  int32_t Sync() override { return out_.Sync(); }

 private:
  ese::EseOutputStream& out_;
  Log& log_;
};

// A context over an installed-block set, logging "init <micro-chunk>",
// "hash", "enable <block>", "flush", "done <chunk> <locus>".
class Context : public ese::IEseQavelContext {
 public:
  // The reader, the writer and the context all push into the same log, which gives one interleaved
  // trace of reads, seeks, writes, hashes and enables.
  Context(const std::string& source, Log& log, ese::EseOutputStream& out, Cancel& cancel)
      : reader(source, log), writer(out, log), log_(log), cancel_(cancel) {}

  std::vector<EseQavelMchunkList> mchunks = std::vector<EseQavelMchunkList>(4);
  // IsBlockInstalled reads this set and EnableBlock inserts into it, so a later transfer on the
  // same context sees what an earlier one installed.
  std::set<uint64_t> installed;  // block numbers
  // ReflectProgress hands these values back unchanged; a nonzero reflectRc makes that call fail.
  uint64_t reflectInstalled = 0, reflectTotal = 0;
  int32_t reflectRc = 0;
  int cancelAtPoll = 0;  // the poll that finds the transfer cancelled
  int refuseAtPoll = 0;  // the poll whose suspend is refused
  // Counts every TrySuspend call over the context's lifetime and is never reset. That is why
  // cancelAtPoll and refuseAtPoll are counted from the first poll of the context.
  int polls = 0;
  Reader reader;
  Writer writer;

  // The const_cast is there because the getters are const, yet reading must still advance the
  // reader's position.
  ese::EseReader* GetReader() const override { return const_cast<Reader*>(&reader); }
  ese::IEseOutputStream* GetWriter() const override { return const_cast<Writer*>(&writer); }
  int32_t ReflectProgress(ese::EseQavel&, uint64_t& done, uint64_t& total) const override {
    done = reflectInstalled;
    total = reflectTotal;
    return reflectRc;
  }
  // Logs the chunk and the locus it was given. It checks that the list matches the one
  // GetMicroChunkList handed out for that chunk, and that the inner list is empty, since
  // GetInnerMicroChunkList always clears it.
  int32_t SetDone(uint16_t chunk, int8_t locus, const EseQavelMchunkList& list,
                  const EseQavelMchunkList& inner) override {
    log_.push_back("done " + std::to_string(chunk) + " " + std::to_string(locus));
    EXPECT_EQ(list.size(), mchunks[chunk].size());
    EXPECT_TRUE(inner.empty());
    return 0;
  }
  // A chunk number beyond the four lists returns kInvalid and leaves out untouched.
  int32_t GetMicroChunkList(uint16_t chunk, EseQavelMchunkList& out) const override {
    if (chunk >= mchunks.size()) return kInvalid;
    out = mchunks[chunk];
    return 0;
  }
  int32_t GetInnerMicroChunkList(uint16_t, EseQavelMchunkList& out) const override {
    out.clear();
    return 0;
  }
  int32_t InitializeHash(uint16_t mchunk) override {
    log_.push_back("init " + std::to_string(mchunk));
    return 0;
  }
  // Expects exactly one whole block per call. Only the call is logged; no digest is computed.
  int32_t CalculateHash(const void*, uint64_t length) override {
    EXPECT_EQ(length, B);
    log_.push_back("hash");
    return 0;
  }
  // Returns 1 only if every block from offset/B up to, but not including, (offset+length)/B is in
  // the set. For example, (0, 2B) checks blocks 0 and 1. A zero length checks nothing and returns
  // 1.
  int32_t IsBlockInstalled(uint64_t offset, uint64_t length) const override {
    for (uint64_t b = offset / B; b < (offset + length) / B; ++b)
      if (installed.count(b) == 0) return 0;
    return 1;
  }
  // Expects one block per call and marks that block installed.
  int32_t EnableBlock(uint64_t offset, uint64_t length) override {
    EXPECT_EQ(length, B);
    log_.push_back("enable " + block(offset));
    installed.insert(offset / B);
    return 0;
  }
  int32_t Flush() override {
    log_.push_back("flush");
    return 0;
  }
  // Each call bumps polls. On poll cancelAtPoll it raises the cancel flag but still returns 0; on
  // poll refuseAtPoll it returns kSuspended. A value of 0 disables either behaviour, because the
  // first poll is 1.
  int32_t TrySuspend() override {
    ++polls;
    if (polls == cancelAtPoll) cancel_.flag = true;
    return polls == refuseAtPoll ? kSuspended : 0;
  }

 private:
  Log& log_;
  Cancel& cancel_;
};

// Records every callback in order, with its item index, and keeps a copy of each progress record
// for sameRecord.
struct Events : ese::IEseTaskProgressListener {
  Log log;
  std::vector<EseTaskProgressEx> records;
  void add(const char* what, const EseTaskProgressEx& p) {
    log.push_back(std::string(what) + " " + std::to_string(p.itemIndex));
    records.push_back(p);
  }
  void TransferStarted(const EseTaskProgressEx& p) override { add("started", p); }
  void TransferProgressed(const EseTaskProgressEx& p) override { add("progressed", p); }
  void TransferEnded(const EseTaskProgressEx& p) override { add("ended", p); }
};

// Compares the whole object representation byte for byte, including any padding bytes.
bool sameRecord(const EseTaskProgressEx& a, const EseTaskProgressEx& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

class ChunkTransfer : public testing::Test {
 protected:
  // The engine heap has to exist before any engine object is built. out_ is emplaced only after
  // the zeroed file has been written, and it is reset before the heap is terminated.
  void SetUp() override {
    ASSERT_EQ(ese::EseHeap::init(ese::kEseHeapSize, ese::kEseHeapName), 0);
    root_.write(kOutput, std::string(kBlocks * B, '\0'));
    out_.emplace();
    ASSERT_EQ(out_->OpenLocalFile(kOutput), 0);
  }
  void TearDown() override {
    out_.reset();
    ese::EseHeap::term();
  }
  // The output equals the source over the given blocks.
  testing::AssertionResult holds(const std::set<uint64_t>& blocks) const {
    // Reads the whole file back and reports the first listed block that differs from the source.
    // An empty set always passes.
    const std::string written = root_.read(kOutput);
    for (uint64_t b : blocks)
      if (written.compare(b * B, B, source_, b * B, B) != 0) return testing::AssertionFailure() << "block " << b;
    return testing::AssertionSuccess();
  }

  TempRoot root_;
  // The source for the app output, built with salt 1.
  std::string source_ = sourceBytes(kBlocks, 1);
  std::optional<ese::EseOutputStream> out_;  // on the engine heap
  Log log_;
  Cancel cancel_;
};

TEST_F(ChunkTransfer, ReadsOnlyMissingBlocksOnePositionedReadPerRun) {
  // After a successful transfer the log ends with a flush and then SetDone for chunk 1 at locus 3,
  // both taken from the to-do entry {1, 3, 0}.
  const Log tail = {"flush", "done 1 3"};
  struct Case {
    const char* what;
    EseQavelMchunkList mchunks;
    std::set<uint64_t> installed;
    Log expected;  // before the tail when rc is 0
    int32_t rc = 0;
    // shortAt, cancelAtPoll and refuseAtPoll feed the Reader and Context members of the same
    // names; their defaults turn them off.
    uint64_t shortAt = UINT64_MAX;
    int cancelAtPoll = 0, refuseAtPoll = 0;
  } cases[] = {
      {"every block installed", {{1, 1, 0, 2 * B}}, {0, 1}, {}},
      {"no micro-chunks", {}, {}, {}},
      {"blocks 0 and 2 missing around an installed 1",
       {{4, 1, 0, 3 * B}},
       {1},
       {"init 4", "readOffset 0", "seek 0", "write", "enable 0", "readOffset 2", "seek 2", "write", "enable 2"}},
      {"one block: no digest of a sequential read",
       {{2, 1, 3 * B, B}},
       {},
       {"init 2", "readOffset 3", "seek 3", "write", "enable 3"}},
      {"a run of three missing blocks",
       {{5, 1, 4 * B, 3 * B}},
       {},
       {"init 5", "readOffset 4", "seek 4", "write", "enable 4", "read", "write", "hash", "enable 5", "read", "write",
        "hash", "enable 6"}},
      {"an installed micro-chunk is passed by",
       {{1, 1, 0, B}, {2, 1, B, B}},
       {0},
       {"init 2", "readOffset 1", "seek 1", "write", "enable 1"}},
      {"a micro-chunk off the block grid", {{1, 1, 0x18000, B}}, {}, {}, kOffGrid},
      {"a length off the block grid", {{1, 1, 0, B + 1}}, {}, {}, kOffGrid},
      {"a short positioned read", {{1, 1, 0, B}}, {}, {"init 1", "readOffset 0"}, kShortBlock, 0},
      {"a short sequential read",
       {{1, 1, 0, 2 * B}},
       {},
       {"init 1", "readOffset 0", "seek 0", "write", "enable 0", "read"},
       kShortBlock,
       1},
      {"cancelled while the third block is polled",
       {{1, 1, 0, 4 * B}},
       {},
       {"init 1", "readOffset 0", "seek 0", "write", "enable 0", "flush"},
       kCancelled,
       UINT64_MAX,
       3},
      {"a refused suspend", {{1, 1, 0, 4 * B}}, {}, {"init 1", "flush"}, kSuspended, UINT64_MAX, 0, 2},
  };
  // Every case gets a fresh context but shares the same output file. Blocks written by earlier
  // cases stay in place, so holds() checks only the blocks this case moved.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    log_.clear();
    // An earlier case may have raised the flag through cancelAtPoll.
    cancel_.flag = false;
    Context context(source_, log_, *out_, cancel_);
    context.mchunks[1] = c.mchunks;
    context.installed = c.installed;
    context.reader.shortAt = c.shortAt;
    context.cancelAtPoll = c.cancelAtPoll;
    context.refuseAtPoll = c.refuseAtPoll;
    ese::EseBuffer buffer;
    // The second and fourth values are the item and total transferred counts. Each block moved
    // must raise both by B.
    EseTaskProgressEx progress{8 * B, B, 9 * B, 2 * B, 0, 1};
    Events events;
    // Transfers chunk 1 towards locus 3, with the shared cancel, buffer, context and listener.
    EXPECT_EQ(EseQavelUT::TransferChunk({1, 3, 0}, cancel_, buffer, context, progress, events), c.rc);
    Log expected = c.expected;
    // The tail is added only on success; a failing case must end exactly at its own last entry.
    if (c.rc == 0) expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(log_, expected);
    // The buffer is sized to one block even when nothing is read.
    EXPECT_EQ(buffer.size(), B) << "the buffer is sized to a block";
    // Every enabled block was written from the source and counted once.
    std::set<uint64_t> moved;
    for (uint64_t b : context.installed)
      if (c.installed.count(b) == 0) moved.insert(b);
    EXPECT_TRUE(holds(moved));
    // For example, "a run of three missing blocks" moves blocks 4, 5 and 6. That gives an item
    // count of B + 3B = 4B, a total of 5B, and three progress events.
    EXPECT_EQ(progress.itemTransferred, B + moved.size() * B);
    EXPECT_EQ(progress.totalTransferred, 2 * B + moved.size() * B);
    EXPECT_EQ(events.records.size(), moved.size());
    if (c.rc == kShortBlock) {
      // A block whose read came back short must not be enabled.
      EXPECT_EQ(context.installed.count(c.shortAt), 0u) << "the short block stays missing";
    }
  }
}

// With the flag already raised, the transfer flushes and returns kCancelled before any init or
// read.
TEST_F(ChunkTransfer, CancelledBeforeItStartsFlushesAndReadsNothing) {
  Context context(source_, log_, *out_, cancel_);
  context.mchunks[1] = {{1, 1, 0, B}};
  cancel_.flag = true;
  ese::EseBuffer buffer;
  EseTaskProgressEx progress{};
  Events events;
  EXPECT_EQ(EseQavelUT::TransferChunk({1, 3, 0}, cancel_, buffer, context, progress, events), kCancelled);
  EXPECT_EQ(log_, Log{"flush"});
}

// In the first run, micro-chunk 1 moves blocks 0 and 1 and then stops with kShortBlock at block 2,
// before micro-chunk 2 starts. Block 5 is already installed.
TEST_F(ChunkTransfer, ASecondRunFetchesOnlyWhatTheFirstLeftMissing) {
  Context context(source_, log_, *out_, cancel_);
  context.mchunks[1] = {{1, 1, 0, 3 * B}, {2, 1, 4 * B, 4 * B}};
  context.installed = {5};
  context.reader.shortAt = 2;
  ese::EseBuffer buffer;
  EseTaskProgressEx progress{};
  Events events;
  ASSERT_EQ(EseQavelUT::TransferChunk({1, 3, 0}, cancel_, buffer, context, progress, events), kShortBlock);
  EXPECT_EQ(context.installed, (std::set<uint64_t>{0, 1, 5}));
  log_.clear();
  context.reader.shortAt = UINT64_MAX;
  // The second run fetches block 2 with its own positioned read. Installed block 5 splits
  // micro-chunk 2 into block 4 and a run of 6 and 7; only the second block of that run is hashed.
  ASSERT_EQ(EseQavelUT::TransferChunk({1, 3, 0}, cancel_, buffer, context, progress, events), 0);
  const Log expected = {"init 1", "readOffset 2", "seek 2", "write", "enable 2",
                        "init 2", "readOffset 4", "seek 4", "write", "enable 4", "readOffset 6", "seek 6", "write",
                        "enable 6", "read", "write", "hash", "enable 7", "flush", "done 1 3"};
  EXPECT_EQ(log_, expected);
  // The progress record is shared between the runs, so 2 blocks plus 4 blocks gives 6B.
  EXPECT_EQ(progress.itemTransferred, 6 * B);
  const std::set<uint64_t> all = {0, 1, 2, 4, 6, 7};
  // Block 5 is left out because it was marked installed without ever being written.
  EXPECT_TRUE(holds(all));
}

// A model of four chunks, all pending at locus 0.
class ToDoLoop : public ChunkTransfer {
 protected:
  // Builds four valid chunks with ids 0 to 3, language 1 and required locus 3, all with locus 0.
  // Language mask 1 is set, and the to-do list takes chunk 2 to locus 3, then chunk 0 to locus 2.
  void SetUp() override {
    ChunkTransfer::SetUp();
    ese::EseQavelChunkList chunks;
    for (uint16_t i = 0; i < 4; ++i) {
      ese::EseQavelChunk c;
      c.id = i;
      c.valid = true;
      c.language = 1;
      c.reqLocus = 3;
      chunks.push_back(c);
    }
    model_.emplace();
    ASSERT_EQ(model_->setChunkList(chunks), 0);
    ASSERT_EQ(model_->assignChunkStatus(4), 0);
    ASSERT_EQ(model_->setLanguageMask(1), 0);
    ASSERT_EQ(model_->setTodoList({{2, 3, 0}, {0, 2, 0}}), 0);
  }
  void TearDown() override {
    model_.reset();
    ChunkTransfer::TearDown();
  }
  // Built after the heap exists and reset in TearDown before the heap is terminated.
  std::optional<ese::EseQavel> model_;
};

TEST_F(ToDoLoop, OneContextServesTheListInOrderAndSetsEachTargetLocus) {
  Context context(source_, log_, *out_, cancel_);
  context.mchunks[0] = {{0, 1, 0, B}};
  context.mchunks[2] = {{2, 1, 2 * B, 2 * B}};
  // The reflected values start the record at item B of 4B, which the first recorded event shows.
  context.reflectInstalled = B;
  context.reflectTotal = 4 * B;
  Events events;
  ASSERT_EQ(EseQavelUT::DoQavel(*model_, cancel_, context, events), 0);
  // Chunk 2 moves blocks 2 and 3 and chunk 0 moves block 0, giving one progressed event per block
  // between started and ended.
  EXPECT_EQ(events.log, (Log{"started 0", "progressed 0", "progressed 0", "progressed 0", "ended 0"}));
  EXPECT_TRUE(sameRecord(events.records.front(), {4 * B, B, 4 * B, B, 0, 1}));
  EXPECT_TRUE(sameRecord(events.records.back(), {4 * B, 4 * B, 4 * B, 4 * B, 0, 1}));
  EXPECT_EQ(model_->getLocusValue(2), 3);
  EXPECT_EQ(model_->getLocusValue(0), 2);
  // Chunk 1 is on no to-do entry, so its locus stays at 0.
  EXPECT_EQ(model_->getLocusValue(1), 0);
  EXPECT_NE(std::find(log_.begin(), log_.end(), "done 2 3"), log_.end());
  // SetDone calls follow the order of the to-do list, so chunk 2 comes before chunk 0.
  EXPECT_LT(std::find(log_.begin(), log_.end(), "done 2 3"), std::find(log_.begin(), log_.end(), "done 0 3"));
  EXPECT_TRUE(holds({0, 2, 3}));
}

TEST_F(ToDoLoop, TwoContextsShareTheTotalsAndEveryEntryGoesThroughBoth) {
  Log patchLog;
  const std::string patchSource = sourceBytes(kBlocks, 2);
  root_.write("/user/patch.pkg", std::string(kBlocks * B, '\0'));
  ese::EseOutputStream patchOut;
  ASSERT_EQ(patchOut.OpenLocalFile("/user/patch.pkg"), 0);
  Context app(source_, log_, *out_, cancel_);
  Context patch(patchSource, patchLog, patchOut, cancel_);
  app.mchunks[0] = {{0, 1, 0, B}};
  app.mchunks[2] = {{2, 1, 2 * B, B}};
  patch.mchunks[0] = {{0, 1, 4 * B, B}};
  patch.mchunks[2] = {{2, 1, 5 * B, B}};
  // Item totals of 2B and 4B add up to the shared total of 6B. Only the app starts with B already
  // transferred.
  app.reflectInstalled = B;
  app.reflectTotal = 2 * B;
  patch.reflectTotal = 4 * B;
  Events events;
  ASSERT_EQ(EseQavelUT::DoQavel(*model_, cancel_, app, patch, events), 0);
  // Each block is reported by the context that moved it. Chunk 2 goes through app and then patch
  // before chunk 0 does the same.
  EXPECT_EQ(events.log, (Log{"started 0", "started 1", "progressed 0", "progressed 1", "progressed 0", "progressed 1",
                             "ended 0", "ended 1"}));
  EXPECT_TRUE(sameRecord(events.records[0], {2 * B, B, 6 * B, B, 0, 2}));
  EXPECT_TRUE(sameRecord(events.records[1], {4 * B, 0, 6 * B, B, 1, 2}));
  // Each record carries the other's count on: the totals only grow.
  for (size_t i = 2; i < 6; ++i) EXPECT_EQ(events.records[i].totalTransferred, (i + 0) * B) << i;
  EXPECT_TRUE(sameRecord(events.records[6], {2 * B, 3 * B, 6 * B, 5 * B, 0, 2}));
  EXPECT_TRUE(sameRecord(events.records[7], {4 * B, 2 * B, 6 * B, 5 * B, 1, 2}));
  EXPECT_EQ(model_->getLocusValue(2), 3);
  EXPECT_EQ(model_->getLocusValue(0), 2);
  // The patch output holds the patch source at blocks 4 and 5, the blocks its micro-chunks name.
  EXPECT_EQ(root_.read("/user/patch.pkg").compare(4 * B, 2 * B, patchSource, 4 * B, 2 * B), 0);
  // Closed here, before the fixture terminates the engine heap.
  patchOut.Close();
}

TEST_F(ToDoLoop, AFailureStopsTheLoopBeforeTheLocusAndTheEnd) {
  Context context(source_, log_, *out_, cancel_);
  context.reflectRc = kInvalid;
  Events events;
  // When ReflectProgress fails, the call returns before any listener event.
  EXPECT_EQ(EseQavelUT::DoQavel(*model_, cancel_, context, events), kInvalid);
  EXPECT_TRUE(events.log.empty());

  context.reflectRc = 0;
  context.mchunks[2] = {{2, 1, 2 * B, B}};
  context.reader.shortAt = 2;
  // Events accumulates across these calls. The short read at block 2 leaves a started event with
  // no end, and chunk 2's locus stays at 0.
  EXPECT_EQ(EseQavelUT::DoQavel(*model_, cancel_, context, events), kShortBlock);
  EXPECT_EQ(events.log, Log{"started 0"});
  EXPECT_EQ(model_->getLocusValue(2), 0);
  // A second context that fails stops the entry before its locus too.
  Context patch(source_, log_, *out_, cancel_);
  // The second context's failing ReflectProgress result is returned as is.
  patch.reflectRc = kSuspended;
  EXPECT_EQ(EseQavelUT::DoQavel(*model_, cancel_, context, patch, events), kSuspended);
}

// Chunk 0: micro-chunk 0 (blocks 0, 1); chunk 1: micro-chunks 1 (blocks
// 1, 2) and 2 (block 3); chunk 2 has no micro-chunk; chunk 3 is not valid.
class FromBitmap : public testing::Test {
 protected:
  // The table gives chunk 0 blocks 0 and 1, and chunk 1 blocks 1, 2 and 3, with scenario 1 as the
  // default. The 8-block bitmap has only blocks 1 and 3 enabled.
  void SetUp() override {
    ASSERT_EQ(ese::EseHeap::init(ese::kEseHeapSize, ese::kEseHeapName), 0);
    Table t;
    t.chunks.resize(4);
    t.chunks[0].mchunks = {0};
    t.chunks[1].mchunks = {1, 2};
    t.chunks[3].valid = false;
    t.mchunks = {{0, 2 * B, 1}, {B, 2 * B, 1}, {3 * B, B, 1}};
    t.scenarios = {Scenario{0, {0, 1}, 1}, Scenario{1, {1}, 1}};
    t.defaultScenario = 1;
    const std::string bytes = build(t);
    resolver_.emplace();
    ASSERT_EQ(resolver_->initialize(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0);
    root_.mkdirs("/user/app");
    ese::EseQavelBitmap::CreateParam p{};
    p.path = "/user/app/app.pbm";
    p.blockSize = B;
    p.packageSize = kBlocks * B;
    ASSERT_EQ(ese::EseQavelBitmap::Create(p), 0);
    ASSERT_EQ(bitmap_.open(p.path), 0);
    ASSERT_EQ(bitmap_.enableBlock(B, B), 0);
    ASSERT_EQ(bitmap_.enableBlock(3 * B, B), 0);
  }
  void TearDown() override {
    bitmap_.close();
    resolver_.reset();
    ese::EseHeap::term();
  }
  TempRoot root_;
  std::optional<ese::EseQavelChunkResolver> resolver_;  // on the engine heap
  ese::EseQavelBitmap bitmap_;
};

TEST_F(FromBitmap, ProgressCountsEachBlockOnceAndOnlyRequestedChunksOnTheList) {
  struct Case {
    const char* what;
    // Each form runs the ReflectProgress overload that matches it, as selected in the loop below.
    int form;  // 0 chunk numbers, 1 to-do list, 2 requested chunks on the list
    std::vector<uint16_t> chunks;
    std::vector<VykQavelToDo> todo;
    uint64_t installed, total;
  } cases[] = {
      {"two chunks sharing block 1", 0, {0, 1}, {}, 2 * B, 4 * B},
      {"one chunk", 0, {0}, {}, B, 2 * B},
      {"the to-do list's chunks", 1, {}, {{1, 3, 0}, {0, 3, 0}}, 2 * B, 4 * B},
      {"a requested chunk on the list", 2, {0, 1}, {{1, 3, 0}}, 2 * B, 3 * B},
      {"no requested chunk on the list", 2, {0}, {{1, 3, 0}}, 0, 0},
      {"a chunk without micro-chunks", 0, {2}, {}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ese::esevector<uint16_t> chunks(c.chunks.begin(), c.chunks.end());
    ese::esevector<VykQavelToDo> todo(c.todo.begin(), c.todo.end());
    ese::esevector<int8_t> status(4, 0);
    // The value 99 shows that even the zero results were written.
    uint64_t installed = 99, total = 99;
    int32_t rc = c.form == 0   ? EseQavelUT::ReflectProgress(chunks, *resolver_, bitmap_, installed, total)
                 : c.form == 1 ? EseQavelUT::ReflectProgress(todo, *resolver_, status, bitmap_, installed, total)
                               : EseQavelUT::ReflectProgress(chunks, todo, *resolver_, bitmap_, installed, total);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(installed, c.installed);
    EXPECT_EQ(total, c.total);
  }
  uint64_t installed = 0, total = 0;
  // Chunk 7 is beyond the table's four chunks, so the call returns a negative code.
  ese::esevector<uint16_t> unknown{7};
  EXPECT_LT(EseQavelUT::ReflectProgress(unknown, *resolver_, bitmap_, installed, total), 0);
  // A bitmap that was never opened makes the call return kOffGrid.
  ese::EseQavelBitmap none;
  ese::esevector<uint16_t> chunks{0};
  EXPECT_EQ(EseQavelUT::ReflectProgress(chunks, *resolver_, none, installed, total), kOffGrid) << "nothing loaded";
}

TEST_F(FromBitmap, ChunkStatusIsInstalledWhereEveryMicroChunkIs) {
  ese::esevector<int8_t> status{9, 9};
  // The status grows to four entries. A chunk is set to 3 when all its blocks are installed, and
  // chunk 2, having no micro-chunks, counts as installed. The others get the passed locus: chunk 0
  // lacks block 0, chunk 1 lacks block 2, and chunk 3 is invalid.
  ASSERT_EQ(EseQavelUT::GenerateChunkStatusFromBitmap(bitmap_, *resolver_, 0, status), 0);
  EXPECT_EQ(status, (ese::esevector<int8_t>{0, 0, 3, 0}));
  ASSERT_EQ(bitmap_.enableBlock(0, 3 * B), 0);
  // With blocks 0 to 2 enabled, chunks 0 to 2 become 3. Invalid chunk 3 takes the passed value 2.
  ASSERT_EQ(EseQavelUT::GenerateChunkStatusFromBitmap(bitmap_, *resolver_, 2, status), 0);
  EXPECT_EQ(status, (ese::esevector<int8_t>{3, 3, 3, 2}));
}

TEST_F(FromBitmap, ScenarioIdComesFromTheTableOrTheLabelsNumber) {
  struct Case {
    const char* label;
    uint16_t id;
  } cases[] = {{"", 1}, {nullptr, 1}, {"0", 0}, {"7", 7}, {"65537", 1}};
  for (const Case& c : cases) {
    uint16_t id = 99;
    EXPECT_EQ(EseQavelUT::GetScenarioId(c.label, *resolver_, id), 0) << (c.label ? c.label : "null");
    EXPECT_EQ(id, c.id) << (c.label ? c.label : "null");
  }
  ese::EseQavelChunkResolver empty;
  uint16_t id = 0;
  EXPECT_LT(EseQavelUT::GetScenarioId("", empty, id), 0) << "a table without scenarios has no default";
}

// This test builds esevectors, so it sets up and tears down the heap itself.
TEST(QavelUtilities, MergeKeepsTheLowerLocusPerChunk) {
  ASSERT_EQ(ese::EseHeap::init(ese::kEseHeapSize, ese::kEseHeapName), 0);
  struct Case {
    const char* what;
    std::vector<int8_t> application, patch, merged;
    int32_t rc;
    const char* printed;
  } cases[] = {
      {"a longer patch", {3, 0}, {1, 3, 2}, {1, 0, 2}, 0, ""},
      {"no patch", {3, 0, 2}, {}, {3, 0, 2}, 0, ""},
      {"no application", {}, {1}, {7}, kInvalid, "Invalid chunk count (app_chunk_cuunt=0)\n"},
      {"a shorter patch",
       {3, 0, 2},
       {1, 3},
       {7},
       kInvalid,
       "Invalid chunk count (patch_chunk_count < app_chunk_count) : app_chunk_cuunt=3, patch_chunk_count=2\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ese::esevector<int8_t> a(c.application.begin(), c.application.end());
    ese::esevector<int8_t> p(c.patch.begin(), c.patch.end());
    ese::esevector<int8_t> out{7};
    // Captures the message each call prints. On failure out keeps its single 7.
    testing::internal::CaptureStdout();
    EXPECT_EQ(EseQavelUT::MergeChunkStatus(a, p, out), c.rc);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
    EXPECT_EQ(std::vector<int8_t>(out.begin(), out.end()), c.merged);
  }
  ese::EseHeap::term();
}

TEST(QavelUtilities, LanguageBitsAndMicroChunkSums) {
  struct Case {
    int32_t language;
    uint64_t mask;
  } cases[] = {{0, 1ull << 63}, {63, 1}, {1, 1ull << 62}, {64, 0}, {-1, 0}, {INT32_MIN, 0}};
  // Language n maps to bit 63 - n, so 0 gives the top bit and 63 gives bit 0. Anything outside 0
  // to 63 gives 0.
  for (const Case& c : cases) EXPECT_EQ(EseQavelUT::getLanguageBit(c.language), c.mask) << c.language;
  // The heap is needed only for the vectors SumLength takes, not for getLanguageBit.
  ASSERT_EQ(ese::EseHeap::init(ese::kEseHeapSize, ese::kEseHeapName), 0);
  EXPECT_EQ(EseQavelUT::SumLength({}), 0u);
  // Adds up the lengths, so B + 3B = 4B; an empty list sums to 0.
  EXPECT_EQ(EseQavelUT::SumLength({{0, 1, 0, B}, {1, 1, 5 * B, 3 * B}}), 4 * B);
  ese::EseHeap::term();
}

TEST(QavelUtilities, DumpsListEveryElementBetweenHeaderAndTrailer) {
  ASSERT_EQ(ese::EseHeap::init(ese::kEseHeapSize, ese::kEseHeapName), 0);
  {
    ese::esevector<VykQavelToDo> todo{{4, 3, 0}, {1, 2, 0}};
    ese::esevector<ese::EseQavelChunk> chunks(1);
    chunks[0].id = 5;
    chunks[0].valid = true;
    chunks[0].language = 0x8000000000000001ull;
    chunks[0].reqLocus = 3;
    // The status dump prints each index as the id, next to its locus.
    ese::esevector<int8_t> status{3, 0};
    // The fields are micro-chunk 12, image 2, offset 0x10000 and length 0x20000. The dump pads the
    // id to width 4 and the hex values to width 16.
    ese::esevector<EseQavelMchunk> mchunks{{12, 2, 0x10000, 0x20000}};
    testing::internal::CaptureStdout();
    EseQavelUT::dump(todo);
    EseQavelUT::dump(chunks);
    EseQavelUT::dump(status);
    EseQavelUT::dump(mchunks);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "===== EseQavelToDoList (size=2) ====\n"
              " +- todo[0] : id=4, locus=3\n"
              " +- todo[1] : id=1, locus=2\n"
              "===== EseQavelToDoList (end) ====\n"
              "===== EseQavelChunkList (size=1) ====\n"
              " +- chunk[0] : id=5, valid=1, language=0x8000000000000001, reqLocus=3\n"
              "===== EseQavelChunkList (end) ====\n"
              "===== EseQavelLocusList (size=2) ====\n"
              " +- status[0] : id=0, locus=3\n"
              " +- status[1] : id=1, locus=0\n"
              "===== EseQavelLocusList (end) ====\n"
              "===== EseQavelMChunkList (size=1) ====\n"
              " +- mchunk[  12] : image_no=2, offset=0x           10000, length=0x           20000\n"
              "===== EseQavelMChunkList (end) ====\n");
  }
  ese::EseHeap::term();
}

}  // namespace
}  // namespace vyk::test::qavel
