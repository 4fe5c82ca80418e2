/*
 * Paces a transfer by sleeping. PauseMs reads the setting anew on each call, and all three suspend
 * entry points sleep for that many milliseconds, with no sleep at 0, then return 0.
 */
#include "common_lib/vuru/core/qavel/ese_qavel_install_speed_handler.h"

#include <cstdlib>

#include "common_lib/vuru/core/transfer/eseBase/ese_ut.h"

namespace ese {

uint32_t EseQavelInstallSpeedHandler::PauseMs() {
  const char* text = std::getenv(kPauseSetting);
  // Requiring a leading digit turns away a sign or space, which strtoul would otherwise accept.
  if (text == nullptr || *text < '0' || *text > '9') return kDefaultPauseMs;
  char* end = nullptr;
  unsigned long value = std::strtoul(text, &end, 10);
  // Trailing text such as "12ab" falls back to the default.
  if (*end != '\0' || value > 0xFFFFFFFFul) return kDefaultPauseMs;
  return static_cast<uint32_t>(value);
}

int32_t EseQavelInstallSpeedHandler::TrySuspend() { return DoSuspend(); }

int32_t EseQavelInstallSpeedHandler::DoSuspend() {
  uint32_t pause = PauseMs();
  if (pause != 0) EseUT::sleep(pause);
  return 0;
}

int32_t EseQavelInstallSpeedHandler::doSuspend(uint32_t*) { return DoSuspend(); }

}  // namespace ese
