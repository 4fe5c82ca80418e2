// Downloads one URL with the HTTP client (default settings, body read in
// 64 KiB pieces and dropped) and prints the bytes and the wall time.  Runs
// on a thread of the platform layer, as the daemon's components do, or on
// the main thread.  An https URL is checked against the root in CA.pem.
// Usage: http_get URL [thread|main] [CA.pem]
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench_support.h"
#include "http/vyk_http.h"
#include "net/vyk_net.h"
#include "platform/vyk_pthread.h"
#include "ssl/vyk_ssl.h"

namespace {

struct Job {
  const char* url;
  std::string caPem;  // empty: plain HTTP
  long long bytes = -1;
  double seconds = 0;
};

void download(Job* job) {
  int32_t pool = vykNetPoolCreate("httpbench", 64 * 1024, 0);
  int32_t ssl = job->caPem.empty() ? 0 : vykSslInit(1024 * 1024);
  int32_t ctx = vykHttpInit(pool, ssl, 512 * 1024);
  if (!job->caPem.empty()) {
    VykSslCertData root{reinterpret_cast<uint8_t*>(job->caPem.data()),
                        static_cast<uint32_t>(job->caPem.size())};
    const void* roots[] = {&root};
    if (vykHttpsLoadCert(ctx, 1, roots, nullptr, nullptr) != 0) std::fprintf(stderr, "no root\n");
  }
  int32_t tmpl = vykHttpCreateTemplate(ctx, "Bench", VYK_HTTP_VERSION_1_1, 0);
  int32_t conn = vykHttpCreateConnectionWithURL(tmpl, job->url, 1);
  std::string path = std::strchr(std::strstr(job->url, "://") + 3, '/');
  double t0 = vyk::bench::wallSeconds();
  int32_t req = vykHttpCreateRequest(conn, VYK_HTTP_METHOD_GET, path.c_str(), 0);
  if (req > 0 && vykHttpSendRequest(req, nullptr, 0) == 0) {
    std::vector<char> buf(64 * 1024);
    long long total = 0;
    for (;;) {
      int32_t n = vykHttpReadData(req, buf.data(), buf.size());
      if (n <= 0) {
        if (n == 0) job->bytes = total;
        break;
      }
      total += n;
    }
  }
  job->seconds = vyk::bench::wallSeconds() - t0;
  if (req > 0) vykHttpDeleteRequest(req);
  vykHttpDeleteConnection(conn);
  vykHttpDeleteTemplate(tmpl);
  vykHttpTerm(ctx);
  if (ssl > 0) vykSslTerm(ssl);
  vykNetPoolDestroy(pool);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: http_get URL [thread|main] [CA.pem]\n");
    return 2;
  }
  Job job;
  job.url = argv[1];
  if (argc > 3) {
    std::ifstream f(argv[3]);
    job.caPem.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  if (vykNetInit() != 0) return 1;
  if (argc > 2 && std::strcmp(argv[2], "main") == 0) {
    download(&job);
  } else {
    VykPthread thread;
    auto entry = [](void* arg) -> void* {
      download(static_cast<Job*>(arg));
      return nullptr;
    };
    if (vykPthreadCreate(&thread, nullptr, entry, &job, "HttpBench") != 0) return 1;
    vykPthreadJoin(thread, nullptr);
  }
  if (job.bytes < 0) {
    std::fprintf(stderr, "download failed\n");
    return 1;
  }
  std::printf("%lld %.4f\n", job.bytes, job.seconds);
  return 0;
}
