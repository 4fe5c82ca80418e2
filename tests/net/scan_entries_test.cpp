// Connection control's auxiliary entries: interface statistics of the
// connection, freezing the library for one process and the exit notice.
#include "net/scan_fixture.h"
#include "net/vyk_net_config.h"

#include <atomic>
#include <thread>

#include "net/sys/libnet_sys.h"
#include "support/child_run.h"

namespace {

using namespace scantest;

class ScanEntries : public ScanFixture {
 protected:
  int connect() {
    wlan::setScanResults({network("cafe", 9)});
    const VykNetCtlSetting s = staticWireless("10.213.11.2");
    EXPECT_EQ(vykNetCtlConnectConfJaq(&s), 0);
    return w_.waitFor(3, 4);
  }
};

TEST_F(ScanEntries, InterfaceStatisticsOfTheConnection) {
  VykNetCtlIfStat stat;
  EXPECT_EQ(vykNetCtlGetIfStatJaq(&stat), VYK_NET_CTL_ERROR_NOT_AVAIL);
  EXPECT_EQ(vykNetCtlGetIfStatJaq(nullptr), VYK_NET_CTL_ERROR_INVALID_ADDR);
  ASSERT_GE(connect(), 0);
  // Traffic both ways on "wlan0": a peer namespace pings the connection.
  vyk::test::NetNs peer;
  ASSERT_TRUE(peer.ok());
  ASSERT_TRUE(vyk::test::moveLink(*ns_, ns_->vethB(), peer));
  // The pair would go with the peer namespace: the end comes back.
  struct Back {
    vyk::test::NetNs& from;
    ~Back() { vyk::test::moveLink(from, ns_->vethB(), *ns_); }
  } back{peer};
  ASSERT_EQ(peer.run("ip link set " + ns_->vethB() + " up && ip addr add 10.213.11.1/24 dev " + ns_->vethB() +
                     " && ping -c 3 -i 0.2 -W 2 10.213.11.2 >/dev/null"),
            0);
  stat.reserved = 0x5a5a5a5a;
  ASSERT_EQ(vykNetCtlGetIfStatJaq(&stat), 0);
  VykNetIfRecord after = {};
  ASSERT_EQ(vykNetGetIfList(4, &after, 1), 1);
  EXPECT_EQ(stat.device, 1);
  EXPECT_EQ(stat.reserved, 0x5a5a5a5a) << "left as it was";
  EXPECT_GT(stat.first, 0u);
  EXPECT_GT(stat.ninth, 0u);
  EXPECT_LE(stat.first, after.counters[0]);
  EXPECT_LE(stat.ninth, after.counters[8]);
  EXPECT_NE(after.counters[0], after.counters[1]) << "packets, not bytes";
  ASSERT_EQ(vykNetCtlDisconnectJaq(), 0);
  ASSERT_GE(w_.waitFor(0, 1), 0);
  EXPECT_EQ(vykNetCtlGetIfStatJaq(&stat), VYK_NET_CTL_ERROR_NOT_AVAIL);
}

TEST_F(ScanEntries, FreezeDisconnectsAndExitNoticesAreHarmless) {
  const int obtained = connect();
  ASSERT_GE(obtained, 0);
  ASSERT_EQ(vykNetCtlFreezeLibnetctlJaq(4242), 0);
  ASSERT_GE(w_.waitFor(0, 1, obtained), 0);
  EXPECT_FALSE(linkUp(link()));
  struct Case {
    int32_t pid;
  } notices[] = {{-1}, {0}, {77}, {4242}, {4242}};
  for (const auto& n : notices) EXPECT_EQ(vykNetCtlNotifyProcessExitJaq(n.pid), 0) << n.pid;
  EXPECT_EQ(vykNetCtlUnfreezeLibnetctlJaq(), 0);
  // The library still connects afterwards.
  const size_t from = w_.transitions().size();
  const VykNetCtlSetting s = staticWireless("10.213.11.2");
  ASSERT_EQ(vykNetCtlConnectConfJaq(&s), 0);
  ASSERT_GE(w_.waitFor(3, 4, from), 0);
  ASSERT_EQ(vykNetCtlDisconnectJaq(), 0);
  ASSERT_GE(w_.waitFor(0, 1, from), 0);

  ASSERT_EQ(vykNetCtlTermJaq(), 0);
  VykNetCtlIfStat stat;
  EXPECT_EQ(vykNetCtlGetIfStatJaq(&stat), VYK_NET_CTL_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(vykNetCtlFreezeLibnetctlJaq(1), VYK_NET_CTL_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(vykNetCtlUnfreezeLibnetctlJaq(), VYK_NET_CTL_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(vykNetCtlNotifyProcessExitJaq(1), VYK_NET_CTL_ERROR_NOT_INITIALIZED);
  ASSERT_EQ(vykNetCtlInitJaq(0x8000, 20, 0x8000, 20, nullptr), 0);
}

// The freezing process's exit notice cleans up while interface events
// reach both state machines, whose callbacks read the interface owners
// under the library lock: neither waits for the other for ever.  A hang is
// ended from outside the process that ran the notices.
TEST_F(ScanEntries, ExitNoticeOfTheFreezerBesideInterfaceEvents) {
  if (!vyk::test::inFreshProcess()) return;
  const int index = static_cast<int>(if_nametoindex(link().c_str()));
  ASSERT_GT(index, 0);
  std::atomic<bool> stop{false};
  std::thread events([&] {
    for (uint64_t i = 0; !stop; ++i)
      vyk::net::sys::postInterfaceEvent(index, i % 2 ? VYK_NET_IFEVENT_UP : VYK_NET_IFEVENT_DOWN, 0);
  });
  for (int i = 0; i < 300; ++i) {
    EXPECT_EQ(vykNetCtlFreezeLibnetctlJaq(4242), 0);
    EXPECT_EQ(vykNetCtlNotifyProcessExitJaq(4242), 0);
  }
  stop = true;
  events.join();
}

}  // namespace
