// Multipart form-data bodies sent through an engine HTTP transaction to a
// server that parses them: the edge cases as one table (exact lengths,
// header lines of file parts, base names, block sizes, empty files, no
// parts), the request header's spelling, goldens with a set boundary,
// file parts that are too large or shrink while sent, and servers that
// stall, reset or answer garbage.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "common_lib/vuru/core/transfer/eseBase/ese_http_multipart.h"
#include "common_lib/vuru/core/transfer/eseBase/netctl_double.h"
#include "engine_http_fixture.h"
#include "support/server_process.h"

namespace vyk::test::vuru {
namespace {

using ese::EseHttpMultiPart;

// The default boundary: two dashes and sixteen hex digits of the process
// time's square.
bool isDefaultBoundary(const std::string& b) {
  if (b.size() != 18 || b.compare(0, 2, "--") != 0) return false;
  return b.find_first_not_of("0123456789abcdef", 2) == std::string::npos;
}

std::string unhex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

class MultiPartTest : public EngineHttpTest {
 protected:
  void TearDown() override {
    peer_.reset();
    EngineHttpTest::TearDown();
  }
  void startPeer(const std::string& mode) {
    log_ = root_.path() + "/peer-" + mode + ".log";
    const std::string script = sourceDir() + "/tests/common_lib/vuru/core/transfer/eseBase/multipart_peer.py";
    const std::string log = log_;
    const TlsCert cert = good_;
    peer_ = std::make_unique<ServerProcess>(
        [&](uint16_t port) {
          return std::vector<std::string>{"/usr/bin/python3", script, std::to_string(port), cert.certPath,
                                          cert.keyPath, log, mode};
        },
        root_.path() + "/peer.out");
    ASSERT_NE(peer_->port(), 0);
  }
  std::vector<std::string> logged(const std::string& kind) const {
    std::vector<std::string> out;
    std::ifstream f(log_);
    for (std::string line; std::getline(f, line);) {
      if (line.rfind(kind + " ", 0) == 0) out.push_back(line.substr(kind.size() + 1));
      else if (line == kind) out.push_back("");
    }
    return out;
  }
  bool waitLogged(const std::string& kind, size_t n = 1) const {
    for (int i = 0; i < 3000; ++i) {
      if (logged(kind).size() >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // Creates the request with the body's length and sends it; the send's
  // result, the status in `status` (0 when unread).
  int32_t post(const EseHttpMultiPart& body, int32_t& status, ese::EseCancel* cancel = nullptr) {
    uint64_t length = 0;
    int32_t rc = body.getContentLength(length);
    if (rc != 0) return rc;
    ese::EseHttpTransaction t(ese::EseHttpClient::m_shared);
    if ((rc = t.create(https(peer_->port(), "/form").c_str(), "POST", length, cancel)) < 0) return rc;
    if ((rc = body.setRequestHeader(t)) != 0) return rc;
    rc = body.sendRequest(t);
    status = 0;
    if (rc == 0) rc = t.getStatusCode(status);
    t.destroy();
    return rc < 0 ? rc : 0;
  }
  std::string file(const std::string& daemonPath, const std::string& bytes) {
    root_.write(daemonPath, bytes);
    return daemonPath;
  }

  std::string log_;
  std::unique_ptr<ServerProcess> peer_;
};

TEST_F(MultiPartTest, BodiesAsTheServerParsesThem) {
  startPeer("honest");
  const std::string big = makeFile("big.bin", 20000);
  const std::string disp = "Content-Disposition: form-data; name=";
  struct Part {
    std::string headers, body;
  };
  struct Case {
    const char* what;
    std::function<void(EseHttpMultiPart&)> build;
    std::vector<Part> parts;  // as parsed
  };
  std::vector<Case> cases = {
      {"one text part",
       [](EseHttpMultiPart& m) { m.pushBackFormDataString("a", "b"); },
       {{disp + "\"a\"", "b"}}},
      {"a file part without a content type has two header lines",
       [this](EseHttpMultiPart& m) {
         m.pushBackFormDataFile("f", file("/www/dir/photo.jpg", "JPEG").c_str(), "");
       },
       {{disp + "\"f\"; filename=\"photo.jpg\"\r\nContent-Transfer-Encoding: binary", "JPEG"}}},
      {"with a content type, three",
       [this](EseHttpMultiPart& m) {
         m.pushBackFormDataFile("f", file("/www/a/b/c.png", "PNG").c_str(), "image/png");
       },
       {{disp + "\"f\"; filename=\"c.png\"\r\nContent-Type: image/png\r\nContent-Transfer-Encoding: binary", "PNG"}}},
      {"20,000 bytes in 8 KiB blocks and a short last one",
       [](EseHttpMultiPart& m) { m.pushBackFormDataFile("big", "/www/big.bin", "x/y"); },
       {{disp + "\"big\"; filename=\"big.bin\"\r\nContent-Type: x/y\r\nContent-Transfer-Encoding: binary", big}}},
      {"an empty file",
       [this](EseHttpMultiPart& m) { m.pushBackFormDataFile("e", file("/www/empty", "").c_str(), ""); },
       {{disp + "\"e\"; filename=\"empty\"\r\nContent-Transfer-Encoding: binary", ""}}},
      {"text, file and text with own header lines",
       [this](EseHttpMultiPart& m) {
         m.pushBackFormDataString("status", "hello \"world\"\r\n");
         m.pushBackFormDataFile("media", file("/www/m.mp4", "MP4 bytes").c_str(), "video/mp4");
         ese::eselist<ese::esestring> lines;
         lines.push_back("X-One: 1");
         lines.push_back("X-Two: 2");
         m.pushBack(EseHttpMultiPart::kBodyText, "raw", lines);
       },
       {{disp + "\"status\"", "hello \"world\"\r\n"},
        {disp + "\"media\"; filename=\"m.mp4\"\r\nContent-Type: video/mp4\r\nContent-Transfer-Encoding: binary",
         "MP4 bytes"},
        {"X-One: 1\r\nX-Two: 2", "raw"}}},
  };
  size_t bodies = 0;
  for (const Case& c : cases) {
    EseHttpMultiPart m;
    c.build(m);
    uint64_t length = 0;
    ASSERT_EQ(m.getContentLength(length), 0) << c.what;
    int32_t status = 0;
    ASSERT_EQ(post(m, status), 0) << c.what;
    EXPECT_EQ(status, 200) << c.what;
    ASSERT_TRUE(waitLogged("BODY", ++bodies)) << c.what;
    EXPECT_EQ(unhex(logged("BODY").back()).size(), length) << c.what << ": the length announced is the length sent";
    ASSERT_TRUE(waitLogged("PARTS", bodies)) << c.what << (logged("BAD").empty() ? "" : logged("BAD").back());
    EXPECT_EQ(logged("PARTS").back(), std::to_string(c.parts.size())) << c.what;
    const std::vector<std::string> got = logged("PART");
    ASSERT_GE(got.size(), c.parts.size());
    for (size_t i = 0; i < c.parts.size(); ++i) {
      const std::string& line = got[got.size() - c.parts.size() + i];
      const size_t space = line.find(' ');
      EXPECT_EQ(unhex(line.substr(0, space)), c.parts[i].headers) << c.what << " part " << i;
      EXPECT_TRUE(unhex(line.substr(space + 1)) == c.parts[i].body) << c.what << " part " << i << ": body differs";
    }
  }
  // The one text part byte for byte, and the request header's spelling.
  const std::string head = unhex(logged("HEAD")[0]);
  const std::string key = "\r\nContent-type: multipart/form-data; boundary=";
  const size_t at = head.find(key);
  ASSERT_NE(at, std::string::npos) << head;
  const std::string b = head.substr(at + key.size(), head.find("\r\n", at + 2) - at - key.size());
  EXPECT_TRUE(isDefaultBoundary(b)) << b;
  EXPECT_EQ(unhex(logged("BODY")[0]), "--" + b + "\r\n" + disp + "\"a\"\r\n\r\nb\r\n--" + b + "--\r\n");
}

TEST_F(MultiPartTest, NoPartsNoBody) {
  startPeer("honest");
  EseHttpMultiPart m;
  uint64_t length = 7;
  EXPECT_EQ(m.getContentLength(length), 0);
  EXPECT_EQ(length, 0u);
  ese::EseHttpTransaction t(ese::EseHttpClient::m_shared);
  ASSERT_GE(t.create(https(peer_->port(), "/form").c_str(), "POST", 0, nullptr), 0);
  EXPECT_EQ(m.sendRequest(t), 0);
  t.destroy();
  // Nothing went out: the only request the peer sees is the next one.
  EseHttpMultiPart one;
  one.pushBackFormDataString("a", "b");
  int32_t status = 0;
  ASSERT_EQ(post(one, status), 0);
  ASSERT_TRUE(waitLogged("BODY"));
  EXPECT_EQ(logged("HEAD").size(), 1u);
}

TEST_F(MultiPartTest, BoundariesAndGoldens) {
  EseHttpMultiPart m;
  ese::esestring type;
  const std::string prefix = "multipart/form-data; boundary=";
  ASSERT_EQ(m.getContentType(type), 0);
  ASSERT_EQ(str(type).rfind(prefix, 0), 0u);
  EXPECT_TRUE(isDefaultBoundary(str(type).substr(prefix.size()))) << str(type);
  m.setBoundary("mine");
  m.setBoundary("");
  ASSERT_EQ(m.getContentType(type), 0);
  EXPECT_TRUE(isDefaultBoundary(str(type).substr(prefix.size()))) << "an empty text gives the default again";

  startPeer("honest");
  m.setBoundary("XyZ-42");
  m.pushBackFormDataString("n", "v");
  m.pushBackFormDataFile("f", file("/www/g/gold.txt", "golden").c_str(), "text/plain");
  int32_t status = 0;
  ASSERT_EQ(post(m, status), 0);
  ASSERT_TRUE(waitLogged("BODY"));
  EXPECT_EQ(unhex(logged("BODY")[0]),
            "--XyZ-42\r\nContent-Disposition: form-data; name=\"n\"\r\n\r\nv\r\n"
            "--XyZ-42\r\nContent-Disposition: form-data; name=\"f\"; filename=\"gold.txt\"\r\n"
            "Content-Type: text/plain\r\nContent-Transfer-Encoding: binary\r\n\r\ngolden\r\n--XyZ-42--\r\n");
  uint64_t length = 0;
  ASSERT_EQ(m.getContentLength(length), 0);
  EXPECT_EQ(length, 213u);
}

TEST_F(MultiPartTest, AFilePartOfFourGiBIsRefusedBeforeAnythingIsSent) {
  startPeer("honest");
  root_.write("/www/huge.bin", "");
  ASSERT_EQ(::truncate(root_.host("/www/huge.bin").c_str(), 4ll * 1024 * 1024 * 1024), 0);
  EseHttpMultiPart m;
  m.pushBackFormDataString("a", "b");
  m.pushBackFormDataFile("huge", "/www/huge.bin", "");
  uint64_t length = 0;
  EXPECT_EQ(m.getContentLength(length), static_cast<int32_t>(0x80990004u));
  ese::EseHttpTransaction t(ese::EseHttpClient::m_shared);
  ASSERT_GE(t.create(https(peer_->port(), "/form").c_str(), "POST", 1000, nullptr), 0);
  EXPECT_EQ(m.sendRequest(t), static_cast<int32_t>(0x80990004u));
  t.destroy();
  // A request the peer could see would have been logged by now; a second,
  // well-formed one is, and is the only one.
  EseHttpMultiPart ok;
  ok.pushBackFormDataString("a", "b");
  int32_t status = 0;
  ASSERT_EQ(post(ok, status), 0);
  ASSERT_TRUE(waitLogged("HEAD"));
  EXPECT_EQ(logged("HEAD").size(), 1u);
}

// The length announced is the length computed; a file part that no longer
// has the size counted then (shrunk before its send, shrunk while it is
// sent, grown) ends the send with an error, never with a body of another
// length reported as sent.
TEST_F(MultiPartTest, AFileThatShrinksWhileSentEndsWithAnError) {
  constexpr off_t kCounted = 64ll * 1024 * 1024;
  const std::string path = root_.host("/www/shrink.bin");
  struct Case {
    const char* what;
    const char* peerMode;
    off_t newSize;
    bool whileSent;  // else between the length computation and the send
  } cases[] = {
      {"shrunk before the send", "honest", 1024 * 1024, false},
      {"grown before the send", "honest", kCounted + 8192, false},
      {"shrunk after the first body block went out", "first", 1024 * 1024, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    startPeer(c.peerMode);
    root_.write("/www/shrink.bin", "");
    ASSERT_EQ(::truncate(path.c_str(), kCounted), 0);
    EseHttpMultiPart m;
    m.pushBackFormDataFile("s", "/www/shrink.bin", "");
    uint64_t length = 0;
    ASSERT_EQ(m.getContentLength(length), 0);
    FlagCancel cancel;
    ese::EseHttpTransaction t(ese::EseHttpClient::m_shared);
    ASSERT_GE(t.create(https(peer_->port(), "/form").c_str(), "POST", length, &cancel), 0);
    ASSERT_EQ(m.setRequestHeader(t), 0);
    if (!c.whileSent) {
      ASSERT_EQ(::truncate(path.c_str(), c.newSize), 0);
    }
    std::atomic<int32_t> result{1};
    std::thread sender([&] { result = m.sendRequest(t); });
    if (c.whileSent) {
      // The peer holds the rest back once a byte of the file has come.
      const bool started = waitLogged("FILE");
      EXPECT_TRUE(started);
      EXPECT_EQ(::truncate(path.c_str(), c.newSize), 0);
      std::ofstream(log_ + ".go").put('1');
    }
    // A send that never ends is a failure too: cancelled, so the test
    // ends and releases what it holds.
    bool ended = false;
    for (int i = 0; i < 3000 && !ended; ++i) {
      ended = result.load() != 1;
      if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(ended) << "the send never ended";
    if (!ended) cancel.Cancel();
    sender.join();
    EXPECT_LT(result.load(), 0);
    t.destroy();
    if (c.whileSent) {
      EXPECT_TRUE(waitLogged("CLOSED")) << "the request was abandoned";
    }
  }
}

TEST_F(MultiPartTest, StallingResettingAndGarbageServers) {
  const char* path = "/www/load.bin";
  root_.write(path, "");
  ASSERT_EQ(::truncate(root_.host(path).c_str(), 32ll * 1024 * 1024), 0);
  // A stalled server: a cancel from another thread ends the blocked send.
  {
    startPeer("stall");
    EseHttpMultiPart m;
    m.pushBackFormDataFile("s", path, "");
    FlagCancel cancel;
    std::atomic<int32_t> result{1};
    std::thread sender([&] {
      int32_t status = 0;
      result = post(m, status, &cancel);
    });
    EXPECT_TRUE(waitLogged("HEAD"));
    cancel.Cancel();
    sender.join();
    EXPECT_LT(result.load(), 0);
  }
  struct Case {
    const char* mode;
    bool bigFile;
  } cases[] = {{"reset", true}, {"garbage", false}};
  for (const Case& c : cases) {
    startPeer(c.mode);
    EseHttpMultiPart m;
    if (c.bigFile) m.pushBackFormDataFile("s", path, "");
    else m.pushBackFormDataString("a", "b");
    int32_t status = 0;
    EXPECT_LT(post(m, status), 0) << c.mode;
    EXPECT_EQ(status, 0) << c.mode;
  }
}

}  // namespace
}  // namespace vyk::test::vuru
