// TLS peers for tests: certificates made on the fly from the test CAs of the
// build tree, and openssl s_server / nginx on an ephemeral loopback port.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vyk::test {

// A host file whole ("" when missing).
std::string readHostFile(const std::string& path);
// DER bytes of the first certificate of a PEM text, decoded by OpenSSL.
std::vector<uint8_t> certDer(const std::string& pem);

// Files of the build-time test material (<build>/ssl_test/<name>).
std::string tlsTestFile(const std::string& name);

// A certificate and its key, written as PEM files into `dir`.
struct TlsCert {
  std::string certPath;
  std::string keyPath;
  std::string certPem() const;
  std::string keyPem() const;
};

struct TlsCertRequest {
  std::string commonName = "localhost";
  std::vector<std::string> dnsNames = {"localhost"};
  long notBeforeDays = -1;  // relative to now
  long notAfterDays = 365;
  std::string digest = "sha256";  // "md5" or "sha1" for a weak signature
  int keyBits = 2048;             // RSA key size of the certificate
  bool breakSignature = false;    // flip a bit of the signature
  bool clientUse = false;
  bool isCa = false;  // an intermediate CA when issued from another CA
  long serial = 4097;
};

// Issues a certificate from the CA in caCertPath/caKeyPath (empty: a new
// self-signed one).  Files are named <dir>/<name>.pem and <dir>/<name>.key.
// Empty paths on failure.
TlsCert issueCert(const std::string& dir, const std::string& name, const TlsCertRequest& req,
                  const std::string& caCertPath, const std::string& caKeyPath);
// A new self-signed CA (not in any list).
TlsCert makeCa(const std::string& dir, const std::string& name, const std::string& commonName);

// A server process on 127.0.0.1; stopped (and waited for) by stop() or the
// destructor.
class TlsPeer {
 public:
  TlsPeer() = default;
  ~TlsPeer();
  TlsPeer(const TlsPeer&) = delete;
  TlsPeer& operator=(const TlsPeer&) = delete;

  // openssl s_server with the given certificate and extra arguments
  // (e.g. {"-rev"}, {"-Verify", "1", "-CAfile", ca}); its stdin is a pipe
  // kept open and silent.  False when it did not listen within 10 s.
  bool startSServer(const TlsCert& cert, const std::vector<std::string>& extra);
  // nginx answering every request with 200 and the body "vyk-tls-ok".
  bool startNginx(const TlsCert& cert, const std::string& dir);
  void stop();
  // Stops (SIGSTOP) or resumes the server and its workers: the kernel still
  // accepts connections, but nothing is answered while held.
  void hold(bool on);

  uint16_t port() const { return port_; }
  // What the server printed so far (stdout and stderr).
  std::string output() const;

 private:
  bool spawn(const std::vector<std::string>& argv);
  bool waitListening();

  pid_t pid_ = -1;
  bool held_ = false;  // stopped by hold(true)
  int stdinFd_ = -1;
  uint16_t port_ = 0;
  std::string outPath_;
};

}  // namespace vyk::test
