// Service tickets: a version byte pair and a flat walk of big-endian
// type-length elements.  Containers are entered by stepping over their
// header only, so a walk sees every element of the ticket in order.  Each
// header and body is checked against the caller's length before it is read.
#include <algorithm>
#include <cstring>

#include "ozm/libsrc/ozm_common/ozmext/ozm_result.h"
#include "ozm/libsrc/ozm_common/ozmext/ticket/ozm_ticket.h"

namespace {

using namespace vyk::ozm;

// Internal answer of a walk that ran off the end between two elements.
constexpr int32_t kWalkEnd = 1;

// Element type codes read from the first two header bytes. Bodies and entitlements are open
// containers that the walk enters. The packed list, date and mini ticket are closed and are read
// or skipped whole, like the plain values.
constexpr uint16_t kTypeU32 = 1;
constexpr uint16_t kTypeU64 = 2;
constexpr uint16_t kTypeText = 4;
constexpr uint16_t kTypeTime = 7;
constexpr uint16_t kTypeBinary = 8;
constexpr uint16_t kTypeBody = 0x3000;
constexpr uint16_t kTypeEntitlement = 0x3001;
constexpr uint16_t kTypePackedList = 0x3010;
constexpr uint16_t kTypeDate = 0x3011;
constexpr uint16_t kTypeMiniTicket = 0x3012;

// kIdBytes is the 32-byte width of an entitlement id. kValueMax is the most text or binary kept in
// a VykOzmTicketParam, which leaves its last byte for the terminating zero.
constexpr size_t kIdBytes = sizeof(VykOzmEntitlementId);
constexpr size_t kValueMax = 255;

// Walk state of one call.
struct TkHandle {
  // The caller's bytes, never copied. `length` bounds every read, and `offset` is where the next
  // header starts, which is 4 (just past the version bytes) after openTicket.
  const uint8_t* data;
  size_t length;
  size_t offset;
  // The high nibble of the first byte. The minor version is byte 1 and is only checked in
  // openTicket.
  uint32_t major;
  bool wideHeaders;  // version 4.0: 32-bit lengths for the three big types
};

// Big-endian readers. Callers must already have checked that 2, 4 or 8 bytes lie inside the
// ticket.
uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}
uint64_t be64(const uint8_t* p) { return static_cast<uint64_t>(be32(p)) << 32 | be32(p + 4); }

// True for elements whose children follow the header: type 0, and any type with a non-zero top
// nibble except those equal to 0x3010 under mask 0xF010. E.g. 0x3000 and 0x3001 are open, while
// 0x3010, 0x3011 and 0x3012 are closed.
bool isOpenContainer(uint16_t type) {
  if (type == 0) return true;
  if ((type & 0xF000) == 0) return false;
  return (type & 0xF010) != 0x3010;
}

// A decoded header. `header` is its own size (4, or 6 when wide), and `body` is the length it
// announces, not yet checked against the ticket.
struct Tlv {
  uint16_t type;
  size_t header;
  size_t body;
};

// The header at the offset; a header that does not fit is malformed.
int32_t tkGetTLV(const TkHandle& h, Tlv* tlv) {
  // The first test keeps the subtraction from wrapping once offset has moved past the end. Four
  // bytes are needed before the type can be read and the header width chosen.
  if (h.offset > h.length || h.length - h.offset < 4) return kTicketErrorMalformed;
  const uint8_t* p = h.data + h.offset;
  tlv->type = be16(p);
  // Only 4.0 tickets give types 0, body and packed list a 32-bit length. E.g. bytes 30 00 00 00 01
  // 00 announce a body of 256 bytes behind a 6-byte header.
  const bool wide = h.wideHeaders && (tlv->type == 0 || tlv->type == kTypeBody ||
                                      tlv->type == kTypePackedList);
  tlv->header = wide ? 6 : 4;
  // A wide header needs two more bytes, checked now that its size is known.
  if (h.length - h.offset < tlv->header) return kTicketErrorMalformed;
  tlv->body = wide ? be32(p + 2) : be16(p + 2);
  return 0;
}

