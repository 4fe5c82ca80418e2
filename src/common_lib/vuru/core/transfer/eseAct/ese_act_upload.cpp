// What the upload actions share: the upload-parameter file and the
// progress step.
#include "common_lib/vuru/core/transfer/eseAct/ese_act_upload.h"

#include <algorithm>
#include <new>
#include <stdexcept>

#include "common_lib/qib/local_file.h"
#include "common_lib/vuru/core/task/ese_result.h"
#include "common_lib/vuru/core/transfer/eseAct/ese_act_result.h"
#include "platform/vyk_kernel.h"

namespace ese {

namespace {
constexpr uint32_t kParamFileMode = 0770;
constexpr uint64_t kMiB = 1024 * 1024;
}  // namespace

// A zero-size buffer is refused up front, because the loop would otherwise ask for 0 bytes each
// time and never progress.
int32_t readUploadParamFile(const char* path, EseBuffer& buffer, vyk::Json::Value& root) {
  if (buffer.size() == 0) return kEseErrParamFile;
  const int64_t size = qib::LocalFile::GetFileSize(path);
  if (size <= 0) return kEseErrParamFile;
  int32_t result = 0;
  auto file = qib::LocalFile::Open(path, VYK_KERNEL_O_RDONLY, kParamFileMode, &result);
  if (!file) return kEseErrParamFile;
  // The text is kept exactly as read, however large the file.
  esestring text;
  try {
    text.reserve(static_cast<size_t>(size));
    while (text.size() < static_cast<uint64_t>(size)) {
      // Each read is min(buffer size, bytes left). A 100 KiB file with the 64 KiB buffer is read
      // as 64 and 36 KiB.
      const size_t want = std::min<uint64_t>(buffer.size(), static_cast<uint64_t>(size) - text.size());
      const int64_t got = file->Read(buffer.begin(), want);
      // A read of 0 or less before reaching the stat size means the file was cut short.
      if (got <= 0) return kEseErrParamFile;
      text.append(reinterpret_cast<const char*>(buffer.begin()), static_cast<size_t>(got));
    }
  } catch (const std::bad_alloc&) {
    return kEseErrOutOfMemory;
  } catch (const std::length_error&) {
    return kEseErrOutOfMemory;
  }
  file->Close();
  return vyk::Json::Parser::parse(root, text.data(), text.size());
}

// 1 % of the total, clamped to 1–8 MiB. 50 MiB gives 1 MiB, 400 MiB gives 4 MiB, 2 GiB gives 8
// MiB, and 0 gives 1 MiB.
uint64_t uploadProgressStep(uint64_t total) { return std::clamp(total / 100, kMiB, 8 * kMiB); }

}  // namespace ese
