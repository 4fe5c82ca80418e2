// The system client's scope list, in a file of its own so that a program
// may supply its own.
#include <cstring>

#include "ozm/wyx_core/ozm_manager/manager_core.h"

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
