// The library's start reads the resolver file under the data root once.
#include <gtest/gtest.h>

#include "net/vyk_net.h"
#include "net/vyk_net_config.h"
#include "support/data_root.h"

namespace {

TEST(NetInitResolv, StartHandsTheFirstServerToTheKernel) {
  vyk::test::TempRoot root;
  root.write("/etc/resolv.conf", "; written by the test\nnameserver 10.20.30.40\nnameserver 10.20.30.41\n");
  ASSERT_EQ(vykNetInit(), 0);
  VykNetInAddr s[2];
  ASSERT_EQ(vykNetGetDnsInfo(s, 0), 1);
  const uint8_t* b = reinterpret_cast<const uint8_t*>(&s[0]);
  EXPECT_EQ(b[0], 10);
  EXPECT_EQ(b[1], 20);
  EXPECT_EQ(b[2], 30);
  EXPECT_EQ(b[3], 40);
  // Read once: a later change of the file is not seen by a second start.
  root.write("/etc/resolv.conf", "nameserver 10.99.99.99\n");
  ASSERT_EQ(vykNetInit(), 0);
  ASSERT_EQ(vykNetGetDnsInfo(s, 0), 1);
  EXPECT_EQ(b[3], 40);
}

}  // namespace
