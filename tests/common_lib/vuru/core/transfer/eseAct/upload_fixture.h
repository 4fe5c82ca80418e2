// The engine hosted as its client hosts it (initialised through its
// function interface, the JSON library installed, the workers started on
// demand), upload tasks registered and started by JSON command, and
// helpers that wait for a task to come to rest and read what it left.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>

#include "common_lib/vuru/core/manager/registration_fixture.h"
#include "common_lib/vuru/core/vyk_vuru.h"
#include "json/json.h"
#include "json/json_test_support.h"

namespace vyk::test::upload_action {

using registration::RegistrationTest;

constexpr int32_t kStopped = 0, kFinished = 3;
constexpr uint32_t kRegisterUpload = 0x40000200, kStartUploadTask = 0x40000203;

inline int32_t code(uint32_t c) { return static_cast<int32_t>(c); }

// Bytes of a pattern that differs from block to block.
inline std::string pattern(size_t size, unsigned seed = 1) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 65521 + seed * 13) & 0xff);
  return bytes;
}

class UploadActionTest : public RegistrationTest {
 protected:
  void SetUp() override {
    vyk::Json::InitParameter param;
    param.allocator = &jsonAlloc_;
    param.fileReadBufferSize = 512;
    ASSERT_EQ(json_.initialize(&param), 0);
    RegistrationTest::SetUp();
  }
  void TearDown() override {
    RegistrationTest::TearDown();
    EXPECT_EQ(json_.terminate(), 0);
    EXPECT_EQ(jsonAlloc_.liveBlocks(), 0u);
  }

  // The workers start: registered tasks begin to run.
  static void run() { ASSERT_EQ(ese::EseTaskManager::startup(), 0); }

  static std::string syncCall(uint32_t id, std::string_view request) {
    VykVuruJsonText req(request.data(), request.size());
    VykVuruJsonText resp;
    const int32_t rc = vykVuruSyncCall(id, req, resp);
    return std::to_string(rc) + " " + std::string(resp.data(), resp.size());
  }
  // Registers by command; the task id, or -1 with a failure recorded.
  static int32_t registerUpload(const std::string& data) {
    const std::string reply = syncCall(kRegisterUpload, "{\"data\":" + data + "}");
    const size_t at = reply.find("\"task_id\":");
    EXPECT_EQ(reply.rfind("0 ", 0), 0u) << reply;
    if (reply.rfind("0 ", 0) != 0 || at == std::string::npos) return -1;
    return std::stoi(reply.substr(at + 10));
  }
  static std::string start(int32_t taskId) {
    return syncCall(kStartUploadTask, "{\"data\":{\"task_id\":" + std::to_string(taskId) + "}}");
  }

  static uint64_t u64(int32_t taskId, int32_t key) {
    uint64_t got = ~0ull;
    ese::EseParamExtraction::get(taskId, key, got);
    return got;
  }
  static int32_t runState(int32_t taskId) { return task(taskId)->getRunStatus(); }
  static int32_t result(int32_t taskId) { return task(taskId)->getErrorResult(); }

  vyk::json_test::CountingAllocator jsonAlloc_;
  vyk::Json::Initializer json_;
};

}  // namespace vyk::test::upload_action
