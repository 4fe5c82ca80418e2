/*
 * Wraps a fixed-size VykOzmOnlineId record in a value type whose constructors, assignment and
 * Clear move the raw bytes of m_id with memset, memcpy or memmove, treating no field of the record
 * specially. Emptiness and every equality operator compare through vykOzmCmpOnlineId, and the
 * mixed operators let a wrapper and a bare record be compared either way round. The two
 * GetOzmOnlineId overloads ask the manager for the online id of a user's id and store it in a bare
 * record or in a wrapper.
 */
#include <cstring>

#include "ozm/libsrc/ozm_common/ozmext/http/ozm_http.h"
#include "ozm/libsrc/ozm_common/ozmext/ozm_result.h"
#include "ozm/wyx_core/ozm_manager/wyx_core.h"

namespace vyk::ozm {

OzmOnlineId::OzmOnlineId() { std::memset(&m_id, 0, sizeof m_id); }

OzmOnlineId::OzmOnlineId(const OzmOnlineId& other) : Object() {
  std::memcpy(&m_id, &other.m_id, sizeof m_id);
}

OzmOnlineId::OzmOnlineId(const VykOzmOnlineId& record) { std::memcpy(&m_id, &record, sizeof m_id); }

OzmOnlineId& OzmOnlineId::operator=(const OzmOnlineId& other) {
  std::memmove(&m_id, &other.m_id, sizeof m_id);
  return *this;
}

void OzmOnlineId::Clear() { std::memset(&m_id, 0, sizeof m_id); }

bool OzmOnlineId::IsEmpty() const {
  VykOzmOnlineId empty{};
  return vykOzmCmpOnlineId(&m_id, &empty) == 0;
}

int32_t OzmOnlineId::SetOzmOnlineIdStr(const char* text) {
  if (text == nullptr) return kObjectErrorInvalidArgument;
  const size_t length = std::strlen(text);
  // A text of exactly kVykOzmOnlineIdChars characters is still accepted, and its terminator goes
  // to data[length].
  if (length > kVykOzmOnlineIdChars) return kObjectErrorInvalidArgument;
  std::memcpy(m_id.data, text, length);
  m_id.data[length] = '\0';
  return 0;
}

int32_t OzmOnlineId::GetOzmOnlineId(const User& user, VykOzmOnlineId* out) {
  if (out == nullptr) return kObjectErrorInvalidArgument;
  int32_t ret = vykOzmManagerIntGetOnlineId(user.GetUserId(), out);
  // Any positive answer from the manager becomes 0, while zero and negative answers pass through
  // unchanged.
  return ret > 0 ? 0 : ret;
}

int32_t OzmOnlineId::GetOzmOnlineId(const User& user, OzmOnlineId* out) {
  if (out == nullptr) return kObjectErrorInvalidArgument;
  VykOzmOnlineId scratch{};
  int32_t ret = vykOzmManagerIntGetOnlineId(user.GetUserId(), &scratch);
  // Only a negative answer fails here; on 0 or more the scratch record is copied into out and 0 is
  // returned.
  if (ret < 0) return ret;
  std::memcpy(&out->m_id, &scratch, sizeof scratch);
  return 0;
}

bool operator==(const OzmOnlineId& a, const OzmOnlineId& b) {
  return vykOzmCmpOnlineId(&a.Get(), &b.Get()) == 0;
}
bool operator!=(const OzmOnlineId& a, const OzmOnlineId& b) { return !(a == b); }
bool operator==(const OzmOnlineId& a, const VykOzmOnlineId& b) {
  return vykOzmCmpOnlineId(&a.Get(), &b) == 0;
}
bool operator!=(const OzmOnlineId& a, const VykOzmOnlineId& b) { return !(a == b); }
bool operator==(const VykOzmOnlineId& a, const OzmOnlineId& b) { return b == a; }
bool operator!=(const VykOzmOnlineId& a, const OzmOnlineId& b) { return !(b == a); }

}  // namespace vyk::ozm
