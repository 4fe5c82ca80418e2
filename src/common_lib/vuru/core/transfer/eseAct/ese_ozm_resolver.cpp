/*
 * Checks and decodes the big-endian header of a content package held in a byte buffer. GetPkgInfo
 * reads the first getPkgHeaderSize() bytes through an EseReader, and getPkgInfo checks length and
 * magic. set_content_info then copies fixed header fields into a VykOzmDrmContentInfo, and
 * parsePkgInfo validates that record, picks the package kind and finds chunk tables through
 * findEntry and get_entry_info. The two-reader GetPkgInfo extracts both headers' digests with
 * vykOzmDrmContentGetPatchInfo and requires the application's digest A to equal the patch's digest
 * B. Header offsets are bounded with within against the bytes actually read.
 */
#include "common_lib/vuru/core/transfer/eseAct/ese_ozm_resolver.h"

#include <cstring>

#include "common_lib/vuru/core/task/ese_result.h"
#include "common_lib/vuru/core/transfer/eseAct/ese_act_result.h"
#include "common_lib/vuru/core/transfer/eseAct/ese_ozm_util.h"
#include "common_lib/vuru/core/transfer/eseAct/ese_ozm_web_api.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_buffer.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_reader.h"

namespace {

using ese::VykOzmDrmContentInfo;
using ese::VykOzmDrmEntryInfo;

constexpr uint8_t kMagic[4] = {0x7F, 0x43, 0x4E, 0x54};
constexpr uint64_t kContentRecordMinimum = 4096;
constexpr uint32_t kEntrySize = 32;
constexpr uint32_t kDigestSize = 32;
constexpr uint32_t kDrmType = 15;
constexpr uint32_t kTypeApplication = 0x1A;
constexpr uint32_t kTypeAddon = 0x1B;
constexpr uint32_t kTypeAddonNoImage = 0x1C;
constexpr uint32_t kFlagPatch = 1u << 30;
constexpr uint32_t kFlagPatchRefused = 1u << 28;
constexpr uint32_t kFlagSizeFrom430 = 1u << 25;
constexpr uint32_t kIdDigests = 0x0080;
constexpr uint32_t kIdChunkTable = 0x1001;
constexpr uint32_t kIdBaseChunkTable = 0x1008;
constexpr uint32_t kIdRefusal = 0x0010;
// Digest entry: what is read of it, up to the end of digest C.
constexpr uint64_t kDigestEntryRead = 0x180;

// Big-endian decoding: bytes 12 34 56 78 give 0x12345678, and be64 puts the word at p in the high
// half.
uint32_t be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}
uint64_t be64(const uint8_t* p) { return uint64_t{be32(p)} << 32 | be32(p + 4); }

// Whether [offset, offset + size) lies within the bytes read.
bool within(uint64_t count, uint64_t offset, uint64_t size) {
  // Two comparisons are used so offset + size is never formed and cannot wrap. With count 8192,
  // offset 8000 and size 300, the check fails because 300 > 192.
  return offset <= count && size <= count - offset;
}

bool magicOk(const uint8_t* header) { return std::memcmp(header, kMagic, sizeof kMagic) == 0; }

// The region named at 0x01C/0x020 must lie within the bytes read.
bool regionOk(const uint8_t* header, uint64_t count) {
  return within(count, be64(header + 0x020), be32(header + 0x01C));
}

// False when the fallback sum of a package without image passes 64 bits.
bool packageSize(const uint8_t* header, uint64_t& size) {
  // The size at 0x430 is used as is, except for an add-on without image whose flag 25 is clear and
  // whose stored size is 0. That case uses the sum of the 64-bit fields at 0x020 and 0x028,
  // checked first so the addition cannot wrap.
  size = be64(header + 0x430);
  uint32_t type = be32(header + 0x074);
  uint32_t flags = be32(header + 0x078);
  if (type == kTypeAddonNoImage && (flags & kFlagSizeFrom430) == 0 && size == 0) {
    const uint64_t first = be64(header + 0x020), second = be64(header + 0x028);
    if (second > UINT64_MAX - first) return false;
    size = first + second;
  }
  return true;
}

