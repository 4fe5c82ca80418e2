// Play-while-installing transfer speed: a network task with every chunk of
// a large application package to do, fetched through the engine's chunk
// transfer (positioned HTTP reads, 64 KiB blocks written in place,
// micro-chunk digests, block bitmap) against `curl -s <url> | sha256sum`,
// both from nginx on loopback with sendfile, both digesting every byte.
// After a warm-up, three alternating runs of each; prints both rates in
// MiB/s and the ratio of the medians, engine / curl.  Never fails on time;
// fails only when a copy differs from the source.
//
// The pause before every block ("VYK_QAVEL_PAUSE_MS", 1000 ms by default)
// is the designed pacing of a transfer that must not disturb a running
// game; the benchmark sets it to 0 to measure the transfer path itself.
//
// Run with bench/qavel_bench.sh [MiB] (Release, no sanitizers).
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "common_lib/vuru/core/manager/ese_task_manager.h"
#include "common_lib/vuru/core/qavel/ese_qavel_bitmap.h"
#include "common_lib/vuru/core/task/ese_param_transaction.h"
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
#include "support/qavel_table.h"
#include "support/registry_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace pkg = vyk::test::pkg;
namespace qv = vyk::test::qavel;

constexpr uint64_t kGiB = 1ull << 30;
constexpr uint64_t kChunk = 16ull << 20;
constexpr uint64_t kReserve = 1000000000u;
constexpr int32_t kSource = 0x1F0;
constexpr int32_t kUser = 0x1234;
const std::string kContentId = "UP0001-ABCD12345_00-GAMEPACKAGE00001";
const std::string kTitle = "ABCD12345";
const std::string kAppPath = "/user/app/ABCD12345/app.pkg";
const std::string kBitmapPath = "/user/app/ABCD12345/app.pbm";

std::string g_hostRoot;
int32_t freeSpace(const char*, uint64_t* out) {
  struct statvfs st;
  if (::statvfs(g_hostRoot.c_str(), &st) != 0) return -1;
  *out = static_cast<uint64_t>(st.f_bavail) * st.f_frsize + kReserve;
  return 0;
}

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// 16 MiB chunks of one micro-chunk each over the whole package (the last
// one shorter), the default scenario asking for all of them in order.
qv::Table table(uint64_t size) {
  qv::Table t;
  qv::Scenario s;
  for (uint64_t at = 0, i = 0; at < size; at += kChunk, ++i) {
    qv::Chunk c;
    c.mchunks = {static_cast<uint16_t>(i)};
    t.chunks.push_back(c);
    t.mchunks.push_back(qv::Mchunk{at, std::min(kChunk, size - at), 1});
    s.chunks.push_back(static_cast<uint16_t>(i));
  }
  t.scenarios.push_back(s);
  return t;
}

struct Host {
  vyk::test::TempRoot root;
  vyk::json_test::CountingAllocator jsonAlloc;
  vyk::Json::Initializer json;
};

// What a game download leaves: the full-size package file holding its
// header only, an empty block bitmap, and the download's record.
bool prepare(Host& host, const std::string& header, uint64_t size, size_t chunks, const std::string& url) {
  host.root.mkdirs("/user/app/ABCD12345");
  const std::string path = host.root.host(kAppPath);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  const bool written = ::ftruncate(fd, static_cast<off_t>(size)) == 0 &&
                       ::pwrite(fd, header.data(), header.size(), 0) == static_cast<ssize_t>(header.size());
  ::close(fd);
  if (!written) return false;
  ::unlink(host.root.host(kBitmapPath).c_str());
  ::unlink(host.root.host(kBitmapPath + ".backup").c_str());
  ese::EseQavelBitmap::CreateParam p{};
  p.path = kBitmapPath.c_str();
  std::snprintf(p.titleId, sizeof p.titleId, "%s", kTitle.c_str());
  p.blockSize = ese::EseQavelBitmap::kBlockSize;
  p.packageSize = size;
  if (ese::EseQavelBitmap::Create(p) != 0) return false;

  const std::string manifest = "{\"numberOfSplitFiles\":1,\"pieces\":[{\"fileOffset\":0,\"fileSize\":" +
                               std::to_string(size) + ",\"url\":\"" + url + "\"}]}";
  ese::EseParamTransaction w(kSource);
  return w.open() == 0 && w.set(112, int32_t{0}) == 0 && w.set(116, kContentId.c_str()) == 0 &&
         w.set(117, kUser) == 0 && w.set(124, kTitle.c_str()) == 0 && w.set(403, uint64_t{1}) == 0 &&
         w.set(405, ese::EseParamBytes(chunks, 0)) == 0 && w.set(500, uint32_t{1}) == 0 &&
         w.set(5008, manifest.c_str()) == 0 && w.set(5001, "/user/vuru/task/000001f0/app.pkg") == 0 &&
         w.set(5000, url.c_str()) == 0 && w.commit() == 0;
}

