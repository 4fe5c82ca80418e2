// The network and access-point enable keys are polled every 100 ms; a
// registry without one of them logs the missing key once when it goes
// missing, not at every poll.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "net/apctl_internal.h"
#include "net/netctl_internal.h"
#include "support/registry_fixture.h"

namespace {

size_t missLines(const std::string& log, uint32_t key) {
  char line[64];
  std::snprintf(line, sizeof line, "Invalied regId %10u", key);
  size_t n = 0;
  for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
  return n;
}

TEST(EnableKeyPolls, MissingKeyIsLoggedOncePerChange) {
  constexpr uint32_t kNetEnable = 0x3004216c;
  constexpr uint32_t kApEnable = 0x33412cc4;
  const char* withKeys = "0x3004216c int 1\n0x1fa56e2d int 1\n0x33412cc4 int 1\n0xecd1e024 int 1\n";
  const char* withoutKeys = "0x1fa56e2d int 1\n0xecd1e024 int 1\n";
  struct Step {
    const char* registry;
    size_t linesPerKey;
    int32_t enabled;
  };
  const Step steps[] = {{withoutKeys, 1, 0}, {withKeys, 0, 1}, {withoutKeys, 1, 0}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.registry);
    vyk::test::loadRegistry(step.registry);
    testing::internal::CaptureStdout();
    for (int poll = 0; poll < 100; ++poll) {
      int32_t net = -1;
      _vyk_net_ctl_get_net_flag_registry(&net);
      EXPECT_EQ(net, step.enabled);
      EXPECT_EQ(_vyk_net_apctl_ap_enabled(), step.enabled);
    }
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(missLines(log, kNetEnable), step.linesPerKey) << log;
    EXPECT_EQ(missLines(log, kApEnable), step.linesPerKey) << log;
  }
}

}  // namespace
