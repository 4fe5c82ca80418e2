// The root-certificate list file: PEM blocks at fixed places by issuer and
// variant, each checked against its digest.  Nothing is cached.
#include <cstring>

#include "platform/vyk_digest.h"
#include "platform/vyk_kernel.h"
#include "ssl/cert_hash_list.h"
#include "ssl/ssl_internal.h"
#include "ssl/ssl_result.h"

namespace vyk::ssl {
namespace {

constexpr char kListPath[] = "/xom_jaq/common/cert/CA_LIST.cer";
constexpr int32_t kIssuerCount = 14;

// One PEM block in the list file: its issuer, the single variant bit that selects it, its byte
// offset and length in the file, and the row of CertHashList its text must hash to.
struct Entry {
  int32_t issuer;
  uint32_t bit;
  uint32_t offset;
  uint32_t length;
  int32_t digest;
};

// In table order; within an issuer a multi-variant read takes this order,
// except issuer 1, which takes 0x10 first.
constexpr Entry kEntries[] = {
    {1, 0x01, 18, 1410, 0},      {1, 0x02, 1448, 1410, 1},    {1, 0x04, 2878, 1410, 2},
    {1, 0x08, 4308, 1410, 3},    {1, 0x10, 5738, 1410, 4},    {2, 0x01, 7210, 1472, 5},
    {2, 0x02, 8749, 1390, 6},    {2, 0x04, 10202, 1492, 7},   {2, 0x08, 11762, 1422, 8},
    {2, 0x10, 13224, 1646, 9},   {2, 0x20, 14915, 1448, 10},  {2, 0x40, 16412, 1084, 11},
    {3, 0x01, 64381, 1236, 44},  {3, 0x02, 65648, 1162, 45},  {3, 0x04, 66853, 948, 46},
    {3, 0x08, 67851, 964, 47},   {4, 0x01, 28117, 1542, 20},  {4, 0x02, 29689, 1546, 21},
    {4, 0x04, 31265, 1632, 22},  {5, 0x01, 56850, 848, 39},   {5, 0x02, 55689, 1122, 38},
    {5, 0x04, 59539, 1508, 41},  {5, 0x08, 57735, 1760, 40},  {5, 0x10, 61091, 1508, 42},
    {5, 0x20, 62630, 1728, 43},  {6, 0x01, 17524, 1196, 12},  {6, 0x02, 18741, 1166, 13},
    {6, 0x04, 19934, 1518, 14},  {6, 0x08, 70250, 1174, 49},  {7, 0x01, 53058, 1282, 36},
    {7, 0x02, 71452, 1376, 50},  {7, 0x04, 72856, 1250, 51},  {8, 0x01, 46445, 1768, 32},
    {8, 0x02, 48235, 1522, 33},  {8, 0x04, 49777, 1670, 34},  {8, 0x08, 51472, 1558, 35},
    {9, 0x01, 21491, 1390, 15},  {9, 0x02, 22913, 1372, 16},  {9, 0x04, 24313, 1360, 17},
    {10, 0x01, 25722, 1084, 18}, {10, 0x02, 26831, 1254, 19}, {11, 0x01, 44213, 1282, 30},
    {11, 0x02, 45526, 890, 31},  {11, 0x04, 42843, 1340, 29}, {12, 0x01, 34375, 2714, 24},
    {12, 0x02, 37129, 1958, 25}, {13, 0x01, 39136, 1084, 26}, {13, 0x02, 40255, 1244, 27},
    {13, 0x04, 41534, 1282, 28}, {14, 0x01, 68844, 1372, 48},
};

// Request 0 selects every issuer row, so issuer 0 walks all fourteen rows. Any other request
// selects only the row whose id equals it.
bool EvalIssuerSdk100Default(int32_t request) { return request == 0; }

// Variant set used when the caller passes -1. Issuer 1 gets 31 (bits 0x01 to 0x10), 6 gets 15 and
// 7 gets 7. Every other issuer gets the empty set, which still passes the mask check and loads
// nothing.
uint32_t GetCertsDefaultBySDK(int32_t issuer) {
  switch (issuer) {
    case 1:
      return 31;
    case 6:
      return 15;
    case 7:
      return 7;
    default:
      return 0;
  }
}

// Accepts only variant sets inside the row's mask. With issuer 3's mask 15, variants 0x12 fails
// because 0x10 lies outside it.
bool EvalFlagSdk100Default(int32_t, uint32_t variants, uint32_t mask) {
  return (variants & ~mask) == 0;
}

struct IssuerRow {
  int32_t id;
  const char* name;
  bool (*selector)(int32_t);
  uint32_t (*defaults)(int32_t);
  bool (*check)(int32_t, uint32_t, uint32_t);
  uint32_t mask;
};

// Indexed as issuer - 1 by _vykSslLoadCertFromFlash, so row k must sit at position k - 1. The id
// -1 row ends the walk over the table.
constexpr IssuerRow sdk100DefaultIssuerList[] = {
    {1, "VYK_SSLCERT_ISSUER_VYK", EvalIssuerSdk100Default, GetCertsDefaultBySDK, EvalFlagSdk100Default, 31},
    {2, "VYK_SSLCERT_ISSUER_GODADDY", EvalIssuerSdk100Default, GetCertsDefaultBySDK, EvalFlagSdk100Default, 127},
    {3, "VYK_SSLCERT_ISSUER_GEOTRUST", EvalIssuerSdk100Default, GetCertsDefaultBySDK, EvalFlagSdk100Default, 15},
    {4, "VYK_SSLCERT_ISSUER_COMODO", EvalIssuerSdk100Default, GetCertsDefaultBySDK, EvalFlagSdk100Default, 7},
    {5, "VYK_SSLCERT_ISSUER_VERISIGN", EvalIssuerSdk100Default, GetCertsDefaultBySDK, EvalFlagSdk100Default, 63},
    {6, "VYK_SSLCERT_ISSUER_THAWTE", EvalIssuerSdk100Default, GetCertsDefaultBySDK, EvalFlagSdk100Default, 15},
    {7, "VYK_SSLCERT_ISSUER_GLOBALSIGN", EvalIssuerSdk100Default, GetCertsDefaultBySDK, EvalFlagSdk100Default, 7},
    {8, "VYK_SSLCERT_ISSUER_ENTRUST", EvalIssuerSdk100Default, GetCertsDefaultBySDK, EvalFlagSdk100Default, 15},
    {9, "VYK_SSLCERT_ISSUER_DIGICERT", EvalIssuerSdk100Default, GetCertsDefaultBySDK, EvalFlagSdk100Default, 7},
    {10, "VYK_SSLCERT_ISSUER_RSA", EvalIssuerSdk100Default, GetCertsDefaultBySDK, EvalFlagSdk100Default, 3},
    {11, "VYK_SSLCERT_ISSUER_CYBERTRUST", EvalIssuerSdk100Default, GetCertsDefaultBySDK, EvalFlagSdk100Default, 7},
    {12, "VYK_SSLCERT_ISSUER_STARTCOM", EvalIssuerSdk100Default, GetCertsDefaultBySDK, EvalFlagSdk100Default, 3},
    {13, "VYK_SSLCERT_ISSUER_SECOM", EvalIssuerSdk100Default, GetCertsDefaultBySDK, EvalFlagSdk100Default, 7},
    {14, "VYK_SSLCERT_ISSUER_TRUSTWAVE", EvalIssuerSdk100Default, GetCertsDefaultBySDK, EvalFlagSdk100Default, 1},
    {-1, nullptr, nullptr, nullptr, nullptr, 0},
};

// Bytes one entry takes in a caller's buffer: the text, a zero byte,
// padding to the node's alignment, and the node.
uint32_t entryBytes(uint32_t length) {
  // With 8-byte alignment, a 1410-byte entry takes (1411 + 7) / 8 * 8 = 1416 bytes for text and
  // terminator, then the node. Every slot is therefore a multiple of the alignment, and the next
  // entry starts aligned.
  const uint32_t a = alignof(VykSslCaNode);
  return (length + 1 + a - 1) / a * a + static_cast<uint32_t>(sizeof(VykSslCaNode));
}

// Variant bits of a row in reading order.
int orderedEntries(int32_t issuer, uint32_t variants, const Entry** out) {
  int n = 0;
  // Issuer 1's 0x10 entry is gathered first, and the main loop then skips it, so it is never
  // listed twice.
  if (issuer == 1 && (variants & 0x10)) {
    for (const Entry& e : kEntries)
      if (e.issuer == 1 && e.bit == 0x10) out[n++] = &e;
  }
  for (const Entry& e : kEntries) {
    if (e.issuer != issuer || !(variants & e.bit)) continue;
    if (issuer == 1 && e.bit == 0x10) continue;
    out[n++] = &e;
  }
  return n;
}

int32_t readFully(int32_t fd, char* to, uint32_t length) {
  uint32_t done = 0;
  while (done < length) {
    const int32_t n = vykKernelRead(fd, to + done, length - done);
    if (n < 0) return n;
    // A zero read ends the loop with a short count. The caller rejects any short count with
    // kSslErrInvalid.
    if (n == 0) break;
    done += static_cast<uint32_t>(n);
  }
  return static_cast<int32_t>(done);
}

}  // namespace

// Works in two modes. With both first and buffer, it reads each selected block, checks its SHA-1
// against CertHashList and appends a node to the caller's list. Otherwise it only counts entries
// and sums their entryBytes into *bytes, so the caller can size a buffer. Returns the number of
// entries, which is the same in both modes when reading succeeds.
int32_t _vykSslLoadCertFromFlash(int32_t issuer, int32_t variants, VykSslCaNode** first,
                                 void* buffer, uint32_t size, uint32_t* bytes) {
  if (bytes != nullptr) *bytes = 0;
  // Issuer 0 means every issuer. Issuers 1 to 14 index sdk100DefaultIssuerList, and anything else
  // is not found.
  if (issuer < 0 || issuer > kIssuerCount) return kSslErrNotFound;
  const bool reading = first != nullptr && buffer != nullptr;
  // Node placement needs an aligned start, because slot sizes are multiples of the node's
  // alignment and each node sits at a slot's end.
  if (reading && reinterpret_cast<uintptr_t>(buffer) % alignof(VykSslCaNode) != 0)
    return kSslErrInvalid;
  uint32_t set = static_cast<uint32_t>(variants);
  if (issuer != 0) {
    const IssuerRow& row = sdk100DefaultIssuerList[issuer - 1];
    // With issuer 0, no mask check runs, so variants -1 sets every bit and every entry in kEntries
    // is taken.
    if (variants == -1) set = row.defaults(issuer);
    if (!row.check(issuer, set, row.mask)) return kSslErrNotFound;
  }
  VykSslCaNode* last = nullptr;
  if (reading)
    for (last = *first; last != nullptr && last->next != nullptr;) last = last->next;
  auto* base = static_cast<char*>(buffer);
  uint32_t used = 0;
  int32_t count = 0;
  for (const IssuerRow* row = sdk100DefaultIssuerList; row->id != -1; ++row) {
    if (row->id != issuer && !row->selector(issuer)) continue;
    // Eight slots suffice because no issuer has more than seven entries in kEntries.
    const Entry* entries[8];
    const int n = orderedEntries(row->id, set, entries);
    int32_t fd = -1;
    // The file is opened once per issuer row that has entries. It is closed after that row and on
    // every error return.
    if (reading && n > 0) {
      fd = vykKernelOpen(kListPath, 0, 0);
      if (fd < 0) return fd;
    }
    for (int i = 0; i < n; ++i) {
      const Entry& e = *entries[i];
      const uint32_t need = entryBytes(e.length);
      if (reading) {
        // used never exceeds size in reading mode, so size - used cannot wrap.
        if (need > size - used) {
          vykKernelClose(fd);
          return kKitErrNoMemory;
        }
        char* text = base + used;
        const int64_t pos = vykKernelLseek(fd, e.offset, 0);
        const int32_t got = pos < 0 ? static_cast<int32_t>(pos) : readFully(fd, text, e.length);
        if (got < 0) {
          vykKernelClose(fd);
          return got;
        }
        text[got] = '\0';
        uint8_t digest[kVykSha1DigestSize];
        // A short entry cannot match its digest either.
        if (static_cast<uint32_t>(got) != e.length || vykSha1Digest(text, e.length, digest) != 0 ||
            std::memcmp(digest, CertHashList[e.digest], sizeof digest) != 0) {
          vykKernelClose(fd);
          return kSslErrInvalid;
        }
        // Text sits at the start of the entry's slot and the node at its end, and the node points
        // back to the text.
        auto* node = reinterpret_cast<VykSslCaNode*>(base + used + need - sizeof(VykSslCaNode));
        node->text = text;
        node->next = nullptr;
        node->length = e.length;
        if (last != nullptr) last->next = node;
        else *first = node;
        last = node;
      }
      used += need;
      ++count;
    }
    if (fd >= 0) vykKernelClose(fd);
  }
  if (bytes != nullptr) *bytes = used;
  return count;
}

}  // namespace vyk::ssl

int32_t vykSslLoadRootCACert(int32_t issuer, int32_t variants, VykSslCaNode** first,
                             void* buffer, uint32_t size, uint32_t* bytes) {
  return vyk::ssl::_vykSslLoadCertFromFlash(issuer, variants, first, buffer, size, bytes);
}
