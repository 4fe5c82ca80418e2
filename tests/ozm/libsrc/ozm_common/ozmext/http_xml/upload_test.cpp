// The save-data upload over TLS against upload_peer.py: what the server
// receives with and without an icon, the length announced for a save above
// 4 GiB, an abort from another thread while the server has stopped
// reading, hostile servers (self-signed, answering early, answering
// garbage or extra bytes), a signature that would inject a header, and the
// upload host setting left unset.
#include <algorithm>
#include <atomic>
#include <cstdio>

#include "net/vyk_net_errors.h"

#include "upload_fixture.h"

namespace vyk::test::upload {
namespace {

// Tests the save-data upload end to end against a peer started per test by startPeer in a named
// mode, then checks the HEAD and BODY entries the peer logged. Each upload follows one order:
// create a transaction, announce info, signature, icon size and save size with
// SetSaveDataBySignedRequest, send the icon bytes, send the save bytes, then read the status and
// answer body and delete the transaction. The server receives the info, a CRLF CRLF separator,
// then the icon and a second separator when an icon was announced, then the save bytes. One test
// aborts from a second thread while a send is blocked.
const std::string kPath = "/ubs/sec/set_save_data_by_signed";

// Fills n bytes with (i*31+seed)&0xff, so icon (seed 1) and save (seed 2) differ, and any byte
// moved, dropped or swapped between the two parts changes the body compared at the end; seed 2
// starts 2, 33, 64.
std::string bytes(size_t n, int seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = char((i * 31 + seed) & 0xff);
  return s;
}

std::string header(const std::string& head, const std::string& name) {
  const std::string key = "\r\n" + name + ": ";
  size_t at = head.find(key);
  if (at == std::string::npos) return "<none>";
  at += key.size();
  return head.substr(at, head.find("\r\n", at) - at);
}

// Reads in 256-byte pieces until vykHttpReadData returns 0 or a negative code; an error ends the
// loop like the end of the body, so callers see it only as a shorter text.
std::string readBody(int32_t req) {
  std::string out;
  char buf[256];
  for (;;) {
    int32_t n = vykHttpReadData(req, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, size_t(n));
  }
  return out;
}

// One upload: the icon and save sizes to announce and the Content-Length the request must carry.
struct UploadCase {
  const char* name;
  size_t icon;
  size_t data;
  uint64_t announced;
};

TEST_F(UploadTest, ServerReceivesExactlyTheAnnouncedBody) {
  startPeer("honest");
  // 1014 is 10 info bytes, 4 separator bytes and 1000 save bytes; 1518 adds 500 icon bytes and a
  // second separator; the third case spans two icon pieces and three save pieces of 65536 bytes.
  const UploadCase cases[] = {
      {"no icon", 0, 1000, 1014},
      {"icon in one piece", 500, 1000, 1518},
      {"icon and data in many pieces", 70000, 150000, 10 + 4 + 70000 + 4 + 150000},
  };
  const std::string info = "0123456789";
  // Quotes, plus, slash, equals, colon, semicolon and comma must reach the header byte for byte;
  // only line ends are refused.
  const std::string signature = "sig+/=:;,\"quoted\" value";
  for (const UploadCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Counting BODY entries first lets the check below prove this upload added exactly one.
    const size_t before = logged("BODY").size();
    int32_t req = vykNetHttpXmlCreateTransaction(0, 0, 0);
    ASSERT_GT(req, 0);
    ASSERT_EQ(vykNetHttpXmlUbsSetSaveDataBySignedRequest(req, info.c_str(), signature.c_str(), c.icon,
                                                         c.data),
              0);
    const std::string icon = bytes(c.icon, 1), data = bytes(c.data, 2);
    // Sends at most 65536 bytes per call; the last piece is the remainder, so 70000 goes as 65536
    // and 4464.
    for (size_t at = 0; at < icon.size(); at += 65536) {
      ASSERT_EQ(vykNetHttpXmlUbsSendIconData(req, icon.data() + at, std::min<size_t>(65536, icon.size() - at)), 0);
    }
    for (size_t at = 0; at < data.size(); at += 65536) {
      ASSERT_EQ(vykNetHttpXmlUbsSendSaveData(req, data.data() + at, std::min<size_t>(65536, data.size() - at)), 0);
    }
    int32_t status = 0;
    ASSERT_EQ(vykHttpGetStatusCode(req, &status), 0);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(readBody(req), "stored");
    EXPECT_EQ(vykNetHttpXmlDeleteTransaction(req), 0);

    const auto heads = logged("HEAD"), bodies = logged("BODY");
    ASSERT_EQ(bodies.size(), before + 1);
    const std::string& head = heads.back();
    EXPECT_EQ(head.substr(0, head.find("\r\n")), "POST " + kPath + " HTTP/1.1");
    EXPECT_EQ(header(head, "Vyk-Ozm-Info-Length"), "10");
    EXPECT_EQ(header(head, "Vyk-Ozm-Server-Signature"), signature);
    EXPECT_EQ(header(head, "Content-Length"), std::to_string(c.announced));
    // rfind at position 0 tests that the value starts with the agent text.
    EXPECT_EQ(header(head, "User-Agent").rfind("XOM-Community-agent/1.0.0", 0), 0u);
    std::string want = info + "\r\n\r\n";
    if (c.icon != 0) want += icon + "\r\n\r\n";
    want += data;
    // Checks the table's figure against the body actually built, so a wrong row fails here rather
    // than as a Content-Length mismatch.
    ASSERT_EQ(want.size(), c.announced);
    // Compared with == and a size message so a mismatch in hundreds of kilobytes of binary is not
    // printed.
    EXPECT_TRUE(bodies.back() == want) << "body of " << bodies.back().size() << " bytes differs";
  }
}

TEST_F(UploadTest, IconBytesBeyondTheAnnouncedSizeAreRefused) {
  startPeer("honest");
  int32_t req = vykNetHttpXmlCreateTransaction(0, 0, 0);
  ASSERT_GT(req, 0);
  // 10 icon bytes and 5 save bytes announced; the refused 11-byte send must take nothing, since
  // the 10-byte send after it must fit and the body holds exactly those first 10 bytes.
  ASSERT_EQ(vykNetHttpXmlUbsSetSaveDataBySignedRequest(req, "info", "sig", 10, 5), 0);
  const std::string icon = bytes(11, 3);
  EXPECT_EQ(vykNetHttpXmlUbsSendIconData(req, icon.data(), 11), VYK_HTTP_ERROR_INVALID_VALUE);
  ASSERT_EQ(vykNetHttpXmlUbsSendIconData(req, icon.data(), 10), 0);
  // With all 10 announced bytes sent, even one more byte is refused.
  EXPECT_EQ(vykNetHttpXmlUbsSendIconData(req, icon.data(), 1), VYK_HTTP_ERROR_INVALID_VALUE);
  ASSERT_EQ(vykNetHttpXmlUbsSendSaveData(req, "12345", 5), 0);
  EXPECT_EQ(readBody(req), "stored");
  EXPECT_EQ(vykNetHttpXmlDeleteTransaction(req), 0);
  EXPECT_EQ(logged("BODY").back(), "info\r\n\r\n" + icon.substr(0, 10) + "\r\n\r\n12345");
  // Without an announced icon no icon bytes are taken.
  req = vykNetHttpXmlCreateTransaction(0, 0, 0);
  // Icon size 0, so even one icon byte is refused; the request is aborted rather than completed
  // before it is deleted.
  ASSERT_EQ(vykNetHttpXmlUbsSetSaveDataBySignedRequest(req, "info", "sig", 0, 5), 0);
  EXPECT_EQ(vykNetHttpXmlUbsSendIconData(req, "x", 1), VYK_HTTP_ERROR_INVALID_VALUE);
  EXPECT_EQ(vykNetHttpXmlAbortTransaction(req), 0);
  EXPECT_EQ(vykNetHttpXmlDeleteTransaction(req), 0);
}

TEST_F(UploadTest, AHugeSaveIsAnnouncedIn64BitsAndAnAbortEndsABlockedSend) {
  startPeer("stall");
  // 5 GiB is 5368709120, beyond 32 bits; with 10 info bytes, the 4-byte separator and no icon,
  // Content-Length must read 5368709134.
  const uint64_t five = 5ULL << 30;
  int32_t req = vykNetHttpXmlCreateTransaction(0, 0, 0);
  ASSERT_GT(req, 0);
  ASSERT_EQ(vykNetHttpXmlUbsSetSaveDataBySignedRequest(req, "0123456789", "sig", 0, five), 0);
  // The stall peer logs STALL once it has the request head, so the header can be read from the log
  // before any body byte is sent.
  ASSERT_TRUE(waitLogged("STALL"));
  EXPECT_EQ(header(logged("HEAD").back(), "Content-Length"), std::to_string(five + 14));

  // The server reads nothing more: sends fill the buffers and block until
  // the other thread aborts the request.
  std::atomic<uint64_t> sent{0};
  // sent is atomic because this thread polls it while the sending loop adds to it.
  std::thread aborter([&] {
    // Once a first piece of the body has gone (it fits in any socket
    // buffer), so the abort lands in the middle of the body.
    while (sent < 65536) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(vykNetHttpXmlAbortTransaction(req), 0);
  });
  const std::string piece(65536, 'd');
  int32_t r = 0;
  // Stops at the first negative result or once all 5 GiB would be sent; only successful sends are
  // counted.
  while (r >= 0 && sent < five) {
    r = vykNetHttpXmlUbsSendSaveData(req, piece.data(), piece.size());
    if (r >= 0) sent += piece.size();
  }
  aborter.join();
  // Ended by the abort (an interrupted socket call), not by the time-out.
  EXPECT_EQ(r, vyk::net::kNetErrInterrupted) << std::hex << r;
  // Fewer than 5 GiB went, so the send was cut short rather than finishing.
  EXPECT_LT(sent, five);
  EXPECT_EQ(vykNetHttpXmlDeleteTransaction(req), 0);
}

TEST_F(UploadTest, HostileServers) {
  // selfSigned starts the peer with a self-signed certificate; reachesServer says whether the peer
  // should log a request head.
  struct Row {
    const char* mode;
    bool selfSigned;
    bool reachesServer;
  } rows[] = {{"honest", true, false}, {"early", false, true}, {"garbage", false, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.mode + std::string(row.selfSigned ? " self-signed" : ""));
    startPeer(row.mode, row.selfSigned);
    int32_t req = vykNetHttpXmlCreateTransaction(0, 0, 0);
    ASSERT_GT(req, 0);
    // 1 MiB announced and sent in 16 pieces of 65536 bytes; the loop stops at the first failure.
    int32_t r = vykNetHttpXmlUbsSetSaveDataBySignedRequest(req, "0123456789", "sig", 0, 1 << 20);
    const std::string data(1 << 20, 'x');
    for (size_t at = 0; r >= 0 && at < data.size(); at += 65536) {
      r = vykNetHttpXmlUbsSendSaveData(req, data.data() + at, 65536);
    }
    int32_t status = 0;
    // The status is asked for only when every send succeeded.
    if (r >= 0) r = vykHttpGetStatusCode(req, &status);
    // Either some step failed or the answer was 413; a success status fails the row.
    EXPECT_TRUE(r < 0 || status == 413) << std::hex << r << " status " << std::dec << status;
    EXPECT_EQ(vykNetHttpXmlDeleteTransaction(req), 0);
    // The self-signed row must get no request head to the peer; the other rows must.
    EXPECT_EQ(!logged("HEAD").empty(), row.reachesServer);
    // Each row ends the client, the peer and its log, so the next row's HEAD check starts from an
    // empty log.
    vykNetHttpXmlAppTerm();
    peer_.reset();
    std::remove(log_.c_str());
  }
}

TEST_F(UploadTest, ExtraBytesAfterTheAnswerAreNotDelivered) {
  // The extra peer sends more bytes after its answer; readBody must stop at the end of the answer
  // and return only ok.
  startPeer("extra");
  int32_t req = vykNetHttpXmlCreateTransaction(0, 0, 0);
  ASSERT_EQ(vykNetHttpXmlUbsSetSaveDataBySignedRequest(req, "i", "s", 0, 3), 0);
  ASSERT_EQ(vykNetHttpXmlUbsSendSaveData(req, "abc", 3), 0);
  EXPECT_EQ(readBody(req), "ok");
  EXPECT_EQ(vykNetHttpXmlDeleteTransaction(req), 0);
}

TEST_F(UploadTest, ASignatureWithALineEndIsRefused) {
  startPeer("honest");
  // CR LF, a lone LF and a lone CR are each refused; the first would otherwise start an X-Injected
  // header line.
  for (const char* sig : {"abc\r\nX-Injected: 1", "abc\ndef", "abc\r"}) {
    int32_t req = vykNetHttpXmlCreateTransaction(0, 0, 0);
    ASSERT_GT(req, 0);
    EXPECT_EQ(vykNetHttpXmlUbsSetSaveDataBySignedRequest(req, "info", sig, 0, 1), VYK_HTTP_ERROR_INVALID_VALUE);
    EXPECT_EQ(vykNetHttpXmlDeleteTransaction(req), 0);
  }
  // No head reached the peer, so the refusal comes before any byte is sent.
  EXPECT_TRUE(logged("HEAD").empty());
  int32_t req = vykNetHttpXmlCreateTransaction(0, 0, 0);
  // A null info or a null signature is refused with the same code.
  EXPECT_EQ(vykNetHttpXmlUbsSetSaveDataBySignedRequest(req, nullptr, "s", 0, 1), VYK_HTTP_ERROR_INVALID_VALUE);
  EXPECT_EQ(vykNetHttpXmlUbsSetSaveDataBySignedRequest(req, "i", nullptr, 0, 1), VYK_HTTP_ERROR_INVALID_VALUE);
  EXPECT_EQ(vykNetHttpXmlDeleteTransaction(req), 0);
}

TEST_F(UploadTest, WithoutTheHostSettingUploadsFailAndSayWhy) {
  unsetenv("VYK_OZM_UPLOAD_HOST");
  // nullptr leaves the variable unset; the others are an empty host, one carrying a path and
  // query, and one with a space, all refused with INVALID_URL.
  for (const char* value : {static_cast<const char*>(nullptr), "", "evil.test/path?x=", "a b"}) {
    if (value != nullptr) setenv("VYK_OZM_UPLOAD_HOST", value, 1);
    // Stdout is captured to check that each failure prints exactly one line naming the variable.
    testing::internal::CaptureStdout();
    EXPECT_EQ(vykNetHttpXmlCreateTransaction(0, 0, 0), VYK_HTTP_ERROR_INVALID_URL);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("VYK_OZM_UPLOAD_HOST"), std::string::npos) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
  }
  // Set later, the next upload sets the client up.
  startPeer("honest");
  // A create succeeds once the peer is up, so the earlier failures left nothing behind that blocks
  // it.
  int32_t req = vykNetHttpXmlCreateTransaction(0, 0, 0);
  EXPECT_GT(req, 0);
  EXPECT_EQ(vykNetHttpXmlDeleteTransaction(req), 0);
}

}  // namespace
}  // namespace vyk::test::upload
