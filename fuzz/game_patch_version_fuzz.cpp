// The version document of a game patch check: the document reader fed the
// forged document in pieces (a character cut by a piece's end included),
// for an installed version and content id the input picks.  Whatever the
// document says, the package list holds versions newer than the installed
// one, of the installed content id, in strictly rising order, with texts
// terminated in their fields.
#include <strings.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_support.h"
#include "registry_support.h"
#include "updater/game_update/game_update_internal.h"
#include "updater/game_update/game_update_result.h"

namespace {

using namespace vyk::GameUpdate;

constexpr const char* kContentIds[] = {"EP0001-CUSA00001_00-GAME000000000001", "UP0002-CUSA00002_00-GAME000000000002",
                                       ""};
constexpr const char* kVersions[] = {"", "01.00", "00.01", "99.99"};

void terminated(const char* text, size_t size) {
  if (strnlen(text, size) == size) std::abort();
}

bool newer(uint16_t aMaj, uint16_t aMin, uint16_t bMaj, uint16_t bMin) {
  return aMaj > bMaj || (aMaj == bMaj && aMin > bMin);
}

struct Client {
  VykGameUpdateHandle h{};
  Client() {
    h.context = static_cast<VykGameUpdateContext*>(std::calloc(1, sizeof(VykGameUpdateContext)));
    h.http = static_cast<VykGameUpdateHttp*>(std::calloc(1, sizeof(VykGameUpdateHttp)));
    h.parse = static_cast<VykGameUpdateParse*>(std::calloc(1, sizeof(VykGameUpdateParse)));
    h.context->allocate = &std::malloc;
    h.context->free = &std::free;
  }
  ~Client() {
    freePackages(h.context);
    std::free(h.context);
    std::free(h.http);
    std::free(h.parse);
  }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vyk::fuzz::useTempRootWithRegistry();
  return 0;
}

// Byte 0: the pieces (0 whole, else 1..(byte & 63) bytes); byte 1: the
// installed version (bits 0-1) and content id (bits 2-3); the rest: the
// document.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  Client client;
  VykGameUpdateContext* c = client.h.context;
  const char* cid = kContentIds[(data[1] >> 2 & 3) % 3];
  std::snprintf(c->contentId, sizeof c->contentId, "%s", cid);
  const char* version = kVersions[data[1] & 3];
  if (*version != '\0' &&
      GameUpdateParseVersionStr(version, &c->curMajor, &c->curMinor, kVykGameUpdateVersionDD_DD) != 0)
    std::abort();

  const size_t length = size - 2;
  std::unique_ptr<uint8_t[]> doc(new uint8_t[length ? length : 1]);
  if (length != 0) std::memcpy(doc.get(), data + 2, length);
  int32_t ret = GameUpdateVersionFileParseInit(&client.h);
  size_t at = 0;
  for (size_t n : vyk::fuzz::pieces(data[0], length)) {
    if (ret < 0) break;
    ret = GameUpdateVersionFileParse(&client.h, doc.get() + at, static_cast<int64_t>(n));
    at += n;
  }
  if (ret >= 0) ret = GameUpdateVersionFileParseTerm(&client.h);

  terminated(c->tagName, sizeof c->tagName);
  uint16_t major = c->curMajor, minor = c->curMinor;
  for (const VykGameUpdatePackage* r = c->packages; r != nullptr; r = r->next) {
    if (!newer(r->major, r->minor, major, minor)) std::abort();
    major = r->major;
    minor = r->minor;
    terminated(r->manifestUrl, sizeof r->manifestUrl);
    terminated(r->changeInfoUrl, sizeof r->changeInfoUrl);
    terminated(r->contentId, sizeof r->contentId);
    terminated(r->title, sizeof r->title);
    if (strncasecmp(r->contentId, c->contentId, sizeof r->contentId) != 0) std::abort();
    if (r->size < 0 || r->packageType < 0 || r->packageType > 1) std::abort();
  }
  return 0;
}
