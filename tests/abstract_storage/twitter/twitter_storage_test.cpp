// The Twitter storage against a fake REST endpoint over TLS that verifies
// every OAuth signature: the upload in the caller's order, the exact
// requests, what is refused before any request, and misbehaving replies.
#include <openssl/evp.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <thread>

#include "../https_test_peers.h"
#include "abstract_storage/twitter/twitter_storage.h"

namespace vyk::test::storage {
namespace {

// Gives the JSON library plain malloc and free, so JSON parsing never counts against the fixture's
// counting allocator.
class MallocJson : public vyk::Json::MemAllocator {
 public:
  void* allocate(size_t size, void*) override { return std::malloc(size); }
  void deallocate(void* block, void*) override { std::free(block); }
};

// Must match the boundary the service writes into multipart bodies; the expected bodies and the
// SHA-256 of large uploads are built with it.
constexpr const char* kBoundary = "ABS_TWITTER_API_MUTIPARTBOUNDARY";
constexpr int32_t kWriteCreate = 0x201;

// One request as the peer recorded it: raw header lines, body length and SHA-256, whether the peer
// accepted its OAuth signature, and the body itself when it is under 1 MiB.
struct Request {
  std::string method, target, sha256;
  std::vector<std::string> headers;  // raw lines, in wire order
  long length = 0;
  bool signatureOk = false;
  std::string body;
  std::string header(const std::string& name) const {
    for (const auto& h : headers) {
      if (h.size() > name.size() && strncasecmp(h.c_str(), name.c_str(), name.size()) == 0 && h[name.size()] == ':')
        return h.substr(name.size() + 2);
    }
    return "<none>";
  }
};

class StatusPeer {
 public:
  // The static serial gives every peer in the process its own directory (tw0, tw1, ...), so one
  // peer's recorded request files never mix with another's.
  StatusPeer(const std::string& dir, const TlsCert& cert, const std::string& scriptJson) {
    static int serial = 0;
    dir_ = dir + "/tw" + std::to_string(serial++);
    ::mkdir(dir_.c_str(), 0700);
    // The script carries the secrets the peer needs to check signatures plus any scripted answers;
    // the peer starts with port, certificate, key, script path and output directory.
    std::ofstream(dir_ + "/script.json") << scriptJson;
    const std::string py = sourceDir() + "/tests/abstract_storage/twitter/status_peer.py";
    server_ = std::make_unique<ServerProcess>(
        [&](uint16_t port) {
          return std::vector<std::string>{"/usr/bin/python3", py,       std::to_string(port), cert.certPath,
                                          cert.keyPath,       dir_ + "/script.json", dir_};
        },
        dir_ + "/out");
  }
  uint16_t port() const { return server_->port(); }
  // The peer writes requests as 0.json, 1.json and so on; reading stops at the first missing or
  // unparseable file, so the result is the run of requests recorded in sequence.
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
      r.sha256 = v["sha256"].getString().c_str();
      r.length = static_cast<long>(v["length"].getInteger());
      r.signatureOk = v["signature_ok"].getBoolean();
      for (const auto& h : v["headers"].getArray()) r.headers.emplace_back(h.getString().c_str());
      // Bodies of 1 MiB or more are not loaded; such requests are checked only through sha256 and
      // length.
      if (r.length < (1 << 20)) r.body = readHostFile(dir_ + "/" + std::to_string(i) + ".body");
      out.push_back(r);
    }
    return out;
  }

 private:
  std::string dir_;
  std::unique_ptr<ServerProcess> server_;
};

// Two lower-case hex digits per byte, e.g. "ts &" becomes 74732026, so secrets with spaces or
// quotes need no JSON escaping in the script.
std::string hexOf(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    char b[3];
    std::snprintf(b, sizeof b, "%02x", c);
    out += b;
  }
  return out;
}

// The endpoint learns the secrets as hex of their bytes.
std::string script(const std::string& consumerSecret, const std::string& tokenSecret,
                   const std::string& answers = "[]") {
  // answers defaults to an empty JSON array, which leaves every reply to the peer's default.
  return "{\"consumer_secret\":\"" + hexOf(consumerSecret) + "\",\"token_secret\":\"" + hexOf(tokenSecret) +
         "\",\"answers\":" + answers + "}";
}

// Reference form encoding for expected bodies: unreserved bytes stay, space becomes '+', and every
// other byte becomes upper-case %XX, so "a&b" gives a%26b.
std::string formEncode(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      char b[4];
      std::snprintf(b, sizeof b, "%%%02X", c);
      out += b;
    }
  }
  return out;
}

// Deterministic bytes. (i*13) alone would repeat every 256 bytes; the i/253 term shifts the
// pattern every 253 bytes, so a misplaced chunk changes the body.
std::string media(size_t n) {
  std::string v(n, '\0');
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<char>((i * 13 + i / 253) & 0xff);
  return v;
}

