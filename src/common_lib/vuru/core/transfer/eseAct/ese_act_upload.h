// Upload actions of the transfer layer.  Not part of this build yet: each
// answers the engine's not-initialised code.
#pragma once

#include "common_lib/vuru/core/task/ese_act.h"

namespace ese {

class EseActUpSavedata : public EseAct {
 public:
  explicit EseActUpSavedata(EseTask* task) : EseAct(task) {}

 protected:
  int32_t mainProcess() override;
};

class EseActUpStorage : public EseAct {
 public:
  explicit EseActUpStorage(EseTask* task) : EseAct(task) {}

 protected:
  int32_t mainProcess() override;
};

class EseActUpStorageTwitter : public EseActUpStorage {
 public:
  explicit EseActUpStorageTwitter(EseTask* task) : EseActUpStorage(task) {}
};

class EseActUpStorageFacebook : public EseActUpStorage {
 public:
  explicit EseActUpStorageFacebook(EseTask* task) : EseActUpStorage(task) {}
};

}  // namespace ese
