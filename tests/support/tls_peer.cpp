/*
 * Makes throwaway TLS material and servers for tests. issueCert builds an RSA certificate with
 * OpenSSL, either self-signed or signed by a CA loaded from PEM files, and writes it with its key
 * as PEM files. TlsPeer forks openssl s_server or nginx on loopback with stdout and stderr going
 * to a temp file. waitListening polls that file or the port until the server accepts connections.
 * hold freezes the process tree with SIGSTOP, and stop thaws it, terminates it, reaps it and
 * removes the output file. A TlsPeer runs one server at a time, and stop() (also run by the
 * destructor) must end it before another start reuses the object.
 */
#include "support/tls_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/data_root.h"

namespace vyk::test {
namespace {

// Reads the whole file as bytes; a missing file leaves the stream empty, so the result is "".
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A fresh RSA key of the requested size, or null when generation fails.
EVP_PKEY* newKey(int bits) { return EVP_RSA_gen(static_cast<unsigned>(bits)); }

X509* loadCert(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return nullptr;
  X509* x = PEM_read_X509(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  return x;
}

EVP_PKEY* loadKey(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return nullptr;
  EVP_PKEY* k = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  return k;
}

// Both files are opened before anything is written, so the certificate and key files are created
// together. ok is false if either open or either PEM write fails.
bool writeFiles(const TlsCert& out, X509* x, EVP_PKEY* key) {
  FILE* c = std::fopen(out.certPath.c_str(), "w");
  FILE* k = std::fopen(out.keyPath.c_str(), "w");
  bool ok = c != nullptr && k != nullptr && PEM_write_X509(c, x) == 1 &&
            PEM_write_PrivateKey(k, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  if (c) std::fclose(c);
  if (k) std::fclose(k);
  return ok;
}

// The context names the issuer and the subject, so values such as "hash" for the subject key
// identifier can be derived. An extension that fails to build is skipped, and freeing a null
// extension does nothing.
void addExt(X509* x, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, x, nullptr, nullptr, 0);
  X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (e != nullptr) X509_add_ext(x, e, -1);
  X509_EXTENSION_free(e);
}

// Binds loopback port 0 so the kernel assigns a port, reads that number back, then closes the
// socket so nginx can take the port.
uint16_t freePort() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

bool canConnect(uint16_t port) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return ok;
}

}  // namespace

std::string readHostFile(const std::string& path) { return slurp(path); }

// Converts the first PEM certificate to DER. Unparsable input returns an empty vector.
std::vector<uint8_t> certDer(const std::string& pem) {
  BIO* in = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* x = in != nullptr ? PEM_read_bio_X509(in, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(in);
  std::vector<uint8_t> out;
  unsigned char* der = nullptr;
  const int n = x != nullptr ? i2d_X509(x, &der) : 0;
  if (n > 0) out.assign(der, der + n);
  OPENSSL_free(der);
  X509_free(x);
  return out;
}

std::string tlsTestFile(const std::string& name) { return binaryDir() + "/ssl_test/" + name; }

std::string TlsCert::certPem() const { return slurp(certPath); }
std::string TlsCert::keyPem() const { return slurp(keyPath); }

TlsCert issueCert(const std::string& dir, const std::string& name, const TlsCertRequest& req,
                  const std::string& caCertPath, const std::string& caKeyPath) {
  // The paths are fixed before any work, but they are returned only on success; a failure returns
  // a TlsCert with empty paths.
  TlsCert out{dir + "/" + name + ".pem", dir + "/" + name + ".key"};
  X509* ca = caCertPath.empty() ? nullptr : loadCert(caCertPath);
  EVP_PKEY* caKey = caKeyPath.empty() ? nullptr : loadKey(caKeyPath);
  EVP_PKEY* key = newKey(req.keyBits);
  X509* x = X509_new();
  // A CA path that was given but did not load makes the whole issue fail, instead of silently
  // producing a self-signed certificate.
  bool ok = key != nullptr && x != nullptr && (caCertPath.empty() || (ca && caKey));
  if (ok) {
    // Version value 2 means an X.509 v3 certificate, which extensions need.
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), req.serial);
    // Days become seconds offset from now; the default of -1 makes the certificate valid from a
    // day earlier, which tolerates clock skew.
    X509_gmtime_adj(X509_getm_notBefore(x), req.notBeforeDays * 86400L);
    X509_gmtime_adj(X509_getm_notAfter(x), req.notAfterDays * 86400L);
    X509_set_pubkey(x, key);
    X509_NAME* n = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(n, "C", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("JP"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(n, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Vyk Test"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(n, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(req.commonName.c_str()), -1, -1, 0);
    // Without a CA the issuer is the certificate's own subject, so it is self-signed.
    X509_set_issuer_name(x, ca ? X509_get_subject_name(ca) : n);
    std::string san;
    // The names are joined as "DNS:a,DNS:b"; an empty list adds no subjectAltName.
    for (const auto& d : req.dnsNames) san += (san.empty() ? "DNS:" : ",DNS:") + d;
    if (!san.empty()) addExt(x, ca ? ca : x, NID_subject_alt_name, san);
    // A self-signed certificate is always a CA with keyCertSign; a signed one is a CA only when
    // isCa is set, and otherwise a leaf limited to client or server use.
    if (ca == nullptr || req.isCa) {
      addExt(x, ca ? ca : x, NID_basic_constraints, "critical,CA:TRUE");
      addExt(x, ca ? ca : x, NID_key_usage, "critical,keyCertSign,cRLSign");
      addExt(x, ca ? ca : x, NID_subject_key_identifier, "hash");
    } else {
      addExt(x, ca, NID_basic_constraints, "CA:FALSE");
      addExt(x, ca, NID_ext_key_usage, req.clientUse ? "clientAuth" : "serverAuth");
    }
    const EVP_MD* md = EVP_get_digestbyname(req.digest.c_str());
    // A signed certificate is signed with the CA key, a self-signed one with its own key. An
    // unknown digest name fails the issue.
    ok = md != nullptr && X509_sign(x, ca ? caKey : key, md) > 0;
  }
  if (ok && req.breakSignature) {
    const ASN1_BIT_STRING* sig = nullptr;
    X509_get0_signature(&sig, nullptr, x);
    // The signature is only read back from the encoding: flip it there.
    unsigned char* der = nullptr;
    const int n = i2d_X509(x, &der);
    // In the DER form of a certificate the signature bit string comes last, so flipping the lowest
    // bit of the last byte spoils the signature while the encoding still parses.
    der[n - 1] ^= 0x01;
    const unsigned char* q = der;
    X509* broken = d2i_X509(nullptr, &q, n);
    OPENSSL_free(der);
    X509_free(x);
    x = broken;
    ok = x != nullptr;
  }
  if (ok) ok = writeFiles(out, x, key);
  X509_free(x);
  X509_free(ca);
  EVP_PKEY_free(caKey);
  EVP_PKEY_free(key);
  if (!ok) return {};
  return out;
}

TlsCert makeCa(const std::string& dir, const std::string& name, const std::string& commonName) {
  TlsCertRequest req;
  req.commonName = commonName;
  req.dnsNames = {};
  req.notAfterDays = 3650;
  return issueCert(dir, name, req, "", "");
}

TlsPeer::~TlsPeer() { stop(); }

// Output goes to a temp file rather than a pipe, so a chatty server never blocks on a full pipe
// and output() can reread everything.
bool TlsPeer::spawn(const std::vector<std::string>& argv) {
  char tmpl[] = "/tmp/vyk-tls-peer-XXXXXX";
  const int outFd = ::mkstemp(tmpl);
  if (outFd < 0) return false;
  outPath_ = tmpl;
  int in[2];
  if (::pipe(in) != 0) {
    ::close(outFd);
    return false;
  }
  pid_ = ::fork();
  // Child side: stdin is the read end of the pipe, and stdout and stderr share the temp file. The
  // write end is closed here so only the parent holds it.
  if (pid_ == 0) {
    ::dup2(in[0], 0);
    ::dup2(outFd, 1);
    ::dup2(outFd, 2);
    ::close(in[1]);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    // execvp needs a null-terminated argument array.
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(outFd);
  // The parent keeps the write end open and never writes to it, so s_server sees no end of input
  // and does not quit.
  stdinFd_ = in[1];
  return pid_ > 0;
}

bool TlsPeer::waitListening() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    // A server that has already exited is reaped here, and pid_ is set to -1 so stop() does not
    // signal a pid that may now belong to another process.
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    if (port_ == 0) {
      // s_server prints its port once it listens.
      const std::string out = output();
      const auto at = out.find("ACCEPT 127.0.0.1:");
      if (at != std::string::npos && out.find('\n', at) != std::string::npos) {
        port_ = static_cast<uint16_t>(std::atoi(out.c_str() + at + 17));
        return port_ != 0;
      }
    } else if (canConnect(port_)) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Listening on port 0 lets the kernel pick the port, which waitListening then reads from
// s_server's output.
bool TlsPeer::startSServer(const TlsCert& cert, const std::vector<std::string>& extra) {
  std::vector<std::string> argv = {"openssl", "s_server", "-accept", "127.0.0.1:0", "-cert",
                                   cert.certPath, "-key", cert.keyPath};
  argv.insert(argv.end(), extra.begin(), extra.end());
  port_ = 0;
  return spawn(argv) && waitListening();
}

bool TlsPeer::startNginx(const TlsCert& cert, const std::string& dir) {
  // nginx needs a concrete port in its config, so one is picked in advance. waitListening then
  // only has to poll it with connect.
  port_ = freePort();
  const std::string conf = dir + "/nginx.conf";
  std::ofstream f(conf);
  // Every pid, log and temp path points into dir, so nginx writes nothing to system directories.
  // The user directive is emitted only when running as root.
  f << "worker_processes 1;\n"
    << (::geteuid() == 0 ? "user root;\n" : "")
    << "pid " << dir << "/nginx.pid;\n"
    << "error_log " << dir << "/nginx-error.log;\n"
    << "events { worker_connections 16; }\n"
    << "http {\n  access_log off;\n"
    << "  client_body_temp_path " << dir << "/body;\n  proxy_temp_path " << dir << "/proxy;\n"
    << "  fastcgi_temp_path " << dir << "/fastcgi;\n  uwsgi_temp_path " << dir << "/uwsgi;\n"
    << "  scgi_temp_path " << dir << "/scgi;\n"
    << "  server {\n    listen 127.0.0.1:" << port_ << " ssl;\n"
    << "    ssl_certificate " << cert.certPath << ";\n"
    << "    ssl_certificate_key " << cert.keyPath << ";\n"
    << "    location / { return 200 \"vyk-tls-ok\"; }\n  }\n}\n";
  f.close();
  // Debian keeps nginx in /usr/sbin, which a user's PATH may lack.
  const std::string nginx = ::access("/usr/sbin/nginx", X_OK) == 0 ? "/usr/sbin/nginx" : "nginx";
  return spawn({nginx, "-p", dir + "/", "-e", dir + "/nginx-error.log", "-c", conf, "-g",
                "daemon off;"}) &&
         waitListening();
}

void TlsPeer::hold(bool on) {
  // Repeated calls with the same value do nothing; with no running server there is nothing to
  // signal.
  if (pid_ <= 0 || held_ == on) return;
  held_ = on;
  const char* sig = on ? "STOP" : "CONT";
  // The workers, which are children of the server, are stopped or resumed with pkill before the
  // server itself.
  runCommand("pkill -" + std::string(sig) + " -P " + std::to_string(pid_));
  ::kill(pid_, on ? SIGSTOP : SIGCONT);
}

void TlsPeer::stop() {
  if (stdinFd_ >= 0) ::close(stdinFd_);
  stdinFd_ = -1;
  if (pid_ > 0) {
    // The process tree is resumed first, because a stopped process does not act on SIGTERM until
    // it continues.
    hold(false);
    ::kill(pid_, SIGTERM);
    bool reaped = false;
    // The process gets up to 100 polls of 20 ms, about 2 s, to exit after SIGTERM before SIGKILL;
    // the blocking waitpid then reaps it.
    for (int i = 0; i < 100 && !reaped; ++i) {
      reaped = ::waitpid(pid_, nullptr, WNOHANG) == pid_;
      if (!reaped) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!reaped) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  pid_ = -1;
  held_ = false;
  if (!outPath_.empty()) ::unlink(outPath_.c_str());
  outPath_.clear();
}

std::string TlsPeer::output() const { return outPath_.empty() ? "" : slurp(outPath_); }

}  // namespace vyk::test
