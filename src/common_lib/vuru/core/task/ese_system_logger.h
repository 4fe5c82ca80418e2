// Bandwidth meter of the actions and the system logger's report hooks,
// which report nowhere in this system.
#pragma once

#include <cstdint>

#include "common_lib/vuru/core/transfer/eseBase/ese_timer.h"

namespace ese {

class EseSystemLogger {
 public:
  class Bandwidth {
   public:
    void StartLog();
    void TransferLog(uint64_t bytes);
    void EndLog();
    // Kilobits per second over the timer's whole elapsed seconds; 0 when
    // nothing was counted or no whole second passed.
    uint32_t GetKbps() const;
    // The computation of GetKbps for given bytes and seconds.
    static uint32_t kbps(uint64_t bytes, int64_t seconds);

   private:
    EseTimer m_timer;
    uint64_t m_bytes = 0;
  };

  static int32_t ReportBandwidthDownloadData(uint32_t kbps, int32_t subType);
  static int32_t ReportDownloadSegmentCompleted(const char* text, int64_t value);
  static int32_t ReportBandwidthUploadData(uint32_t kbps, int32_t subType, int32_t serviceType);
  static int32_t ReportDownloadError(int32_t result, int32_t subType);
  static int32_t ReportInstallError(int32_t result, int32_t subType);
  static int32_t ReportUploadError(int32_t result, int32_t subType, int32_t serviceType);
};

}  // namespace ese
