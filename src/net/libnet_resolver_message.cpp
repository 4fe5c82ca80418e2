// DNS messages of the resolver: building a query and parsing an answer
// (RFC 1035).  Every read of the answer is bounded by its length; names
// with compression loops or pointers past the end are refused.
#include <cstring>

#include "net/libnet_resolver_internal.h"
#include "net/vyk_net_errors.h"

namespace vyk::net {
namespace {

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

void put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Walks the name at off.  Calls label(bytes, length) for every label;
// *next receives the offset after the name as it stands in the record.
// Every pointer counts 2 and every label its length + 1: reaching the
// message length means a loop.
template <typename OnLabel>
int32_t walkName(const uint8_t* msg, int32_t len, int32_t off, int32_t* next, OnLabel label) {
  int32_t count = 0;
  bool jumped = false;
  for (;;) {
    if (off >= len) return kNetErrBadResponse;
    uint8_t b = msg[off];
    if (b == 0) {
      if (!jumped) *next = off + 1;
      return 0;
    }
    if (b >= 192) {
      if (off + 2 > len) return kNetErrBadResponse;
      if (!jumped) *next = off + 2;
      jumped = true;
      off = ((b & 0x3f) << 8) | msg[off + 1];
      count += 2;
    } else {
      if (off + 1 + b > len) return kNetErrBadResponse;
      if (int32_t rc = label(reinterpret_cast<const char*>(msg + off + 1), b); rc != 0) return rc;
      off += 1 + b;
      count += 1 + b;
    }
    if (count >= len) return kNetErrBadResponse;
  }
}

// Matches the name at off against dotted text, ignoring the case of ASCII
// letters; the text must end with the name.
int32_t matchName(const uint8_t* msg, int32_t len, int32_t off, const char* text, int32_t* next,
                  bool* matched) {
  const char* p = text;
  bool ok = true;
  int32_t rc = walkName(msg, len, off, next, [&](const char* l, int32_t n) -> int32_t {
    if (!ok) return 0;
    if (p != text) {
      if (*p != '.') { ok = false; return 0; }
      ++p;
    }
    for (int32_t i = 0; i < n; ++i, ++p)
      if (*p == '\0' || lower(*p) != lower(l[i])) { ok = false; return 0; }
    return 0;
  });
  *matched = ok && *p == '\0';
  return rc;
}

// Decodes the name at off as dotted text into out (the empty text for the
// root); a label that does not fit gives kNetErrTooShort.
int32_t decodeName(const uint8_t* msg, int32_t len, int32_t off, char* out, int32_t outLen,
                   int32_t* next) {
  if (outLen < 1) return kNetErrTooShort;
  int32_t used = 0;
  int32_t rc = walkName(msg, len, off, next, [&](const char* l, int32_t n) -> int32_t {
    if (used + n + 1 > outLen) return kNetErrTooShort;
    std::memcpy(out + used, l, static_cast<size_t>(n));
    used += n;
    out[used++] = '.';
    return 0;
  });
  if (rc != 0) return rc;
  out[used == 0 ? 0 : used - 1] = '\0';
  return 0;
}

int32_t parseRecords(const DnsAnswerTarget& t, const uint8_t* msg, int32_t len) {
  int32_t off = 12;
  bool matched = false;
  int32_t next = 0;
  if (int32_t rc = matchName(msg, len, off, t.qname, &next, &matched); rc != 0) return rc;
  if (!matched || next + 4 > len) return kNetErrBadResponse;
  off = next + 4;
  const char* target = t.qname;
  uint16_t answers = be16(msg + 6);
  for (uint16_t i = 0; i < answers; ++i) {
    if (int32_t rc = matchName(msg, len, off, target, &next, &matched); rc != 0) return rc;
    if (next + 10 > len) return kNetErrTooShort;
    uint16_t type = be16(msg + next);
    uint16_t cls = be16(msg + next + 2);
    uint16_t dataLen = be16(msg + next + 8);
    int32_t data = next + 10;
    if (data + dataLen > len) return kNetErrTooShort;
    off = data + dataLen;
    if (!matched || cls != 1) continue;
    if (type == kDnsTypeA) {
      if (dataLen != 4 || t.addr == nullptr) return kNetErrBadResponse;
      std::memcpy(t.addr, msg + data, 4);
      return 0;
    }
    if (type == kDnsTypePtr) {
      if (t.nameOut == nullptr) return kNetErrBadResponse;
      return decodeName(msg, len, data, t.nameOut, t.nameOutLen, &next);
    }
    if (type == kDnsTypeCname) {
      if (int32_t rc = decodeName(msg, len, data, t.scratch, t.scratchLen, &next); rc != 0) return rc;
      target = t.scratch;
    }
  }
  return kNetErrNoAnswer;
}

}  // namespace

int32_t libnetDnsBuildQuery(uint8_t* area, int32_t room, uint16_t id, const char* qname,
                            uint16_t qtype, bool withOption) {
  int32_t nameLen = static_cast<int32_t>(std::strlen(qname));
  // Header, the labels (one length byte more than the text) and type/class.
  int32_t need = 12 + nameLen + 2 + 4 + (withOption ? kDnsOptionRecordLen : 0);
  if (need > room) return kNetErrTooShort;
  std::memset(area, 0, 12);
  put16(area, id);
  area[2] = 0x01;  // recursion desired
  put16(area + 4, 1);
  if (withOption) put16(area + 10, 1);
  int32_t off = 12;
  const char* p = qname;
  while (*p != '\0') {
    const char* dot = std::strchr(p, '.');
    int32_t n = dot ? static_cast<int32_t>(dot - p) : static_cast<int32_t>(std::strlen(p));
    area[off++] = static_cast<uint8_t>(n);
    std::memcpy(area + off, p, static_cast<size_t>(n));
    off += n;
    p += n;
    if (*p == '.') ++p;
  }
  area[off++] = 0;
  put16(area + off, qtype);
  put16(area + off + 2, 1);
  off += 4;
  if (withOption) {
    uint8_t* o = area + off;
    o[0] = 0;          // root
    put16(o + 1, 41);  // OPT
    put16(o + 3, 768);  // advertised payload size
    std::memset(o + 5, 0, 6);
    off += kDnsOptionRecordLen;
  }
  return off;
}

int32_t libnetDnsParseAnswer(const DnsAnswerTarget& t, const uint8_t* msg, int32_t len,
                             int32_t* outcome) {
  *outcome = kDnsOutcomeKeepWaiting;
  if (len < 12) return kNetErrTooShort;
  if (t.checkId && be16(msg) != t.id) return kNetErrLookupFailed;
  bool response = (msg[2] & 0x80) != 0;
  int opcode = (msg[2] >> 3) & 0x0f;
  if (!response || opcode != 0 || be16(msg + 4) != 1) return kNetErrBadResponse;
  switch (msg[3] & 0x0f) {
    case 0:
      if ((msg[2] & 0x02) && !t.takeTruncated) {
        *outcome = kDnsOutcomeTruncated;
        return kNetErrBadResponse;
      }
      break;
    case 1: *outcome = kDnsOutcomeDone; return kNetErrDnsFormat;
    case 2: *outcome = kDnsOutcomeNextServer; return kNetErrDnsServerFailure;
    case 3: *outcome = kDnsOutcomeDone; return kNetErrDnsNameError;
    case 4: *outcome = kDnsOutcomeDone; return kNetErrDnsNotImplemented;
    case 5: *outcome = kDnsOutcomeDone; return kNetErrDnsRefused;
    default: return kNetErrBadResponse;
  }
  int32_t rc = parseRecords(t, msg, len);
  if (rc == 0) *outcome = kDnsOutcomeDone;
  else if (rc == kNetErrTooShort && t.tcp) *outcome = kDnsOutcomeTcpTrouble;
  return rc;
}

}  // namespace vyk::net
