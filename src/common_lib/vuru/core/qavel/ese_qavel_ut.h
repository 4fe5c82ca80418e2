// Utilities of the play-while-installing engine: the chunk transfer
// through a context, the loop serving a to-do list, progress and chunk
// status from a block bitmap, language bits, scenario ids, debug dumps.
// Every int result is 0 or a negative code; nothing throws.
#pragma once

#include <cstdint>

#include "common_lib/vuru/core/qavel/ese_qavel_context.h"
#include "common_lib/vuru/core/task/ese_heap.h"
#include "common_lib/vuru/core/task/vyk_qavel_todo.h"

namespace ese {

class EseBuffer;
class EseCancel;
class EseQavel;
class EseQavelBitmap;
class EseQavelChunkResolver;
class IEseTaskProgressListener;
struct EseTaskProgressEx;

class EseQavelUT {
 public:
  // Bytes of a transfer block; micro-chunks lie on this grid.
  static constexpr uint64_t kBlockSize = 65536;

  // Moves one chunk from the context's reader to its writer block by
  // block, skipping installed blocks; counts the moved bytes into the
  // progress record and reports them; marks the chunk done (locus 3).
  static int32_t TransferChunk(const VykQavelToDo& todo, const EseCancel& cancel, EseBuffer& buffer,
                               IEseQavelContext& context, EseTaskProgressEx& progress,
                               IEseTaskProgressListener& listener);
  // Serves the model's to-do list through one context until no entry is
  // pending, cancelled or failed.
  static int32_t DoQavel(EseQavel& model, const EseCancel& cancel, IEseQavelContext& context,
                         IEseTaskProgressListener& listener);
  // The same over an application package and its patch: each entry goes
  // through both contexts.
  static int32_t DoQavel(EseQavel& model, const EseCancel& cancel, IEseQavelContext& application,
                         IEseQavelContext& patch, IEseTaskProgressListener& listener);

  // Installed and total bytes of the chunks' blocks; a block shared by
  // several chunks counts once.  The status list does not enter it.
  static int32_t ReflectProgress(const esevector<VykQavelToDo>& todo, const EseQavelChunkResolver& resolver,
                                 const esevector<int8_t>& status, const EseQavelBitmap& bitmap,
                                 uint64_t& installed, uint64_t& total);
  static int32_t ReflectProgress(const esevector<uint16_t>& chunks, const EseQavelChunkResolver& resolver,
                                 const EseQavelBitmap& bitmap, uint64_t& installed, uint64_t& total);
  // Only the requested chunks that are in the to-do list.
  static int32_t ReflectProgress(const esevector<uint16_t>& chunks, const esevector<VykQavelToDo>& todo,
                                 const EseQavelChunkResolver& resolver, const EseQavelBitmap& bitmap,
                                 uint64_t& installed, uint64_t& total);

  // Per chunk the lower locus of the application and the patch; past the
  // end of a list a chunk counts as installed.
  static int32_t MergeChunkStatus(const esevector<int8_t>& application, const esevector<int8_t>& patch,
                                  esevector<int8_t>& out);
  // Per chunk 3 when every micro-chunk is installed in the bitmap, else
  // the given locus.
  static int32_t GenerateChunkStatusFromBitmap(const EseQavelBitmap& bitmap, const EseQavelChunkResolver& resolver,
                                               int8_t locus, esevector<int8_t>& out);
  static uint64_t SumLength(const esevector<EseQavelMchunk>& mchunks);

  // The mask with bit 63 minus the language set; 0 for a number outside
  // 0 to 63.
  static uint64_t getLanguageBit(int32_t language);
  // getLanguageBit of the system language; 0 when it cannot be read.
  static uint64_t getSystemLanguageBit();

  // The scenario a label names: an empty label gives the table's default
  // scenario, an unknown label is read as a decimal id.
  static int32_t GetScenarioId(const char* label, const EseQavelChunkResolver& resolver, uint16_t& scenarioId);

  // Debug listings on standard output.
  static void dump(const esevector<VykQavelToDo>& todo);
  static void dump(const esevector<EseQavelChunk>& chunks);
  static void dump(const esevector<int8_t>& status);
  static void dump(const esevector<EseQavelMchunk>& mchunks);
};

}  // namespace ese
