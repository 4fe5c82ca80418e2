/*
 * Measures the average transfer rate since the first progress event and turns it into a time-left
 * estimate. Each progress event updates the rate, then goes on to the next listener; CalculateEta
 * divides the to-do bytes left by that rate. The two concrete calculators differ only in where
 * byte counts come from: one package's context, or the sum of the application and patch contexts.
 */
#include "common_lib/vuru/core/qavel/ese_act_qavel_eta.h"

#include "common_lib/vuru/core/qavel/ese_act_qavel_context.h"

namespace ese {

EseActQavel::AbstractEtaCalculator::AbstractEtaCalculator(IEseTaskProgressListener& next, Clock clock)
    : m_next(next), m_clock(clock) {}

int32_t EseActQavel::AbstractEtaCalculator::updateBytesPerSec(const EseTaskProgressEx& progress) {
  EseTimeval now{};
  int32_t rc = m_clock(&now);
  if (rc != 0) return rc;
  const uint64_t seconds = static_cast<uint64_t>(now.tv_sec);
  const uint64_t start = m_start_time.load();
  // A start time of 0 means no event yet, so this one only records the starting bytes and second.
  if (start == 0) {
    m_start_bytes.store(progress.totalTransferred);
    m_start_time.store(seconds);
    return 0;
  }
  const uint64_t startBytes = m_start_bytes.load();
  // Rate is bytes since the start over whole seconds since it, e.g. 1000 bytes at 100 s, then
  // 51000 at 110 s, gives 5000 bytes/s; within the same second or with no new bytes the old rate
  // stays.
  if (seconds > start && progress.totalTransferred > startBytes)
    m_rate.store((progress.totalTransferred - startBytes) / (seconds - start));
  return 0;
}

void EseActQavel::AbstractEtaCalculator::TransferStarted(const EseTaskProgressEx& progress) {
  // A clock failure is dropped here; the event is still passed on.
  updateBytesPerSec(progress);
  m_next.TransferStarted(progress);
}

void EseActQavel::AbstractEtaCalculator::TransferProgressed(const EseTaskProgressEx& progress) {
  updateBytesPerSec(progress);
  m_next.TransferProgressed(progress);
}

void EseActQavel::AbstractEtaCalculator::TransferEnded(const EseTaskProgressEx& progress) {
  updateBytesPerSec(progress);
  m_next.TransferEnded(progress);
}

int32_t EseActQavel::AbstractEtaCalculator::CalculateEta(const EseQavelChunkIds& chunks, int64_t& eta) {
  eta = EseQavel::kNoEstimate;
  const uint64_t rate = m_rate.load();
  // Without a measured rate eta stays kNoEstimate and success is returned.
  if (rate == 0) return 0;
  uint64_t installed = 0;
  uint64_t total = 0;
  int32_t rc = GetTransferStatusInToDoList(chunks, installed, total);
  if (rc < 0) return rc;
  // Adds one second to the whole-second quotient: 10000 bytes left at 3000 bytes/s gives 3 + 1 =
  // 4; nothing left gives 0.
  eta = installed < total ? static_cast<int64_t>((total - installed) / rate + 1) : 0;
  return 0;
}

EseActQavel::EtaCalculator::EtaCalculator(QavelContext& context, IEseTaskProgressListener& next,
                                          Clock clock)
    : AbstractEtaCalculator(next, clock), m_context(context) {}

int32_t EseActQavel::EtaCalculator::GetTransferStatus(const EseQavelChunkIds& chunks, uint64_t& installed,
                                                      uint64_t& total) {
  return m_context.GetProgress(chunks, installed, total);
}

int32_t EseActQavel::EtaCalculator::GetTransferStatusInToDoList(const EseQavelChunkIds& chunks,
                                                                uint64_t& installed, uint64_t& total) {
  return m_context.ReflectProgress(chunks, installed, total);
}

EseActQavel::EtaWithPatchCalculator::EtaWithPatchCalculator(QavelContext& application, QavelContext& patch,
                                                            IEseTaskProgressListener& next, Clock clock)
    : AbstractEtaCalculator(next, clock), m_application(application), m_patch(patch) {}

namespace {

template <class F>
int32_t sumOfBoth(F ask, uint64_t& installed, uint64_t& total) {
  // Asks index 0, the application, then index 1, the patch; the outputs are written only when both
  // succeed.
  uint64_t i1 = 0, t1 = 0, i2 = 0, t2 = 0;
  int32_t rc = ask(0, i1, t1);
  if (rc < 0) return rc;
  if ((rc = ask(1, i2, t2)) < 0) return rc;
  installed = i1 + i2;
  total = t1 + t2;
  return 0;
}

}  // namespace

int32_t EseActQavel::EtaWithPatchCalculator::GetTransferStatus(const EseQavelChunkIds& chunks,
                                                               uint64_t& installed, uint64_t& total) {
  return sumOfBoth(
      [&](int which, uint64_t& i, uint64_t& t) {
        return (which == 0 ? m_application : m_patch).GetProgress(chunks, i, t);
      },
      installed, total);
}

int32_t EseActQavel::EtaWithPatchCalculator::GetTransferStatusInToDoList(const EseQavelChunkIds& chunks,
                                                                         uint64_t& installed,
                                                                         uint64_t& total) {
  return sumOfBoth(
      [&](int which, uint64_t& i, uint64_t& t) {
        return (which == 0 ? m_application : m_patch).ReflectProgress(chunks, i, t);
      },
      installed, total);
}

}  // namespace ese
