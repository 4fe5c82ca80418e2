// The video storage against a fake resumable endpoint over TLS: folder and
// content, the announcement and upload, suspend and resume through a saved
// form in a local content, the answers to a misbehaving service, upload
// locations that lead away from the upload host, and the saved form
// replaced whole whatever stops its writer.
#include <dirent.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "../https_test_peers.h"
#include "abstract_storage/youtube/youtube_storage.h"
#include "support/file_call_hooks.h"
#include "support/nginx_peer.h"

namespace vyk::test::storage {
namespace {

class MallocJson : public vyk::Json::MemAllocator {
 public:
  void* allocate(size_t size, void*) override { return std::malloc(size); }
  void deallocate(void* block, void*) override { std::free(block); }
};

// One request as the fake recorded it.
struct Request {
  std::string method, target, body;
  std::vector<std::string> headers;  // raw lines, in wire order
  std::string header(const std::string& name) const {
    for (const auto& h : headers) {
      if (h.size() > name.size() && strncasecmp(h.c_str(), name.c_str(), name.size()) == 0 && h[name.size()] == ':')
        return h.substr(name.size() + 2);
    }
    return "<none>";
  }
};

class ResumablePeer {
 public:
  ResumablePeer(const std::string& dir, const TlsCert& cert, const std::string& scriptJson) {
    static int serial = 0;
    dir_ = dir + "/yt" + std::to_string(serial++);
    ::mkdir(dir_.c_str(), 0700);
    std::ofstream(dir_ + "/script.json") << scriptJson;
    const std::string py = sourceDir() + "/tests/abstract_storage/youtube/resumable_peer.py";
    server_ = std::make_unique<ServerProcess>(
        [&](uint16_t port) {
          return std::vector<std::string>{"/usr/bin/python3", py,       std::to_string(port), cert.certPath,
                                          cert.keyPath,       dir_ + "/script.json", dir_};
        },
        dir_ + "/out");
  }
  uint16_t port() const { return server_->port(); }
  std::vector<Request> requests() const {
    std::vector<Request> out;
    for (int i = 0;; ++i) {
      const std::string text = readHostFile(dir_ + "/" + std::to_string(i) + ".json");
      if (text.empty()) break;
      vyk::Json::Value v;
      if (vyk::Json::Parser::parse(v, text.data(), text.size()) != 0) break;
      Request r;
      r.method = v["method"].getString().c_str();
      r.target = v["target"].getString().c_str();
      const auto& body = v["body"].getString();
      // The fake wrote the bytes as latin-1 code points.
      for (size_t k = 0; k < body.size(); ++k) {
        const unsigned char c = static_cast<unsigned char>(body[k]);
        if (c == 0xc2 || c == 0xc3) {
          r.body += static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(body[++k]) & 0x3f));
        } else {
          r.body += static_cast<char>(c);
        }
      }
      for (const auto& h : v["headers"].getArray()) r.headers.emplace_back(h.getString().c_str());
      out.push_back(r);
    }
    return out;
  }
  std::string assembled() const { return readHostFile(dir_ + "/assembled.bin"); }

 private:
  std::string dir_;
  std::unique_ptr<ServerProcess> server_;
};

class Youtube : public ::testing::Test {
 protected:
  void SetUp() override {
    vyk::Json::InitParameter param;
    param.allocator = &json_;
    ASSERT_EQ(jsonInit_.initialize(&param), 0);
    manager_ = StorageManager::GetInstance(&alloc_, nullptr);
    ASSERT_NE(manager_, nullptr);
    ASSERT_EQ(manager_->Initialize(), 0);
    ASSERT_EQ(manager_->Load(SERVICE_TYPE_YOUTUBE), 0);
    ASSERT_EQ(manager_->Load(SERVICE_TYPE_LOCAL), 0);
    ASSERT_EQ(manager_->GetStorage(S("youtube:"), &storage_), 0);
    https_.root.mkdirs("/user/saved");
    unsetenv("VYK_YOUTUBE_UPLOAD_HOST");
  }
  void TearDown() override {
    unsetenv("VYK_YOUTUBE_UPLOAD_HOST");
    storage_.reset();
    EXPECT_EQ(manager_->Terminate(), 0);
    StorageManager::ReleaseInstance();
    EXPECT_EQ(alloc_.live.load(), 0);
    jsonInit_.terminate();
  }
  void usePeer(const ResumablePeer& peer) {
    setenv("VYK_YOUTUBE_UPLOAD_HOST", ("localhost:" + std::to_string(peer.port())).c_str(), 1);
  }
  std::shared_ptr<Content> newUpload() {
    std::shared_ptr<Folder> folder;
    EXPECT_EQ(storage_->GetForder(S("youtube:/me"), &folder), 0);
    std::shared_ptr<Content> content;
    EXPECT_EQ(folder->NewContent(S("clip.mp4"), &content), 0);
    return content;
  }
  // The caller's upload parameters, with any field replaced or added.
  static void fill(Content& content, uint64_t size, const std::vector<std::pair<std::string, std::string>>& text = {}) {
    Metadata m;
    Item::set_meta(m, S("access_token"), S("tok-123"));
    Item::set_meta(m, S("content_type"), S("video/mp4"));
    Item::set_meta(m, S("title"), S("My \"clip\" \\ end\x01\n"));
    Item::set_meta(m, S("description"), S("line1\nline2\t\"q\""));
    Item::set_meta(m, S("yt:categoryid"), S("22"));
    Item::set_meta(m, S("yt:keyword"), S("tag\\one"));
    Item::set_meta(m, S("filesize"), size);
    for (const auto& [k, v] : text) Item::set_meta(m, S(k), S(v));
    ASSERT_EQ(content.SetMetadata(&m), 0);
  }
  static std::string video(size_t n) {
    std::string v(n, '\0');
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    return v;
  }
  static int32_t writeAll(Content& c, const std::string& bytes, size_t piece = 700) {
    for (size_t at = 0; at < bytes.size(); at += piece) {
      int32_t count = -1;
      const int32_t n = static_cast<int32_t>(std::min(piece, bytes.size() - at));
      const int32_t rc = c.Write(bytes.data() + at, n, &count);
      if (rc != 0) return rc;
      if (count != n) return -2;
    }
    return 0;
  }
  std::shared_ptr<Content> localTarget(const std::string& path) {
    std::shared_ptr<Storage> user;
    EXPECT_EQ(manager_->GetStorage(S("/user"), &user), 0);
    std::shared_ptr<Content> c;
    EXPECT_EQ(user->GetContent(S(path), &c), kErrorNoItem);
    std::shared_ptr<Item> item;
    EXPECT_EQ(user->CreateRecursive(S(path), ITEM_TYPE_CONTENT, &item), 0);
    EXPECT_EQ(item->GetType(), ITEM_TYPE_CONTENT);
    c = std::static_pointer_cast<Content>(item);
    EXPECT_EQ(c->Open(kOpenWrite | kOpenCreate, 0600), 0);
    EXPECT_EQ(c->Close(), 0);
    return c;
  }

