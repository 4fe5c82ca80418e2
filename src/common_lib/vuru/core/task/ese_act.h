// Base of the actions a task runs: pre-, main- and post-process, the
// retry-blocking flag and the cancel object the task's cancel reaches.
#pragma once

#include <atomic>
#include <cstdint>

#include "common_lib/vuru/core/task/ese_heap.h"
#include "common_lib/vuru/core/task/ese_param_base.h"
#include "common_lib/vuru/core/task/ese_progress.h"
#include "common_lib/vuru/core/task/ese_task_listener.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_cancel.h"

namespace ese {

class EseBuffer;
class EseTaskContentId;

// A cancel object that keeps its flag.
class EseActCancel : public EseCancel {
 public:
  bool IsCanceled() const override { return m_cancelled.load(); }
  void Cancel() override {
    m_cancelled.store(true);
    EseCancel::Cancel();
  }
  bool isCancelled() const { return IsCanceled(); }
  void cancel() { Cancel(); }

 private:
  std::atomic<bool> m_cancelled{false};
};

class EseAct : public EseHeapObj, public IEseTaskListener {
 public:
  // Sets the retry-blocking flag.  The task's execute loop adds the built
  // action to its listeners and removes it before destroying it, so a
  // cancel never reaches a half-built or half-destroyed action.
  explicit EseAct(EseTask* task);
  // Leaves the task's listeners, should it still be among them.
  ~EseAct() override;
  EseAct(const EseAct&) = delete;
  EseAct& operator=(const EseAct&) = delete;

  virtual int32_t getRetryCount() { return 0; }
  // preProcess; on success mainProcess; postProcess in every case.  A
  // failed main process answers kEseErrCancelled once cancelled.
  int32_t execute();

  // The task's setRunStatus with broadcast; a failure clears the flag.
  int32_t setRunState(int32_t runState);
  void transferStarted(const EseTaskProgressEx& progress);
  void transferProgressed(const EseTaskProgressEx& progress);
  void transferEnded(const EseTaskProgressEx& progress);

  // Cancels the cancel object and calls onCancelled, every time.
  void cancel();
  // The same, but only when the action was not cancelled before, so
  // onCancelled runs at most once through the task.
  void TaskCancelled(EseTask* task) override;
  void TaskRunStateChanged(EseTask*) override {}

  // One-shot typed access to the task's record: 0 or a negative code, a
  // missing key kEseErrKeyAbsent unless a default is given.
  int32_t getValue(EseParamKey key, EseBuffer& value) const;
  int32_t getValue(EseParamKey key, esestring& value) const;
  int32_t getValue(EseParamKey key, bool& value) const;
  int32_t getValue(EseParamKey key, bool& value, bool defaultValue) const;
  int32_t getValue(EseParamKey key, int32_t& value) const;
  int32_t getValue(EseParamKey key, uint32_t& value) const;
  int32_t getValue(EseParamKey key, int64_t& value) const;
  int32_t getValue(EseParamKey key, uint64_t& value) const;
  int32_t getValue(EseParamKey key, uint64_t& value, uint64_t defaultValue) const;
  int32_t getValue(EseParamKey key, EseParamBytes& value) const;
  int32_t getValue(EseParamKey key, EseParamToDoList& value) const;
  // The text assigned with the content id's pattern check.
  int32_t getValue(EseParamKey key, EseTaskContentId& value) const;
  int32_t setValue(EseParamKey key, const EseBuffer& value) const;
  int32_t setValue(EseParamKey key, const esestring& value) const;
  int32_t setValue(EseParamKey key, bool value) const;
  int32_t setValue(EseParamKey key, int32_t value) const;
  int32_t setValue(EseParamKey key, uint32_t value) const;
  int32_t setValue(EseParamKey key, int64_t value) const;
  int32_t setValue(EseParamKey key, uint64_t value) const;
  int32_t setValue(EseParamKey key, const EseParamBytes& value) const;
  int32_t setValue(EseParamKey key, const EseParamToDoList& value) const;
  int32_t setValue(EseParamKey key, const EseTaskContentId& value) const;

  bool isRetryBlocked() const { return m_retry_blocked.load(); }
  void setRetryBlocked(bool blocked) { m_retry_blocked.store(blocked); }
  EseTask* getTask() const { return m_task; }
  const EseCancel& getCancel() const { return m_cancel; }

  // The content-server query of a package URL, "?"-led: downloadId and
  // serverIpAddr (left out when the host does not resolve), then the half
  // stored under key 133; the result of reading that key.
  int32_t getCdnQuery(const char* url, esestring& out) const;
  // The same with a freshly built patch half; the result of building it.
  int32_t getCdnQueryGamePatch(const char* url, esestring& out) const;

 protected:
  virtual int32_t preProcess() { return 0; }
  virtual int32_t mainProcess() = 0;
  virtual int32_t postProcess() { return 0; }
  virtual void onCancelled() {}

  EseTask* m_task;
  EseActCancel m_cancel;

 private:
  std::atomic<bool> m_retry_blocked{true};
  std::atomic<bool> m_cancel_seen{false};
};

}  // namespace ese
