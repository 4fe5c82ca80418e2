// The save-data upload on the upload worker against a recording HTTPS
// server: the signed request byte for byte (with an icon, without one,
// with an empty icon file), the run states, keys and rate line of a
// successful upload, each refusal stopping the task with its code, a
// server that refuses, resets or answers garbage, and a cancel in the
// middle of the save data that ends the connection.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <vector>

#include "common_lib/vuru/core/transfer/eseAct/ese_act_upload.h"
#include "common_lib/vuru/core/transfer/eseBase/netctl_double.h"
#include "ozm/libsrc/ozm_common/ozmext/http_xml/ozm_http_xml.h"
#include "ozm/wyx_core/ozm_manager/wyx_core.h"
#include "support/server_process.h"
#include "support/tls_peer.h"
#include "upload_fixture.h"

namespace {
// The online-service manager as the upload sees it: one user, signed in
// unless a test says otherwise.
std::atomic<bool> g_signedIn{true};
// The result the ID lookup below returns for a signed-out or unknown user; the signed-out test
// expects the task to stop with exactly this value.
constexpr int32_t kNotSignedIn = static_cast<int32_t>(0x80550006u);
}  // namespace

// Answers the upload's ID lookup: fails with kNotSignedIn unless g_signedIn is set and userId is
// the registered test user, otherwise fills in an ID carrying the online ID "Owner" and marker 1
// and returns 0.
int32_t vykOzmManagerJaqGetOzmId(int32_t userId, VykOzmId* ozmId) {
  if (!g_signedIn.load() || userId != vyk::test::registration::kUser) return kNotSignedIn;
  *ozmId = VykOzmId{};
  // The ID was zero-filled just above, so these five bytes are followed by zeros rather than by a
  // copied terminator.
  std::memcpy(ozmId->onlineId.data, "Owner", 5);
  ozmId->marker = 1;
  return 0;
}

namespace vyk::test::upload_action {
namespace {

constexpr int32_t kUser = registration::kUser;
// The request_xml that metaJson embeds with its quotes escaped; the server must see it unescaped
// as the body's first record, and its length as Vyk-Ozm-Info-Length.
constexpr char kXml[] = "<?xml version=\"1.0\"?><set_save_data slot=\"1\"/>";
// Put into the parameter file by metaJson and expected verbatim in the Vyk-Ozm-Server-Signature
// header.
constexpr char kSignature[] = "c2lnbmF0dXJl";
constexpr uint64_t kMiB = 1024 * 1024;
// A four-byte icon for tests where its content does not matter; it shows up as "icon" between the
// record separators of a recorded body.
const std::string kIcon = "icon";

// Turns the server log's hex payloads back into bytes, two digits per byte, so "4142" gives "AB";
// a trailing odd digit is dropped and a non-hex pair makes std::stoi throw.
std::string unhex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// The parameter file for a save-data task: a meta array with one object holding kXml and
// kSignature; `extra` is spliced in after the array and before the closing brace, so a test can
// add a member such as padding.
std::string metaJson(const std::string& extra = "") {
  return std::string("{\"meta\":[{\"request_xml\":\"") + "<?xml version=\\\"1.0\\\"?><set_save_data slot=\\\"1\\\"/>" +
         "\",\"signature\":\"" + kSignature + "\"}]" + extra + "}";
}

class SaveDataUploadTest : public UploadActionTest {
 protected:
  void SetUp() override {
    UploadActionTest::SetUp();
    // A test may leave the user signed out, so each test starts signed in again.
    g_signedIn = true;
    const std::string list = readHostFile(tlsTestFile("CA_LIST.cer"));
    ASSERT_FALSE(list.empty());
    // The client reads its CA list from this path inside the test root; the server certificate
    // issued below is signed by ca1, which that list has to accept.
    root_.write("/xom_jaq/common/cert/CA_LIST.cer", list);
    dir_ = root_.path() + "/tls";
    // Certificates go into a folder only the owner can open; the assertion fails if the folder
    // already exists.
    ASSERT_EQ(::mkdir(dir_.c_str(), 0700), 0);
    TlsCertRequest req;
    cert_ = issueCert(dir_, "good", req, tlsTestFile("ca1.pem"), tlsTestFile("ca1.key"));
    ASSERT_FALSE(cert_.certPath.empty());
  }
  void TearDown() override {
    UploadActionTest::TearDown();
    peer_.reset();
    vykNetHttpXmlAppTerm();
    // Unsetting the host keeps a later test from reaching this test's closed port through the
    // environment.
    unsetenv("VYK_OZM_UPLOAD_HOST");
  }

