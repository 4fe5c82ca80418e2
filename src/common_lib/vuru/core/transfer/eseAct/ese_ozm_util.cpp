/*
 * Account helpers for the engine: the service environment string, the SHA-256 hex of the user's
 * online account id, a country getter that succeeds without writing, and a debug rewrite of
 * manifest URLs. getAccountIdHash and the URL rewrite leave their output unchanged on failure.
 */
#include "common_lib/vuru/core/transfer/eseAct/ese_ozm_util.h"

#include <cstdio>
#include <new>
#include <stdexcept>

#include "common_lib/vuru/core/transfer/eseBase/ese_http_uri.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_sha256.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_ut.h"
#include "common_lib/vuru/core/task/ese_result.h"
#include "net/vyk_net.h"
#include "platform/vyk_user_service.h"

namespace ese {

int32_t EseOzmUtil::getOzmEnv(esestring& out) {
  out = EseUT::getOzmEnv();
  return 0;
}

int32_t EseOzmUtil::getAccountIdHash(int32_t userId, esestring& out) {
  uint64_t accountId = 0;
  int32_t rc = vykUserServiceGetOzmAccountId(userId, &accountId);
  if (rc < 0) return rc;
  // Hashed in network byte order so the digest does not depend on the host's byte order.
  const uint64_t wire = vykNetHtonll(accountId);
  uint8_t digest[kVykSha256DigestSize];
  rc = EseSha256::Digest(&wire, sizeof wire, digest);
  if (rc < 0) return rc;
  char text[2 * kVykSha256DigestSize + 1];
  // Each snprintf of size 3 writes two hex digits plus a terminator that the next call overwrites;
  // the last terminator lands at text[64]. Only the 64 digits are appended.
  for (size_t i = 0; i < kVykSha256DigestSize; ++i) std::snprintf(text + 2 * i, 3, "%02x", digest[i]);
  try {
    out.append(text, 2 * kVykSha256DigestSize);
  } catch (const std::bad_alloc&) {
    return kEseErrOutOfMemory;
  } catch (const std::length_error&) {
    return kEseErrOutOfMemory;
  }
  return 0;
}

// Returns success and leaves out as it was, so callers keep whatever string they passed in.
int32_t EseOzmUtil::getAccountCountry(int32_t, esestring&) { return 0; }

bool EseOzmDebugUT::fakeFinalizedPackageManifest(esestring& url) {
  try {
    EseHttpUriElement element;
    if (EseHttpUri::Parse(url.c_str(), element) != 0) return false;
    if (element.scheme != "http" && element.scheme != "https") return false;
    const char* suffix = EseUT::getFileSuffix(element.path.c_str());
    if (suffix == nullptr || esestring(suffix) != "json") return false;
    eselist<esestring> segments;
    EseUT::tokenize(segments, element.path.c_str(), 0, '/');
    esestring path;
    bool rewritten = false;
    size_t fromEnd = segments.size();
    for (const esestring& segment : segments) {
      --fromEnd;
      const bool renamed = fromEnd == 1 && segment == "p";
      rewritten = rewritten || renamed;
      path += '/';
      path += renamed ? esestring("f") : segment;
    }
    if (!rewritten) return false;
    element.path = path;
    esestring built;
    if (EseHttpUri::Build(built, element) != 0) return false;
    // The URL is swapped in only after Build succeeds, so every false result, including caught
    // exceptions, leaves it unchanged.
    url.swap(built);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
}

}  // namespace ese