// One engine run: the task made from the record, run by a worker until it
// rests, compared, removed.  Seconds, or a negative value on failure.
double engineRun(Host& host, const std::string& header, uint64_t size, size_t chunks, const std::string& url,
                 const std::string& source) {
  if (!prepare(host, header, size, chunks, url)) {
    std::printf("preparing the package failed\n");
    return -1;
  }
  int32_t id = -1;
  const Clock::time_point t0 = Clock::now();
  int32_t rc = ese::EseTaskManager::callLocked([&](ese::EseTaskManager& m) {
    int32_t r = m.createQavelTask(kSource);
    return r != 0 ? r : m.findQavelTaskId(kTitle.c_str(), &id);
  });
  if (rc != 0) {
    std::printf("task creation failed: 0x%x\n", static_cast<uint32_t>(rc));
    return -1;
  }
  ese::EseTask* task = nullptr;
  for (;;) {
    if (!ese::EseTaskManager::getInstance()->findTask(id, task)) return -1;
    const int32_t state = task->getState();
    if (state == VYK_VURU_TASK_STATE_STOPPED || state == VYK_VURU_TASK_STATE_FINISHED) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const Clock::time_point t1 = Clock::now();
  const bool ok = task->getErrorResult() == 0;
  if (!ok) std::printf("engine run ended with 0x%x\n", static_cast<uint32_t>(task->getErrorResult()));
  const bool equal =
      ok && vyk::test::runCommand("cmp -s '" + host.root.host(kAppPath) + "' '" + source + "'") == 0;
  if (ok && !equal) std::printf("engine copy differs from the source\n");
  ese::EseTaskManager::callLocked([&](ese::EseTaskManager& m) { return m.unregisterTask(id); });
  return equal ? seconds(t0, t1) : -1;
}

double curlRun(const std::string& url, const std::string& digest) {
  std::string out;
  const Clock::time_point t0 = Clock::now();
  const int rc = vyk::test::runCommand("curl -s -f '" + url + "' | sha256sum", &out);
  const Clock::time_point t1 = Clock::now();
  const bool equal = rc == 0 && out.compare(0, 64, digest) == 0;
  if (!equal) std::printf("curl run failed (%d) or its digest differs\n", rc);
  return equal ? seconds(t0, t1) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  setenv("VYK_QAVEL_PAUSE_MS", "0", 1);
  Host host;
  vyk::Json::InitParameter jp;
  jp.allocator = &host.jsonAlloc;
  jp.fileReadBufferSize = 512;
  if (host.json.initialize(&jp) != 0) return 2;
  vyk::test::loadRegistry(
      "0x2a447ca1 int 0x1234\n0x239d256c string:17 Owner\n0x1aa7692d binary 0807060504030201\n"
      "0x2f447ea1 int 0xc4a\n0x3d9d276c string:17 host\n");
  if (vykNetInit() != 0 || vykUserServiceInitialize() != 0) return 2;

  // 1 GiB, or a quarter of the room there is (the source and the engine's
  // copy live side by side).
  host.root.mkdirs("/www");
  g_hostRoot = host.root.path();
  uint64_t room = 0;
  freeSpace(nullptr, &room);
  room -= kReserve;
  uint64_t size = std::min<uint64_t>(kGiB, room / 4);
  if (argc > 1) size = std::min<uint64_t>(size, std::strtoull(argv[1], nullptr, 10) << 20);
  size &= ~(kChunk - 1);
  if (size == 0) {
    std::printf("qavel_bench: no room for a %llu-byte package\n", static_cast<unsigned long long>(kChunk));
    return 2;
  }
  const qv::Table chunkTable = table(size);
  std::string header;
  {
    pkg::Blueprint b;
    b.type = pkg::Type::kApplication;
    b.contentId = kContentId;
    b.bodySize = size - pkg::kHeaderArea;
    b.chunkTable = qv::build(chunkTable);
    std::string bytes = pkg::build(b);
    header = bytes.substr(0, pkg::kHeaderArea);
    host.root.write("/www/app.pkg", bytes);
  }
  const std::string source = host.root.host("/www/app.pkg");
  std::string digest;
  if (vyk::test::runCommand("sha256sum '" + source + "'", &digest) != 0 || digest.size() < 64) return 2;
  digest.resize(64);
  vyk::test::NginxPeer nginx("    root " + host.root.host("/www") + ";\n    sendfile on;\n    access_log off;\n");
  if (!nginx.ok()) return 2;
  const std::string url = nginx.url("/app.pkg");

  vyk::test::free_space::use(&freeSpace);
  VykVuruInitParam init{0, 0};
  if (vykVuruInit(&init) != 0 || ese::EseTaskManager::startup() != 0) return 2;

  const size_t chunks = chunkTable.chunks.size();
  std::printf("qavel_bench: %llu bytes in %zu chunks from %s\n", static_cast<unsigned long long>(size), chunks,
              url.c_str());
  int failures = 0;
  if (engineRun(host, header, size, chunks, url, source) < 0) ++failures;  // warm-up
  if (curlRun(url, digest) < 0) ++failures;
  std::vector<double> engine, curl;
  const double mib = static_cast<double>(size) / (1 << 20);
  for (int i = 0; i < 3; ++i) {
    const double e = engineRun(host, header, size, chunks, url, source);
    const double c = curlRun(url, digest);
    if (e < 0 || c < 0) {
      ++failures;
      continue;
    }
    engine.push_back(mib / e);
    curl.push_back(mib / c);
    std::printf("run %d: engine %.1f MiB/s, curl %.1f MiB/s\n", i + 1, mib / e, mib / c);
  }
  vykVuruTerm();
  vyk::test::free_space::use(nullptr);
  vykUserServiceTerminate();
  if (!engine.empty())
    std::printf("median: engine %.1f MiB/s, curl %.1f MiB/s, ratio %.3f\n", median(engine), median(curl),
                median(engine) / median(curl));
  if (failures != 0) std::printf("%d copies failed or differed from the source\n", failures);
  host.json.terminate();
  return failures == 0 ? 0 : 1;
}
