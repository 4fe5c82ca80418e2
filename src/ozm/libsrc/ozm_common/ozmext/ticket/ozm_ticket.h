// Service ticket parser: reads single values, the entitlement list, one
// entitlement and the mini ticket out of the online service's binary
// tickets (versions 2.1, 3.0 and 4.0) without copying them.  Every call
// walks the caller's bytes from the start and never reads past the given
// length; codes are in ozm_result.h (a cut or forged ticket answers
// kTicketErrorMalformed).
#pragma once

#include <cstddef>
#include <cstdint>

#include "ozm/libsrc/ozm_common/ozmext/util/ozm_util.h"
#include "platform/vyk_rtc.h"

// One value: numbers in host order, texts and binaries cut to 255 bytes and
// followed by a zero, a date as year, month and day.
union VykOzmTicketParam {
  int32_t i32;
  int64_t i64;
  char data[256];
  struct {
    uint16_t year;
    uint8_t mon;
    uint8_t day;
  } date;
};
static_assert(sizeof(VykOzmTicketParam) == 256);

// An entitlement id: up to 32 bytes, zero-terminated when shorter.  Readers
// use at most 32 bytes.
struct VykOzmEntitlementId {
  char data[32];
};
static_assert(sizeof(VykOzmEntitlementId) == 32);

struct VykOzmEntitlement {
  VykOzmEntitlementId id;
  int64_t firstTime;   // milliseconds since 1970
  int64_t secondTime;  // 0 when the ticket holds none
  int32_t kind;
  uint32_t firstCounter;   // both 0 unless kind is 1
  uint32_t secondCounter;
  uint8_t reserved[4];
};
static_assert(sizeof(VykOzmEntitlement) == 64);

// Parameter ids with a meaning here.
constexpr int32_t kVykOzmTicketParamIssuedDate = 2;
constexpr int32_t kVykOzmTicketParamExpireDate = 3;
constexpr int32_t kVykOzmTicketParamOnlineId = 5;
constexpr int32_t kVykOzmTicketParamEntitlementPrefix = 8;

int32_t vykOzmTicketParserGetParam(const void* ticket, size_t length, int32_t paramId,
                                   VykOzmTicketParam* param);
int32_t vykOzmTicketParserGetIssuedTime(const void* ticket, size_t length, VykRtcTick* tick);
int32_t vykOzmTicketParserGetExpireTime(const void* ticket, size_t length, VykRtcTick* tick);
// The first 16 bytes of the online id and a zero; the last three bytes of
// `onlineId` are left as they were.
int32_t vykOzmTicketParserGetOnlineId(const void* ticket, size_t length, VykOzmOnlineId* onlineId);
VykRtcTick* vykOzmTicketParserOzmTime2VykRtcTick(VykRtcTick* tick, int64_t milliseconds);

// The number of entitlements in the ticket; at most `capacity` ids are
// written to `list` (a null list only counts).
int32_t vykOzmTicketParserGetEntitlementIdList(const void* ticket, size_t length,
                                               VykOzmEntitlementId* list, size_t capacity);
// Exact and prefix search by id text; `entitlement` (when given) is written
// whatever the result, all zero on failure.
int32_t vykOzmTicketParserGetEntitlementById(const void* ticket, size_t length, const char* id,
                                             VykOzmEntitlement* entitlement);
int32_t vykOzmTicketParserGetEntitlementByIdPrefix(const void* ticket, size_t length,
                                                   const char* idPrefix,
                                                   VykOzmEntitlement* entitlement);
// Version 4.0 only: the mini ticket's body is copied to `buffer` (when
// given; it must hold *size bytes as learnt from a call with a null buffer)
// and its length stored in `size` (when given).
int32_t vykOzmTicketParserGetMiniTicket(const void* ticket, size_t length, void* buffer,
                                        size_t* size);
