// Interfaces through which actions, the dispatcher and game events reach a
// task.
#pragma once

#include "common_lib/vuru/core/task/ese_heap.h"

namespace ese {

class EseTask;
class EseTaskDownload;
class EseTaskUpload;
class EseTaskQavel;

// An action following its task.
class IEseTaskListener {
 public:
  virtual ~IEseTaskListener() = default;
  virtual void TaskCancelled(EseTask* task) = 0;
  virtual void TaskRunStateChanged(EseTask* task) = 0;
};

// An action following a play-while-installing task.
class IEseTaskQavelListener {
 public:
  virtual ~IEseTaskQavelListener() = default;
  virtual void TaskQavelSuspended() = 0;
  virtual void TaskQavelResumed() = 0;
  virtual void TaskQavelReset() = 0;
};

// The six game events, each with the game's title id.
class IEseGameListener {
 public:
  virtual ~IEseGameListener() = default;
  virtual void GameDiscInserted(const esestring& titleId) = 0;
  virtual void GameDiscEjected(const esestring& titleId) = 0;
  virtual void GameWillStart(const esestring& titleId) = 0;
  virtual void GameStopped(const esestring& titleId) = 0;
  virtual void GameSuspended(const esestring& titleId) = 0;
  virtual void GameWillResume(const esestring& titleId) = 0;
};

class IEseTaskVisitor {
 public:
  virtual ~IEseTaskVisitor() = default;
  virtual void Visit(EseTaskDownload* task) = 0;
  virtual void Visit(EseTaskUpload* task) = 0;
  virtual void Visit(EseTaskQavel* task) = 0;
  virtual void WaitForNotRunning(EseTaskDownload* task) = 0;
  virtual void WaitForNotRunning(EseTaskUpload* task) = 0;
  virtual void WaitForNotRunning(EseTaskQavel* task) = 0;
};

}  // namespace ese
