// The engine started through its function interface with the JSON
// library installed over a 1 MiB framework heap, as the daemon's start-up
// does; commands go through vykVuruSyncCall and answers are compared as
// text.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "common_lib/qib/heap_allocator.h"
#include "common_lib/vuru/core/task/ese_history_manager.h"
#include "common_lib/vuru/core/vyk_vuru.h"
#include "json/json.h"
#include "registration_fixture.h"

namespace vyk::test::json_commands {

using namespace registration;

// Command ids.
enum : uint32_t {
  // Ids passed to call. The tests refer to commands by these names, and the interface test checks
  // that each one reaches a handler.
  kRegisterTaskGame = 0x40000100,
  kRegisterTaskMediaContent = 0x40000101,
  kRegisterTaskZub = 0x40000102,
  kRegisterTaskGamePatch = 0x40000103,
  kUnregisterDownloadTask = 0x40000105,
  kUnregisterDownloadTaskAll = 0x40000106,
  kUpdateDlList = 0x40000107,
  kStartDownloadTask = 0x40000108,
  kStartTaskAll = 0x40000109,
  kStopDownloadTask = 0x4000010a,
  kStopTaskAll = 0x4000010b,
  kGetProgress = 0x4000010c,
  kRegisterEventCallback = 0x4000010d,
  kUnregisterEventCallback = 0x4000010e,
  kQueryTask = 0x4000010f,
  kQueryTaskBySkuId = 0x40000110,
  kGetTaskInfo = 0x40000111,
  kIsFullQueue = 0x40000112,
  kChangeTaskPriority = 0x40000113,
  kRegisterTaskGameAc = 0x40000114,
  kRegisterTaskByStorage = 0x40000115,
  kFindTaskByContentId = 0x40000116,
  kIsDownloadTaskListUpdated = 0x40000117,
  kRegisterUpload = 0x40000200,
  kUnregisterUploadTask = 0x40000201,
  kUnregisterUploadTaskAll = 0x40000202,
  kStartUploadTask = 0x40000203,
  kStartUploadAll = 0x40000204,
  kStopUploadTask = 0x40000205,
  kStopUploadAll = 0x40000206,
  kQueryUploadTask = 0x40000207,
  kGetUploadProgress = 0x40000208,
  kGetUploadTaskInfo = 0x40000209,
  kIsUploadFullQueue = 0x4000020a,
  kRegisterUploadEventCallback = 0x4000020b,
  kUnregisterUploadEventCallback = 0x4000020c,
  kIsUploadTaskListUpdated = 0x4000020d,
  kQaVelClose = 0x301,
  kQaVelGetProgress = 0x314,
  kGetTaskInfoValueInt = 0x40000500,
  kGetTaskInfoValueString = 0x40000501,
  kGetTaskParam = 0x40000502,
  kGetTaskProgressByContentId = 0x40000503,
  kGetNotificationEvent = 0x40000600,
};

// Result codes the tests compare with a reply's rc or with the code in its text.
constexpr int32_t kNoData = static_cast<int32_t>(0x80990005u);
constexpr int32_t kUnknownCommand = static_cast<int32_t>(0x80990009u);
constexpr int32_t kNoMemory = static_cast<int32_t>(0x80990003u);
constexpr int32_t kJsonSyntax = static_cast<int32_t>(0x80848101u);
constexpr int32_t kJsonNoMemory = static_cast<int32_t>(0x80848102u);
constexpr int32_t kQavelUnknown = static_cast<int32_t>(0x80B20001u);
constexpr int32_t kQavelBad = static_cast<int32_t>(0x80B20004u);

// The daemon's JSON heap: one fixed 1 MiB framework heap.
class JsonHeap : public vyk::Json::MemAllocator {
 public:
  static constexpr uint32_t kSize = 1024 * 1024;
  // The second argument is ignored, and every block comes from the one fixed heap.
  void* allocate(size_t size, void*) override { return heap_.vyk_qib_malloc(size); }
  void deallocate(void* block, void*) override { heap_.vyk_qib_free(block); }
  // TearDown requires this to be zero, so any JSON block a command leaves allocated fails the
  // test.
  uint32_t used() { return heap_.GetUsedSize(); }

 private:
  qib::memory::HeapAllocator heap_{nullptr, kSize, "VykXomCore"};
};

// The response text that carries only a code.
inline std::string bare(int32_t code) {
  // For example, bare(0) gives {"code":0,"reason":"reason","stat":"stat"}.
  return "{\"code\":" + std::to_string(code) + ",\"reason\":\"reason\",\"stat\":\"stat\"}";
}
// The response text with "data".
inline std::string withData(int32_t code, const std::string& data) {
  // dataOf takes back exactly the data placed here, because it cuts between ,"data": and the last
  // ,"reason":.
  return "{\"code\":" + std::to_string(code) + ",\"data\":" + data + ",\"reason\":\"reason\",\"stat\":\"stat\"}";
}

struct Reply {
  int32_t rc;
  std::string text;
  // Defaulted equality compares rc and text together, so whole replies can be checked with
  // EXPECT_EQ.
  bool operator==(const Reply&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const Reply& r) {
  // Long replies are cut to 300 characters so that failure messages stay readable.
  return os << r.rc << " " << r.text.substr(0, 300);
}

class JsonCommandTest : public RegistrationTest {
 protected:
  // JSON is initialized before the base fixture's SetUp and terminated after its TearDown, so the
  // base fixture's whole lifetime runs with the library installed.
  void SetUp() override {
    vyk::Json::InitParameter param;
    param.allocator = &heap_;
    param.fileReadBufferSize = 512;
    // A failed initialization stops SetUp here, before the base fixture runs.
    ASSERT_EQ(json_.initialize(&param), 0);
    RegistrationTest::SetUp();
  }
  void TearDown() override {
    RegistrationTest::TearDown();
    EXPECT_EQ(json_.terminate(), 0);
    // This check runs after terminate, so it counts only blocks that nothing freed.
    EXPECT_EQ(heap_.used(), 0u) << "JSON blocks left";
  }

  // One command as a client sends it; `before` is what the response
  // text holds at entry.
  static Reply call(uint32_t id, std::string_view request, std::string_view before = "") {
    VykVuruJsonText req(request.data(), request.size());
    // The response starts out holding before, which lets a test check how a handler treats text
    // already present.
    VykVuruJsonText resp(before.data(), before.size());
    // The return code and the response text the command wrote are returned together as one Reply.
    int32_t rc = vykVuruSyncCall(id, req, resp);
    return {rc, std::string(resp.data(), resp.size())};
  }
  // "data" from a reply, or "" without one.
  static std::string dataOf(const std::string& text) {
    // For example, withData(0, "{\"task_id\":3}") gives back {"task_id":3}. A reply made by bare
    // has no ,"data": and gives "".
    size_t at = text.find(",\"data\":");
    size_t end = text.rfind(",\"reason\":");
    if (at == std::string::npos || end == std::string::npos) return "";
    return text.substr(at + 8, end - at - 8);
  }

  // Declared before json_, heap_ is constructed first and destroyed last, so the JSON library
  // never outlives its allocator.
  JsonHeap heap_;
  vyk::Json::Initializer json_;
};

}  // namespace vyk::test::json_commands
