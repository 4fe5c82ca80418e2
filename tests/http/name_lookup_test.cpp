// Host name lookups of a request: dotted addresses go without a lookup,
// names go to dnsmasq in a test namespace, lookup failures come back as
// HTTP codes, and an abort ends a lookup whose server never answers.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "http/http_peer.h"
#include "net/resolver_fixture.h"
#include "support/wait.h"

namespace vyk::test::http {
namespace {

constexpr int32_t kNoServer = static_cast<int32_t>(0x80436002u);
constexpr int32_t kNoSuchName = static_cast<int32_t>(0x80436007u);

TEST(HttpLookup, DottedAddressNeedsNoServerAndNamesDo) {
  Client client;
  vykNetSetDnsInfo(nullptr, 0);
  vykNetClearDnsCache(0);
  RawPeer peer({{readStep(), sendStep("HTTP/1.1 204 None\r\nContent-Length: 0\r\n\r\n")}});
  int32_t conn = client.conn(peer.url());
  int32_t req = vykHttpCreateRequest(conn, 0, "/", 0);
  EXPECT_EQ(vykHttpSendRequest(req, nullptr, 0), 0);

  int32_t named = vykHttpCreateConnection(client.tmpl(), "nowhere.test", "http", 80, 1);
  int32_t req2 = vykHttpCreateRequest(named, 0, "/", 0);
  EXPECT_EQ(vykHttpSendRequest(req2, nullptr, 0), kNoServer);
  int32_t e = 0;
  EXPECT_EQ(vykHttpGetLastErrno(req2, &e), 0);
  EXPECT_EQ(e, kNoServer);
}

class HttpLookupNs : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!isRoot()) GTEST_SKIP() << "network namespaces need root";
    env_.reset(openDnsNamespace([](DnsNamespace& d) {
      return d.startDnsmasq("--local=/test/ --address=/known.test/127.0.0.1");
    }));
    ASSERT_NE(env_, nullptr);
  }
  void TearDown() override {
    vykNetSetDnsInfo(nullptr, 0);
    vykNetClearDnsCache(0);
  }
  std::unique_ptr<DnsNamespace> env_;
};

TEST_F(HttpLookupNs, NamesResolveAndUnknownNamesMapToTheirCode) {
  Client client;
  ResolverLibrary::servers("127.0.0.4");
  vykNetClearDnsCache(0);
  RawPeer peer({{readStep(), sendStep("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")}});
  ASSERT_NE(peer.port(), 0);
  int32_t conn = vykHttpCreateConnection(client.tmpl(), "known.test", "http", peer.port(), 1);
  int32_t req = vykHttpCreateRequest(conn, 0, "/", 0);
  ASSERT_EQ(vykHttpSendRequest(req, nullptr, 0), 0);
  EXPECT_EQ(readAll(req), "ok");
  auto r = peer.waitRequests(1);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_NE(r[0].second.find("Host: known.test:" + std::to_string(peer.port()) + "\r\n"),
            std::string::npos);

  int32_t missing = vykHttpCreateConnection(client.tmpl(), "missing.test", "http", 80, 1);
  int32_t req2 = vykHttpCreateRequest(missing, 0, "/", 0);
  EXPECT_EQ(vykHttpSendRequest(req2, nullptr, 0), kNoSuchName);
}

// Waits (bounded) until a file holds a text.
bool fileHolds(const std::string& path, const std::string& text) {
  return waitUntil([&] {
    std::ifstream f(path);
    std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    return all.find(text) != std::string::npos;
  });
}

TEST_F(HttpLookupNs, AbortEndsALookupThatNeverAnswers) {
  Client client;
  // A name server that takes the queries and never answers; it notes when
  // it is bound and when the first query came.
  const char* root = getenv("VYK_ROOT");
  const std::string notes = std::string(root != nullptr ? root : "/tmp") + "/silent_dns_" +
                            std::to_string(getpid());
  std::remove(notes.c_str());
  std::string pid;
  // The test thread is in the namespace, and so is what it starts.
  ASSERT_EQ(runCommand("/usr/bin/python3 -c 'import socket,sys,time; "
                       "s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM); "
                       "s.bind((\"127.0.0.9\",53)); f=open(sys.argv[1],\"a\"); "
                       "f.write(\"bound\\n\"); f.flush(); s.recv(512); "
                       "f.write(\"query\\n\"); f.flush(); time.sleep(20)' " +
                           notes + " >/dev/null 2>&1 & echo $!",
                       &pid),
            0);
  ASSERT_TRUE(fileHolds(notes, "bound"));
  ResolverLibrary::servers("127.0.0.9");
  vykNetClearDnsCache(0);
  int32_t conn = vykHttpCreateConnection(client.tmpl(), "slow.test", "http", 80, 1);
  ASSERT_EQ(vykHttpSetResolveTimeOut(conn, 5000000), 0);
  ASSERT_EQ(vykHttpSetResolveRetry(conn, 2), 0);
  int32_t req = vykHttpCreateRequest(conn, 0, "/", 0);
  std::atomic<int32_t> got{1};
  auto t0 = std::chrono::steady_clock::now();
  std::thread sender([&] { got = vykHttpSendRequest(req, nullptr, 0); });
  // The lookup is under way once the server holds its query.
  EXPECT_TRUE(fileHolds(notes, "query"));
  EXPECT_EQ(vykHttpAbortRequest(req), 0);
  sender.join();
  // Well before the first time-out of 5 s.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(4));
  EXPECT_LT(got.load(), 0);
  int32_t e = 0;
  EXPECT_EQ(vykHttpGetLastErrno(req, &e), 0);
  EXPECT_EQ(e, got.load());
  EXPECT_EQ(vykHttpAbortRequest(req), 0);
  runCommand("kill " + pid.substr(0, pid.find_first_not_of("0123456789")) + " 2>/dev/null");
  std::remove(notes.c_str());
}

}  // namespace
}  // namespace vyk::test::http
