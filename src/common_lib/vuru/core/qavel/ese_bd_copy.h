// The single disc-copy front.  This system has no disc-copy scheduler: a
// disc report is refused as not supported, so the front never owns a disc
// and every copy control is refused as not allowed.  It touches nothing but
// its own state.
#pragma once

#include <cstdint>

#include "common_lib/vuru/core/task/ese_heap.h"

namespace ese {

class EseBdCopy : public EseHeapObj {
 public:
  // Null until Initialize, and after Terminate.
  static EseBdCopy* GetInstance();
  // 0, kEseErrAlreadyInitialized, or kEseErrOutOfMemory.
  static int32_t Initialize();
  // Releases ownership, reports the disc ejected and destroys the front; 0.
  static int32_t Terminate();

  // Reports the title's disc to the scheduler: kEseErrNotSupported here.
  int32_t Open(const char* titleId);
  // kEseErrNotAllowed without ownership, and from the default controller.
  int32_t StartRipping();
  int32_t StartGameCopy();
  int32_t Stop();
  // Releases ownership and reports the disc gone; 0.
  int32_t Close();
  // Releases ownership and reports the disc ejected.
  void Abort();
  // As Close, only when the scheduler's current title is the given one.
  void Abort(const char* titleId);

  bool isOwner() const { return m_owner; }

 private:
  EseBdCopy() = default;

  bool m_owner = false;
  esestring m_title_id;
};

}  // namespace ese