  MallocJson json_;
  vyk::Json::Initializer jsonInit_;
  HttpsRoot https_;
  CountingAllocator alloc_;
  StorageManager* manager_ = nullptr;
  std::shared_ptr<Storage> storage_;
};

TEST_F(Youtube, TheOneFolderAndItsContents) {
  std::shared_ptr<Item> item;
  EXPECT_EQ(hex(storage_->GetItem(S("youtube:/me/"), &item)), hex(kErrorNotFound));
  EXPECT_EQ(hex(storage_->GetItem(S("youtube:/you"), &item)), hex(kErrorNotFound));
  EXPECT_EQ(hex(storage_->GetItem(S(""), &item)), hex(kErrorNotFound));
  ASSERT_EQ(storage_->GetItem(S("youtube:/me"), &item), 0);
  EXPECT_EQ(item->GetType(), ITEM_TYPE_FOLDER);
  EXPECT_EQ(T(item->GetPathName()), "youtube:/me/");
  EXPECT_EQ(item->GetService(), SERVICE_TYPE_YOUTUBE);
  auto content = newUpload();
  EXPECT_EQ(T(content->GetPathName()), "youtube:/me/");
  EXPECT_EQ(T(content->GetName()), "");

  // No endpoint, a wrong mode: refused before anything is sent.
  fill(*content, 10);
  ResumablePeer peer(https_.dir, https_.localhost, "{}");
  ASSERT_NE(peer.port(), 0);
  const std::string out = captureStdout([&] {
    EXPECT_EQ(hex(content->Open(kOpenCreate | kOpenWrite, 0)), hex(kErrorRequestFailed));
    EXPECT_EQ(hex(content->Open(kOpenCreate | kOpenWrite, 0)), hex(kErrorRequestFailed));
  });
  // One line naming the setting in the whole process, however often refused.
  static size_t namedInProcess = 0;
  namedInProcess += countOf(out, "VYK_YOUTUBE_UPLOAD_HOST");
  EXPECT_EQ(namedInProcess, 1u) << out;
  usePeer(peer);
  for (int32_t mode : {kOpenWrite, kOpenRead, kOpenCreate, 0x202}) {
    EXPECT_EQ(hex(content->Open(mode, 0)), hex(kErrorBadArgument)) << mode;
  }
  EXPECT_TRUE(peer.requests().empty());
}

