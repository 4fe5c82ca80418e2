// The system-update download run by the engine's workers: files fetched
// from nginx (or from the disc or USB folders) under temporary names and
// renamed into "/update/" when all are complete; progress saved and a stop
// resumed at the saved offset; the retry budget by source; servers that
// fail, end early, ignore Range or send what no honest server sends.
#include <sys/stat.h>

#include "common_lib/vuru/core/transfer/eseBase/netctl_double.h"
#include "download_fixture.h"
#include "http/http_peer.h"
#include "support/server_process.h"
#include "support/tls_peer.h"

namespace vyk::test::download {
namespace {

constexpr int32_t kEarlyEnd = static_cast<int32_t>(0x8099003Au);
constexpr int32_t kStopWithoutError = static_cast<int32_t>(0x80990081u);

struct File {
  std::string name;
  size_t size;
};

class ZubTest : public DownloadTest {
 protected:
  void SetUp() override {
    DownloadTest::SetUp();
    root_.mkdirs("/update");
  }
  // Registers the files (source 0: nginx URLs; 1 or 2: the disc or USB
  // folder) and returns the task id.
  int32_t registerFiles(uint32_t source, const std::vector<File>& files) {
    std::vector<std::string> urls, saves;
    uint64_t total = 0;
    for (const File& f : files) {
      urls.push_back(source == 0 ? url("/" + f.name) : std::string(source == 1 ? "/mnt/disc/" : "/mnt/usb/") + f.name);
      saves.push_back("/update/" + f.name);
      total += f.size;
    }
    std::vector<VykVuruDownloadZubItem> items;
    for (size_t i = 0; i < files.size(); ++i) items.push_back({urls[i].c_str(), saves[i].c_str(), files[i].size, 1, 1});
    VykVuruDownloadZubParam p{5, source, total, "/icon.png", "Update", items.data(),
                              static_cast<uint32_t>(items.size()), 0};
    int32_t id = -1;
    EXPECT_EQ(vykVuruDownloadRegisterTaskZub(&p, &id), 0);
    return id;
  }
  void expectLanded(const std::vector<File>& files, const std::vector<std::string>& bytes, const char* suffix) {
    for (size_t i = 0; i < files.size(); ++i) {
      EXPECT_TRUE(root_.read("/update/" + files[i].name) == bytes[i]) << files[i].name;
      EXPECT_FALSE(root_.exists("/update/" + files[i].name + suffix + ".temp")) << files[i].name;
    }
  }
};

TEST_F(ZubTest, NetworkFilesLandUnderTheirNamesAndTheTaskStopsAtRunState3) {
  serve();
  std::vector<File> files{{"a.pup", 3 * 1048576 + 12345}, {"b.pup", 2 * 1048576}};
  std::vector<std::string> bytes;
  for (size_t i = 0; i < files.size(); ++i) {
    bytes.push_back(pattern(files[i].size, static_cast<unsigned>(i)));
    root_.write("/www/" + files[i].name, bytes.back());
  }
  int32_t id = registerFiles(0, files);
  ASSERT_TRUE(settle(id));
  ese::EseTask* t = task(id);
  EXPECT_EQ(t->getState(), kStopped);
  EXPECT_EQ(t->getRunStatus(), 3);
  EXPECT_EQ(t->getErrorResult(), 0);
  expectLanded(files, bytes, ".net");
  EXPECT_EQ(u64(id, 5003), files[0].size);
  EXPECT_EQ(u64(id, 5035), files[1].size);
  EXPECT_EQ(u64(id, 122), files[0].size + files[1].size);
  EXPECT_EQ(i32(id, 501), 1);
  // One request per file, none ranged.
  EXPECT_EQ(requestsFor("GET /a.pup range=[-] 200"), 1u);
  EXPECT_EQ(requestsFor("GET /b.pup range=[-] 200"), 1u);

  // Started again, it finds its work done: no request, still run state 3.
  const size_t before = requests().size();
  ASSERT_EQ(vykVuruDownloadStartTask(id), 0);
  ASSERT_TRUE(settle(id));
  EXPECT_EQ(t->getRunStatus(), 3);
  EXPECT_EQ(t->getErrorResult(), 0);
  EXPECT_EQ(requests().size(), before);
}

// Once the installer has reported the update ready (run state 7), a start
// of the task ends at once: no request, the landed files left alone.
TEST_F(ZubTest, ALaterStageEndsAtOnce) {
  serve();
  std::vector<File> files{{"z1.pup", 70000}};
  std::vector<std::string> bytes{pattern(files[0].size, 3)};
  root_.write("/www/z1.pup", bytes[0]);
  int32_t id = registerFiles(0, files);
  ASSERT_TRUE(settle(id));
  ese::EseTask* t = task(id);
  EXPECT_EQ(t->getRunStatus(), 3);
  EXPECT_EQ(t->getErrorResult(), 0);
  expectLanded(files, bytes, ".net");

  // The installer reports the update ready: run state 7.
  ASSERT_EQ(vykVuruNotifyEvent(VYK_VURU_NOTIFY_EVENT_INSTALL_READY, id, 0), 0);
  ASSERT_EQ(t->getRunStatus(), 7);
  root_.write("/update/z1.pup", "changed");
  const size_t before = requests().size();
  ASSERT_EQ(vykVuruDownloadStartTask(id), 0);
  ASSERT_TRUE(settle(id));
  EXPECT_EQ(t->getState(), kStopped);
  EXPECT_EQ(t->getRunStatus(), 7);
  EXPECT_EQ(t->getErrorResult(), 0);
  EXPECT_EQ(requests().size(), before);
  EXPECT_EQ(root_.read("/update/z1.pup"), "changed");
}

TEST_F(ZubTest, LocalSourcesUseNoRetries) {
  struct Case {
    uint32_t source;
    const char* folder;
  } cases[] = {{1, "/mnt/disc/"}, {2, "/mnt/usb/"}};
  for (const Case& c : cases) {
    std::vector<File> files{{"l" + std::to_string(c.source) + ".pup", 1048576 + 7}};
    std::vector<std::string> bytes{pattern(files[0].size, c.source)};
    root_.write(c.folder + files[0].name, bytes[0]);
    int32_t id = registerFiles(c.source, files);
    ASSERT_TRUE(settle(id)) << c.source;
    EXPECT_EQ(task(id)->getRunStatus(), 3) << c.source;
    EXPECT_EQ(task(id)->getErrorResult(), 0) << c.source;
    expectLanded(files, bytes, ".bd");
    ASSERT_EQ(task(id)->setState(kFinished), 0);  // one unfinished task per kind of source
  }
  // A USB file that is gone: one attempt, the task stops with the error.
  std::vector<File> files{{"gone.pup", 100}};
  root_.write("/mnt/usb/gone.pup", "x");
  int32_t id = registerFiles(2, files);
  ::unlink(root_.host("/mnt/usb/gone.pup").c_str());
  ASSERT_TRUE(settle(id));
  EXPECT_EQ(task(id)->getState(), kStopped);
  EXPECT_LT(task(id)->getErrorResult(), 0);
  EXPECT_TRUE(root_.exists("/update/gone.pup.bd.temp"));
  EXPECT_FALSE(root_.exists("/update/gone.pup"));
}

TEST_F(ZubTest, FailingServersUseTheRetryBudgetAndRenameNothing) {
  serve("    location = /e500.pup { return 500; }\n"
        "    location = /e416.pup { return 416; }\n");
  struct Case {
    const char* name;
  } cases[] = {{"missing.pup"}, {"e500.pup"}, {"e416.pup"}};
  for (const Case& c : cases) {
    int32_t id = registerFiles(0, {{c.name, 70000}});
    ASSERT_TRUE(settle(id)) << c.name;
    EXPECT_EQ(task(id)->getState(), kStopped) << c.name;
    EXPECT_LT(task(id)->getErrorResult(), 0) << c.name;
    EXPECT_EQ(task(id)->getRunStatus(), 2) << c.name;
    // The first attempt and two retries.
    EXPECT_EQ(requestsFor(std::string("GET /") + c.name), 3u) << c.name;
    EXPECT_TRUE(root_.exists(std::string("/update/") + c.name + ".net.temp")) << c.name;
    EXPECT_FALSE(root_.exists(std::string("/update/") + c.name)) << c.name;
    ASSERT_EQ(task(id)->setState(kFinished), 0);
  }
}

// A server that announces more bytes than it sends: the early end is an
// error, the short file keeps its temporary name.
TEST_F(ZubTest, ASourceEndingEarlyIsNotAComplete) {
  root_.mkdirs("/www");
  root_.write("/www/short.pup", pattern(50000));
  serve("    location = /short.pup { max_ranges 0; }\n");
  // nginx sends what the file holds; the task expects more.
  int32_t id = registerFiles(0, {{"short.pup", 80000}});
  ASSERT_TRUE(settle(id));
  EXPECT_EQ(task(id)->getState(), kStopped);
  EXPECT_EQ(task(id)->getErrorResult(), kEarlyEnd);
  EXPECT_FALSE(root_.exists("/update/short.pup"));
  EXPECT_TRUE(root_.exists("/update/short.pup.net.temp"));
  EXPECT_LT(u64(id, 5003), 80000u);
}

// Hostile servers, each met by the first attempt and both retries: the
// file never lands under its name; a server sending more than the file
// holds adds nothing to it.
TEST_F(ZubTest, HostileServersLandNothingShortOrForged) {
  const std::string chunk = pattern(1000, 3);
  const std::string body = [&] {
    std::string b;
    for (int i = 0; i < 200; ++i) b += chunk;
    return b;
  }();
  // Bytes that differ from the source's at every place they could land.
  std::string forged = body.substr(0, 199000);
  for (char& ch : forged) ch = static_cast<char>(ch ^ 0x80);
  const std::string length = "Content-Length: 200000\r\n\r\n";
  struct Case {
    const char* name;
    http::Steps steps;  // one connection
  } cases[] = {
      {"closes mid-file",
       {http::readStep(), http::sendStep("HTTP/1.1 200 OK\r\n" + length), http::sendRepStep(chunk, 80),
        http::closeStep()}},
      {"forged range",  // a 206 to a request without Range, from byte 1000
       {http::readStep(),
        http::sendStep("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 1000-199999/200000\r\n"
                       "Content-Length: 199000\r\n\r\n" + forged),
        http::closeStep()}},
      {"malformed status", {http::readStep(), http::sendStep("HTTP/1.1 2x0 OK\r\n" + length), http::closeStep()}},
      {"malformed length",
       {http::readStep(), http::sendStep("HTTP/1.1 200 OK\r\nContent-Length: 2e5\r\n\r\n"),
        http::sendRepStep(chunk, 200), http::closeStep()}},
  };
  for (const Case& c : cases) {
    http::RawPeer peer({c.steps, c.steps, c.steps});
    ASSERT_NE(peer.port(), 0) << c.name;
    const std::string u = peer.url("/h.pup");
    VykVuruDownloadZubItem item{u.c_str(), "/update/h.pup", body.size(), 1, 1};
    VykVuruDownloadZubParam p{5, 0, body.size(), "/icon.png", "Update", &item, 1, 0};
    int32_t id = -1;
    ASSERT_EQ(vykVuruDownloadRegisterTaskZub(&p, &id), 0) << c.name;
    ASSERT_TRUE(settle(id)) << c.name;
    EXPECT_EQ(task(id)->getState(), kStopped) << c.name;
    EXPECT_LT(task(id)->getErrorResult(), 0) << c.name;
    EXPECT_EQ(task(id)->getRunStatus(), 2) << c.name;
    EXPECT_EQ(peer.requests().size(), 3u) << c.name;
    EXPECT_FALSE(root_.exists("/update/h.pup")) << c.name;
    // The temporary file holds source bytes where anything was written,
    // nothing else (it may be laid out at full size beforehand).
    const std::string temp = root_.read("/update/h.pup.net.temp");
    EXPECT_LE(temp.size(), body.size()) << c.name;
    size_t foreign = 0;
    for (size_t i = 0; i < temp.size(); ++i) foreign += temp[i] != 0 && temp[i] != body[i];
    EXPECT_EQ(foreign, 0u) << c.name;
    ASSERT_EQ(task(id)->setState(kFinished), 0);
  }

  // Bytes past the announced length (and the file's size) are not the file's.
  http::RawPeer peer({{http::readStep(), http::sendStep("HTTP/1.1 200 OK\r\n" + length + body + "GARBAGE"),
                       http::closeStep()}});
  const std::string u = peer.url("/x.pup");
  VykVuruDownloadZubItem item{u.c_str(), "/update/x.pup", body.size(), 1, 1};
  VykVuruDownloadZubParam p{5, 0, body.size(), "/icon.png", "Update", &item, 1, 0};
  int32_t id = -1;
  ASSERT_EQ(vykVuruDownloadRegisterTaskZub(&p, &id), 0);
  ASSERT_TRUE(settle(id));
  EXPECT_EQ(task(id)->getRunStatus(), 3);
  EXPECT_EQ(task(id)->getErrorResult(), 0);
  EXPECT_TRUE(root_.read("/update/x.pup") == body);
}

// Stopped in the middle of a slow file, the next start asks for the rest
// from the saved offset, which lies past the first MiB; a server ignoring
// Range is read forward to it.  Both end equal to the source.
TEST_F(ZubTest, AStopResumesAtTheSavedOffset) {
  serve("    location = /slow.pup { limit_rate 2m; }\n"
        "    location = /noranges.pup { limit_rate 2m; max_ranges 0; }\n");
  for (const char* name : {"slow.pup", "noranges.pup"}) {
    const std::string bytes = pattern(5 * 1048576, 9);
    root_.write(std::string("/www/") + name, bytes);
    int32_t id = registerFiles(0, {{name, bytes.size()}});
    ASSERT_TRUE(waitKey(id, 5003, 1)) << name;
    ASSERT_EQ(vykVuruDownloadStopTask(id), 0) << name;
    ASSERT_TRUE(settle(id)) << name;
    const uint64_t saved = u64(id, 5003);
    EXPECT_GT(saved, 1048576u) << name;
    EXPECT_LT(saved, bytes.size()) << name;
    EXPECT_EQ(task(id)->getRunStatus(), 2) << name;
    ASSERT_EQ(vykVuruDownloadStartTask(id), 0) << name;
    ASSERT_TRUE(settle(id)) << name;
    EXPECT_EQ(task(id)->getRunStatus(), 3) << name;
    EXPECT_TRUE(root_.read(std::string("/update/") + name) == bytes) << name;
    EXPECT_EQ(requestsFor(std::string("GET /") + name + " range=[bytes=" + std::to_string(saved) + "-]"), 1u)
        << name;
    ASSERT_EQ(task(id)->setState(kFinished), 0);
  }
}

// Over TLS: nginx with a certificate for "localhost" from test CA 1, which
// the engine's root list holds.
class ZubTlsTest : public ZubTest {
 protected:
  void beforeInit() override {
    const std::string list = readHostFile(tlsTestFile("CA_LIST.cer"));
    ASSERT_FALSE(list.empty());
    root_.write("/xom_jaq/common/cert/CA_LIST.cer", list);
    root_.mkdirs("/tls");
    cert_ = issueCert(root_.host("/tls"), "good", TlsCertRequest{}, tlsTestFile("ca1.pem"), tlsTestFile("ca1.key"));
    ASSERT_FALSE(cert_.certPath.empty());
  }
  std::string tls() override {
    return "    ssl_certificate " + cert_.certPath + ";\n    ssl_certificate_key " + cert_.keyPath + ";\n";
  }
  TlsCert cert_;
};

TEST_F(ZubTlsTest, FilesArriveOverTls) {
  serve("", "ssl");
  const std::string bytes = pattern(1048576 + 3 * 65536 + 9, 4);
  root_.write("/www/t.pup", bytes);
  const std::string u = "https://localhost:" + std::to_string(nginx_->port()) + "/t.pup";
  VykVuruDownloadZubItem item{u.c_str(), "/update/t.pup", bytes.size(), 1, 1};
  VykVuruDownloadZubParam p{5, 0, bytes.size(), "/icon.png", "Update", &item, 1, 0};
  int32_t id = -1;
  ASSERT_EQ(vykVuruDownloadRegisterTaskZub(&p, &id), 0);
  ASSERT_TRUE(settle(id));
  EXPECT_EQ(task(id)->getRunStatus(), 3);
  EXPECT_EQ(task(id)->getErrorResult(), 0);
  EXPECT_TRUE(root_.read("/update/t.pup") == bytes);
  EXPECT_EQ(requestsFor("GET /t.pup range=[-] 200"), 1u);
}

}  // namespace
}  // namespace vyk::test::download