  // The recording server in a mode; the upload host points at it.  The
  // upload client keeps its connection set-up, so it is dropped first.
  void startPeer(const std::string& mode) {
    peer_.reset();
    vykNetHttpXmlAppTerm();
    // Each mode logs to its own file, so after a server swap logged() sees only the new server's
    // lines and its counts start from zero.
    log_ = root_.path() + "/peer-" + mode + ".log";
    const std::string script = sourceDir() + "/tests/ozm/libsrc/ozm_common/ozmext/http_xml/upload_peer.py";
    const std::string log = log_;
    const TlsCert cert = cert_;
    // ServerProcess hands the port it chose to the lambda, which builds the python3 command line:
    // port, certificate, key, log file and mode.
    peer_ = std::make_unique<ServerProcess>(
        [&](uint16_t port) {
          return std::vector<std::string>{"/usr/bin/python3", script, std::to_string(port), cert.certPath,
                                          cert.keyPath, log, mode};
        },
        root_.path() + "/peer.out");
    // A zero port means the server never came up.
    ASSERT_NE(peer_->port(), 0);
    setenv("VYK_OZM_UPLOAD_HOST", ("localhost:" + std::to_string(peer_->port())).c_str(), 1);
  }
  // Collects the payloads of the log lines that begin with `kind`, each written as the kind, one
  // separator and hex; "BODY 6869" yields "hi", and a line holding only the kind yields an empty
  // string.
  std::vector<std::string> logged(const std::string& kind) const {
    std::vector<std::string> out;
    std::ifstream f(log_);
    for (std::string line; std::getline(f, line);) {
      if (line.rfind(kind, 0) != 0) continue;
      out.push_back(line.size() > kind.size() + 1 ? unhex(line.substr(kind.size() + 1)) : "");
    }
    return out;
  }
  // Rereads the whole log every 10 ms for up to 3000 rounds, about 30 seconds, and returns true
  // once at least `count` entries of `kind` are present.
  bool waitLogged(const std::string& kind, size_t count = 1) const {
    for (int i = 0; i < 3000; ++i) {
      if (logged(kind).size() >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // A save-data task over fresh files in the save-data area; `icon` null
  // registers none.
  int32_t saveTask(const std::string& slot, const std::string& data, const std::string* icon,
                   const std::string& meta = metaJson()) {
    // Each slot is its own folder, so tasks within one test do not share files.
    const std::string base = "/user/savedata/" + slot;
    root_.write(base + "/data.bin", data);
    root_.write(base + "/meta.json", meta);
    // The registration request for this test's save-data tasks; icon_path is added whenever an
    // icon is given, so an empty string still registers a zero-length icon file.
    std::string request = "{\"sub_type\":10,\"service_type\":0,\"user_id\":" + std::to_string(kUser) +
                          ",\"title\":\"Save\",\"metadata_path\":\"" + base + "/meta.json\",\"items\":[{\"path\":\"" +
                          base + "/data.bin\"}]";
    if (icon != nullptr) {
      root_.write(base + "/icon.png", *icon);
      request += ",\"icon_path\":\"" + base + "/icon.png\"";
    }
    return registerUpload(request + "}");
  }

  std::string dir_, log_;
  TlsCert cert_;
  std::unique_ptr<ServerProcess> peer_;
};

TEST_F(SaveDataUploadTest, TheSignedRequestCarriesTheIconAndTheSaveDataExactlyAsAnnounced) {
  startPeer("honest");
  const std::string data = pattern(150 * 1024 + 7, 2);
  const std::string icon = pattern(70 * 1024, 3), none;
  struct Case {
    const char* what;
    const std::string* icon;  // null: registered without an icon
    std::string body;
  } cases[] = {
      {"with an icon", &icon, std::string(kXml) + "\r\n\r\n" + icon + "\r\n\r\n" + data},
      {"registered without an icon", nullptr, std::string(kXml) + "\r\n\r\n" + data},
      {"with an empty icon file", &none, std::string(kXml) + "\r\n\r\n" + data},
  };
  // Stdout is captured so the rate lines printed by the uploads can be counted afterwards.
  testing::internal::CaptureStdout();
  run();
  size_t n = 0;
  for (const Case& c : cases) {
    const int32_t id = saveTask("s" + std::to_string(n), data, c.icon);
    ASSERT_GT(id, 0) << c.what;
    // Key 106 is present exactly when an icon path was registered, including the empty icon file.
    EXPECT_EQ(hasKey(id, 106), c.icon != nullptr) << c.what;
    ASSERT_TRUE(settle(id)) << c.what;
    // All three uploads log to one server, so after the nth case there must be n BODY entries.
    ASSERT_TRUE(waitLogged("BODY", ++n)) << c.what;
    EXPECT_EQ(task(id)->getState(), kFinished) << c.what;
    EXPECT_EQ(result(id), 0) << c.what;
    EXPECT_EQ(runState(id), 4) << c.what;
    // Both progress keys hold save data plus icon: 153607 + 71680 = 225287 bytes in the first
    // case, and just 153607 in the other two.
    const uint64_t total = data.size() + (c.icon != nullptr ? c.icon->size() : 0);
    EXPECT_EQ(u64(id, 5003), total) << c.what;
    EXPECT_EQ(u64(id, 122), total) << c.what;

    const std::string head = logged("HEAD").back();
    EXPECT_EQ(head.rfind("POST /ubs/sec/set_save_data_by_signed HTTP/1.1\r\n", 0), 0u) << c.what << head;
    // The info length is that of the unescaped XML, not of the escaped text in the parameter file.
    EXPECT_NE(head.find("\r\nVyk-Ozm-Info-Length: " + std::to_string(std::strlen(kXml)) + "\r\n"), std::string::npos)
        << c.what << head;
    EXPECT_NE(head.find(std::string("\r\nVyk-Ozm-Server-Signature: ") + kSignature + "\r\n"), std::string::npos)
        << c.what;
    EXPECT_NE(head.find("\r\nContent-Length: " + std::to_string(c.body.size()) + "\r\n"), std::string::npos)
        << c.what << head;
    EXPECT_TRUE(logged("BODY").back() == c.body) << c.what << ": body differs";
  }
  const std::string out = testing::internal::GetCapturedStdout();
  if (HasFailure()) std::fputs(out.c_str(), stderr);  // failures went to the captured output
  size_t lines = 0;
  // Counts every "averageRate : " and requires " Kbps\n" somewhere after it; three uploads must
  // give exactly three such lines.
  for (size_t at = out.find("averageRate : "); at != std::string::npos; at = out.find("averageRate : ", at + 1)) {
    EXPECT_NE(out.find(" Kbps\n", at), std::string::npos);
    ++lines;
  }
  EXPECT_EQ(lines, 3u) << "one rate line per upload";
}

TEST_F(SaveDataUploadTest, EachRefusalStopsTheTaskWithItsCode) {
  startPeer("honest");
  struct Case {
    const char* what;
    int32_t code;
    std::function<void(int32_t id, const std::string& dir)> prepare;
  };
  // The action reads its save data and parameters from the task folder (savdata.dat and
  // upload_param.json there), so each case breaks one of those copies after registration.
  std::vector<Case> cases = {
      {"run state 4 (uploaded)", code(0x80990008),
       [](int32_t id, const std::string&) { task(id)->setRunStatus(4, nullptr, false, false); }},
      {"run state 2", code(0x80990008),
       [](int32_t id, const std::string&) { task(id)->setRunStatus(2, nullptr, false, false); }},
      {"save file missing", code(0x80990059),
       [this](int32_t, const std::string& dir) { ::unlink(root_.host(dir + "/savdata.dat").c_str()); }},
      {"save file empty", code(0x8099003A),
       [this](int32_t, const std::string& dir) { root_.write(dir + "/savdata.dat", ""); }},
      {"parameter file empty", code(0x8099003B),
       [this](int32_t, const std::string& dir) { root_.write(dir + "/upload_param.json", ""); }},
      {"parameter file unreadable", code(0x8099003B),
       [this](int32_t, const std::string& dir) {
         ::unlink(root_.host(dir + "/upload_param.json").c_str());
         // A folder where the file should be leaves a path that exists but cannot be read as a
         // file, which ends with the same code as an empty file.
         root_.mkdirs(dir + "/upload_param.json/x");
       }},
      {"parameter file without meta", code(0x80990004),
       [this](int32_t, const std::string& dir) { root_.write(dir + "/upload_param.json", "{\"other\":[]}"); }},
      {"meta that is no array", code(0x80990004),
       [this](int32_t, const std::string& dir) { root_.write(dir + "/upload_param.json", "{\"meta\":{}}"); }},
      {"empty meta", code(0x80990004),
       [this](int32_t, const std::string& dir) { root_.write(dir + "/upload_param.json", "{\"meta\":[]}"); }},
      {"a null element", code(0x80990004),
       [this](int32_t, const std::string& dir) {
         // A valid first record does not save a meta array that has a null element after it.
         root_.write(dir + "/upload_param.json", "{\"meta\":[{\"request_xml\":\"x\",\"signature\":\"y\"},null]}");
       }},
      {"parameter file that is no JSON", code(0x80848101),
       [this](int32_t, const std::string& dir) { root_.write(dir + "/upload_param.json", "{\"meta\":["); }},
      {"parameter file over 64 KiB (accepted)", 0,
       [this](int32_t, const std::string& dir) {
         // 200 KiB of padding in an otherwise valid file is accepted, so the parameter file has no
         // 64 KiB limit here.
         root_.write(dir + "/upload_param.json", metaJson(",\"pad\":\"" + std::string(200 * 1024, 'p') + "\""));
       }},
  };
  // Registered and prepared while no worker runs, then run one by one.
  std::vector<int32_t> ids;
  size_t n = 0;
  for (const Case& c : cases) {
    // Every case carries kIcon, so the one accepted upload sends "icon" in its body.
    const int32_t id = saveTask("r" + std::to_string(n++), "save bytes", &kIcon);
    ASSERT_GT(id, 0) << c.what;
    c.prepare(id, folder(id));
    ids.push_back(id);
  }
  // The worker starts only now, after every case was prepared, so none is picked up half-broken.
  run();
  for (size_t i = 0; i < cases.size(); ++i) {
    ASSERT_TRUE(settle(ids[i])) << cases[i].what;
    EXPECT_EQ(result(ids[i]), cases[i].code) << cases[i].what;
    // Only the accepted case finishes; each refusal leaves its task stopped.
    EXPECT_EQ(task(ids[i])->getState(), cases[i].code == 0 ? kFinished : kStopped) << cases[i].what;
  }
  // Only the accepted one reached the server, with its first record.
  ASSERT_TRUE(waitLogged("BODY"));
  // Exactly one BODY entry, from the padded case; its body uses the first meta record's XML and
  // none of the padding.
  EXPECT_EQ(logged("BODY").size(), 1u);
  EXPECT_EQ(logged("BODY")[0], std::string(kXml) + "\r\n\r\nicon\r\n\r\nsave bytes");
}

TEST_F(SaveDataUploadTest, AUserWhoIsNotSignedInUploadsNothing) {
  startPeer("honest");
  // Signed out only after the server is up, so it is the lookup at upload time that fails.
  g_signedIn = false;
  const int32_t id = saveTask("u", "save bytes", &kIcon);
  run();
  ASSERT_TRUE(settle(id));
  EXPECT_EQ(result(id), kNotSignedIn);
  EXPECT_EQ(task(id)->getState(), kStopped);
  // No HEAD line: the task stopped before any request was sent.
  EXPECT_TRUE(logged("HEAD").empty());
  // Signed in, the same task goes up when started again.
  g_signedIn = true;
  // Starting it again answers with a string beginning "0 ", and the upload then reaches the
  // server.
  EXPECT_EQ(start(id).rfind("0 ", 0), 0u);
  ASSERT_TRUE(waitLogged("BODY"));
  ASSERT_TRUE(settle(id));
  EXPECT_EQ(task(id)->getState(), kFinished);
}

TEST_F(SaveDataUploadTest, ServersThatRefuseResetOrAnswerGarbageFailTheTask) {
  struct Case {
    const char* mode;
    bool body;  // the server saw the whole body
    // With anyCode set only a negative result is required, not a particular code.
    bool anyCode;
    int32_t code;
  } cases[] = {
      {"403", true, false, code(0x80990027)},
      {"500", true, false, code(0x80990027)},
      {"garbage", true, true, 0},
      {"reset", false, true, 0},
  };
  // One worker serves every case while the server is swapped under it for each mode.
  run();
  size_t n = 0;
  for (const Case& c : cases) {
    startPeer(c.mode);
    // Each mode writes a new log, so the single BODY checked below belongs to this case.
    const int32_t id = saveTask("h" + std::to_string(n++), pattern(100 * 1024), &kIcon);
    ASSERT_TRUE(settle(id)) << c.mode;
    EXPECT_EQ(task(id)->getState(), kStopped) << c.mode;
    if (c.anyCode) EXPECT_LT(result(id), 0) << c.mode;
    else EXPECT_EQ(result(id), c.code) << c.mode;
    // Run state 5 for every failure, whether or not the server read the body.
    EXPECT_EQ(runState(id), 5) << c.mode << ": not uploaded";
    if (c.body) {
      EXPECT_EQ(logged("BODY").size(), 1u) << c.mode;
    }
  }
  // No host at all: the client's invalid-URL code, and a line naming the setting.
  peer_.reset();
  vykNetHttpXmlAppTerm();
  unsetenv("VYK_OZM_UPLOAD_HOST");
  testing::internal::CaptureStdout();
  const int32_t id = saveTask("nohost", "save bytes", &kIcon);
  ASSERT_TRUE(settle(id));
  const std::string out = testing::internal::GetCapturedStdout();
  if (HasFailure()) std::fputs(out.c_str(), stderr);  // failures went to the captured output
  // The client's invalid-URL code, plus a printed line naming the setting, checked below.
  EXPECT_EQ(result(id), code(0x80433060));
  EXPECT_NE(out.find("VYK_OZM_UPLOAD_HOST"), std::string::npos);
}

TEST_F(SaveDataUploadTest, ACancelDuringTheSaveDataEndsTheConnectionAndStopsTheTask) {
  startPeer("slow");
  run();
  // 6 MiB of save data against a slow server leaves time to cancel partway.
  const int32_t id = saveTask("c", pattern(6 * kMiB), &kIcon);
  ASSERT_GT(id, 0);
  // Key 5003 is stored at the first 1-MiB step of the save data.
  ASSERT_TRUE(waitKey(id, 5003, kMiB));
  // The request with this task's id is expected to answer with a string starting "0 ", after which
  // the task must stop.
  EXPECT_EQ(syncCall(0x40000205, "{\"data\":{\"task_id\":" + std::to_string(id) + "}}").rfind("0 ", 0), 0u);
  ASSERT_TRUE(settle(id));
  EXPECT_EQ(task(id)->getState(), kStopped);
  EXPECT_EQ(runState(id), 5);
  // Key 5003 shows the upload stopped short of the full 6 MiB.
  EXPECT_LT(u64(id, 5003), 6 * kMiB);
  EXPECT_TRUE(waitLogged("CLOSED")) << "the server sees the connection end";
  // The server logs a BODY only for a complete body, so none appears here.
  EXPECT_TRUE(logged("BODY").empty());
}

// The progress step and where key 5003 is stored along an upload.
TEST_F(SaveDataUploadTest, ProgressStepAndStorePoints) {
  // The table pins the step: 1 MiB up to 100 MiB and for an empty upload, a hundredth of the total
  // just above that, so 100 MiB + 100 gives 1 MiB + 1, and 8 MiB from 800 MiB on.
  struct Step {
    uint64_t total, step;
  } steps[] = {
      {0, kMiB},           {100 * kMiB, kMiB},         {100 * kMiB + 100, kMiB + 1},
      {800 * kMiB, 8 * kMiB}, {800 * kMiB + 100, 8 * kMiB}, {2048 * kMiB, 8 * kMiB},
  };
  for (const Step& s : steps) {
    uint64_t got = 0;
    EXPECT_EQ(ese::EseActUpSavedata::initProgress(s.total, got), 0);
    EXPECT_EQ(got, s.step) << s.total;
  }
  const int32_t id = saveTask("p", "x", nullptr);
  // The action is built on the registered task, so updateProgress stores key 5003 where u64 reads
  // it.
  ese::EseActUpSavedata action(task(id));
  // A 50 MiB save with a 100 KiB icon: the save-data loop stores at each
  // whole MiB it enters, never in between.
  const uint64_t total = 50 * kMiB + 100 * 1024;
  // step comes out as 1 MiB since the total is under 100 MiB; last is passed back into each call
  // and carries updateProgress's state between calls.
  uint64_t step = 0, last = 0;
  ese::EseActUpSavedata::initProgress(total, step);
  std::vector<uint64_t> stored;
  // 800 calls in 64 KiB steps: the 16th reaches 1 MiB, the 32nd 2 MiB, and so on up to 50 MiB; the
  // icon's 100 KiB of the total is never reached.
  for (uint64_t done = 64 * 1024; done <= 50 * kMiB; done += 64 * 1024) {
    ASSERT_EQ(action.updateProgress(done, total, step, last), 0);
    // Records the key only when it changes, so the list holds each stored value once.
    if (u64(id, 5003) != (stored.empty() ? 0 : stored.back())) stored.push_back(u64(id, 5003));
  }
  ASSERT_EQ(stored.size(), 50u);
  // The nth stored value is n MiB, never a point in between such as 1 MiB + 64 KiB.
  for (size_t i = 0; i < stored.size(); ++i) EXPECT_EQ(stored[i], (i + 1) * kMiB);
  EXPECT_EQ(action.deleteFile(), code(0x80990008));
}

}  // namespace
}  // namespace vyk::test::upload_action
