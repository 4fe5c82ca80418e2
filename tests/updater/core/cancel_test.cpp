// Check handles under a second thread: a cancel that ends a check stalled
// by a server that sends its headers and then nothing, the cancelled
// handle's later answers, and two handles checking at once over the one
// list cache.
#include <atomic>
#include <chrono>
#include <thread>

#include "core_fixture.h"
#include "net/vyk_net_errors.h"

namespace vyk::test::upsrv {
namespace {

constexpr int32_t kCanceled = static_cast<int32_t>(0x8018224A);
// The HTTP client's abort code: a cancel may end the read before the
// checker sees its own state.
constexpr int32_t kHttpAborted = static_cast<int32_t>(0x80431080);

using Cancel = CoreTest;

TEST_F(Cancel, CancelFromAnotherThreadEndsAStalledCheck) {
  const std::string out = dir_ + "/peer.out";
  ServerProcess peer(
      [&](uint16_t port) {
        return std::vector<std::string>{"/usr/bin/python3", sourceDir() + "/tests/updater/checker/list_peer.py",
                                        std::to_string(port), "stall"};
      },
      out);
  ASSERT_NE(peer.port(), 0);
  setenv("VYK_UPDATE_SCHEME", "http", 1);
  setenv("VYK_UPDATE_HOST", ("localhost:" + std::to_string(peer.port())).c_str(), 1);
  startCore();
  UpsrvUpdateChecker* h = nullptr;
  ASSERT_EQ(vykUpsrvUpdateCheckCreateHandlerInt(&h), 0);
  ASSERT_NE(h, nullptr);
  std::atomic<int32_t> result{1};
  std::thread checker([&] {
    VykUpsrvUpdateCheckParam param{5, 0, {}, 0};
    VykUpsrvUpdateCheckResult r{};
    result = vykUpsrvUpdateCheckDoCheckSystemInt(h, &param, &r);
  });
  // The peer has sent its headers once its line is in the output; the
  // bound only keeps a broken run from hanging.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (readHostFile(out).find("answered GET") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  EXPECT_EQ(hex(vykUpsrvUpdateCheckCancelInt(h)), hex(0));
  checker.join();
  EXPECT_TRUE(result == kCanceled || result == kHttpAborted || result == vyk::net::kNetErrInterrupted)
      << hex(result);
  const auto events = events_.take();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].code, result.load());
  EXPECT_EQ(events[0].available, 0u);

  // The handle stays cancelled: no check runs on it again.
  VykUpsrvUpdateCheckParam param{5, 0, {}, 0};
  VykUpsrvUpdateCheckResult r{};
  for (int32_t mode : {0, 1, 2, 3}) {
    param.mode = mode;
    EXPECT_EQ(hex(vykUpsrvUpdateCheckDoCheckSystemInt(h, &param, &r)), hex(kHandleCanceled)) << mode;
  }
  VykUpsrvUpdateCheckGameUpdateParam game{};
  VykUpsrvUpdateCheckGameUpdateResult gameResult{};
  EXPECT_EQ(hex(vykUpsrvUpdateCheckDoCheckGameInt(h, &game, &gameResult)), hex(kHandleCanceled));
  EXPECT_EQ(hex(vykUpsrvUpdateCheckCancelInt(h)), hex(0));
  EXPECT_TRUE(events_.take().empty());
  EXPECT_EQ(vykUpsrvUpdateCheckDestroyHandlerInt(h), 0);
}

TEST_F(Cancel, HandleCancelledBeforeItsFirstCheckNeverChecks) {
  startNginx();
  startCore();
  UpsrvUpdateChecker* h = nullptr;
  ASSERT_EQ(vykUpsrvUpdateCheckCreateHandlerInt(&h), 0);
  EXPECT_EQ(vykUpsrvUpdateCheckCancelInt(h), 0);
  VykUpsrvUpdateCheckParam param{5, 0, {}, 0};
  VykUpsrvUpdateCheckResult r{5};
  EXPECT_EQ(hex(vykUpsrvUpdateCheckDoCheckSystemInt(h, &param, &r)), hex(kHandleCanceled));
  EXPECT_EQ(r.state, 0);
  EXPECT_TRUE(requests().empty());
  EXPECT_TRUE(events_.take().empty());
  EXPECT_EQ(vykUpsrvUpdateCheckDestroyHandlerInt(h), 0);
}

// Readers copy the stored list while a third thread keeps replacing it:
// every copy is whole, so every verdict is the list's.
TEST_F(Cancel, HandlesCheckingAtOnceShareTheCacheWithoutTornCopies) {
  startNginx();
  startCore();
  ASSERT_EQ(check(0), 0);
  std::atomic<int> wrong{0};
  std::atomic<bool> stop{false};
  auto reader = [&] {
    UpsrvUpdateChecker* h = nullptr;
    if (vykUpsrvUpdateCheckCreateHandlerInt(&h) != 0 || h == nullptr) {
      wrong.fetch_add(1);
      return;
    }
    VykUpsrvUpdateCheckParam param{2, 2, {}, 0};
    for (int i = 0; i < 300; ++i) {
      VykUpsrvUpdateCheckResult r{};
      param.level = i % 2 == 0 ? 5 : 2;
      if (vykUpsrvUpdateCheckDoCheckSystemInt(h, &param, &r) != 0 || r.state != 1) wrong.fetch_add(1);
    }
    vykUpsrvUpdateCheckDestroyHandlerInt(h);
  };
  std::thread writer([&] {
    while (!stop.load()) {
      if (check(0) != 0) wrong.fetch_add(1);
    }
  });
  std::thread a(reader), b(reader);
  a.join();
  b.join();
  stop = true;
  writer.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace vyk::test::upsrv
