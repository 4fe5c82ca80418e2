// The stored user files when something else stands in their place: a
// link to another user's valid file, or a FIFO or a link put there between
// the status the store takes and its open.  The store reads only the
// regular file at the path, and a FIFO never holds it (nor the disk).
// This program has its own stat, which makes the swap right after the
// store's status call.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <string>

#include "user_fixture.h"

using namespace ozmtest;

namespace {

// Host path whose next status call is followed by the swap.
std::string g_swapPath;
std::function<void(const std::string&)> g_swap;

}  // namespace

extern "C" int stat(const char* __restrict path, struct stat* __restrict buffer) noexcept {
  const long ret = syscall(SYS_newfstatat, AT_FDCWD, path, buffer, 0);
  if (!g_swapPath.empty() && g_swapPath == path) {
    g_swapPath.clear();
    g_swap(path);
  }
  return static_cast<int>(ret);
}

namespace {

const int32_t kSize = code(0x80559b10);
const int32_t kLinkRefused = code(0x8002003e);  // ELOOP of the no-follow open

void replaceWithFifo(const std::string& path) {
  unlink(path.c_str());
  mkfifo(path.c_str(), 0600);
}

class StandIns : public UserFiles {
 protected:
  void SetUp() override {
    UserFiles::SetUp();
    ASSERT_EQ(store_.Init(kBound), 0);
    // Both users' files valid; the second's are the stand-ins' targets.
    writeSignedIn(kBound, kBoundAccount, "PlayerOne");
    writeSignedIn(kSecond, kSecondAccount, "PlayerTwo");
  }
  void TearDown() override {
    g_swapPath.clear();
    UserFiles::TearDown();
  }
  VykOzmManager::UserDataStore store_;
};

TEST_F(StandIns, OnlyTheRegularFileAtThePathIsRead) {
  struct Case {
    const char* name;
    const char* file;
    bool linkFirst;                                       // a link there from the start
    std::function<void(const std::string&)> afterStatus;  // the swap, or none
    int32_t expected;
  };
  const auto linkToSecond = [](const std::string& file) {
    return [file](const std::string& path) {
      unlink(path.c_str());
      symlink((home(kSecond) + file).c_str(), path.c_str());
    };
  };
  const Case cases[] = {
      {"token as written", "token.dat", false, nullptr, 0},
      {"account as written", "account.dat", false, nullptr, 0},
      {"token a link", "token.dat", true, nullptr, kLinkRefused},
      {"account a link", "account.dat", true, nullptr, kLinkRefused},
      {"token a link after the status", "token.dat", false, linkToSecond("token.dat"), kLinkRefused},
      {"account a link after the status", "account.dat", false, linkToSecond("account.dat"), kLinkRefused},
      {"token a FIFO after the status", "token.dat", false, replaceWithFifo, kSize},
      {"account a FIFO after the status", "account.dat", false, replaceWithFifo, kSize},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeSignedIn(kBound, kBoundAccount, "PlayerOne");
    const std::string path = home(kBound) + c.file;
    if (c.linkFirst) linkToSecond(c.file)(path);
    if (c.afterStatus) {
      g_swap = c.afterStatus;
      g_swapPath = path;
    }
    const bool token = std::string(c.file) == "token.dat";
    VykOzmManager::VykOzmManagerRefreshTokenData tokenData;
    VykOzmManager::VykOzmManagerAccountData accountData;
    auto read = std::async(std::launch::async, [&] {
      return token ? store_.readRefreshTokenData(&tokenData) : store_.readAccountData(&accountData);
    });
    const bool ended = read.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    EXPECT_TRUE(ended) << "the read waits on the FIFO";
    if (!ended) {
      // A writer that comes and goes lets the blocked open return.
      const int writer = open(path.c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) close(writer);
    }
    const int32_t ret = read.get();
    EXPECT_TRUE(g_swapPath.empty()) << "the store took no status of the file";
    if (ended) {
      EXPECT_EQ(ret, c.expected);
    }
    // Only the bound user's own file is handed out.
    if (ret == 0 && token) {
      EXPECT_STREQ(tokenData.refreshToken.token, "refresh-PlayerOne");
    }
    if (ret == 0 && !token) {
      EXPECT_STREQ(VykOzmManager::fixedInfoOzmId(accountData.fixedAccountInfo).onlineId.data, "PlayerOne");
    }
    // The disk is let go whatever the outcome.
    EXPECT_EQ(vyk::test::disk_holder::count("OzmManager"), 0);
    vyk::test::removeTree(path);
  }
}

}  // namespace
