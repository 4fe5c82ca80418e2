// The social storage against fake Graph and video endpoints over TLS: the
// uploads in the upload action's call order, byte for byte; the folders,
// listings and album creation; object properties; and the answers to
// malformed, hostile or vanishing peers.
#include <malloc.h>

#include <cstdlib>
#include <thread>

#include "../https_test_peers.h"
#include "abstract_storage/facebook/facebook_storage.h"

namespace vyk::test::storage {
namespace {

// Environment variables naming the host of each endpoint. peer points one of them at its local
// server, and SetUp and TearDown unset both so no test inherits another test's endpoint.
constexpr const char* kGraphHost = "VYK_FACEBOOK_GRAPH_HOST";
constexpr const char* kVideoHost = "VYK_FACEBOOK_VIDEO_HOST";

// Allocator for the JSON library: plain malloc and free.
class MallocJson : public vyk::Json::MemAllocator {
 public:
  void* allocate(size_t size, void*) override { return std::malloc(size); }
  void deallocate(void* block, void*) override { std::free(block); }
};

// The storage layer's heap: live blocks, bytes now and at most.
class PeakAllocator : public MemAllocator {
 public:
  // Counts malloc_usable_size, which can exceed size, and deallocate subtracts the same amount, so
  // bytes returns to 0 once every block is freed. The compare-exchange loop raises peak only while
  // now is larger. On failure seen is reloaded, so a higher peak stored by another thread ends the
  // loop.
  void* allocate(size_t size, void*) override {
    void* p = std::malloc(size);
    if (p == nullptr) return nullptr;
    ++live;
    const long now = bytes += static_cast<long>(malloc_usable_size(p));
    for (long seen = peak.load(); now > seen && !peak.compare_exchange_weak(seen, now);) {
    }
    return p;
  }
  // A null block is ignored and leaves the counts as they are.
  void deallocate(void* p, void*) override {
    if (p == nullptr) return;
    --live;
    bytes -= static_cast<long>(malloc_usable_size(p));
    std::free(p);
  }
  std::atomic<long> live{0}, bytes{0}, peak{0};
};

// Builds a raw response with an exact Content-Length and Connection: close; reply(404, "{}") sends
// status 404 with Content-Length: 2.
std::string reply(int status, const std::string& body) {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}
std::string ok(const std::string& body) { return reply(200, body); }

// A captured request split into its parts.
struct Wire {
  std::string line, head, body;
  // Without a blank line, the whole capture is the head and the body is empty; the request line is
  // the head up to its first CRLF.
  explicit Wire(const std::string& raw) {
    const size_t end = raw.find("\r\n\r\n");
    head = raw.substr(0, end);
    body = end == std::string::npos ? "" : raw.substr(end + 4);
    line = head.substr(0, head.find("\r\n"));
  }
  std::string header(const std::string& name) const {
    const std::string key = "\r\n" + name + ": ";
    const size_t at = head.find(key);
    if (at == std::string::npos) return "<none>";
    const size_t from = at + key.size();
    return head.substr(from, head.find("\r\n", from) - from);
  }
};

// The expected upload body. Photos label the text field message and videos label it description.
// No CRLF follows the closing boundary. The fixed parts come to 185 bytes for a photo.
std::string multipart(bool video, const std::string& text, const std::string& file, const std::string& type,
                      const std::string& bytes) {
  return std::string("--AaB03x\r\n") + "Content-Disposition: form-data; name=\"" +
         (video ? "description" : "message") + "\"\r\n\r\n" + text + "\r\n--AaB03x\r\n" +
         "Content-Disposition: post-data; name=\"source\"; filename=\"" + file + "\"\r\n" + "Content-Type: " + type +
         "\r\nContent-Transfer-Encoding: binary\r\n\r\n" + bytes + "\r\n--AaB03x--";
}

// Deterministic bytes covering every value, zero included, so a byte-for-byte compare catches a
// body cut short at a zero byte; v[1000] is (31000 + 1) & 0xff = 25.
std::string bytesOf(size_t n) {
  std::string v(n, '\0');
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<char>((i * 31 + i / 977) & 0xff);
  return v;
}

class Facebook : public ::testing::Test {
 protected:
  void SetUp() override {
    vyk::Json::InitParameter param;
    param.allocator = &json_;
    ASSERT_EQ(jsonInit_.initialize(&param), 0);
    manager_ = StorageManager::GetInstance(&alloc_, nullptr);
    ASSERT_NE(manager_, nullptr);
    ASSERT_EQ(manager_->Initialize(), 0);
    ASSERT_EQ(manager_->Load(SERVICE_TYPE_FACEBOOK), 0);
    ASSERT_EQ(manager_->GetStorage(S("facebook:"), &storage_), 0);
    Metadata m;
    Item::set_meta(m, S("access_token"), S("EAAtok_1"));
    ASSERT_EQ(storage_->SetMetadata(&m), 0);
    // With both variables cleared, a test reaches a peer only after calling peer.
    unsetenv(kGraphHost);
    unsetenv(kVideoHost);
    // The network layer comes up with the first transaction: count after it.
    HttpTransaction warm;
    ASSERT_EQ(warm.Init(), 0);
    ASSERT_EQ(warm.Term(), 0);
    baseline_ = freeSlots();
  }
  // storage_ is released before the slot count. The manager is terminated and released before live
  // blocks are checked. So each check sees only what stayed behind after the layer's owners were
  // gone.
  void TearDown() override {
    unsetenv(kGraphHost);
    unsetenv(kVideoHost);
    storage_.reset();
    EXPECT_EQ(freeSlots(), baseline_) << "network pools, TLS or HTTP contexts left behind";
    EXPECT_EQ(manager_->Terminate(), 0);
    StorageManager::ReleaseInstance();
    EXPECT_EQ(alloc_.live.load(), 0);
    jsonInit_.terminate();
  }
  // The peer answers requests with answers in order and records what it receives. The returned
  // pointer keeps it running, so a test holds it for as long as requests may arrive. The variable
  // is set to localhost and the peer's port.
  std::unique_ptr<ScriptPeer> peer(const std::vector<std::string>& answers, const char* setting = kGraphHost) {
    auto p = std::make_unique<ScriptPeer>(https_.dir, https_.localhost, answers);
    setenv(setting, ("localhost:" + std::to_string(p->port())).c_str(), 1);
    return p;
  }
  // Returns null when the path is not a folder; the folder is given its own token metadata as
  // well.
  std::shared_ptr<Folder> folder(const std::string& path) {
    std::shared_ptr<Item> item;
    EXPECT_EQ(hex(storage_->GetItem(S(path), &item)), hex(0));
    if (!item || item->GetType() != ITEM_TYPE_FOLDER) return nullptr;
    auto f = std::static_pointer_cast<Folder>(item);
    Metadata m;
    Item::set_meta(m, S("access_token"), S("EAAtok_1"));
    EXPECT_EQ(f->SetMetadata(&m), 0);
    return f;
  }
  // The upload action's metadata, with fields replaced, added or dropped
  // (an empty value drops a text field).
  static std::shared_ptr<Content> newUpload(Folder& f, const std::string& type, int64_t size,
                                            const std::vector<std::pair<std::string, std::string>>& text = {}) {
    std::shared_ptr<Content> c;
    EXPECT_EQ(f.NewContent(S(""), &c), 0);
    std::map<std::string, std::string> fields = {{"access_token", "EAAtok_1"}, {"title", "Trip"},
                                                 {"description", "At the sea"}, {"filename", "a.jpg"},
                                                 {"content_type", type}};
    for (const auto& [k, v] : text) fields[k] = v;
    Metadata m;
    for (const auto& [k, v] : fields) {
      if (!v.empty() || k == "title") Item::set_meta(m, S(k), S(v));
    }
    vykMetadataReaderWriter::Value n;
    n.m_type = vykMetadataReaderWriter::TYPE_INTEGER;
    n.m_data.integer = size;
    m.setField("filesize", n);
    EXPECT_EQ(c->SetMetadata(&m), 0);
    return c;
  }
  // Writes in pieces of piece bytes and answers -2 on a short write: 200000 bytes in 65536-byte
  // pieces are three full writes and one of 3392.
  static int32_t writeAll(Content& c, const std::string& bytes, size_t piece = 65536) {
    for (size_t at = 0; at < bytes.size(); at += piece) {
      int32_t count = -1;
      const int32_t n = static_cast<int32_t>(std::min(piece, bytes.size() - at));
      const int32_t rc = c.Write(bytes.data() + at, n, &count);
      if (rc != 0) return rc;
      if (count != n) return -2;
    }
    return 0;
  }
  // content_length as the content reports it; in the photo test it reads 0 before Open and the
  // full body size after.
  static uint64_t contentLength(Content& c) {
    Metadata out;
    EXPECT_EQ(c.ParseMetadata(nullptr, &out), 0);
    vykMetadataReaderWriter::Value v;
    EXPECT_EQ(out.getValue("content_length", v), 0);
    return v.m_data.integer;
  }
  static std::string textOf(const Metadata& m, const std::string& key) {
    vykMetadataReaderWriter::Value v;
    if (m.getValue(key, v) != 0) return "<none>";
    if (v.m_type != vykMetadataReaderWriter::TYPE_STRING) return "#" + std::to_string(v.m_data.integer);
    return std::string(v.m_data.string, v.m_size);
  }

