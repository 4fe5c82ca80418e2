// Gzip response bodies: the stream from a loopback server, sent as it is
// (ended by the close) or, with bit 7 of byte 0, wrapped in well-formed
// chunks of the sizes the pieces give, so the inflater meets chunk ends at
// every point.  Byte 0, bits 0-6: the pieces; byte 1: the read step; the
// rest: the gzip stream.
#include <cstddef>
#include <cstdint>
#include <cstdio>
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
  const std::string stream(reinterpret_cast<const char*>(data + 2), size - 2);
  const bool chunked = (data[0] & 0x80) != 0;
  const std::vector<size_t> cuts = vyk::fuzz::pieces(data[0] & 0x7f, stream.size());
  std::string response = "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n";
  if (chunked) {
    response += "Transfer-Encoding: chunked\r\n\r\n";
    size_t at = 0;
    for (size_t n : cuts) {
      if (n == 0) continue;
      char line[24];
      std::snprintf(line, sizeof line, "%zx\r\n", n);
      response += line + stream.substr(at, n) + "\r\n";
      at += n;
    }
    response += "0\r\n\r\n";
  } else {
    response += "Connection: close\r\n\r\n" + stream;
  }
  gPeer->answer(response, {response.size()});
  vyk::fuzz::FetchOptions o;
  o.gzip = true;
  o.readSize = 1 + data[1] % 32 * 32;
  gFetcher->fetch(gPeer->port(), o);
  return 0;
}
