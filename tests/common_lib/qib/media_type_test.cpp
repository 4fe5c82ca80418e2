// Media type ids, MIME types and extensions.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "common_lib/qib/media_type.h"
#include "common_lib/qib/qib_result.h"

namespace {

struct Row {
  uint32_t id;
  const char* mimeType;
  const char* extension;
};

// Each row is checked in all three directions. The same string receives both the MIME type and the
// extension, so each successful call must overwrite it.
TEST(MediaTypeTest, BothRowsBothWays) {
  for (Row r : {Row{0x20001, "image/jpeg", "jpeg"}, Row{0x4000b, "video/mp4", "mp4"}}) {
    std::string text;
    EXPECT_EQ(0, vykMediaType::getString(r.id, text));
    EXPECT_EQ(r.mimeType, text);
    EXPECT_EQ(0, vykMediaType::getExtension(r.id, text));
    EXPECT_EQ(r.extension, text);
    // Every row's id is nonzero, so a getInt that answered 0 without writing would fail the
    // comparison.
    uint32_t id = 0;
    EXPECT_EQ(0, vykMediaType::getInt(r.mimeType, id));
    EXPECT_EQ(r.id, id);
  }
}

// Runs the call with stdout captured and returns what it printed. The flush before capturing keeps
// earlier buffered output out of the result, and the flush after makes sure all of the call's own
// output is there before it is read.
std::string captured(const std::function<void()>& call) {
  std::fflush(stdout);
  ::testing::internal::CaptureStdout();
  call();
  std::fflush(stdout);
  return ::testing::internal::GetCapturedStdout();
}

TEST(MediaTypeTest, UnknownMimeTypesFailAndLeaveTheOutput) {
  // Matching is exact: a case change, a trailing space, a prefix of a known type and the empty
  // string are all rejected.
  for (const char* text : {"video/MP4", "IMAGE/JPEG", "", "image/jpeg ", "video/mp"}) {
    // A sentinel value shows that a failing lookup leaves the output as it was.
    uint32_t id = 0xABCD;
    int32_t rc = 0;
    std::string log = captured([&] { rc = vykMediaType::getInt(text, id); });
    EXPECT_EQ(qib::kResultMediaTypeUnsupported, rc) << text;
    EXPECT_EQ(0xABCDu, id);
    // find returning 0 means the log must begin with this header.
    EXPECT_EQ(0u, log.find("ERROR MetadataReaderWriter(")) << log;
    EXPECT_NE(std::string::npos, log.find("):\n\tmimeType(" + std::string(text) + ") is unsupported.\n"));
  }
}

TEST(MediaTypeTest, UnknownIdsFailWithTwoLogLines) {
  // Neighbours of the known ids, zero and the largest value are all unknown.
  for (uint32_t id : {0x20002u, 0u, 0x4000au, 0xFFFFFFFFu}) {
    char expected[64];
    // The id is printed as eight zero-padded hex digits, so 0x20002 gives "mimeType(0x00020002) is
    // unsupported.\n".
    std::snprintf(expected, sizeof(expected), "mimeType(0x%08x) is unsupported.\n", id);
    std::string out = "unchanged";
    int32_t rc = 0;
    std::string log = captured([&] { rc = vykMediaType::getString(id, out); });
    EXPECT_EQ(qib::kResultMediaTypeUnsupported, rc);
    EXPECT_EQ("unchanged", out);
    EXPECT_EQ(0u, log.find("ERROR MetadataReaderWriter(")) << log;
    // The header names the function that failed, here getString and below getExtension.
    EXPECT_NE(std::string::npos, log.find("getString"));
    EXPECT_NE(std::string::npos, log.find(std::string(":\n\t") + expected)) << log;
    log = captured([&] { rc = vykMediaType::getExtension(id, out); });
    EXPECT_EQ(qib::kResultMediaTypeUnsupported, rc);
    EXPECT_EQ("unchanged", out);
    EXPECT_NE(std::string::npos, log.find("getExtension"));
  }
  std::string out;
  // The padded form is checked once more with a literal, apart from snprintf.
  std::string log = captured([&] { vykMediaType::getString(0x20002, out); });
  EXPECT_NE(std::string::npos, log.find("mimeType(0x00020002) is unsupported.\n"));
}

}  // namespace
