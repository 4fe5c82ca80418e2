// The social storage against a forged Graph endpoint over HTTPS, through
// the storage's own items: an object read (folder or content), a folder's
// listings and the items they name, its properties, an album created, and
// a photo upload's closing reply.  The replies come in turn from the
// input.  Every item a listing or a reply names has a plain id as its last
// path part (ids become later request paths), an answer is 0 or a
// negative code, and nothing is left on the storage layer's allocator.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "abstract_storage/facebook/facebook_storage.h"
#include "storage_peer.h"

namespace {

using namespace AbstractStorage;

vyk::fuzz::StoragePeer* gPeer;
constexpr const char* kToken = "EAAtok_1";

String S(const std::string& s) { return vyk::fuzz::StoragePeer::string(s); }

void token(Item& item) {
  Metadata m;
  Item::set_meta(m, S("access_token"), S(kToken));
  item.SetMetadata(&m);
}

// The part a path the layer made from a reply adds to its parent's (a
// folder's with its "/").
void plainLast(const String& path, const String& parent) {
  if (path.size() <= parent.size() || path.compare(0, parent.size(), parent) != 0) std::abort();
  String id = path.substr(parent.size());
  if (id.back() == '/') id.pop_back();
  if (!facebookIdValid(id)) std::abort();
}

void browse(const char* path) {
  std::shared_ptr<Item> item;
  if (gPeer->storage().GetItem(S(path), &item) != 0 || !item) return;
  token(*item);
  Metadata out;
  item->ParseMetadata(nullptr, &out);
  if (item->GetType() != ITEM_TYPE_FOLDER) return;
  auto folder = std::static_pointer_cast<Folder>(item);
  if (folder->Open(ITEM_TYPE_FOLDER) != 0) return;
  std::shared_ptr<Item> child;
  for (int i = 0; i < 64 && folder->NextItem(&child) == 0; ++i) plainLast(child->GetPathName(), folder->GetPathName());
  folder->Close();
}

// The user's folder, read from the first reply; null when that is refused.
std::shared_ptr<Folder> me() {
  std::shared_ptr<Item> item;
  if (gPeer->storage().GetItem(S("facebook:/me/"), &item) != 0 || !item || item->GetType() != ITEM_TYPE_FOLDER)
    return nullptr;
  return std::static_pointer_cast<Folder>(item);
}

void album() {
  std::shared_ptr<Folder> folder = me();
  std::shared_ptr<Folder> created;
  if (!folder || folder->NewFolder(S("album"), &created) != 0) return;
  Metadata m;
  Item::set_meta(m, S("access_token"), S(kToken));
  Item::set_meta(m, S("title"), S("Trip"));
  created->SetMetadata(&m);
  const String before = created->GetPathName();
  if (created->Open(ITEM_TYPE_FOLDER) == 0) plainLast(created->GetPathName(), before);
  created->Close();
}

void upload() {
  std::shared_ptr<Folder> folder = me();
  std::shared_ptr<Content> content;
  if (!folder || folder->NewContent(S(""), &content) != 0) return;
  const std::string bytes(64, 'j');
  Metadata m = vyk::fuzz::StoragePeer::upload({{"access_token", kToken},
                                              {"title", "Trip"},
                                              {"description", "At the sea"},
                                              {"filename", "a.jpg"},
                                              {"content_type", "image/jpeg"}},
                                             bytes.size());
  content->SetMetadata(&m);
  if (content->Open(0x201, 0) != 0) return;
  int32_t count = 0;
  if (content->Write(bytes.data(), static_cast<int32_t>(bytes.size()), &count) != 0) return;
  const String before = content->GetPathName();
  if (content->Close() == 0) plainLast(content->GetPathName(), before);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gPeer = new vyk::fuzz::StoragePeer(SERVICE_TYPE_FACEBOOK, "facebook:", "VYK_FACEBOOK_GRAPH_HOST");
  setenv("VYK_FACEBOOK_VIDEO_HOST", "localhost:4443", 1);
  Metadata m;
  Item::set_meta(m, S("access_token"), S(kToken));
  gPeer->storage().SetMetadata(&m);
  return 0;
}

// Byte 0: the replies' pieces; byte 1: the operation (0 a folder read and
// listed, 1 a content read, 2 an album created, 3 a photo upload); the
// rest: the replies, cut at "\n#next#\n".
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  gPeer->answer(data[0], std::string(reinterpret_cast<const char*>(data + 2), size - 2));
  const long live = gPeer->live();
  switch (data[1] & 3) {
    case 0: browse("facebook:/me/4711"); break;
    case 1: browse("facebook:/me/4711/1234"); break;
    case 2: album(); break;
    default: upload(); break;
  }
  if (gPeer->live() != live) std::abort();
  return 0;
}
