// The push controller, as far as the push context needs it: the context's
// retry timer asks it to run the users' status update again.
#pragma once

#include <cstdint>

namespace vyk::ozm::push {

class Ctl {
 public:
  // Posts the controller's user-status command; the outcome is not reported.
  int32_t UpdateUserStatus();
};

}  // namespace vyk::ozm::push