TEST_F(Youtube, UploadAnnouncesPutsTheBytesAndLearnsTheId) {
  for (const char* header : {"Location", "location", "LOCATION"}) {
    ResumablePeer peer(https_.dir, https_.localhost,
                       std::string("{\"location_header\":\"") + header + "\",\"final_body\":\"{\\\"id\\\":\\\"vid42\\\"}\"}");
    ASSERT_NE(peer.port(), 0);
    usePeer(peer);
    auto content = newUpload();
    const std::string bytes = video(2500);
    fill(*content, bytes.size(), {{"content_url", "https://v/1"}, {"create_time", "2026-12-14"}});
    ASSERT_EQ(hex(content->Open(0x201, 0)), hex(0)) << header;
    ASSERT_EQ(writeAll(*content, bytes), 0);
    ASSERT_EQ(hex(content->Close()), hex(0));
    EXPECT_EQ(T(content->GetPathName()), "youtube:/me/vid42");
    EXPECT_EQ(hex(content->Open(0x201, 0)), hex(kErrorAlreadyDone));  // uploaded

    const auto reqs = peer.requests();
    ASSERT_EQ(reqs.size(), 2u);
    const Request& announce = reqs[0];
    EXPECT_EQ(announce.method, "POST");
    EXPECT_EQ(announce.target, "/upload/youtube/v3/videos?uploadType=resumable&part=snippet");
    EXPECT_EQ(announce.header("Authorization"), "Bearer tok-123");
    EXPECT_EQ(announce.header("Content-Type"), "application/json");
    EXPECT_EQ(announce.header("X-Upload-Content-Length"), "2500");
    EXPECT_EQ(announce.header("X-Upload-Content-Type"), "video/mp4");
    vyk::Json::Value body;
    ASSERT_EQ(vyk::Json::Parser::parse(body, announce.body.data(), announce.body.size()), 0) << announce.body;
    EXPECT_STREQ(body["snippet"]["title"].getString().c_str(), "My \"clip\" \\ end\x01\n");
    EXPECT_STREQ(body["snippet"]["description"].getString().c_str(), "line1\nline2\t\"q\"");
    EXPECT_STREQ(body["snippet"]["tags"][0].getString().c_str(), "tag\\one");
    EXPECT_EQ(body["snippet"]["categoryId"].getInteger(), 22);
    const Request& put = reqs[1];
    EXPECT_EQ(put.method, "PUT");
    EXPECT_EQ(put.target, "/session/1");
    EXPECT_EQ(put.header("Authorization"), "Bearer tok-123");
    EXPECT_EQ(put.header("Content-Type"), "video/mp4");
    EXPECT_TRUE(put.body == bytes);
    EXPECT_TRUE(peer.assembled() == bytes);

    Metadata result;
    ASSERT_EQ(content->ParseMetadata(nullptr, &result), 0);
    vykMetadataReaderWriter::Value v;
    for (const auto& [key, expected] : std::vector<std::pair<std::string, std::string>>{
             {"title", "My \"clip\" \\ end\x01\n"}, {"yt:categoryid", "22"}, {"content_url", "https://v/1"},
             {"create_time", "2026-12-14"}, {"yt:keyword", "tag\\one"}}) {
      ASSERT_EQ(result.getValue(key, v), 0) << key;
      EXPECT_EQ(std::string(v.m_data.string, v.m_size), expected) << key;
    }
    ASSERT_EQ(result.getValue("content_length", v), 0);
    EXPECT_EQ(v.m_data.integer, 2500);
    EXPECT_EQ(hex(content->ParseMetadata(nullptr, nullptr)), hex(kErrorBadArgument));
  }
}

TEST_F(Youtube, AServiceThatAnswersOtherwiseGetsThePartsAnswers) {
  struct Case {
    const char* what;
    std::string script;
    int32_t open, close;
    std::string line, path;
  };
  const std::vector<Case> cases = {
      {"final 201", "{\"final_status\":201}", 0, kErrorRequestFailed, "", "youtube:/me/"},
      // The upload counts only with a plain video id in the reply.
      {"final 200 without id", "{\"final_body\":\"{\\\"kind\\\":1}\"}", 0, kErrorRequestFailed, "", "youtube:/me/"},
      {"final 200, empty id", "{\"final_body\":\"{\\\"id\\\":\\\"\\\"}\"}", 0, kErrorRequestFailed, "", "youtube:/me/"},
      {"final 200, numeric id", "{\"final_body\":\"{\\\"id\\\":7}\"}", 0, kErrorRequestFailed, "", "youtube:/me/"},
      {"final 200, id upwards", "{\"final_body\":\"{\\\"id\\\":\\\"../x\\\"}\"}", 0, kErrorRequestFailed, "",
       "youtube:/me/"},
      {"final 200, id of two components", "{\"final_body\":\"{\\\"id\\\":\\\"a/b\\\"}\"}", 0, kErrorRequestFailed, "",
       "youtube:/me/"},
      {"final 200, id with a NUL", "{\"final_body\":\"{\\\"id\\\":\\\"a\\\\u0000b\\\"}\"}", 0, kErrorRequestFailed,
       "", "youtube:/me/"},
      {"final 200, id with a dash and an underscore", "{\"final_body\":\"{\\\"id\\\":\\\"a-B_9\\\"}\"}", 0, 0, "",
       "youtube:/me/a-B_9"},
      {"final 200 not JSON", "{\"final_body\":\"<html>\"}", 0, vyk::Json::kErrorSyntax, "", "youtube:/me/"},
      {"no Location", "{\"location_header\":null}", -1, 0, "GetUploadLocation:152[", "youtube:/me/"},
      {"announcement refused", "{\"announce_status\":403}", kErrorRequestFailed, 0, "GetUploadLocation:142[0][403]\n[\n",
       "youtube:/me/"},
  };
  for (const Case& c : cases) {
    ResumablePeer peer(https_.dir, https_.localhost, c.script);
    ASSERT_NE(peer.port(), 0);
    usePeer(peer);
    auto content = newUpload();
    fill(*content, 100);
    int32_t rc = 1;
    const std::string out = captureStdout([&] { rc = content->Open(0x201, 0); });
    EXPECT_EQ(hex(rc), hex(c.open)) << c.what;
    if (!c.line.empty()) {
      EXPECT_NE(out.find(c.line), std::string::npos) << c.what << "\n" << out;
      EXPECT_NE(out.find("***** Open:84 GetUploadLocation Fail["), std::string::npos) << c.what << "\n" << out;
    }
    if (rc != 0) continue;
    ASSERT_EQ(writeAll(*content, video(100)), 0);
    EXPECT_EQ(hex(content->Close()), hex(c.close)) << c.what;
    EXPECT_EQ(T(content->GetPathName()), c.path) << c.what;
  }
}

