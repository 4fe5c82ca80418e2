// Base64 text of raw bytes and back, and PEM blocks to DER.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ssl/base64.h"
#include "ssl/ssl_result.h"
#include "support/data_root.h"

namespace {

// Encodes the first length bytes and checks two things: the returned length is 4 characters per
// started group of 3, and a zero is written right after the text. The buffer is one byte longer
// than the text and prefilled with 0x7f, so a missing terminator shows in its last byte. For
// example, length 4 gives 4*((4+2)/3) = 8 characters in a 9-byte buffer.
std::string encode(const std::vector<uint8_t>& bytes, size_t length) {
  std::string out(4 * ((length + 2) / 3) + 1, '\x7f');
  const int32_t n = vykBase64Encoder(out.data(), bytes.data(), length);
  EXPECT_EQ(n, static_cast<int32_t>(4 * ((length + 2) / 3)));
  EXPECT_EQ(out.back(), '\0') << "terminator missing for length " << length;
  // A negative return is an error code, so the size falls to 0 rather than converting the negative
  // value.
  out.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return out;
}

// Compares the encoder with Python's base64 for every prefix of one random blob, lengths 0 to 300,
// so each of the three remainders of length mod 3 is covered many times.
TEST(Base64Encoder, MatchesPythonForEveryLengthUpTo300) {
  // A fixed seed makes a failing length reproducible.
  std::mt19937 gen(20261214);
  std::vector<uint8_t> blob(300);
  for (auto& b : blob) b = static_cast<uint8_t>(gen());
  blob[0] = 0;  // NUL bytes are data like any other
  // A byte with every bit set, so the top alphabet values also occur.
  blob[7] = 0xff;

  vyk::test::TempRoot root;
  root.write("/blob.bin", std::string(blob.begin(), blob.end()));
  std::string expected;
  // Python reads the blob from the file written under the temporary root and prints one line per
  // prefix length, 0 to 300. Line n of its output is therefore the expected text for n bytes, and
  // the whole output is shown if the command fails.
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
    // If Python printed fewer than 301 lines, getline fails here instead of the loop comparing
    // against stale text.
    ASSERT_TRUE(std::getline(lines, want)) << "python printed too few lines";
    ASSERT_EQ(encode(blob, n), want) << "length " << n;
  }
}

// There is one case per remainder. No bytes give no text, 1 byte ends with two '=', 2 bytes with
// one, and 3 bytes with none; 4 bytes start the cycle again.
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

// Either null pointer makes the encoder return kBase64ErrorInvalidPointer, and out keeps its seven
// 'x' characters and zero.
TEST(Base64Encoder, NullBuffersAreRefused) {
  char out[8] = "xxxxxxx";
  const uint8_t in[3] = {1, 2, 3};
  EXPECT_EQ(vykBase64Encoder(nullptr, in, 3), vyk::ssl::kBase64ErrorInvalidPointer);
  EXPECT_EQ(vykBase64Encoder(out, nullptr, 3), vyk::ssl::kBase64ErrorInvalidPointer);
  EXPECT_STREQ(out, "xxxxxxx") << "a refused call must not write";
  // The code is compared as an unsigned 32-bit value because the function returns a signed
  // int32_t.
  EXPECT_EQ(static_cast<uint32_t>(vyk::ssl::kBase64ErrorInvalidPointer), 0x80830002u);
}

}  // namespace

