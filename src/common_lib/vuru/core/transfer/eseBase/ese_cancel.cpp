#include "common_lib/vuru/core/transfer/eseBase/ese_cancel.h"

namespace ese {

qib::thread::RMutex EseCancel::g_cancel_mutex{"VykVuruEseCancel", 0};

bool EseCancel::IsCanceled() const { return false; }

void EseCancel::Cancel() {
  qib::thread::ScopedLock<qib::thread::RMutex> guard(g_cancel_mutex);
  if (cancelCall_ != nullptr) cancelCall_(cancelArgument_);
}

void EseCancel::AttachCancelCall(CancelCall call, void* argument) const {
  qib::thread::ScopedLock<qib::thread::RMutex> guard(g_cancel_mutex);
  if (cancelCall_ != nullptr) return;
  cancelCall_ = call;
  cancelArgument_ = argument;
}

void EseCancel::DetachCancelCall(CancelCall call, void*) const {
  qib::thread::ScopedLock<qib::thread::RMutex> guard(g_cancel_mutex);
  if (cancelCall_ != call) return;
  cancelCall_ = nullptr;
  cancelArgument_ = nullptr;
}

}  // namespace ese
