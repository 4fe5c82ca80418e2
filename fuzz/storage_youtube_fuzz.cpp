// The video storage against a forged resumable-upload endpoint over
// HTTPS, through the storage's own items: an upload (the session's
// location from the first reply, the video sent there, the closing reply
// read) and a resumed upload (the status query's reply and its Range,
// then the rest sent and the closing reply read).  A resume never
// restarts before the first byte or past the video's end, an answer is 0
// or a negative code, and nothing is left on the storage layer's
// allocator.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "abstract_storage/youtube/youtube_storage.h"
#include "storage_peer.h"

namespace {

using namespace AbstractStorage;

vyk::fuzz::StoragePeer* gPeer;
constexpr uint64_t kSize = 40;

String S(const std::string& s) { return vyk::fuzz::StoragePeer::string(s); }

std::shared_ptr<Content> newContent(bool resumed) {
  std::shared_ptr<Item> item;
  if (gPeer->storage().GetItem(S("youtube:/me"), &item) != 0 || !item || item->GetType() != ITEM_TYPE_FOLDER)
    return nullptr;
  std::shared_ptr<Content> content;
  if (std::static_pointer_cast<Folder>(item)->NewContent(S(""), &content) != 0) return nullptr;
  Metadata m = vyk::fuzz::StoragePeer::upload({{"access_token", "ya29.token"},
                                              {"title", "Trip"},
                                              {"description", "At the sea"},
                                              {"yt:categoryid", "22"},
                                              {"yt:keyword", "sea"},
                                              {"content_type", "video/mp4"}},
                                             kSize);
  if (resumed) {
    Item::set_meta(m, S("content_length"), kSize);
    Item::set_meta(m, S("upload_location"), S("https://localhost:4443/upload/videos?upload_id=abc"));
  }
  content->SetMetadata(&m);
  return content;
}

void finish(Content& content, uint64_t from) {
  const std::string bytes(kSize - from, 'v');
  int32_t count = 0;
  if (!bytes.empty() && content.Write(bytes.data(), static_cast<int32_t>(bytes.size()), &count) != 0) return;
  if (content.Close() > 0) std::abort();
  Metadata out;
  content.ParseMetadata(nullptr, &out);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gPeer = new vyk::fuzz::StoragePeer(SERVICE_TYPE_YOUTUBE, "youtube:", "VYK_YOUTUBE_UPLOAD_HOST");
  return 0;
}

// Byte 0: the replies' pieces; byte 1: bit 0 a resumed upload; the rest:
// the replies, cut at "\n#next#\n".
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  gPeer->answer(data[0], std::string(reinterpret_cast<const char*>(data + 2), size - 2));
  const long live = gPeer->live();
  {
    const bool resumed = (data[1] & 1) != 0;
    std::shared_ptr<Content> content = newContent(resumed);
    if (content && !resumed && content->Open(0x201, 0) == 0) finish(*content, 0);
    int64_t position = -1;
    if (content && resumed && content->SeekByte(0, kSeekCur, &position) == 0) {
      if (position < 0 || static_cast<uint64_t>(position) > kSize) std::abort();
      finish(*content, static_cast<uint64_t>(position));
    }
  }
  if (gPeer->live() != live) std::abort();
  return 0;
}
