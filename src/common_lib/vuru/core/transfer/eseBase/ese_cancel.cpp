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
  if (shutdownAborted_) call(argument);
}

void EseCancel::DetachCancelCall(CancelCall call, void*) const {
  qib::thread::ScopedLock<qib::thread::RMutex> guard(g_cancel_mutex);
  if (cancelCall_ != call) return;
  cancelCall_ = nullptr;
  cancelArgument_ = nullptr;
}

EseShutdownAbort* EseShutdownAbort::s_first = nullptr;

EseShutdownAbort::EseShutdownAbort(const EseCancel& token) : token_(token) {
  qib::thread::ScopedLock<qib::thread::RMutex> guard(EseCancel::g_cancel_mutex);
  next_ = s_first;
  if (next_ != nullptr) next_->previous_ = this;
  s_first = this;
}

EseShutdownAbort::~EseShutdownAbort() {
  qib::thread::ScopedLock<qib::thread::RMutex> guard(EseCancel::g_cancel_mutex);
  if (previous_ != nullptr) previous_->next_ = next_;
  else s_first = next_;
  if (next_ != nullptr) next_->previous_ = previous_;
  token_.shutdownAborted_ = false;
}

bool EseShutdownAbort::aborted() const {
  qib::thread::ScopedLock<qib::thread::RMutex> guard(EseCancel::g_cancel_mutex);
  return token_.shutdownAborted_;
}

void EseShutdownAbort::AbortAll() {
  qib::thread::ScopedLock<qib::thread::RMutex> guard(EseCancel::g_cancel_mutex);
  for (EseShutdownAbort* h = s_first; h != nullptr; h = h->next_) {
    h->token_.shutdownAborted_ = true;
    if (h->token_.cancelCall_ != nullptr) h->token_.cancelCall_(h->token_.cancelArgument_);
  }
}

}  // namespace ese
