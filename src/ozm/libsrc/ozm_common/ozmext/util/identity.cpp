/*
 * Compares, orders and normalizes user identities (VykOzmId). Every comparison first requires
 * marker 1 in both ids. The four platform bytes are looked up in a table indexed by platform type
 * number, and the all-zero row stands for "no platform". An id with no platform matches any
 * platform in equality tests. The canonicalize functions fill an empty platform with the requested
 * type's text.
 */
#include <cstring>

#include "ozm/libsrc/ozm_common/ozmext/ozm_result.h"
#include "ozm/libsrc/ozm_common/ozmext/util/ozm_util.h"

namespace {

using namespace vyk::ozm;

// The rows are indexed by the kVykOzmPlatform* numbers, and each row is compared as four whole
// bytes. Row 2 fills all four bytes with no terminator.
constexpr char kPlatformText[4][4] = {{0, 0, 0, 0}, {'q', 'z', '5', 0}, {'q', 'z', 'v', '2'},
                                      {'q', 'z', '7', 0}};

bool hasPlatform(const VykOzmId* id) {
  return std::memcmp(id->platform, kPlatformText[kVykOzmPlatformNone], 4) != 0;
}

int32_t sign(int value) { return value < 0 ? -1 : value > 0 ? 1 : 0; }

int32_t canonicalize(VykOzmId* id, int32_t clear, int32_t platform) {
  if (id == nullptr) return kUtilErrorNullArgument;
  // The platform is cleared before the marker check. An id that is then rejected as invalid
  // therefore still comes back with zeros in its platform.
  if (clear != 0) std::memset(id->platform, 0, sizeof id->platform);
  if (id->marker != 1) return kUtilErrorInvalidId;
  if (!hasPlatform(id)) std::memcpy(id->platform, kPlatformText[platform], 4);
  return 0;
}

}  // namespace

int32_t vykOzmCmpOnlineId(const VykOzmOnlineId* a, const VykOzmOnlineId* b) {
  if (a == nullptr || b == nullptr) return kManagerErrorInvalidArgument;
  return std::strncmp(a->data, b->data, kVykOzmOnlineIdChars) == 0 ? 0 : kUtilErrorIdMismatch;
}

int32_t vykOzmCmpOzmId(const VykOzmId* a, const VykOzmId* b) {
  if (a == nullptr || b == nullptr) return kManagerErrorInvalidArgument;
  if (a->marker != 1 || b->marker != 1) return kUtilErrorInvalidId;
  if (vykOzmCmpOnlineId(&a->onlineId, &b->onlineId) != 0) return kUtilErrorIdMismatch;
  if (std::memcmp(a->opt, b->opt, sizeof a->opt) != 0) return kUtilErrorIdMismatch;
  // The platform is compared only when both ids carry one. An id without a platform thus equals
  // the same user and opt on any platform.
  if (hasPlatform(a) && hasPlatform(b) && std::memcmp(a->platform, b->platform, 4) != 0)
    return kUtilErrorIdMismatch;
  return 0;
}

int32_t vykOzmCmpOzmIdInOrder(const VykOzmId* a, const VykOzmId* b, int32_t* order) {
  if (a == nullptr || b == nullptr || order == nullptr) return kManagerErrorInvalidArgument;
  if (a->marker != 1 || b->marker != 1) return kUtilErrorInvalidId;
  int c = std::strncmp(a->onlineId.data, b->onlineId.data, kVykOzmOnlineIdChars);
  // Ids are ordered by online id, then by the opt bytes compared unsigned, then by platform. Each
  // step runs only when the earlier ones tie. sign reduces the result to -1, 0 or 1.
  if (c == 0) c = std::memcmp(a->opt, b->opt, sizeof a->opt);
  if (c == 0) {
    // An id without platform sorts as the newest platform.
    const char* pa = hasPlatform(a) ? a->platform : kPlatformText[kVykOzmPlatformQz7];
    const char* pb = hasPlatform(b) ? b->platform : kPlatformText[kVykOzmPlatformQz7];
    c = std::memcmp(pa, pb, 4);
  }
  *order = sign(c);
  return 0;
}

int32_t vykOzmUtilCanonicalizeOzmIdForQzv2(VykOzmId* id, int32_t clear) {
  return canonicalize(id, clear, kVykOzmPlatformQzv2);
}

int32_t vykOzmUtilCanonicalizeOzmIdForQz7(VykOzmId* id, int32_t clear) {
  return canonicalize(id, clear, kVykOzmPlatformQz7);
}

int32_t vykOzmGetPlatformType(const VykOzmId* id) {
  if (id == nullptr) return kManagerErrorInvalidArgument;
  // The loop tries types 0 to 3 in order. Bytes that match no table row give
  // kManagerErrorUnknownPlatform rather than a type.
  for (int32_t type = kVykOzmPlatformNone; type <= kVykOzmPlatformQz7; ++type)
    if (std::memcmp(id->platform, kPlatformText[type], 4) == 0) return type;
  return kManagerErrorUnknownPlatform;
}

int32_t vykOzmSetPlatformType(VykOzmId* id, int32_t type) {
  if (id == nullptr) return kManagerErrorInvalidArgument;
  // Only type numbers that have a table row are accepted. Type 0 writes four zeros, which removes
  // the platform.
  if (type < kVykOzmPlatformNone || type > kVykOzmPlatformQz7) return kManagerErrorUnknownPlatform;
  std::memcpy(id->platform, kPlatformText[type], 4);
  return 0;
}
