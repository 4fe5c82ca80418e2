// The account-information document handed over as text: which members
// fill which fields, the names' spellings, the flags' words, the date of
// birth, the web-API error shape, and broken documents.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "ozm/wyx_core/ozm_manager/ozm_auth.h"

namespace {

// Only the error codes these tests compare against; the parser returns them.
constexpr int32_t kInvalid = static_cast<int32_t>(0x80550003u);
constexpr int32_t kBadReply = static_cast<int32_t>(0x80559b01u);

// Holds one parse's result code and the three output records, with accessors that read fields at
// the header's offsets so each check names a field rather than a byte position.
struct Parsed {
  int32_t result;
  VykOzmFixedAccountInfo fixed;
  VykOzmVariableAccountInfo variable;
  VykOzmParentalControlInfo parental;

  // The account number sits in the first eight bytes of the fixed record, in the host's byte
  // order.
  uint64_t account() const {
    uint64_t v;
    std::memcpy(&v, fixed.data, sizeof v);
    return v;
  }
  std::string text(size_t offset, size_t max) const {
    const char* p = reinterpret_cast<const char*>(fixed.data + offset);
    return std::string(p, strnlen(p, max));
  }
  // The identity block is read in place inside the fixed record.
  const VykOzmId& id() const { return *reinterpret_cast<const VykOzmId*>(fixed.data + kVykOzmFixedInfoOzmIdOffset); }
  std::string onlineId() const { return std::string(id().onlineId.data, strnlen(id().onlineId.data, 20)); }
  // Domain and the identity's country take two bytes each of the option bytes, with no terminator,
  // so exactly two characters are read.
  std::string domain() const { return std::string(reinterpret_cast<const char*>(id().opt), 2); }
  std::string idCountry() const { return std::string(reinterpret_cast<const char*>(id().opt) + 2, 2); }
  std::string country() const { return text(kVykOzmFixedInfoCountryOffset, 4); }
  std::string mAccountId() const { return text(kVykOzmFixedInfoMAccountIdOffset, 65); }
  // The year is two bytes in host order, then one byte each for month and day; a byte-wide day is
  // why "15/01/1990" yields day 198 (1990 − 7 × 256).
  uint16_t year() const {
    uint16_t y;
    std::memcpy(&y, fixed.data + kVykOzmFixedInfoDateOfBirthOffset, 2);
    return y;
  }
  int month() const { return fixed.data[kVykOzmFixedInfoDateOfBirthOffset + 2]; }
  int day() const { return fixed.data[kVykOzmFixedInfoDateOfBirthOffset + 3]; }
  int sub() const { return fixed.data[kVykOzmFixedInfoSubAccountOffset]; }
  std::string language() const {
    return std::string(reinterpret_cast<const char*>(variable.data), strnlen(reinterpret_cast<const char*>(variable.data), 16));
  }
  // Read as signed, so a stored byte above 127 comes back negative.
  int age() const { return static_cast<int8_t>(variable.data[kVykOzmVariableInfoAgeOffset]); }
};

// Parses one document into zeroed records.
Parsed parse(const std::string& doc) {
  Parsed p{};
  // Filling the fixed record with 0xee means a check that finds zero there (year, subaccount)
  // proves the parser cleared the field instead of leaving it untouched.
  std::memset(&p.fixed, 0xee, sizeof p.fixed);
  // The length passed counts the terminating NUL.
  p.result = vykOzmAuthCoreParseJsonUserInfo(doc.c_str(), doc.size() + 1, &p.fixed, &p.variable, &p.parental);
  return p;
}

// The four identity members every accepted document needs; the cases append further members after
// them.
const std::string kBase =
    "\"account_id\":\"1234567890123\",\"domain\":\"a1\",\"country_code\":\"US\",\"online_id\":\"Player_One\"";

TEST(UserInfoText, TheFourIdentityMembersFillTheRecords) {
  const Parsed p = parse("{" + kBase + ",\"language\":\"en-US-x\",\"age\":21,\"mAccountId\":\"" + std::string(70, 'm') +
                         "\",\"dateOfBirth\":\"1990-01-15\",\"subaccount\":true,\"parentalControl\":{"
                         "\"chatRestriction\":true,\"ugcRestriction\":\"Yes\",\"contentRestriction\":false}}");
  ASSERT_EQ(p.result, 0);
  EXPECT_EQ(p.account(), 1234567890123ull);
  EXPECT_EQ(p.onlineId(), "Player_One");
  EXPECT_EQ(p.id().marker, 1);
  EXPECT_EQ(vykOzmGetPlatformType(&p.id()), kVykOzmPlatformQz7);
  EXPECT_EQ(p.domain(), "a1");
  EXPECT_EQ(p.idCountry(), "us");
  EXPECT_EQ(p.country(), "us");
  // Seventy characters in, 64 kept; the accessor reads up to 65, so a missing terminator would
  // surface as a longer string.
  EXPECT_EQ(p.mAccountId(), std::string(64, 'm'));
  // "en-US-x" keeps only its first five characters.
  EXPECT_EQ(p.language(), "en-US");
  EXPECT_EQ(p.age(), 21);
  EXPECT_EQ(p.year(), 1990);
  EXPECT_EQ(p.month(), 1);
  EXPECT_EQ(p.day(), 15);
  EXPECT_EQ(p.sub(), 1);
  EXPECT_EQ(p.parental.data[kVykOzmParentalChat], 1);
  EXPECT_EQ(p.parental.data[kVykOzmParentalUgc], 1);
  EXPECT_EQ(p.parental.data[kVykOzmParentalContent], 0);
}

// Each case appends members to the identity base and checks one field. The age of 300 keeps its
// low byte, 300 − 256 = 44. A 21-character onlineId comes back with 16 characters.
TEST(UserInfoText, MemberRules) {
  struct Case {
    std::string name;
    std::string members;  // after the four identity members
    int32_t result;
    std::function<bool(const Parsed&)> check;
  } cases[] = {
      {"language and age may be missing", "", 0, [](const Parsed& p) { return p.language().empty() && p.age() == 0; }},
      {"camel-case names", "", 0, [](const Parsed&) { return true; }},
      {"age keeps its low 8 bits", ",\"age\":300", 0, [](const Parsed& p) { return p.age() == 44; }},
      {"date capital D ignored", ",\"DateOfBirth\":\"1990-01-15\"", 0, [](const Parsed& p) { return p.year() == 0; }},
      {"year alone", ",\"dateOfBirth\":\"1990\"", 0,
       [](const Parsed& p) { return p.year() == 1990 && p.month() == 0 && p.day() == 0; }},
      {"date in another shape", ",\"dateOfBirth\":\"15/01/1990\"", 0,
       [](const Parsed& p) { return p.year() == 15 && p.month() == 1 && p.day() == 198; }},
      {"subaccount text yes is no", ",\"subaccount\":\"yes\"", 0, [](const Parsed& p) { return p.sub() == 0; }},
      {"subaccount text TRUE", ",\"subaccount\":\"TRUE\"", 0, [](const Parsed& p) { return p.sub() == 1; }},
      {"restriction words", ",\"parentalControl\":{\"RestrictChat\":\"YES\",\"RestrictUGM\":\"no\",\"RestrictStoreContent\":true}",
       0,
       [](const Parsed& p) {
         return p.parental.data[kVykOzmParentalChat] == 1 && p.parental.data[kVykOzmParentalUgc] == 0 &&
                p.parental.data[kVykOzmParentalContent] == 1;
       }},
      {"restrictions outside their object are not read", ",\"chatRestriction\":true", 0,
       [](const Parsed& p) { return p.parental.data[kVykOzmParentalChat] == 0; }},
      {"an online id cut to 16", ",\"onlineId\":\"ABCDEFGHIJKLMNOPQRSTU\"", 0,
       [](const Parsed& p) { return p.onlineId() == "ABCDEFGHIJKLMNOP"; }},
  };
  // Cases run on fresh parses, so one case's fields never carry into the next.
  for (const Case& k : cases) {
    std::string base = kBase;
    // This case swaps in the alternate member names; its check is only that parsing succeeds.
    if (k.name == "camel-case names")
      base = "\"accountId\":\"7\",\"communityDomain\":\"b2\",\"REGION\":\"JP\",\"onlineId\":\"P2\"";
    const Parsed p = parse("{" + base + k.members + "}");
    EXPECT_EQ(p.result, k.result) << k.name;
    EXPECT_TRUE(k.check(p)) << k.name;
  }
  // Upper-case ACCOUNT_ID is accepted as well, and REGION's "JP" is stored lowercased.
  const Parsed camel = parse("{\"ACCOUNT_ID\":\"7\",\"communityDomain\":\"b2\",\"REGION\":\"JP\",\"onlineId\":\"P2\"}");
  EXPECT_EQ(camel.result, 0);
  EXPECT_EQ(camel.account(), 7u);
  EXPECT_EQ(camel.country(), "jp");
}

// Dropping country_code, or giving a one-letter country or domain, is rejected. Error objects give
// their own codes even beside valid identity members. Deep nesting, a megabyte string, cut text
// and non-JSON are bad replies.
TEST(UserInfoText, MissingIdentityMembersAndErrors) {
  struct Case {
    std::string doc;
    int32_t result;
  } cases[] = {
      {"{\"account_id\":\"1\",\"domain\":\"a1\",\"online_id\":\"x\"}", kBadReply},
      {"{\"account_id\":\"1\",\"domain\":\"a1\",\"country_code\":\"U\",\"online_id\":\"x\"}", kBadReply},
      {"{\"account_id\":\"1\",\"domain\":\"a\",\"country_code\":\"us\",\"online_id\":\"x\"}", kBadReply},
      {"{\"error\":{\"code\":2105,\"message\":\"m\",\"messageKey\":\"k\"}}", static_cast<int32_t>(0x82000839u)},
      {"{\"error\":{\"code\":13000000}}", static_cast<int32_t>(0x82ffffffu)},
      {"{\"error_code\":5}", static_cast<int32_t>(0x82f000c8u)},
      {"{" + kBase + ",\"error\":{\"code\":-1}}", static_cast<int32_t>(0x82f000c8u)},
      {"not json", kBadReply},
      {"{" + kBase.substr(0, 40), kBadReply},
      {"{\"a\":" + std::string(100, '[') + "}", kBadReply},
      {"{\"pad\":\"" + std::string(1 << 20, 'p') + "\"}", kBadReply},
  };
  // Only the first 80 characters name a failing case, keeping the megabyte document out of the
  // log.
  for (const Case& k : cases) EXPECT_EQ(parse(k.doc).result, k.result) << k.doc.substr(0, 80);
  Parsed none{};
  // A null document or a zero length is refused as invalid before any parsing; null variable and
  // parental records are otherwise allowed.
  EXPECT_EQ(vykOzmAuthCoreParseJsonUserInfo(nullptr, 10, &none.fixed, nullptr, nullptr), kInvalid);
  EXPECT_EQ(vykOzmAuthCoreParseJsonUserInfo("{}", 0, &none.fixed, nullptr, nullptr), kInvalid);
  // The maximum length bounds what is read.
  const std::string doc = "{" + kBase + "}";
  // Twenty characters short ends inside the document, so it is a bad reply. The full length
  // without the NUL still parses.
  EXPECT_EQ(vykOzmAuthCoreParseJsonUserInfo(doc.c_str(), doc.size() - 20, nullptr, nullptr, nullptr), kBadReply);
  EXPECT_EQ(vykOzmAuthCoreParseJsonUserInfo(doc.c_str(), doc.size(), nullptr, nullptr, nullptr), 0);
}

}  // namespace