// Refuses exactly the allocation numbered `failAt` (from 0) and no other.
class FailOneAllocator : public CountingAllocator {
 public:
  // seen counts every call, including the refused one, and nothing here resets it; a test sets
  // seen to 0 and failAt to the index to refuse, so failAt 2 fails only the third allocation.
  // failAt -1 refuses nothing and leaves the base budget in charge.
  void* allocate(size_t size, void* context) override {
    if (failAt >= 0 && seen++ == failAt) return nullptr;
    return CountingAllocator::allocate(size, context);
  }
  long failAt = -1;
  long seen = 0;
};

struct Credentials {
  // Both secrets contain characters that must be escaped ('/', '+', '=', space, '&', '*'), so
  // signing has to encode them, and leaks can be searched for in both raw and escaped form.
  std::string consumerKey = "ck-abc", consumerSecret = "cs/+=", token = "123-tok", tokenSecret = "ts &*~";
};

class Twitter : public ::testing::Test {
 protected:
  // JSON is initialised before the manager exists and terminated after it is released. The manager
  // runs on alloc_, so every layer allocation is counted; the host variable is cleared so that no
  // endpoint exists until usePeer.
  void SetUp() override {
    vyk::Json::InitParameter param;
    param.allocator = &json_;
    ASSERT_EQ(jsonInit_.initialize(&param), 0);
    manager_ = StorageManager::GetInstance(&alloc_, nullptr);
    ASSERT_NE(manager_, nullptr);
    ASSERT_EQ(manager_->Initialize(), 0);
    ASSERT_EQ(manager_->Load(SERVICE_TYPE_TWITTER), 0);
    ASSERT_EQ(manager_->GetStorage(S("twitter:"), &storage_), 0);
    unsetenv("VYK_TWITTER_API_HOST");
  }
  // The storage handle is dropped before Terminate and ReleaseInstance; live must then read 0, so
  // any block the layer kept fails the test.
  void TearDown() override {
    unsetenv("VYK_TWITTER_API_HOST");
    storage_.reset();
    EXPECT_EQ(manager_->Terminate(), 0);
    StorageManager::ReleaseInstance();
    EXPECT_EQ(alloc_.live.load(), 0);
    jsonInit_.terminate();
  }
  // Points the service at the peer as host plus port, e.g. "localhost:4431"; overwrite is 1, so
  // each call replaces the previous endpoint.
  void usePeer(const StatusPeer& peer, const char* spelling = "localhost:") {
    setenv("VYK_TWITTER_API_HOST", (spelling + std::to_string(peer.port())).c_str(), 1);
  }
  // The upload action's order: the folder, a content, its metadata.
  std::shared_ptr<Content> newUpload() {
    std::shared_ptr<Item> item;
    EXPECT_EQ(storage_->GetItem(S("twitter:/me"), &item), 0);
    std::shared_ptr<Content> content;
    // NewContent with an empty name gives a content whose path stays "twitter:/me/" until a post
    // assigns an id.
    EXPECT_EQ(std::static_pointer_cast<Folder>(item)->NewContent(S(""), &content), 0);
    return content;
  }
  static void fill(Content& content, const Credentials& c, const std::string& status, const std::string& fileName,
                   int64_t size) {
    // Credentials and upload fields all travel as metadata on the content; a size of 0 makes a
    // text-only status.
    Metadata m;
    Item::set_meta(m, S("oauth10_consumer_key"), S(c.consumerKey));
    Item::set_meta(m, S("oauth10_consumer_secret"), S(c.consumerSecret));
    Item::set_meta(m, S("oauth10_token"), S(c.token));
    Item::set_meta(m, S("oauth10_token_secret"), S(c.tokenSecret));
    Item::set_meta(m, S("description"), S(status));
    Item::set_meta(m, S("filename"), S(fileName));
    Item::set_meta(m, S("content_type"), S("image/jpeg"));
    // set_meta takes only unsigned sizes, so a negative filesize is built by hand as a signed
    // integer field to reach the service's range checks.
    if (size >= 0) {
      Item::set_meta(m, S("filesize"), static_cast<uint64_t>(size));
    } else {
      std::string key = "filesize";
      vykMetadataReaderWriter::Value v;
      v.m_type = vykMetadataReaderWriter::TYPE_INTEGER;
      v.m_data.integer = size;
      m.setField(key, v);
    }
    ASSERT_EQ(content.SetMetadata(&m), 0);
  }
  // Writes pieces of at most piece bytes: 200000 bytes at 65536 go as three full pieces and one of
  // 3392. A short count returns -2, which is distinct from the layer's codes.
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
  // Flattens the content's metadata to text: strings by their size (null data as ""), anything
  // else as its decimal integer, so tests compare plain strings.
  static std::map<std::string, std::string> parsed(Content& c) {
    Metadata out;
    EXPECT_EQ(c.ParseMetadata(nullptr, &out), 0);
    std::map<std::string, std::string> fields;
    std::string key;
    vykMetadataReaderWriter::Value v;
    for (int32_t i = 0; out.getField(i, key, v) == 0; ++i) {
      if (v.m_type == vykMetadataReaderWriter::TYPE_STRING) {
        fields[key] = v.m_data.string != nullptr ? std::string(v.m_data.string, v.m_size) : "";
      } else {
        fields[key] = std::to_string(v.m_data.integer);
      }
    }
    return fields;
  }

