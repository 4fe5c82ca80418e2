// Game-patch checks through the update service: the patch host reached
// through the host settings (prefix, the environment "host", suffix), its
// documents served by nginx over TLS with a certificate of test CA 1 or by
// a python3 TLS peer that misbehaves by title id, and a listener that can
// be waited on.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "engine_fixture.h"
#include "http/tinyproxy_peer.h"
#include "updater/checker/checker_result.h"
#include "updater/checker/patch_check_cache.h"
#include "updater/checker/patch_checker.h"
#include "updater/game_update/game_update.h"
#include "updater/game_update/game_update_result.h"

namespace vyk::test::upsrv {

using vyk::Updater::Checker::PatchCheckCache;
using vyk::Updater::Checker::PatchChecker;
namespace ck = vyk::Updater::Checker;
namespace gu = vyk::GameUpdate;

constexpr const char* kCid = "EP0001-CUSA00001_00-GAME000000000001";

// The address digest from an independent HMAC-SHA256 (key 32 bytes 0x11).
inline std::string pyDigest(const std::string& env, const std::string& title) {
  const std::string cmd = "/usr/bin/python3 -c \"import hmac,hashlib;print(hmac.new(bytes([0x11]*32), b'" + env + "_" +
                          title + "', hashlib.sha256).hexdigest())\"";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return "";
  char line[80] = {};
  const bool ok = std::fgets(line, sizeof line, p) != nullptr;
  ::pclose(p);
  std::string s = ok ? line : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

inline std::string package(const std::string& version, const std::string& extra = "") {
  return "<package version=\"" + version + "\" size=\"1000\" digest=\"" + std::string(64, 'a') +
         "\" manifest_url=\"https://cdn.example/" + version + ".json\" content_id=\"" + kCid +
         "\" type=\"incremental\"" + extra + "/>";
}

inline std::string versionDoc(const std::string& title, const std::string& packages) {
  return "<?xml version=\"1.0\"?>\n<titlepatch titleid=\"" + title + "\"><tag name=\"T1\">" + packages +
         "</tag></titlepatch>";
}

inline VykUpsrvUpdateCheckGameUpdateParam gameParam(const std::string& title, int32_t mode = 0,
                                                    const char* appVersion = "01.00", uint32_t flags = 0) {
  VykUpsrvUpdateCheckGameUpdateParam p{};
  std::snprintf(p.titleId, sizeof p.titleId, "%s", title.c_str());
  std::snprintf(p.appVersion, sizeof p.appVersion, "%s", appVersion);
  std::snprintf(p.contentId, sizeof p.contentId, "%s", kCid);
  p.flags = flags;
  p.mode = mode;
  return p;
}

// A listener that can be waited on.
struct EventWaiter {
  std::mutex lock;
  std::condition_variable arrived;
  std::vector<VykUpsrvUpdateCheckCallbackEvent> events;

  static void listener(const VykUpsrvUpdateCheckCallbackEvent* e, void* arg) {
    auto* self = static_cast<EventWaiter*>(arg);
    std::lock_guard<std::mutex> hold(self->lock);
    self->events.push_back(*e);
    self->arrived.notify_all();
  }
  // The bound only stops a hang.
  bool waitFor(size_t count) {
    std::unique_lock<std::mutex> hold(lock);
    return arrived.wait_for(hold, std::chrono::seconds(120), [&] { return events.size() >= count; });
  }
};

class PatchCheck : public EngineCore {
 protected:
  void SetUp() override {
    EngineCore::SetUp();
    if (HasFatalFailure()) return;
    setenv("VYK_PATCH_DIGEST_KEY", std::string(64, '1').c_str(), 1);
    setenv("VYK_PATCH_HOST_PREFIX", "local", 1);
    unsetenv("VYK_PATCH_ENVIRONMENTS");
    const TlsCertRequest request;
    cert_ = issueCert(dir_, "patch", request, tlsTestFile("ca1.pem"), tlsTestFile("ca1.key"));
    ASSERT_FALSE(cert_.certPath.empty());
  }
  void TearDown() override {
    vykUpsrvTerminateInt();
    unsetenv("VYK_PATCH_DIGEST_KEY");
    unsetenv("VYK_PATCH_HOST_PREFIX");
    unsetenv("VYK_PATCH_HOST_SUFFIX");
    unsetenv("VYK_PATCH_ENVIRONMENTS");
    EngineCore::TearDown();
  }
  std::string registryExtra() const override {
    return EngineCore::registryExtra() + "0x3d9d276c string:17 host\n" + patchRegistry_;
  }
  void setPatchRegistry(const std::string& lines) {
    patchRegistry_ = lines;
    reloadRegistry();
  }
  void useHost(uint16_t port) { setenv("VYK_PATCH_HOST_SUFFIX", (":" + std::to_string(port)).c_str(), 1); }

  // nginx over TLS logging path, User-Agent, the headers the client
  // removes ("-" when absent) and the port asked.  Given addresses ("10.1.2.3:443"), it also
  // listens there and the host settings are left to the caller.
  void startPatchNginx(const std::string& extraLocations = "", const std::vector<std::string>& listen = {}) {
    patchLog_ = std::make_unique<LogLines>(dir_ + "/patch.log");
    std::string listenLines;
    for (const std::string& address : listen) listenLines += "    listen " + address + " ssl;\n";
    patchNginx_ = std::make_unique<NginxPeer>(
        listenLines + "    ssl_certificate " + cert_.certPath + ";\n    ssl_certificate_key " + cert_.keyPath +
            ";\n" + "    access_log " + dir_ + "/patch.log pq;\n    root " + www_ + ";\n" + extraLocations,
        "ssl",
        "  log_format pq 'PQ $request_method $uri UA=$http_user_agent A=$http_accept AE=$http_accept_encoding "
        "AC=$http_accept_charset P=$server_port';\n");
    ASSERT_TRUE(patchNginx_->ok());
    if (listen.empty()) useHost(patchNginx_->port());
  }
  std::string docPath(const std::string& title, const char* tail = "-ver.xml", const std::string& env = "host") {
    return "/plo/" + env + "/" + title + "/" + pyDigest(env, title) + "/" + title + tail;
  }
  void serve(const std::string& title, const std::string& doc) { put(docPath(title), doc); }

  // The python peer; its output holds the "answered" lines.
  void startPeer() {
    peerOut_ = dir_ + "/peer.out";
    gate_ = dir_ + "/gate";
    peer_ = std::make_unique<ServerProcess>(
        [&](uint16_t port) {
          return std::vector<std::string>{"/usr/bin/python3", sourceDir() + "/tests/updater/core/patch_peer.py",
                                          std::to_string(port), cert_.certPath, cert_.keyPath, dir_, gate_};
        },
        peerOut_);
    ASSERT_NE(peer_->port(), 0);
    useHost(peer_->port());
  }
  // Waits until the peer reports the line; a generous bound only stops a hang.
  bool peerSaid(const std::string& line) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (readHostFile(peerOut_).find(line) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }
  size_t peerCount(const std::string& line) {
    const std::string all = readHostFile(peerOut_);
    size_t n = 0;
    for (size_t at = all.find(line); at != std::string::npos; at = all.find(line, at + 1)) ++n;
    return n;
  }

  // One game check on a fresh handle.
  int32_t game(const VykUpsrvUpdateCheckGameUpdateParam& p, VykUpsrvUpdateCheckGameUpdateResult* r) {
    UpsrvUpdateChecker* h = nullptr;
    EXPECT_EQ(vykUpsrvUpdateCheckCreateHandlerInt(&h), 0);
    const int32_t ret = vykUpsrvUpdateCheckDoCheckGameInt(h, &p, r);
    EXPECT_EQ(vykUpsrvUpdateCheckDestroyHandlerInt(h), 0);
    return ret;
  }
  std::vector<VykUpsrvUpdateCheckCallbackEvent> gameEvents() {
    std::vector<VykUpsrvUpdateCheckCallbackEvent> out;
    for (const auto& e : events_.take()) {
      if (e.type == 3) out.push_back(e);
    }
    return out;
  }

  TlsCert cert_;
  std::string patchRegistry_;
  std::unique_ptr<LogLines> patchLog_;
  std::unique_ptr<NginxPeer> patchNginx_;
  std::unique_ptr<ServerProcess> peer_;
  std::string peerOut_, gate_;
  EventWaiter waiter_;
};

}  // namespace vyk::test::upsrv
