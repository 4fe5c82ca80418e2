// The package header reader: the first 64 KiB of a package checked and
// turned into what the engine needs (content id, kind, size, chunk
// tables, digest), and the check that a patch belongs to an application.
#pragma once

#include <cstdint>

#include "common_lib/vuru/core/transfer/eseAct/ese_task_content_id.h"

namespace ese {

class EseReader;

// The content record filled from a header (zeroed first).
struct VykOzmDrmContentInfo {
  uint8_t contentId[48];
  uint32_t drmType;
  uint32_t contentType;
  uint32_t contentFlags;
  uint32_t entryCount;
  uint32_t imageCount;
  uint32_t imageFlags;
  uint32_t packageValue;
  uint32_t regionEnd;  // 0x01C plus the low word of 0x020
  uint64_t packageSize;
  uint32_t value438;
  uint32_t value43C;
  uint64_t value420;
  uint64_t value428;
  uint64_t regionOffset;
  uint64_t secondSizeTerm;
  uint64_t value410;
  uint64_t value418;
  uint64_t value408;
  uint32_t headerFlag24;
  uint32_t contentFlag26;
  uint32_t patchDigestFlags;  // bit 0 digest A, bit 1 B, bit 2 C
  uint8_t record160[32];
  uint8_t block440[32];
  uint8_t block460[32];
  uint8_t digestA[32];
  uint8_t digestB[32];
  uint8_t digestC[32];
  uint8_t packageDigest[32];
};

struct VykOzmDrmEntryInfo {
  uint32_t index;
  uint32_t id;
  uint64_t flags;  // first flags word high, second low
  uint64_t dataOffset;
  uint64_t dataSize;
  uint64_t alignedSize;
  uint64_t reserved;
  uint8_t digest[32];
};

struct EsePkgQavelInformation {
  bool present = false;
  uint64_t offset = 0;
  uint64_t size = 0;
};

struct EsePkgInformation {
  enum Kind : int32_t { kNone = 0, kApplication = 1, kPatch = 2, kAddon = 3, kAddonNoImage = 4 };

  EseTaskContentId contentId;
  int32_t kind = kNone;
  uint64_t packageSize = 0;
  uint64_t packageValue = 0;
  uint32_t imageCount = 0;
  uint32_t imageFlags = 0;
  uint64_t layout[4] = {};  // 0x420, 0x428, 0x410, 0x418
  EsePkgQavelInformation firstChunkTable;
  EsePkgQavelInformation secondChunkTable;
  uint8_t packageDigest[32] = {};
};

// What package registration by entitlement needs of the commerce server.
struct EseNewEntitlementMeta {
  esestring packageUrl;
  esestring name;
  esestring iconUrl;
};

class EseOzmResolver {
 public:
  // The entitlement's package URL (this platform's attribute), name and
  // icon URL; the request's error with the output unchanged.
  static int32_t getNewEntitlementMeta(int32_t userId, const char* entitlementId,
                                       EseNewEntitlementMeta& out);
  static constexpr uint32_t getPkgHeaderSize() { return 65536; }
  static constexpr uint64_t kMinimumBytes = 8192;

  static int32_t getPkgInfo(const uint8_t* header, uint64_t count, EsePkgInformation& out);
  static int32_t GetPkgInfo(EseReader& reader, EsePkgInformation& out);
  static int32_t GetPkgInfo(EseReader& application, EseReader& patch,
                            EsePkgInformation& applicationOut, EsePkgInformation& patchOut);
};

int32_t parsePkgInfo(const uint8_t* header, uint64_t count, const VykOzmDrmContentInfo& content,
                     EsePkgInformation& out);

}  // namespace ese

namespace subcontainer {
int32_t set_content_info(ese::VykOzmDrmContentInfo& out, const uint8_t* header, uint64_t count);
int32_t get_entry_info(ese::VykOzmDrmEntryInfo& out, uint32_t index, const uint8_t* header,
                       uint64_t count);
}  // namespace subcontainer

int32_t vykOzmDrmContentGetPatchInfo(ese::VykOzmDrmContentInfo* out, const uint8_t* header,
                                     uint64_t count);