  // Members are destroyed in reverse order, so alloc_ outlives storage_; a handle still held at
  // destruction gives its blocks back to a living allocator.
  MallocJson json_;
  vyk::Json::Initializer jsonInit_;
  HttpsRoot https_;
  FailOneAllocator alloc_;
  StorageManager* manager_ = nullptr;
  std::shared_ptr<Storage> storage_;
};

// Only the exact path "twitter:/me" names the folder; a trailing slash, other case, the bare
// storage, an empty path or a sub-path are all not found and leave the output empty.
TEST_F(Twitter, OneFolderAndWriteOnlyContents) {
  std::shared_ptr<Item> item;
  for (const char* path : {"twitter:/me/", "twitter:/Me", "TWITTER:/me", "twitter:", "", "twitter:/me/x"}) {
    EXPECT_EQ(hex(storage_->GetItem(S(path), &item)), hex(kErrorNotFound)) << path;
    std::shared_ptr<Folder> folder;
    EXPECT_EQ(hex(storage_->GetForder(S(path), &folder)), hex(kErrorNotFound)) << path;
    EXPECT_FALSE(folder);
  }
  EXPECT_FALSE(item);
  auto content = newUpload();
  EXPECT_EQ(T(content->GetPathName()), "twitter:/me/");
  EXPECT_EQ(content->GetService(), SERVICE_TYPE_TWITTER);
  int32_t count = 0;
  char buf[4];
  EXPECT_EQ(hex(content->Read(buf, 4, &count)), hex(kErrorNotSupported));
  EXPECT_EQ(hex(content->Remove()), hex(kErrorNotSupported));
  // ParseMetadata with a null output answers a bad argument.
  EXPECT_EQ(hex(content->ParseMetadata(nullptr, nullptr)), hex(kErrorBadArgument));

  // A blob value is kept as a fixed text, never as its bytes.
  Metadata m;
  std::string key = "description";
  vykMetadataReaderWriter::Value blob;
  const char bytes[] = "\x01\x02secret";
  blob.m_type = vykMetadataReaderWriter::TYPE_BLOB;
  blob.m_data.blob = reinterpret_cast<const uint8_t*>(bytes);
  blob.m_size = sizeof bytes;
  ASSERT_EQ(m.setField(key, blob), 0);
  ASSERT_EQ(content->SetMetadata(&m), 0);
  // Before Open nothing has been announced, so content_length reads 0.
  EXPECT_EQ(parsed(*content)["content_length"], "0");

  // No endpoint: refused before any request, the setting named once.
  StatusPeer peer(https_.dir, https_.localhost, script("cs", "ts"));
  ASSERT_NE(peer.port(), 0);
  const std::string out = captureStdout([&] {
    // With VYK_TWITTER_API_HOST unset (SetUp cleared it), Open is refused with
    // kErrorRequestFailed, and the later empty request list shows the peer was never reached.
    EXPECT_EQ(hex(content->Open(kWriteCreate, 0)), hex(kErrorRequestFailed));
    EXPECT_EQ(hex(content->Open(kWriteCreate, 0)), hex(kErrorRequestFailed));
  });
  // One line naming the setting in the whole process, however often refused.
  static size_t namedInProcess = 0;
  namedInProcess += countOf(out, "VYK_TWITTER_API_HOST");
  EXPECT_EQ(namedInProcess, 1u) << out;
  usePeer(peer);
  // Each of these flag sets is refused as a bad argument even with an endpoint; in these tests
  // only kWriteCreate opens an upload.
  for (int32_t flags : {kOpenWrite, kOpenCreate, kOpenRead, 0x202, 0x241}) {
    EXPECT_EQ(hex(content->Open(flags, 0)), hex(kErrorBadArgument)) << flags;
  }
  // Nothing open: nothing to write or close.
  EXPECT_EQ(hex(content->Write("x", 1, &count)), hex(kErrorRequestFailed));
  EXPECT_EQ(count, 0);
  captureStdout([&] { EXPECT_EQ(hex(content->Close()), hex(kErrorRequestFailed)); });
  EXPECT_TRUE(peer.requests().empty());
}

