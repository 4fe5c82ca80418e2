// The task's progress image, fed by its running action through two
// remaining-time meters.
#include "common_lib/vuru/core/task/ese_task.h"

namespace ese {

// Loads every count from the action's report and restarts both meters. A report that is already
// complete (a nonzero total, all of it transferred) sets both remaining times to 0 and skips the
// meters. Otherwise both times read kUnknown until a meter produces a value.
void EseTask::transferStarted(const EseTaskProgressEx& progress) {
  m_item_length.store(progress.itemLength);
  m_item_transferred.store(progress.itemTransferred);
  m_total_length.store(progress.totalLength);
  m_total_transferred.store(progress.totalTransferred);
  m_item_index.store(progress.itemIndex);
  m_item_count.store(progress.itemCount);
  if (progress.totalLength != 0 && progress.totalLength == progress.totalTransferred) {
    m_item_rest_sec.store(0);
    m_total_rest_sec.store(0);
    return;
  }
  m_item_rest_sec.store(EseRestTime::kUnknown);
  m_total_rest_sec.store(EseRestTime::kUnknown);
  m_item_meter.start(progress.itemLength, progress.itemTransferred, 0, kMeterInterval);
  m_total_meter.start(progress.totalLength, progress.totalTransferred, 0, kMeterInterval);
}

void EseTask::transferProgressed(const EseTaskProgressEx& progress) {
  // Transferred counts and remaining times change only when run returns true for a fresh
  // measurement, so between meter intervals the image keeps the earlier values. The item index is
  // updated on every call.
  if (m_item_meter.run(progress.itemTransferred)) {
    m_item_transferred.store(progress.itemTransferred);
    m_item_rest_sec.store(m_item_meter.getRestSec());
  }
  if (m_total_meter.run(progress.totalTransferred)) {
    m_total_transferred.store(progress.totalTransferred);
    m_total_rest_sec.store(m_total_meter.getRestSec());
  }
  m_item_index.store(progress.itemIndex);
  uint64_t total = m_total_length.load();
  // Compares the stored counts rather than the report's, so the times drop to 0 only after a meter
  // pass or transferStarted has stored the full total.
  if (total != 0 && total == m_total_transferred.load()) {
    m_item_rest_sec.store(0);
    m_total_rest_sec.store(0);
  }
}

// The last report holds the final counts, whether or not a meter interval
// has passed since the one before.
void EseTask::transferEnded(const EseTaskProgressEx& progress) {
  m_item_transferred.store(progress.itemTransferred);
  m_total_transferred.store(progress.totalTransferred);
  m_item_index.store(progress.itemIndex);
  if (progress.totalLength != 0 && progress.totalLength == progress.totalTransferred) {
    m_item_rest_sec.store(0);
    m_total_rest_sec.store(0);
  }
}

// A stopped transfer keeps its counts as they are; only the remaining times become unknown.
void EseTask::transferStopped() {
  m_item_rest_sec.store(EseRestTime::kUnknown);
  m_total_rest_sec.store(EseRestTime::kUnknown);
}

bool EseTask::isProgressFinish() const {
  uint64_t total = m_total_length.load();
  return total != 0 && total == m_total_transferred.load();
}

}  // namespace ese
