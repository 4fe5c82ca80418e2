// The chunk transfer: a chunk's missing 64 KiB blocks moved from the
// context's reader to its writer, one positioned read per run of missing
// blocks and sequential reads after it; and the loop serving a to-do list.
#include <exception>

#include "common_lib/vuru/core/qavel/ese_qavel.h"
#include "common_lib/vuru/core/qavel/ese_qavel_ut.h"
#include "common_lib/vuru/core/qavel/vyk_qavel_result.h"
#include "common_lib/vuru/core/task/ese_progress.h"
#include "common_lib/vuru/core/task/ese_result.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_buffer.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_cancel.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_output_stream.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_reader.h"

namespace ese {

namespace {

// Every read, write, hash and bitmap query here moves exactly one block. A micro-chunk's offset
// and length must be multiples of it, which transferChunk checks before moving anything.
constexpr uint64_t kBlock = EseQavelUT::kBlockSize;
// The locus handed to SetDone once every micro-chunk of the chunk has been moved or found
// installed.
constexpr int8_t kInstalled = 3;

// Before every block: a refused suspend or a cancel ends the transfer,
// with what was written made durable first.
int32_t checkStop(const EseCancel& cancel, IEseQavelContext& context) {
  // Suspend is tried before cancel is looked at, so a negative suspend code wins over
  // kEseErrCancelled when both apply. A zero or positive answer falls through to the cancel check.
  int32_t rc = context.TrySuspend();
  if (rc < 0) {
    context.Flush();
    return rc;
  }
  if (cancel.IsCanceled()) {
    context.Flush();
    return kEseErrCancelled;
  }
  // 0 only when the suspend was not refused and no cancel is pending.
  return 0;
}

// Holds references to objects the caller owns; it is built per micro-chunk, after the context has
// given a non-null reader and writer.
class ChunkMover {
 public:
  ChunkMover(const EseCancel& cancel, EseBuffer& buffer, IEseQavelContext& context, EseTaskProgressEx& progress,
             IEseTaskProgressListener& listener, EseReader& reader, IEseOutputStream& writer)
      : m_cancel(cancel),
        m_buffer(buffer),
        m_context(context),
        m_progress(progress),
        m_listener(listener),
        m_reader(reader),
        m_writer(writer) {}

  // The missing blocks of one micro-chunk.
  int32_t move(uint64_t position, uint64_t remaining) {
    // remaining must be a multiple of kBlock for this loop to reach 0. Each pass either skips one
    // installed block or moves a whole run of missing ones.
    while (remaining != 0) {
      int32_t rc = checkStop(m_cancel, m_context);
      if (rc != 0) return rc;
      // Only an answer of exactly 1 counts as installed; any other answer sends the block to be
      // read.
      if (m_context.IsBlockInstalled(position, kBlock) == 1) {
        position += kBlock;
        remaining -= kBlock;
        continue;
      }
      // The first block of a run of missing ones: read at its offset.
      uint64_t got = 0;
      // A positioned read restarts the reader at this block. The sequential reads after it depend
      // on the reader having advanced by exactly one block.
      if ((rc = m_reader.readOffset(m_buffer.begin(), kBlock, static_cast<int64_t>(position), &got)) < 0) return rc;
      if (got != kBlock) return kEseErrShortBlock;
      // The writer is moved to the same offset so that later sequential writes land on the offsets
      // of the blocks read.
      if ((rc = m_writer.SeekSet(static_cast<int64_t>(position))) < 0) return rc;
      // With false, this block is not passed to CalculateHash; only blocks read in sequence after
      // it are.
      if ((rc = store(position, false)) != 0) return rc;
      // The rest of the run follows in sequence.
      for (;;) {
        // next and left are only committed once the block at next is stored. Example: three
        // missing blocks from P are stored at P, P+64 KiB and P+128 KiB, then left is 0 and the
        // micro-chunk is done.
        const uint64_t next = position + kBlock;
        const uint64_t left = remaining - kBlock;
        if (left == 0) return 0;
        if ((rc = checkStop(m_cancel, m_context)) != 0) return rc;
        // An installed block ends the run. Position skips both the block just stored and the
        // installed one, and the outer loop does a positioned read for the next missing block.
        if (m_context.IsBlockInstalled(next, kBlock) == 1) {
          position += 2 * kBlock;
          remaining -= 2 * kBlock;
          break;
        }
        // There is no seek here: the reader and writer both continue from where the previous block
        // ended.
        if ((rc = m_reader.read(m_buffer.begin(), kBlock, &got)) < 0) return rc;
        if (got != kBlock) return kEseErrShortBlock;
        if ((rc = store(next, true)) != 0) return rc;
        position = next;
        remaining = left;
      }
    }
    return 0;
  }

