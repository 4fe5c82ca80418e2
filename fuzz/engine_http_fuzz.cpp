// The transfer engine's ranged HTTP reader against a forged server: a
// GET from an offset the input picks (plain HTTP or HTTPS), the reply's
// status and Content-Range settled against the offset, the body read to
// its end, the header readers (file name, MIME type, realm), and, as the
// engine reads a package manifest from a content server, the whole body
// handed to the split-package manifest reader.  A reply taken never makes
// the resource shorter than the offset, never hands over more than was
// asked or more than the length it settled on, and a file name from a
// header never names a folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common_lib/vuru/core/transfer/eseBase/ese_multipackage_reader.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_reader.h"
#include "engine_peer.h"

namespace {

using ese::EseHttpReader;

vyk::fuzz::LoopbackPeer* gPeer;
std::string gPlain, gSecure;

void checkFileName(EseHttpReader& r) {
  ese::esestring name;
  if (r.getFilename(name) != 0) return;
  if (name.find('/') != ese::esestring::npos || name.find('\\') != ese::esestring::npos ||
      (!name.empty() && (name[0] == '.' || name[0] == ' ')))
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gPeer = vyk::fuzz::startEnginePeer();
  gPlain = "http://127.0.0.1:" + std::to_string(gPeer->port()) + "/pkg/UP0001-ABCD12345_00-GAME.pkg";
  gSecure = "https://localhost:" + std::to_string(gPeer->port()) + "/pkg/manifest.json";
  return 0;
}

// Byte 0: the reply's pieces; byte 1: bit 0 HTTPS, bit 1 the body read as
// a manifest, bits 2-7 the read size (1 + bits * 512); bytes 2-3: the
// offset; the rest: the reply.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const std::string reply(reinterpret_cast<const char*>(data + 4), size - 4);
  gPeer->answer(reply, vyk::fuzz::pieces(data[0], reply.size()));
  const bool secure = (data[1] & 1) != 0;
  const bool manifest = (data[1] & 2) != 0;
  const int64_t offset = manifest ? 0 : static_cast<int64_t>(data[2]) << 8 | data[3];
  std::vector<uint8_t> buffer(1 + (data[1] >> 2) * 512u);

  EseHttpReader reader(nullptr);
  if (reader.open((secure ? gSecure : gPlain).c_str(), offset) != 0) return 0;
  const int64_t length = reader.getContentLength();
  if (length >= 0 && length < offset) std::abort();
  checkFileName(reader);
  ese::esestring text;
  reader.getMimetype(text);
  reader.getRealm(text);

  std::string body;
  for (int i = 0; i < 4096; ++i) {
    uint64_t n = 0;
    if (reader.read(buffer.data(), buffer.size(), &n) != 0 || n == 0) break;
    if (n > buffer.size()) std::abort();
    body.append(reinterpret_cast<const char*>(buffer.data()), n);
    if (length >= 0 && offset + static_cast<int64_t>(body.size()) > length) std::abort();
  }
  if (manifest) {
    ese::EseMultipackageReader pieces(reader, "");
    pieces.SetHfsManifest(body.c_str());
  }
  return 0;
}