namespace {

// Decodes text and checks that the decoder writes a zero right after the n bytes it reports. The
// buffer holds 3 bytes per full group of 4 plus one, prefilled with 0xee so a missing zero shows.
// For example, "YWJjZA" (6 characters) gets 3*1+1 = 4 bytes.
std::vector<uint8_t> decode(const std::string& text) {
  std::vector<uint8_t> out(3 * (text.size() / 4) + 1, 0xee);
  const int32_t n = vykBase64Decoder(out.data(), text.data(), text.size());
  EXPECT_GE(n, 0);
  EXPECT_EQ(out[static_cast<size_t>(n)], 0) << "terminator missing for " << text;
  out.resize(static_cast<size_t>(n));
  return out;
}

std::vector<uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

// A group with '=' in third place yields 1 byte, and '=' only in last place yields 2. A trailing
// partial group of fewer than 4 characters is dropped. A padded group ends the decoding, so any
// groups after it are not read.
TEST(Base64Decoder, GroupsPaddingAndRemainders) {
  const struct {
    std::string text;
    std::string bytes;
  } cases[] = {
      {"", ""},
      {"YWJj", "abc"},
      {"YWI=", "ab"},         // "=" last: 2 bytes
      {"YQ==", "a"},          // "=" third: 1 byte
      {"YWJjZA", "abc"},      // trailing 2 characters ignored
      {"YWJjZA==", "abcd"},
      {"YQ==YWJj", "a"},      // a padded group ends the text
      {"YWJjZGVm", "abcdef"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode(c.text), bytesOf(c.bytes)) << c.text;
}

// Runs the round trip for every length from 0 to 199. The input vector has one extra byte so
// data() is a real pointer even at length 0, and it is trimmed before the comparison.
TEST(Base64Decoder, RoundTripsEveryLengthAndNullBuffers) {
  std::mt19937 gen(7);
  for (size_t n = 0; n < 200; ++n) {
    std::vector<uint8_t> in(n + 1);
    for (auto& b : in) b = static_cast<uint8_t>(gen());
    // The string is sized for the encoded text plus the encoder's terminator, then cut to the
    // returned length.
    std::string text(4 * ((n + 2) / 3) + 1, '\0');
    text.resize(static_cast<size_t>(vykBase64Encoder(text.data(), in.data(), n)));
    in.resize(n);
    ASSERT_EQ(decode(text), in) << "length " << n;
  }
  uint8_t out[4];
  EXPECT_EQ(vykBase64Decoder(nullptr, "YWJj", 4), vyk::ssl::kBase64ErrorInvalidPointer);
  EXPECT_EQ(vykBase64Decoder(out, nullptr, 4), vyk::ssl::kBase64ErrorInvalidPointer);
}

TEST(Base64Decoder, CharactersOutsideTheAlphabetSpreadTheirBits) {
  // "!" enters as 0xff: its bits reach the neighbouring output bytes.
  EXPECT_EQ(decode("!AAA"), (std::vector<uint8_t>{0xfc, 0x00, 0x00}));
  // '=' in first place counts as zero bits and the group still yields three bytes, unlike '=' in
  // third or fourth place.
  EXPECT_EQ(decode("=AAA"), (std::vector<uint8_t>{0x00, 0x00, 0x00}));
}

// The body's 64 + 4 characters encode 48 + 3 bytes, the 51 bytes that pemBytes builds.
constexpr char kPem[] =
    "-----BEGIN CERTIFICATE-----\n"
    "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4v\n"
    "MDEy\n"
    "-----END CERTIFICATE-----\n";

std::vector<uint8_t> pemBytes() {
  std::vector<uint8_t> v(51);
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>(i);
  return v;
}

// Uses the two-call pattern: a null buffer asks only for the needed size, and the second call
// decodes into a buffer of exactly that size. The first error returned is passed back.
int32_t pemToDer(const std::string& pem, std::vector<uint8_t>* out) {
  uint32_t size = 0;
  int32_t rc = vykPemToDer(pem.c_str(), nullptr, &size, 0);
  if (rc != 0) return rc;
  std::vector<uint8_t> buffer(size, 0xee);
  uint32_t length = 0;
  rc = vykPemToDer(pem.c_str(), buffer.data(), &length, size);
  // The reported length counts only DER bytes, below the queried size that includes the decoder's
  // zero, so the buffer is trimmed.
  buffer.resize(length);
  *out = buffer;
  return rc;
}

TEST(PemToDer, DecodesWithLineFeedsOrCarriageReturns) {
  std::vector<uint8_t> der;
  ASSERT_EQ(pemToDer(kPem, &der), 0);
  EXPECT_EQ(der, pemBytes());
  std::string crlf;
  // Turns every line feed into CR LF so the same block is also tried with carriage returns.
  for (char ch : std::string(kPem)) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  ASSERT_EQ(pemToDer(crlf, &der), 0);
  EXPECT_EQ(der, pemBytes());
  uint32_t size = 0;
  ASSERT_EQ(vykPemToDer(kPem, nullptr, &size, 0), 0);
  // The 64-character line estimates 48 bytes and "MDEy" estimates 3; one more byte for the zero
  // gives 52.
  EXPECT_EQ(size, 48u + 3u + 1u) << "estimates plus the terminator";
}

// Each text lacks a complete begin line, end line or line feed. Both the size query and the real
// decode refuse it, and so does a null text.
TEST(PemToDer, MalformedTextIsRefused) {
  const char* cases[] = {
      "no dashes at all",
      "-----BEGIN CERTIFICATE-----",                             // no line feed
      "-----BEGIN CERTIFICATE-----\nAAECAwQF\n",                 // no end line
      "-----BEGIN CERTIFICATE-----\nAAECAwQF",                   // last line without a feed
      "-----BEGIN CERTIFICATE-----\nAAECAwQF-----END-----\n",    // line runs into the end line
  };
  for (const char* text : cases) {
    uint8_t buffer[64];
    uint32_t length = 7;
    EXPECT_EQ(vykPemToDer(text, nullptr, &length, 0), vyk::ssl::kSslErrInvalid) << text;
    EXPECT_EQ(vykPemToDer(text, buffer, &length, sizeof buffer), vyk::ssl::kSslErrInvalid) << text;
  }
  EXPECT_EQ(vykPemToDer(nullptr, nullptr, nullptr, 0), vyk::ssl::kSslErrInvalid);
}

TEST(PemToDer, BufferMustHoldTheDecoderTerminator) {
  // 64 characters estimate 48 bytes; the decoder writes a 49th (its zero).
  const std::string pem =
      "-----BEGIN X-----\n"
      "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4v\n"
      "-----END X-----\n";
  // At 47 or 48 bytes the decoder's zero does not fit, so the call answers kSslErrNoSpace. The
  // guard byte at buffer[size], prefilled with 0xee, must stay untouched.
  for (uint32_t size : {47u, 48u}) {
    std::vector<uint8_t> buffer(size + 8, 0xee);
    uint32_t length = 0;
    EXPECT_EQ(vykPemToDer(pem.c_str(), buffer.data(), &length, size), vyk::ssl::kSslErrNoSpace)
        << size;
    EXPECT_EQ(buffer[size], 0xee) << "nothing written past the buffer";
  }
  // 49 bytes hold the 48 DER bytes plus the zero, and the length reported counts the DER alone.
  std::vector<uint8_t> buffer(49);
  uint32_t length = 0;
  EXPECT_EQ(vykPemToDer(pem.c_str(), buffer.data(), &length, 49), 0);
  EXPECT_EQ(length, 48u);
}

TEST(PemToDer, RandomTextFindsNoFault) {
  // Bounded random input over both converters; ASan watches the buffers.
  std::mt19937 gen(20261214);
  // The pool mixes dashes, CR, LF, '=', space, alphabet characters and bytes above 0x7f. sizeof
  // pool - 1 leaves out the array's terminating zero.
  const char pool[] = "-\n\r=ABCDEFGHIJKLMNOPQRSTUVWXYZabcdef0123456789+/ !\x80\xff";
  for (int round = 0; round < 3000; ++round) {
    std::string text(gen() % 200, '\0');
    for (auto& ch : text) ch = pool[gen() % (sizeof pool - 1)];
    // The decoder must accept any text when given the 3-per-4 buffer plus the terminator byte.
    std::vector<uint8_t> decoded(3 * (text.size() / 4) + 1);
    ASSERT_GE(vykBase64Decoder(decoded.data(), text.data(), text.size()), 0);
    uint32_t size = 0;
    // Only texts the size query accepts go on to a real decode.
    if (vykPemToDer(text.c_str(), nullptr, &size, 0) != 0) continue;
    auto buffer = std::make_unique<uint8_t[]>(size);
    uint32_t length = 0;
    ASSERT_EQ(vykPemToDer(text.c_str(), buffer.get(), &length, size), 0) << text;
    // The queried size includes the zero, so a successful decode leaves length strictly below it.
    ASSERT_LT(length, size);
    // At half the queried size the decode may or may not fit; it must either succeed or answer
    // kSslErrNoSpace.
    const uint32_t small = size / 2;
    auto tight = std::make_unique<uint8_t[]>(small + 1);
    const int32_t rc = vykPemToDer(text.c_str(), tight.get(), &length, small);
    ASSERT_TRUE(rc == 0 || rc == vyk::ssl::kSslErrNoSpace) << rc;
  }
}

}  // namespace