// Position of table entry `index`; false when it lies past the bytes read.
bool entryAt(const uint8_t* header, uint64_t count, uint32_t index, uint64_t* at) {
  *at = uint64_t{be32(header + 0x018)} + uint64_t{kEntrySize} * index;
  // The table starts at the offset stored at 0x018 and each entry is 32 bytes, so index 3 of a
  // table at 0x2000 sits at 0x2060. The 64-bit arithmetic keeps a large index from wrapping.
  return within(count, *at, kEntrySize);
}

// The first entry with the id: 0 with its index, kPkgErrEntryMissing, or
// kPkgErrShort for a table past the bytes read.
int32_t findEntry(const uint8_t* header, uint64_t count, uint32_t id, uint32_t* index) {
  // A linear scan over the entry count at 0x010 that returns the first match. An entry lying past
  // the bytes read stops the scan with kPkgErrShort.
  uint32_t entries = be32(header + 0x010);
  for (uint32_t i = 0; i < entries; ++i) {
    uint64_t at = 0;
    if (!entryAt(header, count, i, &at)) return ese::kPkgErrShort;
    if (be32(header + at) == id) {
      *index = i;
      return 0;
    }
  }
  return ese::kPkgErrEntryMissing;
}

int32_t chunkTable(const uint8_t* header, uint64_t count, uint32_t id,
                   ese::EsePkgQavelInformation& out) {
  uint32_t index = 0;
  int32_t rc = findEntry(header, count, id, &index);
  if (rc != 0) return rc;
  VykOzmDrmEntryInfo entry{};
  rc = subcontainer::get_entry_info(entry, index, header, count);
  if (rc != 0) return rc;
  // out is written only once the entry is found and decoded, so a failure leaves it as the caller
  // reset it.
  out.present = true;
  out.offset = entry.dataOffset;
  out.size = entry.dataSize;
  return 0;
}

int32_t readHeader(ese::EseReader& reader, ese::EseBuffer& buffer, uint64_t* count) {
  // The buffer is sized to the 64 KiB header and read from offset 0. The count the reader reports
  // bounds every later check, and a non-negative reader result becomes 0.
  if (buffer.resize(ese::EseOzmResolver::getPkgHeaderSize()) != 0) return ese::kEseErrOutOfMemory;
  int32_t rc = reader.readOffset(buffer, 0, count);
  return rc < 0 ? rc : 0;
}

}  // namespace

