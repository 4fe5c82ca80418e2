/*
 * Measures an action's bandwidth as the bytes counted between StartLog and EndLog, divided by the
 * timer's elapsed seconds, and provides the report hooks, each of which does nothing and returns
 * 0.
 */
#include "common_lib/vuru/core/task/ese_system_logger.h"

namespace ese {

void EseSystemLogger::Bandwidth::StartLog() {
  m_bytes = 0;
  m_timer.start();
}

void EseSystemLogger::Bandwidth::TransferLog(uint64_t bytes) { m_bytes += bytes; }

void EseSystemLogger::Bandwidth::EndLog() { m_timer.stop(); }

uint32_t EseSystemLogger::Bandwidth::GetKbps() const {
  if (m_bytes == 0) return 0;
  return kbps(m_bytes, m_timer.getElapsedSec());
}

uint32_t EseSystemLogger::Bandwidth::kbps(uint64_t bytes, int64_t seconds) {
  if (bytes == 0 || seconds <= 0) return 0;
  // Bytes become kilobits over whole seconds: 1,250,000 bytes in 10 s give 1,250,000 * 8 / 10 /
  // 1000 = 1000.
  return static_cast<uint32_t>(bytes * 8 / static_cast<uint64_t>(seconds) / 1000);
}

int32_t EseSystemLogger::ReportBandwidthDownloadData(uint32_t, int32_t) { return 0; }
int32_t EseSystemLogger::ReportDownloadSegmentCompleted(const char*, int64_t) { return 0; }
int32_t EseSystemLogger::ReportBandwidthUploadData(uint32_t, int32_t, int32_t) { return 0; }
int32_t EseSystemLogger::ReportDownloadError(int32_t, int32_t) { return 0; }
int32_t EseSystemLogger::ReportInstallError(int32_t, int32_t) { return 0; }
int32_t EseSystemLogger::ReportUploadError(int32_t, int32_t, int32_t) { return 0; }

}  // namespace ese