TEST_F(Youtube, ArgumentsThatCannotBeSentAreRefusedBeforeAnyRequest) {
  ResumablePeer peer(https_.dir, https_.localhost, "{}");
  ASSERT_NE(peer.port(), 0);
  usePeer(peer);
  struct Case {
    const char* what;
    uint64_t size;
    std::string category;
  };
  const std::vector<Case> cases = {
      {"4 GiB", 1ull << 32, "22"},
      {"negative size", static_cast<uint64_t>(-1), "22"},
      {"category with JSON", 10, "22,\"status\":{\"privacyStatus\":\"public\"}"},
      {"empty category", 10, ""},
      {"letters", 10, "abc"},
      {"signed", 10, "-1"},
  };
  for (const Case& c : cases) {
    auto content = newUpload();
    fill(*content, c.size, {{"yt:categoryid", c.category}});
    EXPECT_EQ(hex(content->Open(0x201, 0)), hex(kErrorBadArgument)) << c.what;
  }
  EXPECT_TRUE(peer.requests().empty());
  // The largest size that fits is announced as it is.
  auto content = newUpload();
  fill(*content, 0xffffffffull);
  ASSERT_EQ(content->Open(0x201, 0), 0);
  ASSERT_EQ(peer.requests().size(), 1u);  // the upload itself starts with the first byte
  EXPECT_EQ(peer.requests()[0].header("X-Upload-Content-Length"), "4294967295");
  const std::string out = captureStdout([&] { EXPECT_EQ(content->Close(), 0); });
  EXPECT_NE(out.find("[YOUTUBE UPLOAD] SUSPEND(0/-1)\n"), std::string::npos) << out;
}

TEST_F(Youtube, ASuspendedUploadResumesFromItsSavedFormWhereTheServiceStopped) {
  ResumablePeer peer(https_.dir, https_.localhost, "{}");
  ASSERT_NE(peer.port(), 0);
  usePeer(peer);
  const std::string bytes = video(3000);
  auto first = newUpload();
  fill(*first, bytes.size(), {{"content_type", "video/webm"}});
  ASSERT_EQ(first->Open(0x201, 0), 0);
  ASSERT_EQ(writeAll(*first, bytes.substr(0, 1000), 500), 0);
  const std::string out = captureStdout([&] { EXPECT_EQ(hex(first->Close()), hex(0)); });
  EXPECT_EQ(out, "[YOUTUBE UPLOAD] SUSPEND(1000/3000)\n");

  auto saved = localTarget("/user/saved/upload.json");
  ASSERT_EQ(hex(storage_->Serialize(saved, first)), hex(0));
  const std::string text = https_.root.read("/user/saved/upload.json");
  EXPECT_EQ(text.find("tok-123"), std::string::npos) << text;
  EXPECT_EQ(text.find("access_token"), std::string::npos) << text;
  EXPECT_NE(text.find("\"upload_location\""), std::string::npos) << text;

  std::shared_ptr<Item> item;
  ASSERT_EQ(hex(storage_->Deserialize(saved, &item)), hex(0));
  ASSERT_NE(item, nullptr);
  auto second = std::static_pointer_cast<Content>(item);
  Metadata token;
  Item::set_meta(token, S("access_token"), S("tok-456"));
  ASSERT_EQ(second->SetMetadata(&token), 0);
  int64_t position = -1;
  ASSERT_EQ(hex(second->SeekByte(0, kSeekCur, &position)), hex(0));
  EXPECT_EQ(position, 1000);
  ASSERT_EQ(writeAll(*second, bytes.substr(1000), 900), 0);
  ASSERT_EQ(hex(second->Close()), hex(0));
  EXPECT_EQ(T(second->GetPathName()), "abc");  // made with an empty path
  EXPECT_TRUE(peer.assembled() == bytes);

  const auto reqs = peer.requests();
  ASSERT_EQ(reqs.size(), 4u);
  const Request& query = reqs[2];
  EXPECT_EQ(query.method, "PUT");
  EXPECT_EQ(query.target, "/session/1");
  EXPECT_EQ(query.header("Content-Range"), "bytes */3000");
  EXPECT_EQ(query.header("Authorization"), "Bearer tok-456");
  EXPECT_EQ(query.body, "");
  const Request& rest = reqs[3];
  EXPECT_EQ(rest.header("Content-Range"), "bytes 1000-2999/3000");
  EXPECT_EQ(rest.header("Content-Length"), "2000");
  EXPECT_EQ(rest.header("Content-Type"), "video/webm");  // the stored type, as the first upload sent
  EXPECT_EQ(rest.header("Authorization"), "Bearer tok-456");
}

