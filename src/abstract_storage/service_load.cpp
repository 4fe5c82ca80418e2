// The services built into the layer, by type.
#include "abstract_storage/facebook/facebook_storage.h"
#include "abstract_storage/local/local_storage.h"
#include "abstract_storage/twitter/twitter_storage.h"
#include "abstract_storage/youtube/youtube_storage.h"

namespace AbstractStorage {

// Returns null both for a type outside the four listed and when nothrow new fails, so a null
// result alone does not tell the two apart.
Service* Service::Load(ServiceType type) {
  switch (type) {
    case SERVICE_TYPE_LOCAL:
      return new (std::nothrow) LocalService;
    case SERVICE_TYPE_FACEBOOK:
      return new (std::nothrow) FacebookService;
    case SERVICE_TYPE_YOUTUBE:
      return new (std::nothrow) YoutubeService;
    case SERVICE_TYPE_TWITTER:
      return new (std::nothrow) TwitterService;
    default:
      return nullptr;
  }
}

}  // namespace AbstractStorage
