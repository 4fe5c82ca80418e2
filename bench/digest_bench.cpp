// SHA-256, SHA-1 and MD5 over a buffer in memory: the platform digests
// against OpenSSL's (the code behind `openssl dgst`), same process, CPU
// time, rounds interleaved.  Usage: digest_bench [megabytes] [rounds]
#include <openssl/evp.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"
#include "platform/vyk_digest.h"

namespace {

// Fed in 1 MiB pieces, as a download is.
constexpr size_t kPiece = 1 << 20;

// Drives one of the platform digests through its block interface: Init, then one Update per kPiece
// slice, then Result into `out`. The last slice is shorter when the size is not a whole number of
// MiB; 3.5 MiB, for example, gives slices of 1, 1, 1 and 0.5 MiB. Return codes are not looked at
// here, so main's comparison with OpenSSL is what catches a wrong result.
template <class Context, int32_t (*Init)(Context*),
          int32_t (*Update)(Context*, const void*, size_t), int32_t (*Result)(Context*, uint8_t*)>
void project(const std::vector<uint8_t>& data, uint8_t* out) {
  Context c;
  Init(&c);
  for (size_t at = 0; at < data.size(); at += kPiece)
    Update(&c, data.data() + at, std::min(kPiece, data.size() - at));
  Result(&c, out);
}

// The same slicing through OpenSSL's EVP interface, so both sides see identical Update calls. The
// context is created and freed inside the timed body, so that cost counts in OpenSSL's time.
void openssl(const EVP_MD* md, const std::vector<uint8_t>& data, uint8_t* out) {
  EVP_MD_CTX* c = EVP_MD_CTX_new();
  EVP_DigestInit_ex(c, md, nullptr);
  for (size_t at = 0; at < data.size(); at += kPiece)
    EVP_DigestUpdate(c, data.data() + at, std::min(kPiece, data.size() - at));
  unsigned n = 0;
  EVP_DigestFinal_ex(c, out, &n);
  EVP_MD_CTX_free(c);
}

}  // namespace

int main(int argc, char** argv) {
  size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1024;
  int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  // `megabytes << 20` turns MiB into bytes; the default of 1024 gives 1 GiB.
  std::vector<uint8_t> data(megabytes << 20);
  // Each byte is a cheap function of its index, so every run hashes the same data.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
  std::printf("Digests over %zu MiB in memory, CPU time, %d interleaved rounds after a warm-up\n",
              megabytes, rounds);
  vyk::bench::printLoad();

  struct Algo {
    const char* name;
    void (*mine)(const std::vector<uint8_t>&, uint8_t*);
    const EVP_MD* md;
    size_t size;
  };
  const Algo algos[] = {
      {"SHA-256",
       project<VykSha256Context, vykSha256BlockInit, vykSha256BlockUpdate, vykSha256BlockResult>,
       EVP_sha256(), 32},
      {"SHA-1", project<VykSha1Context, vykSha1BlockInit, vykSha1BlockUpdate, vykSha1BlockResult>,
       EVP_sha1(), 20},
      {"MD5", project<VykMd5Context, vykMd5BlockInit, vykMd5BlockUpdate, vykMd5BlockResult>,
       EVP_md5(), 16},
  };
  for (const Algo& a : algos) {
    // 64 bytes holds any of the three digests; memcmp below compares only the first a.size of
    // them.
    uint8_t mine[64] = {}, theirs[64] = {};
    vyk::bench::Side project, peer;
    project.body = [&] { a.mine(data, mine); };
    peer.body = [&] { openssl(a.md, data, theirs); };
    const vyk::bench::Runs runs = vyk::bench::interleave(rounds, project, peer);
    // The outputs compared are those left by each side's last round; a mismatch ends the program
    // with status 1 before that digest is reported.
    if (std::memcmp(mine, theirs, a.size) != 0) {
      std::printf("%s: digests differ\n", a.name);
      return 1;
    }
    vyk::bench::ReportOptions o;
    o.bytes = static_cast<double>(data.size());
    vyk::bench::report(a.name, "OpenSSL", runs, o);
  }
  return 0;
}
