// Writes service tickets of versions 2.1, 3.0 and 4.0 from a description,
// element by element, the way the online service lays them out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vyk::test::ticket {

using Bytes = std::vector<uint8_t>;

// hasSecond decides whether a packed record carries secondTime (2.1 always writes it), and kind 1
// adds the two counters in both forms.
struct Entitlement {
  std::string id;  // 1..8 bytes: a short id (3.0 and 4.0)
  int64_t firstTime = 0;
  bool hasSecond = false;
  int64_t secondTime = 0;
  int kind = 0;
  uint32_t counter1 = 0, counter2 = 0;
};

// Defaults give a complete ticket; major and minor go into the first two bytes, and each trailing
// number is the parameter id the field is read back as.
struct TicketLayout {
  int major = 3, minor = 0;
  std::string serial = std::string(20, 's');  // parameter 0
  uint32_t issuerId = 0x1234;                 // 1
  int64_t issued = 1700000000000;             // 2
  int64_t expires = 1700003600000;            // 3
  uint64_t accountId = 0x0102030405060708ULL; // 4
  std::string onlineId = "PlayerOne-Xyz123";  // 5 (16 characters, padded to 32)
  std::string region = "us01";                // 6
  std::string domain = "dm01";                // 7
  std::string prefix = "EP0001-AB123";        // 8 (padded to 24)
  uint32_t status = 7;                        // 9
  int64_t extraTime = 1600000000000;          // 10
  uint16_t year = 1999;                       // 11
  uint8_t month = 12, day = 31;
  std::string param13 = "p13bytes";           // 4.0: first element of type 8 after the body
  std::string param14 = std::string(64, 'q'); // 4.0: second
  std::vector<Entitlement> entitlements;
  std::string miniTicket = "mini-ticket-body";  // 4.0 only
};

// Big-endian: put16 of 0x1234 writes 0x12 then 0x34, and put32 and put64 write their high half
// first.
inline void put16(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}
inline void put32(Bytes& b, uint32_t v) {
  put16(b, v >> 16);
  put16(b, v & 0xffff);
}
inline void put64(Bytes& b, uint64_t v) {
  put32(b, uint32_t(v >> 32));
  put32(b, uint32_t(v));
}

// One element: header (6 bytes for the three big types in 4.0) and body.
inline Bytes element(const TicketLayout& s, uint16_t type, const Bytes& body) {
  Bytes b;
  put16(b, type);
  const bool wide = s.major == 4 && (type == 0 || type == 0x3000 || type == 0x3010);
  if (wide) put32(b, uint32_t(body.size()));
  else put16(b, uint32_t(body.size()));
  b.insert(b.end(), body.begin(), body.end());
  return b;
}
// No terminator is added; zeros pad up to width, and a longer text is kept whole, not cut.
inline Bytes text(const std::string& t, size_t width = 0) {
  Bytes b(t.begin(), t.end());
  if (b.size() < width) b.resize(width, 0);
  return b;
}
inline Bytes num32(uint32_t v) {
  Bytes b;
  put32(b, v);
  return b;
}
inline Bytes num64(uint64_t v) {
  Bytes b;
  put64(b, v);
  return b;
}
inline void append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }

// One packed entitlement record (3.0, 4.0).
inline Bytes packed(const Entitlement& e) {
  Bytes b;
  const size_t idLength = e.id.size() == 32 ? 0 : e.id.size();
  b.push_back(uint8_t(idLength | (e.hasSecond ? 0x20 : 0) | (e.kind << 6)));
  append(b, text(e.id));
  put64(b, uint64_t(e.firstTime));
  if (e.hasSecond) put64(b, uint64_t(e.secondTime));
  if (e.kind == 1) {
    put32(b, e.counter1);
    put32(b, e.counter2);
  }
  return b;
}

// Parameters 0..10 go in fixed order into one 0x3000 container; 3.0 and 4.0 add the 0x3011 date
// before the status. 2.1 nests each entitlement as a 0x3001 container, the others write one 0x3010
// list of packed records.
inline Bytes buildTicket(const TicketLayout& s) {
  const bool v21 = s.major == 2;
  Bytes params;
  auto p = [&](uint16_t type, const Bytes& body) { append(params, element(s, type, body)); };
  p(8, text(s.serial));
  p(1, num32(s.issuerId));
  p(7, num64(uint64_t(s.issued)));
  p(7, num64(uint64_t(s.expires)));
  p(2, num64(s.accountId));
  p(4, text(s.onlineId, 32));
  p(8, text(s.region));
  p(4, text(s.domain));
  p(8, text(s.prefix, 24));
  Bytes date;
  put16(date, s.year);
  date.push_back(s.month);
  date.push_back(s.day);
  if (!v21) p(0x3011, date);
  p(1, num32(s.status));
  p(7, num64(uint64_t(s.extraTime)));
  if (v21) {
    for (const Entitlement& e : s.entitlements) {
      Bytes inner;
      append(inner, element(s, 8, text(e.id)));
      append(inner, element(s, 7, num64(uint64_t(e.firstTime))));
      // 2.1 always writes a second time, zero when hasSecond is false.
      append(inner, element(s, 7, num64(uint64_t(e.secondTime))));
      append(inner, element(s, 1, num32(uint32_t(e.kind))));
      if (e.kind == 1) {
        append(inner, element(s, 1, num32(e.counter1)));
        append(inner, element(s, 1, num32(e.counter2)));
      }
      append(params, element(s, 0x3001, inner));
    }
  } else {
    Bytes list;
    for (const Entitlement& e : s.entitlements) append(list, packed(e));
    append(params, element(s, 0x3010, list));
  }
  // Major in the high four bits of byte 0, minor in byte 1, bytes 2 and 3 zero.
  Bytes out = {uint8_t(s.major << 4), uint8_t(s.minor), 0, 0};
  Bytes body = element(s, 0x3000, params);
  // 4.0 wraps the container, params 13 and 14 and the 0x3012 mini ticket in an outer type 0
  // element, so its two wide length fields sit at offsets 6 and 12.
  if (s.major == 4) {
    append(body, element(s, 8, text(s.param13)));
    append(body, element(s, 8, text(s.param14)));
    append(body, element(s, 0x3012, text(s.miniTicket)));
    append(out, element(s, 0x0000, body));
  } else {
    append(out, body);
  }
  return out;
}

}  // namespace vyk::test::ticket
