// A queued job that pre-sizes a file for the function interface and the
// download actions, reporting once to a completion callback.
#pragma once

#include <cstdint>

#include "common_lib/vuru/core/task/ese_heap.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_file_ex.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_job.h"

namespace ese {

class EseJobTruncate : public EseJob {
 public:
  using Callback = void (*)(int32_t result, void* argument);

  struct TruncateParam {
    Callback callback = nullptr;
    void* argument = nullptr;
    const char* path = nullptr;
    uint64_t size = 0;
  };

  // Opens the file, creating it only when it is missing: an existing
  // file's content changes only if the truncation itself succeeds.
  explicit EseJobTruncate(const TruncateParam& param);
  ~EseJobTruncate() override;

  void Cancel() override;
  int32_t Run() override;
  void Finished(int32_t result) override;

  int32_t creationResult() const { return m_create_result; }

 private:
  Callback m_callback;
  void* m_argument;
  esestring m_path;
  uint64_t m_size;
  int32_t m_create_result;
  EseFileEx m_file;
};

}  // namespace ese
