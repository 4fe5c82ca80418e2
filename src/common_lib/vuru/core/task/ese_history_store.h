// The notification history of one folder: a log of 32-byte records kept in
// two generations ("d0.pdb", "d1.pdb") and a marker ("f0.pdb") that names
// the current one.  Every append copies the current generation into the
// other, appends there and toggles the marker.  The store has no lock; its
// only writer is the history manager's task-event callback, which the
// broadcaster already serialises.
#pragma once

#include <cstdint>

#include "common_lib/qib/file.h"
#include "common_lib/qib/shared_ptr.h"
#include "common_lib/vuru/core/task/ese_heap.h"

namespace ese {

// The target generation could not be positioned at its end.
constexpr int32_t kEseErrHistorySeek = static_cast<int32_t>(0x80990024u);

class EseHistoryParamBase {
 public:
  // One record; written little-endian, reserved words as zero.
  struct History {
    int32_t taskId = 0;
    int32_t userId = 0;
    uint32_t eventType = 0;
    uint64_t tick = 0;
    uint32_t flags = 0;
  };

  static constexpr uint32_t kMagic = 0x56555248u;
  static constexpr uint32_t kVersion = 1;
  static constexpr uint32_t kHeaderSize = 8;
  static constexpr uint32_t kRecordSize = 32;

  explicit EseHistoryParamBase(const char* folder);
  virtual ~EseHistoryParamBase();
  EseHistoryParamBase(const EseHistoryParamBase&) = delete;
  EseHistoryParamBase& operator=(const EseHistoryParamBase&) = delete;

  static void encode(const History& record, uint8_t out[kRecordSize]);

 protected:
  // The folder joined with one of the fixed file names; null when the
  // 64-byte path buffer cannot hold it.
  const char* join(const char* suffix);
  void closeFile();

  esestring m_path;
  int32_t m_state;
  qib::common::SharedPtr<qib::File> m_file;

 private:
  char m_joined[64] = {};
};

class EseHistoryParamTransaction : public EseHistoryParamBase {
 public:
  explicit EseHistoryParamTransaction(const char* folder);

  // Makes the other generation a copy of the current one (a new history
  // gets the header); 0 or the first failure.
  int32_t open();
  // Appends one record to the other generation.
  int32_t set(const History& record);
  // Flushes and closes the other generation, toggles the marker and makes
  // the toggle durable; 0 or the first failure.
  int32_t commit();

 private:
  int32_t start();
};

class EseHistory {
 public:
  explicit EseHistory(const char* folder);

  // Appends one record; a record that cannot be stored is dropped and the
  // current generation stays as it was.
  void add(const EseHistoryParamBase::History& record);

  const esestring& path() const { return m_path; }

 private:
  esestring m_path;
};

}  // namespace ese
