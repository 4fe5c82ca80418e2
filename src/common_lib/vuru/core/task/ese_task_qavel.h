// Play-while-installing task: fronts the engine object of its running
// action for the task manager's commands and relays task and game events
// to the actions that follow it.
#pragma once

#include <atomic>

#include "common_lib/vuru/core/qavel/ese_qavel.h"
#include "common_lib/vuru/core/task/ese_task.h"
#include "common_lib/vuru/core/transfer/eseAct/ese_task_content_id.h"

namespace ese {

enum EseQavelType : int32_t {
  ESE_QAVEL_TYPE_NONE = 0,
  ESE_QAVEL_TYPE_BD_COPY = 1,
  ESE_QAVEL_TYPE_NETWORK = 2,
  ESE_QAVEL_TYPE_EMU = 3,
  ESE_QAVEL_TYPE_NETWORK_NO_TRANSFER = 4,
};

class EseTaskQavel : public EseTask {
 public:
  EseTaskQavel(int32_t taskId, EseTaskEventBroadcaster& broadcaster);
  ~EseTaskQavel() override;

  void GameDiscInserted(const esestring& titleId) override;
  void GameDiscEjected(const esestring& titleId) override;
  void GameWillStart(const esestring& titleId) override;
  void GameStopped(const esestring& titleId) override;
  void GameSuspended(const esestring& titleId) override;
  void GameWillResume(const esestring& titleId) override;

  int32_t getType() const override { return VYK_VURU_TASK_TYPE_QAVEL; }
  bool CanPostpone() override;
  void Accept(IEseTaskVisitor& visitor) override { visitor.Visit(this); }
  void WaitForNotRunning(IEseTaskVisitor& visitor) override { visitor.WaitForNotRunning(this); }
  using EseTask::WaitForNotRunning;
  bool IsEqualContentID(const EseTaskContentId& contentId) const override;
  bool IsEqualTitleID(const char* titleId) const override;
  EseAct* createNewActor() override;
  int32_t postrestore(EseParamExtraction& reader, VykVuruTaskParam& param) override;

  // Forwarded to the engine object; kVykQavelErrNoEngine without one.  The
  // engine reference stays locked for the whole call, so the action
  // cannot clear it and destroy the engine meanwhile.
  int32_t getLocus(const EseQavelChunkIds& chunks, EseQavelLocusList& locus);
  int32_t setTodoList(const EseQavelToDoList& list);
  int32_t getTodoList(EseQavelToDoList& list, uint32_t maxCount);
  int32_t prefetch(const EseQavelChunkIds& chunks, int8_t minLocus);
  int32_t getEta(const EseQavelChunkIds& chunks, int64_t& eta);
  int32_t GetTransferStatus(const EseQavelChunkIds& chunks, uint64_t& transferred, uint64_t& total);
  int32_t setLanguageMask(uint64_t mask);
  int32_t getLanguageMask(uint64_t& mask);
  int32_t setInstallSpeed(int32_t speed);
  int32_t getInstallSpeed(int32_t& speed);
  int32_t requestNextChunk();
  int32_t RequestNextChunks(uint32_t count, uint32_t& queued);
  int32_t snapshot(const char* path);
  int32_t snapshotByFilename(const char* path);

  int32_t addLanguageMask(uint64_t mask);
  uint64_t getAppendedLanguageMask() const { return m_appended_language_mask.load(); }
  void setQavelType(int32_t type) { m_qavel_type.store(type); }
  int32_t getQavelType() const { return m_qavel_type.load(); }

  void AddTaskQavelListener(IEseTaskQavelListener* listener);
  void RemoveTaskQavelListener(IEseTaskQavelListener* listener);
  void Suspend();
  void Resume();
  void Reset();
  void SetGameListener(IEseGameListener* listener);
  void ResetGameListener();

  // Installed by the running action once its engine object is ready and
  // cleared (null) before the action destroys it; clearing waits for a
  // forwarded call in progress.
  void setQavel(EseQavel* qavel);
  bool hasQavel() const;
  EseQavel* getQavel() const;

  const EseTaskContentId& getContentId() const { return m_content_id; }
  const esestring& getTitleId() const { return m_title_id; }

  static qib::thread::Mutex g_listeners_mutex;

 private:
  template <class F>
  int32_t forward(F call);
  void relayGameEvent(const esestring& titleId, void (IEseGameListener::*event)(const esestring&));
  void notifyListeners(void (IEseTaskQavelListener::*event)());

  std::atomic<int32_t> m_qavel_type{ESE_QAVEL_TYPE_NONE};
  mutable qib::thread::RMutex m_qavel_lock{"VykEseTaskQavelEngine", 0};
  EseQavel* m_qavel = nullptr;  // guarded by m_qavel_lock
  std::atomic<uint64_t> m_appended_language_mask{0};
  EseTaskContentId m_content_id;
  esestring m_title_id;
  // Guarded by g_listeners_mutex.
  eseset<IEseTaskQavelListener*> m_qavel_listeners;
  IEseGameListener* m_game_listener = nullptr;
};

}  // namespace ese