TEST_F(Youtube, StatusQueryAnswersDecideWhereToResume) {
  struct Case {
    const char* what;
    std::string script;
    int32_t code;
    int64_t position;
    std::string range;  // the continuation's Content-Range
  };
  const std::vector<Case> cases = {
      {"no Range", "{\"range\":null}", 0, 0, "bytes 0-2999/3000"},
      {"Range ending in 999", "{\"range\":\"bytes=0-999\"}", 0, 1000, "bytes 1000-2999/3000"},
      {"Range with a space after it", "{\"range\":\"bytes=0-999 \"}", 0, 1000, "bytes 1000-2999/3000"},
      {"Range with a tab before it", "{\"range\":\"\\tbytes=0-999\"}", 0, 1000, "bytes 1000-2999/3000"},
      {"Range unit in capitals", "{\"range\":\"BYTES=0-999\"}", 0, 1000, "bytes 1000-2999/3000"},
      {"not 308", "{\"range\":null,\"query_status\":201}", kErrorAlreadyDone, -1, ""},
      {"empty Range", "{\"range\":\"\"}", kErrorAlreadyDone, -1, ""},
      {"Range not a number", "{\"range\":\"bytes=0-12ab\"}", kErrorAlreadyDone, -1, ""},
      {"Range beyond the size", "{\"range\":\"bytes=0-3000\"}", kErrorAlreadyDone, -1, ""},
      {"Range with a huge number", "{\"range\":\"bytes=0-99999999999999999999999\"}", kErrorAlreadyDone, -1, ""},
      // Only one range from the first byte says where to go on: anything
      // else would skip bytes the service lacks.
      {"two ranges", "{\"range\":\"bytes=0-999, 1500-1999\"}", kErrorAlreadyDone, -1, ""},
      {"two ranges without a space", "{\"range\":\"bytes=0-999,1500-1999\"}", kErrorAlreadyDone, -1, ""},
      {"a range not from the first byte", "{\"range\":\"bytes=500-999\"}", kErrorAlreadyDone, -1, ""},
      {"no unit", "{\"range\":\"0-999\"}", kErrorAlreadyDone, -1, ""},
      {"a bare number", "{\"range\":\"999\"}", kErrorAlreadyDone, -1, ""},
      {"no last byte", "{\"range\":\"bytes=0-\"}", kErrorAlreadyDone, -1, ""},
      {"a signed last byte", "{\"range\":\"bytes=0-+999\"}", kErrorAlreadyDone, -1, ""},
      {"a space inside", "{\"range\":\"bytes=0- 999\"}", kErrorAlreadyDone, -1, ""},
      {"the unit with a space", "{\"range\":\"bytes 0-999\"}", kErrorAlreadyDone, -1, ""},
  };
  for (const Case& c : cases) {
    ResumablePeer peer(https_.dir, https_.localhost, c.script);
    ASSERT_NE(peer.port(), 0);
    usePeer(peer);
    auto content = newUpload();
    fill(*content, 3000);
    ASSERT_EQ(content->Open(0x201, 0), 0);
    ASSERT_EQ(content->Close(), 0);  // suspended at once
    int64_t position = -1;
    std::string out = captureStdout([&] { EXPECT_EQ(hex(content->SeekByte(0, kSeekCur, &position)), hex(c.code)) << c.what; });
    if (c.code != 0) {
      if (std::string(c.what) == "not 308") {
        EXPECT_NE(out.find("[YOUTUBE UPLOAD RESUME]Stattus Can't Update --- httpres(201)\n"), std::string::npos) << out;
      }
      EXPECT_EQ(peer.requests().size(), 2u) << c.what;  // nothing after the query
      continue;
    }
    EXPECT_EQ(position, c.position) << c.what;
    ASSERT_EQ(writeAll(*content, video(3000).substr(static_cast<size_t>(c.position))), 0);
    ASSERT_EQ(content->Close(), 0) << c.what;
    const auto reqs = peer.requests();
    ASSERT_EQ(reqs.size(), 3u) << c.what;
    EXPECT_EQ(reqs[2].header("Content-Range"), c.range) << c.what;
    EXPECT_EQ(reqs[2].header("Content-Length"), std::to_string(3000 - c.position)) << c.what;
    const std::string got = peer.assembled();
    EXPECT_TRUE(got.size() == 3000 && got.substr(static_cast<size_t>(c.position)) ==
                                          video(3000).substr(static_cast<size_t>(c.position)))
        << c.what;
  }
  // Only "from the current position, no offset" is a resume.
  auto content = newUpload();
  int64_t position = 0;
  for (auto [offset, origin] : std::vector<std::pair<int64_t, int32_t>>{{10, kSeekCur}, {0, kSeekSet}, {0, kSeekEnd}, {-1, kSeekCur}})
    EXPECT_EQ(hex(content->SeekByte(offset, origin, &position)), hex(kErrorBadArgument)) << offset << "," << origin;
}

