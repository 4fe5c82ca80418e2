// Accessors of DER certificates: serial number, names and validity times.
#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/vyk_rtc.h"
#include "ssl/ssl_internal.h"
#include "ssl/ssl_result.h"

// A name as a flat list of attributes in the order of its relative names.
struct VykSslCertName {
  struct Attribute {
    int nid;
    uint32_t set;  // index of the relative name holding it
    uint8_t* value;
    uint32_t length;
  };
  uint32_t count;
  Attribute* attributes;  // in the same block, after this header
};

namespace vyk::ssl {
namespace {

// d2i_X509 advances the pointer it is given, so a local copy is passed. On a parse failure the
// OpenSSL error queue is cleared, so later calls don't see a stale error.
X509* parse(const VykSslCertData* cert) {
  const uint8_t* q = cert->ptr;
  X509* x = d2i_X509(nullptr, &q, cert->size);
  if (x == nullptr) ERR_clear_error();
  return x;
}

// Field names handed to callers by vykSslGetNameEntryInfo. Any attribute type outside these seven
// maps to the empty string.
const char* fieldName(int nid) {
  switch (nid) {
    case NID_commonName:
      return "commonName";
    case NID_countryName:
      return "countryName";
    case NID_stateOrProvinceName:
      return "stateOrProvinceName";
    case NID_localityName:
      return "localityName";
    case NID_organizationName:
      return "organizationName";
    case NID_organizationalUnitName:
      return "organizationalUnitName";
    case NID_pkcs9_emailAddress:
      return "pkcs9_emailAddress";
    default:
      return "";
  }
}

// Builds the whole result in one context-heap block: the header, n Attribute records, then every
// attribute value's bytes back to back, so one heapFree releases it all. Values are copied raw and
// are not zero-terminated. Returns null for an unknown context, missing data, an unparsable
// certificate or a failed allocation.
VykSslCertName* extractName(int32_t contextId, const VykSslCertData* cert, bool subject) {
  int32_t rc;
  if (findContext(contextId, &rc) == nullptr || cert == nullptr || cert->ptr == nullptr) return nullptr;
  X509* x = parse(cert);
  if (x == nullptr) return nullptr;
  const X509_NAME* name = subject ? X509_get_subject_name(x) : X509_get_issuer_name(x);
  const int n = X509_NAME_entry_count(name);
  // The first pass sums the sizes. Two attributes of 2 and 11 bytes need the header, two records
  // and 13 value bytes.
  size_t size = sizeof(VykSslCertName) + static_cast<size_t>(n) * sizeof(VykSslCertName::Attribute);
  for (int i = 0; i < n; ++i)
    size += static_cast<size_t>(ASN1_STRING_length(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, i))));
  auto* out = static_cast<VykSslCertName*>(heapAlloc(contextId, size));
  if (out != nullptr) {
    out->count = static_cast<uint32_t>(n);
    out->attributes = reinterpret_cast<VykSslCertName::Attribute*>(out + 1);
    auto* values = reinterpret_cast<uint8_t*>(out->attributes + n);
    for (int i = 0; i < n; ++i) {
      const X509_NAME_ENTRY* e = X509_NAME_get_entry(name, i);
      const ASN1_STRING* data = X509_NAME_ENTRY_get_data(e);
      auto& a = out->attributes[i];
      a.nid = OBJ_obj2nid(X509_NAME_ENTRY_get_object(e));
      // Attributes in the same relative distinguished name get the same set index.
      a.set = static_cast<uint32_t>(X509_NAME_ENTRY_set(e));
      a.length = static_cast<uint32_t>(ASN1_STRING_length(data));
      a.value = values;
      std::memcpy(values, ASN1_STRING_get0_data(data), a.length);
      values += a.length;
    }
  }
  // The X509 is freed on both paths. The copied values no longer depend on it.
  X509_free(x);
  return out;
}

