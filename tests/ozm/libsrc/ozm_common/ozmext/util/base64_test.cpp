// Base64 in both alphabets: agreement with python3's base64 module, the
// decoders' refusals, and output buffers one byte short.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "ozm/libsrc/ozm_common/ozmext/util/ozm_util.h"

namespace {

// Turns an unsigned result constant into the int32_t the decoders return, so codes with the top
// bit set compare as the negative values actually returned.
constexpr int32_t code(uint32_t c) { return static_cast<int32_t>(c); }

// The same generator as the python script's (i * 37 + 11) & 255, so both sides encode identical
// bytes; for example i = 7 gives 270, stored as 14.
std::vector<uint8_t> sample(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 37 + 11);
  return v;
}

std::string encode(const std::vector<uint8_t>& data, bool url) {
  // size / 3 * 4 + 4 covers the padded length of ceil(n / 3) * 4 characters; for n = 4 it is 8,
  // exactly "+/8BAg==". The resize then keeps only the characters the encoder reported.
  std::string out(data.size() / 3 * 4 + 4, '\0');
  uint32_t n = url ? vykOzmBase64UrlEncoder(data.data(), out.data(), uint32_t(data.size()))
                   : vykOzmBase64Encoder(data.data(), out.data(), uint32_t(data.size()));
  out.resize(n);
  return out;
}

// Line n of the script's output is compared with sample(n) for n from 0 to 300. The empty input is
// checked for encoding only, and each decode must return n and agree with its size function.
TEST(Base64, MatchesPythonForLengthsUpTo300) {
  // One line per length: standard and URL-safe (pads stripped) encodings of
  // the same sample bytes.
  FILE* p = popen(
      "python3 -c 'import base64\n"
      "for n in range(301):\n"
      "  d = bytes((i * 37 + 11) & 255 for i in range(n))\n"
      "  print(base64.b64encode(d).decode(), base64.urlsafe_b64encode(d).decode().rstrip(\"=\"))'",
      "r");
  ASSERT_NE(p, nullptr);
  // The longest line, for n = 300, is 400 + 1 + 400 characters plus the newline, which fits in
  // 1024.
  char line[1024];
  size_t n = 0;
  while (std::fgets(line, sizeof line, p) != nullptr) {
    std::string s(line);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    size_t space = s.find(' ');
    ASSERT_NE(space, std::string::npos);
    std::vector<uint8_t> data = sample(n);
    std::string std64 = encode(data, false);
    std::string url64 = encode(data, true);
    EXPECT_EQ(std64, s.substr(0, space)) << n;
    EXPECT_EQ(url64, s.substr(space + 1)) << n;
    if (n > 0) {
      std::vector<uint8_t> back(n);
      EXPECT_EQ(vykOzmBase64Decoder(std64.data(), uint32_t(std64.size()), back.data(), uint32_t(n)),
                int32_t(n));
      EXPECT_EQ(back, data) << n;
      EXPECT_EQ(vykOzmBase64GetDecodeSize(std64.data(), uint32_t(std64.size())), int32_t(n));
      std::vector<uint8_t> back2(n);
      EXPECT_EQ(vykOzmBase64UrlDecoder(url64.data(), uint32_t(url64.size()), back2.data(),
                                       uint32_t(n)),
                int32_t(n));
      EXPECT_EQ(back2, data) << n;
      EXPECT_EQ(vykOzmBase64UrlGetDecodeSize(url64.data(), uint32_t(url64.size())), int32_t(n));
    }
    ++n;
  }
  // A zero exit status together with 301 lines read means a missing or failing python3 shows as a
  // failure instead of an empty pass.
  EXPECT_EQ(pclose(p), 0);
  EXPECT_EQ(n, 301u);
}

TEST(Base64, FourBytesEncodeToEightOrSixCharacters) {
  // 0xFB 0xFF begin with the six-bit values 62 and 63, the two positions where the alphabets
  // differ ('+' '/' against '-' '_'). The URL-safe form also drops the pads.
  std::vector<uint8_t> four = {0xFB, 0xFF, 0x01, 0x02};
  EXPECT_EQ(encode(four, false), "+/8BAg==");
  EXPECT_EQ(encode(four, true), "-_8BAg");
}

