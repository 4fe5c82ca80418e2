// DNS server settings (kernel pair with its changed bit, override pair) and
// the resolver file, read from fixture files under the data root.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "net/vyk_net.h"
#include "net/vyk_net_config.h"
#include "net/vyk_net_errors.h"
#include "support/data_root.h"

namespace {

// Counts calls of the DNS cache clear hook; SetUp resets it.
int g_cleared = 0;
void countClear() { ++g_cleared; }

// Converts dotted text to an address and fails the test when the library does not convert it.
uint32_t addr(const char* text) {
  uint32_t a = 0;
  EXPECT_EQ(vykNetInetPtonEx(VYK_NET_AF_INET, text, &a), 1) << text;
  return a;
}

class NetDns : public ::testing::Test {
 protected:
  // Every test starts with no override, a zero kernel pair and the changed bit already consumed,
  // so the clear count reflects only the test's own changes.
  void SetUp() override {
    ASSERT_EQ(vykNetInit(), 0);
    vykNetSetDnsInfo(nullptr, 0);
    const VykNetInAddr none[2] = {0, 0};
    ASSERT_EQ(vykNetSetDnsInfoToKernel(none, 0), 0);
    VykNetInAddr s[2];
    vykNetGetDnsInfo(s, 0);  // consumes the changed bit
    // The counter is zeroed after the hook is installed. TearDown removes the hook so no later
    // test calls into this counter.
    vykNetSetDnsCacheClearHook(countClear);
    g_cleared = 0;
  }
  void TearDown() override { vykNetSetDnsCacheClearHook(nullptr); }
};

TEST_F(NetDns, PairCountsOverrideAndChangedBit) {
  // s starts nonzero. With no servers the getter returns 0, the server count, and clears nothing.
  VykNetInAddr s[2] = {1, 1};
  EXPECT_EQ(vykNetGetDnsInfo(s, 0), 0);
  EXPECT_EQ(g_cleared, 0);

  const VykNetInAddr one[2] = {addr("10.0.0.1"), 0};
  ASSERT_EQ(vykNetSetDnsInfoToKernel(one, 0), 0);
  // The first read of the new pair consumes the changed bit and calls the hook once; the second
  // read sees no change.
  EXPECT_EQ(vykNetGetDnsInfo(s, 0), 1);
  EXPECT_EQ(s[0], addr("10.0.0.1"));
  EXPECT_EQ(g_cleared, 1);  // the change empties the cache once
  EXPECT_EQ(vykNetGetDnsInfo(s, 0), 1);
  EXPECT_EQ(g_cleared, 1);

  const VykNetInAddr pair[2] = {addr("192.168.9.9"), addr("192.168.9.8")};
  ASSERT_EQ(vykNetSetDnsInfo(pair, 0), 0);
  EXPECT_EQ(vykNetGetDnsInfo(s, 0), 2);
  EXPECT_EQ(s[0], pair[0]);
  EXPECT_EQ(s[1], pair[1]);
  const VykNetInAddr two[2] = {addr("10.0.0.5"), addr("10.0.0.6")};
  ASSERT_EQ(vykNetSetDnsInfoToKernel(two, 0), 0);
  EXPECT_EQ(vykNetGetDnsInfo(s, 0), 2);
  EXPECT_EQ(s[0], pair[0]);  // the override wins over the kernel's
  EXPECT_EQ(g_cleared, 2);

  // A zero first server with a nonzero second is refused with kNetErrInvalid, and errno is set to
  // 22.
  const VykNetInAddr bad[2] = {0, addr("1.1.1.1")};
  EXPECT_EQ(vykNetSetDnsInfo(bad, 0), vyk::net::kNetErrInvalid);
  EXPECT_EQ(*vykNetErrnoLoc(), 22);
  // Clearing the override exposes the kernel pair set earlier, two.
  ASSERT_EQ(vykNetSetDnsInfo(nullptr, 0), 0);
  EXPECT_EQ(vykNetGetDnsInfo(s, 0), 2);
  EXPECT_EQ(s[0], two[0]);

  EXPECT_EQ(vykNetGetDnsInfo(nullptr, 0), vyk::net::kNetErrInvalid);
  EXPECT_EQ(vykNetGetDnsInfo(s, 1), vyk::net::kNetErrInvalid);
  EXPECT_EQ(vykNetSetDnsInfoToKernel(nullptr, 0), vyk::net::kNetErrInvalid);
}

// One resolver file case and the first server it should yield.
struct FileCase {
  const char* name;
  const char* text;     // null: no file
  const char* first;    // expected first server; null: untouched
};

const FileCase kFiles[] = {
    {"keyword, blank, address, hash comment", "nameserver 10.0.0.1 # home\n", "10.0.0.1"},
    {"address right after the keyword is skipped", "nameserver10.0.0.7\nnameserver 10.0.0.8\n", "10.0.0.8"},
    {"tab separators and a semicolon comment", "nameserver\t\t10.2.3.4;x\n", "10.2.3.4"},
    {"comments and other keywords first",
     "# nameserver 1.1.1.1\n; nameserver 2.2.2.2\nsearch example\n  nameserver 3.3.3.3\nnameserver 10.9.9.9\n",
     "10.9.9.9"},
    {"only the first usable line counts", "nameserver 10.0.0.1\nnameserver 10.0.0.2\n", "10.0.0.1"},
    {"an address that does not convert gives 0.0.0.0", "nameserver bogus.name\nnameserver 10.0.0.3\n",
     "0.0.0.0"},
    {"a keyword without a word goes on", "nameserver \nnameserver 10.4.4.4", "10.4.4.4"},
    {"a long line is read in pieces of 63", "nameserver 10.5.5.5 #012345678901234567890123456789012345678901234567890123\n",
     "10.5.5.5"},
    {"a lenient address", "nameserver 10.1\n", "10.0.0.1"},
    {"no usable line leaves the servers", "search example\n", nullptr},
    {"empty file", "", nullptr},
    {"missing file", nullptr, nullptr},
};

TEST_F(NetDns, ResolverFileTable) {
  for (const auto& c : kFiles) {
    SCOPED_TRACE(c.name);
    vyk::test::TempRoot root;
    if (c.text != nullptr) root.write("/etc/resolv.conf", c.text);
    // A known kernel pair is set before each case, so a case that changes nothing shows as the
    // sentinel still being in place.
    const VykNetInAddr sentinel[2] = {addr("198.51.100.1"), addr("198.51.100.2")};
    ASSERT_EQ(vykNetSetDnsInfoToKernel(sentinel, 0), 0);
    struct stat before {};
    // The modification time is taken before the call so it can be compared afterwards.
    bool had = c.text != nullptr && ::stat(root.host("/etc/resolv.conf").c_str(), &before) == 0;

    EXPECT_EQ(___vyk_net_ctl_set_dns(), 0);

    VykNetInAddr s[2];
    int32_t n = vykNetGetDnsInfo(s, 0);
    // Without a usable line the sentinel pair stays whole. Otherwise the first server is set and
    // the second cleared, and the count is 0 when the address converted to 0.0.0.0.
    if (c.first == nullptr) {
      EXPECT_EQ(n, 2);
      EXPECT_EQ(s[0], sentinel[0]);
      EXPECT_EQ(s[1], sentinel[1]);
    } else {
      EXPECT_EQ(s[0], addr(c.first));
      EXPECT_EQ(s[1], 0u);
      EXPECT_EQ(n, s[0] == 0 ? 0 : 1);
    }
    if (had) {  // the file is only read
      struct stat after {};
      ASSERT_EQ(::stat(root.host("/etc/resolv.conf").c_str(), &after), 0);
      EXPECT_EQ(root.read("/etc/resolv.conf"), c.text);
      EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
      EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    }
  }
}

}  // namespace
