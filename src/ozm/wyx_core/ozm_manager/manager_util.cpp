// The manager's small utilities: a user id to and from its messaging
// address, the scope lists of its token requests, and the system-message
// entries, which have nothing to do on this console.
#include <cstring>

#include "ozm/wyx_core/ozm_manager/manager_core.h"
#include "ozm/wyx_core/ozm_manager/ozm_result.h"

using namespace vyk::ozm;

namespace {

constexpr const char* kJaqScopes[] = {
    "kelpar:account_link_user_link_account",
    "kelpar:activity_feed_get_feed_privacy",
    "kelpar:activity_feed_submit_feed_story",
    "kelpar:account_link_user_get_account_id_by_socialnetwork_id",
    "kelpar:account_link_user_get_access_token",
    "morvel:user_update_account",
    "kelpar:activity_feed_set_feed_privacy",
    "morvel:user_lookup_account",
    "kelpar:activity_feed_get_news_feed",
    "morvel:user_get_addresses",
    "kelpar:commerce_native",
    "morvel:user_update_tosua",
    "morvel:user_get_account",
    "openid",
    "morvel:user_update_addresses",
    "kelpar:commerce_container",
    "morvel:user_get_devices",
    "morvel:user_get_communicationPreferences",
    "morvel:user_update_communicationPreferences",
};
static_assert(sizeof kJaqScopes / sizeof kJaqScopes[0] == 19);

constexpr char kXomScope[] = "wyx:xom";

// Appends text behind the terminated text in the buffer, as much as fits
// with a terminator.
void append(char* buffer, size_t size, const char* text) {
  const size_t used = strnlen(buffer, size);
  if (used + 1 >= size) return;
  size_t n = std::strlen(text);
  if (n > size - used - 1) n = size - used - 1;
  std::memcpy(buffer + used, text, n);
  buffer[used + n] = '\0';
}

}  // namespace

int32_t vykOzmManagerUtilConvertOzmIdToJid(const VykOzmId* ozmId, char* text, size_t size) {
  if (ozmId == nullptr || text == nullptr) return kManagerErrorInvalidArgument;
  size_t workSize = 0;
  if (vykOzmUtilOzmIdToJid(nullptr, ozmId, nullptr, 0, &workSize) < 0 || workSize == 0)
    return kManagerErrorInvalidArgument;
  char* work = static_cast<char*>(_vykOzmManagerDefaultMallocImpl(workSize));
  if (work == nullptr) return kManagerErrorOutOfMemory;
  VykOzmJid jid{};
  int32_t ret = vykOzmUtilOzmIdToJid(&jid, ozmId, work, workSize, &workSize);
  if (ret < 0) {
    _vykOzmManagerDefaultFreeImpl(work);
    return ret;
  }
  size_t length = 0;
  if (vykOzmUtilSerializeJid(&jid, nullptr, 0, &length) < 0) {
    _vykOzmManagerDefaultFreeImpl(work);
    return kManagerErrorOutOfMemory;
  }
  if (size < length) {
    _vykOzmManagerDefaultFreeImpl(work);
    return kManagerErrorInvalidArgument;
  }
  ret = vykOzmUtilSerializeJid(&jid, text, length, &length);
  _vykOzmManagerDefaultFreeImpl(work);
  return ret < 0 ? kManagerErrorInvalidArgument : ret;
}

int32_t vykOzmManagerUtilConvertJidToOzmId(const char* text, VykOzmId* ozmId) {
  if (text == nullptr || ozmId == nullptr) return kManagerErrorInvalidArgument;
  size_t workSize = 0;
  if (vykOzmUtilParseJid(nullptr, text, nullptr, 0, &workSize) < 0 || workSize == 0)
    return kManagerErrorInvalidArgument;
  char* work = static_cast<char*>(_vykOzmManagerDefaultMallocImpl(workSize));
  if (work == nullptr) return kManagerErrorOutOfMemory;
  VykOzmJid jid{};
  if (vykOzmUtilParseJid(&jid, text, work, workSize, &workSize) < 0) {
    _vykOzmManagerDefaultFreeImpl(work);
    return kManagerErrorInvalidArgument;
  }
  const int32_t ret = vykOzmUtilJidToOzmId(ozmId, &jid);
  _vykOzmManagerDefaultFreeImpl(work);
  return ret < 0 ? kManagerErrorInvalidArgument : ret;
}

int32_t vykOzmManagerUtilGetJaqScopeList(char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return 0;
  std::memset(buffer, 0, size);
  bool first = true;
  for (const char* scope : kJaqScopes) {
    if (!first) append(buffer, size, ",");
    append(buffer, size, scope);
    first = false;
  }
  return 0;
}

int32_t vykOzmManagerUtilGetJaqXomScopeList(char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return 0;
  std::memset(buffer, 0, size);
  append(buffer, size, kXomScope);
  return 0;
}

int32_t vykOzmManagerUtilSystemMessage() { return 0; }

int32_t vykOzmManagerUtilSystemMessageWithUserId() { return 0; }
