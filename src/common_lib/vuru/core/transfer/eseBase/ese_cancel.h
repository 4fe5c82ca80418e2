// Cancel token: an operation that can be aborted attaches its abort call;
// Cancel from another thread runs it.  One engine-wide recursive lock guards
// every token, so a call never runs after DetachCancelCall has returned.
#pragma once

#include "common_lib/qib/mutex.h"

namespace ese {

class EseCancel {
 public:
  using CancelCall = void (*)(void*);

  EseCancel() = default;
  virtual ~EseCancel() = default;
  EseCancel(const EseCancel&) = delete;
  EseCancel& operator=(const EseCancel&) = delete;

  // The base keeps no flag: false.
  virtual bool IsCanceled() const;
  // Cancelled, or aborted by the engine's end while held: what a wait that
  // polls the token rather than attaching a call looks at.
  bool IsCanceledOrEnded() const;
  // Runs the attached call with the lock held; it must not wait for a
  // thread that attaches or detaches a call.
  virtual void Cancel();

  // Keeps the first call attached; a later one is ignored.
  void AttachCancelCall(CancelCall call, void* argument) const;
  // Detaches when the function matches; the argument is not compared.
  void DetachCancelCall(CancelCall call, void* argument) const;

  static qib::thread::RMutex g_cancel_mutex;

 private:
  friend class EseShutdownAbort;
  mutable CancelCall cancelCall_ = nullptr;
  mutable void* cancelArgument_ = nullptr;
  // Set by the engine's end while an EseShutdownAbort holds the token: a
  // call attached later runs at once.
  mutable bool shutdownAborted_ = false;
};

// While it lives, the engine's end runs the token's call, and any call
// attached later, without marking the token cancelled: an operation that
// a slow peer holds is aborted, and its owner ends as a stop does.  Taken
// once the end has been asked for, it is aborted at once, so work that
// begins after the end's abort has passed does not wait for a peer.
class EseShutdownAbort {
 public:
  explicit EseShutdownAbort(const EseCancel& token);
  ~EseShutdownAbort();
  EseShutdownAbort(const EseShutdownAbort&) = delete;
  EseShutdownAbort& operator=(const EseShutdownAbort&) = delete;

  // Whether the engine's end has aborted the token's operations.
  bool aborted() const;
  // The engine's end: aborts the operations of every live holder.
  static void AbortAll();

 private:
  // Marks the token and runs its call, once; the lock held.
  void abort();

  const EseCancel& token_;
  EseShutdownAbort* previous_ = nullptr;
  EseShutdownAbort* next_ = nullptr;
  static EseShutdownAbort* s_first;
};

}  // namespace ese
