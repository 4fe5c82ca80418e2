#include "common_lib/vuru/core/qavel/ese_act_qavel.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_ut.h"

namespace ese {

using Lock = qib::thread::ScopedLock<qib::thread::Mutex>;

namespace {

// The engine's end request is a flag nobody signals: an untimed wait looks
// at it this often.
constexpr int32_t kEndPollMs = 100;

bool ending() { return EseUT::isShutdownRequested(); }

}  // namespace

EseActQavel::Condition::Condition() = default;

void EseActQavel::Condition::set(bool& flag, bool value) {
  Lock hold(m_mutex);
  flag = value;
  m_cond.NotifyAll();
}

bool EseActQavel::Condition::get(const bool& flag) {
  Lock hold(m_mutex);
  return flag;
}

bool EseActQavel::Condition::breaks() const {
  return m_cancelled || m_suspended || m_modified || ending();
}

bool EseActQavel::Condition::AreTransfersHeld() {
  Lock hold(m_mutex);
  return m_suspended || m_speed_held;
}

bool EseActQavel::Condition::ShouldBreak() {
  Lock hold(m_mutex);
  return breaks();
}

void EseActQavel::Condition::Wait() {
  Lock hold(m_mutex);
  while (!breaks()) m_cond.Wait(kEndPollMs);
}

void EseActQavel::Condition::Wait(uint32_t milliseconds) {
  Lock hold(m_mutex);
  if (breaks() || !m_game_running || milliseconds == 0) return;
  m_cond.Wait(static_cast<int32_t>(milliseconds > 0x7FFFFFFFu ? 0x7FFFFFFFu : milliseconds));
}

void EseActQavel::Condition::Pause(uint32_t milliseconds) {
  Lock hold(m_mutex);
  if (breaks() || milliseconds == 0) return;
  // One timed wait: a flag change wakes it early, a game event merely
  // ends this pause a little sooner.
  m_cond.Wait(static_cast<int32_t>(milliseconds > 0x7FFFFFFFu ? 0x7FFFFFFFu : milliseconds));
}

void EseActQavel::Condition::WaitForResume() {
  Lock hold(m_mutex);
  while ((m_suspended || m_speed_held) && !m_cancelled && !m_modified && !ending()) m_cond.Wait(kEndPollMs);
}

void EseActQavel::Condition::WaitForGameStop() {
  Lock hold(m_mutex);
  while (!breaks() && m_game_running) m_cond.Wait(kEndPollMs);
}

}  // namespace ese
