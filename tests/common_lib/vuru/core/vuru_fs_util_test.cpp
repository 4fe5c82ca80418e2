// The function interface's file-truncation service: confined paths, the
// job's results through the callback, cancel while queued, a full job
// queue, and files that a refused or failed request must leave alone.
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "common_lib/vuru/core/task/ese_result.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_file_ut.h"
#include "common_lib/vuru/core/vyk_vuru.h"
#include "net/vyk_net.h"
#include "support/data_root.h"
#include "support/free_space_double.h"
#include "support/gate.h"

namespace {

using vyk::test::Gate;
using vyk::test::TempRoot;

constexpr int32_t kNotInit = static_cast<int32_t>(0x80990002u);
constexpr int32_t kInvalid = static_cast<int32_t>(0x80990004u);
constexpr int32_t kNotSupported = static_cast<int32_t>(0x80990006u);
constexpr int32_t kNotAllowed = static_cast<int32_t>(0x80990007u);
constexpr int32_t kQueueFull = static_cast<int32_t>(0x80990008u);
constexpr int32_t kCancelled = static_cast<int32_t>(0x8099000Bu);
constexpr int32_t kNoSpace = static_cast<int32_t>(0x80990039u);
constexpr uint64_t kReserve = ese::EseFileUT::kFreeSpaceReserve;

// Free space past the reserve, and an optional gate the first reading waits at.
uint64_t gAvailable = 100;
Gate* gHold = nullptr;
int32_t freeSpace(const char*, uint64_t* out) {
  if (Gate* g = gHold) {
    gHold = nullptr;
    g->pass();
  }
  *out = kReserve + gAvailable;
  return 0;
}

// Collects the callback's results.
struct Results {
  std::mutex m;
  std::condition_variable cv;
  std::vector<int32_t> got;
  static void callback(int32_t result, void* arg) {
    auto* self = static_cast<Results*>(arg);
    std::lock_guard<std::mutex> hold(self->m);
    self->got.push_back(result);
    self->cv.notify_all();
  }
  std::vector<int32_t> waitFor(size_t n) {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return got.size() >= n; });
    return got;
  }
  size_t count() {
    std::lock_guard<std::mutex> hold(m);
    return got.size();
  }
};

class FsUtilTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(vykNetInit(), 0);
    testing::internal::CaptureStdout();
    const VykVuruInitParam param{0, 0};
    ASSERT_EQ(vykVuruInit(&param), 0);
    testing::internal::GetCapturedStdout();
  }
  static void TearDownTestSuite() {
    testing::internal::CaptureStdout();
    EXPECT_EQ(vykVuruTerm(), 0);
    testing::internal::GetCapturedStdout();
  }
  void SetUp() override {
    gAvailable = 100;
    vyk::test::free_space::use(&freeSpace);
  }
  // What a test made goes again, so a run repeated in this process finds
  // the same tree (the program's data root lives as long as the process).
  void TearDown() override {
    vyk::test::free_space::use(nullptr);
    for (const std::string& path : made_) vyk::test::removeTree(host(path));
  }

  VykVuruFsUtilTruncateParam request(const char* path, uint64_t size, Results& r) {
    return VykVuruFsUtilTruncateParam{path, size, &Results::callback, &r};
  }

  // The data root of the whole executable (set by the shared main).
  std::string host(const std::string& daemonPath) {
    return std::string(std::getenv("VYK_ROOT")) + daemonPath;
  }
  // Marks a daemon path (a file, a link or a folder) as made by the test.
  void made(const std::string& daemonPath) { made_.push_back(daemonPath); }
  void link(const std::string& target, const std::string& daemonPath) {
    made(daemonPath);
    ASSERT_EQ(::symlink(host(target).c_str(), host(daemonPath).c_str()), 0) << daemonPath;
  }
  void write(const std::string& daemonPath, const std::string& bytes) {
    made(daemonPath);
    std::string h = host(daemonPath);
    vyk::test::runCommand("mkdir -p '" + h.substr(0, h.rfind('/')) + "'");
    FILE* f = std::fopen(h.c_str(), "wb");
    ASSERT_NE(f, nullptr) << h;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  std::string read(const std::string& daemonPath) {
    FILE* f = std::fopen(host(daemonPath).c_str(), "rb");
    if (f == nullptr) return "<missing>";
    std::string s;
    char buf[256];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    std::fclose(f);
    return s;
  }

  std::vector<std::string> made_;
};

