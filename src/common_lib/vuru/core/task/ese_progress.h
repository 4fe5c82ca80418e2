// Progress reports of an action, the remaining-time meter and the updater
// that keeps the transferred counts in the task's record.
#pragma once

#include <cstdint>

namespace ese {

struct EseTaskProgressEx {
  uint64_t itemLength;
  uint64_t itemTransferred;
  uint64_t totalLength;
  uint64_t totalTransferred;
  uint32_t itemIndex;  // counting from 0
  uint32_t itemCount;
};
static_assert(sizeof(EseTaskProgressEx) == 40);

class IEseTaskProgressListener {
 public:
  virtual ~IEseTaskProgressListener() = default;
  virtual void TransferStarted(const EseTaskProgressEx& progress) = 0;
  virtual void TransferProgressed(const EseTaskProgressEx& progress) = 0;
  virtual void TransferEnded(const EseTaskProgressEx& progress) = 0;
};

// Time sources of the meters and the engine's waits; tests replace them.
struct EseProgressClock {
  static uint64_t (*readTsc)();
  static uint64_t (*getTscFrequency)();
  static void (*sleep)(uint32_t milliseconds);
};

// Remaining time of one transfer, fed with positions.
class EseRestTime {
 public:
  static constexpr uint32_t kUnknown = 0xFFFFFFFFu;

  void clean();
  void stop() { clean(); }
  void start(uint64_t length, uint64_t startPosition, uint64_t unused, uint64_t interval);
  // True when the interval has passed since the meter last fired.
  bool run(uint64_t position);
  uint32_t getRestSec() const;
  uint64_t getByteSec() const;
  static bool isAvailableContentLength(uint64_t length);

 private:
  // Bytes per second; 0 when unknown.
  uint64_t rate() const;

  uint64_t m_length = 0;
  uint64_t m_position = 0;
  uint64_t m_start_position = 0;
  uint64_t m_transferred = 0;
  uint64_t m_start_tick = 0;
  uint64_t m_last_tick = 0;
  uint64_t m_mark_tick = 0;
  uint64_t m_interval = 0;
  uint64_t m_spare = 0;
};

// Writes the totals and the current item into the task's record in one
// committed transaction; 0 or the first failure.
int32_t storeProgress(int32_t taskId, const EseTaskProgressEx& progress);

// Stores progress at the start, after each further 32 MiB and at the end,
// then hands every report on to the wrapped listener.
class EseTaskProgressUpdater : public IEseTaskProgressListener {
 public:
  static constexpr uint64_t kStoreStep = 33554432;

  EseTaskProgressUpdater(IEseTaskProgressListener& listener, int32_t taskId)
      : m_listener(listener), m_task_id(taskId) {}

  void TransferStarted(const EseTaskProgressEx& progress) override;
  void TransferProgressed(const EseTaskProgressEx& progress) override;
  void TransferEnded(const EseTaskProgressEx& progress) override;

  uint64_t lastStored() const { return m_last_stored; }
  // Stores progress now without telling the listener, as the reports do;
  // 0 or the record's failure.
  int32_t store(const EseTaskProgressEx& progress);

 private:

  IEseTaskProgressListener& m_listener;
  int32_t m_task_id;
  uint64_t m_last_stored = 0;
};

}  // namespace ese
