// Package download speed: a large add-on through the engine's package path
// (manifest, header, pre-size by ftruncate, bitmap, 64 KiB copy) against
// curl writing the same file into the same folder, both from nginx on
// loopback with sendfile.  After a warm-up, three alternating runs of each;
// prints both rates in MiB/s and the median ratio engine / curl.  Never
// fails on time; fails only when a copy differs from the source.
//
// Run with bench/download_bench.sh [MiB] (Release, no sanitizers).
#include <sys/statvfs.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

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

using Clock = std::chrono::steady_clock;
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

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

bool same(const std::string& a, const std::string& b) {
  return vyk::test::runCommand("cmp -s '" + a + "' '" + b + "'") == 0;
}

struct Host {
  vyk::test::TempRoot root;
  vyk::json_test::CountingAllocator jsonAlloc;
  vyk::Json::Initializer json;
};

// One engine run: registered, downloaded to run state 3, compared,
// removed.  Seconds, or a negative value on failure.
double engineRun(Host& host, const std::string& url, const std::string& source) {
  VykVuruDownloadParam p{0x1234, 5, kContentId.c_str(), url.c_str(), "bench", "/icon.png", "SKU", 0, nullptr};
  int32_t id = -1;
  const Clock::time_point t0 = Clock::now();
  const int32_t rc = vykVuruDownloadRegisterTaskAddcont(&p, &id);
  if (rc != 0) {
    std::printf("registration failed: 0x%x\n", static_cast<uint32_t>(rc));
    return -1;
  }
  ese::EseTask* task = nullptr;
  for (;;) {
    if (!ese::EseTaskManager::getInstance()->findTask(id, task)) return -1;
    if (task->getState() == VYK_VURU_TASK_STATE_STOPPED || task->getState() == VYK_VURU_TASK_STATE_FINISHED) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const Clock::time_point t1 = Clock::now();
  const bool ok = task->getRunStatus() == 3 && task->getErrorResult() == 0;
  if (!ok)
    std::printf("engine run ended at run state %d, error 0x%x\n", task->getRunStatus(),
                static_cast<uint32_t>(task->getErrorResult()));
  char folder[64];
  std::snprintf(folder, sizeof folder, "/user/vuru/task/%08x/ac.pkg", static_cast<uint32_t>(id));
  const bool equal = ok && same(host.root.host(folder), source);
  vykVuruDownloadUnregisterTask(id);
  return equal ? seconds(t0, t1) : -1;
}

double curlRun(Host& host, const std::string& url, const std::string& source) {
  const std::string target = host.root.host("/user/vuru/curl.pkg");
  const Clock::time_point t0 = Clock::now();
  const int rc = vyk::test::runCommand("curl -s -f -o '" + target + "' '" + url + "'");
  const Clock::time_point t1 = Clock::now();
  const bool equal = rc == 0 && same(target, source);
  if (!equal) std::printf("curl run failed (%d) or differs\n", rc);
  ::unlink(target.c_str());
  return equal ? seconds(t0, t1) : -1;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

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
    std::string bytes = pkg::build(b);
    host.root.write("/www/bench.pkg", bytes);
  }
  const std::string source = host.root.host("/www/bench.pkg");
  vyk::test::NginxPeer nginx("    root " + host.root.host("/www") + ";\n    sendfile on;\n    access_log off;\n");
  if (!nginx.ok()) return 2;
  const std::string url = nginx.url("/bench.pkg");

  vyk::test::free_space::use(&freeSpace);
  VykVuruInitParam init{0, 0};
  if (vykVuruInit(&init) != 0 || ese::EseTaskManager::startup() != 0) return 2;

  std::printf("download_bench: %llu bytes from %s\n", static_cast<unsigned long long>(size), url.c_str());
  int failures = 0;
  if (engineRun(host, url, source) < 0) ++failures;  // warm-up
  if (curlRun(host, url, source) < 0) ++failures;
  std::vector<double> engine, curl, ratio;
  for (int i = 0; i < 3; ++i) {
    const double e = engineRun(host, url, source);
    const double c = curlRun(host, url, source);
    if (e < 0 || c < 0) {
      ++failures;
      continue;
    }
    const double mib = static_cast<double>(size) / (1 << 20);
    engine.push_back(mib / e);
    curl.push_back(mib / c);
    ratio.push_back((mib / e) / (mib / c));
    std::printf("run %d: engine %.1f MiB/s, curl %.1f MiB/s\n", i + 1, mib / e, mib / c);
  }
  vykVuruTerm();
  vyk::test::free_space::use(nullptr);
  vykUserServiceTerminate();
  if (!engine.empty())
    std::printf("median: engine %.1f MiB/s, curl %.1f MiB/s, ratio %.3f\n", median(engine), median(curl),
                median(ratio));
  if (failures != 0) std::printf("%d copies failed or differed from the source\n", failures);
  host.json.terminate();
  return failures == 0 ? 0 : 1;
}
