// The update service through its entry points on a data root of its own:
// a console of region "us", the update list served by nginx over TLS with
// a certificate of test CA 1, a listener that records every event, and the
// boot requests the simulated co-processor records instead of booting.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "support/data_root.h"
#include "support/nginx_peer.h"
#include "support/server_process.h"
#include "support/tls_peer.h"
#include "updater/checker/checker_test_util.h"
#include "updater/updater_result.h"
#include "updater/upsrv_core.h"

namespace vyk::test::upsrv {

using checker::goodList;
using checker::hex;

constexpr int32_t kAlready = static_cast<int32_t>(0x80182501);
constexpr int32_t kNotExists = static_cast<int32_t>(0x80182502);
constexpr int32_t kMissing = static_cast<int32_t>(0x80182504);
constexpr int32_t kNoPatchChecker = static_cast<int32_t>(0x80182505);
constexpr int32_t kSlotTaken = static_cast<int32_t>(0x80182509);
constexpr int32_t kNoScheduler = kSlotTaken;
constexpr int32_t kInvalid = static_cast<int32_t>(0x80182602);
constexpr int32_t kUsbState = static_cast<int32_t>(0x80182613);
constexpr int32_t kHandleCanceled = static_cast<int32_t>(0x80182614);
constexpr int32_t kNotSupported = static_cast<int32_t>(0x80182615);
constexpr int32_t kCacheEmpty = static_cast<int32_t>(0x80182247);
constexpr int32_t kStatus = static_cast<int32_t>(0x80182260);

constexpr const char* kListPath = "/update/qz7/list/us/qz7-updatelist.xml";
// The list's system package is 01.600.000; the console runs 01.500.000.
constexpr uint32_t kListVersion = 0x01600000;

// Every event the core raised, from whichever thread raised it.
struct EventLog {
  std::mutex lock;
  std::vector<VykUpsrvUpdateCheckCallbackEvent> events;

  static void listener(const VykUpsrvUpdateCheckCallbackEvent* e, void* arg) {
    auto* self = static_cast<EventLog*>(arg);
    std::lock_guard<std::mutex> hold(self->lock);
    self->events.push_back(*e);
  }
  std::vector<VykUpsrvUpdateCheckCallbackEvent> take() {
    std::lock_guard<std::mutex> hold(lock);
    std::vector<VykUpsrvUpdateCheckCallbackEvent> out;
    out.swap(events);
    return out;
  }
};

// Registry of a console of region "us" (388), with an update-check interval
// long enough that the scheduler's timer never checks during a test; `extra`
// adds lines.
inline std::string consoleRegistry(const std::string& extra = "") {
  const bool interval = extra.find("0x5163a41d") != std::string::npos;
  return std::string("0x2f447ea1 int 388\n") + (interval ? "" : "0x5163a41d int 2000000000\n") + extra;
}

// A test on a data root of its own (the engine's fixture brings its own).
class PlainRoot : public ::testing::Test {
 protected:
  TempRoot root_;
};

template <class Base>
class UpsrvTest : public Base {
 protected:
  void SetUp() override {
    setenv("VYK_COPROC_BOOT_RETURNS", "1", 1);
    unsetenv("VYK_UPDATE_SCHEME");
    Base::SetUp();
    if (::testing::Test::HasFatalFailure()) return;
    const std::string list = readHostFile(tlsTestFile("CA_LIST.cer"));
    ASSERT_FALSE(list.empty());
    this->root_.write("/xom_jaq/common/cert/CA_LIST.cer", list);
    dir_ = this->root_.path() + "/srv";
    ASSERT_EQ(::mkdir(dir_.c_str(), 0700), 0);
    www_ = dir_ + "/www";
    put(kListPath, goodList());
    this->root_.mkdirs("/update");
    reloadRegistry();
  }
  void TearDown() override {
    vykUpsrvTerminateInt();
    unsetenv("VYK_UPDATE_HOST");
    Base::TearDown();
  }
  // Registry lines beside the console's region.
  virtual std::string registryExtra() const { return ""; }
  void reloadRegistry(const std::string& more = "") { loadRegistry(consoleRegistry(registryExtra() + more)); }

  void put(const std::string& path, const std::string& bytes) {
    std::string full = www_ + path;
    for (size_t i = www_.size(); i < full.size(); ++i) {
      if (full[i] == '/') ::mkdir(full.substr(0, i).c_str(), 0700);
    }
    std::ofstream(full, std::ios::binary) << bytes;
  }

  // nginx over TLS; every request is logged as "REQ <method> <uri>".
  // `extra` goes into its server block (e.g. a location of its own).
  void startNginx(const std::string& extra = "") {
    const TlsCertRequest request;
    const TlsCert cert = issueCert(dir_, "good", request, tlsTestFile("ca1.pem"), tlsTestFile("ca1.key"));
    ASSERT_FALSE(cert.certPath.empty());
    log_ = std::make_unique<LogLines>(dir_ + "/access.log");
    nginx_ = std::make_unique<NginxPeer>("    ssl_certificate " + cert.certPath + ";\n    ssl_certificate_key " +
                                             cert.keyPath + ";\n    access_log " + dir_ + "/access.log req;\n" +
                                             "    root " + www_ + ";\n" + extra,
                                         "ssl", "  log_format req 'REQ $request_method $uri';\n");
    ASSERT_TRUE(nginx_->ok());
    setenv("VYK_UPDATE_HOST", ("localhost:" + std::to_string(nginx_->port())).c_str(), 1);
  }
  std::vector<std::string> requests() { return log_->fresh("REQ "); }
  std::string listUrl() const { return "https://localhost:" + std::to_string(nginx_->port()) + kListPath; }

  // The core with this fixture's listener registered.
  void startCore() {
    ASSERT_EQ(hex(vykUpsrvInitializeInt(nullptr)), hex(0));
    int32_t id = 0;
    ASSERT_EQ(vykUpsrvUpdateCheckRegisterCallbackInt(&EventLog::listener, &events_, &id), 0);
    ASSERT_EQ(id, 1);
  }

  // One system check on a fresh handle.
  int32_t check(int32_t mode, int32_t* state = nullptr, uint32_t flags = 0, int32_t level = 5,
                const char* titleId = "") {
    UpsrvUpdateChecker* handle = nullptr;
    EXPECT_EQ(vykUpsrvUpdateCheckCreateHandlerInt(&handle), 0);
    EXPECT_NE(handle, nullptr);
    VykUpsrvUpdateCheckParam param{};
    param.level = level;
    param.mode = mode;
    std::strncpy(param.titleId, titleId, sizeof param.titleId - 1);
    param.flags = flags;
    VykUpsrvUpdateCheckResult result{77};
    const int32_t ret = vykUpsrvUpdateCheckDoCheckSystemInt(handle, &param, &result);
    EXPECT_EQ(vykUpsrvUpdateCheckDestroyHandlerInt(handle), 0);
    if (state != nullptr) *state = result.state;
    return ret;
  }

  // Boot requests of the main processor with the update wake cause.
  size_t updateBoots() const {
    std::istringstream in(this->root_.read("/coproc/boot_requests"));
    size_t n = 0;
    for (std::string line; std::getline(in, line);) n += line.find("kind=1 cause=0x8 ") == 0;
    return n;
  }
  void clearBoots() { this->root_.write("/coproc/boot_requests", ""); }

  std::string dir_, www_;
  std::unique_ptr<LogLines> log_;
  std::unique_ptr<NginxPeer> nginx_;
  EventLog events_;
};

using CoreTest = UpsrvTest<PlainRoot>;

}  // namespace vyk::test::upsrv
