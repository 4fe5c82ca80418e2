// Play-while-installing actions.  Not part of this build yet: each follows
// its task as its listeners require and answers the engine's
// not-initialised code.
#pragma once

#include "common_lib/vuru/core/task/ese_act.h"
#include "common_lib/vuru/core/task/ese_task_listener.h"

namespace ese {

class EseTaskQavel;

class EseActQavelBase : public EseAct, public IEseTaskQavelListener, public IEseGameListener {
 public:
  explicit EseActQavelBase(EseTaskQavel* task);
  ~EseActQavelBase() override;

  void TaskQavelSuspended() override {}
  void TaskQavelResumed() override {}
  void TaskQavelReset() override {}
  void GameDiscInserted(const esestring&) override {}
  void GameDiscEjected(const esestring&) override {}
  void GameWillStart(const esestring&) override {}
  void GameStopped(const esestring&) override {}
  void GameSuspended(const esestring&) override {}
  void GameWillResume(const esestring&) override {}

 protected:
  int32_t mainProcess() override;

 private:
  EseTaskQavel* m_qavel_task;
};

class EseActQavelBdCopy : public EseActQavelBase {
 public:
  explicit EseActQavelBdCopy(EseTaskQavel* task) : EseActQavelBase(task) {}
};

class EseActQavel : public EseActQavelBase {
 public:
  explicit EseActQavel(EseTaskQavel* task) : EseActQavelBase(task) {}
};

class EseActQavelEmu : public EseActQavelBase {
 public:
  explicit EseActQavelEmu(EseTaskQavel* task) : EseActQavelBase(task) {}
};

}  // namespace ese