TEST_F(FsUtilTest, NullArgumentsAndHandlesAnswerCodesAndWriteNothing) {
  Results r;
  VykVuruFsUtilHandle* handle = nullptr;
  VykVuruFsUtilTruncateParam p = request("/user/vuru/null.bin", 1, r);
  EXPECT_EQ(vykVuruFsUtilTruncate(nullptr, &handle), kInvalid);
  EXPECT_EQ(vykVuruFsUtilTruncate(&p, nullptr), kInvalid);
  p.path = nullptr;
  EXPECT_EQ(vykVuruFsUtilTruncate(&p, &handle), kInvalid);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(vykVuruFsUtilCancel(nullptr), 0);
  EXPECT_EQ(vykVuruFsUtilClose(nullptr), 0);
  EXPECT_EQ(r.count(), 0u);
}

TEST_F(FsUtilTest, PathsOutsideTheDownloadAreasAreRefusedBeforeAnyFileIsTouched) {
  const std::string registry = "/user/settings/system.xom";
  made("/user/settings");
  write(registry, "registry bytes");
  write("/user/vuru/inside.bin", "inside");
  // Links placed in the areas: to the registry, to its folder, and one
  // that points back into the area itself (its target cannot be judged
  // from the daemon's paths either).
  vyk::test::runCommand("mkdir -p '" + host("/user/app") + "' '" + host("/update") + "' '" + host("/user/patch") + "'");
  ASSERT_NO_FATAL_FAILURE(link(registry, "/user/app/reg.pkg"));
  ASSERT_NO_FATAL_FAILURE(link("/user/settings", "/update/settings"));
  ASSERT_NO_FATAL_FAILURE(link("/user/vuru", "/user/patch/again"));
  const char* refused[] = {
      "/user/settings/system.xom",
      "/user/vuru/../settings/system.xom",
      "/user/vuru/./../../user/settings/system.xom",
      "/../user/vuru/x.bin",
      "user/settings/system.xom",
      "/user/vuru",
      "/user/vuru/",
      "/user/vuruX/a.bin",
      "/user/app/reg.pkg",
      "/update/settings/system.xom",
      "/user/patch/again/inside.bin",
      "",
  };
  for (const char* path : refused) {
    SCOPED_TRACE(path);
    Results r;
    VykVuruFsUtilHandle* handle = nullptr;
    VykVuruFsUtilTruncateParam p = request(path, 1, r);
    EXPECT_EQ(vykVuruFsUtilTruncate(&p, &handle), kNotAllowed);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(r.count(), 0u);
  }
  EXPECT_EQ(read(registry), "registry bytes");
  EXPECT_EQ(read("/user/vuru/inside.bin"), "inside");
  EXPECT_EQ(read("/user/vuruX/a.bin"), "<missing>");
}

