// Package download speed: a large add-on of random bytes through the
// engine's package path (manifest, header, pre-size by ftruncate, bitmap,
// 64 KiB copy, the file synced at every stored offset and before the task
// ends) against `curl -o` writing the same file into the same folder
// followed by a sync of that file, both from nginx on loopback with
// sendfile, both timed on the wall clock.  A warm-up run of each, then
// rounds that alternate which side goes first (bench_support.h); prints
// each round, the medians and the median of the per-round rate ratios
// engine / curl with their minimum and maximum against the target 0.95,
// and the load average before and after (the machine may be shared).
// Never fails on time; fails only when a copy differs from the source.
//
// Run with bench/download_bench.sh [MiB [rounds]] (Release, no sanitizers).
#include <sys/statvfs.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>

#include "bench_support.h"

#include "common_lib/vuru/core/manager/ese_task_manager.h"
#include "common_lib/vuru/core/task/ese_task.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_file_ut.h"
#include "common_lib/vuru/core/transfer/eseBase/netctl_double.h"
#include "common_lib/vuru/core/vyk_vuru.h"
#include "json/json.h"
#include "json/json_test_support.h"
#include "net/vyk_net.h"
#include "platform/vyk_user_service.h"
#include "support/data_root.h"
#include "support/free_space_double.h"
#include "support/nginx_peer.h"
#include "support/pkg_fixture.h"
#include "support/registry_fixture.h"
#include "support/ufs_presize_double.h"

namespace {

namespace pkg = vyk::test::pkg;

constexpr uint64_t kGiB = 1ull << 30;
constexpr uint64_t kReserve = 1000000000u;
const std::string kContentId = "UP0001-ABCD12345_00-GAMEPACKAGE00001";

// The data root's file system: its own free space, plus the engine's
// reserve so that the reserve does not shrink what the benchmark may use.
std::string g_hostRoot;
int32_t freeSpace(const char*, uint64_t* out) {
  struct statvfs st;
  if (::statvfs(g_hostRoot.c_str(), &st) != 0) return -1;
  *out = static_cast<uint64_t>(st.f_bavail) * st.f_frsize + kReserve;
  return 0;
}

bool same(const std::string& a, const std::string& b) {
  return vyk::test::runCommand("cmp -s '" + a + "' '" + b + "'") == 0;
}

struct Host {
  vyk::test::TempRoot root;
  vyk::json_test::CountingAllocator jsonAlloc;
  vyk::Json::Initializer json;
};

// One engine run: registered and downloaded to run state 3 (timed), then
// compared with the source and removed.
struct EngineRun {
  Host& host;
  const std::string& url;
  const std::string& source;
  int32_t id = -1;
  bool ok = false;

  void download() {
    VykVuruDownloadParam p{0x1234, 5, kContentId.c_str(), url.c_str(), "bench", "/icon.png", "SKU", 0, nullptr};
    id = -1;
    ok = false;
    const int32_t rc = vykVuruDownloadRegisterTaskAddcont(&p, &id);
    if (rc != 0) {
      std::printf("registration failed: 0x%x\n", static_cast<uint32_t>(rc));
      return;
    }
    ese::EseTask* task = nullptr;
    for (;;) {
      if (!ese::EseTaskManager::getInstance()->findTask(id, task)) return;
      if (task->getState() == VYK_VURU_TASK_STATE_STOPPED || task->getState() == VYK_VURU_TASK_STATE_FINISHED) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ok = task->getRunStatus() == 3 && task->getErrorResult() == 0;
    if (!ok)
      std::printf("engine run ended at run state %d, error 0x%x\n", task->getRunStatus(),
                  static_cast<uint32_t>(task->getErrorResult()));
  }

  // False when the run failed or its copy differs.
  bool checkAndRemove() {
    if (id < 0) return false;
    char folder[64];
    std::snprintf(folder, sizeof folder, "/user/vuru/task/%08x/ac.pkg", static_cast<uint32_t>(id));
    const bool equal = ok && same(host.root.host(folder), source);
    vykVuruDownloadUnregisterTask(id);
    return equal;
  }
};

// curl into a file, then that file synced, as the engine's copy is.
struct CurlRun {
  const std::string target;
  const std::string& url;
  const std::string& source;
  int rc = 0;

  void download() {
    rc = vyk::test::runCommand("curl -s -f -o '" + target + "' '" + url + "' && sync '" + target + "'");
  }

