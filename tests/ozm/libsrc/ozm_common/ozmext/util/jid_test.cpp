// Messaging addresses: parsing, writing and conversion to and from user
// identities with the environment name of the registry and the messaging
// domain suffix of VYK_OZM_MSG_DOMAIN.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "ozm/libsrc/ozm_common/ozmext/util/ozm_util.h"
#include "support/registry_fixture.h"

namespace {

// Turns an unsigned result constant into the int32_t the functions return.
constexpr int32_t code(uint32_t c) { return static_cast<int32_t>(c); }
// Its 15 characters enter the sizes below. "a1.b2.np." plus the suffix is a 24-character domain,
// 25 bytes with its terminator.
constexpr char kSuffix[] = "msg.example.net";  // 15 characters

// used is the number of bytes of the caller's buffer the parser reports consuming.
struct Parsed {
  int32_t ret;
  std::string user, domain, resource;
  size_t used;
};

// The '#' fill means parts that were not terminated would show. jid is left uninitialised, so the
// null checks prove that a failing parse sets user and domain to null itself.
Parsed parse(const std::string& text, size_t size = 256) {
  VykOzmJid jid;
  std::string buf(size, '#');
  Parsed p{};
  p.ret = vykOzmUtilParseJid(&jid, text.c_str(), buf.data(), size, &p.used);
  if (p.ret == 0) {
    p.user = jid.user;
    p.domain = jid.domain;
    p.resource = jid.resource;
  } else {
    EXPECT_EQ(jid.user, nullptr);
    EXPECT_EQ(jid.domain, nullptr);
  }
  return p;
}

// The rows cover these rules: leading blanks are skipped, text without '@' is all domain, trailing
// dots leave the domain, and everything after '/' (spaces included) is the resource. "u@..."
// leaves an empty domain. Blank or empty text is refused.
TEST(Jid, ParsesItsParts) {
  struct Row {
    const char* text;
    int32_t ret;
    const char* user;
    const char* domain;
    const char* resource;
  };
  const Row rows[] = {
      {"  alice@ab.cd.np.example.com/r1", 0, "alice", "ab.cd.np.example.com", "r1"},
      {"ab.cd.example.com", 0, "", "ab.cd.example.com", ""},
      {"@dom", 0, "", "dom", ""},
      {"u.s-e_r+x@d..", 0, "u.s-e_r+x", "d", ""},
      {"u@d./any thing", 0, "u", "d", "any thing"},
      {"u@...", 0, "u", "", ""},
      {"   ", code(0x80550604), "", "", ""},
      {"", code(0x80550604), "", "", ""},
  };
  for (const Row& r : rows) {
    Parsed p = parse(r.text);
    EXPECT_EQ(p.ret, r.ret) << r.text;
    if (r.ret != 0) continue;
    EXPECT_EQ(p.user, r.user) << r.text;
    EXPECT_EQ(p.domain, r.domain) << r.text;
    EXPECT_EQ(p.resource, r.resource) << r.text;
    // The three parts each take a terminator; for the first row that is 5 + 20 + 2 + 3 = 30 bytes.
    EXPECT_EQ(p.used, p.user.size() + p.domain.size() + p.resource.size() + 3) << r.text;
    // Measuring gives the same size, and one byte less is refused.
    size_t measured = 0;
    // With no jid and no buffer, the call only measures.
    EXPECT_EQ(vykOzmUtilParseJid(nullptr, r.text, nullptr, 0, &measured), 0);
    EXPECT_EQ(measured, p.used);
    EXPECT_EQ(parse(r.text, p.used - 1).ret, code(0x80550602)) << r.text;
  }
  VykOzmJid jid;
  char buf[8];
  // A null text, or a null jid with a text, gets a code distinct from the buffer-size one.
  EXPECT_EQ(vykOzmUtilParseJid(&jid, nullptr, buf, sizeof buf, nullptr), code(0x80550601));
  EXPECT_EQ(vykOzmUtilParseJid(nullptr, "a@b", nullptr, 0, nullptr), code(0x80550601));
}

// With '@' at 100 the domain is 3995 characters, so 100 + 3995 + 3 = 4098 bytes are needed. That
// fits in 5000 but not in 4096.
TEST(Jid, ParsingSurvivesEmptyAndHugeTexts) {
  std::string huge(4096, 'a');
  huge[100] = '@';
  Parsed p = parse(huge, 5000);
  EXPECT_EQ(p.ret, 0);
  EXPECT_EQ(p.user.size(), 100u);
  EXPECT_EQ(parse(huge, 4096).ret, code(0x80550602));
  EXPECT_EQ(parse("", 0).ret, code(0x80550604));
}

TEST(Jid, WritesUserDomainAndResource) {
  VykOzmJid jid{"u", "d", nullptr, nullptr};
  char buf[32];
  // need counts the terminator: "u@d" needs 4 and "u@d/r" needs 6, so 5 bytes are refused.
  size_t need = 0;
  ASSERT_EQ(vykOzmUtilSerializeJid(&jid, buf, sizeof buf, &need), 0);
  EXPECT_STREQ(buf, "u@d");
  EXPECT_EQ(need, 4u);
  VykOzmJid full{"u", "d", "r", nullptr};
  ASSERT_EQ(vykOzmUtilSerializeJid(&full, nullptr, 0, &need), 0);
  EXPECT_EQ(need, 6u);
  EXPECT_EQ(vykOzmUtilSerializeJid(&full, buf, 5, &need), code(0x80550602));
  ASSERT_EQ(vykOzmUtilSerializeJid(&full, buf, 6, &need), 0);
  EXPECT_STREQ(buf, "u@d/r");
  // An empty user drops the '@', and a null or empty resource drops the '/'. An empty domain or a
  // null jid is refused.
  VykOzmJid noUser{"", "d", "", nullptr};
  ASSERT_EQ(vykOzmUtilSerializeJid(&noUser, buf, sizeof buf, &need), 0);
  EXPECT_STREQ(buf, "d");
  VykOzmJid noDomain{"u", "", nullptr, nullptr};
  EXPECT_EQ(vykOzmUtilSerializeJid(&noDomain, buf, sizeof buf, &need), code(0x80550604));
  EXPECT_EQ(vykOzmUtilSerializeJid(nullptr, buf, sizeof buf, &need), code(0x80550604));
}

class JidConversion : public ::testing::Test {
 protected:
  // Each test gets environment name "np" from the registry and the suffix from VYK_OZM_MSG_DOMAIN;
  // the variable is removed again afterwards.
  void SetUp() override {
    vyk::test::loadRegistry("0x3d9d276c string:17 np\n");
    setenv("VYK_OZM_MSG_DOMAIN", kSuffix, 1);
  }
  void TearDown() override { unsetenv("VYK_OZM_MSG_DOMAIN"); }
};

TEST_F(JidConversion, AddressToIdAndBack) {
  std::string domain = std::string("a1.b2.np.") + kSuffix;
  VykOzmJid jid{"player_one", domain.c_str(), "qz7", nullptr};
  VykOzmId id;
  // The 0x55 fill shows that the conversion itself writes the marker and zeroes the reserved
  // bytes.
  std::memset(&id, 0x55, sizeof id);
  ASSERT_EQ(vykOzmUtilJidToOzmId(&id, &jid), 0);
  EXPECT_STREQ(id.onlineId.data, "player_one");
  // The labels before the environment name are kept in opt without their dots: "a1.b2" becomes
  // "a1b2".
  EXPECT_EQ(std::memcmp(id.opt, "a1b2", 4), 0);
  EXPECT_STREQ(id.platform, "qz7");
  EXPECT_EQ(id.marker, 1);
  for (uint8_t b : id.reserved) EXPECT_EQ(b, 0);

  size_t need = 0;
  ASSERT_EQ(vykOzmUtilOzmIdToJid(nullptr, &id, nullptr, 0, &need), 0);
  // Each of the three strings carries a terminator: 10 + 1 for the user, 3 + 1 for the resource,
  // and 24 + 1 for the domain, 40 bytes in all.
  EXPECT_EQ(need, std::strlen("player_one") + 2 + 3 + 25);
  std::string buf(need, '#');
  VykOzmJid back;
  EXPECT_EQ(vykOzmUtilOzmIdToJid(&back, &id, buf.data(), need - 1, &need), code(0x80550602));
  ASSERT_EQ(vykOzmUtilOzmIdToJid(&back, &id, buf.data(), need, &need), 0);
  EXPECT_STREQ(back.user, "player_one");
  EXPECT_EQ(std::string(back.domain), domain);
  EXPECT_STREQ(back.resource, "qz7");
  VykOzmId again;
  ASSERT_EQ(vykOzmUtilJidToOzmId(&again, &back), 0);
  // Converting the rebuilt address again must give a byte-for-byte identical id, reserved bytes
  // included.
  EXPECT_EQ(std::memcmp(&again, &id, sizeof id), 0);
}

TEST_F(JidConversion, RefusesAddressesOutsideTheForm) {
  const std::string ok = std::string("a1.b2.np.") + kSuffix;
  struct Row {
    const char* label;
    std::string user;
    std::string domain;
    const char* resource;
  };
  // Each row breaks one rule: a user longer than 16 or empty, a resource over 4 characters, a
  // one-character label, a different suffix or extra text after it, a missing environment label,
  // or a non-alphanumeric label character.
  const Row rows[] = {
      {"17-character user", std::string(17, 'u'), ok, nullptr},
      {"empty user", "", ok, nullptr},
      {"5-character resource", "u", ok, "abcde"},
      {"label of one character", "u", std::string("a.b2.np.") + kSuffix, nullptr},
      {"other suffix", "u", "a1.b2.np.msg.example.org", nullptr},
      {"suffix with more after it", "u", ok + "x", nullptr},
      {"no environment label", "u", std::string("a1.b2.") + kSuffix, nullptr},
      {"symbol in the labels", "u", std::string("a-.b2.np.") + kSuffix, nullptr},
  };
  for (const Row& r : rows) {
    VykOzmJid jid{r.user.c_str(), r.domain.c_str(), r.resource, nullptr};
    VykOzmId id;
    EXPECT_EQ(vykOzmUtilJidToOzmId(&id, &jid), code(0x80550604)) << r.label;
  }
  VykOzmJid fine{"u", ok.c_str(), "abcd", nullptr};
  VykOzmId id;
  EXPECT_EQ(vykOzmUtilJidToOzmId(&id, &fine), 0);
  // An empty environment label between the dots is accepted.
  std::string emptyEnv = std::string("a1.b2..") + kSuffix;
  VykOzmJid noEnv{"u", emptyEnv.c_str(), nullptr, nullptr};
  EXPECT_EQ(vykOzmUtilJidToOzmId(&id, &noEnv), 0);
  VykOzmJid noDomain{"u", nullptr, nullptr, nullptr};
  EXPECT_EQ(vykOzmUtilJidToOzmId(&id, &noDomain), code(0x80550604));
  EXPECT_EQ(vykOzmUtilJidToOzmId(nullptr, &fine), code(0x80550601));
}

TEST_F(JidConversion, RefusesIdsThatAreNoAddress) {
  // Zero-initialised, so the marker is unset for the first check. Each later step fixes one fault
  // and introduces the next: a '.' in opt, then an empty online id.
  VykOzmId id{};
  std::strcpy(id.onlineId.data, "u");
  std::memcpy(id.opt, "a1b2", 4);
  size_t need = 0;
  EXPECT_EQ(vykOzmUtilOzmIdToJid(nullptr, &id, nullptr, 0, &need), code(0x80550605));
  id.marker = 1;
  id.opt[2] = '.';
  EXPECT_EQ(vykOzmUtilOzmIdToJid(nullptr, &id, nullptr, 0, &need), code(0x80550605));
  id.opt[2] = 'b';
  id.onlineId.data[0] = '\0';
  EXPECT_EQ(vykOzmUtilOzmIdToJid(nullptr, &id, nullptr, 0, &need), code(0x80550605));
  id.onlineId.data[0] = 'u';
  // A null need pointer or a null id gets the argument code instead.
  EXPECT_EQ(vykOzmUtilOzmIdToJid(nullptr, &id, nullptr, 0, nullptr), code(0x80550601));
  EXPECT_EQ(vykOzmUtilOzmIdToJid(nullptr, nullptr, nullptr, 0, &need), code(0x80550601));
}

TEST_F(JidConversion, WithoutAUsableSuffixBothConversionsRefuse) {
  VykOzmId id{};
  std::strcpy(id.onlineId.data, "u");
  std::memcpy(id.opt, "a1b2", 4);
  id.marker = 1;
  std::string domain = std::string("a1.b2.np.") + kSuffix;
  VykOzmJid jid{"u", domain.c_str(), nullptr, nullptr};
  testing::internal::CaptureStdout();
  // The cast makes the braced list deduce const char* so that null can be a case. The cases are:
  // unset, empty, a short suffix and a 16-character one, and every one must make both conversions
  // refuse.
  for (const char* value : {static_cast<const char*>(nullptr), "", "short.example", "sixteen.chars.xx"}) {
    if (value == nullptr) {
      unsetenv("VYK_OZM_MSG_DOMAIN");
    } else {
      setenv("VYK_OZM_MSG_DOMAIN", value, 1);
    }
    VykOzmId out;
    EXPECT_EQ(vykOzmUtilJidToOzmId(&out, &jid), code(0x80550604)) << (value ? value : "unset");
    size_t need = 0;
    EXPECT_EQ(vykOzmUtilOzmIdToJid(nullptr, &id, nullptr, 0, &need), code(0x80550604));
  }
  // One line naming the setting in the whole process, however often it is
  // found unusable.
  std::string out = testing::internal::GetCapturedStdout();
  // The count is static, so it accumulates over repeated runs of this test in one process. The
  // expectation of exactly 1 therefore means the setting is named once per process, not once per
  // run.
  static size_t namedInProcess = 0;
  for (size_t at = out.find("VYK_OZM_MSG_DOMAIN"); at != std::string::npos; at = out.find("VYK_OZM_MSG_DOMAIN", at + 1))
    ++namedInProcess;
  EXPECT_EQ(namedInProcess, 1u) << out;
}

}  // namespace
