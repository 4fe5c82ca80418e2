// Service tickets of the three versions written by the test builder:
// parameters and their types, times and the online id, entitlement lists
// and searches with short and full ids, the mini ticket, refusals, and
// every truncation and random byte flips of each fixture (read in buffers
// of exactly their length, so ASan sees any read past the end).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <thread>

#include "ozm/libsrc/ozm_common/ozmext/ticket/ozm_ticket.h"
#include "ticket_builder.h"

namespace vyk::test::ticket {
namespace {

// Turns the unsigned code into the int32_t the parser returns; with the top bit set each of these
// is negative, which readEverything's r >= 0 test relies on.
constexpr int32_t code(uint32_t c) { return static_cast<int32_t>(c); }
const int32_t kInvalid = code(0x80550003);
const int32_t kMalformed = code(0x80550603);
const int32_t kVersion = code(0x8055a501);
const int32_t kParamId = code(0x8055a502);
const int32_t kNotFound = code(0x8055a503);

// A copy on the heap of exactly the given length.
struct Exact {
  // Copies the first n bytes of b, so n must not exceed b.size(); n of 0 still allocates one byte.
  // Any read beyond n leaves the allocation.
  explicit Exact(const Bytes& b, size_t n) : data(new uint8_t[n ? n : 1]), size(n) {
    std::memcpy(data.get(), b.data(), n);
  }
  std::unique_ptr<uint8_t[]> data;
  size_t size;
};

TicketLayout layout(int major, int minor) {
  TicketLayout s;
  s.major = major;
  s.minor = minor;
  return s;
}

// Five record shapes: kind 1 without and with a second time, a 32-byte id written with length 0, a
// 12-byte id with a second time and kind 2 (12 | 0x20 | 0x80 = 0xAC, 29 bytes), and a 1-byte id of
// kind 3 (0xC1, 10 bytes).
std::vector<Entitlement> fiveEntitlements() {
  std::vector<Entitlement> e(5);
  e[0] = {"AAAAA", 1000, false, 0, 1, 3, 4};  // flags 0x45
  e[1] = {"BBBBB", 2000, true, 2500, 1, 5, 6};  // flags 0x65
  e[2] = {std::string(32, 'C'), 3000, false, 0, 0, 0, 0};  // flags 0x00
  e[3] = {"DDDDDDDDDDDD", 4000, true, 4500, 2, 0, 0};
  e[4] = {"E", 5000, false, 0, 3, 0, 0};
  return e;
}

// Reads up to the first zero, relying on the terminator the parser writes.
std::string paramText(const VykOzmTicketParam& p) { return std::string(p.data); }

// -- parameters --------------------------------------------------------------

struct VersionCase {
  int major, minor;
  // Parameter ids the version answers; any other id in -1..15 must give kParamId.
  std::set<int> offered;
};

TEST(TicketParams, EachVersionOffersItsParametersWithTheirTypes) {
  // 12 is never offered, 11 needs the date element 2.1 lacks, and 13 and 14 exist only in 4.0.
  const VersionCase cases[] = {
      {2, 1, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {3, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
      {4, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 14}},
  };
  for (const VersionCase& c : cases) {
    TicketLayout s = layout(c.major, c.minor);
    s.entitlements = fiveEntitlements();
    if (c.major == 2) {
      // 2.1 stores full ids, so each becomes "full-id-" plus at most 8 characters, e.g.
      // "full-id-CCCCCCCC" for the 32-byte one.
      for (auto& e : s.entitlements) e.id = "full-id-" + e.id.substr(0, 8);
    }
    const Bytes t = buildTicket(s);
    for (int id = -1; id <= 15; ++id) {
      SCOPED_TRACE(testing::Message() << c.major << "." << c.minor << " parameter " << id);
      VykOzmTicketParam p;
      // A non-zero fill, so bytes the parser leaves alone stay visible.
      std::memset(&p, 0x5a, sizeof p);
      int32_t r = vykOzmTicketParserGetParam(t.data(), t.size(), id, &p);
      if (!c.offered.count(id)) {
        EXPECT_EQ(r, kParamId);
        continue;
      }
      ASSERT_EQ(r, 0);
      switch (id) {
        case 0: EXPECT_EQ(paramText(p), s.serial); break;
        // Compared as unsigned because the value comes back in the signed i32 field.
        case 1: EXPECT_EQ(uint32_t(p.i32), s.issuerId); break;
        case 2: EXPECT_EQ(p.i64, s.issued); break;
        case 3: EXPECT_EQ(p.i64, s.expires); break;
        case 4: EXPECT_EQ(uint64_t(p.i64), s.accountId); break;
        case 5: EXPECT_EQ(paramText(p), s.onlineId); break;
        case 6: EXPECT_EQ(paramText(p), s.region); break;
        case 7: EXPECT_EQ(paramText(p), s.domain); break;
        case 8: EXPECT_EQ(paramText(p), s.prefix); break;
        case 9: EXPECT_EQ(uint32_t(p.i32), s.status); break;
        case 10: EXPECT_EQ(p.i64, s.extraTime); break;
        case 11:
          EXPECT_EQ(p.date.year, s.year);
          EXPECT_EQ(p.date.mon, s.month);
          EXPECT_EQ(p.date.day, s.day);
          break;
        case 13: EXPECT_EQ(paramText(p), s.param13); break;
        case 14: EXPECT_EQ(paramText(p), s.param14); break;
      }
      // The record is cleared before the value: nothing of the fill is left.
      if (id == 1 || id == 9) {
        EXPECT_EQ(p.data[200], 0);
      }
    }
  }
}

TEST(TicketParams, TextsAndBinariesKeep255BytesAndAZero) {
  TicketLayout s = layout(4, 0);
  // Both values are longer than 255 bytes.
  s.param14 = std::string(300, 'x');
  s.region = std::string(400, 'r');
  const Bytes t = buildTicket(s);
  for (int id : {6, 14}) {
    VykOzmTicketParam p;
    ASSERT_EQ(vykOzmTicketParserGetParam(t.data(), t.size(), id, &p), 0);
    // Each comes back cut to 255 bytes with a zero at index 255.
    EXPECT_EQ(std::string(p.data), std::string(255, id == 6 ? 'r' : 'x'));
    EXPECT_EQ(p.data[255], 0);
  }
}

TEST(TicketParams, UnsupportedVersionsAndBadArguments) {
  const Bytes good = buildTicket(layout(3, 0));
  struct Row {
    const char* what;
    uint8_t b0, b1;
  } versions[] = {{"2.0", 0x21, 0x00}, {"3.1", 0x30, 0x01}, {"1.0", 0x10, 0}, {"5.0", 0x50, 0}};
  for (const Row& v : versions) {
    SCOPED_TRACE(v.what);
    Bytes t = good;
    t[0] = v.b0;
    t[1] = v.b1;
    VykOzmTicketParam p;
    VykOzmEntitlement e;
    EXPECT_EQ(vykOzmTicketParserGetParam(t.data(), t.size(), 2, &p), kVersion);
    // The version is refused before the null array or zero capacity matter.
    EXPECT_EQ(vykOzmTicketParserGetEntitlementIdList(t.data(), t.size(), nullptr, 0), kVersion);
    EXPECT_EQ(vykOzmTicketParserGetEntitlementById(t.data(), t.size(), "x", &e), kVersion);
  }
  // The low four bits of byte 0 and bytes 2-3 are not interpreted.
  Bytes t = good;
  // 3.0 becomes 0x3f with bytes 2-3 at 0xff, and the ticket still reads.
  t[0] |= 0x0f;
  t[2] = t[3] = 0xff;
  VykRtcTick tick = 0;
  EXPECT_EQ(vykOzmTicketParserGetExpireTime(t.data(), t.size(), &tick), 0);

  VykOzmTicketParam p;
  VykOzmEntitlement e;
  VykOzmEntitlementId ids[1];
  VykOzmOnlineId oid;
  size_t size = 0;
  const uint8_t* d = good.data();
  // Lengths 0 and 3 are shorter than the four-byte header.
  for (size_t len : {size_t{0}, size_t{3}}) {
    EXPECT_EQ(vykOzmTicketParserGetParam(d, len, 2, &p), kInvalid);
    EXPECT_EQ(vykOzmTicketParserGetEntitlementIdList(d, len, ids, 1), kInvalid);
    EXPECT_EQ(vykOzmTicketParserGetEntitlementById(d, len, "x", &e), kInvalid);
    EXPECT_EQ(vykOzmTicketParserGetMiniTicket(d, len, nullptr, &size), kInvalid);
  }
  EXPECT_EQ(vykOzmTicketParserGetParam(nullptr, 100, 2, &p), kInvalid);
  EXPECT_EQ(vykOzmTicketParserGetParam(d, good.size(), 2, nullptr), kInvalid);
  EXPECT_EQ(vykOzmTicketParserGetIssuedTime(d, good.size(), nullptr), kInvalid);
  EXPECT_EQ(vykOzmTicketParserGetExpireTime(d, good.size(), nullptr), kInvalid);
  EXPECT_EQ(vykOzmTicketParserGetOnlineId(d, good.size(), nullptr), kInvalid);
  EXPECT_EQ(vykOzmTicketParserGetOnlineId(nullptr, 100, &oid), kInvalid);
  EXPECT_EQ(vykOzmTicketParserGetEntitlementIdList(nullptr, 100, ids, 1), kInvalid);
  EXPECT_EQ(vykOzmTicketParserGetEntitlementById(nullptr, 100, "x", &e), kInvalid);
  EXPECT_EQ(vykOzmTicketParserGetEntitlementById(d, good.size(), nullptr, &e), kInvalid);
  // A null buffer is a size query for the mini ticket, so only a null ticket is refused here.
  EXPECT_EQ(vykOzmTicketParserGetMiniTicket(nullptr, 100, nullptr, &size), kInvalid);
}

TEST(TicketParams, TheVersionDecidesTheHeaderWidthOfTheBigTypes) {
  // A 4.0 layout read as 3.0 (and the reverse) does not give the values.
  Bytes v40 = buildTicket(layout(4, 0)), v30 = buildTicket(layout(3, 0));
  // After the swap each ticket's first byte names the other version, so its big types are read
  // with the wrong length width.
  std::swap(v40[0], v30[0]);
  for (const Bytes* t : {&v40, &v30}) {
    VykRtcTick tick = 0;
    EXPECT_EQ(vykOzmTicketParserGetExpireTime(t->data(), t->size(), &tick), kMalformed);
  }
}

TEST(TicketParams, AFieldOfTheWrongTypeIsMalformed) {
  // Parameter 4 written as a text: reading it or anything after it fails,
  // reading before it does not.
  for (int major : {2, 3, 4}) {
    SCOPED_TRACE(major);
    Bytes t = buildTicket(layout(major, major == 2 ? 1 : 0));
    // Type 2, length 8: the account id header; setting byte 1 to 0x04 gives that element another
    // type.
    const Bytes accountHeader = {0x00, 0x02, 0x00, 0x08};
    auto at = std::search(t.begin(), t.end(), accountHeader.begin(), accountHeader.end());
    ASSERT_NE(at, t.end());
    at[1] = 0x04;
    VykOzmTicketParam p;
    // Parameter 3 lies before the changed element and still reads; parameter 10 lies after it and
    // fails too, so the walk stops at the first bad element.
    EXPECT_EQ(vykOzmTicketParserGetParam(t.data(), t.size(), 3, &p), 0);
    EXPECT_EQ(vykOzmTicketParserGetParam(t.data(), t.size(), 4, &p), kMalformed);
    EXPECT_EQ(vykOzmTicketParserGetParam(t.data(), t.size(), 10, &p), kMalformed);
    // p holds what the failed read of parameter 10 left.
    for (char c : p.data) ASSERT_EQ(c, 0) << "a failed read leaves the record cleared";
  }
}

// -- times and online id -----------------------------------------------------

TEST(TicketTimes, MillisecondsBecomeTicksSince0001) {
  VykRtcTick tick = 1;
  // Returns its pointer argument; 0 ms gives the fixed offset, and each millisecond adds 1000
  // ticks, so 1500 ms adds 1500000.
  EXPECT_EQ(vykOzmTicketParserOzmTime2VykRtcTick(&tick, 0), &tick);
  EXPECT_EQ(tick, 62135596800000000ULL);
  vykOzmTicketParserOzmTime2VykRtcTick(&tick, 1500);
  EXPECT_EQ(tick, 62135596800000000ULL + 1500000ULL);

  for (int major : {2, 3, 4}) {
    TicketLayout s = layout(major, major == 2 ? 1 : 0);
    const Bytes t = buildTicket(s);
    VykRtcTick issued = 0, expires = 0;
    ASSERT_EQ(vykOzmTicketParserGetIssuedTime(t.data(), t.size(), &issued), 0);
    ASSERT_EQ(vykOzmTicketParserGetExpireTime(t.data(), t.size(), &expires), 0);
    // Issued and expiry times follow the same rule: milliseconds times 1000 plus the offset.
    EXPECT_EQ(issued, uint64_t(s.issued) * 1000 + 62135596800000000ULL);
    EXPECT_EQ(expires, uint64_t(s.expires) * 1000 + 62135596800000000ULL);
  }
}

TEST(TicketOnlineId, SixteenBytesAndAZeroLastThreeUntouched) {
  TicketLayout s = layout(4, 0);
  // Written padded to 32 bytes; the parser keeps the first 16, puts a zero at index 16 and leaves
  // bytes 17-19 at the 0x77 fill.
  s.onlineId = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";  // longer than an online id
  const Bytes t = buildTicket(s);
  VykOzmOnlineId id;
  std::memset(&id, 0x77, sizeof id);
  ASSERT_EQ(vykOzmTicketParserGetOnlineId(t.data(), t.size(), &id), 0);
  EXPECT_EQ(std::string(id.data), "ABCDEFGHIJKLMNOP");
  EXPECT_EQ(id.data[16], 0);
  for (int i = 17; i < 20; ++i) EXPECT_EQ(uint8_t(id.data[i]), 0x77);
}

// -- entitlements ------------------------------------------------------------

std::vector<std::string> idList(const Bytes& t, int32_t* count) {
  // Reads at most 8 ids into a zeroed array; strnlen with 32 handles a 32-byte id with no
  // terminator, and a negative count skips the loop and is returned through count.
  VykOzmEntitlementId ids[8];
  std::memset(ids, 0, sizeof ids);
  *count = vykOzmTicketParserGetEntitlementIdList(t.data(), t.size(), ids, 8);
  std::vector<std::string> out;
  for (int32_t i = 0; i < *count && i < 8; ++i) out.emplace_back(ids[i].data, strnlen(ids[i].data, 32));
  return out;
}

TEST(TicketEntitlements, PackedRecordsOfEachShapeAreReadInOrder) {
  // Records of 22 (0x45), 30 (0x65) and 41 (0x00) bytes and two more: a
  // wrong size for any of them would misplace every later record.
  for (int major : {3, 4}) {
    SCOPED_TRACE(major);
    TicketLayout s = layout(major, 0);
    s.entitlements = fiveEntitlements();
    // Sizes follow from 1 flag byte + id + 8 per time, plus 8 for the two counters of kind 1:
    // 1+5+8+8 = 22, 1+5+8+8+8 = 30, 1+32+8 = 41.
    EXPECT_EQ(packed(s.entitlements[0]).size(), 22u);
    EXPECT_EQ(packed(s.entitlements[0])[0], 0x45);
    EXPECT_EQ(packed(s.entitlements[1]).size(), 30u);
    EXPECT_EQ(packed(s.entitlements[1])[0], 0x65);
    EXPECT_EQ(packed(s.entitlements[2]).size(), 41u);
    EXPECT_EQ(packed(s.entitlements[2])[0], 0x00);
    const Bytes t = buildTicket(s);
    int32_t count = 0;
    auto ids = idList(t, &count);
    ASSERT_EQ(count, 5);
    // The 5-byte and 1-byte ids come back as the prefix parameter, a dash and the short id, e.g.
    // "EP0001-AB123-AAAAA"; the 32-byte and 12-byte ids come back unchanged.
    EXPECT_EQ(ids[0], s.prefix + "-AAAAA");
    EXPECT_EQ(ids[1], s.prefix + "-BBBBB");
    EXPECT_EQ(ids[2], std::string(32, 'C'));
    EXPECT_EQ(ids[3], "DDDDDDDDDDDD");
    EXPECT_EQ(ids[4], s.prefix + "-E");

    struct Want {
      std::string id;
      int64_t first, second;
      int32_t kind;
      uint32_t c1, c2;
    } wants[] = {{s.prefix + "-AAAAA", 1000, 0, 1, 3, 4},
                 {s.prefix + "-BBBBB", 2000, 2500, 1, 5, 6},
                 {std::string(32, 'C'), 3000, 0, 0, 0, 0},
                 {"DDDDDDDDDDDD", 4000, 4500, 2, 0, 0},
                 {s.prefix + "-E", 5000, 0, 3, 0, 0}};
    for (const Want& w : wants) {
      SCOPED_TRACE(w.id);
      VykOzmEntitlement e;
      // Each listed id must also find its own record by exact search, with that record's times,
      // kind and counters.
      ASSERT_EQ(vykOzmTicketParserGetEntitlementById(t.data(), t.size(), w.id.c_str(), &e), 0);
      EXPECT_EQ(std::string(e.id.data, strnlen(e.id.data, 32)), w.id);
      EXPECT_EQ(e.firstTime, w.first);
      EXPECT_EQ(e.secondTime, w.second);
      EXPECT_EQ(e.kind, w.kind);
      EXPECT_EQ(e.firstCounter, w.c1);
      EXPECT_EQ(e.secondCounter, w.c2);
    }
  }
}

TEST(TicketEntitlements, ShortIdsTakeThePrefixWhileTheFullIdFits) {
  struct Row {
    size_t prefixLength, shortLength;
    bool fits;
  } rows[] = {{12, 5, true}, {22, 8, true}, {23, 8, false}, {30, 1, false}, {0, 1, true}};
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.prefixLength << " + " << r.shortLength);
    TicketLayout s = layout(3, 0);
    s.prefix = std::string(r.prefixLength, 'p');
    s.entitlements = {{std::string(r.shortLength, 'z'), 1, false, 0, 0, 0, 0}};
    const Bytes t = buildTicket(s);
    int32_t count = 0;
    auto ids = idList(t, &count);
    if (!r.fits) {
      // A full id that does not fit makes the whole list malformed; no cut id is returned.
      EXPECT_EQ(count, kMalformed);
      continue;
    }
    ASSERT_EQ(count, 1);
    EXPECT_EQ(ids[0], s.prefix + "-" + std::string(r.shortLength, 'z'));
    EXPECT_EQ(ids[0].size(), r.prefixLength + 1 + r.shortLength);
  }
}

TEST(TicketEntitlements, CapacityLimitsWritesNotTheCount) {
  for (int major : {2, 3, 4}) {
    SCOPED_TRACE(major);
    TicketLayout s = layout(major, major == 2 ? 1 : 0);
    s.entitlements = fiveEntitlements();
    const Bytes t = buildTicket(s);
    VykOzmEntitlementId ids[3];
    std::memset(ids, 0x66, sizeof ids);
    // Capacity 2: the answer is still all 5, ids 0 and 1 are written and ids[2] keeps its 0x66
    // fill.
    EXPECT_EQ(vykOzmTicketParserGetEntitlementIdList(t.data(), t.size(), ids, 2), 5);
    EXPECT_NE(ids[1].data[0], 0x66);
    for (char c : ids[2].data) ASSERT_EQ(c, 0x66);
    // A null array with any capacity only counts.
    EXPECT_EQ(vykOzmTicketParserGetEntitlementIdList(t.data(), t.size(), nullptr, 99), 5);
  }
  TicketLayout none = layout(3, 0);
  const Bytes t = buildTicket(none);
  // A ticket with no entitlements answers 0, not an error.
  EXPECT_EQ(vykOzmTicketParserGetEntitlementIdList(t.data(), t.size(), nullptr, 0), 0);
}

TEST(TicketEntitlements, PrefixAndExactSearch) {
  for (int major : {2, 3, 4}) {
    SCOPED_TRACE(major);
    TicketLayout s = layout(major, major == 2 ? 1 : 0);
    s.entitlements = {{"ABCDE", 1, false, 0, 0, 0, 0},
                      {std::string(32, 'L'), 2, false, 0, 0, 0, 0},
                      {"ABCDEFGHIJKLMNOPQR", 3, false, 0, 0, 0, 0}};
    // For 3.0 and 4.0 the short "ABCDE" becomes 12 + 1 + 5 = 18 characters; 2.1 keeps "ABCDE" as
    // the full id.
    const std::string full = major == 2 ? "ABCDE" : s.prefix + "-ABCDE";  // 18 characters
    if (major == 2) s.entitlements[0].id = full;
    ASSERT_EQ(full.size(), major == 2 ? 5u : 18u);
    const Bytes t = buildTicket(s);
    // Drops the last 3 characters: "EP0001-AB123-AB" for 3.0 and 4.0, "AB" for 2.1.
    const std::string cut = full.substr(0, full.size() - 3);
    VykOzmEntitlement e;
    std::memset(&e, 0x55, sizeof e);
    // In 2.1 "AB" also begins the third id; the first record in list order is returned, firstTime
    // 1.
    ASSERT_EQ(vykOzmTicketParserGetEntitlementByIdPrefix(t.data(), t.size(), cut.c_str(), &e), 0);
    EXPECT_EQ(e.firstTime, 1);
    EXPECT_EQ(std::string(e.id.data, strnlen(e.id.data, 32)), full);
    std::memset(&e, 0x55, sizeof e);
    // An exact search needs the whole id; on kNotFound every byte of e is zero again.
    EXPECT_EQ(vykOzmTicketParserGetEntitlementById(t.data(), t.size(), cut.c_str(), &e), kNotFound);
    for (size_t i = 0; i < sizeof e; ++i) ASSERT_EQ(reinterpret_cast<uint8_t*>(&e)[i], 0);
    // A 32-byte id without terminator is found by an exact search.
    const std::string longId(32, 'L');
    ASSERT_EQ(vykOzmTicketParserGetEntitlementById(t.data(), t.size(), longId.c_str(), &e), 0);
    EXPECT_EQ(e.firstTime, 2);
    EXPECT_EQ(std::string(e.id.data, 32), longId);
    // Neither side is read past its length: a longer text matches nothing.
    EXPECT_EQ(vykOzmTicketParserGetEntitlementByIdPrefix(t.data(), t.size(), (full + "X").c_str(), &e),
              kNotFound);
    const std::string tooLong(major == 2 ? 256 : 33, 'L');
    // An id of 33 bytes for 3.0 and 4.0, or 256 for 2.1, is refused as invalid instead of
    // searched.
    EXPECT_EQ(vykOzmTicketParserGetEntitlementById(t.data(), t.size(), tooLong.c_str(), &e), kInvalid);
    // A null output is accepted: the answer alone tells whether the id is present.
    EXPECT_EQ(vykOzmTicketParserGetEntitlementById(t.data(), t.size(), full.c_str(), nullptr), 0);
  }
}

// -- mini ticket -------------------------------------------------------------

TEST(TicketMini, LengthFirstThenTheBody) {
  TicketLayout s = layout(4, 0);
  s.miniTicket = std::string(300, 'm');
  const Bytes t = buildTicket(s);
  size_t size = 0;
  // With a null buffer only size is set, here 300; the second call copies that many bytes and sets
  // the size again.
  ASSERT_EQ(vykOzmTicketParserGetMiniTicket(t.data(), t.size(), nullptr, &size), 0);
  ASSERT_EQ(size, 300u);
  std::vector<char> buffer(size);
  size_t again = 0;
  ASSERT_EQ(vykOzmTicketParserGetMiniTicket(t.data(), t.size(), buffer.data(), &again), 0);
  EXPECT_EQ(again, size);
  EXPECT_EQ(std::string(buffer.begin(), buffer.end()), s.miniTicket);

  const Bytes v30 = buildTicket(layout(3, 0));
  // A 3.0 ticket has no mini ticket and answers kVersion.
  EXPECT_EQ(vykOzmTicketParserGetMiniTicket(v30.data(), v30.size(), nullptr, &size), kVersion);
}

// -- cut and forged tickets --------------------------------------------------

// Every operation on the ticket; each answer must be one of `allowed`.
void readEverything(const uint8_t* d, size_t n, const std::set<int32_t>& allowed) {
  // Only negative answers are checked against allowed; a parameter the version lacks is skipped
  // before this.
  auto check = [&](int32_t r, const char* what) {
    if (r >= 0) return;
    EXPECT_TRUE(allowed.count(r)) << what << " answered " << std::hex << uint32_t(r) << " at length "
                                  << std::dec << n;
  };
  VykOzmTicketParam p;
  for (int id : {0, 2, 3, 5, 8, 9, 10, 11, 13, 14}) {
    int32_t r = vykOzmTicketParserGetParam(d, n, id, &p);
    if (r == code(0x8055a502)) continue;  // not offered by the version
    check(r, "param");
  }
  VykOzmEntitlementId ids[4];
  check(vykOzmTicketParserGetEntitlementIdList(d, n, ids, 4), "list");
  VykOzmEntitlement e;
  check(vykOzmTicketParserGetEntitlementByIdPrefix(d, n, "E", &e), "prefix");
  check(vykOzmTicketParserGetEntitlementById(d, n, std::string(32, 'C').c_str(), &e), "exact");
  size_t size = 0;
  int32_t r = vykOzmTicketParserGetMiniTicket(d, n, nullptr, &size);
  if (r == 0) {
    // A reported mini ticket never exceeds the bytes given; the buffer gets one spare byte.
    EXPECT_LE(size, n);
    std::vector<uint8_t> buffer(size + 1);
    EXPECT_EQ(vykOzmTicketParserGetMiniTicket(d, n, buffer.data(), &size), 0);
  } else if (!(r == kVersion && (d[0] >> 4) < 4)) {
    check(r, "mini");
  }
}

// One ticket per version with the five records; 2.1 ids become "full-" plus the id, e.g.
// "full-AAAAA".
std::vector<Bytes> fixtures() {
  std::vector<Bytes> out;
  for (int major : {2, 3, 4}) {
    TicketLayout s = layout(major, major == 2 ? 1 : 0);
    s.entitlements = fiveEntitlements();
    if (major == 2) {
      for (auto& e : s.entitlements) e.id = "full-" + e.id;
    }
    out.push_back(buildTicket(s));
  }
  return out;
}

TEST(TicketHostile, EveryTruncationIsMalformedOrAValue) {
  for (const Bytes& t : fixtures()) {
    SCOPED_TRACE(testing::Message() << "version byte " << int(t[0]));
    // Every length from the 4 header bytes up to one short of the whole ticket, each in a buffer
    // of exactly that length.
    for (size_t n = 4; n < t.size(); ++n) {
      Exact cut(t, n);
      // A cut between two entitlements leaves fewer of them: not found.
      readEverything(cut.data.get(), cut.size, {kMalformed, kNotFound});
      // Stops at the first failure instead of repeating it for every later length.
      if (testing::Test::HasFailure()) return;
    }
  }
}

TEST(TicketHostile, RandomByteFlipsAnswerCodesWithinTheLength) {
  // Fixed seed, so the same forgeries repeat between runs.
  std::mt19937 rng(52);
  for (const Bytes& t : fixtures()) {
    for (int round = 0; round < 3000; ++round) {
      Bytes f = t;
      const int flips = 1 + int(rng() % 4);
      // 1 to 4 bytes after the header are XORed with 1..255, so each chosen byte really changes
      // and the version bytes stay intact.
      for (int i = 0; i < flips; ++i) f[4 + rng() % (f.size() - 4)] ^= uint8_t(1 + rng() % 255);
      // Every 7th round also cuts the forgery to a length from 4 up to one short of its size.
      if (round % 7 == 0) f.resize(4 + rng() % (f.size() - 4));
      Exact forged(f, f.size());
      readEverything(forged.data.get(), forged.size, {kMalformed, kNotFound, kParamId});
      if (testing::Test::HasFailure()) return;
    }
  }
}

TEST(TicketHostile, LengthsInHeadersBeyondTheTicket) {
  // A body length of 0xffffffff in a 4.0 wide header, and a container
  // claiming more than it holds, never lead the walk outside the bytes.
  TicketLayout s = layout(4, 0);
  s.entitlements = fiveEntitlements();
  Bytes t = buildTicket(s);
  // Offsets: 4 header bytes + 2 type bytes = 6 for the outer element, then + 4 length bytes + 2
  // type bytes = 12 for the 0x3000 container.
  for (size_t at : {size_t{6}, size_t{12}}) {  // 0x0000 and 0x3000 length fields
    Bytes f = t;
    for (int i = 0; i < 4; ++i) f[at + i] = 0xff;
    Exact forged(f, f.size());
    readEverything(forged.data.get(), forged.size, {kMalformed, kNotFound});
  }
}

TEST(TicketConcurrency, TwoThreadsReadTheSameTicket) {
  TicketLayout s = layout(4, 0);
  s.entitlements = fiveEntitlements();
  const Bytes t = buildTicket(s);
  // Each reader runs 500 rounds on the same const bytes and counts any failed expiry read, or list
  // count other than 5, in its own counter.
  auto reader = [&t](int32_t* failures) {
    for (int i = 0; i < 500; ++i) {
      VykRtcTick tick = 0;
      VykOzmEntitlementId ids[5];
      if (vykOzmTicketParserGetExpireTime(t.data(), t.size(), &tick) != 0) ++*failures;
      if (vykOzmTicketParserGetEntitlementIdList(t.data(), t.size(), ids, 5) != 5) ++*failures;
    }
  };
  int32_t a = 0, b = 0;
  std::thread other(reader, &b);
  reader(&a);
  other.join();
  // Both counters are read only after the join.
  EXPECT_EQ(a + b, 0);
}

}  // namespace
}  // namespace vyk::test::ticket