// The reply to the last upload request was lost, so the upload is not
// finished for the caller, but the service holds every byte: its answer to
// the status query is the final one.  The resume takes it as the end of the
// upload and reads the id from it (by the same rules as that last reply),
// sending no byte again.  A service still finishing answers 308 naming
// every byte: the resume has nothing left to send, so it asks once more and
// Close takes that answer as the final reply; a service that keeps
// answering 308 leaves the upload unfinished, with no request more.
TEST_F(Youtube, AResumeOfAnUploadTheServiceHoldsWholeFinishesIt) {
  struct Case {
    const char* what;
    std::string script;
    int32_t seek, close;
    std::string path;
    size_t queries;  // status queries after the lost reply
  };
  const std::vector<Case> cases = {
      {"complete, with an id", "{\"final_answer\":false,\"final_body\":\"{\\\"id\\\":\\\"vid77\\\"}\"}", 0, 0,
       "vid77", 1},
      {"complete, not JSON", "{\"final_answer\":false,\"final_body\":\"<html>\"}", 0, vyk::Json::kErrorSyntax, "", 1},
      {"201 is no final answer", "{\"final_answer\":false,\"final_status\":201}", kErrorAlreadyDone, 0, "", 1},
      {"308 naming every byte, then the final reply",
       "{\"final_answer\":false,\"complete_308\":1,\"final_body\":\"{\\\"id\\\":\\\"vid78\\\"}\"}", 0, 0, "vid78", 2},
      {"308 naming every byte, then 201", "{\"final_answer\":false,\"complete_308\":1,\"final_status\":201}", 0,
       kErrorRequestFailed, "", 2},
      {"308 naming every byte, ever after", "{\"final_answer\":false,\"complete_308\":99}", 0, kErrorRequestFailed,
       "", 2},
  };
  const std::string bytes = video(3000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResumablePeer peer(https_.dir, https_.localhost, c.script);
    ASSERT_NE(peer.port(), 0);
    usePeer(peer);
    auto first = newUpload();
    fill(*first, bytes.size());
    ASSERT_EQ(first->Open(0x201, 0), 0);
    ASSERT_EQ(writeAll(*first, bytes.substr(0, 1000)), 0);
    captureStdout([&] { EXPECT_EQ(first->Close(), 0); });
    auto saved = localTarget("/user/saved/upload" + std::to_string(&c - cases.data()) + ".json");
    ASSERT_EQ(hex(storage_->Serialize(saved, first)), hex(0));
    auto resumed = [&] {
      std::shared_ptr<Item> item;
      EXPECT_EQ(hex(storage_->Deserialize(saved, &item)), hex(0));
      auto content = std::static_pointer_cast<Content>(item);
      Metadata token;
      Item::set_meta(token, S("access_token"), S("tok-456"));
      EXPECT_EQ(content->SetMetadata(&token), 0);
      return content;
    };
    // The rest goes up; its reply never comes.
    auto second = resumed();
    int64_t position = -1;
    ASSERT_EQ(hex(second->SeekByte(0, kSeekCur, &position)), hex(0));
    ASSERT_EQ(position, 1000);
    captureStdout([&] {
      const int32_t written = writeAll(*second, bytes.substr(1000));
      const int32_t closed = second->Close();
      EXPECT_TRUE(written != 0 || closed != 0);  // the upload is not finished for the caller
    });
    EXPECT_TRUE(peer.assembled() == bytes);
    const size_t sent = peer.requests().size();

    auto third = resumed();
    position = -1;
    captureStdout([&] { EXPECT_EQ(hex(third->SeekByte(0, kSeekCur, &position)), hex(c.seek)); });
    if (c.seek != 0) {
      EXPECT_EQ(peer.requests().size(), sent + 1);  // the query alone
      continue;
    }
    EXPECT_EQ(position, 3000);
    EXPECT_EQ(hex(third->Close()), hex(c.close));
    EXPECT_EQ(T(third->GetPathName()), c.path);
    if (c.close == 0) {
      EXPECT_EQ(hex(third->Open(0x201, 0)), hex(kErrorAlreadyDone));  // uploaded
    }
    const auto reqs = peer.requests();
    ASSERT_EQ(reqs.size(), sent + c.queries);  // no byte again
    for (size_t i = sent; i < reqs.size(); ++i) {
      EXPECT_EQ(reqs[i].header("Content-Range"), "bytes */3000") << i;
      EXPECT_EQ(reqs[i].header("Content-Length"), "0") << i;
      EXPECT_EQ(reqs[i].body, "") << i;
    }
    EXPECT_TRUE(peer.assembled() == bytes);
  }
}

