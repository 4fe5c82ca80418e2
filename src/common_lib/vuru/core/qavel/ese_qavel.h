// The play-while-installing model of one task: the package's chunks, the
// locus of each, the to-do list the game asks for, the language mask, the
// install speed, and the listeners told of each change.  A running action
// builds one and attaches it to its task; the task manager's snapshot by
// title builds a temporary one from the task's record.
//
// This is the model's least form: it checks every request as the full
// model does and keeps what it is given, but has no estimator, so
// estimates are "unknown" and transfer sizes 0.  Every operation answers a
// result code; none throws.
#pragma once

#include <cstdint>

#include "common_lib/qib/mutex.h"
#include "common_lib/vuru/core/qavel/ese_qavel_chunk_resolver.h"
#include "common_lib/vuru/core/task/ese_heap.h"
#include "common_lib/vuru/core/task/vyk_qavel_todo.h"

namespace ese {

using EseQavelChunkIds = esevector<uint16_t>;
using EseQavelLocusList = esevector<int8_t>;
using EseQavelToDoList = esevector<VykQavelToDo>;
using EseQavelChunkList = esevector<EseQavelChunk>;

// Chunk loci.
constexpr int8_t ESE_QAVEL_LOCUS_NONE = 0;
constexpr int8_t ESE_QAVEL_LOCUS_LOCAL_SLOW = 2;  // available from the disc
constexpr int8_t ESE_QAVEL_LOCUS_INSTALLED = 3;

// Who follows a model: the running action and its helpers.
class IEseQavelListener {
 public:
  virtual ~IEseQavelListener() = default;
  virtual void onChunkStatusChanged(const EseQavelLocusList& status) = 0;
  virtual void onToDoListChanged() = 0;
  virtual void onLanguageMaskChanged() = 0;
  virtual void onInstallSpeedChanged(int32_t speed) = 0;
};

class EseQavel : public EseHeapObj {
 public:
  // The most entries one getTodoList gives.
  static constexpr uint32_t kMaxToDoRead = 1000;
  // Snapshots go only below this folder.
  static constexpr const char* kSnapshotFolder = "/user/data/vyk_coredumps/";

  EseQavel();
  virtual ~EseQavel();
  EseQavel(const EseQavel&) = delete;
  EseQavel& operator=(const EseQavel&) = delete;

  virtual int32_t open();
  // Empties the chunk status and the to-do list.
  virtual int32_t close();
  // One locus per id, in id order.
  virtual int32_t getLocus(const EseQavelChunkIds& chunks, EseQavelLocusList& locus);
  virtual int32_t setTodoList(const EseQavelToDoList& list);
  // Appends up to maxCount pending entries; kVykQavelErrListSize above 1000.
  virtual int32_t getTodoList(EseQavelToDoList& list, uint32_t maxCount);
  virtual int32_t prefetch(const EseQavelChunkIds& chunks, int8_t minLocus);
  // Without an estimator: the largest signed 64-bit value, and 0.
  virtual int32_t getEta(const EseQavelChunkIds& chunks, int64_t& eta);
  // Without an estimator: 0 and 0.
  virtual int32_t GetTransferStatus(const EseQavelChunkIds& chunks, uint64_t& transferred,
                                    uint64_t& total);
  // 0 is refused; a changed mask is told to the listeners.
  virtual int32_t setLanguageMask(uint64_t mask);
  virtual int32_t getLanguageMask(uint64_t& mask);
  // 0, 1 or 2; a changed speed is told to the listeners.
  virtual int32_t setInstallSpeed(int32_t speed);
  virtual int32_t getInstallSpeed(int32_t& speed);
  virtual int32_t setupChunkInfo(const char* first, const char* second);
  // Writes the status document to a path below kSnapshotFolder;
  // kEseErrNotAllowed for any other path.
  virtual int32_t snapshot(const char* path);
  // Not supported: always kEseErrNotAllowed.
  virtual int32_t snapshotByFilename(const char* path);
  virtual bool isEmulated();
  // 0; the queued count is not written.
  virtual int32_t RequestNextChunks(uint32_t count, uint32_t& queued);
  virtual int32_t updateToDoList(const EseQavelToDoList& list);
  virtual EseQavelChunk getChunkInfo(uint16_t chunkId);
  virtual int32_t requestNextChunk();

  // Filling a fresh model: the chunk list first, then the status.
  int32_t setChunkList(const EseQavelChunkList& chunks);
  int32_t assignChunkStatus(const EseQavelLocusList& status);
  int32_t assignChunkStatus(uint32_t count);
  uint32_t getChunkCount();

  // A listener is added once; the model does not own it.
  void addListener(IEseQavelListener* listener);
  void removeListener(IEseQavelListener* listener);

  // Guards every model's lists, mask, speed and listeners.
  static qib::thread::RMutex g_mutex;

 private:
  int32_t verifyChunkIdList(const EseQavelChunkIds& chunks);
  int32_t verifyToDoList(const EseQavelToDoList& list);
  bool isPending(const VykQavelToDo& entry);
  int8_t locusOf(uint16_t chunkId);
  eseset<IEseQavelListener*> listenersCopy();

  int32_t m_install_speed = 1;
  EseQavelChunkList m_chunks;
  EseQavelLocusList m_status;
  EseQavelToDoList m_todo;
  uint64_t m_language_mask = 0;
  eseset<IEseQavelListener*> m_listeners;
};

}  // namespace ese
