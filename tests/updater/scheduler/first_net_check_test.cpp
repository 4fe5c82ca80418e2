// The network trigger's first check on a console that is already connected
// when the update service starts, with every new thread running until it
// waits before its creator goes on: the check must reach the update list,
// since nothing repeats it before the next address event.  Connection
// control is linked in as a double of a connected console.
#include <thread>

#include "net/vyk_net_ctl.h"
#include "support/thread_start_hooks.h"
#include "updater/core/core_fixture.h"

int32_t vykNetCtlGetInfoJaq(int32_t code, void* buffer) {
  if (code == VYK_NET_CTL_INFO_HTTP_PROXY_CONFIG) {
    const uint32_t off = 0;
    std::memcpy(buffer, &off, sizeof off);
  }
  return 0;
}

int32_t vykNetCtlGetStateJaq(int32_t* state) {
  *state = VYK_NET_CTL_STATE_IPOBTAINED;
  return 0;
}

int32_t vykNetCtlRegisterCallbackJaq(VykNetCtlCallback, void*, int32_t* id) {
  *id = 1;
  return 0;
}

int32_t vykNetCtlUnregisterCallbackJaq(int32_t) { return 0; }

namespace vyk::test::upsrv {
namespace {

using FirstNetCheck = CoreTest;

TEST_F(FirstNetCheck, AConnectedConsoleChecksAtStartEvenWhenTheTriggerRunsFirst) {
  startNginx();
  {
    thread_start::NewThreadsRunFirst order;
    ASSERT_EQ(hex(vykUpsrvInitializeInt(nullptr)), hex(0));
  }
  const std::string get = std::string("GET ") + kListPath;
  bool fetched = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!fetched && std::chrono::steady_clock::now() < deadline) {
    for (const std::string& r : requests()) fetched = fetched || r == get;
    if (!fetched) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(fetched) << "the first network check never asked for the update list";
  EXPECT_EQ(vykUpsrvTerminateInt(), 0);
}

}  // namespace
}  // namespace vyk::test::upsrv
