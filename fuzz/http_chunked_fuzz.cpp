// Chunked response bodies: size lines, extensions, chunk data and trailers
// behind a fixed head, read in steps the input chooses.
// Byte 0: the server's pieces; byte 1: the read step; the rest: the body.
#include <cstddef>
#include <cstdint>
#include <string>

#include "http_loopback.h"

namespace {
vyk::fuzz::LoopbackPeer* gPeer;
vyk::fuzz::Fetcher* gFetcher;
constexpr char kHead[] = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vyk::fuzz::useTempRoot();
  gPeer = new vyk::fuzz::LoopbackPeer;
  gFetcher = new vyk::fuzz::Fetcher;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const std::string response = kHead + std::string(reinterpret_cast<const char*>(data + 2), size - 2);
  gPeer->answer(response, vyk::fuzz::pieces(data[0], response.size()));
  vyk::fuzz::FetchOptions o;
  o.readSize = 1 + data[1] % 32 * 32;
  o.recvBlock = data[1] & 0x80 ? 512 : 0;
  gFetcher->fetch(gPeer->port(), o);
  return 0;
}