TEST_F(Youtube, SavedFormsOfOtherItemsAndBrokenOnesGiveNoItem) {
  struct Case {
    const char* what;
    std::string text;
    int32_t code;  // 1: any negative code
  };
  const std::vector<Case> cases = {
      {"local service", "{\"metadata\":{},\"service\":0,\"type\":3}", kErrorNotSupported},
      {"a folder", "{\"metadata\":{},\"service\":2,\"type\":2}", kErrorNotSupported},
      {"no members", "{}", kErrorNotSupported},
      {"truncated", "{\"metadata\":{\"title\":\"x", 1},
      {"not JSON", "AbstractStorage\n0\n3\n/user/x\n", 1},
      {"empty", "", 1},
      {"metadata not an object", "{\"metadata\":[1],\"service\":2,\"type\":3}", kErrorNotSupported},
  };
  for (const Case& c : cases) {
    https_.root.write("/user/saved/form.json", c.text);
    std::shared_ptr<Storage> user;
    ASSERT_EQ(manager_->GetStorage(S("/user"), &user), 0);
    std::shared_ptr<Content> source;
    ASSERT_EQ(user->GetContent(S("/user/saved/form.json"), &source), 0);
    std::shared_ptr<Item> item = newItem<MiniContent>(S("stale"));
    const int32_t rc = storage_->Deserialize(source, &item);
    if (c.code == 1) {
      EXPECT_LT(rc, 0) << c.what;
    } else {
      EXPECT_EQ(hex(rc), hex(c.code)) << c.what;
    }
    EXPECT_EQ(item, nullptr) << c.what;
  }
  // Serialising what is not a video upload of this service.
  auto target = localTarget("/user/saved/other.json");
  std::shared_ptr<Item> folder;
  ASSERT_EQ(storage_->GetItem(S("youtube:/me"), &folder), 0);
  EXPECT_EQ(hex(storage_->Serialize(target, folder)), hex(kErrorNotSupported));
  EXPECT_EQ(hex(storage_->Serialize(target, target)), hex(kErrorAlreadyDone));
  EXPECT_EQ(https_.root.read("/user/saved/other.json"), "");
}

// The bearer token goes only to the configured upload host, over TLS. A
// location anywhere else, named by the service's reply or by a saved form
// on disk, fails the upload before any request: neither another server
// with a good certificate nor a plain http server hears of the token.
TEST_F(Youtube, AnUploadLocationOffTheUploadHostGetsNoRequest) {
  ResumablePeer elsewhere(https_.dir, https_.localhost, "{}");
  ASSERT_NE(elsewhere.port(), 0);
  NginxPeer plain("    access_log tokens.log tokens;\n    location / { return 308; }\n", "",
                  "  log_format tokens '$request_method $uri $http_authorization';\n");
  ASSERT_TRUE(plain.ok());
  const std::string other = std::to_string(elsewhere.port());
  const std::string plainPort = std::to_string(plain.port());
  // "{port}" stands for the upload host's port.
  const struct {
    const char* what;
    std::string location;
  } cases[] = {
      {"plain http on the upload host", "http://localhost:{port}/session/1"},
      {"plain http elsewhere", "http://127.0.0.1:" + plainPort + "/steal"},
      {"https on another port", "https://localhost:" + other + "/steal"},
      {"https on another host name", "https://127.0.0.1:{port}/session/1"},
      {"the upload host as user information", "https://localhost:{port}@localhost:" + other + "/steal"},
      {"another scheme", "ftp://localhost:{port}/session/1"},
      {"no scheme and host", "/session/1"},
  };
  auto expand = [](std::string text, uint16_t port) {
    const size_t at = text.find("{port}");
    if (at != std::string::npos) text.replace(at, 6, std::to_string(port));
    return text;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      SCOPED_TRACE("named by the service's reply");
      ResumablePeer peer(https_.dir, https_.localhost, "{\"location\":" + ScriptPeer::jsonText(c.location) + "}");
      ASSERT_NE(peer.port(), 0);
      usePeer(peer);
      auto content = newUpload();
      fill(*content, 100);
      int32_t rc = 0;
      captureStdout([&] { rc = content->Open(0x201, 0); });
      EXPECT_EQ(hex(rc), hex(kErrorRequestFailed)) << expand(c.location, peer.port());
      if (rc == 0) {
        writeAll(*content, video(100));
        content->Close();
      }
      EXPECT_EQ(peer.requests().size(), 1u);  // the announcement alone
    }
    {
      SCOPED_TRACE("named by a saved form");
      ResumablePeer peer(https_.dir, https_.localhost, "{}");
      ASSERT_NE(peer.port(), 0);
      usePeer(peer);
      const std::string located = expand(c.location, peer.port());
      https_.root.write("/user/saved/form.json",
                        "{\"metadata\":{\"content_length\":3000,\"content_type\":\"video/mp4\",\"upload_location\":" +
                            ScriptPeer::jsonText(located) + "},\"service\":2,\"type\":3}");
      std::shared_ptr<Storage> user;
      ASSERT_EQ(manager_->GetStorage(S("/user"), &user), 0);
      std::shared_ptr<Content> source;
      ASSERT_EQ(user->GetContent(S("/user/saved/form.json"), &source), 0);
      std::shared_ptr<Item> item;
      ASSERT_EQ(hex(storage_->Deserialize(source, &item)), hex(0));
      auto restored = std::static_pointer_cast<Content>(item);
      Metadata token;
      Item::set_meta(token, S("access_token"), S("tok-789"));
      ASSERT_EQ(restored->SetMetadata(&token), 0);
      int64_t position = -1;
      int32_t rc = 0;
      captureStdout([&] { rc = restored->SeekByte(0, kSeekCur, &position); });
      EXPECT_EQ(hex(rc), hex(kErrorRequestFailed)) << located;
      EXPECT_TRUE(peer.requests().empty());
    }
  }
  EXPECT_TRUE(elsewhere.requests().empty());
  EXPECT_EQ(readHostFile(plain.dir() + "/tokens.log"), "");
}