  bool checkAndRemove() {
    const bool equal = rc == 0 && same(target, source);
    if (!equal) std::printf("curl run failed (%d) or differs\n", rc);
    ::unlink(target.c_str());
    return equal;
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  Host host;
  vyk::Json::InitParameter jp;
  jp.allocator = &host.jsonAlloc;
  jp.fileReadBufferSize = 512;
  if (host.json.initialize(&jp) != 0) return 2;
  vyk::test::loadRegistry(
      "0x2a447ca1 int 0x1234\n0x239d256c string:17 Owner\n0x1aa7692d binary 0807060504030201\n"
      "0x2f447ea1 int 0xc4a\n0x3d9d276c string:17 host\n");
  if (vykNetInit() != 0 || vykUserServiceInitialize() != 0) return 2;

  // 1 GiB, or a quarter of the room there is (engine copy, curl copy and
  // the source live side by side).
  host.root.mkdirs("/www");
  host.root.mkdirs("/user/vuru");
  g_hostRoot = host.root.path();
  uint64_t room = 0;
  freeSpace(nullptr, &room);
  room -= kReserve;
  uint64_t size = std::min<uint64_t>(kGiB, room / 4) & ~uint64_t{0xFFFF};
  if (argc > 1) size = std::min<uint64_t>(size, std::strtoull(argv[1], nullptr, 10) << 20);
  pkg::Blueprint b;
  b.type = pkg::Type::kAddon;
  b.contentId = kContentId;
  b.chunkTables = false;
  b.bodySize = size - pkg::kHeaderArea;
  {
    // Random bytes after the header: nothing along the way gains from a
    // pattern.
    std::string bytes = pkg::build(b);
    std::mt19937_64 random(20240611);
    for (size_t at = pkg::kHeaderArea; at + 8 <= bytes.size(); at += 8) {
      const uint64_t word = random();
      std::memcpy(&bytes[at], &word, 8);
    }
    host.root.write("/www/bench.pkg", bytes);
  }
  const std::string source = host.root.host("/www/bench.pkg");
  vyk::test::NginxPeer nginx("    root " + host.root.host("/www") + ";\n    sendfile on;\n    access_log off;\n");
  if (!nginx.ok()) return 2;
  const std::string url = nginx.url("/bench.pkg");

  vyk::test::free_space::use(&freeSpace);
  VykVuruInitParam init{0, 0};
  if (vykVuruInit(&init) != 0 || ese::EseTaskManager::startup() != 0) return 2;

  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  std::printf("download_bench: %llu bytes from %s, %d rounds\n", static_cast<unsigned long long>(size),
              url.c_str(), rounds);
  vyk::bench::printLoad();
  int failures = 0;
  EngineRun engine{host, url, source};
  CurlRun curl{host.root.host("/user/vuru/curl.pkg"), url, source};
  vyk::bench::Side engineSide{nullptr, [&] { engine.download(); },
                              [&] { failures += engine.checkAndRemove() ? 0 : 1; }, vyk::bench::wallSeconds};
  vyk::bench::Side curlSide{nullptr, [&] { curl.download(); }, [&] { failures += curl.checkAndRemove() ? 0 : 1; },
                            vyk::bench::wallSeconds};
  const vyk::bench::Runs runs = vyk::bench::interleave(rounds, engineSide, curlSide);
  vykVuruTerm();
  vyk::test::free_space::use(nullptr);
  vykUserServiceTerminate();
  const double mib = static_cast<double>(size) / (1 << 20);
  for (size_t i = 0; i < runs.project.size(); ++i)
    std::printf("round %zu (%s first): engine %.1f MiB/s, curl + sync %.1f MiB/s, ratio %.3f\n", i + 1,
                i % 2 == 0 ? "engine" : "curl", mib / runs.project[i], mib / runs.peer[i],
                runs.peer[i] / runs.project[i]);
  vyk::bench::ReportOptions options;
  options.bytes = static_cast<double>(size);
  options.of = vyk::bench::RatioOf::kRate;
  options.target = 0.95;
  vyk::bench::report("package download to disk", "curl+sync", runs, options);
  vyk::bench::printLoad();
  if (failures != 0) std::printf("%d copies failed or differed from the source\n", failures);
  host.json.terminate();
  return failures == 0 ? 0 : 1;
}
