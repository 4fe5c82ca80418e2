// The standby test timer: countdown lines once per update and the boot
// request when the limit has passed.  A fresh process each time, so
// uptimes start from 0 as after a start-up.
#include <gtest/gtest.h>

#include <climits>
#include <sstream>
#include <string>
#include <vector>

#include "platform/vyk_registry.h"
#include "power_fixture.h"
#include "support/child_run.h"

namespace {

using powertest::PowerControlTest;

std::vector<std::string> countdown(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);)
    if (l.rfind("[StandbyAcceleratedTest]", 0) == 0) lines.push_back(l);
  return lines;
}

std::string line(int64_t left, int32_t pattern) {
  return "[StandbyAcceleratedTest] State transition in " + std::to_string(left) +
         " seconds (Pattern#" + std::to_string(pattern) + ")";
}

TEST_F(PowerControlTest, StandbyPatterns) {
  // Power control keeps the last uptime it counted down for the process.
  if (!vyk::test::inFreshProcess()) return;
  constexpr int32_t kAbsent = INT32_MIN;
  // Uptimes only grow: each case runs in a window of its own, from its
  // limit - 3 to its limit + 2.
  const struct {
    const char* name;
    int32_t pattern;
    int32_t limitKey;  // the registry value, or kAbsent
    int64_t limit;     // the limit in force
    bool counts;       // countdown lines printed
    const char* request;  // boot request once past the limit, or null
  } cases[] = {
      {"limit absent: 90", 2, kAbsent, 90, true, "kind=1 cause=0x10 size=0 data="},
      // Same uptimes again: those seconds have had their line already.
      {"negative limit: 90", 2, -5, 90, false, "kind=1 cause=0x10 size=0 data="},
      {"pattern 2", 2, 120, 120, true, "kind=1 cause=0x10 size=0 data="},
      {"pattern 3", 3, 1120, 1120, true, "kind=1 cause=0x10 size=0 data="},
      {"pattern 4", 4, 2120, 2120, true, "kind=1 cause=0x0 size=0 data="},
      {"pattern 1", 1, 3120, 3120, true, nullptr},
      {"pattern 5", 5, 4120, 4120, true, nullptr},
      {"negative pattern", -2, 5120, 5120, false, nullptr},
      {"pattern 0", 0, 6120, 6120, false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<uint32_t, int32_t>> keys = {{vyk::regkey::kStandbyTestPattern, c.pattern}};
    if (c.limitKey != kAbsent) keys.push_back({vyk::regkey::kStandbyTestSeconds, c.limitKey});
    vyk::test::loadRegistry(powertest::registryOf(keys));
    powertest::clearBootRequests();
    std::vector<std::string> got, expected;
    for (int64_t now = c.limit - 3; now <= c.limit + 2; ++now) {
      for (const auto& l : countdown(PowerControlTest::updateAt(now))) got.push_back(l);
      if (c.counts) expected.push_back(line(c.limit > now ? c.limit - now : 0, c.pattern));
      const auto requests = powertest::bootRequests();
      if (c.request == nullptr || now <= c.limit) {
        EXPECT_TRUE(requests.empty()) << "no request at " << now;
      } else {
        // A request that returns is made again at every update.
        ASSERT_EQ(requests.size(), static_cast<size_t>(now - c.limit)) << "at " << now;
        EXPECT_EQ(requests.back(), c.request);
      }
    }
    EXPECT_EQ(got, expected);
  }
}

}  // namespace
