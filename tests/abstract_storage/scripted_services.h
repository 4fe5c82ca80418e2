// Scripted services for the manager tests: Service::Load's stand-in, linked
// into the manager tests instead of the layer's own.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "storage_test_support.h"

namespace vyk::test::storage {

struct ServiceScript {
  std::vector<std::string> names[4];
  int32_t startResult[4] = {0, 0, 0, 0};
  std::atomic<int> made{0};
  std::atomic<int> destroyed{0};
};

// Reset by each test before use.
ServiceScript& script();
void resetScript();

}  // namespace vyk::test::storage