// Relies on tkGetTLV having succeeded, so offset plus header is within length and the subtraction
// cannot wrap. Comparing instead of adding means a huge announced length cannot overflow.
bool bodyInside(const TkHandle& h, const Tlv& tlv) {
  return h.length - h.offset - tlv.header >= tlv.body;
}

// Reads one value element at the offset into `param` (when given) and
// moves past it: its type, or malformed.  A number shorter than its width
// is malformed rather than read from the bytes that follow it.
int32_t tkReadAtom(TkHandle& h, VykOzmTicketParam* param, const uint8_t** body = nullptr,
                   size_t* bodyLength = nullptr) {
  Tlv tlv{};
  int32_t r = tkGetTLV(h, &tlv);
  if (r < 0) return r;
  // An open container has no single value, so meeting one where a value is expected is malformed,
  // as is a body reaching past the end.
  if (isOpenContainer(tlv.type) || !bodyInside(h, tlv)) return kTicketErrorMalformed;
  const uint8_t* b = h.data + h.offset + tlv.header;
  VykOzmTicketParam value;
  // Zeroed first so a copied text always ends in a zero and types without a value yield all zero.
  std::memset(&value, 0, sizeof value);
  switch (tlv.type) {
    case kTypeU32:
      // Only the first 4 bytes are used. A longer body is accepted and skipped whole.
      if (tlv.body < 4) return kTicketErrorMalformed;
      value.i32 = static_cast<int32_t>(be32(b));
      break;
    case kTypeU64:
    case kTypeTime:
      if (tlv.body < 8) return kTicketErrorMalformed;
      value.i64 = static_cast<int64_t>(be64(b));
      break;
    case kTypeText:
    case kTypeBinary: {
      // E.g. a 300-byte binary keeps its first 255 bytes, with the last byte of `data` staying
      // zero. The offset still moves past all 300.
      const size_t n = std::min(tlv.body, kValueMax);
      std::memcpy(value.data, b, n);
      break;
    }
    case kTypeDate:
      if (tlv.body < 4) return kTicketErrorMalformed;
      value.date.year = be16(b);
      value.date.mon = b[2];
      value.date.day = b[3];
      break;
    // Closed types without a value, such as the packed list or mini ticket, are still stepped over
    // and reported by their type.
    default:
      break;
  }
  // Reached only after every check has passed, so a failed read leaves `param` as it was.
  if (param != nullptr) *param = value;
  if (body != nullptr) *body = b;
  if (bodyLength != nullptr) *bodyLength = tlv.body;
  h.offset += tlv.header + tlv.body;
  // The type is between 0 and 0xFFFF, which keeps it apart from the negative error codes that
  // callers test with r < 0.
  return tlv.type;
}

// Walks on to the next element of type `wanted`: stops at its header, or
// with `stepOver` just past it (past its header only when it is a
// container, which is how a container is entered).  kWalkEnd at the end.
int32_t tkSeekTag(TkHandle& h, uint16_t wanted, bool stepOver) {
  // Open containers are entered by skipping only their header, so the children of bodies and
  // entitlements are met in the same flat walk. Closed elements are bounds-checked and skipped
  // whole.
  for (;;) {
    // Ending exactly between two elements is the normal end. A partial header is malformed
    // instead, via tkGetTLV.
    if (h.offset >= h.length) return kWalkEnd;
    Tlv tlv{};
    int32_t r = tkGetTLV(h, &tlv);
    if (r < 0) return r;
    // Without stepOver the offset stays on the match, so the caller can read the header itself.
    if (tlv.type == wanted && !stepOver) return 0;
    if (isOpenContainer(tlv.type)) {
      h.offset += tlv.header;
    } else {
      if (!bodyInside(h, tlv)) return kTicketErrorMalformed;
      h.offset += tlv.header + tlv.body;
    }
    // With stepOver the offset is now past the matched container header or past the whole matched
    // element.
    if (tlv.type == wanted) return 0;
  }
}

