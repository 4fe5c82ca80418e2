// The titles of the applications running at the moment, filled and emptied
// by the task manager's game notifications and consulted by the
// play-while-installing and patch actions; also whether a title has a
// pre-installed package.
#pragma once

#include <cstdint>

#include "common_lib/vuru/core/task/ese_heap.h"

namespace ese {

class EseAppUT {
 public:
  static int32_t Initialize();
  static int32_t Terminate();
  static int32_t AddLaunchedApplication(const char* titleId);
  static int32_t RemoveLaunchedApplication(const char* titleId);
  static int32_t IsApplicationRunning(const char* titleId, bool* running);
  // Needs no instance: looks for "/preinst2/app/<title id>/app.pkg".
  static int32_t IsApplicationPreInstalled(const char* titleId, bool* preInstalled);
  static int32_t IsApplicationInstalled(const char* titleId, bool* installed);
  static int32_t GetApplicationLaunchedContentId(esestring* contentId);

 private:
  EseAppUT() = default;

  eseset<esestring> m_titles;
};

}  // namespace ese
