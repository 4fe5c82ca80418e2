// The engine hosted as the daemon hosts it (initialised through its
// function interface, its workers started), nginx on loopback serving
// files from the data root with an access log of every request, and
// helpers that wait for a task to come to rest.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common_lib/vuru/core/manager/registration_fixture.h"
#include "json/json.h"
#include "json/json_test_support.h"
#include "support/nginx_peer.h"
#include "support/wait.h"

namespace vyk::test::download {

using registration::RegistrationTest;

constexpr int32_t kStopped = 0, kWaiting = 1, kRunning = 2, kFinished = 3;

// Bytes of a counting pattern that differs from block to block.
inline std::string pattern(size_t size, unsigned seed = 1) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 65521 + seed * 13) & 0xff);
  return bytes;
}

class DownloadTest : public RegistrationTest {
 protected:
  // The JSON library as the daemon sets it up before the engine.
  void SetUp() override {
    vyk::Json::InitParameter param;
    param.allocator = &jsonAlloc_;
    param.fileReadBufferSize = 512;
    ASSERT_EQ(json_.initialize(&param), 0);
    RegistrationTest::SetUp();
    ASSERT_EQ(ese::EseTaskManager::startup(), 0);
  }
  void TearDown() override {
    RegistrationTest::TearDown();
    nginx_.reset();
    EXPECT_EQ(json_.terminate(), 0);
    EXPECT_EQ(jsonAlloc_.liveBlocks(), 0u);
  }

  // nginx over the data root's "/www", logging method, URI, Range and
  // status; `extra` goes into the server block.
  void serve(const std::string& extra = "", const std::string& listen = "") {
    root_.mkdirs("/www");
    std::string locations = "    root " + root_.host("/www") + ";\n    access_log " + logPath() +
                            " dl;\n" + extra;
    if (listen == "ssl") locations += tls();
    nginx_ = std::make_unique<NginxPeer>(
        locations, listen, "  log_format dl '$request_method $request_uri range=[$http_range] $status';\n");
    ASSERT_TRUE(nginx_->ok());
  }
  virtual std::string tls() { return ""; }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(nginx_->port()) + path;
  }
  std::string logPath() const { return root_.path() + "/access.log"; }
  std::vector<std::string> requests() const {
    std::ifstream in(logPath());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  size_t requestsFor(const std::string& needle) const {
    size_t n = 0;
    for (const std::string& l : requests()) n += l.find(needle) != std::string::npos;
    return n;
  }
  // The same once at least `expected` are in the log.  nginx writes a
  // request's line only when it is done with it: for a body the client
  // stopped reading (a manifest refused by its length, a header read) that
  // is when nginx next finds the connection closed, which on a busy
  // machine may come well after the client has gone on.
  size_t loggedRequestsFor(const std::string& needle, size_t expected) const {
    vyk::test::waitUntil([&] { return requestsFor(needle) >= expected; });
    return requestsFor(needle);
  }

  static uint64_t u64(int32_t taskId, int32_t key) {
    uint64_t got = ~0ull;
    ese::EseParamExtraction::get(taskId, key, got);
    return got;
  }

  std::unique_ptr<NginxPeer> nginx_;
  vyk::json_test::CountingAllocator jsonAlloc_;
  vyk::Json::Initializer json_;
};

}  // namespace vyk::test::download