// For elements a ticket must hold: running out becomes malformed, and all other results pass
// through.
int32_t seekRequired(TkHandle& h, uint16_t wanted, bool stepOver) {
  int32_t r = tkSeekTag(h, wanted, stepOver);
  return r == kWalkEnd ? kTicketErrorMalformed : r;
}

struct ParamSlot {
  int32_t id;
  uint16_t type;
};
// The body's parameters in the order they are stored.
constexpr ParamSlot kV21Order[] = {{0, kTypeBinary}, {1, kTypeU32},    {2, kTypeTime},
                                   {3, kTypeTime},   {4, kTypeU64},    {5, kTypeText},
                                   {6, kTypeBinary}, {7, kTypeText},   {8, kTypeBinary},
                                   {9, kTypeU32},    {10, kTypeTime}};
// 3.0 and 4.0 store parameter 11, a date, between parameters 8 and 9, so their search goes by slot
// id rather than by position.
constexpr ParamSlot kV30Order[] = {{0, kTypeBinary}, {1, kTypeU32},    {2, kTypeTime},
                                   {3, kTypeTime},   {4, kTypeU64},    {5, kTypeText},
                                   {6, kTypeBinary}, {7, kTypeText},   {8, kTypeBinary},
                                   {11, kTypeDate},  {9, kTypeU32},    {10, kTypeTime}};
// The two extra 4.0 parameters are the next two binary elements after wherever the body walk
// stopped.
constexpr ParamSlot kV40Tail[] = {{13, kTypeBinary}, {14, kTypeBinary}};

// Reads the first id+1 values in order and checks each type, each read overwriting `param`. E.g.
// id 3 reads binary, u32, time, time and leaves the fourth value.
int32_t getTicketParamV21(TkHandle& h, int32_t id, VykOzmTicketParam* param) {
  // Negative ids were refused in implGetParam. An id of 11 is offered for 2.1 but has no slot, so
  // it ends here.
  if (id > 10) return kTicketErrorInvalidParamId;
  // Entering the body container leaves the offset on its first child.
  int32_t r = seekRequired(h, kTypeBody, true);
  if (r < 0) return r;
  for (int32_t i = 0; i <= id; ++i) {
    r = tkReadAtom(h, param);
    if (r < 0) return r;
    if (r != kV21Order[i].type) return kTicketErrorMalformed;
  }
  return 0;
}

// Stops at the slot with the wanted id, after type-checking every slot before it.
int32_t getTicketParamV30(TkHandle& h, int32_t id, VykOzmTicketParam* param) {
  int32_t r = seekRequired(h, kTypeBody, true);
  if (r < 0) return r;
  for (const ParamSlot& slot : kV30Order) {
    r = tkReadAtom(h, param);
    if (r < 0) return r;
    if (r != slot.type) return kTicketErrorMalformed;
    if (slot.id == id) return 0;
  }
  return kTicketErrorInvalidParamId;
}

// A 4.0 body may end early. Parameters after that point are not found in it, and the search goes
// on to the two tail binaries, ending as an invalid id.
int32_t getTicketParamV40(TkHandle& h, int32_t id, VykOzmTicketParam* param) {
  int32_t r = seekRequired(h, kTypeBody, true);
  if (r < 0) return r;
  for (const ParamSlot& slot : kV30Order) {
    r = tkReadAtom(h, param);
    if (r < 0) return r;
    if (r == slot.type) {
      if (slot.id == id) return 0;
      continue;
    }
    if (r == kTypePackedList) break;  // a body with fewer parameters
    return kTicketErrorMalformed;
  }
  // The packed list, if that is what ended the body, was already stepped over by tkReadAtom. The
  // offset is left on the next binary, so the loop below reads it as parameter 13.
  r = seekRequired(h, kTypeBinary, false);
  if (r < 0) return r;
  for (const ParamSlot& slot : kV40Tail) {
    r = tkReadAtom(h, param);
    if (r < 0) return r;
    if (r != slot.type) return kTicketErrorMalformed;
    if (slot.id == id) return 0;
  }
  return kTicketErrorInvalidParamId;
}