  // The allocators are declared before the objects that use them, and members are destroyed in
  // reverse order, so each allocator outlives its users.
  MallocJson json_;
  vyk::Json::Initializer jsonInit_;
  HttpsRoot https_;
  PeakAllocator alloc_;
  StorageManager* manager_ = nullptr;
  std::shared_ptr<Storage> storage_;
  FreeSlots baseline_;
};

// Each case scripts the folder lookup and then the upload reply, so got[1] is the upload request.
TEST_F(Facebook, PhotoUploadInTheActionsCallOrder) {
  struct Case {
    const char* folder;
    const char* object;  // the GetItem reply
    const char* line;
  };
  const Case cases[] = {
      {"facebook:/me/", R"({"id":"1","gender":"x"})", "POST /me/photos?access_token=EAAtok_1 HTTP/1.1"},
      {"facebook:/me/4711", R"({"can_upload":true})", "POST /4711/photos?access_token=EAAtok_1 HTTP/1.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    auto graph = peer({ok(c.object), ok(R"({"id":"98765_1"})")});
    auto f = folder(c.folder);
    ASSERT_TRUE(f);
    const std::string file = bytesOf(200000);
    auto content = newUpload(*f, "image/jpeg", static_cast<int64_t>(file.size()), {{"filename", "a.jpg"}});
    // Before Open the body size reads as 0; after Open it is the full multipart length.
    EXPECT_EQ(contentLength(*content), 0u);
    ASSERT_EQ(hex(content->Open(0x201, 0)), hex(0));
    const std::string expected = multipart(false, "At the sea", "a.jpg", "image/jpeg", file);
    EXPECT_EQ(contentLength(*content), expected.size());
    // 185 fixed bytes, plus text 10, file name 5, type 10, the file and the 12-byte closing
    // boundary: 200222 bytes for this file.
    EXPECT_EQ(expected.size(), 185u + 10 + 5 + 10 + file.size() + 12);
    ASSERT_EQ(writeAll(*content, file), 0);
    ASSERT_EQ(hex(content->Close()), hex(0));
    const std::string folderPath = T(f->GetPathName());
    // The finished upload takes the reply's id as its name, under the folder's path.
    EXPECT_EQ(T(content->GetPathName()), folderPath + "98765_1");
    EXPECT_EQ(T(content->GetName()), "98765_1");
    // Once uploaded, the content cannot be opened for another upload.
    EXPECT_EQ(hex(content->Open(0x201, 0)), hex(kErrorAlreadyDone));

    const auto got = graph->captured();
    ASSERT_EQ(got.size(), 2u);
    const Wire w(got[1]);
    EXPECT_EQ(w.line, c.line);
    EXPECT_EQ(w.header("Content-type"), "multipart/form-data, boundary=AaB03x");
    EXPECT_EQ(w.header("Content-Length"), std::to_string(expected.size()));
    EXPECT_TRUE(w.body == expected) << "body differs from the multipart layout";
  }
}

// Only the folder lookup goes to the Graph peer. The upload goes to the video peer at /me/videos,
// even from album 4711.
TEST_F(Facebook, VideoGoesToTheVideoEndpointWithItsTitle) {
  struct Case {
    const char* folder;
    const char* title;
    const char* privacy;
    const char* query;
  };
  // The title is percent-encoded with - . _ ~ kept as they are: space becomes %20, & becomes %26
  // and { becomes %7B. privacy is added only when set, while an empty title still sends title=.
  const Case cases[] = {
      {"facebook:/me/", "", "", "?access_token=EAAtok_1&title= HTTP/1.1"},
      {"facebook:/me/4711", "a-b.c_d~e", "", "?access_token=EAAtok_1&title=a-b.c_d~e HTTP/1.1"},
      {"facebook:/me/", "a b&c{", R"({"value":"SELF"})",
       "?access_token=EAAtok_1&title=a%20b%26c%7B&privacy=%7B%22value%22%3A%22SELF%22%7D HTTP/1.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    auto graph = peer({ok(R"({"can_upload":true,"gender":"x"})")});
    auto video = peer({ok(R"({"id":"777"})")}, kVideoHost);
    auto f = folder(c.folder);
    ASSERT_TRUE(f);
    const std::string file = bytesOf(70000);
    auto content = newUpload(*f, "video/mp4", static_cast<int64_t>(file.size()),
                             {{"title", c.title}, {"privacy", c.privacy}, {"filename", "clip.mp4"}});
    ASSERT_EQ(hex(content->Open(0x201, 0)), hex(0));
    // In 4096-byte pieces, 70000 bytes are 17 full writes and one of 368.
    ASSERT_EQ(writeAll(*content, file, 4096), 0);
    ASSERT_EQ(hex(content->Close()), hex(0));
    EXPECT_EQ(T(content->GetName()), "777");
    EXPECT_EQ(graph->captured().size(), 1u) << "only the folder lookup goes to the Graph endpoint";
    const auto got = video->captured();
    ASSERT_EQ(got.size(), 1u);
    const Wire w(got[0]);
    EXPECT_EQ(w.line, std::string("POST /me/videos") + c.query);
    EXPECT_TRUE(w.body == multipart(true, "At the sea", "clip.mp4", "video/mp4", file));
  }
}

// Refusals happen before anything is sent.
TEST_F(Facebook, UploadsRefusedBeforeAnyRequest) {
  struct Case {
    const char* what;
    const char* type;
    int64_t size;
    std::vector<std::pair<std::string, std::string>> text;
    int32_t flags;
    int32_t code;
  };
  // 0x201 joins flag 1 and flag 0x200, each of which is refused alone. A size of 2^31-1-200 plus
  // 222 bytes of multipart overhead comes to 2^31+21. 0x100000010 would read as 16 if cut to 32
  // bits. File names and texts that could end a header or forge a boundary are refused.
  const Case cases[] = {
      {"unknown type", "image/png", 10, {}, 0x201, kErrorNotSupported},
      {"no type", "", 10, {}, 0x201, kErrorNotSupported},
      {"write only", "image/jpeg", 10, {}, 1, kErrorBadArgument},
      {"create only", "image/jpeg", 10, {}, 0x200, kErrorBadArgument},
      {"negative size", "image/jpeg", -1, {}, 0x201, kErrorBadArgument},
      {"length reaches 2^31", "image/jpeg", 0x7fffffffll - 200, {}, 0x201, kErrorBadArgument},
      {"size past 32 bits", "video/mp4", 0x100000010ll, {}, 0x201, kErrorBadArgument},
      {"CR LF in file name", "image/jpeg", 10, {{"filename", "a\r\nX-Evil: 1"}}, 0x201, kErrorBadArgument},
      {"quote in file name", "image/jpeg", 10, {{"filename", "a\".jpg"}}, 0x201, kErrorBadArgument},
      {"boundary in text", "image/jpeg", 10, {{"description", "x\r\n--AaB03x\r\nforged"}}, 0x201,
       kErrorBadArgument},
      {"boundary in file name", "image/jpeg", 10, {{"filename", "--AaB03x--"}}, 0x201, kErrorBadArgument},
  };
  auto graph = peer({ok(R"({"gender":"x"})")});
  // The video endpoint points at the same peer, so any request either kind of upload made would be
  // counted.
  setenv(kVideoHost, getenv(kGraphHost), 1);
  auto f = folder("facebook:/me/");
  ASSERT_TRUE(f);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto content = newUpload(*f, c.type, c.size, c.text);
    EXPECT_EQ(hex(content->Open(c.flags, 0)), hex(c.code));
    int32_t count = -1;
    // After a refused Open, Write fails and reports 0 bytes written.
    EXPECT_EQ(hex(content->Write("abc", 3, &count)), hex(kErrorRequestFailed));
    EXPECT_EQ(count, 0);
  }
  // Ids that would change the request path or add parameters.
  std::shared_ptr<Item> item;
  // Ids that carry a query, a parameter, an encoded slash or a space are refused as bad arguments.
  for (const char* path : {"facebook:/me/1?fields=x", "facebook:/me/1&x=y", "facebook:/me/..%2F", "facebook:/me/a b"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(hex(storage_->GetItem(S(path), &item)), hex(kErrorBadArgument));
  }
  // Only the folder lookup reached the peer.
  EXPECT_EQ(graph->captured().size(), 1u);

  // An endpoint without a value: the request fails, nothing is sent.
  unsetenv(kVideoHost);
  // With the video variable unset, a video upload fails in Open; with the Graph variable unset, a
  // lookup fails too.
  auto content = newUpload(*f, "video/mp4", 10);
  EXPECT_EQ(hex(content->Open(0x201, 0)), hex(kErrorRequestFailed));
  unsetenv(kGraphHost);
  EXPECT_EQ(hex(storage_->GetItem(S("facebook:/me"), &item)), hex(kErrorRequestFailed));
  EXPECT_EQ(graph->captured().size(), 1u);
}

// Whatever the peer answers, Close succeeds only with status 200 and an id;
// otherwise the content stays new and can be tried again.
TEST_F(Facebook, UploadRepliesThatAreNotASuccess) {
  struct Case {
    const char* what;
    std::string answer;
  };
  const Case cases[] = {
      {"error object", reply(400, R"({"error":{"message":"bad","type":"OAuthException","code":190}})")},
      {"200 not JSON", ok("<html>ok</html>")},
      {"200 without id", ok(R"({"success":true})")},
      {"id of wrong type", ok(R"({"id":12345})")},
      {"forged id", ok(R"({"id":"1/../../x?y"})")},
      {"truncated body", "HTTP/1.1 200 OK\r\nContent-Length: 400\r\n\r\n{\"id\":\"12"},
      {"closed at once", "@close"},
      {"garbage status line", "HTTP/9 nonsense\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a new peer that answers the folder lookup and then the reply under test.
    auto graph = peer({ok(R"({"gender":"x"})"), c.answer});
    auto f = folder("facebook:/me/");
    ASSERT_TRUE(f);
    const std::string file = bytesOf(100000);
    auto content = newUpload(*f, "image/jpeg", static_cast<int64_t>(file.size()));
    ::testing::internal::CaptureStdout();
    // The chain stops at the first step that fails, whichever step the reply breaks.
    int32_t rc = content->Open(0x201, 0);
    if (rc == 0) rc = writeAll(*content, file);
    if (rc == 0) rc = content->Close();
    // Flushed so that buffered output reaches the capture before it is read.
    std::fflush(stdout);
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(rc, 0);
    EXPECT_FALSE(log.empty()) << "a failed upload says so";
    // The failure log must not carry the access token.
    EXPECT_EQ(log.find("EAAtok_1"), std::string::npos) << "the access token is a secret: " << log;
    // A failed upload leaves the content at the folder's path, still new.
    EXPECT_EQ(T(content->GetPathName()), "facebook:/me/");
    Metadata out;
    EXPECT_EQ(content->ParseMetadata(nullptr, &out), 0) << "still a new content";
  }
}

TEST_F(Facebook, UploadAbandonedOrRepeatedLeavesNothingBehind) {
  auto graph = peer({ok(R"({"gender":"x"})"), ok(R"({"id":"1"})")});
  auto f = folder("facebook:/me/");
  ASSERT_TRUE(f);
  const std::string file = bytesOf(300000);
  {
    auto content = newUpload(*f, "image/jpeg", static_cast<int64_t>(file.size()));
    ASSERT_EQ(content->Open(0x201, 0), 0);
    EXPECT_EQ(hex(content->Open(0x201, 0)), hex(kErrorAlreadyDone)) << "a second request over the open one";
    // Only a third of the body is written before the content is destroyed.
    ASSERT_EQ(writeAll(*content, file.substr(0, 100000)), 0);
  }  // destroyed mid-upload: TearDown counts pools, contexts and heap
  // The peer recorded only the folder lookup.
  EXPECT_EQ(graph->captured().size(), 1u);
}

TEST_F(Facebook, LargeFileStreamsThrough) {
  auto graph = peer({ok(R"({"gender":"x"})"), ok(R"({"id":"5"})")});
  auto f = folder("facebook:/me/");
  ASSERT_TRUE(f);
  const size_t size = 50u << 20;
  const std::string file = bytesOf(size);
  auto content = newUpload(*f, "image/jpeg", static_cast<int64_t>(size));
  const long before = alloc_.peak.load();
  ASSERT_EQ(content->Open(0x201, 0), 0);
  ASSERT_EQ(writeAll(*content, file), 0);
  ASSERT_EQ(hex(content->Close()), hex(0));
  // 50 MiB must stream through: the storage heap's peak may grow by less than size / 16, which is
  // 3276800 bytes, across Open, the writes and Close.
  EXPECT_LT(alloc_.peak.load() - before, static_cast<long>(size / 16));
  const auto got = graph->captured();
  ASSERT_EQ(got.size(), 2u);
  const Wire w(got[1]);
  // Content-Length must equal the body actually received.
  EXPECT_EQ(w.header("Content-Length"), std::to_string(w.body.size()));
  EXPECT_TRUE(w.body == multipart(false, "At the sea", "a.jpg", "image/jpeg", file));
}

// Two uploads on two threads through the same storage and folder.
TEST_F(Facebook, TwoUploadsAtOnce) {
  auto graph = peer({ok(R"({"gender":"x"})"), ok(R"({"id":"61"})")});
  auto f = folder("facebook:/me/");
  ASSERT_TRUE(f);
  const std::string file = bytesOf(500000);
  // Each thread writes only its own slot, and join orders those writes before the checks.
  int32_t results[2] = {-1, -1};
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&, i] {
      // Each thread makes its own content in the shared folder and writes it in 10000-byte pieces.
      auto content = newUpload(*f, "image/jpeg", static_cast<int64_t>(file.size()));
      int32_t rc = content->Open(0x201, 0);
      if (rc == 0) rc = writeAll(*content, file, 10000);
      if (rc == 0) rc = content->Close();
      results[i] = rc;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(hex(results[0]), hex(0));
  EXPECT_EQ(hex(results[1]), hex(0));
  const auto got = graph->captured();
  // One lookup and two uploads, and each upload body must match exactly.
  ASSERT_EQ(got.size(), 3u);
  for (size_t i = 1; i < 3; ++i) EXPECT_TRUE(Wire(got[i]).body == multipart(false, "At the sea", "a.jpg", "image/jpeg", file));
}

TEST_F(Facebook, LookupsByDepthAndReply) {
  struct Case {
    const char* op;
    const char* path;
    std::string answer;
    int32_t code;  // 1: any non-zero
    ItemType type;
    const char* itemPath;
  };
  // Per the table: /me is always a folder. A reply with a boolean can_upload or with gender makes
  // a folder whose path ends in /. An id without a boolean can_upload makes a content. Asking for
  // the wrong kind answers kErrorNoItem.
  const Case cases[] = {
      {"item", "facebook:/me", ok(R"({"id":"1"})"), 0, ITEM_TYPE_FOLDER, "facebook:/me/"},
      {"item", "facebook:/me/", ok("{}"), 0, ITEM_TYPE_FOLDER, "facebook:/me/"},
      {"item", "facebook:/me/77", ok(R"({"can_upload":false})"), 0, ITEM_TYPE_FOLDER, "facebook:/me/77/"},
      {"item", "facebook:/me/88", ok(R"({"id":"88","can_upload":null})"), 0, ITEM_TYPE_CONTENT, "facebook:/me/88"},
      {"folder", "facebook:/me/88", ok(R"({"id":"88"})"), kErrorNoItem, ITEM_TYPE_ANY, ""},
      {"folder", "facebook:/me", ok(R"({"gender":"f"})"), 0, ITEM_TYPE_FOLDER, "facebook:/me/"},
      {"content", "facebook:/me/77", ok(R"({"can_upload":true})"), kErrorNoItem, ITEM_TYPE_ANY, ""},
      {"content", "facebook:/me/9", ok(R"({"gender":"m"})"), kErrorNoItem, ITEM_TYPE_ANY, ""},
      {"content", "facebook:/me/88", ok(R"({"id":"88"})"), 0, ITEM_TYPE_CONTENT, "facebook:/me/88"},
      {"item", "facebook:/me", reply(404, R"({"error":{}})"), kErrorRequestFailed, ITEM_TYPE_ANY, ""},
      {"item", "facebook:/me", ok("not json"), 1, ITEM_TYPE_ANY, ""},
      {"item", "facebook:/me", "HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n{\"id\":", 1, ITEM_TYPE_ANY, ""},
      {"item", "facebook:/me", "@close", 1, ITEM_TYPE_ANY, ""},
  };
  // The answers are queued in case order, plus one spare {} for any request after the table.
  std::vector<std::string> answers;
  for (const Case& c : cases) answers.push_back(c.answer);
  answers.push_back(ok("{}"));
  auto graph = peer(answers);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " " + c.path + " " + c.answer);
    std::shared_ptr<Item> item;
    int32_t rc;
    if (std::string(c.op) == "item") {
      rc = storage_->GetItem(S(c.path), &item);
    } else if (std::string(c.op) == "folder") {
      std::shared_ptr<Folder> f;
      rc = storage_->GetForder(S(c.path), &f);
      item = f;
    } else {
      std::shared_ptr<Content> ct;
      rc = storage_->GetContent(S(c.path), &ct);
      item = ct;
    }
    if (c.code == 1) {
      EXPECT_NE(rc, 0);
    } else {
      EXPECT_EQ(hex(rc), hex(c.code));
    }
    // No item is handed back after any failure.
    if (c.code != 0) {
      EXPECT_FALSE(item);
      continue;
    }
    ASSERT_TRUE(item);
    EXPECT_EQ(item->GetType(), c.type);
    EXPECT_EQ(T(item->GetPathName()), c.itemPath);
    EXPECT_EQ(item->GetService(), SERVICE_TYPE_FACEBOOK);
  }
  const auto got = graph->captured();
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(Wire(got[0]).line, "GET /me?access_token=EAAtok_1 HTTP/1.1");
  // Each of the first four rows sends one request, so got[3] belongs to the fourth, and /me/88 is
  // asked for as /88.
  EXPECT_EQ(Wire(got[3]).line, "GET /88?access_token=EAAtok_1 HTTP/1.1");
  EXPECT_TRUE(storage_->IsExist(S("facebook:/me")));
}

TEST_F(Facebook, FolderListsAlbumsPhotosAndVideos) {
  // The first Open reads albums, photos and uploaded videos, in that order. An id that would
  // change a path (x?y=1) and an entry without an id are skipped, and the 500 on the video listing
  // ends the listing.
  auto graph = peer({ok(R"({"gender":"x"})"),
                     // first Open
                     ok(R"({"data":[{"id":"a1"},{"id":"a2"},{"id":"x?y=1"},{"name":"no id"}],"paging":{}})"),
                     ok(R"({"data":[{"id":"p1"}]})"), reply(500, "{}"),
                     // second Open: a wrong member type, then a reply that is not JSON
                     ok(R"({"data":{"id":"a9"}})"), ok("<oops"), ok(R"({"data":[{"id":"v9"}]})")});
  auto f = folder("facebook:/me");
  ASSERT_TRUE(f);
  ASSERT_EQ(f->Open(ITEM_TYPE_ANY), 0);
  struct Want {
    ItemType type;
    const char* path;
  };
  // Albums come back as folders and photos as contents, each under the folder's path.
  for (const Want& w : {Want{ITEM_TYPE_FOLDER, "facebook:/me/a1/"}, Want{ITEM_TYPE_FOLDER, "facebook:/me/a2/"},
                        Want{ITEM_TYPE_CONTENT, "facebook:/me/p1"}}) {
    std::shared_ptr<Item> item;
    ASSERT_EQ(f->NextItem(&item), 0);
    EXPECT_EQ(item->GetType(), w.type);
    EXPECT_EQ(T(item->GetPathName()), w.path);
  }
  std::shared_ptr<Item> item;
  EXPECT_EQ(hex(f->NextItem(&item)), hex(kErrorNoItem));
  auto got = graph->captured();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(Wire(got[1]).line, "GET /me/albums?access_token=EAAtok_1 HTTP/1.1");
  EXPECT_EQ(Wire(got[2]).line, "GET /me/photos?access_token=EAAtok_1 HTTP/1.1");
  EXPECT_EQ(Wire(got[3]).line, "GET /me/videos/uploaded?access_token=EAAtok_1 HTTP/1.1");

  // A second Open keeps the read position; the listing that is not JSON
  // ends the listings.
  ASSERT_EQ(f->Open(ITEM_TYPE_ANY), 0);
  EXPECT_EQ(hex(f->NextItem(&item)), hex(kErrorNoItem));
  // Six requests means the second Open sent only two listings; the video listing was not asked for
  // again, so its scripted answer stays unused.
  EXPECT_EQ(graph->captured().size(), 6u);
  EXPECT_EQ(f->Close(), 0);
  // After Close, NextItem keeps answering kErrorNoItem.
  EXPECT_EQ(hex(f->NextItem(&item)), hex(kErrorNoItem));

  std::shared_ptr<Folder> root;
  ASSERT_EQ(storage_->GetRootFolder(&root), 0);
  EXPECT_EQ(T(root->GetPathName()), "facebook:/");
  // The root cannot be listed, and trying sends no request.
  EXPECT_EQ(hex(root->Open(ITEM_TYPE_ANY)), hex(kErrorNotSupported));
  EXPECT_EQ(graph->captured().size(), 6u);
}

TEST_F(Facebook, NewFolderBecomesAnAlbum) {
  // The answers are: the parent lookup, a 200 that is not JSON for the first creation request, the
  // new id 999, then a listing.
  auto graph = peer({ok(R"({"gender":"x"})"), ok("<html>"), ok(R"({"id":"999"})"), ok(R"({"data":[]})")});
  auto parent = folder("facebook:/me/");
  ASSERT_TRUE(parent);
  std::shared_ptr<Folder> album;
  // The name passed to NewFolder is not used; until it is created, the album has its parent's
  // path.
  ASSERT_EQ(parent->NewFolder(S("ignored"), &album), 0);
  EXPECT_EQ(T(album->GetPathName()), "facebook:/me/");
  Metadata m;
  Item::set_meta(m, S("access_token"), S("EAAtok_1"));
  Item::set_meta(m, S("description"), S("d e"));
  Item::set_meta(m, S("privacy"), S(R"({"value":"SELF"})"));
  // The title is a blob rather than text, so the request's name becomes Invalid Type.
  vykMetadataReaderWriter::Value blob;
  blob.m_type = vykMetadataReaderWriter::TYPE_BLOB;
  blob.m_data.string = const_cast<char*>("\x01\x02");
  blob.m_size = 2;
  m.setField("title", blob);
  ASSERT_EQ(album->SetMetadata(&m), 0);
  Metadata out;
  // A new album has no properties to read.
  EXPECT_EQ(hex(album->ParseMetadata(nullptr, &out)), hex(kErrorNotFound));

  // A 200 that is not JSON made no album we know of: a failure, still new.
  EXPECT_EQ(hex(album->Open(ITEM_TYPE_ANY)), hex(kErrorRequestFailed));
  EXPECT_EQ(T(album->GetPathName()), "facebook:/me/");
  EXPECT_EQ(graph->captured().size(), 2u) << "nothing listed after a failed creation";

  ASSERT_EQ(hex(album->Open(ITEM_TYPE_ANY)), hex(0));
  EXPECT_EQ(T(album->GetPathName()), "facebook:/me/999");
  const auto got = graph->captured();
  ASSERT_EQ(got.size(), 6u);
  // got[2] is the second creation request: privacy goes in the query, and the description is sent
  // form-encoded as message.
  const Wire w(got[2]);
  EXPECT_EQ(w.line, "POST /me/albums?access_token=EAAtok_1&privacy=%7B%22value%22%3A%22SELF%22%7D HTTP/1.1");
  EXPECT_EQ(w.header("Content-type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(w.body, "name=Invalid%20Type&message=d%20e");
  EXPECT_EQ(w.header("Content-Length"), std::to_string(w.body.size()));
  // After creation the album is listed under its new id.
  EXPECT_EQ(Wire(got[3]).line, "GET /999/albums?access_token=EAAtok_1 HTTP/1.1");
}

TEST_F(Facebook, ObjectPropertiesAsMetadata) {
  const std::string album =
      R"({"name":"Sea","description":7,"from":{"id":"u1","name":"Ann"},"created_time":"t1","updated_time":"t2",)"
      R"("cover_photo":"c9","privacy":"everyone","type":"normal","can_upload":true})";
  const std::string photo =
      R"({"name":"P","from":{"id":"u1"},"source":"https://s/p.jpg","picture":"pic","height":480,"width":"640",)"
      R"("icon":"i","images":[{"height":100,"width":200,"source":"s1"},{"width":5,"source":"s2"},{},)"
      R"({"height":100,"width":200,"source":"s3"}],"format":[{"height":1,"width":2,"picture":"f1"}]})";
  // Each ParseMetadata reads the object anew, so album and photo are each answered twice; the
  // reply with id p answers the GetContent lookup.
  auto graph = peer({ok(R"({"can_upload":true})"), ok(album), ok(album), ok(R"({"id":"p"})"), ok(photo), ok(photo)});
  auto f = folder("facebook:/me/55");
  ASSERT_TRUE(f);
  Metadata all;
  ASSERT_EQ(f->ParseMetadata(nullptr, &all), 0);
  // Per the table: a non-string text reads as empty; nested from fields become from/id and
  // from/name; created_time and updated_time become create_time and update_time; and the boolean
  // can_upload becomes the integer 1.
  const std::pair<const char*, const char*> want[] = {
      {"title", "Sea"},         {"description", ""},     {"from/id", "u1"},        {"from/name", "Ann"},
      {"create_time", "t1"},    {"update_time", "t2"},   {"cover_photo", "c9"},    {"privacy", "everyone"},
      {"type", "normal"},       {"can_upload", "#1"},
  };
  for (const auto& [k, v] : want) EXPECT_EQ(textOf(all, k), v) << k;
  Metadata selection, some;
  // Only known keys of a selection come back, so bogus yields nothing.
  Item::set_meta(selection, S("title"), S(""));
  Item::set_meta(selection, S("bogus"), S(""));
  ASSERT_EQ(f->ParseMetadata(&selection, &some), 0);
  EXPECT_EQ(some.getFieldCount(), 1);
  EXPECT_EQ(textOf(some, "title"), "Sea");

  std::shared_ptr<Content> c;
  ASSERT_EQ(storage_->GetContent(S("facebook:/me/55/p"), &c), 0);
  Metadata m;
  Item::set_meta(m, S("access_token"), S("EAAtok_1"));
  ASSERT_EQ(c->SetMetadata(&m), 0);
  Metadata props;
  ASSERT_EQ(c->ParseMetadata(nullptr, &props), 0);
  // A width given as a string reads as 0. Images are keyed by height/width, with null for a
  // missing one, and a later entry with the same key wins (s3 over s1). Format pictures join the
  // same keys, and source appears as both content_url and fb:source.
  const std::pair<const char*, const char*> wantPhoto[] = {
      {"title", "P"},           {"from/name", ""},       {"content_url", "https://s/p.jpg"},
      {"fb:source", "https://s/p.jpg"}, {"fb:picture", "pic"}, {"height", "#480"}, {"width", "#0"},
      {"fb:icon", "i"},         {"images_url/100/200", "s3"}, {"images_url/null/5", "s2"},
      {"images_url/null/null", ""}, {"images_url/1/2", "f1"},
  };
  for (const auto& [k, v] : wantPhoto) EXPECT_EQ(textOf(props, k), v) << k;
  Metadata out;
  const size_t before = graph->captured().size();
  // A content refuses a selection, but only after its object has been fetched.
  EXPECT_EQ(hex(c->ParseMetadata(&selection, &out)), hex(kErrorNotServed));
  EXPECT_EQ(graph->captured().size(), before + 1) << "the object is read before the selection is refused";
}

TEST_F(Facebook, ServiceStartStopAndUnsupported) {
  Service* service = Service::Load(SERVICE_TYPE_FACEBOOK);
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(service->GetServiceType(), SERVICE_TYPE_FACEBOOK);
  // Stop before Start, and a second Start, both answer kErrorNoEntry.
  EXPECT_EQ(hex(service->Stop()), hex(kErrorNoEntry));
  EXPECT_EQ(service->Start(), 0);
  EXPECT_EQ(hex(service->Start()), hex(kErrorNoEntry));
  EXPECT_EQ(service->SearchStorage(), 0);
  String name;
  // The service lists exactly one storage name.
  EXPECT_EQ(service->NextStorage(name), 0);
  EXPECT_EQ(T(name), "facebook:");
  EXPECT_EQ(hex(service->NextStorage(name)), hex(kErrorNoEntry));
  EXPECT_EQ(service->Stop(), 0);
  Service::UnLoad(service);

  EXPECT_EQ(storage_->GetCapability(), 0x03C4000000000008ull);
  EXPECT_EQ(hex(storage_->GetStat(nullptr)), hex(kErrorNotSupported));
  std::shared_ptr<Folder> root;
  ASSERT_EQ(storage_->GetRootFolder(&root), 0);
  EXPECT_EQ(root->GetCapability(), 0x0000003FC000007Eull);
  EXPECT_EQ(hex(root->Remove(false)), hex(kErrorNotSupported));
  std::shared_ptr<Content> c;
  // A content made on the root cannot be read, and closing it without an Open fails.
  ASSERT_EQ(root->NewContent(S("x"), &c), 0);
  EXPECT_EQ(c->GetCapability(), 0x0000000000037C5Aull);
  int32_t count = -1;
  char buf[4];
  EXPECT_EQ(hex(c->Read(buf, 4, &count)), hex(kErrorNotSupported));
  EXPECT_EQ(hex(c->Close()), hex(kErrorRequestFailed)) << "nothing to finish";
}

}  // namespace
}  // namespace vyk::test::storage
