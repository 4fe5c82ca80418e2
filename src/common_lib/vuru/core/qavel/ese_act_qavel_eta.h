// Transfer-time estimators of the network action: they sit in the chain
// of progress listeners, measure the average rate since the first report,
// and answer the model's questions on installed bytes and time left.
#pragma once

#include <atomic>
#include <cstdint>

#include "common_lib/vuru/core/qavel/ese_act_qavel.h"
#include "common_lib/vuru/core/task/ese_progress.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_timer.h"

namespace ese {

class EseActQavel::AbstractEtaCalculator : public IEseQavelEtaCalculator, public IEseTaskProgressListener {
 public:
  // Time of day; production gives EseUT::getTimeofday.
  using Clock = int32_t (*)(EseTimeval* out);

  AbstractEtaCalculator(IEseTaskProgressListener& next, Clock clock);

  // Seconds until the chunks of the to-do list among `chunks` are
  // installed; INT64_MAX while no rate is known.
  int32_t CalculateEta(const EseQavelChunkIds& chunks, int64_t& eta) override;
  void TransferStarted(const EseTaskProgressEx& progress) override;
  void TransferProgressed(const EseTaskProgressEx& progress) override;
  void TransferEnded(const EseTaskProgressEx& progress) override;

  // The rate update of a progress event; the clock's failure or 0.
  int32_t updateBytesPerSec(const EseTaskProgressEx& progress);
  uint64_t bytesPerSec() const { return m_rate.load(); }

 private:
  IEseTaskProgressListener& m_next;
  Clock m_clock;
  // Written by the transferring thread only, read by any.
  std::atomic<uint64_t> m_start_time{0};
  std::atomic<uint64_t> m_start_bytes{0};
  std::atomic<uint64_t> m_rate{0};
};

class EseActQavel::EtaCalculator : public AbstractEtaCalculator {
 public:
  EtaCalculator(QavelContext& context, IEseTaskProgressListener& next, Clock clock);
  int32_t GetTransferStatus(const EseQavelChunkIds& chunks, uint64_t& installed, uint64_t& total) override;
  int32_t GetTransferStatusInToDoList(const EseQavelChunkIds& chunks, uint64_t& installed,
                                      uint64_t& total) override;

 private:
  QavelContext& m_context;
};

class EseActQavel::EtaWithPatchCalculator : public AbstractEtaCalculator {
 public:
  EtaWithPatchCalculator(QavelContext& application, QavelContext& patch, IEseTaskProgressListener& next,
                         Clock clock);
  int32_t GetTransferStatus(const EseQavelChunkIds& chunks, uint64_t& installed, uint64_t& total) override;
  int32_t GetTransferStatusInToDoList(const EseQavelChunkIds& chunks, uint64_t& installed,
                                      uint64_t& total) override;

 private:
  QavelContext& m_application;
  QavelContext& m_patch;
};

}  // namespace ese