using ParamHandler = int32_t (*)(TkHandle&, int32_t, VykOzmTicketParam*);

// One packed entitlement record, its id completed.
struct PackedRecord {
  // Up to 32 bytes of id, zero-padded. It ends in a zero only when shorter than 32 bytes.
  char id[kIdBytes];
  size_t idLength;  // up to the first zero, at most 32
  int64_t firstTime;
  int64_t secondTime;
  int32_t kind;
  uint32_t firstCounter;
  uint32_t secondCounter;
};

// Reads the record at p (avail bytes left in the list): its size, or malformed.
int32_t readPacked(const uint8_t* p, size_t avail, const char* prefix, size_t prefixLength,
                   PackedRecord* rec, size_t* used) {
  // A record is one flag byte, the id, an 8-byte first time, an 8-byte second time when flag bit
  // 0x20 is set, and two 4-byte counters when kind is 1.
  if (avail < 1) return kTicketErrorMalformed;
  const uint8_t flags = p[0];
  // The low five bits give the id length, with 0 meaning 32 bytes. The top two bits give kind 0 to
  // 3.
  size_t idLength = flags & 0x1f;
  if (idLength == 0) idLength = kIdBytes;
  const bool hasSecond = (flags & 0x20) != 0;
  const int32_t kind = flags >> 6;
  // E.g. flags 0x65 give a 5-byte id, a second time and kind 1, so the record is 1+5+8+8+8 = 30
  // bytes.
  const size_t size = 1 + idLength + 8 + (hasSecond ? 8 : 0) + (kind == 1 ? 8 : 0);
  // The whole record must fit before anything is read, so the reads below stay inside the list.
  if (avail < size) return kTicketErrorMalformed;
  // Zeroed so absent times and counters stay 0 and the id is zero-padded.
  std::memset(rec, 0, sizeof *rec);
  const uint8_t* id = p + 1;
  // Ids of at most 8 bytes are stored short: the full id is the prefix, a '-', then the stored
  // bytes. E.g. prefix "ABC" and stored "x1" give "ABC-x1".
  if (idLength <= 8) {
    // The +2 leaves room for the '-' and a final zero. A 25-byte prefix with a 5-byte id needs 32
    // and fits, while with a 6-byte id it needs 33 and is malformed.
    if (prefixLength + idLength + 2 > kIdBytes) return kTicketErrorMalformed;
    std::memcpy(rec->id, prefix, prefixLength);
    rec->id[prefixLength] = '-';
    std::memcpy(rec->id + prefixLength + 1, id, idLength);
  } else {
    std::memcpy(rec->id, id, idLength);
  }
  // strnlen stops at the first zero, so matching uses only the part of an id before any zero byte.
  rec->idLength = strnlen(rec->id, kIdBytes);
  const uint8_t* q = id + idLength;
  rec->firstTime = static_cast<int64_t>(be64(q));
  q += 8;
  if (hasSecond) {
    rec->secondTime = static_cast<int64_t>(be64(q));
    q += 8;
  }
  rec->kind = kind;
  if (kind == 1) {
    rec->firstCounter = be32(q);
    rec->secondCounter = be32(q + 4);
  }
  *used = size;
  return 0;
}

// The packed list of a 3.0 or 4.0 ticket: the id prefix and the list body.
struct PackedList {
  // Parameter 8, zero-terminated by tkReadAtom, which is put in front of short ids.
  VykOzmTicketParam prefix;
  size_t prefixLength;
  const uint8_t* body;
  size_t bodyLength;
};

