// The download executor (five workers over the download and
// play-while-installing queues, game events and add-on priorities) and the
// upload executor (one worker over the upload queue).
#pragma once

#include "common_lib/vuru/core/task/ese_executor.h"
#include "common_lib/vuru/core/task/ese_task_listener.h"

namespace ese {

class EseTaskDownload;
class EseTaskUpload;
class EseTaskQavel;

// The two queues are held by reference and not owned, so both must outlive the executor. The
// protected hooks override the pooled base so that it fetches, visits, copies and removes tasks
// over these queues.
class EseTaskDownloadExecutor : public EseTaskPooledExecutor, public IEseGameListener {
 public:
  static constexpr uint32_t kWorkers = 5;

  // reserveWaitMs defaults to kReserveWaitMs; the queue references are bound here and cannot be
  // reseated later.
  EseTaskDownloadExecutor(EseTaskQueue& downloads, EseTaskQueue& qavels,
                          uint32_t reserveWaitMs = kReserveWaitMs);

  // Separate overloads for the two task kinds. Overload resolution on the pointer's static type
  // chooses which path a task takes.
  int32_t AddTask(EseTaskDownload* task);
  int32_t AddTask(EseTaskQavel* task);
  // Takes a title and a 64-bit priority to apply to that title's tasks in this executor.
  void PrioritizeDownloadGameAc(const esestring& titleId, uint64_t priority);

  // Every play-while-installing task hears each game event, whatever its
  // state.
  void GameDiscInserted(const esestring& titleId) override;
  void GameDiscEjected(const esestring& titleId) override;
  void GameWillStart(const esestring& titleId) override;
  void GameStopped(const esestring& titleId) override;
  void GameSuspended(const esestring& titleId) override;
  void GameWillResume(const esestring& titleId) override;

 protected:
  bool fetchTask(EseTask*& out) override;
  void forEach(const Function& function) override;
  void forEach(const ConstFunction& function) const override;
  bool findIf(EseTask*& out, const EseTaskPredicate& predicate) const override;
  void copy(EseTaskList& out) const override;
  void copyIf(EseTaskList& out, const EseTaskPredicate& predicate) const override;
  void remove(EseTaskList& out) override;
  void removeIf(EseTaskList& out, const EseTaskPredicate& predicate) override;

 private:
  // Forwards one game event with its title. The event is given as a pointer to a member of
  // IEseGameListener, so one routine can serve every Game* event.
  void relay(void (IEseGameListener::*event)(const esestring&), const esestring& titleId);

  // The queue is not owned; it must stay alive as long as this executor.
  EseTaskQueue& m_downloads;
  EseTaskQueue& m_qavels;
};

// Serves a single queue held by reference, which must outlive the executor. Its hooks override the
// pooled base in the same way as the download executor's.
class EseTaskUploadExecutor : public EseTaskPooledExecutor {
 public:
  static constexpr uint32_t kWorkers = 1;

  // explicit, so a queue cannot convert implicitly into an executor.
  explicit EseTaskUploadExecutor(EseTaskQueue& uploads, uint32_t reserveWaitMs = kReserveWaitMs);

  int32_t AddTask(EseTaskUpload* task);

 protected:
  bool fetchTask(EseTask*& out) override;
  void forEach(const Function& function) override;
  void forEach(const ConstFunction& function) const override;
  bool findIf(EseTask*& out, const EseTaskPredicate& predicate) const override;
  void copy(EseTaskList& out) const override;
  void copyIf(EseTaskList& out, const EseTaskPredicate& predicate) const override;
  void remove(EseTaskList& out) override;
  void removeIf(EseTaskList& out, const EseTaskPredicate& predicate) override;

 private:
  EseTaskQueue& m_uploads;
};

}  // namespace ese
