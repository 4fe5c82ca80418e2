/*
 * Implements the cancel token and the shutdown hook that aborts tokens. One engine-wide mutex
 * guards every token's call, argument and abort flag, and the list of live EseShutdownAbort
 * holders. It is recursive, so a call run under it can attach or detach on the same thread.
 * Holders link themselves at the front of a doubly linked list on construction and unlink on
 * destruction, and AbortAll walks that list.
 */
#include "common_lib/vuru/core/transfer/eseBase/ese_cancel.h"

#include "common_lib/vuru/core/transfer/eseBase/ese_ut.h"

namespace ese {

qib::thread::RMutex EseCancel::g_cancel_mutex{"VykVuruEseCancel", 0};

bool EseCancel::IsCanceled() const { return false; }

bool EseCancel::IsCanceledOrEnded() const {
  if (IsCanceled()) return true;
  qib::thread::ScopedLock<qib::thread::RMutex> guard(g_cancel_mutex);
  return shutdownAborted_;
}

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
  // The end's abort may have passed already: the request comes first.
  if (EseUT::isShutdownRequested()) abort();
}

EseShutdownAbort::~EseShutdownAbort() {
  qib::thread::ScopedLock<qib::thread::RMutex> guard(EseCancel::g_cancel_mutex);
  if (previous_ != nullptr) previous_->next_ = next_;
  else s_first = next_;
  if (next_ != nullptr) next_->previous_ = previous_;
  // Unlinking also clears the token's abort flag, so a token held again later starts unaborted.
  token_.shutdownAborted_ = false;
}

bool EseShutdownAbort::aborted() const {
  qib::thread::ScopedLock<qib::thread::RMutex> guard(EseCancel::g_cancel_mutex);
  return token_.shutdownAborted_;
}

void EseShutdownAbort::AbortAll() {
  qib::thread::ScopedLock<qib::thread::RMutex> guard(EseCancel::g_cancel_mutex);
  for (EseShutdownAbort* h = s_first; h != nullptr; h = h->next_) h->abort();
}

void EseShutdownAbort::abort() {
  // The flag keeps a second AbortAll, or the constructor after one, from running the call twice.
  if (token_.shutdownAborted_) return;
  token_.shutdownAborted_ = true;
  if (token_.cancelCall_ != nullptr) token_.cancelCall_(token_.cancelArgument_);
}

}  // namespace ese