// The version's parameter handler leaves the offset at an arbitrary point, possibly past the
// packed list. The walk therefore restarts just past the version bytes and seeks the list from
// there.
int32_t findPackedList(TkHandle& h, ParamHandler paramHandler, PackedList* list) {
  int32_t r = paramHandler(h, kVykOzmTicketParamEntitlementPrefix, &list->prefix);
  if (r < 0) return r;
  list->prefixLength = strnlen(list->prefix.data, kValueMax);
  h.offset = 4;
  r = seekRequired(h, kTypePackedList, false);
  if (r < 0) return r;
  Tlv tlv{};
  r = tkGetTLV(h, &tlv);
  if (r < 0) return r;
  // The list body is bounds-checked once here, so records are then checked only against
  // bodyLength.
  if (!bodyInside(h, tlv)) return kTicketErrorMalformed;
  list->body = h.data + h.offset + tlv.header;
  list->bodyLength = tlv.body;
  return 0;
}

// Calls `each` for every record in order until it answers non-zero; the
// number of records, or malformed.
template <typename Each>
int32_t forEachPacked(const PackedList& list, Each each) {
  // An empty list body gives 0 records. A bad record anywhere before the callback stops fails the
  // whole call.
  int32_t count = 0;
  for (size_t at = 0; at < list.bodyLength;) {
    PackedRecord rec;
    size_t used = 0;
    int32_t r = readPacked(list.body + at, list.bodyLength - at, list.prefix.data,
                           list.prefixLength, &rec, &used);
    if (r < 0) return r;
    // The callback gets the record's 0-based index. A stop returns that index, which is the number
    // of records before it.
    if (each(rec, count)) return count;
    at += used;
    // Saturating keeps the count a valid non-negative int32_t.
    if (count < INT32_MAX) ++count;
  }
  return count;
}

// A 2.1 ticket holds each entitlement as its own container, whose first value must be its binary
// id. Ids past `capacity` are still counted, so capacity 0 or a null list gives the number needed.
int32_t getEntitlementIdListV21(TkHandle& h, VykOzmEntitlementId* out, size_t capacity) {
  int32_t count = 0;
  for (;;) {
    int32_t r = tkSeekTag(h, kTypeEntitlement, true);
    if (r == kWalkEnd) return count;
    if (r < 0) return r;
    VykOzmTicketParam id;
    r = tkReadAtom(h, &id);
    if (r < 0) return r;
    if (r != kTypeBinary) return kTicketErrorMalformed;
    if (out != nullptr && static_cast<size_t>(count) < capacity) {
      // Copies 32 of the parameter's bytes, so an id of 32 bytes or more is cut with no zero, as
      // VykOzmEntitlementId allows.
      std::memcpy(out[count].data, id.data, kIdBytes);
    }
    if (count < INT32_MAX) ++count;
  }
}

// Same contract as the 2.1 list: every record is counted, and the first `capacity` ids are written
// in list order.
int32_t packedIdList(TkHandle& h, ParamHandler paramHandler, VykOzmEntitlementId* out,
                     size_t capacity) {
  PackedList list;
  int32_t r = findPackedList(h, paramHandler, &list);
  if (r < 0) return r;
  return forEachPacked(list, [&](const PackedRecord& rec, int32_t index) {
    if (out != nullptr && static_cast<size_t>(index) < capacity) {
      std::memcpy(out[index].data, rec.id, kIdBytes);
    }
    return false;
  });
}

int32_t getEntitlementIdListV30(TkHandle& h, VykOzmEntitlementId* out, size_t capacity) {
  return packedIdList(h, getTicketParamV30, out, capacity);
}
int32_t getEntitlementIdListV40(TkHandle& h, VykOzmEntitlementId* out, size_t capacity) {
  return packedIdList(h, getTicketParamV40, out, capacity);
}

