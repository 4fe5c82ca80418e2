// The account utilities, the debug rewrite of manifest URLs and the query
// halves stored at registration.
#include <gtest/gtest.h>

#include "common_lib/vuru/core/task/ese_heap.h"
#include "common_lib/vuru/core/transfer/eseAct/ese_cdn.h"
#include "common_lib/vuru/core/transfer/eseAct/ese_ozm_util.h"
#include "platform/vyk_user_service.h"
#include "support/data_root.h"
#include "support/registry_fixture.h"

namespace vyk::test {
namespace {

using ese::EseCdn;
using ese::EseOzmUtil;

// The int32 with the bit pattern of a hex result code, so 0x80990008 compares with returned
// values.
constexpr int32_t code(uint32_t c) { return static_cast<int32_t>(c); }
// Copies by data and size, so nothing rests on a terminating zero.
std::string str(const ese::esestring& s) { return std::string(s.data(), s.size()); }

// User 0x10000001 with account id 0x0102030405060708, product code 0xC4A.
constexpr char kRegistry[] = R"(
0x2a447ca1 int 0x10000001
0x239d256c string:17 Owner
0x1aa7692d binary 0807060504030201
0x2f447ea1 int 0xc4a
)";
constexpr int32_t kUser = 0x10000001;
// Absent from the registry, so the user service finds no account id for it.
constexpr int32_t kStranger = 0x10000009;

class CdnTest : public ::testing::Test {
 protected:
  // Heap first, then the registry, then the user service that reads it; TearDown undoes them in
  // reverse order.
  void SetUp() override {
    ASSERT_EQ(ese::EseHeap::init(ese::kEseHeapSize, ese::kEseHeapName), 0);
    loadRegistry(kRegistry);
    ASSERT_EQ(vykUserServiceInitialize(), 0);
  }
  void TearDown() override {
    vykUserServiceTerminate();
    ese::EseHeap::term();
  }
  // SHA-256 of the account id's 8 bytes, most significant first, by python3.
  static std::string expectedHash() {
    std::string out;
    // end="" keeps python3 from printing a newline, so the output is exactly the 64 hex digits
    // checked by the caller.
    EXPECT_EQ(runCommand("python3 -c 'import hashlib;print(hashlib.sha256(bytes.fromhex(\"0102030405060708\"))"
                         ".hexdigest(),end=\"\")'",
                         &out),
              0);
    return out;
  }
};

TEST_F(CdnTest, AccountUtilities) {
  ese::esestring out("kept:");
  ASSERT_EQ(EseOzmUtil::getAccountIdHash(kUser, out), 0);
  const std::string hash = expectedHash();
  ASSERT_EQ(hash.size(), 64u);
  EXPECT_EQ(str(out), "kept:" + hash) << "appended, lower-case";
  uint64_t ignored = 0;
  // getAccountIdHash must return this same error and leave out untouched.
  const int32_t unknown = vykUserServiceGetOzmAccountId(kStranger, &ignored);
  ASSERT_LT(unknown, 0);
  out = "kept";
  EXPECT_EQ(EseOzmUtil::getAccountIdHash(kStranger, out), unknown);
  EXPECT_EQ(str(out), "kept");
  // Succeeds but appends nothing.
  EXPECT_EQ(EseOzmUtil::getAccountCountry(kUser, out), 0);
  EXPECT_EQ(str(out), "kept");

  ese::EseOzmToken token;
  token.token = "none";
  ese::EseOzmTwAuthInfo tw;
  ese::EseOzmContainer container;
  ese::esestring a, b;
  // Only the three-argument getToken succeeds, and it leaves the token alone; every other getter
  // refuses, getContainer with its own code, and the token still reads "none" at the end.
  EXPECT_EQ(EseOzmUtil::getToken(kUser, token, nullptr), 0);
  EXPECT_EQ(str(token.token), "none");
  EXPECT_EQ(EseOzmUtil::getToken(kUser, 1, token, nullptr), code(0x80990008));
  EXPECT_EQ(EseOzmUtil::getFbToken(kUser, token, nullptr), code(0x80990008));
  EXPECT_EQ(EseOzmUtil::getYtToken(kUser, a, b, nullptr), code(0x80990008));
  EXPECT_EQ(EseOzmUtil::getTwToken(kUser, tw, nullptr), code(0x80990008));
  EXPECT_EQ(EseOzmUtil::getDebugToken("x", token, nullptr), code(0x80990008));
  EXPECT_EQ(EseOzmUtil::getContainer(kUser, "c", container, nullptr), code(0x80990006));
  EXPECT_EQ(str(token.token), "none");
}

// Rewritten only for http or https URLs whose file ends in .json and whose last folder is p: that
// folder becomes f, a port is dropped and the query kept, as in the first case.
TEST_F(CdnTest, FakeFinalizedManifestRewrite) {
  struct Case {
    const char* url;
    bool rewritten;
    const char* after;
  } cases[] = {
      {"http://cdn.example:8080/a/b/p/m.json?x=1", true, "http://cdn.example/a/b/f/m.json?x=1"},
      {"https://cdn.example/p/m.json", true, "https://cdn.example/f/m.json"},
      {"https://cdn.example/a/b/p/m.pkg", false, nullptr},
      {"ftp://cdn.example/a/b/p/m.json", false, nullptr},
      {"https://cdn.example/a/b/q/m.json", false, nullptr},
      {"https://cdn.example/p/a/m.json", false, nullptr},
      {"https://cdn.example/m.json", false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    ese::esestring url(c.url);
    EXPECT_EQ(ese::EseOzmDebugUT::fakeFinalizedPackageManifest(url), c.rewritten);
    // A URL that is not rewritten must come back unchanged.
    EXPECT_EQ(str(url), c.after != nullptr ? c.after : c.url);
  }
}

TEST_F(CdnTest, RegistrationHalves) {
  const std::string hash = expectedHash();
  ese::esestring out;
  EXPECT_EQ(EseCdn::getCdnQueryGamePkg(kUser, out), 0);
  // Country is empty and q is the account id hash.
  EXPECT_EQ(str(out), "country=&downloadType=ob&q=" + hash);
  // Appended; a user without an account still gets the rest.
  out = "pre|";
  uint64_t ignored = 0;
  // Without an account the call returns the account lookup's error, yet still appends the country
  // and downloadType pairs, without q.
  EXPECT_EQ(EseCdn::getCdnQueryGamePkg(kStranger, out), vykUserServiceGetOzmAccountId(kStranger, &ignored));
  EXPECT_EQ(str(out), "pre|country=&downloadType=ob");
  out.clear();
  EXPECT_EQ(EseCdn::getCdnQueryGamePatch(out), 0);
  // The registry's product code 0xC4A appears as four upper-case hex digits.
  EXPECT_EQ(str(out), "downloadType=ob&product=0C4A");
  // After this registry load the call fails and writes only downloadType.
  loadRegistry("0x256e2dc4 int 2\n");
  out.clear();
  EXPECT_LT(EseCdn::getCdnQueryGamePatch(out), 0);
  EXPECT_EQ(str(out), "downloadType=ob");
  // Keys and values are percent-encoded, in key order.
  EseCdn::Pairs pairs;
  pairs["z"] = "1";
  pairs["country"] = "a&b c/é";
  pairs["A"] = "";
  out.clear();
  EseCdn::writeQuery(pairs, out);
  EXPECT_EQ(str(out), "A=&country=a%26b%20c%2F%C3%A9&z=1");
}

}  // namespace
}  // namespace vyk::test
