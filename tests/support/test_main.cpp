// Shared main of every test executable: one fresh data root per process, so
// tests never see the host's paths or each other's files.
#include <gtest/gtest.h>

#include <memory>

#include "support/data_root.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  auto root = std::make_unique<vyk::test::TempRoot>();
  int rc = RUN_ALL_TESTS();
  root.reset();
  return rc;
}
