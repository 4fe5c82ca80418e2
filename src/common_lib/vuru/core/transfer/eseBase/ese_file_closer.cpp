/*
 * Closes a held framework file on destruction, keeping the result for getError, and closes any C
 * stream, discarding its result.
 */
#include "common_lib/vuru/core/transfer/eseBase/ese_file_closer.h"

namespace ese {

EseFileCloser::~EseFileCloser() {
  if (file_) error_ = file_->Close();
  if (stream_ != nullptr) std::fclose(stream_);
  file_.reset();
}

void EseFileCloser::set(const qib::common::SharedPtr<qib::File>& file) {
  if (file.get() == file_.get()) return;
  file_ = file;
}

}  // namespace ese
