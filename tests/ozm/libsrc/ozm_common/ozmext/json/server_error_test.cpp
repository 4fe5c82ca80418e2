// Turning an HTTP answer into a 0x82xxxxxx result code.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ozm/libsrc/ozm_common/ozmext/json/ozm_json.h"

namespace {

// Reinterprets an unsigned hex literal as the int32_t the parser returns, because every expected
// value here has its top bit set and would not fit in an int32_t literal.
constexpr int32_t code(uint32_t c) { return static_cast<int32_t>(c); }

struct Case {
  int32_t status;
  const char* body;
  uint32_t want;
};

// The cases show how a code in the low three bytes sits under 0x82: 2105868 is 0x20220C, so it
// becomes 0x8220220C, and 0xBFFFFF becomes 0x82BFFFFF. The code 0xC00000, status 600 and status 99
// all give 0x82FFFFFF. A code that is missing, negative, a string, 0x1000000 or more, or
// overflowing gives 0x82F00000 plus the status instead. For example, 400 (0x190) gives 0x82F00190,
// and 503 gives 0x82F001F7.
const Case kCases[] = {
    {404, R"({"error":{"code":2105868}})", 0x8220220C},
    {503, "", 0x82F001F7},
    {503, nullptr, 0x82F001F7},
    {600, "{}", 0x82FFFFFF},
    {99, R"({"error":{}})", 0x82FFFFFF},
    {400, R"({"error":{"code":12582912}})", 0x82FFFFFF},  // 0xC00000
    {400, R"({"error":{"code":12582911}})", 0x82BFFFFF},
    {400, R"({"error":{"code":16777216}})", 0x82F00190},  // 0x1000000
    {400, R"({"error":{"code":-5}})", 0x82F00190},
    {400, R"({"error":{"code":"12"}})", 0x82F00190},
    {400, R"({"code":12})", 0x82F00190},
    {400, R"({"ERROR":{"Code":7}})", 0x82000007},  // names match without regard to case
    {400, R"({"error":{"code":99999999999999999999}})", 0x82F00190},
    {500, R"(<html>oops</html>)", 0x82F001F4},
    // Passed-over strings and containers holding quotes, commas and brackets.
    {404, R"({"error":{"message":"say \"hi\", then","code":2105868}})", 0x8220220C},
    {404, R"({"error":{"detail":{"text":"}"},"code":2105868}})", 0x8220220C},
    {404, R"({"note":"{\"error\":{\"code\":1}}","error":{"code":2105868}})", 0x8220220C},
};

TEST(ServerError, MapsTheAnswerToAResultCode) {
  for (const Case& c : kCases) {
    // A null body is passed with length 0, and it expects the same code as the empty body.
    size_t len = c.body == nullptr ? 0 : std::strlen(c.body);
    EXPECT_EQ(vykOzmServerErrorJsonGetErrorCode(c.status, c.body, len), code(c.want))
        << c.status << " " << (c.body == nullptr ? "(null)" : c.body);
  }
}

TEST(ServerError, ChunkedReadingFindsTheSameCodeAtEverySplit) {
  for (const Case& c : kCases) {
    // Empty and null bodies have no inner position to cut at, so they are left out of the split
    // loop.
    if (c.body == nullptr || c.body[0] == '\0') continue;
    std::string body = c.body;
    JsonParseInfo whole;
    VykOzmServerErrorResult expect;
    ASSERT_EQ(vykOzmServerErrorJsonParseInit(&whole, &expect), 0);
    // One call over the whole body gives the reference: the return value, the found flag and the
    // code that every two-piece split must reproduce.
    int32_t r = vykOzmServerErrorJsonParse(&whole, body.data(), int(body.size()));
    for (size_t cut = 1; cut < body.size(); ++cut) {
      JsonParseInfo info;
      VykOzmServerErrorResult got;
      ASSERT_EQ(vykOzmServerErrorJsonParseInit(&info, &got), 0);
      int32_t r1 = vykOzmServerErrorJsonParse(&info, body.data(), int(cut));
      // When the first piece already fails, the second piece is not fed, and that failure itself
      // is compared with the reference.
      int32_t r2 = r1 < 0 ? r1 : vykOzmServerErrorJsonParse(&info, body.data() + cut, int(body.size() - cut));
      EXPECT_EQ(r2, r) << body << " cut " << cut;
      EXPECT_EQ(got.found, expect.found) << body << " cut " << cut;
      EXPECT_EQ(got.code, expect.code) << body << " cut " << cut;
    }
  }
}

TEST(ServerError, UnusableCodesStopTheParse) {
  JsonParseInfo info;
  VykOzmServerErrorResult result;
  // Init refuses a null result record with 0x80550601. A good init leaves found at 0 and code at
  // -1 until a usable code is read.
  EXPECT_EQ(vykOzmServerErrorJsonParseInit(&info, nullptr), code(0x80550601));
  ASSERT_EQ(vykOzmServerErrorJsonParseInit(&info, &result), 0);
  EXPECT_EQ(result.found, 0);
  EXPECT_EQ(result.code, -1);
  const char body[] = R"({"error":{"code":true}})";
  // A boolean code is a value the parser cannot use, so the parse stops with 0x80559c02 and found
  // stays 0.
  EXPECT_EQ(vykOzmServerErrorJsonParse(&info, body, int(sizeof body - 1)), code(0x80559c02));
  EXPECT_EQ(result.found, 0);
}

}  // namespace