namespace subcontainer {

int32_t set_content_info(VykOzmDrmContentInfo& out, const uint8_t* h, uint64_t count) {
  // Every field read here ends by 0x1000 (the last is the 32 bytes at 0xFE0), so 4096 bytes
  // suffice. The record is zeroed first so fields not set here stay 0.
  if (h == nullptr || count < kContentRecordMinimum) return ese::kPkgErrShort;
  std::memset(&out, 0, sizeof out);
  const uint32_t headerFlags = be32(h + 0x004);
  const uint32_t contentFlags = be32(h + 0x078);
  std::memcpy(out.contentId, h + 0x040, sizeof out.contentId);
  out.drmType = be32(h + 0x070);
  out.contentType = be32(h + 0x074);
  // Header bit 31 is carried into contentFlags bit 31. When that bit is clear, bit 27 is set
  // instead.
  out.contentFlags = contentFlags | ((headerFlags & (1u << 31)) != 0 ? 1u << 31 : 1u << 27);
  out.entryCount = be32(h + 0x010);
  out.imageCount = be32(h + 0x400);
  out.imageFlags = be32(h + 0x404);
  out.packageValue = be32(h + 0x07C);
  // A 32-bit sum of the word at 0x01C and the low word of 0x020, which wraps modulo 2^32.
  out.regionEnd = be32(h + 0x01C) + static_cast<uint32_t>(be64(h + 0x020));
  // Fails only when the no-image fallback sum would pass 64 bits, and that is reported as
  // kPkgErrShort.
  if (!packageSize(h, out.packageSize)) return ese::kPkgErrShort;
  out.value438 = be32(h + 0x438);
  out.value43C = be32(h + 0x43C);
  out.value420 = be64(h + 0x420);
  out.value428 = be64(h + 0x428);
  out.regionOffset = be64(h + 0x020);
  out.secondSizeTerm = be64(h + 0x028);
  out.value410 = be64(h + 0x410);
  out.value418 = be64(h + 0x418);
  out.value408 = be64(h + 0x408);
  const bool flag24 = (headerFlags & (1u << 24)) != 0;
  out.headerFlag24 = flag24 ? 1 : 0;
  // 65536 when content bit 26 is set, plus 1 when header bit 24 is set, so both together give
  // 65537.
  out.contentFlag26 = ((contentFlags & (1u << 26)) != 0 ? 65536u : 0u) + (flag24 ? 1u : 0u);
  std::memcpy(out.record160, h + 0x160, 32);
  std::memcpy(out.block440, h + 0x440, 32);
  std::memcpy(out.block460, h + 0x460, 32);
  std::memcpy(out.packageDigest, h + 0xFE0, 32);
  return 0;
}

int32_t get_entry_info(VykOzmDrmEntryInfo& out, uint32_t index, const uint8_t* h,
                       uint64_t count) {
  // Requires kMinimumBytes, and the region named at 0x01C/0x020 inside the bytes read, before any
  // entry is looked at.
  if (h == nullptr || count < ese::EseOzmResolver::kMinimumBytes || !regionOk(h, count))
    return ese::kPkgErrShort;
  if (index >= be32(h + 0x010)) return ese::kPkgErrEntryIndex;
  // Every position the table names is checked against the bytes read.
  uint64_t at = 0, first = 0;
  if (!entryAt(h, count, index, &at) || !entryAt(h, count, 0, &first)) return ese::kPkgErrShort;
  // Digests sit in an array of 32-byte records at the offset stored in field 0x10 of entry 0, one
  // record per entry index.
  const uint64_t digestAt = uint64_t{be32(h + first + 0x10)} + uint64_t{kDigestSize} * index;
  if (!within(count, digestAt, kDigestSize)) return ese::kPkgErrShort;
  const uint8_t* e = h + at;
  const uint32_t flags1 = be32(e + 0x08);
  const uint32_t flags2 = be32(e + 0x0C);
  std::memset(&out, 0, sizeof out);
  out.index = index;
  out.id = be32(e);
  out.flags = uint64_t{flags1} << 32 | flags2;
  out.dataOffset = be32(e + 0x10);
  out.dataSize = be32(e + 0x14);
  // The low 6 bits of the second flags word plus 4 give the alignment exponent, from 4 to 67. An
  // exponent of 4 means 16-byte units, so dataSize 100 becomes 112. Exponents of 64 or more cannot
  // be shifted, so any non-zero size then becomes UINT64_MAX.
  const uint32_t shift = (flags2 & 0x3F) + 4;
  if (shift >= 64) {
    out.alignedSize = out.dataSize == 0 ? 0 : UINT64_MAX;
  } else {
    const uint64_t unit = uint64_t{1} << shift;
    out.alignedSize = (out.dataSize + unit - 1) / unit * unit;
  }
  std::memcpy(out.digest, h + digestAt, kDigestSize);
  // Entries without bit 31 of the first flags word succeed here. For flagged entries, out is
  // already filled when an error is returned.
  if ((flags1 & (1u << 31)) == 0) return 0;
  // A flagged entry never succeeds. It is refused unless bits 12 to 15 of the second flags word
  // equal 3. Otherwise a kIdRefusal entry in the table gives kPkgErrEntryRefused and its absence
  // gives kPkgErrEntryMissing.
  if (((flags2 >> 12) & 0xF) != 3) return ese::kPkgErrEntryRefused;
  if (!regionOk(h, count)) return ese::kPkgErrShort;
  uint32_t found = 0;
  int32_t rc = findEntry(h, count, kIdRefusal, &found);
  if (rc == ese::kPkgErrShort) return rc;
  return rc == 0 ? ese::kPkgErrEntryRefused : ese::kPkgErrEntryMissing;
}

}  // namespace subcontainer

