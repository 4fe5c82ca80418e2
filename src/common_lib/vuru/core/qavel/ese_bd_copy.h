// The engine's single front to the disc copier: prepares the copy of a
// title whose disc was inserted, holds the copier's ownership for it and
// forwards the copy controls with its token.  This system seats no disc
// copier, so the scheduler refuses every disc report and the front never
// owns the copier.
#pragma once

#include <atomic>
#include <cstdint>

#include "common_lib/vuru/core/qavel/ese_bd_scheduler.h"
#include "common_lib/vuru/core/task/ese_heap.h"

namespace ese {

class EseBdCopy : public EseHeapObj {
 public:
  // Null until Initialize, and after Terminate.
  static EseBdCopy* GetInstance();
  // 0, kEseErrAlreadyInitialized (the first instance kept), or
  // kEseErrOutOfMemory.
  static int32_t Initialize();
  // Gives up the ownership, if held, and destroys the front; 0.
  static int32_t Terminate();

  // Reports the title's disc and takes the copier: 0 when owned.
  int32_t Open(const char* titleId);
  // Releases the ownership (kept on failure) and reports the disc gone.
  int32_t Close();
  int32_t StartRipping();
  int32_t StartGameCopy();
  int32_t Stop();
  int32_t Request(const EseBdCopyIoRequestList& requests);
  int32_t GetRequestLeft(uint8_t kind, int32_t& count);
  int32_t CancelRequest();
  int32_t PrioritizedRequest(const EseBdCopyIoRequestList& requests);
  int32_t GetPrioritizedRequestLeft(int32_t& count);
  int32_t CancelPrioritizedRequest();
  int32_t GetState(uint32_t& state);
  // Gives the ownership up when the title owns the copier; another
  // owner is left alone (0).
  int32_t Abort(const char* titleId);
  // Gives the ownership up whatever the owner.
  int32_t Abort();

  bool isOwner() const { return m_token.load() != nullptr; }

 private:
  EseBdCopy() = default;
  // The copy of a title: the package on the disc, the installed package,
  // the disc-copy bitmap and its length.  A title id not of the engine's
  // form is refused before any path is made.
  static int32_t BuildConfiguration(const char* titleId, EseBdCopyConfiguration& out);
  // The release and the ejection report that follow it.
  void giveUp();

  EseBdScheduler m_scheduler;
  std::atomic<EseBdScheduler::Token> m_token{nullptr};
};

}  // namespace ese
