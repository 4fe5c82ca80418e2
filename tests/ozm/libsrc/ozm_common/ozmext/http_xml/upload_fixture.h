// The save-data upload against upload_peer.py over TLS: a data root with
// the test root list, a "localhost" certificate from test CA 1 (or a
// self-signed one), the peer in one of its modes, and the upload host
// setting pointing at it.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "http/vyk_http.h"
#include "net/vyk_net.h"
#include "ozm/libsrc/ozm_common/ozmext/http_xml/ozm_http_xml.h"
#include "support/data_root.h"
#include "support/server_process.h"
#include "support/tls_peer.h"

namespace vyk::test::upload {

inline std::string unhex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

class UploadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(vykNetInit(), 0);
    const std::string list = readHostFile(tlsTestFile("CA_LIST.cer"));
    ASSERT_FALSE(list.empty());
    root_.write("/xom_jaq/common/cert/CA_LIST.cer", list);
    dir_ = root_.path() + "/tls";
    ASSERT_EQ(::mkdir(dir_.c_str(), 0700), 0);
    TlsCertRequest req;
    good_ = issueCert(dir_, "good", req, tlsTestFile("ca1.pem"), tlsTestFile("ca1.key"));
    self_ = issueCert(dir_, "self", req, "", "");
    ASSERT_FALSE(good_.certPath.empty());
    ASSERT_FALSE(self_.certPath.empty());
    log_ = root_.path() + "/peer.log";
  }
  void TearDown() override {
    vykNetHttpXmlAppTerm();
    unsetenv("VYK_OZM_UPLOAD_HOST");
  }

  // Starts the peer and points the upload host at it.
  void startPeer(const std::string& mode, bool selfSigned = false) {
    const TlsCert& cert = selfSigned ? self_ : good_;
    const std::string script = sourceDir() + "/tests/ozm/libsrc/ozm_common/ozmext/http_xml/upload_peer.py";
    const std::string log = log_;
    peer_ = std::make_unique<ServerProcess>(
        [&](uint16_t port) {
          return std::vector<std::string>{"/usr/bin/python3", script, std::to_string(port),
                                          cert.certPath, cert.keyPath, log, mode};
        },
        root_.path() + "/peer.out");
    ASSERT_NE(peer_->port(), 0);
    setenv("VYK_OZM_UPLOAD_HOST", ("localhost:" + std::to_string(peer_->port())).c_str(), 1);
  }

  // Logged lines of a kind ("HEAD", "BODY", "STALL"), payloads decoded.
  std::vector<std::string> logged(const std::string& kind) const {
    std::vector<std::string> out;
    std::ifstream f(log_);
    std::string line;
    while (std::getline(f, line)) {
      if (line.rfind(kind, 0) != 0) continue;
      out.push_back(line.size() > kind.size() + 1 ? unhex(line.substr(kind.size() + 1)) : "");
    }
    return out;
  }
  // Waits (up to a bound that only catches hangs) for a logged line.
  bool waitLogged(const std::string& kind) const {
    for (int i = 0; i < 2000; ++i) {
      if (!logged(kind).empty()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  TempRoot root_;
  std::string dir_, log_;
  TlsCert good_, self_;
  std::unique_ptr<ServerProcess> peer_;
};

}  // namespace vyk::test::upload
