// Plain-file downloads: a list of files copied one after the other from
// source URIs to existing local files, each resumed at its saved offset,
// progress kept in the task's record.  The system-update download writes
// under temporary names and renames the files when all are complete.
#pragma once

#include <cstdint>

#include "common_lib/vuru/core/task/ese_act.h"
#include "common_lib/vuru/core/task/ese_progress.h"

namespace ese {

class EseReader;

class EseActDlBasic : public EseAct {
 public:
  static constexpr uint32_t kBlockSize = 65536;
  static constexpr uint64_t kSaveStep = 1048576;

  explicit EseActDlBasic(EseTask* task);
  ~EseActDlBasic() override;

 protected:
  int32_t preProcess() override;
  int32_t mainProcess() override;
  int32_t postProcess() override;

  virtual int32_t createReader(EseReader*& out);
  virtual int32_t destroyReader();
  virtual int32_t getSrcUri(esestring& out, uint32_t index);
  virtual int32_t getDstUri(esestring& out, uint32_t index);
  // True while bytes remain; the status is set to 0.
  virtual bool shouldContinueTransfer(const esestring& destination, uint64_t done, uint64_t size,
                                      int32_t& status);

  int32_t transferFiles();

  EseReader* m_reader = nullptr;
  EseTaskProgressEx m_progress{0, 0, 0, 0, 0, 1};
  uint64_t m_bytes_before = 0;

 private:
  int32_t preMultiUri();
  int32_t postMultiUri();
  int32_t transfer();
};

class EseActDlZub : public EseActDlBasic {
 public:
  explicit EseActDlZub(EseTask* task) : EseActDlBasic(task) {}
  // 2 for a network source, none for the disc or USB.
  int32_t getRetryCount() override;

 protected:
  int32_t mainProcess() override;
  int32_t createReader(EseReader*& out) override;
  int32_t getDstUri(esestring& out, uint32_t index) override;

 private:
  int32_t renameFiles();
};

}  // namespace ese
