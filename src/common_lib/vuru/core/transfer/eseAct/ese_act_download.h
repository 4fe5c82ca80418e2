// Download actions of the transfer layer.  Not part of this build yet:
// each answers the engine's not-initialised code.
#pragma once

#include "common_lib/vuru/core/task/ese_act.h"

namespace ese {

class EseActDlZub : public EseAct {
 public:
  explicit EseActDlZub(EseTask* task) : EseAct(task) {}
  // 2, or none when the task's extra parameter is set.
  int32_t getRetryCount() override;

 protected:
  int32_t mainProcess() override;
};

class EseActDlPkgGame : public EseAct {
 public:
  explicit EseActDlPkgGame(EseTask* task) : EseAct(task) {}
  int32_t getRetryCount() override { return 2; }

 protected:
  int32_t mainProcess() override;
};

class EseActDlPkgGameAc : public EseActDlPkgGame {
 public:
  explicit EseActDlPkgGameAc(EseTask* task) : EseActDlPkgGame(task) {}
};

class EseActDlPkgGamePatch : public EseActDlPkgGame {
 public:
  explicit EseActDlPkgGamePatch(EseTask* task) : EseActDlPkgGame(task) {}
};

class EseActDlPkgAuto : public EseActDlPkgGame {
 public:
  explicit EseActDlPkgAuto(EseTask* task) : EseActDlPkgGame(task) {}
};

}  // namespace ese
