// The status storage against a forged REST endpoint over HTTPS, through
// the storage's own items: a status posted with or without its media file
// (OAuth-signed), the endpoint's closing reply read, and the uploaded
// item's properties asked for.  An answer is 0 or a negative code and
// nothing is left on the storage layer's allocator.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "abstract_storage/twitter/twitter_storage.h"
#include "storage_peer.h"

namespace {

using namespace AbstractStorage;

vyk::fuzz::StoragePeer* gPeer;

String S(const std::string& s) { return vyk::fuzz::StoragePeer::string(s); }

void post(bool media) {
  std::shared_ptr<Item> item;
  if (gPeer->storage().GetItem(S("twitter:/me"), &item) != 0 || !item || item->GetType() != ITEM_TYPE_FOLDER) return;
  std::shared_ptr<Content> content;
  if (std::static_pointer_cast<Folder>(item)->NewContent(S(""), &content) != 0) return;
  const std::string bytes(media ? 48 : 0, 'p');
  Metadata m =
      vyk::fuzz::StoragePeer::upload({{"oauth10_consumer_key", "xvz1evFS4wEEPTGEFPHBog"},
                                      {"oauth10_consumer_secret", "kAcSOqF21Fu85e7zjz7ZN2U4ZRhfV3WpwPAoE3Z7kBw"},
                                      {"oauth10_token", "370773112-GmHxMAgYyLbNEtIKZeRNFsMKPR9EyMZeS9weJAEb"},
                                      {"oauth10_token_secret", "LswwdoUaIvS8ltyTt5jkRh4J50vUPVVHtR2YPi5kE"},
                                      {"description", "Hello Ladies + Gentlemen"},
                                      {"filename", "a.jpg"},
                                      {"content_type", "image/jpeg"}},
                                     bytes.size());
  content->SetMetadata(&m);
  Metadata out;
  content->ParseMetadata(nullptr, &out);
  if (content->Open(0x201, 0) != 0) return;
  int32_t count = 0;
  if (!bytes.empty() && content->Write(bytes.data(), static_cast<int32_t>(bytes.size()), &count) != 0) return;
  if (content->Close() > 0) std::abort();
  Metadata after;
  content->ParseMetadata(nullptr, &after);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gPeer = new vyk::fuzz::StoragePeer(SERVICE_TYPE_TWITTER, "twitter:", "VYK_TWITTER_API_HOST");
  return 0;
}

// Byte 0: the reply's pieces; byte 1: bit 0 a media file with the status;
// the rest: the reply.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  gPeer->answer(data[0], std::string(reinterpret_cast<const char*>(data + 2), size - 2));
  const long live = gPeer->live();
  post((data[1] & 1) != 0);
  if (gPeer->live() != live) std::abort();
  return 0;
}