int32_t vykOzmDrmContentGetPatchInfo(VykOzmDrmContentInfo* out, const uint8_t* h,
                                     uint64_t count) {
  // Validates the header and fills out through set_content_info, then reads the kIdDigests entry's
  // data. Digest A is always required, digest B when the content flags mark a patch, and digest C
  // when they also carry kFlagPatchRefused. patchDigestFlags records how far it got: 1, 3 or 7.
  if (out == nullptr || h == nullptr) return ese::kPkgErrNoBytes;
  if (count < ese::EseOzmResolver::kMinimumBytes) return ese::kPkgErrShort;
  if (!magicOk(h)) return ese::kPkgErrMagic;
  if (!regionOk(h, count)) return ese::kPkgErrShort;
  int32_t rc = subcontainer::set_content_info(*out, h, count);
  if (rc != 0) return rc;
  uint32_t index = 0;
  rc = findEntry(h, count, kIdDigests, &index);
  if (rc != 0) return rc;
  VykOzmDrmEntryInfo entry{};
  rc = subcontainer::get_entry_info(entry, index, h, count);
  if (rc != 0) return rc;
  // The data as far as it is read (digest C ends at 0x180) must be there.
  if (!within(count, entry.dataOffset, entry.alignedSize) ||
      !within(count, entry.dataOffset, kDigestEntryRead))
    return ese::kPkgErrShort;
  const uint8_t* d = h + entry.dataOffset;
  // The two marker bytes and a non-zero byte at 2 must be present before any presence bit is
  // trusted.
  if (d[0] != 0xD2 || d[1] != 0x56) return ese::kPkgErrDigestMarker;
  if (d[2] == 0) return ese::kPkgErrDigestCount;
  // Presence bits are bit 1 of byte 0x1F for A, and bits 2 and 3 of byte 0x1E for B and C. All
  // three digests end by 0x180, the bound checked above.
  if ((d[0x1F] & 0x02) == 0) return ese::kPkgErrNoDigestA;
  out->patchDigestFlags = 1;
  std::memcpy(out->digestA, d + 0x20, kDigestSize);
  const uint32_t flags = be32(h + 0x078);
  if ((flags & kFlagPatch) != 0) {
    if ((d[0x1E] & 0x04) == 0) return ese::kPkgErrNoDigestB;
    out->patchDigestFlags = 3;
    std::memcpy(out->digestB, d + 0x140, kDigestSize);
    if ((flags & kFlagPatchRefused) != 0) {
      if ((d[0x1E] & 0x08) == 0) return ese::kPkgErrNoDigestC;
      out->patchDigestFlags = 7;
      std::memcpy(out->digestC, d + 0x160, kDigestSize);
    }
  }
  return 0;
}