// Each row must get the same answer from the decoder and from its size function: the decoded count
// or the same error code. The standard decoder answers unpadded or empty text with a different
// code from malformed text. The URL decoder accepts pads present or absent, but refuses characters
// of the other alphabet, pads followed by data, and bytes above 0x7F.
TEST(Base64, DecodersRefuseBadTexts) {
  struct Row {
    const char* text;
    bool url;
    int32_t want;
  };
  const Row rows[] = {
      {"-_8BAg", false, code(0x80558003)},
      {"", false, code(0x80558003)},
      {"-_8BAg", true, 4},
      {"-_8BA", true, code(0x80558004)},
      {"", true, code(0x80558004)},
      {"-_8BAg==", true, 4},  // written pads are accepted
      {"+/8BAg==", false, 4},
      {"-/8BAg==", false, code(0x80558004)},
      {"+_8BAg==", true, code(0x80558004)},
      {"AB=CAAAA", false, code(0x80558004)},  // pad in the middle
      {"AB==AAAA", false, code(0x80558004)},
      {"AAA=", false, 2},
      {"AA=A", false, code(0x80558004)},
      {"A===", false, code(0x80558004)},
      {"AA\xC3\xA9", false, code(0x80558004)},
      {"AA\x80=", true, code(0x80558004)},
  };
  for (const Row& r : rows) {
    uint8_t out[16];
    // The length excludes the terminator, so the decoders see only the text's characters.
    uint32_t len = uint32_t(std::string(r.text).size());
    int32_t got = r.url ? vykOzmBase64UrlDecoder(r.text, len, out, sizeof out)
                        : vykOzmBase64Decoder(r.text, len, out, sizeof out);
    EXPECT_EQ(got, r.want) << r.text << (r.url ? " url" : " std");
    int32_t size = r.url ? vykOzmBase64UrlGetDecodeSize(r.text, len)
                         : vykOzmBase64GetDecodeSize(r.text, len);
    EXPECT_EQ(size, r.want) << r.text << (r.url ? " url" : " std");
  }
}

TEST(Base64, OutputOneByteShortIsRefusedWithoutWritingPastIt) {
  // Each form of the last group: three, two and one bytes.
  for (size_t n : {6u, 5u, 4u}) {
    std::vector<uint8_t> data = sample(n);
    for (bool url : {false, true}) {
      std::string text = encode(data, url);
      // The 0xEE sentinel from index n - 1 onward must survive, so each decoder has to notice the
      // shortage before writing the byte that does not fit.
      std::vector<uint8_t> out(n + 8, 0xEE);
      int32_t got = url ? vykOzmBase64UrlDecoder(text.data(), uint32_t(text.size()), out.data(),
                                                 uint32_t(n - 1))
                        : vykOzmBase64Decoder(text.data(), uint32_t(text.size()), out.data(),
                                              uint32_t(n - 1));
      EXPECT_EQ(got, code(0x80558003)) << n << (url ? " url" : " std");
      for (size_t i = n - 1; i < out.size(); ++i) EXPECT_EQ(out[i], 0xEE) << n << " at " << i;
    }
  }
}

TEST(Base64, RandomTextsStayInTheirBuffers) {
  // The fixed seed makes the 3000 rounds repeatable. The texts are 0 to 23 characters drawn from
  // both alphabets, the pad, high bytes and a space.
  std::mt19937 rng(4848);
  const std::string alphabet = "ABCxyz019+/-_=\x80\xFF ";
  for (int round = 0; round < 3000; ++round) {
    std::string s;
    size_t n = rng() % 24;
    for (size_t i = 0; i < n; ++i) s += alphabet[rng() % alphabet.size()];
    for (bool url : {false, true}) {
      int32_t size = url ? vykOzmBase64UrlGetDecodeSize(s.data(), uint32_t(n))
                         : vykOzmBase64GetDecodeSize(s.data(), uint32_t(n));
      // An exact-size heap block lets ASan catch a write past it.
      size_t room = size > 0 ? size_t(size) : 1;
      std::vector<uint8_t> out(room);
      int32_t got = url ? vykOzmBase64UrlDecoder(s.data(), uint32_t(n), out.data(), uint32_t(room))
                        : vykOzmBase64Decoder(s.data(), uint32_t(n), out.data(), uint32_t(room));
      // A bad text may run out of the one-byte room before the bad group.
      if (size >= 0) {
        // A text the size function accepts must decode to exactly that count into a buffer of
        // exactly that size.
        EXPECT_EQ(got, size) << s;
      } else {
        EXPECT_LT(got, 0) << s;
      }
    }
  }
}

}  // namespace
