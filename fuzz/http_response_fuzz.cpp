// Whole HTTP responses from a loopback server: status line, header fields
// (Content-Length, Transfer-Encoding, Content-Encoding, Set-Cookie,
// Connection) and the body read as the daemon reads it.
// Byte 0: options (bit 0 gzip asked for, bit 1 cookies, bit 2 HEAD) and,
// in bits 3-7, the server's pieces; byte 1: the read step; the rest: the
// response.
#include <cstddef>
#include <cstdint>
#include <string>

#include "http_loopback.h"

namespace {
vyk::fuzz::LoopbackPeer* gPeer;
vyk::fuzz::Fetcher* gFetcher;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vyk::fuzz::useTempRoot();
  gPeer = new vyk::fuzz::LoopbackPeer;
  gFetcher = new vyk::fuzz::Fetcher;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t options = data[0];
  std::string response(reinterpret_cast<const char*>(data + 2), size - 2);
  gPeer->answer(response, vyk::fuzz::pieces(static_cast<uint8_t>(options >> 3), response.size()));
  vyk::fuzz::FetchOptions o;
  o.gzip = (options & 1) != 0;
  o.cookies = (options & 2) != 0;
  o.head = (options & 4) != 0;
  o.readSize = 1 + data[1] % 64 * 64;
  gFetcher->fetch(gPeer->port(), o);
  return 0;
}
