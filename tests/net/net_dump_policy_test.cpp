// The bandwidth-control policy dump: unset and set policies, golden text.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "net/vyk_net.h"
#include "net/vyk_net_config.h"
#include "net/vyk_net_errors.h"

namespace {

// Sets policy 3 and compares all stdout of vykNetShowPolicy with golden text: policies 0 to 15 in
// the first block, and 16 to 19 after a second "---".
TEST(NetDumpPolicy, UnsetAndSetPoliciesGolden) {
  ASSERT_EQ(vykNetInit(), 0);
  // Record: process, policy, option number, flags, then the send and the
  // receive emulation data (14 words each).
  int32_t rec[40] = {};
  // Printed in the header as eight hex digits.
  rec[0] = static_cast<int32_t>(::getpid());
  rec[1] = 3;
  rec[2] = 2;
  rec[3] = 0x100;
  const int32_t send[14] = {5, 10, 20, 30, 4, 1, 7, 2, 1000, 0, 10, 90, 64, 1500};
  for (int i = 0; i < 14; ++i) rec[4 + i] = send[i];
  // The receive data starts at rec[18], and its ninth word is the bps lower bound. Its other words
  // are zero, and they print as "500-", "(0%-)" and "size:0-".
  rec[18 + 8] = 500;  // receive: bps 500- (no upper bound)
  ASSERT_EQ(vykNetBandwidthControlSetPolicy(rec, 0), 0);

  testing::internal::CaptureStdout();
  EXPECT_EQ(vykNetShowPolicy(), 0);
  std::string out = testing::internal::GetCapturedStdout();

  char head[64];
  std::snprintf(head, sizeof(head), "---\n[process=%08x]\n", static_cast<unsigned>(::getpid()));
  std::string expected = head;
  for (int p = 0; p < 3; ++p) {
    char l[32];
    std::snprintf(l, sizeof(l), "policy:%2d (unset)\n", p);
    expected += l;
  }
  expected +=
      "policy: 3 option_number:2\n"
      "    flags:00000100 SHARE \n"
      "   send drop:5%(10ms, 20ms) delay:30+-4ms order:1%(7ms) dup:2%\n"
      "         bps:1000- (10%-90%) size:64-1500 \n"
      "   recv drop:0%(0ms, 0ms) delay:0+-0ms order:0%(0ms) dup:0%\n"
      "         bps:500- (0%-) size:0- \n";
  for (int p = 4; p < 16; ++p) {
    char l[32];
    std::snprintf(l, sizeof(l), "policy:%2d (unset)\n", p);
    expected += l;
  }
  expected += "---\npolicy:16 (unset)\npolicy:17 (unset)\npolicy:18 (unset)\npolicy:19 (unset)\n";
  EXPECT_EQ(out, expected);

  // Descriptor 3031 is refused with kNetErrBadDescriptor.
  EXPECT_EQ(vykNetShowPolicyWithMemory(3031), vyk::net::kNetErrBadDescriptor);
}

}  // namespace
