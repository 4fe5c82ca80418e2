// The version document: a position machine over the parser's events that
// fills package records and keeps the qualifying ones in version order.
#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ozm/libsrc/ozm_common/ozmext/ozm_result.h"
#include "updater/game_update/game_update_internal.h"
#include "updater/game_update/game_update_result.h"

using namespace vyk::GameUpdate;

namespace {

// Rows of each level, in table order.
enum Level3Row { kRowHybrid = 0, kRowParamInfo = 1, kRowChangeInfo = 2, kRowLangChange = 3 };
enum Level4Row { kRowTitle = 0, kRowLangTitle = 1 };

// Attribute marks.
constexpr uint32_t kSeenTitleId = 1u << 0;
// Marks for each required attribute; system_ver has no mark and stays optional.
constexpr uint32_t kSeenName = 1u << 1;
constexpr uint32_t kSeenVersion = 1u << 2;
constexpr uint32_t kSeenSize = 1u << 3;
constexpr uint32_t kSeenDigest = 1u << 4;
constexpr uint32_t kSeenManifest = 1u << 5;
constexpr uint32_t kSeenContentId = 1u << 6;
constexpr uint32_t kSeenType = 1u << 7;
constexpr uint32_t kSeenHSize = 1u << 8;
constexpr uint32_t kSeenHDigest = 1u << 9;
constexpr uint32_t kSeenHManifest = 1u << 10;
constexpr uint32_t kSeenHContentId = 1u << 11;
// endPackage rejects a package unless all six of these marks are set; kHybridMarks plays the same
// role when a hybrid element closes.
constexpr uint32_t kPackageMarks = kSeenVersion | kSeenSize | kSeenDigest | kSeenManifest | kSeenContentId | kSeenType;
constexpr uint32_t kHybridMarks = kSeenHSize | kSeenHDigest | kSeenHManifest | kSeenHContentId;

bool is(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

// Accepts only ASCII digits, so signs, spaces and an empty text fail. The overflow check runs
// before each step: with max 4294967295 and "4294967296", v is 429496729 and d is 6, (max - 6) /
// 10 is 429496728, and the text is rejected; with a final 5 it is accepted as 4294967295.
bool parseDecimal(const char* text, uint64_t max, uint64_t* out) {
  if (text == nullptr || *text == '\0') return false;
  uint64_t v = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    const uint64_t d = static_cast<uint64_t>(*p - '0');
    if (v > (max - d) / 10) return false;
    v = v * 10 + d;
  }
  *out = v;
  return true;
}

// Needs exactly 64 hex digits, read in pairs with the high nibble first, so "0aFF" gives bytes
// 0x0a and 0xff. On failure, earlier bytes of out may already have been written.
bool parseDigest(const char* text, uint8_t* out) {
  if (std::strlen(text) != 64) return false;
  for (int i = 0; i < 32; ++i) {
    const int hi = hexValue(text[2 * i]);
    const int lo = hexValue(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return true;
}

// Copies a value that must fit `size` bytes with its terminator.
bool copyBounded(char* to, size_t size, const char* from) {
  const size_t n = std::strlen(from);
  if (n >= size) return false;
  std::memcpy(to, from, n + 1);
  return true;
}

// Strictly greater, major first: 1.10 is newer than 1.9, and equal versions are not newer.
bool newer(uint16_t aMaj, uint16_t aMin, uint16_t bMaj, uint16_t bMin) {
  return aMaj > bMaj || (aMaj == bMaj && aMin > bMin);
}

// Compares case-insensitively, over at most the 48 bytes of a content id field.
bool sameContentId(const char* a, const char* b) { return strncasecmp(a, b, 48) == 0; }

// Unknown attribute names are ignored. A value that fails its check ends the parse with
// kErrDocumentValue. The type maps cumulative to 0 and incremental to 1.
int32_t packageAttribute(VykGameUpdateParse* p, const char* name, const char* value) {
  VykGameUpdatePackage& pk = p->package;
  uint64_t n = 0;
  if (is(name, "version")) {
    if (GameUpdateParseVersionStr(value, &pk.major, &pk.minor, kVykGameUpdateVersionDD_DD) < 0) return kErrDocumentValue;
    p->seen |= kSeenVersion;
  } else if (is(name, "size")) {
    if (!parseDecimal(value, INT64_MAX, &n)) return kErrDocumentValue;
    pk.size = static_cast<int64_t>(n);
    p->seen |= kSeenSize;
  } else if (is(name, "digest")) {
    if (!parseDigest(value, pk.digest)) return kErrDocumentValue;
    p->seen |= kSeenDigest;
  } else if (is(name, "manifest_url")) {
    if (!copyBounded(pk.manifestUrl, sizeof pk.manifestUrl, value)) return kErrDocumentValue;
    p->seen |= kSeenManifest;
  } else if (is(name, "system_ver")) {
    if (!parseDecimal(value, UINT32_MAX, &n)) return kErrDocumentValue;
    pk.systemVersion = static_cast<uint32_t>(n);
  } else if (is(name, "content_id")) {
    if (!copyBounded(pk.contentId, sizeof pk.contentId, value)) return kErrDocumentValue;
    p->seen |= kSeenContentId;
  } else if (is(name, "type")) {
    if (is(value, "cumulative")) pk.packageType = 0;
    else if (is(value, "incremental")) pk.packageType = 1;
    else return kErrDocumentValue;
    p->seen |= kSeenType;
  }
  return 0;
}

// text holds up to 256 bytes, so each copyBounded limit here (256 or 48) fits it.
int32_t hybridAttribute(VykGameUpdateParse* p, const char* name, const char* value) {
  // Values are always checked; stored only while this hybrid is the candidate.
  uint64_t n = 0;
  uint8_t digest[32];
  char text[256];
  if (is(name, "size")) {
    if (!parseDecimal(value, INT64_MAX, &n)) return kErrDocumentValue;
    if (p->hybridTaken) p->hybridSize = static_cast<int64_t>(n);
    p->seen |= kSeenHSize;
  } else if (is(name, "digest")) {
    if (!parseDigest(value, digest)) return kErrDocumentValue;
    if (p->hybridTaken) std::memcpy(p->hybridDigest, digest, 32);
    p->seen |= kSeenHDigest;
  } else if (is(name, "manifest_url")) {
    if (!copyBounded(text, sizeof p->hybridManifestUrl, value)) return kErrDocumentValue;
    if (p->hybridTaken) std::memcpy(p->hybridManifestUrl, text, std::strlen(text) + 1);
    p->seen |= kSeenHManifest;
  } else if (is(name, "content_id")) {
    if (!copyBounded(text, sizeof p->hybridContentId, value)) return kErrDocumentValue;
    if (p->hybridTaken) std::memcpy(p->hybridContentId, text, std::strlen(text) + 1);
    p->seen |= kSeenHContentId;
  }
  return 0;
}

// Clears only the per-package and hybrid marks; the titleid and name marks survive across
// packages.
void clearPackage(VykGameUpdateParse* p) {
  std::memset(&p->package, 0, sizeof p->package);
  p->seen &= ~(kPackageMarks | kHybridMarks);
  p->langTitleStored = false;
  p->langUrlStored = false;
}

// A complete package qualifies when it is newer than the current version and has the same content
// id. The insertion walk stops at the first record whose version is not older, so with 1.01 and
// 1.03 in the chain, 1.02 goes in before 1.03; an equal version there is a duplicate. latest and
// requiredSystemVersion are raised even when the record is then refused or not stored.
int32_t endPackage(VykGameUpdateHandle* h) {
  VykGameUpdateParse* p = h->parse;
  VykGameUpdateContext* c = h->context;
  int32_t ret = 0;
  if ((p->seen & kPackageMarks) != kPackageMarks) {
    ret = kErrDocumentValue;
  } else if (newer(p->package.major, p->package.minor, c->curMajor, c->curMinor) &&
             sameContentId(p->package.contentId, c->contentId)) {
    if (newer(p->package.major, p->package.minor, c->latestMajor, c->latestMinor)) {
      c->latestMajor = p->package.major;
      c->latestMinor = p->package.minor;
    }
    if (p->package.systemVersion > c->requiredSystemVersion) c->requiredSystemVersion = p->package.systemVersion;
    if (c->allocate != nullptr && c->free != nullptr) {
      VykGameUpdatePackage** at = &c->packages;
      while (*at != nullptr && newer(p->package.major, p->package.minor, (*at)->major, (*at)->minor)) at = &(*at)->next;
      if (*at != nullptr && (*at)->major == p->package.major && (*at)->minor == p->package.minor) {
        ret = kErrDocumentValue;
      } else {
        auto* rec = static_cast<VykGameUpdatePackage*>(c->allocate(sizeof(VykGameUpdatePackage)));
        if (rec == nullptr) {
          ret = kErrNoMemory;
        } else {
          *rec = p->package;
          rec->next = *at;
          *at = rec;
        }
      }
    }
  }
  // Runs on every outcome, so the next package starts from an empty record.
  clearPackage(p);
  return ret;
}

// Positions: 0 outside, 1 titlepatch, 2 tag, 3 package, 4 hybrid, 5 paraminfo, 6 title, 7 language
// title, 8 change_info, 9 language change info. Each level opens only from its parent's position,
// so misnested elements give kErrDocumentStructure.
int32_t onStart(VykGameUpdateHandle* h, int32_t level, int32_t row) {
  VykGameUpdateParse* p = h->parse;
  const int32_t pos = p->position;
  switch (level) {
    case 0:
      if (pos != 0) return kErrDocumentStructure;
      p->position = 1;
      return 0;
    case 1:
      if (pos != 1) return kErrDocumentStructure;
      p->position = 2;
      return 0;
    case 2:
      if (pos != 2) return kErrDocumentStructure;
      clearPackage(p);
      p->position = 3;
      return 0;
    case 3:
      if (pos != 3) return kErrDocumentStructure;
      if (row == kRowHybrid) {
        p->hybridTaken = false;
        // A hybrid becomes the candidate only when the enclosing package's recorded version beats
        // the previous candidate's; the candidate's fields are reset here, then its attributes
        // fill them.
        if (newer(p->package.major, p->package.minor, p->hybridMajor, p->hybridMinor)) {
          p->hybridSize = 0;
          std::memset(p->hybridDigest, 0, sizeof p->hybridDigest);
          p->hybridManifestUrl[0] = '\0';
          p->hybridContentId[0] = '\0';
          p->hybridMajor = p->package.major;
          p->hybridMinor = p->package.minor;
          p->hybridTaken = true;
        }
        p->position = 4;
      } else if (row == kRowParamInfo) {
        p->position = 5;
      } else if (row == kRowChangeInfo) {
        p->position = 8;
      } else {
        p->position = 9;
      }
      return 0;
    case 4:
      if (pos != 5) return kErrDocumentStructure;
      // Any level-4 row other than title is the language title.
      p->position = row == kRowTitle ? 6 : 7;
      return 0;
    default:
      return 0;
  }
}

// Each close must match the position its open set. The root and tag closes also require their
// titleid and name attributes.
int32_t onEnd(VykGameUpdateHandle* h, int32_t level, int32_t row, const char* text) {
  VykGameUpdateParse* p = h->parse;
  VykGameUpdateContext* c = h->context;
  const int32_t pos = p->position;
  switch (level) {
    case 0:
      if (pos != 1) return kErrDocumentStructure;
      p->position = 0;
      return (p->seen & kSeenTitleId) != 0 ? 0 : kErrDocumentValue;
    case 1:
      if (pos != 2) return kErrDocumentStructure;
      p->position = 1;
      return (p->seen & kSeenName) != 0 ? 0 : kErrDocumentValue;
    case 2:
      if (pos != 3) return kErrDocumentStructure;
      p->position = 2;
      return endPackage(h);
    case 3:
      if ((row == kRowHybrid && pos != 4) || (row == kRowParamInfo && pos != 5) ||
          (row == kRowChangeInfo && pos != 8) || (row == kRowLangChange && pos != 9)) {
        return kErrDocumentStructure;
      }
      p->position = 3;
      if (row == kRowHybrid) {
        const bool complete = (p->seen & kHybridMarks) == kHybridMarks;
        // Hybrid marks and hybridTaken are cleared before the completeness verdict, so the next
        // hybrid element starts fresh either way.
        p->seen &= ~kHybridMarks;
        p->hybridTaken = false;
        if (!complete) return kErrDocumentValue;
      }
      return 0;
    case 4: {
      if ((row == kRowTitle && pos != 6) || (row == kRowLangTitle && pos != 7)) return kErrDocumentStructure;
      p->position = 5;
      const char* t = text != nullptr ? text : "";
      // A title must fit 127 characters.
      if (std::strlen(t) >= sizeof p->package.title) return kErrDocumentValue;
      // The language title always wins: it overwrites a plain title, and a plain title that
      // arrives after it is skipped.
      if (row == kRowLangTitle) {
        std::strcpy(p->package.title, t);
        p->langTitleStored = true;
      } else if (!p->langTitleStored) {
        std::strcpy(p->package.title, t);
      }
      (void)c;
      return 0;
    }
    default:
      return 0;
  }
}

int32_t onAttribute(VykGameUpdateHandle* h, int32_t level, int32_t row, const char* name, const char* value) {
  VykGameUpdateParse* p = h->parse;
  VykGameUpdateContext* c = h->context;
  const int32_t pos = p->position;
  // Attributes with no name or value are ignored.
  if (name == nullptr || value == nullptr) return 0;
  switch (level) {
    case 0:
      if (pos != 1) return kErrDocumentStructure;
      if (is(name, "titleid")) p->seen |= kSeenTitleId;
      return 0;
    case 1:
      if (pos != 2) return kErrDocumentStructure;
      if (is(name, "name")) {
        // At most 16 characters, so the value fits tagName with its terminator.
        if (std::strlen(value) > 16) return kErrDocumentValue;
        std::snprintf(c->tagName, sizeof c->tagName, "%s", value);
        p->seen |= kSeenName;
      } else if (is(name, "mandatory")) {
        if (is(value, "true")) c->flags |= 0x2;
      }
      return 0;
    case 2:
      if (pos != 3) return kErrDocumentStructure;
      return packageAttribute(p, name, value);
    case 3:
      if (row == kRowHybrid) {
        if (pos != 4) return kErrDocumentStructure;
        return hybridAttribute(p, name, value);
      }
      if (row == kRowParamInfo) return pos == 5 ? 0 : kErrDocumentStructure;
      if (row == kRowChangeInfo) {
        if (pos != 8) return kErrDocumentStructure;
        // The generic change_info url is kept only until a language-specific url has been stored;
        // the language url at position 9 always overwrites it.
        if (is(name, "url") && !p->langUrlStored) {
          if (!copyBounded(p->package.changeInfoUrl, sizeof p->package.changeInfoUrl, value)) return kErrDocumentValue;
        }
        return 0;
      }
      if (pos != 9) return kErrDocumentStructure;
      if (is(name, "url")) {
        if (!copyBounded(p->package.changeInfoUrl, sizeof p->package.changeInfoUrl, value)) return kErrDocumentValue;
        p->langUrlStored = true;
      }
      return 0;
    case 4:
      // Title attributes are only checked for position.
      return (row == kRowTitle && pos == 6) || (row == kRowLangTitle && pos == 7) ? 0 : kErrDocumentStructure;
    default:
      return 0;
  }
}

}  // namespace

// arg is the handle given to vykOzmXmlParseInit. End-with-text events pass their text in text2,
// and unknown events are ignored.
int32_t VykGameUpdateVersionFileCallback(VykOzmXmlParseContext*, int32_t event, int32_t level, int32_t row,
                                         const char* text1, const char* text2, void* arg) {
  auto* h = static_cast<VykGameUpdateHandle*>(arg);
  if (h == nullptr || h->parse == nullptr || h->context == nullptr) return kErrNotInitialized;
  switch (event) {
    case kVykOzmXmlEventStart:
      return onStart(h, level, row);
    case kVykOzmXmlEventEnd:
      return onEnd(h, level, row, nullptr);
    case kVykOzmXmlEventEndText:
      return onEnd(h, level, row, text2);
    case kVykOzmXmlEventAttribute:
      return onAttribute(h, level, row, text1, text2);
    default:
      return 0;
  }
}

int32_t GameUpdateVersionFileParseInit(VykGameUpdateHandle* h) {
  if (h == nullptr || h->parse == nullptr) return kErrNotInitialized;
  VykGameUpdateParse* p = h->parse;
  int32_t language = 1;
  if (vykNetRegMgrGetSystemLanguage(&language) < 0) language = 1;
  // Keeps two digits of the language: 1 gives "change_info_01" and "title_01", and 112 gives
  // "change_info_12". A failed lookup falls back to 1.
  const unsigned two = static_cast<unsigned>(language) % 100;
  std::snprintf(p->langChange, sizeof p->langChange, "change_info_%02u", two);
  std::snprintf(p->langTitle, sizeof p->langTitle, "title_%02u", two);
  p->level0[0] = {"titlepatch", 0};
  p->level0[1] = {"", 0};
  p->level1[0] = {"tag", 0};
  p->level1[1] = {"", 0};
  p->level2[0] = {"package", 0};
  p->level2[1] = {"", 0};
  p->level3[kRowHybrid] = {"hybrid_package", 0};
  p->level3[kRowParamInfo] = {"paraminfo", 0};
  p->level3[kRowChangeInfo] = {"change_info", 0};
  p->level3[kRowLangChange] = {p->langChange, 0};
  p->level3[4] = {"", 0};
  p->level4[kRowTitle] = {"title", 1};
  p->level4[kRowLangTitle] = {p->langTitle, 1};
  p->level4[2] = {"", 0};
  p->levels[0] = p->level0;
  p->levels[1] = p->level1;
  p->levels[2] = p->level2;
  p->levels[3] = p->level3;
  p->levels[4] = p->level4;
  p->def = {p->levels, 5};
  p->position = 0;
  p->seen = 0;
  return vykOzmXmlParseInit(&p->xml, &p->def, VykGameUpdateVersionFileCallback, h);
}

// Feeds one chunk; positive parser results are folded into 0.
int32_t GameUpdateVersionFileParse(VykGameUpdateHandle* h, const void* bytes, int64_t length) {
  if (h == nullptr || h->parse == nullptr) return kErrNotInitialized;
  const int32_t ret = vykOzmXmlParse(&h->parse->xml, bytes, length);
  // A character cut by the chunk's end is completed by the next chunk.
  if (ret == vyk::ozm::kUtilErrorBufferTooSmall) return 0;
  return ret < 0 ? ret : 0;
}

// The verdict is kept only after the root has closed.
int32_t GameUpdateVersionFileParseTerm(VykGameUpdateHandle* h) {
  if (h == nullptr || h->parse == nullptr || h->context == nullptr) return kErrNotInitialized;
  VykGameUpdateParse* p = h->parse;
  VykGameUpdateContext* c = h->context;
  // A document cut before its root closed is not a verdict.
  if (p->position != 0) return kErrDocumentStructure;
  // A hybrid version of 0.0 means no candidate was recorded.
  if (p->hybridMajor == 0 && p->hybridMinor == 0) return 0;
  if (!sameContentId(p->hybridContentId, c->contentId)) return 0;
  if (p->hybridMajor != c->latestMajor || p->hybridMinor != c->latestMinor) return 0;
  int64_t total = 0;
  VykGameUpdatePackage* latest = nullptr;
  for (VykGameUpdatePackage* r = c->packages; r != nullptr; r = r->next) {
    total += r->size;
    if (r->major == c->latestMajor && r->minor == c->latestMinor) latest = r;
  }
  // The hybrid replaces the chain only when it is no bigger than all stored packages together:
  // sizes 100 and 200 against a hybrid of 250 lead to replacement, against 350 they do not.
  if (total < p->hybridSize || latest == nullptr) return 0;
  if (c->allocate == nullptr || c->free == nullptr) return kErrNoMemory;
  auto* rec = static_cast<VykGameUpdatePackage*>(c->allocate(sizeof(VykGameUpdatePackage)));
  if (rec == nullptr) return kErrNoMemory;
  *rec = *latest;
  rec->size = p->hybridSize;
  std::memcpy(rec->digest, p->hybridDigest, 32);
  std::memcpy(rec->manifestUrl, p->hybridManifestUrl, sizeof rec->manifestUrl);
  std::memcpy(rec->contentId, p->hybridContentId, sizeof rec->contentId);
  // The single replacement record is marked cumulative.
  rec->packageType = 0;
  rec->next = nullptr;
  freePackages(c);
  c->packages = rec;
  return 0;
}
