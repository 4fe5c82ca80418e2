/*
 * Measures the remaining time of a transfer and keeps a task's stored progress. EseRestTime turns
 * positions and clock ticks into a byte rate and a count of remaining seconds.
 * EseTaskProgressUpdater writes the counts into the task's record, one transaction per store, at
 * the start, after each further kStoreStep bytes and at the end, and then passes each report on.
 */
#include "common_lib/vuru/core/task/ese_progress.h"

#include "common_lib/vuru/core/task/ese_param_key.h"
#include "common_lib/vuru/core/task/ese_param_transaction.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_ut.h"

namespace ese {

// These default to EseUT's clock and sleep; because they are plain pointers, tests can swap them.
uint64_t (*EseProgressClock::readTsc)() = &EseUT::readTsc;
uint64_t (*EseProgressClock::getTscFrequency)() = &EseUT::getTscFrequency;
void (*EseProgressClock::sleep)(uint32_t) = &EseUT::sleep;

void EseRestTime::clean() { *this = EseRestTime(); }

// The third argument is ignored; clean resets every field before the new transfer's values are
// set.
void EseRestTime::start(uint64_t length, uint64_t startPosition, uint64_t, uint64_t interval) {
  clean();
  m_length = length;
  m_start_position = startPosition;
  m_interval = interval;
  m_start_tick = EseProgressClock::readTsc();
  m_mark_tick = m_start_tick;
}

bool EseRestTime::run(uint64_t position) {
  uint64_t now = EseProgressClock::readTsc();
  m_last_tick = now;
  m_position = position;
  m_transferred = position - m_start_position;
  // Fires at most once per interval. For example, with interval 1000 and mark 5000, a tick of 6001
  // fires and moves the mark there, while a later 6500 does not.
  if (now - m_mark_tick > m_interval) {
    m_mark_tick = now;
    return true;
  }
  return false;
}

bool EseRestTime::isAvailableContentLength(uint64_t length) {
  // Both 0 and all-ones mean an unknown length.
  return length != 0 && length != ~uint64_t{0};
}

uint64_t EseRestTime::rate() const {
  if (!isAvailableContentLength(m_length)) return 0;
  if (m_transferred == 0 || m_transferred == ~uint64_t{0}) return 0;
  if (m_last_tick == m_start_tick) return 0;
  uint64_t frequency = EseProgressClock::getTscFrequency();
  if (frequency == 0) return 0;
  // Ticks divided by frequency give seconds: 50,000,000 bytes in 2,000,000,000 ticks at
  // 1,000,000,000 per second is 25,000,000 bytes per second.
  double elapsed = static_cast<double>(m_last_tick - m_start_tick) / static_cast<double>(frequency);
  double rate = static_cast<double>(m_transferred) / elapsed;
  // A rate beyond 64 bits cannot be converted; it means "no time left".
  if (!(rate < 18446744073709551616.0)) return ~uint64_t{0};
  return static_cast<uint64_t>(rate);
}

uint32_t EseRestTime::getRestSec() const {
  uint64_t r = rate();
  if (r == 0) return kUnknown;
  // A position past the length leaves nothing to wait for.
  uint64_t rest = m_length > m_position ? m_length - m_position : 0;
  // Remaining bytes divided by the rate, in whole seconds: length 1000, position 400 and rate 100
  // give 6.
  return static_cast<uint32_t>(rest / r);
}

uint64_t EseRestTime::getByteSec() const { return rate(); }

int32_t storeProgress(int32_t taskId, const EseTaskProgressEx& progress) {
  EseParamTransaction writer(taskId);
  int32_t rc = writer.open();
  if (rc != 0) return rc;
  if ((rc = writer.set(ESE_PARAM_KEY_TRANSFERRED_TOTAL, progress.totalTransferred)) != 0) return rc;
  if ((rc = writer.set(ESE_PARAM_KEY_LENGTH_TOTAL, progress.totalLength)) != 0) return rc;
  if ((rc = writer.set(EseParamPkgKey(ESE_PARAM_KEY_PKG_TRANSFERRED, progress.itemIndex),
                       progress.itemTransferred)) != 0)
    return rc;
  if ((rc = writer.set(EseParamPkgKey(ESE_PARAM_KEY_PKG_SIZE, progress.itemIndex),
                       progress.itemLength)) != 0)
    return rc;
  rc = writer.commit();
  // A positive commit result counts as success.
  return rc > 0 ? 0 : rc;
}

int32_t EseTaskProgressUpdater::store(const EseTaskProgressEx& progress) {
  const int32_t rc = storeProgress(m_task_id, progress);
  // Only a successful store moves the mark, so a failed store is retried at the next report that
  // is far enough ahead.
  if (rc == 0) m_last_stored = progress.totalTransferred;
  return rc;
}

void EseTaskProgressUpdater::TransferStarted(const EseTaskProgressEx& progress) {
  store(progress);
  m_listener.TransferStarted(progress);
}

void EseTaskProgressUpdater::TransferProgressed(const EseTaskProgressEx& progress) {
  // A count that went backwards never stores. For example, with 0 last stored, a report at 40 MiB
  // stores, and a report at 50 MiB then does not, being only 10 MiB further on.
  if (progress.totalTransferred > m_last_stored &&
      progress.totalTransferred - m_last_stored >= kStoreStep)
    store(progress);
  m_listener.TransferProgressed(progress);
}

void EseTaskProgressUpdater::TransferEnded(const EseTaskProgressEx& progress) {
  store(progress);
  m_listener.TransferEnded(progress);
}

}  // namespace ese