// An id of `idLength` bytes against a candidate of `candidateLength` bytes.
bool idMatches(const char* id, size_t idLength, const char* candidate, size_t candidateLength,
               bool prefix) {
  // A prefix must be no longer than the candidate and equal its first bytes. E.g. "AB" matches
  // "ABC-1" as a prefix but not exactly. An empty prefix matches the first entitlement.
  if (prefix ? idLength > candidateLength : idLength != candidateLength) return false;
  return std::memcmp(id, candidate, idLength) == 0;
}

struct Search {
  const char* id;
  // Measured by strnlen in implGetEntitlementById and already checked against the version's
  // idLimit.
  size_t idLength;
  bool prefix;
};

// Tries each entitlement container in turn. A non-matching one is left just after its id, and the
// next seek skips its remaining values.
int32_t getEntitlementByIdV21(TkHandle& h, const Search& s, VykOzmEntitlement* ent) {
  for (;;) {
    int32_t r = tkSeekTag(h, kTypeEntitlement, true);
    if (r == kWalkEnd) return kTicketErrorEntitlementNotFound;
    if (r < 0) return r;
    VykOzmTicketParam v;
    r = tkReadAtom(h, &v);
    if (r < 0) return r;
    if (r != kTypeBinary) return kTicketErrorMalformed;
    if (!idMatches(s.id, s.idLength, v.data, strnlen(v.data, kValueMax), s.prefix)) continue;
    // The matched entitlement's own id, which for a prefix search is longer than the search text.
    std::memcpy(ent->id.data, v.data, kIdBytes);
    // After the id come the first time, the second time, the kind, and only for kind 1 the two
    // counters.
    const uint16_t order[] = {kTypeTime, kTypeTime, kTypeU32, kTypeU32, kTypeU32};
    for (size_t i = 0; i < 5; ++i) {
      // The kind was stored at step 2, so for any other kind the counters are not read and stay
      // zero.
      if (i == 3 && ent->kind != 1) break;
      r = tkReadAtom(h, &v);
      if (r < 0) return r;
      if (r != order[i]) return kTicketErrorMalformed;
      switch (i) {
        case 0: ent->firstTime = v.i64; break;
        case 1: ent->secondTime = v.i64; break;
        case 2: ent->kind = v.i32; break;
        case 3: ent->firstCounter = static_cast<uint32_t>(v.i32); break;
        default: ent->secondCounter = static_cast<uint32_t>(v.i32); break;
      }
    }
    return 0;
  }
}

int32_t packedById(TkHandle& h, ParamHandler paramHandler, const Search& s,
                   VykOzmEntitlement* ent) {
  PackedList list;
  int32_t r = findPackedList(h, paramHandler, &list);
  if (r < 0) return r;
  bool found = false;
  // Stops at the first matching record in list order.
  r = forEachPacked(list, [&](const PackedRecord& rec, int32_t) {
    if (!idMatches(s.id, s.idLength, rec.id, rec.idLength, s.prefix)) return false;
    // The entitlement's own id, also for a prefix search.
    std::memcpy(ent->id.data, rec.id, kIdBytes);
    ent->firstTime = rec.firstTime;
    ent->secondTime = rec.secondTime;
    ent->kind = rec.kind;
    ent->firstCounter = rec.firstCounter;
    ent->secondCounter = rec.secondCounter;
    found = true;
    return true;
  });
  if (r < 0) return r;
  return found ? 0 : kTicketErrorEntitlementNotFound;
}

int32_t getEntitlementByIdV30(TkHandle& h, const Search& s, VykOzmEntitlement* ent) {
  return packedById(h, getTicketParamV30, s, ent);
}
int32_t getEntitlementByIdV40(TkHandle& h, const Search& s, VykOzmEntitlement* ent) {
  return packedById(h, getTicketParamV40, s, ent);
}