// A suspended upload's form, kept by the caller in a local content: a new
// form replaces the old one whole, a writer killed at any file call leaves
// the old or the new form readable, and two writers at once leave one of
// theirs.
class SavedForm : public Youtube {
 protected:
  static constexpr const char* kForm = "/user/saved/upload.json";
  void SetUp() override {
    Youtube::SetUp();
    file_calls::g_watched = "/user/saved";
  }
  void TearDown() override {
    file_calls::disarm();
    Youtube::TearDown();
  }
  std::shared_ptr<Content> upload(const std::string& description) {
    auto content = newUpload();
    fill(*content, 3000, {{"description", description}, {"upload_location", "https://localhost/session/1"}});
    return content;
  }
  // The caller's handle on the form, made once as a caller makes it.
  std::shared_ptr<Content> target() {
    std::shared_ptr<Storage> user;
    EXPECT_EQ(manager_->GetStorage(S("/user"), &user), 0);
    std::shared_ptr<Content> c;
    if (user->GetContent(S(kForm), &c) == 0) return c;
    return localTarget(kForm);
  }
  // The description the stored form gives back, or why it gives none.
  std::string savedDescription() {
    const std::string text = https_.root.read(kForm);
    vyk::Json::Value doc;
    if (vyk::Json::Parser::parse(doc, text.data(), text.size()) != 0) return "<unreadable: " + text + ">";
    vyk::Json::String again;
    if (doc.serialize(again) != 0 || std::string(again.data(), again.size()) != text)
      return "<not the form alone: " + text + ">";
    std::shared_ptr<Item> item;
    const int32_t rc = storage_->Deserialize(target(), &item);
    if (rc != 0) return "<not restored: " + hex(rc) + ">";
    return doc["metadata"]["description"].getString().c_str();
  }
  std::vector<std::string> folderEntries() const {
    std::vector<std::string> out;
    DIR* dir = opendir(https_.root.host("/user/saved").c_str());
    if (dir == nullptr) return out;
    while (dirent* e = readdir(dir)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") out.push_back(name);
    }
    closedir(dir);
    return out;
  }
};

const std::string kLong(6000, 'L');

TEST_F(SavedForm, ANewFormReplacesALongerOneWhole) {
  ASSERT_EQ(hex(storage_->Serialize(target(), upload(kLong))), hex(0));
  EXPECT_EQ(savedDescription(), kLong);
  ASSERT_EQ(hex(storage_->Serialize(target(), upload("short"))), hex(0));
  EXPECT_EQ(savedDescription(), "short");
  EXPECT_EQ(folderEntries(), std::vector<std::string>{"upload.json"}) << "nothing is left beside the form";
}

// Killed before or after any of the writer's file calls, the form reads as
// the old one or the new one; the next save still succeeds.
TEST_F(SavedForm, AWriterKilledPartWayLeavesAReadableForm) {
  const struct {
    const char* call;
    file_calls::Action action;
    bool mustHappen;  // every writer makes this call
  } cases[] = {
      {"open", file_calls::Action::kKillAfter, false},  {"write", file_calls::Action::kKillBefore, true},
      {"write", file_calls::Action::kKillAfter, true},  {"fsync", file_calls::Action::kKillBefore, false},
      {"fsync", file_calls::Action::kKillAfter, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.call) + (c.action == file_calls::Action::kKillAfter ? " after" : " before"));
    ASSERT_EQ(hex(storage_->Serialize(target(), upload(kLong))), hex(0));
    ASSERT_EQ(savedDescription(), kLong);
    auto next = upload("short");
    auto form = target();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      file_calls::arm(file_calls::Plan{c.call, "", 1, c.action});
      storage_->Serialize(form, next);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    if (c.mustHappen) {
      EXPECT_TRUE(killed) << status;
    } else if (!killed) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    const std::string now = savedDescription();
    EXPECT_TRUE(now == kLong || now == "short") << now.substr(0, 200);
    ASSERT_EQ(hex(storage_->Serialize(target(), upload("after"))), hex(0));
    EXPECT_EQ(savedDescription(), "after");
  }
}

TEST_F(SavedForm, TwoWritersAtOnceLeaveOneWholeForm) {
  const std::string first(4000, 'a'), second(3000, 'b');
  std::atomic<int> failures{0};
  target();
  auto writer = [&](const std::string& description) {
    auto content = upload(description);
    for (int i = 0; i < 50; ++i) {
      if (storage_->Serialize(target(), content) != 0) ++failures;
    }
  };
  std::thread a(writer, first);
  std::thread b(writer, second);
  a.join();
  b.join();
  EXPECT_EQ(failures.load(), 0);
  const std::string now = savedDescription();
  EXPECT_TRUE(now == first || now == second) << now.substr(0, 200);
  EXPECT_EQ(folderEntries(), std::vector<std::string>{"upload.json"});
}

}  // namespace
}  // namespace vyk::test::storage
