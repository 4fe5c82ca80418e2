/*
 * Checks hostPath, which places absolute daemon paths under the test's temporary root. It
 * collapses ".", ".." and repeated slashes without climbing above the root, and leaves relative
 * paths unchanged. The buffer form reports false when the result does not fit or the input is
 * null.
 */
#include "platform/data_root.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/data_root.h"

namespace {

TEST(DataRoot, DaemonPathsStayUnderTheRoot) {
  vyk::test::TempRoot root;
  const std::string r = root.path();
  struct Case {
    const char* in;
    std::string out;
  } cases[] = {
      {"/user/settings/system.xom", r + "/user/settings/system.xom"},
      {"/etc/resolv.conf", r + "/etc/resolv.conf"},
      {"/user/../../../etc/passwd", r + "/etc/passwd"},
      {"//xom_user/./a//b", r + "/xom_user/a/b"},
      {"/", r + "/"},
      {"/user/vuru/task/", r + "/user/vuru/task/"},
      {"relative/file", "relative/file"},
  };
  for (const auto& c : cases) EXPECT_EQ(vyk::platform::hostPath(c.in), c.out) << c.in;
}

TEST(DataRoot, BufferFormRefusesWhatDoesNotFit) {
  vyk::test::TempRoot root;
  char small[4];
  // Four bytes cannot hold the root followed by "/user", so the call reports false.
  EXPECT_FALSE(vyk::platform::hostPath("/user", small, sizeof small));
  char big[4096];
  ASSERT_TRUE(vyk::platform::hostPath("/user", big, sizeof big));
  EXPECT_EQ(std::string(big), root.path() + "/user");
  EXPECT_FALSE(vyk::platform::hostPath(nullptr, big, sizeof big));
}

}  // namespace