// The supported versions and their handlers, matched exactly.
struct VersionRow {
  uint32_t major;
  uint32_t minor;
  ParamHandler param;
  int32_t (*idList)(TkHandle&, VykOzmEntitlementId*, size_t);
  int32_t (*byId)(TkHandle&, const Search&, VykOzmEntitlement*);
  size_t idLimit;  // longest id text a search accepts
};
// 2.1 searches accept up to 255 bytes, as much as a stored 2.1 id keeps. Packed ids are at most 32
// bytes, so longer text could never match there and is refused up front.
constexpr VersionRow kVersions[] = {
    {2, 1, getTicketParamV21, getEntitlementIdListV21, getEntitlementByIdV21, kValueMax},
    {3, 0, getTicketParamV30, getEntitlementIdListV30, getEntitlementByIdV30, kIdBytes},
    {4, 0, getTicketParamV40, getEntitlementIdListV40, getEntitlementByIdV40, kIdBytes},
};

// The walk state and version row of a ticket of at least 4 bytes.
int32_t openTicket(const void* ticket, size_t length, TkHandle* h, const VersionRow** row) {
  // The version byte pair must be present: byte 0's high nibble is the major version and byte 1
  // the minor.
  if (ticket == nullptr || length < 4) return kManagerErrorInvalidArgument;
  const auto* data = static_cast<const uint8_t*>(ticket);
  *h = TkHandle{data, length, 4, static_cast<uint32_t>(data[0] >> 4), false};
  h->wideHeaders = h->major >= 4;
  for (const VersionRow& r : kVersions) {
    // Exact match, so e.g. 3.1 or 2.0 answers unsupported.
    if (r.major == h->major && r.minor == data[1]) {
      *row = &r;
      return 0;
    }
  }
  return kTicketErrorUnsupportedVersion;
}

int32_t implGetParam(const void* ticket, size_t length, int32_t id, VykOzmTicketParam* param) {
  if (ticket == nullptr || param == nullptr) return kManagerErrorInvalidArgument;
  // Cleared first so every failure, including a bad ticket or id, leaves an all-zero value.
  std::memset(param, 0, sizeof *param);
  TkHandle h{};
  const VersionRow* row = nullptr;
  int32_t r = openTicket(ticket, length, &h, &row);
  if (r < 0) return r;
  // Majors above 3 also offer the tail parameters 13 and 14. Id 12 is never offered.
  const bool offered = h.major > 3 ? (id >= 0 && id <= 11) || id == 13 || id == 14
                                   : id >= 0 && id <= 11;
  if (!offered) return kTicketErrorInvalidParamId;
  r = row->param(h, id, param);
  // The 2.1 and ordered readers overwrite `param` with each slot they pass, so a failure part-way
  // is cleared again.
  if (r < 0) std::memset(param, 0, sizeof *param);
  return r;
}

int32_t implGetEntitlementById(const void* ticket, size_t length, const char* id,
                               VykOzmEntitlement* out, bool prefix) {
  // Past this check, `out` receives the zeroed entitlement on every failure, including a null id.
  if (ticket == nullptr) return kManagerErrorInvalidArgument;
  VykOzmEntitlement ent;
  std::memset(&ent, 0, sizeof ent);
  int32_t r = kManagerErrorInvalidArgument;
  TkHandle h{};
  const VersionRow* row = nullptr;
  if (id != nullptr) r = openTicket(ticket, length, &h, &row);
  if (r == 0) {
    // Counting stops at 256 bytes, which already exceeds every idLimit, so a long string is not
    // scanned to its end.
    const size_t idLength = strnlen(id, kValueMax + 1);
    r = idLength > row->idLimit ? kManagerErrorInvalidArgument
                                : row->byId(h, Search{id, idLength, prefix}, &ent);
  }
  if (out != nullptr) *out = ent;
  return r;
}

// Parameters 2 and 3 hold 64-bit times, read as milliseconds since 1970 and converted to RTC
// ticks.
int32_t readTime(const void* ticket, size_t length, int32_t id, VykRtcTick* tick) {
  if (tick == nullptr) return kManagerErrorInvalidArgument;
  VykOzmTicketParam param;
  int32_t r = implGetParam(ticket, length, id, &param);
  if (r < 0) return r;
  vykOzmTicketParserOzmTime2VykRtcTick(tick, param.i64);
  return 0;
}

}  // namespace

