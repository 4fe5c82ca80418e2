// The engine's networking set up as the engine does it, over a test data
// root with the test root list, and a server certificate for "localhost"
// from test CA 1; helpers for nginx configurations and their access logs.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common_lib/vuru/core/task/ese_heap.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_cancel.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_http.h"
#include "net/vyk_net.h"
#include "support/data_root.h"
#include "support/tls_peer.h"
#include "support/wait.h"

namespace vyk::test::vuru {

// A token whose cancel raises its flag before running the attached call.
class FlagCancel : public ese::EseCancel {
 public:
  bool IsCanceled() const override { return flag_.load(); }
  void Cancel() override {
    flag_.store(true);
    ese::EseCancel::Cancel();
  }

 private:
  std::atomic<bool> flag_{false};
};

inline std::string str(const ese::esestring& s) { return std::string(s.data(), s.size()); }

class EngineHttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string list = readHostFile(tlsTestFile("CA_LIST.cer"));
    ASSERT_FALSE(list.empty());
    root_.write("/xom_jaq/common/cert/CA_LIST.cer", list);
    dir_ = root_.path() + "/tls";
    ASSERT_EQ(::mkdir(dir_.c_str(), 0700), 0);
    good_ = issueCert(dir_, "good", TlsCertRequest{}, tlsTestFile("ca1.pem"), tlsTestFile("ca1.key"));
    ASSERT_FALSE(good_.certPath.empty());
    ASSERT_EQ(vykNetInit(), 0);
    ASSERT_EQ(ese::EseHeap::init(ese::kEseHeapSize, ese::kEseHeapName), 0);
    ASSERT_EQ(ese::EseHttp::init(-1, -1), 0);
    ASSERT_NE(ese::EseHttpClient::m_shared, nullptr);
  }
  void TearDown() override {
    EXPECT_EQ(ese::EseHttp::term(), 0);
    ese::EseHeap::term();
  }

  // nginx server-block lines that make it a TLS server with good_.
  std::string tls() const {
    return "    ssl_certificate " + good_.certPath + ";\n    ssl_certificate_key " + good_.keyPath +
           ";\n";
  }
  static std::string https(uint16_t port, const std::string& path) {
    return "https://localhost:" + std::to_string(port) + path;
  }
  static std::string http(uint16_t port, const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(port) + path;
  }
  // A file of `size` bytes of a counting pattern under the data root.
  std::string makeFile(const std::string& name, size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    root_.write("/www/" + name, bytes);
    return bytes;
  }
  std::string www() const { return root_.host("/www"); }
  // An access log line per request: method, URI, Range, Authorization.
  std::string logFormat() const {
    return "  log_format eng '$request_method $request_uri range=[$http_range] "
           "auth=[$http_authorization] status=$status';\n";
  }
  std::string accessLog() const { return "    access_log " + root_.path() + "/access.log eng;\n"; }
  // The access log's lines once there are at least n (bounded wait: nginx
  // writes a line after it has answered).
  std::vector<std::string> logLines(size_t n) const {
    std::vector<std::string> lines;
    waitUntil([&] {
      lines.clear();
      std::ifstream in(root_.path() + "/access.log");
      std::string line;
      while (std::getline(in, line)) lines.push_back(line);
      return lines.size() >= n;
    });
    return lines;
  }

  TempRoot root_;
  std::string dir_;
  TlsCert good_;
};

}  // namespace vyk::test::vuru