 private:
  // Writes the buffer's block at the writer's position and marks it.
  int32_t store(uint64_t position, bool hash) {
    // Writes at the writer's current position; position is used only to mark the block.
    int32_t rc = m_writer.Write(m_buffer.begin(), kBlock);
    if (rc < 0) return rc;
    if (hash && (rc = m_context.CalculateHash(m_buffer.begin(), kBlock)) < 0) return rc;
    // The block is marked only after its write (and hash) succeeded, so a failed write never
    // leaves a marked block.
    if ((rc = m_context.EnableBlock(position, kBlock)) < 0) return rc;
    // Both counters grow by a full block, and the listener hears of every stored block.
    m_progress.itemTransferred += kBlock;
    m_progress.totalTransferred += kBlock;
    m_listener.TransferProgressed(m_progress);
    return 0;
  }

  const EseCancel& m_cancel;
  EseBuffer& m_buffer;
  IEseQavelContext& m_context;
  EseTaskProgressEx& m_progress;
  IEseTaskProgressListener& m_listener;
  EseReader& m_reader;
  IEseOutputStream& m_writer;
};

int32_t transferChunk(const VykQavelToDo& todo, const EseCancel& cancel, EseBuffer& buffer, IEseQavelContext& context,
                      EseTaskProgressEx& progress, IEseTaskProgressListener& listener) {
  // The buffer is resized only when it is smaller than one block; a failed resize gives
  // out-of-memory.
  if (buffer.size() < kBlock && buffer.resize(kBlock) != 0) return kEseErrOutOfMemory;
  // Unlike checkStop, this first check does not try to suspend.
  if (cancel.IsCanceled()) {
    context.Flush();
    return kEseErrCancelled;
  }
  EseQavelMchunkList mchunks;
  EseQavelMchunkList inner;
  // The inner list is fetched up front only to be handed to SetDone at the end.
  int32_t rc = context.GetMicroChunkList(todo.chunkId, mchunks);
  if (rc < 0) return rc;
  if ((rc = context.GetInnerMicroChunkList(todo.chunkId, inner)) < 0) return rc;
  for (const EseQavelMchunk& m : mchunks) {
    if ((rc = checkStop(cancel, context)) != 0) return rc;
    // Off-grid example: offset 0x18000 leaves 32768 after the modulo, so the chunk ends with
    // kEseErrUnexpected. Micro-chunks moved before it stay written.
    if (m.offset % kBlock != 0 || m.length % kBlock != 0) return kEseErrUnexpected;
    // A micro-chunk that is wholly installed is skipped before its hash is initialized or a reader
    // is fetched.
    if (context.IsBlockInstalled(m.offset, m.length) == 1) continue;
    if ((rc = context.InitializeHash(m.id)) < 0) return rc;
    // The reader and writer are fetched again for each micro-chunk, after InitializeHash.
    EseReader* reader = context.GetReader();
    IEseOutputStream* writer = context.GetWriter();
    if (reader == nullptr || writer == nullptr) return kEseErrUnexpected;
    ChunkMover mover(cancel, buffer, context, progress, listener, *reader, *writer);
    if ((rc = mover.move(m.offset, m.length)) != 0) return rc;
  }
  // Flushing before SetDone means the chunk is recorded as done only after its data was flushed
  // without error.
  if ((rc = context.Flush()) < 0) return rc;
  rc = context.SetDone(todo.chunkId, kInstalled, mchunks, inner);
  // A positive SetDone answer is reported as 0.
  return rc < 0 ? rc : 0;
}

}  // namespace

// Any std::exception, not only a failed allocation, becomes kEseErrOutOfMemory.
int32_t EseQavelUT::TransferChunk(const VykQavelToDo& todo, const EseCancel& cancel, EseBuffer& buffer,
                                  IEseQavelContext& context, EseTaskProgressEx& progress,
                                  IEseTaskProgressListener& listener) {
  try {
    return transferChunk(todo, cancel, buffer, context, progress, listener);
  } catch (const std::exception&) {
    return kEseErrOutOfMemory;
  }
}

int32_t EseQavelUT::DoQavel(EseQavel& model, const EseCancel& cancel, IEseQavelContext& context,
                            IEseTaskProgressListener& listener) {
  uint64_t installed = 0;
  uint64_t total = 0;
  int32_t rc = context.ReflectProgress(model, installed, total);
  if (rc < 0) return rc;
  // Seeded with the installed and total bytes the context reports, as item 0 of 1.
  EseTaskProgressEx progress{total, installed, total, installed, 0, 1};
  listener.TransferStarted(progress);
  EseBuffer buffer;
  if (buffer.resize(kBlock) != 0) return kEseErrOutOfMemory;
  VykQavelToDo entry{};
  // The loop ends only when PeekToDo answers false or a step fails. The entry's locus is recorded
  // only after its chunk was moved.
  while (model.PeekToDo(entry)) {
    if ((rc = TransferChunk(entry, cancel, buffer, context, progress, listener)) < 0) return rc;
    if ((rc = model.setLocusValue(entry.chunkId, entry.locus)) < 0) return rc;
  }
  // An early return skips both this resize and TransferEnded.
  buffer.resize(0);
  listener.TransferEnded(progress);
  return 0;
}

int32_t EseQavelUT::DoQavel(EseQavel& model, const EseCancel& cancel, IEseQavelContext& application,
                            IEseQavelContext& patch, IEseTaskProgressListener& listener) {
  uint64_t a1 = 0, t1 = 0, a2 = 0, t2 = 0;
  int32_t rc = application.ReflectProgress(model, a1, t1);
  if (rc < 0) return rc;
  if ((rc = patch.ReflectProgress(model, a2, t2)) < 0) return rc;
  // Both records carry the combined totals t1+t2 and a1+a2, as items 0 and 1 of 2.
  EseTaskProgressEx first{t1, a1, t1 + t2, a1 + a2, 0, 2};
  EseTaskProgressEx second{t2, a2, t1 + t2, a1 + a2, 1, 2};
  listener.TransferStarted(first);
  listener.TransferStarted(second);
  EseBuffer buffer;
  if (buffer.resize(kBlock) != 0) return kEseErrOutOfMemory;
  VykQavelToDo entry{};
  while (model.PeekToDo(entry)) {
    if ((rc = TransferChunk(entry, cancel, buffer, application, first, listener)) < 0) return rc;
    // store adds to totalTransferred of the record it holds, so the count is copied across to keep
    // one overall figure. Example: if the application pass brings it to 12 blocks, the patch pass
    // starts from 12.
    second.totalTransferred = first.totalTransferred;
    if ((rc = TransferChunk(entry, cancel, buffer, patch, second, listener)) < 0) return rc;
    first.totalTransferred = second.totalTransferred;
    // The locus is recorded only after both the application and the patch transfer of the entry
    // succeeded.
    if ((rc = model.setLocusValue(entry.chunkId, entry.locus)) < 0) return rc;
  }
  buffer.resize(0);
  listener.TransferEnded(first);
  listener.TransferEnded(second);
  return 0;
}

}  // namespace ese
