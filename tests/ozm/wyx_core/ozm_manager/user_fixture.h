// Fixture roots for the user data cache, the stored files and the sign-in
// contexts: a registry with local users, the environment "prod" and the
// network-time offset, stored user files written by the support script
// under the integrity key, the manager heap (its live count checked back at
// baseline after every test) and the callback manager whose queued events
// a test drains.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ozm/wyx_core/ozm_manager/ozm_result.h"
#include "ozm/wyx_core/ozm_manager/user_context.h"
#include "platform/coproc_clock.h"
#include "platform/vyk_rtc.h"
#include "platform/vyk_user_service.h"
#include "support/data_root.h"
#include "support/disk_holder_double.h"
#include "support/registry_fixture.h"
#include "support/user_slots.h"

namespace ozmtest {

constexpr char kFileKey[] = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";
constexpr int32_t kBound = 0x10000001;      // account 0x7000000000000001
constexpr int32_t kSecond = 0x10000002;     // account 0x7000000000000002
constexpr int32_t kUnbound = 0x10000003;    // no account
constexpr uint64_t kBoundAccount = 0x7000000000000001ULL;
constexpr uint64_t kSecondAccount = 0x7000000000000002ULL;

constexpr int32_t code(uint32_t c) { return static_cast<int32_t>(c); }

inline VykRtcTick networkNow() {
  VykRtcTick now = 0;
  EXPECT_EQ(vykRtcGetCurrentNetworkTick(&now), 0);
  return now;
}

inline VykRtcTick minutesFromNow(int64_t minutes) { return networkNow() + static_cast<VykRtcTick>(minutes * 60000000); }

inline std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

struct UserFiles : public ::testing::Test {
  static std::vector<vyk::test::SlotUser> defaultUsers() {
    return {{kBound, kBoundAccount, "Bound"}, {kSecond, kSecondAccount, "Second"}, {kUnbound, 0, "Unbound"}};
  }

  void SetUp() override {
    setenv("VYK_OZM_USER_FILE_KEY", kFileKey, 1);
    vyk::test::loadRegistry(vyk::test::userRegistry(users()));
    ASSERT_EQ(vykUserServiceInitialize(), 0);
    vyk::test::disk_holder::install();
    vykSimXomRtcSetOffset(0);
    vykSimXomRtcSetStatus(kVykSimXomRtcStatusValid);
    ASSERT_EQ(_vykOzmManagerCreateMemoryFromKernel(0, 0x2C000, "VykOzmManagerJaq"), 0);
    VykOzmManager::JaqCbMgr* cb = VykOzmManager::JaqCbMgr::GetInstance();
    ASSERT_NE(cb, nullptr);
    ASSERT_EQ(cb->Init(), 0);
    baseline_ = _vykOzmManagerGetLiveCount(0);
  }

  void TearDown() override {
    drainEvents();
    EXPECT_EQ(_vykOzmManagerGetLiveCount(0), baseline_) << "blocks left in the manager heap";
    VykOzmManager::JaqCbMgr::DeleteInstance();
    EXPECT_EQ(_vykOzmManagerGetLiveCount(0), 0);
    EXPECT_EQ(_vykOzmManagerDestroyMemory(0), 0);
    vykUserServiceTerminate();
    vyk::test::removeTree(root() + "/user/home");
    vykSimXomRtcSetOffset(0);
    vykSimXomRtcSetStatus(kVykSimXomRtcStatusValid);
  }

  virtual std::vector<vyk::test::SlotUser> users() { return defaultUsers(); }

  static std::string root() { return std::getenv("VYK_ROOT"); }
  static std::string home(int32_t user) {
    char text[64];
    std::snprintf(text, sizeof text, "/user/home/%08x/ozm/", static_cast<unsigned>(user));
    return root() + text;
  }

  // Runs the support script once per distinct file (the bytes do not depend
  // on the user) and places the file in the user's folder; extra arguments
  // go before the file kind (--version, --lower-digest) or after it.
  static void script(int32_t user, const std::string& before, const std::string& kind, const std::string& after) {
    static std::map<std::string, std::string> written;
    const std::string name = kind == "token" ? "token.dat" : "account.dat";
    const std::string args = before + " " + kind + " " + after;
    auto it = written.find(args);
    if (it == written.end()) {
      const std::string scratch = root() + "/scratch";
      vyk::test::removeTree(scratch);
      std::string out;
      // Debian's interpreter, not a version manager's shim in front of it.
      const std::string python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
      const std::string cmd = python + " " + vyk::test::sourceDir() + "/tests/support/ozm_user_files.py --root '" +
                              scratch + "' --user 1 " + args;
      ASSERT_EQ(vyk::test::runCommand(cmd, &out), 0) << cmd << "\n" << out;
      std::ifstream f(scratch + "/user/home/00000001/ozm/" + name, std::ios::binary);
      std::ostringstream bytes;
      bytes << f.rdbuf();
      it = written.emplace(args, bytes.str()).first;
    }
    ASSERT_EQ(vyk::test::runCommand("mkdir -p '" + home(user) + "'"), 0);
    std::ofstream f(home(user) + name, std::ios::binary | std::ios::trunc);
    f << it->second;
  }
  static void writeToken(int32_t user, const std::string& token, VykRtcTick expiry, const std::string& env = "prod",
                         const std::string& before = "") {
    script(user, before, "token", "--token '" + token + "' --expiry " + std::to_string(expiry) + " --env '" + env + "'");
  }
  static void writeAccount(int32_t user, uint64_t account, const std::string& onlineId, const std::string& before = "") {
    script(user, before, "account", "--account-id " + std::to_string(account) + " --online-id '" + onlineId + "'");
  }
  // An expiry a day ahead of the network clock, the same for the whole run.
  static VykRtcTick later() {
    static const VykRtcTick tick = minutesFromNow(24 * 60);
    return tick;
  }
  // A signed-in user's files: a refresh token valid for a day.
  static void writeSignedIn(int32_t user, uint64_t account, const std::string& onlineId) {
    writeToken(user, "refresh-" + onlineId, later());
    writeAccount(user, account, onlineId);
  }

  struct Event {
    int32_t type;
    int32_t userId;
    std::string onlineId;
    int32_t signin;
    int32_t active;
    bool carriesToken;
    std::string token;
  };

  // Takes every queued event, freeing the token copies.
  static std::vector<Event> drainEvents() {
    std::vector<Event> events;
    VykOzmManager::JaqCbMgr* cb = VykOzmManager::JaqCbMgr::GetInstance();
    if (cb == nullptr) return events;
    for (;;) {
      VykOzmManager::JaqCbMgr::JaqEventInfo e{};
      int32_t remaining = 0;
      if (cb->dequeueEvent(&e, &remaining) != 0) break;
      Event out{e.type, e.userId, std::string(e.onlineId.data, strnlen(e.onlineId.data, sizeof e.onlineId.data)),
                e.signinState, e.activeSigninState, e.accessToken != nullptr, ""};
      if (e.accessToken != nullptr) out.token = std::string(e.accessToken->token, strnlen(e.accessToken->token, 256));
      VykOzmManager::JaqCbMgr::clearHeap(&e);
      events.push_back(out);
    }
    return events;
  }

  int32_t baseline_ = 0;
};

// One access token of the given text and expiry.
inline VykOzmAccessToken accessToken(const std::string& text, VykRtcTick expiry) {
  VykOzmAccessToken t{};
  std::snprintf(t.token, VykOzmManager::kTokenTextSize, "%s", text.c_str());
  VykOzmManager::setTokenExpiry(&t, expiry);
  return t;
}

}  // namespace ozmtest