// Turns one validity bound into the kit's tick. OpenSSL parses the time into a struct tm, the
// fields pass through the 14-digit form and its range checks, and vykRtcGetTick makes the tick. An
// unknown context returns findContext's code, a bad certificate kKitErrCertChain, and an
// unreadable or out-of-range time kVykRtcErrInvalidArgument.
int32_t certTime(int32_t contextId, const VykSslCertData* cert, VykRtcTick* tick, bool notAfter) {
  int32_t rc;
  if (findContext(contextId, &rc) == nullptr) return rc;
  if (cert == nullptr || cert->ptr == nullptr || tick == nullptr) return kSslErrInvalid;
  X509* x = parse(cert);
  if (x == nullptr) return kKitErrCertChain;
  struct tm t {};
  const int ok = ASN1_TIME_to_tm(notAfter ? X509_get0_notAfter(x) : X509_get0_notBefore(x), &t);
  X509_free(x);
  if (ok != 1) {
    ERR_clear_error();
    return kVykRtcErrInvalidArgument;
  }
  // The kit's 14-digit form, then the field checks.
  char digits[32];
  // 2030-01-02 03:04:05 becomes "20300102030405". The scan then reads it back as 2030, 1, 2, 3, 4
  // and 5.
  std::snprintf(digits, sizeof digits, "%04d%02d%02d%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1,
                t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  int year, month, day, hour, minute, second;
  if (std::sscanf(digits, "%4d%2d%2d%2d%2d%2d", &year, &month, &day, &hour, &minute, &second) != 6 ||
      year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 ||
      minute > 59 || second > 59)
    return kVykRtcErrInvalidArgument;
  VykRtcDateTime dt{};
  dt.year = static_cast<uint16_t>(year);
  dt.month = static_cast<uint16_t>(month);
  dt.day = static_cast<uint16_t>(day);
  dt.hour = static_cast<uint16_t>(hour);
  dt.minute = static_cast<uint16_t>(minute);
  dt.second = static_cast<uint16_t>(second);
  return vykRtcGetTick(&dt, tick);
}

}  // namespace
}  // namespace vyk::ssl

using namespace vyk::ssl;

// With a null buffer, it stores the serial's byte count in *length. Otherwise *length holds the
// buffer size on entry and the count copied on return, so a short buffer truncates without an
// error. A 16-byte serial with *length 8 copies the first 8 bytes.
int32_t vykSslGetSerialNumber(int32_t contextId, const VykSslCertData* cert, uint8_t* buffer,
                              uint32_t* length) {
  int32_t rc;
  if (findContext(contextId, &rc) == nullptr) return rc;
  if (cert == nullptr || cert->ptr == nullptr || length == nullptr) return kSslErrInvalid;
  X509* x = parse(cert);
  if (x == nullptr) return kKitErrCertChain;
  const ASN1_INTEGER* serial = X509_get0_serialNumber(x);
  const uint32_t have = static_cast<uint32_t>(ASN1_STRING_length(serial));
  if (buffer == nullptr) {
    *length = have;
  } else {
    const uint32_t n = *length < have ? *length : have;
    std::memcpy(buffer, ASN1_STRING_get0_data(serial), n);
    *length = n;
  }
  X509_free(x);
  return 0;
}

VykSslCertName* vykSslGetSubjectName(int32_t contextId, const VykSslCertData* cert) {
  return extractName(contextId, cert, true);
}

VykSslCertName* vykSslGetIssuerName(int32_t contextId, const VykSslCertData* cert) {
  return extractName(contextId, cert, false);
}

int32_t vykSslGetNameEntryCount(int32_t contextId, const VykSslCertName* name) {
  int32_t rc;
  if (findContext(contextId, &rc) == nullptr) return rc;
  if (name == nullptr) return kSslErrInvalid;
  return static_cast<int32_t>(name->count);
}

int32_t vykSslGetNameEntryInfo(int32_t contextId, const VykSslCertName* name, int32_t index,
                               char* field, uint32_t fieldSize, uint8_t* value,
                               uint32_t valueSize, uint32_t* valueLength) {
  int32_t rc;
  if (findContext(contextId, &rc) == nullptr) return rc;
  // Only indexes 0 to count - 1 pass this check.
  if (name == nullptr || field == nullptr || value == nullptr || valueLength == nullptr ||
      fieldSize == 0 || name->count == 0 || index < 0 || static_cast<uint32_t>(index) >= name->count)
    return kSslErrInvalid;
  const auto& a = name->attributes[index];
  std::memset(field, 0, fieldSize);
  // field is cleared first and at most fieldSize - 1 bytes are copied, so it is always terminated.
  // With fieldSize 6, "commonName" comes out as "commo".
  std::strncpy(field, fieldName(a.nid), fieldSize - 1);
  // value receives at most valueSize bytes, but *valueLength reports the full length, so a caller
  // can compare the two and retry with a bigger buffer.
  std::memcpy(value, a.value, valueSize < a.length ? valueSize : a.length);
  *valueLength = a.length;
  return 0;
}

// A name from vykSslGetSubjectName or vykSslGetIssuerName is one heap block, so a single free
// releases its header, records and values.
int32_t vykSslFreeSslCertName(int32_t contextId, VykSslCertName* name) {
  int32_t rc;
  if (findContext(contextId, &rc) == nullptr) return rc;
  if (name == nullptr) return kSslErrInvalid;
  heapFree(contextId, name);
  return 0;
}

int32_t vykSslGetNotBefore(int32_t contextId, const VykSslCertData* cert, VykRtcTick* tick) {
  return certTime(contextId, cert, tick, false);
}

int32_t vykSslGetNotAfter(int32_t contextId, const VykSslCertData* cert, VykRtcTick* tick) {
  return certTime(contextId, cert, tick, true);
}
