// Shared main of every test executable: one fresh data root per process, so
// tests never see the host's paths or each other's files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "support/data_root.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // A death test's child re-runs this program and dies before it could
  // remove a root of its own; it works in its parent's root instead, as a
  // forked child would.
  std::unique_ptr<vyk::test::TempRoot> root;
  if (GTEST_FLAG_GET(internal_run_death_test).empty() || std::getenv("VYK_ROOT") == nullptr)
    root = std::make_unique<vyk::test::TempRoot>();
  int rc = RUN_ALL_TESTS();
  root.reset();
  return rc;
}
