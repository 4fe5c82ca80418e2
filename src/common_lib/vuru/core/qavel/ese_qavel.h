// The play-while-installing model of one task: the package's chunk list,
// every chunk's locus (how far it is installed), the to-do list the game
// asks for, the language mask, the install speed, and the listeners that
// learn of each change.  The task's forwarding operations, the task
// manager's commands and the running action share it; one recursive mutex
// guards every model of the process.
#pragma once

#include <cstdint>

#include "common_lib/qib/cond.h"
#include "common_lib/qib/mutex.h"
#include "common_lib/vuru/core/qavel/ese_qavel_chunk_resolver.h"
#include "common_lib/vuru/core/task/ese_heap.h"
#include "common_lib/vuru/core/task/vyk_qavel_todo.h"
#include "platform/vyk_pthread.h"

namespace ese {

using EseQavelChunkIds = esevector<uint16_t>;
using EseQavelLocusList = esevector<int8_t>;
using EseQavelToDoList = esevector<VykQavelToDo>;
using EseQavelChunkList = esevector<EseQavelChunk>;

// Loci of a chunk.
constexpr int8_t ESE_QAVEL_LOCUS_NOT_DOWNLOADED = 0;
constexpr int8_t ESE_QAVEL_LOCUS_NONE = ESE_QAVEL_LOCUS_NOT_DOWNLOADED;
constexpr int8_t ESE_QAVEL_LOCUS_LOCAL_SLOW = 2;
constexpr int8_t ESE_QAVEL_LOCUS_INSTALLED = 3;

class IEseQavelListener {
 public:
  virtual ~IEseQavelListener() = default;
  virtual void onChunkStatusChanged(const EseQavelLocusList& status) = 0;
  virtual void onToDoListChanged() = 0;
  virtual void onLanguageMaskChanged() = 0;
  virtual void onInstallSpeedChanged(int32_t speed) = 0;
};

// Transfer figures and time estimates, supplied by the running action.
class IEseQavelEtaCalculator {
 public:
  virtual ~IEseQavelEtaCalculator() = default;
  virtual int32_t GetTransferStatus(const EseQavelChunkIds& chunks, uint64_t& done, uint64_t& total) = 0;
  virtual int32_t GetTransferStatusInToDoList(const EseQavelChunkIds& chunks, uint64_t& done,
                                              uint64_t& total) = 0;
  virtual int32_t CalculateEta(const EseQavelChunkIds& chunks, int64_t& eta) = 0;
};

class EseQavel : public EseHeapObj {
 public:
  // Guards every model's state; made before the program starts.
  static qib::thread::RMutex g_mutex;

  // Install speeds.
  static constexpr int32_t kSpeedSuspended = 0;
  static constexpr int32_t kSpeedDefault = 1;
  static constexpr int32_t kSpeedFull = 2;
  // The most entries getTodoList hands out at once.
  static constexpr uint32_t kMaxToDoRead = 1000;
  // The only folder snapshots are written to.
  static constexpr const char* kSnapshotFolder = "/user/data/vyk_coredumps/";
  static constexpr int64_t kNoEstimate = INT64_MAX;

  EseQavel();
  virtual ~EseQavel();
  EseQavel(const EseQavel&) = delete;
  EseQavel& operator=(const EseQavel&) = delete;