TEST_F(Twitter, MediaStatusGoesOutAsAnnouncedAndSigned) {
  const Credentials c;
  StatusPeer peer(https_.dir, https_.localhost, script(c.consumerSecret, c.tokenSecret));
  ASSERT_NE(peer.port(), 0);
  // The host is signed in the form the service rebuilds it.
  usePeer(peer, "LocalHost:");
  auto content = newUpload();
  const std::string status = "Sunset & sea + \xe3\x81\x82 100%";
  const std::string name = "shot 1.jpg";
  const std::string bytes = media(200000);
  fill(*content, c, status, name, static_cast<int64_t>(bytes.size()));
  ASSERT_EQ(content->Open(kWriteCreate, 0), 0);
  // 264 is the multipart framing: two 36-byte opening boundary lines, both part headers, the CRLFs
  // and the 38-byte closing boundary. Here the status is 23 bytes and the name 10, so the
  // announced length is 264 + 23 + 10 + 200000 = 200297.
  const size_t announced = 264 + status.size() + name.size() + bytes.size();
  EXPECT_EQ(parsed(*content)["content_length"], std::to_string(announced));
  ASSERT_EQ(writeAll(*content, bytes), 0);
  ASSERT_EQ(content->Close(), 0);

  // One upload is exactly one request, and the peer checked the signature against the body it
  // actually received.
  const auto reqs = peer.requests();
  ASSERT_EQ(reqs.size(), 1u);
  const Request& r = reqs[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/1.1/statuses/update_with_media.json");
  EXPECT_TRUE(r.signatureOk) << r.header("Authorization");
  EXPECT_EQ(r.header("Accept"), "<none>");
  EXPECT_EQ(r.header("Content-Type"), std::string("multipart/form-data; boundary=") + kBoundary);
  EXPECT_EQ(r.header("Content-Length"), std::to_string(announced));
  const std::string dash = std::string("--") + kBoundary + "\r\n";
  // The expected body is built independently of the layer, so any change in part order, headers or
  // line endings shows up.
  const std::string expected = dash + "Content-Disposition: form-data; name=\"status\"\r\n\r\n" + status + "\r\n" +
                               dash + "Content-Type: application/octet-stream\r\n" +
                               "Content-Disposition: form-data; name=\"media[]\"; filename=\"" + name +
                               "\"\r\n\r\n" + bytes + "\r\n--" + kBoundary + "--";
  EXPECT_EQ(static_cast<size_t>(r.length), expected.size());
  EXPECT_TRUE(r.body == expected) << "multipart body differs";
  // The credentials' secrets never travel, raw or escaped (a bare "ts" may occur in the nonce or signature).
  for (const char* secret : {"ts &*~", "ts%20%26%2A~", "cs/+=", "cs%2F%2B%3D"})
    EXPECT_EQ(r.header("Authorization").find(secret), std::string::npos) << secret;

  // After a successful post the content is renamed to the id the peer replied with.
  EXPECT_EQ(T(content->GetPathName()), "twitter:/me/1000");
  EXPECT_EQ(T(content->GetName()), "1000");
  const auto after = parsed(*content);
  EXPECT_EQ(after.at("description"), status);
  EXPECT_EQ(after.at("create_time"), "Mon Dec 14 22:00:00 +0000 2026");
  EXPECT_EQ(after.at("content_url"), "http://pbs.example/0.jpg");
  // A posted content refuses a second upload with kErrorAlreadyDone and sends nothing.
  EXPECT_EQ(hex(content->Open(kWriteCreate, 0)), hex(kErrorAlreadyDone));
  EXPECT_EQ(peer.requests().size(), 1u);
}

// Text-only statuses over awkward texts and credentials: the body is the
// form-encoded status and the endpoint's own OAuth check accepts it.
TEST_F(Twitter, TextStatusesSignAsTheServiceChecks) {
  // 4 KiB of text with bytes above 0x7F (UTF-8, as the service reads it).
  std::string wide;
  while (wide.size() < 4096) wide += "k\xc3\xa9\xe2\x82\xac";
  struct Case {
    std::string status;
    Credentials c;
    int64_t size;
    std::string fileName;
  };
  // Each credentials variant tests one header rule: an empty key or token must be left out, and
  // long values with non-ASCII bytes must still sign.
  Credentials noKey, noToken, big;
  noKey.consumerKey = "";
  noToken.token = "";
  noToken.tokenSecret = "";
  // The secrets never travel; key and token go into the header.
  big.consumerKey = wide.substr(0, 1200);
  big.consumerSecret = wide;
  big.token = wide.substr(6, 1200);
  big.tokenSecret = wide;
  // Every case has size 0, so each one is a text-only status even when a file name is given; the
  // name, its quote and the boundary text never form a part.
  const std::vector<Case> cases = {
      {"Hello Ladies + Gentlemen, a signed OAuth request!", {}, 0, ""},
      {"", {}, 0, ""},
      {"a&b=c*d~e %f\t\xe2\x82\xac", {}, 0, ""},
      {"zero size with a name", {}, 0, "ignored.jpg"},
      {"no consumer key", noKey, 0, ""},
      {"no token", noToken, 0, ""},
      {"long \xc3\xbf credentials", big, 0, ""},
      {"--ABS_TWITTER_API_MUTIPARTBOUNDARY is harmless in a form body", {}, 0, "a\"b"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& k = cases[i];
    StatusPeer peer(https_.dir, https_.localhost, script(k.c.consumerSecret, k.c.tokenSecret));
    ASSERT_NE(peer.port(), 0);
    // The host spelling alternates by case index: odd indices use lower case, even ones upper
    // case.
    usePeer(peer, i % 2 ? "localhost:" : "LOCALHOST:");
    auto content = newUpload();
    fill(*content, k.c, k.status, k.fileName, k.size);
    ASSERT_EQ(content->Open(kWriteCreate, 0), 0) << i;
    // A text body is "status=" plus the form-encoded status, so "" gives the 7 bytes "status=",
    // and that length is what Open announces.
    const std::string body = "status=" + formEncode(k.status);
    EXPECT_EQ(parsed(*content)["content_length"], std::to_string(body.size())) << i;
    ASSERT_EQ(content->Close(), 0) << i;
    const auto reqs = peer.requests();
    ASSERT_EQ(reqs.size(), 1u) << i;
    const Request& r = reqs[0];
    EXPECT_EQ(r.target, "/1.1/statuses/update.json") << i;
    EXPECT_TRUE(r.signatureOk) << i << " " << r.header("Authorization").substr(0, 300);
    EXPECT_EQ(r.body, body) << i;
    EXPECT_EQ(r.header("Accept"), "*/*") << i;
    EXPECT_EQ(r.header("Content-Type"), "application/x-www-form-urlencoded") << i;
    EXPECT_EQ(r.header("Authorization").find("status"), std::string::npos) << i;
    // The key and token names appear in the header exactly when their values are non-empty.
    EXPECT_EQ(r.header("Authorization").find("oauth_consumer_key") == std::string::npos, k.c.consumerKey.empty());
    EXPECT_EQ(r.header("Authorization").find("oauth_token") == std::string::npos, k.c.token.empty());
    EXPECT_EQ(T(content->GetPathName()), "twitter:/me/1000") << i;
    EXPECT_EQ(parsed(*content)["content_url"], "http://pbs.example/0.jpg") << i;
  }
}

TEST_F(Twitter, UnsafeOrUncountableUploadsAreRefusedBeforeAnyRequest) {
  const Credentials c;
  StatusPeer peer(https_.dir, https_.localhost, script(c.consumerSecret, c.tokenSecret));
  ASSERT_NE(peer.port(), 0);
  usePeer(peer);
  // Each case must be refused at Open: negative sizes, sizes that take the announced length to
  // 2^31 or beyond, CR/LF or a quote in the file name, or a status containing a boundary line.
  // With status "s" and name "a.jpg", size 0x80000000 - 264 - 1 - 5 makes 264 + 1 + 5 + size
  // exactly 2^31.
  struct Case {
    std::string status, fileName;
    int64_t size;
  } cases[] = {
      {"s", "a.jpg", -1},
      {"s", "a.jpg", INT64_MIN},
      {"s", "a.jpg", 0x80000000ll},
      {"s", "a.jpg", 0x80000000ll - 264 - 1 - 5},  // announced length reaches 2^31
      {"s", "a.jpg", 0x100000000ll + 10},
      {"s", "a\r\nX-Injected: 1.jpg", 10},
      {"s", "a\n.jpg", 10},
      {"s", "a\".jpg", 10},
      {std::string("x\r\n--") + kBoundary + "\r\nContent-Disposition: form-data; name=\"x\"", "a.jpg", 10},
  };
  for (const auto& k : cases) {
    auto content = newUpload();
    fill(*content, c, k.status, k.fileName, k.size);
    // The captured output is searched for the raw consumer secret, so a refusal message must not
    // reveal it.
    std::string out = captureStdout([&] {
      EXPECT_EQ(hex(content->Open(kWriteCreate, 0)), hex(kErrorBadArgument)) << k.size << " " << k.fileName;
    });
    EXPECT_EQ(out.find("cs/+="), std::string::npos);
  }
  EXPECT_TRUE(peer.requests().empty());
  // The largest size that still fits goes out as a media status.
  auto content = newUpload();
  // One byte less announces 2^31 - 1 = 0x7fffffff, the largest accepted length.
  fill(*content, c, "s", "a.jpg", 0x80000000ll - 264 - 1 - 5 - 1);
  ASSERT_EQ(content->Open(kWriteCreate, 0), 0);
  EXPECT_EQ(parsed(*content)["content_length"], std::to_string(0x7fffffffll));
  // Closed short of the announced bytes: nothing half-posted succeeds.
  ASSERT_EQ(writeAll(*content, media(1000)), 0);
  EXPECT_EQ(hex(content->Close()), hex(kErrorRequestFailed));
}

TEST_F(Twitter, MisbehavingRepliesLeaveTheContentUnposted) {
  const Credentials c;
  // Four scripted replies, used in order by the four Close calls below: a 401 with an error body,
  // a 200 that is not JSON, a 200 cut off after 5 bytes, and a 200 whose media member is an
  // object.
  const std::string answers =
      "[{\"status\":401,\"body\":\"{\\\"errors\\\":[{\\\"code\\\":32}]}\"},"
      "{\"status\":200,\"body\":\"not json at all\"},"
      "{\"status\":200,\"body\":\"{\\\"id_str\\\":\\\"77\\\",\\\"created_at\\\":\\\"t\\\"}\",\"cut\":5},"
      "{\"status\":200,\"body\":\"{\\\"id_str\\\":\\\"78\\\",\\\"entities\\\":{\\\"media\\\":{}}}\"}]";
  StatusPeer peer(https_.dir, https_.localhost, script(c.consumerSecret, c.tokenSecret, answers));
  ASSERT_NE(peer.port(), 0);
  usePeer(peer);
  auto content = newUpload();
  const std::string bytes = media(70000);
  fill(*content, c, "try", "t.jpg", static_cast<int64_t>(bytes.size()));

  // 401: the two lines, the reply body and no credential.
  ASSERT_EQ(content->Open(kWriteCreate, 0), 0);
  ASSERT_EQ(writeAll(*content, bytes), 0);
  std::string out = captureStdout([&] { EXPECT_EQ(hex(content->Close()), hex(kErrorRequestFailed)); });
  // The failure line and the reply body in brackets must appear; the loop below checks that no
  // credential and not even the Authorization scheme are printed.
  EXPECT_NE(out.find("Close:122 Finish Fail[0][401]"), std::string::npos) << out;
  EXPECT_NE(out.find("-----> [\n{\"errors\":[{\"code\":32}]}\n]"), std::string::npos) << out;
  for (const char* secret : {"ck-abc", "cs/+=", "123-tok", "ts &*~", "OAuth"})
    EXPECT_EQ(out.find(secret), std::string::npos) << secret;
  EXPECT_EQ(T(content->GetPathName()), "twitter:/me/");

  // Not JSON: the parser's code, still not posted; the retry signs anew.
  ASSERT_EQ(content->Open(kWriteCreate, 0), 0);
  ASSERT_EQ(writeAll(*content, bytes), 0);
  // A non-JSON reply yields a negative code other than kErrorRequestFailed, so it comes from a
  // different step than the HTTP failure.
  const int32_t rc = content->Close();
  EXPECT_LT(rc, 0);
  EXPECT_NE(rc, kErrorRequestFailed);
  EXPECT_EQ(T(content->GetPathName()), "twitter:/me/");

  // A reply cut mid-body is a failure, not a status.
  ASSERT_EQ(content->Open(kWriteCreate, 0), 0);
  ASSERT_EQ(writeAll(*content, bytes), 0);
  captureStdout([&] { EXPECT_LT(content->Close(), 0); });
  EXPECT_EQ(T(content->GetPathName()), "twitter:/me/");

  // A media member that is not an array: posted, no media URL.
  ASSERT_EQ(content->Open(kWriteCreate, 0), 0);
  ASSERT_EQ(writeAll(*content, bytes), 0);
  ASSERT_EQ(content->Close(), 0);
  EXPECT_EQ(T(content->GetPathName()), "twitter:/me/78");
  // With no media array there is no URL, and with no created_at the create time is empty.
  EXPECT_EQ(parsed(*content)["content_url"], "");
  EXPECT_EQ(parsed(*content)["create_time"], "");

  const auto reqs = peer.requests();
  ASSERT_EQ(reqs.size(), 4u);
  std::set<std::string> auths;
  for (const auto& r : reqs) {
    EXPECT_TRUE(r.signatureOk);
    // Every retry resends the whole body, so all four hashes equal the first.
    EXPECT_EQ(r.sha256, reqs[0].sha256) << "each attempt sends the whole body";
    auths.insert(r.header("Authorization"));
  }
  // Four distinct Authorization headers show that each attempt drew a new nonce.
  EXPECT_EQ(auths.size(), 4u) << "every attempt draws a fresh nonce";
}

// The post counts only with a plain id in the reply: a 200 without one, or
// with one that would make another path of the content, leaves it unposted
// (one line, the request's failure code) and it can be posted again.
TEST_F(Twitter, ARepliedIdMustBeAPlainIdBeforeThePostCounts) {
  const Credentials c;
  const struct {
    const char* what;
    std::string body;  // a JSON text
  } bad[] = {
      {"no id", "{\"created_at\":\"t\"}"},
      {"an empty id", "{\"id_str\":\"\"}"},
      {"a number, not a text", "{\"id_str\":77}"},
      {"a path upwards", "{\"id_str\":\"../../x\"}"},
      {"two components", "{\"id_str\":\"78/79\"}"},
      {"a space", "{\"id_str\":\"7 8\"}"},
      {"a NUL", "{\"id_str\":\"7\\u00008\"}"},
      {"a line break", "{\"id_str\":\"7\\n8\"}"},
  };
  // ScriptPeer::jsonText turns each bad body into a JSON string sent with status 200; the final
  // answer carries a valid 19-digit id.
  std::string answers = "[";
  for (const auto& b : bad) answers += "{\"status\":200,\"body\":" + ScriptPeer::jsonText(b.body) + "},";
  answers += "{\"status\":200,\"body\":\"{\\\"id_str\\\":\\\"1234567890123456789\\\"}\"}]";
  StatusPeer peer(https_.dir, https_.localhost, script(c.consumerSecret, c.tokenSecret, answers));
  ASSERT_NE(peer.port(), 0);
  usePeer(peer);
  auto content = newUpload();
  // Size 0 and no name make a text-only status, so each attempt is a short form post.
  fill(*content, c, "text only", "", 0);
  for (const auto& b : bad) {
    ASSERT_EQ(content->Open(kWriteCreate, 0), 0) << b.what;
    std::string out = captureStdout([&] { EXPECT_EQ(hex(content->Close()), hex(kErrorRequestFailed)) << b.what; });
    // Each rejected reply prints the missing-id line exactly once and keeps the content at its
    // unposted path, so the next Open is allowed.
    EXPECT_EQ(countOf(out, "[AbstractStorage:TwitterContent]Close reply without an id\n"), 1u) << b.what << out;
    EXPECT_EQ(T(content->GetPathName()), "twitter:/me/") << b.what;
  }
  ASSERT_EQ(content->Open(kWriteCreate, 0), 0);
  ASSERT_EQ(content->Close(), 0);
  EXPECT_EQ(T(content->GetPathName()), "twitter:/me/1234567890123456789");
  EXPECT_EQ(hex(content->Open(kWriteCreate, 0)), hex(kErrorAlreadyDone));
  // Eight rejected replies plus the accepted one make nine requests; the refused Open after
  // posting adds none.
  EXPECT_EQ(peer.requests().size(), std::size(bad) + 1);
}

TEST_F(Twitter, ContentDroppedMidUploadLeavesNothingBehind) {
  const Credentials c;
  StatusPeer peer(https_.dir, https_.localhost, script(c.consumerSecret, c.tokenSecret));
  ASSERT_NE(peer.port(), 0);
  usePeer(peer);
  // Snapshot taken before the upload; once the content is dropped the slots must match it exactly.
  const FreeSlots before = freeSlots();
  {
    auto content = newUpload();
    fill(*content, c, "half", "h.jpg", 500000);
    ASSERT_EQ(content->Open(kWriteCreate, 0), 0);
    // Only 100000 of the 500000 announced bytes are written before the content is opened again.
    ASSERT_EQ(writeAll(*content, media(100000)), 0);
    // Opened again over the request still held: the old one ends first.
    ASSERT_EQ(content->Open(kWriteCreate, 0), 0);
  }
  EXPECT_TRUE(freeSlots() == before);
}

// Clients that could not be made answer a code instead of crashing.
TEST_F(Twitter, ContentWithoutItsClientAnswersNoObject) {
  bool sawMissingClient = false;
  // Refuses allocation 0, then 1, and so on up to 39, until one refusal lets NewContent succeed
  // yet leaves Open answering kErrorNoObject; a failed NewContent just moves on to the next index.
  for (long budget = 0; budget < 40 && !sawMissingClient; ++budget) {
    std::shared_ptr<Item> item;
    ASSERT_EQ(storage_->GetItem(S("twitter:/me"), &item), 0);
    std::shared_ptr<Content> content;
    alloc_.seen = 0;
    alloc_.failAt = budget;
    const int32_t rc = std::static_pointer_cast<Folder>(item)->NewContent(S(""), &content);
    // Reset right after NewContent, so only that call sees the refusal.
    alloc_.failAt = -1;
    if (rc != 0) continue;
    int32_t count = -1;
    int32_t open = 0;
    captureStdout([&] { open = content->Open(kWriteCreate, 0); });
    if (open == kErrorNoObject) {
      sawMissingClient = true;
      // With no client, Write and Close also answer kErrorNoObject.
      EXPECT_EQ(hex(content->Write("x", 1, &count)), hex(kErrorNoObject));
      EXPECT_EQ(hex(content->Close()), hex(kErrorNoObject));
    }
  }
  EXPECT_TRUE(sawMissingClient);
}

// Two uploads at once through the one folder object, one per thread.
TEST_F(Twitter, TwoThreadsPostThroughTheSameFolder) {
  const Credentials c;
  StatusPeer peer(https_.dir, https_.localhost, script(c.consumerSecret, c.tokenSecret));
  ASSERT_NE(peer.port(), 0);
  usePeer(peer);
  std::shared_ptr<Folder> folder;
  ASSERT_EQ(storage_->GetForder(S("twitter:/me"), &folder), 0);
  std::string paths[2];
  int32_t codes[2] = {-1, -1};
  // Each thread makes its own content from the shared folder and writes 3000 bytes as three
  // 1000-byte writes; the code of the first failing step is kept.
  auto post = [&](int i) {
    std::shared_ptr<Content> content;
    codes[i] = folder->NewContent(S(""), &content);
    if (codes[i] != 0) return;
    fill(*content, c, "thread " + std::to_string(i), "t.bin", 3000);
    codes[i] = content->Open(kWriteCreate, 0);
    if (codes[i] == 0) codes[i] = writeAll(*content, media(3000), 1000);
    if (codes[i] == 0) codes[i] = content->Close();
    paths[i] = T(content->GetPathName());
  };
  std::thread other(post, 1);
  post(0);
  other.join();
  EXPECT_EQ(codes[0], 0);
  EXPECT_EQ(codes[1], 0);
  // Distinct paths show that each content took the id from its own reply.
  EXPECT_NE(paths[0], paths[1]);
  const auto reqs = peer.requests();
  ASSERT_EQ(reqs.size(), 2u);
  for (const auto& r : reqs) EXPECT_TRUE(r.signatureOk);
  EXPECT_NE(reqs[0].header("Authorization"), reqs[1].header("Authorization"));
}

TEST_F(Twitter, LargeMediaStreamsThroughIntact) {
  const Credentials c;
  StatusPeer peer(https_.dir, https_.localhost, script(c.consumerSecret, c.tokenSecret));
  ASSERT_NE(peer.port(), 0);
  usePeer(peer);
  auto content = newUpload();
  // 50 MiB in 64 KiB pieces makes 800 writes; each piece is regenerated from its offset, so the
  // test never holds the whole file.
  const size_t size = 50u << 20;
  std::string piece(65536, '\0');
  fill(*content, c, "big", "big.bin", static_cast<int64_t>(size));
  ASSERT_EQ(content->Open(kWriteCreate, 0), 0);
  const long liveBefore = alloc_.live.load();
  // Expected multipart head for status "big" and file "big.bin"; the digest covers the head, every
  // piece and the closing boundary, which are the bytes the peer hashes.
  std::string head = std::string("--") + kBoundary + "\r\nContent-Disposition: form-data; name=\"status\"\r\n\r\nbig\r\n--" +
                     kBoundary + "\r\nContent-Type: application/octet-stream\r\n" +
                     "Content-Disposition: form-data; name=\"media[]\"; filename=\"big.bin\"\r\n\r\n";
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> sha(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  ASSERT_EQ(EVP_DigestInit_ex(sha.get(), EVP_sha256(), nullptr), 1);
  EVP_DigestUpdate(sha.get(), head.data(), head.size());
  for (size_t at = 0; at < size; at += piece.size()) {
    for (size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<char>(((at + i) * 31 + (at >> 16)) & 0xff);
    int32_t count = 0;
    ASSERT_EQ(content->Write(piece.data(), static_cast<int32_t>(piece.size()), &count), 0);
    EVP_DigestUpdate(sha.get(), piece.data(), piece.size());
  }
  // At most 4 extra live blocks while 50 MiB passes through shows that the layer streams the data
  // rather than buffering it.
  EXPECT_LE(alloc_.live.load(), liveBefore + 4) << "the file is not held by the layer";
  ASSERT_EQ(content->Close(), 0);
  const std::string tail = std::string("\r\n--") + kBoundary + "--";
  EVP_DigestUpdate(sha.get(), tail.data(), tail.size());
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int dn = 0;
  EVP_DigestFinal_ex(sha.get(), d, &dn);
  std::string hexd;
  for (unsigned i = 0; i < dn; ++i) {
    const unsigned char ch = d[i];
    char b[3];
    std::snprintf(b, sizeof b, "%02x", ch);
    hexd += b;
  }
  const auto reqs = peer.requests();
  ASSERT_EQ(reqs.size(), 1u);
  // The peer's hash of the received body must equal the one computed here.
  EXPECT_EQ(reqs[0].sha256, hexd);
  EXPECT_TRUE(reqs[0].signatureOk);
  EXPECT_EQ(T(content->GetPathName()), "twitter:/me/1000");
}

}  // namespace
}  // namespace vyk::test::storage
