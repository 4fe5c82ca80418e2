// Base64 text of raw bytes, checked against python3's encoder.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ssl/base64.h"
#include "ssl/ssl_result.h"
#include "support/data_root.h"

namespace {

std::string encode(const std::vector<uint8_t>& bytes, size_t length) {
  std::string out(4 * ((length + 2) / 3) + 1, '\x7f');
  const int32_t n = vykBase64Encoder(out.data(), bytes.data(), length);
  EXPECT_EQ(n, static_cast<int32_t>(4 * ((length + 2) / 3)));
  EXPECT_EQ(out.back(), '\0') << "terminator missing for length " << length;
  out.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return out;
}

TEST(Base64Encoder, MatchesPythonForEveryLengthUpTo300) {
  std::mt19937 gen(20261214);
  std::vector<uint8_t> blob(300);
  for (auto& b : blob) b = static_cast<uint8_t>(gen());
  blob[0] = 0;  // NUL bytes are data like any other
  blob[7] = 0xff;

  vyk::test::TempRoot root;
  root.write("/blob.bin", std::string(blob.begin(), blob.end()));
  std::string expected;
  ASSERT_EQ(vyk::test::runCommand(
                "python3 -c 'import base64,sys\n"
                "d=open(sys.argv[1],\"rb\").read()\n"
                "for n in range(301): print(base64.b64encode(d[:n]).decode())' " +
                    root.host("/blob.bin"),
                &expected),
            0)
      << expected;

  std::istringstream lines(expected);
  std::string want;
  for (size_t n = 0; n <= 300; ++n) {
    ASSERT_TRUE(std::getline(lines, want)) << "python printed too few lines";
    ASSERT_EQ(encode(blob, n), want) << "length " << n;
  }
}

TEST(Base64Encoder, PaddingAndEmptyInput) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"", ""}, {"a", "YQ=="}, {"ab", "YWI="}, {"abc", "YWJj"}, {"abcd", "YWJjZA=="},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> bytes(c.in.begin(), c.in.end());
    bytes.push_back(0);  // a valid pointer also for the empty input
    EXPECT_EQ(encode(bytes, c.in.size()), c.out) << c.in;
  }
}

TEST(Base64Encoder, NullBuffersAreRefused) {
  char out[8] = "xxxxxxx";
  const uint8_t in[3] = {1, 2, 3};
  EXPECT_EQ(vykBase64Encoder(nullptr, in, 3), vyk::ssl::kBase64ErrorInvalidPointer);
  EXPECT_EQ(vykBase64Encoder(out, nullptr, 3), vyk::ssl::kBase64ErrorInvalidPointer);
  EXPECT_STREQ(out, "xxxxxxx") << "a refused call must not write";
  EXPECT_EQ(static_cast<uint32_t>(vyk::ssl::kBase64ErrorInvalidPointer), 0x80830002u);
}

}  // namespace