int32_t vykOzmTicketParserGetParam(const void* ticket, size_t length, int32_t paramId,
                                   VykOzmTicketParam* param) {
  return implGetParam(ticket, length, paramId, param);
}

int32_t vykOzmTicketParserGetIssuedTime(const void* ticket, size_t length, VykRtcTick* tick) {
  return readTime(ticket, length, kVykOzmTicketParamIssuedDate, tick);
}

int32_t vykOzmTicketParserGetExpireTime(const void* ticket, size_t length, VykRtcTick* tick) {
  return readTime(ticket, length, kVykOzmTicketParamExpireDate, tick);
}

int32_t vykOzmTicketParserGetOnlineId(const void* ticket, size_t length, VykOzmOnlineId* onlineId) {
  if (onlineId == nullptr) return kManagerErrorInvalidArgument;
  VykOzmTicketParam param;
  int32_t r = implGetParam(ticket, length, kVykOzmTicketParamOnlineId, &param);
  if (r < 0) return r;
  // The text parameter is zeroed past its stored bytes, so a shorter online id arrives
  // zero-padded.
  std::memcpy(onlineId->data, param.data, kVykOzmOnlineIdChars);
  onlineId->data[kVykOzmOnlineIdChars] = '\0';
  return 0;
}

VykRtcTick* vykOzmTicketParserOzmTime2VykRtcTick(VykRtcTick* tick, int64_t milliseconds) {
  // Milliseconds times 1000 are microseconds counted from the 1970 tick. E.g. 1000 ms becomes
  // kVykRtcTick1970 + 1000000.
  if (tick != nullptr) *tick = static_cast<uint64_t>(milliseconds) * 1000u + kVykRtcTick1970;
  return tick;
}

int32_t vykOzmTicketParserGetEntitlementIdList(const void* ticket, size_t length,
                                               VykOzmEntitlementId* list, size_t capacity) {
  TkHandle h{};
  const VersionRow* row = nullptr;
  int32_t r = openTicket(ticket, length, &h, &row);
  if (r < 0) return r;
  // The handler walks from just past the version bytes, where openTicket left the offset.
  return row->idList(h, list, capacity);
}

int32_t vykOzmTicketParserGetEntitlementById(const void* ticket, size_t length, const char* id,
                                             VykOzmEntitlement* entitlement) {
  return implGetEntitlementById(ticket, length, id, entitlement, false);
}

int32_t vykOzmTicketParserGetEntitlementByIdPrefix(const void* ticket, size_t length,
                                                   const char* idPrefix,
                                                   VykOzmEntitlement* entitlement) {
  return implGetEntitlementById(ticket, length, idPrefix, entitlement, true);
}

int32_t vykOzmTicketParserGetMiniTicket(const void* ticket, size_t length, void* buffer,
                                        size_t* size) {
  if (ticket == nullptr || length < 4) return kManagerErrorInvalidArgument;
  const auto* data = static_cast<const uint8_t*>(ticket);
  // Only the major version is checked, so any minor of major 4 or above is walked with wide
  // headers.
  TkHandle h{data, length, 4, static_cast<uint32_t>(data[0] >> 4), true};
  if (h.major < 4) return kTicketErrorUnsupportedVersion;
  // The first mini ticket element met in the flat walk is used. tkReadAtom then checks that its
  // body lies inside the ticket.
  int32_t r = seekRequired(h, kTypeMiniTicket, false);
  if (r < 0) return r;
  const uint8_t* body = nullptr;
  size_t bodyLength = 0;
  r = tkReadAtom(h, nullptr, &body, &bodyLength);
  if (r < 0) return r;
  if (buffer != nullptr) std::memcpy(buffer, body, bodyLength);
  if (size != nullptr) *size = bodyLength;
  return 0;
}