namespace ese {

int32_t parsePkgInfo(const uint8_t* h, uint64_t count, const VykOzmDrmContentInfo& content,
                     EsePkgInformation& out) {
  // Only kDrmType is accepted. Except for add-ons without image, imageFlags must be at most 1 and
  // imageCount must lie between 1 and imageFlags, so only 1 and 1 pass. imageFlags 0 fails with
  // kEseErrUnexpected and imageFlags 2 with kEseErrNotSupported.
  if (content.drmType != kDrmType) return kEseErrNotSupported;
  if (content.contentType != kTypeAddonNoImage) {
    if (content.imageFlags > 1) return kEseErrNotSupported;
    if (content.imageCount < 1 || content.imageCount > content.imageFlags) return kEseErrUnexpected;
  }
  // From here out is written field by field, so a later error leaves it partly updated.
  int32_t rc = out.contentId.Assign(content.contentId);
  if (rc != 0) return rc;
  out.packageSize = content.packageSize;
  out.packageValue = content.packageValue;
  out.imageCount = content.imageCount;
  out.imageFlags = content.imageFlags;
  out.layout[0] = content.value420;
  out.layout[1] = content.value428;
  out.layout[2] = content.value410;
  out.layout[3] = content.value418;
  std::memcpy(out.packageDigest, content.packageDigest, sizeof out.packageDigest);
  switch (content.contentType) {
    case kTypeAddonNoImage: out.kind = EsePkgInformation::kAddonNoImage; break;
    case kTypeAddon: out.kind = EsePkgInformation::kAddon; break;
    case kTypeApplication:
      // An application whose content flags carry kFlagPatch is reported as a patch.
      out.kind = (be32(h + 0x078) & kFlagPatch) != 0 ? EsePkgInformation::kPatch
                                                    : EsePkgInformation::kApplication;
      break;
    default:
      out.kind = EsePkgInformation::kNone;
      return kEseErrNotSupported;
  }
  // Checked here as well, since the chunk-table lookups below read h directly.
  if (count < EseOzmResolver::kMinimumBytes) return kPkgErrShort;
  if (!magicOk(h)) return kPkgErrMagic;
  if (!regionOk(h, count)) return kPkgErrShort;
  // Both tables are reset, so kinds without tables and failed lookups leave present false.
  out.firstChunkTable = EsePkgQavelInformation{};
  out.secondChunkTable = EsePkgQavelInformation{};
  if (out.kind == EsePkgInformation::kAddon || out.kind == EsePkgInformation::kAddonNoImage)
    return 0;
  // Applications take the kIdChunkTable entry as their first table. Patches take kIdBaseChunkTable
  // first and kIdChunkTable second, and a missing entry fails the call.
  if (out.kind == EsePkgInformation::kApplication)
    return chunkTable(h, count, kIdChunkTable, out.firstChunkTable);
  rc = chunkTable(h, count, kIdBaseChunkTable, out.firstChunkTable);
  if (rc != 0) return rc;
  return chunkTable(h, count, kIdChunkTable, out.secondChunkTable);
}

int32_t EseOzmResolver::getNewEntitlementMeta(int32_t userId, const char* entitlementId,
                                              EseNewEntitlementMeta& out) {
  EseOzmEntitlement entitlement;
  int32_t rc = EseOzmUtil::getEntitlement(userId, entitlementId, entitlement, nullptr);
  if (rc != 0) return rc;
  // Swapping moves the three strings out and drops the entitlement's other fields. On error out is
  // left untouched.
  out.packageUrl.swap(entitlement.referencePackageUrl);
  out.name.swap(entitlement.name);
  out.iconUrl.swap(entitlement.iconUrl);
  return 0;
}

int32_t EseOzmResolver::getPkgInfo(const uint8_t* header, uint64_t count, EsePkgInformation& out) {
  if (header == nullptr) return kPkgErrNoBytes;
  if (count < kMinimumBytes) return kPkgErrShort;
  if (!magicOk(header)) return kPkgErrMagic;
  VykOzmDrmContentInfo content{};
  int32_t rc = subcontainer::set_content_info(content, header, count);
  if (rc != 0) return rc;
  return parsePkgInfo(header, count, content, out);
}

int32_t EseOzmResolver::GetPkgInfo(EseReader& reader, EsePkgInformation& out) {
  EseBuffer buffer;
  uint64_t count = 0;
  int32_t rc = readHeader(reader, buffer, &count);
  if (rc != 0) return rc;
  rc = getPkgInfo(buffer.begin(), count, out);
  // A positive result from getPkgInfo is reported as 0.
  return rc > 0 ? 0 : rc;
}

int32_t EseOzmResolver::GetPkgInfo(EseReader& application, EseReader& patch,
                                   EsePkgInformation& applicationOut, EsePkgInformation& patchOut) {
  EseBuffer appBytes, patchBytes;
  uint64_t appCount = 0, patchCount = 0;
  // Both headers are read and must pass digest extraction before any flag is compared. The flag
  // checks then require an application that is not a patch, and a patch without kFlagPatchRefused.
  int32_t rc = readHeader(application, appBytes, &appCount);
  if (rc != 0) return rc;
  rc = readHeader(patch, patchBytes, &patchCount);
  if (rc != 0) return rc;
  VykOzmDrmContentInfo app{}, upd{};
  rc = vykOzmDrmContentGetPatchInfo(&app, appBytes.begin(), appCount);
  if (rc != 0) return rc;
  rc = vykOzmDrmContentGetPatchInfo(&upd, patchBytes.begin(), patchCount);
  if (rc != 0) return rc;
  const uint32_t appFlags = be32(appBytes.begin() + 0x078);
  const uint32_t patchFlags = be32(patchBytes.begin() + 0x078);
  if ((appFlags & kFlagPatch) != 0) return kPkgErrAppIsPatch;
  if ((patchFlags & kFlagPatch) == 0) return kPkgErrNotAPatch;
  if ((patchFlags & kFlagPatchRefused) != 0) return kPkgErrPatchFlag28;
  if ((app.patchDigestFlags & 1) == 0) return kPkgErrNoDigestA;
  if ((upd.patchDigestFlags & 2) == 0) return kPkgErrNoDigestB;
  // The patch's digest B must equal the application's digest A byte for byte.
  if (std::memcmp(app.digestA, upd.digestB, kDigestSize) != 0) return kPkgErrPatchMismatch;
  rc = parsePkgInfo(appBytes.begin(), appCount, app, applicationOut);
  if (rc != 0) return rc;
  // applicationOut is already filled when the patch parse fails.
  return parsePkgInfo(patchBytes.begin(), patchCount, upd, patchOut);
}

}  // namespace ese
