// First reads of the environment name from eight threads at once: every
// caller gets the name, and the kept copy is the same afterwards.
#include <gtest/gtest.h>

#include <cstring>
#include <latch>
#include <thread>
#include <vector>

#include "ozm/libsrc/ozm_common/ozmext/util/ozm_util.h"
#include "support/registry_fixture.h"

namespace {

TEST(EnvironmentRaceTest, EightFirstCallersAllGetTheName) {
  vyk::test::loadRegistry("0x3d9d276c string:17 sixteen-chars-xx\n");
  constexpr int kThreads = 8;
  std::latch start(kThreads);
  char names[kThreads][17] = {};
  int32_t results[kThreads] = {};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      results[i] = vykOzmUtilGetEnv(names[i]);
    });
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(0, results[i]);
    EXPECT_STREQ("sixteen-chars-xx", names[i]);  // 16 characters: no terminator copied
  }
  vyk::test::loadRegistry("0x3d9d276c string:17 other\n");
  char later[17] = {};
  EXPECT_EQ(0, vykOzmUtilGetEnv(later));
  EXPECT_STREQ("sixteen-chars-xx", later);
}

}  // namespace
