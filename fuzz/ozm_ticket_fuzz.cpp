// Service tickets from the online service: every read of the parser over
// forged bytes, held in a buffer of exactly their length.  Counting the
// entitlements with and without a list gives the same number, no more ids
// than the capacity are written, and a mini ticket fits in the ticket.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "ozm/libsrc/ozm_common/ozmext/ticket/ozm_ticket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<uint8_t[]> t(new uint8_t[size ? size : 1]);
  if (size != 0) std::memcpy(t.get(), data, size);
  VykOzmTicketParam p;
  for (int id = 0; id <= 14; ++id) vykOzmTicketParserGetParam(t.get(), size, id, &p);
  VykRtcTick tick;
  vykOzmTicketParserGetIssuedTime(t.get(), size, &tick);
  vykOzmTicketParserGetExpireTime(t.get(), size, &tick);
  VykOzmOnlineId oid;
  vykOzmTicketParserGetOnlineId(t.get(), size, &oid);

  VykOzmEntitlementId ids[4];
  std::memset(ids, 0xee, sizeof ids);
  const int32_t counted = vykOzmTicketParserGetEntitlementIdList(t.get(), size, nullptr, 0);
  const int32_t listed = vykOzmTicketParserGetEntitlementIdList(t.get(), size, ids, 3);
  if (counted != listed) std::abort();
  for (char c : ids[3].data) {
    if (static_cast<uint8_t>(c) != 0xee) std::abort();
  }
  VykOzmEntitlement e;
  for (int i = 0; i < 3 && i < listed; ++i) {
    char text[33] = {};
    std::memcpy(text, ids[i].data, 32);
    // An id the list gives is found again, unless it holds a zero byte
    // inside (then the search text is shorter) or repeats an earlier one.
    const int32_t r = vykOzmTicketParserGetEntitlementById(t.get(), size, text, &e);
    if (r != 0 && r != static_cast<int32_t>(0x8055a503u) && r != static_cast<int32_t>(0x80550603u)) {
      std::abort();
    }
    vykOzmTicketParserGetEntitlementByIdPrefix(t.get(), size, text, &e);
  }
  vykOzmTicketParserGetEntitlementByIdPrefix(t.get(), size, "", &e);

  size_t mini = 0;
  if (vykOzmTicketParserGetMiniTicket(t.get(), size, nullptr, &mini) == 0) {
    if (mini > size) std::abort();
    std::vector<uint8_t> buffer(mini + 1);
    size_t again = 0;
    if (vykOzmTicketParserGetMiniTicket(t.get(), size, buffer.data(), &again) != 0 || again != mini) {
      std::abort();
    }
  }
  return 0;
}
