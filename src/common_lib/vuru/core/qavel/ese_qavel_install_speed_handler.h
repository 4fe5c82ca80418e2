// How an action applies the engine's install speed while it transfers.
// This system changes nothing for a speed; the handler only paces the
// transfer: each TrySuspend and DoSuspend pauses the caller for the pause
// of the "VYK_QAVEL_PAUSE_MS" setting.
#pragma once

#include <cstdint>

namespace ese {

class EseQavel;

class EseQavelInstallSpeedHandler {
 public:
  static constexpr uint32_t kDefaultPauseMs = 1000;
  static constexpr const char* kPauseSetting = "VYK_QAVEL_PAUSE_MS";

  explicit EseQavelInstallSpeedHandler(EseQavel*) {}
  virtual ~EseQavelInstallSpeedHandler() = default;

  virtual int32_t Initialize() { return 0; }
  virtual int32_t Finalize() { return 0; }
  virtual int32_t Suspend() { return 0; }
  virtual int32_t Resume() { return 0; }
  virtual int32_t Cancel() { return 0; }
  virtual int32_t TrySuspend();
  virtual int32_t DoSuspend();
  virtual int32_t doSuspend(uint32_t* unused);

  // The pause in milliseconds: the setting when it is a decimal number
  // (0 included), else kDefaultPauseMs.
  static uint32_t PauseMs();
};

}  // namespace ese
