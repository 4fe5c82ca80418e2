// HTTPS peers of the storage layer's tests: a root list with test CA 1 in
// the data root, certificates issued from it, the scripted python peer and
// counts of the network pools and library contexts left free.
#pragma once

#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "http/vyk_http.h"
#include "net/vyk_net.h"
#include "ssl/vyk_ssl.h"
#include "storage_test_support.h"
#include "support/data_root.h"
#include "support/server_process.h"
#include "support/tls_peer.h"

namespace vyk::test::storage {

// The scripted TLS peer (tls_script_peer.py): one answer per connection.
class ScriptPeer {
 public:
  ScriptPeer(const std::string& dir, const TlsCert& cert, const std::vector<std::string>& answers) {
    static int serial = 0;
    base_ = dir + "/peer" + std::to_string(serial++);
    ::mkdir(base_.c_str(), 0700);
    capture_ = base_ + "/cap";
    ::mkdir(capture_.c_str(), 0700);
    std::string json = "[";
    for (size_t i = 0; i < answers.size(); ++i) json += (i ? "," : "") + jsonText(answers[i]);
    std::ofstream(base_ + "/script.json") << json << "]";
    const std::string script = sourceDir() + "/tests/abstract_storage/tls_script_peer.py";
    server_ = std::make_unique<ServerProcess>(
        [&](uint16_t port) {
          return std::vector<std::string>{"/usr/bin/python3", script,        std::to_string(port), cert.certPath,
                                          cert.keyPath,       base_ + "/script.json", capture_};
        },
        base_ + "/out");
  }
  uint16_t port() const { return server_->port(); }
  std::string url(const std::string& path) const {
    return "https://localhost:" + std::to_string(port()) + path;
  }
  // Requests read so far, whole, in arrival order.
  std::vector<std::string> captured() const {
    std::vector<std::string> out;
    for (int i = 0;; ++i) {
      std::ifstream f(capture_ + "/" + std::to_string(i) + ".req", std::ios::binary);
      if (!f) break;
      out.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    return out;
  }

  static std::string jsonText(const std::string& s) {
    std::string out = "\"";
    for (unsigned char ch : s) {
      char buf[8];
      if (ch == '"' || ch == '\\' || ch < 0x20 || ch >= 0x7f) {
        std::snprintf(buf, sizeof buf, "\\u%04x", ch);
        out += buf;
      } else {
        out += static_cast<char>(ch);
      }
    }
    return out + "\"";
  }

 private:
  std::string base_, capture_;
  std::unique_ptr<ServerProcess> server_;
};

// A data root with the test root list and a folder of certificates.
class HttpsRoot {
 public:
  HttpsRoot() {
    root.write("/xom_jaq/common/cert/CA_LIST.cer", readHostFile(tlsTestFile("CA_LIST.cer")));
    dir = root.path() + "/tls";
    ::mkdir(dir.c_str(), 0700);
    localhost = issue("localhost", {"localhost"});
  }
  TlsCert issue(const std::string& cn, const std::vector<std::string>& names) {
    TlsCertRequest req;
    req.commonName = cn;
    req.dnsNames = names;
    return issueCert(dir, cn + std::to_string(serial_++), req, tlsTestFile("ca1.pem"), tlsTestFile("ca1.key"));
  }
  TempRoot root;
  std::string dir;
  TlsCert localhost;

 private:
  int serial_ = 0;
};

// Free network pools, TLS contexts and HTTP contexts, counted by taking
// them all and giving them back.
struct FreeSlots {
  int pools = 0, tls = 0, http = 0;
  bool operator==(const FreeSlots& o) const { return pools == o.pools && tls == o.tls && http == o.http; }
};

inline std::vector<int32_t> takeAllPools() {
  std::vector<int32_t> ids;
  for (int32_t id; (id = vykNetPoolCreate("probe", 4096, 0)) >= 0;) ids.push_back(id);
  return ids;
}
inline std::vector<int32_t> takeAllTls() {
  std::vector<int32_t> ids;
  for (int32_t id; (id = vykSslInit(32768)) >= 0;) ids.push_back(id);
  return ids;
}
inline std::vector<int32_t> takeAllHttp(int32_t pool) {
  std::vector<int32_t> ids;
  for (int32_t id; (id = vykHttpInit(pool, 0, 16384)) >= 0;) ids.push_back(id);
  return ids;
}

inline FreeSlots freeSlots() {
  FreeSlots f;
  auto pools = takeAllPools();
  f.pools = static_cast<int>(pools.size());
  for (int32_t id : pools) vykNetPoolDestroy(id);
  auto tls = takeAllTls();
  f.tls = static_cast<int>(tls.size());
  for (int32_t id : tls) vykSslTerm(id);
  const int32_t pool = vykNetPoolCreate("probe", 4096, 0);
  auto http = takeAllHttp(pool);
  f.http = static_cast<int>(http.size());
  for (int32_t id : http) vykHttpTerm(id);
  vykNetPoolDestroy(pool);
  return f;
}

}  // namespace vyk::test::storage