TEST_F(FsUtilTest, TheJobAnswersThroughItsCallbackAndFailedRequestsKeepTheFile) {
  struct Case {
    const char* name;
    const char* path;
    uint64_t available;
    uint64_t size;
    int32_t result;
  } cases[] = {
      // This system cannot pre-size a file.
      {"room enough", "/user/vuru/task/a.pkg", 100, 100, kNotSupported},
      {"one byte short", "/user/app/ABCD12345/app.pkg", 100, 101, kNoSpace},
      {"nothing past the reserve", "/user/patch/p.pkg", 0, 1, kNoSpace},
      {"redundant parts normalised", "/update//./x/../u.pup", 100, 5, kNotSupported},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string normal = c.path;
    if (std::string(c.name) == "redundant parts normalised") normal = "/update/u.pup";
    write(normal, "precious");
    gAvailable = c.available;
    Results r;
    VykVuruFsUtilHandle* handle = nullptr;
    VykVuruFsUtilTruncateParam p = request(c.path, c.size, r);
    ASSERT_EQ(vykVuruFsUtilTruncate(&p, &handle), 0);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(r.waitFor(1), std::vector<int32_t>{c.result});
    // A cancel after the run changes nothing.
    EXPECT_EQ(vykVuruFsUtilCancel(handle), 0);
    EXPECT_EQ(vykVuruFsUtilClose(handle), 0);
    EXPECT_EQ(r.count(), 1u);
    EXPECT_EQ(read(normal), "precious");
  }
}

TEST_F(FsUtilTest, AMissingFileIsCreatedEmptyWhenTheRequestIsTaken) {
  made("/user/vuru/new.bin");
  ASSERT_EQ(read("/user/vuru/new.bin"), "<missing>");
  Results r;
  VykVuruFsUtilHandle* handle = nullptr;
  VykVuruFsUtilTruncateParam p = request("/user/vuru/new.bin", 10, r);
  ASSERT_EQ(vykVuruFsUtilTruncate(&p, &handle), 0);
  EXPECT_EQ(r.waitFor(1), std::vector<int32_t>{kNotSupported});
  EXPECT_EQ(read("/user/vuru/new.bin"), "");
  EXPECT_EQ(vykVuruFsUtilClose(handle), 0);
}

TEST_F(FsUtilTest, QueuedJobsCancelAndAFullQueueGivesNoHandle) {
  made("/user/vuru/q");
  write("/user/vuru/q/.keep", "");
  Gate hold;
  gHold = &hold;
  Results first;
  VykVuruFsUtilHandle* running = nullptr;
  VykVuruFsUtilTruncateParam p = request("/user/vuru/q/running.bin", 1, first);
  ASSERT_EQ(vykVuruFsUtilTruncate(&p, &running), 0);
  hold.waitReached();  // the job thread is busy with it

  // Ten wait in the queue; the eleventh finds it full.
  std::vector<Results> queued(10);
  std::vector<VykVuruFsUtilHandle*> handles(10, nullptr);
  for (size_t i = 0; i < queued.size(); ++i) {
    const std::string path = "/user/vuru/q/" + std::to_string(i) + ".bin";
    VykVuruFsUtilTruncateParam q = request(path.c_str(), 1, queued[i]);
    ASSERT_EQ(vykVuruFsUtilTruncate(&q, &handles[i]), 0) << i;
  }
  Results refused;
  VykVuruFsUtilHandle* none = nullptr;
  VykVuruFsUtilTruncateParam q = request("/user/vuru/q/full.bin", 1, refused);
  EXPECT_EQ(vykVuruFsUtilTruncate(&q, &none), kQueueFull);
  EXPECT_EQ(none, nullptr);

  // A queued job cancelled reports at once, before the busy job ends.
  EXPECT_EQ(vykVuruFsUtilCancel(handles[3]), 0);
  EXPECT_EQ(queued[3].waitFor(1), std::vector<int32_t>{kCancelled});
  EXPECT_EQ(first.count(), 0u);

  hold.openUp();
  EXPECT_EQ(first.waitFor(1), std::vector<int32_t>{kNotSupported});
  for (size_t i = 0; i < queued.size(); ++i) {
    EXPECT_EQ(queued[i].waitFor(1), std::vector<int32_t>{i == 3 ? kCancelled : kNotSupported}) << i;
    EXPECT_EQ(vykVuruFsUtilClose(handles[i]), 0);
  }
  EXPECT_EQ(vykVuruFsUtilClose(running), 0);
  EXPECT_EQ(refused.count(), 0u);
}

}  // namespace