  virtual int32_t open();
  // Empties the status vector and the to-do list.
  virtual int32_t close();
  virtual int32_t getLocus(const EseQavelChunkIds& chunks, EseQavelLocusList& locus);
  virtual int32_t setTodoList(const EseQavelToDoList& list);
  // Appends up to maxCount pending entries in list order.
  virtual int32_t getTodoList(EseQavelToDoList& list, uint32_t maxCount);
  // Puts the given chunks, those below the minimum locus, at the head of
  // the to-do list with that target.
  virtual int32_t prefetch(const EseQavelChunkIds& chunks, int8_t minLocus);
  virtual int32_t getEta(const EseQavelChunkIds& chunks, int64_t& eta);
  virtual int32_t GetTransferStatus(const EseQavelChunkIds& chunks, uint64_t& transferred,
                                    uint64_t& total);
  virtual int32_t setLanguageMask(uint64_t mask);
  virtual int32_t getLanguageMask(uint64_t& mask);
  virtual int32_t setInstallSpeed(int32_t speed);
  virtual int32_t getInstallSpeed(int32_t& speed);
  virtual int32_t setupChunkInfo(const char* first, const char* second);
  // Writes the status document to an absolute path below kSnapshotFolder,
  // reached without a symbolic link.
  virtual int32_t snapshot(const char* path);
  virtual int32_t snapshotByFilename(const char* path);
  virtual bool isEmulated();
  virtual int32_t RequestNextChunks(uint32_t count, uint32_t& queued);
  virtual int32_t updateToDoList(const EseQavelToDoList& list);
  // The record at the id's position; an id out of range (or a record that
  // is not at its own position) gives the id with `valid` false.
  virtual EseQavelChunk getChunkInfo(uint16_t chunkId);
  // RequestNextChunks for one chunk.
  virtual int32_t requestNextChunk();

  // The locus of a chunk; 0 for an id past the status vector.
  int8_t getLocusValue(uint16_t chunkId);
  // The first pending entry of the to-do list.
  bool PeekToDo(VykQavelToDo& out);
  // Every wanted entry, pending or not, in list order.
  int32_t GetToDoList(EseQavelToDoList& out);
  uint32_t getChunkCount();
  uint64_t getLanguageMask();
  int32_t setChunkList(const EseQavelChunkList& chunks);
  int32_t assignChunkStatus(const EseQavelLocusList& status);
  int32_t assignChunkStatus(uint32_t count);
  int32_t setLocusValue(uint16_t chunkId, int8_t locus);
  // Exchanges the list with the current one unless both ask the same.
  int32_t swapToDoList(EseQavelToDoList& list);
  void addListener(IEseQavelListener* listener);
  // Once this returns no other thread is still calling the listener, and
  // none will; a listener may remove itself from its own notification.
  // Not to be called with g_mutex held while another thread may be
  // notifying this model.
  void removeListener(IEseQavelListener* listener);
  void setEtaCalculator(IEseQavelEtaCalculator* calculator);
  // The live vectors, for callers that hold g_mutex while using them.
  EseQavelChunkList& getRealChunkList() { return m_chunks; }
  EseQavelLocusList& getRealChunkStatus() { return m_status; }
  EseQavelToDoList& getRealToDoList() { return m_todo; }

  // An entry is wanted when its chunk is valid and shares a language with
  // the mask; pending when it is wanted and the chunk is below its target.
  bool shouldProcess(const VykQavelToDo& entry);
  bool isSkipped(const VykQavelToDo& entry);

 private:
  // A listener being called by a notification, on the walker's stack.
  struct InFlight {
    IEseQavelListener* listener;
    VykPthread thread;
    InFlight* next;
  };

  int32_t verifyChunkIdList(const EseQavelChunkIds& chunks);
  int32_t verifyToDoList(const EseQavelToDoList& list);
  void dumpToDoList(const EseQavelToDoList& list);
  int8_t locusAt(uint16_t chunkId) const;  // g_mutex held
  bool pending(const VykQavelToDo& entry);  // g_mutex held
  // Calls every listener in address order; listeners added or removed
  // meanwhile are honoured.
  template <class F>
  void notify(F call);

  int32_t m_installSpeed = kSpeedDefault;
  EseQavelChunkList m_chunks;
  EseQavelLocusList m_status;
  EseQavelToDoList m_todo;
  uint64_t m_languageMask = 0;
  eseset<IEseQavelListener*> m_listeners;
  IEseQavelEtaCalculator* m_eta = nullptr;

  qib::thread::Mutex m_notifyLock{"VykEseQavelNotify", 0};
  qib::thread::Cond m_notifyDone{m_notifyLock, "VykEseQavelNotify", 0};
  InFlight* m_inFlight = nullptr;  // guarded by m_notifyLock
};

}  // namespace ese
