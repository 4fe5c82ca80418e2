// Digests and HMAC: published vectors, the openssl tool on random data fed
// in every kind of piece, the cached result, damaged contexts, bad input.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/vyk_digest.h"
#include "support/data_root.h"

namespace {

// Two lowercase hex digits per byte; the three-byte buffer holds two digits and the terminator.
std::string hex(const uint8_t* p, size_t n) {
  std::string s;
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", p[i]);
    s += b;
  }
  return s;
}

// Reads the text two characters at a time, so "0b0b" becomes two bytes of 0x0b; an odd trailing
// character is dropped and a non-hex pair makes stoi throw.
std::string unhex(const std::string& h) {
  std::string s;
  for (size_t i = 0; i + 1 < h.size(); i += 2) s += char(std::stoi(h.substr(i, 2), nullptr, 16));
  return s;
}

// One algorithm's entries behind one face, so every case runs for all three.
struct Algo {
  const char* name;  // as the openssl tool names it
  // Result length in bytes: 16, 20 or 32, and the number of bytes turned into hex.
  size_t size;
  // What every entry of this algorithm answers for a null pointer.
  int32_t invalid;
  // What the block entries answer when given a damaged context.
  int32_t damaged;
  int32_t (*digest)(const void*, size_t, uint8_t*);
  // Runs the block entries over the data and returns the hex result.
  std::string (*blocks)(const std::string& data, const std::vector<size_t>& pieces);
  // Key, key length, data, data length, output.
  int32_t (*hmac)(const void*, size_t, const void*, size_t, uint8_t*);
};

// Binds one algorithm's Init, Update and Result at compile time, so a single function pointer fits
// Algo::blocks. Piece sizes are reused in a cycle and the last one is clipped to what is left: ten
// bytes with pieces {7, 64} give updates of 7 and 3. Empty data makes no Update call at all. The
// pieces must not be empty, and the loop ends only if some piece is nonzero.
template <class C, int32_t (*Init)(C*), int32_t (*Update)(C*, const void*, size_t),
          int32_t (*Result)(C*, uint8_t*)>
std::string blocksOf(const std::string& data, const std::vector<size_t>& pieces) {
  C c;
  EXPECT_EQ(0, Init(&c));
  size_t at = 0;
  for (size_t i = 0; at < data.size(); ++i) {
    size_t n = std::min(pieces[i % pieces.size()], data.size() - at);
    EXPECT_EQ(0, Update(&c, data.data() + at, n));
    at += n;
  }
  // Big enough for the widest result, SHA-256's 32 bytes.
  uint8_t out[32];
  EXPECT_EQ(0, Result(&c, out));
  // The hex length is taken from the context's digest member, so it matches the vectors only while
  // that member is as wide as the algorithm's result.
  return hex(out, sizeof c.digest);
}

// The names must be openssl's digest names, since they are pasted into the dgst command.
const Algo kAlgos[] = {
    {"md5", 16, kVykDigestErrMd5Invalid, kVykDigestErrMd5Damaged, vykMd5Digest,
     blocksOf<VykMd5Context, vykMd5BlockInit, vykMd5BlockUpdate, vykMd5BlockResult>,
     vykHmacMd5Digest},
    {"sha1", 20, kVykDigestErrSha1Invalid, kVykDigestErrSha1Damaged, vykSha1Digest,
     blocksOf<VykSha1Context, vykSha1BlockInit, vykSha1BlockUpdate, vykSha1BlockResult>,
     vykHmacSha1Digest},
    {"sha256", 32, kVykDigestErrSha256Invalid, kVykDigestErrSha256Damaged, vykSha256Digest,
     blocksOf<VykSha256Context, vykSha256BlockInit, vykSha256BlockUpdate, vykSha256BlockResult>,
     vykHmacSha256Digest},
};

// An unknown name throws, and gtest reports that as a failure of the running test.
const Algo& algo(const std::string& name) {
  for (const Algo& a : kAlgos) {
    if (name == a.name) return a;
  }
  throw std::runtime_error(name);
}

// Only the first a.size bytes of the 32-byte buffer are written and turned into hex.
std::string oneShot(const Algo& a, const std::string& data) {
  uint8_t out[32];
  EXPECT_EQ(0, a.digest(data.data(), data.size(), out));
  return hex(out, a.size);
}

TEST(DigestTest, PublishedVectors) {
  const std::string million(1000000, 'a');
  struct Case {
    const char* algo;
    std::string message;
    const char* expected;
  } cases[] = {
      {"md5", "", "d41d8cd98f00b204e9800998ecf8427e"},
      {"md5", "a", "0cc175b9c0f1b6a831c399e269772661"},
      {"md5", "abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"md5", "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"md5", "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"md5", "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"md5", "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
      {"sha1", "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"sha1", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"sha1", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {"sha1", million, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
      {"sha256", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"sha256", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"sha256", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"sha256", million, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  // Each vector is checked three ways: in one call, in pieces of 1000 (the million 'a' become 1000
  // updates, short messages one), and cycling 7, 64, 1 and 129 so that pieces straddle 64-byte
  // block edges.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.algo) + " of " + std::to_string(c.message.size()) + " bytes");
    const Algo& a = algo(c.algo);
    EXPECT_EQ(c.expected, oneShot(a, c.message));
    EXPECT_EQ(c.expected, a.blocks(c.message, {1000}));
    EXPECT_EQ(c.expected, a.blocks(c.message, {7, 64, 1, 129}));
  }
}

// Random data of every length 0..1000 against the openssl tool, one-shot
// and fed in pieces of 1, 63, 64, 65 and random splits.
TEST(DigestTest, AgreesWithOpensslOnRandomData) {
  vyk::test::TempRoot root;
  // A fixed seed makes the data and the random splits the same on every run.
  std::mt19937 rng(20261214);
  std::vector<std::string> data;
  for (int len = 0; len <= 1000; ++len) {
    std::string d(size_t(len), '\0');
    for (char& ch : d) ch = char(rng());
    char name[32];
    // Zero-padded four-digit names such as "/d0042", all matched by the d* glob.
    std::snprintf(name, sizeof name, "/d%04d", len);
    root.write(name, d);
    data.push_back(d);
  }
  for (const Algo& a : kAlgos) {
    SCOPED_TRACE(a.name);
    std::string out;
    // -r prints one line per file, digest first and then the file name.
    ASSERT_EQ(0, vyk::test::runCommand("cd '" + root.path() + "' && openssl dgst -" + a.name +
                                           " -r d*",
                                       &out));
    std::map<std::string, std::string> reference;  // file name -> digest
    std::istringstream lines(out);
    // The file name may carry a marker before it, so everything before the first 'd' is cut to key
    // the map by the plain name.
    std::string digest, file;
    while (lines >> digest >> file) reference[file.substr(file.find('d'))] = digest;
    // One digest for each of the 1001 files, so a missing line cannot pass as an empty expected
    // value.
    ASSERT_EQ(data.size(), reference.size());
    for (int len = 0; len <= 1000; ++len) {
      char name[32];
      std::snprintf(name, sizeof name, "d%04d", len);
      const std::string& want = reference[name];
      const std::string& d = data[size_t(len)];
      ASSERT_EQ(want, oneShot(a, d)) << "length " << len;
      // One byte at a time, and one below, exactly at and one above the 64-byte block size.
      for (size_t piece : {1, 63, 64, 65}) {
        ASSERT_EQ(want, a.blocks(d, {piece})) << "length " << len << " pieces " << piece;
      }
      std::vector<size_t> splits;
      // Random piece sizes from 0 to 149; zero-length updates are allowed within the cycle.
      for (int i = 0; i < 8; ++i) splits.push_back(rng() % 150);
      splits.push_back(1);  // never a split pattern of only zeros
      ASSERT_EQ(want, a.blocks(d, splits)) << "length " << len << " random splits";
    }
  }
}

// Results do not disturb the running state.
TEST(DigestTest, ResultTwiceAndUpdateAfterResult) {
  uint8_t first[32], second[32], later[32], abc[32];
  VykMd5Context md5;
  // The plain digest entries return no error here, so their codes are not checked in this test.
  vykMd5BlockInit(&md5);
  vykMd5BlockUpdate(&md5, "ab", 2);
  ASSERT_EQ(0, vykMd5BlockResult(&md5, first));
  ASSERT_EQ(0, vykMd5BlockResult(&md5, second));
  // Two results in a row without new data agree.
  EXPECT_EQ(0, std::memcmp(first, second, 16));
  vykMd5BlockUpdate(&md5, "c", 1);
  vykMd5BlockResult(&md5, later);
  vykMd5Digest("abc", 3, abc);
  // Adding "c" after the results gives the digest of "abc", so neither result padded or finished
  // the running state.
  EXPECT_EQ(hex(abc, 16), hex(later, 16));
  EXPECT_NE(hex(first, 16), hex(later, 16));

  VykSha1Context sha1;
  vykSha1BlockInit(&sha1);
  vykSha1BlockUpdate(&sha1, "ab", 2);
  vykSha1BlockResult(&sha1, first);
  vykSha1BlockResult(&sha1, second);
  EXPECT_EQ(0, std::memcmp(first, second, 20));
  vykSha1BlockUpdate(&sha1, "c", 1);
  vykSha1BlockResult(&sha1, later);
  vykSha1Digest("abc", 3, abc);
  EXPECT_EQ(hex(abc, 20), hex(later, 20));

  // Across a block boundary too: 60 bytes, result, 10 more.
  std::string msg(70, 'x');
  VykSha256Context sha256;
  vykSha256BlockInit(&sha256);
  // 60 bytes leaves the final padding, the 0x80 byte and 8 length bytes, needing a second block,
  // so the result has to pad a copy rather than the state.
  vykSha256BlockUpdate(&sha256, msg.data(), 60);
  vykSha256BlockResult(&sha256, first);
  vykSha256BlockResult(&sha256, second);
  EXPECT_EQ(0, std::memcmp(first, second, 32));
  vykSha256BlockUpdate(&sha256, msg.data() + 60, 10);
  vykSha256BlockResult(&sha256, later);
  vykSha256Digest(msg.data(), msg.size(), abc);
  EXPECT_EQ(hex(abc, 32), hex(later, 32));
}

// Puts 64 into the count field after a real update, which these checks expect the entries to treat
// as damaged. Snapshots the raw bytes, then requires that Update and Result both return the
// damaged code and that the context is byte for byte as before.
template <class C, int32_t (*Init)(C*), int32_t (*Update)(C*, const void*, size_t),
          int32_t (*Result)(C*, uint8_t*)>
void expectDamagedRefused(int32_t damaged) {
  C c;
  Init(&c);
  Update(&c, "hello", 5);
  c.count = 64;
  C before;
  std::memcpy(&before, &c, sizeof c);
  // Zeroed so the refused Result writes into a known buffer.
  uint8_t out[32] = {};
  EXPECT_EQ(damaged, Update(&c, "x", 1));
  EXPECT_EQ(damaged, Result(&c, out));
  EXPECT_EQ(0, std::memcmp(&before, &c, sizeof c));
}

TEST(DigestTest, DamagedContextIsRefusedAndLeftAlone) {
  expectDamagedRefused<VykMd5Context, vykMd5BlockInit, vykMd5BlockUpdate, vykMd5BlockResult>(
      kVykDigestErrMd5Damaged);
  expectDamagedRefused<VykSha1Context, vykSha1BlockInit, vykSha1BlockUpdate, vykSha1BlockResult>(
      kVykDigestErrSha1Damaged);
  expectDamagedRefused<VykSha256Context, vykSha256BlockInit, vykSha256BlockUpdate,
                       vykSha256BlockResult>(kVykDigestErrSha256Damaged);

  // The HMAC entries pass the digest's verdict on.
  VykHmacSha256Context h;
  // Damaging the inner digest context; both HMAC entries answer the SHA-256 damaged code, not an
  // HMAC one.
  vykHmacSha256BlockInit(&h, "k", 1);
  h.digest.count = 64;
  uint8_t out[32];
  EXPECT_EQ(kVykDigestErrSha256Damaged, vykHmacSha256BlockUpdate(&h, "x", 1));
  EXPECT_EQ(kVykDigestErrSha256Damaged, vykHmacSha256BlockResult(&h, out));
}

TEST(DigestTest, NullPointersAnswerTheFacilityCode) {
  uint8_t out[32];
  VykMd5Context md5;
  VykSha1Context sha1;
  VykSha256Context sha256;
  VykHmacMd5Context hmd5;
  VykHmacSha1Context hsha1;
  VykHmacSha256Context hsha256;
  vykMd5BlockInit(&md5);
  vykSha1BlockInit(&sha1);
  vykSha256BlockInit(&sha256);
  vykHmacMd5BlockInit(&hmd5, "k", 1);
  vykHmacSha1BlockInit(&hsha1, "k", 1);
  vykHmacSha256BlockInit(&hsha256, "k", 1);
  // Every call runs while the table is built, after the contexts above were initialised, so the
  // cases with a real context reach the data or output check. A null data pointer is refused even
  // with a length of 0, and all HMAC entries answer kVykDigestErrHmacInvalid rather than their
  // digest's code.
  struct Case {
    const char* what;
    int32_t got;
    int32_t want;
  } cases[] = {
      {"md5 digest data", vykMd5Digest(nullptr, 0, out), kVykDigestErrMd5Invalid},
      {"md5 digest out", vykMd5Digest("a", 1, nullptr), kVykDigestErrMd5Invalid},
      {"md5 init", vykMd5BlockInit(nullptr), kVykDigestErrMd5Invalid},
      {"md5 update ctx", vykMd5BlockUpdate(nullptr, "a", 1), kVykDigestErrMd5Invalid},
      {"md5 update data", vykMd5BlockUpdate(&md5, nullptr, 1), kVykDigestErrMd5Invalid},
      {"md5 result ctx", vykMd5BlockResult(nullptr, out), kVykDigestErrMd5Invalid},
      {"md5 result out", vykMd5BlockResult(&md5, nullptr), kVykDigestErrMd5Invalid},
      {"sha1 digest data", vykSha1Digest(nullptr, 0, out), kVykDigestErrSha1Invalid},
      {"sha1 init", vykSha1BlockInit(nullptr), kVykDigestErrSha1Invalid},
      {"sha1 update data", vykSha1BlockUpdate(&sha1, nullptr, 1), kVykDigestErrSha1Invalid},
      {"sha1 result out", vykSha1BlockResult(&sha1, nullptr), kVykDigestErrSha1Invalid},
      {"sha256 digest out", vykSha256Digest("a", 1, nullptr), kVykDigestErrSha256Invalid},
      {"sha256 init", vykSha256BlockInit(nullptr), kVykDigestErrSha256Invalid},
      {"sha256 update ctx", vykSha256BlockUpdate(nullptr, "a", 1), kVykDigestErrSha256Invalid},
      {"sha256 result ctx", vykSha256BlockResult(nullptr, out), kVykDigestErrSha256Invalid},
      {"hmac md5 key", vykHmacMd5Digest(nullptr, 1, "a", 1, out), kVykDigestErrHmacInvalid},
      {"hmac md5 init ctx", vykHmacMd5BlockInit(nullptr, "k", 1), kVykDigestErrHmacInvalid},
      {"hmac md5 update data", vykHmacMd5BlockUpdate(&hmd5, nullptr, 1), kVykDigestErrHmacInvalid},
      {"hmac sha1 data", vykHmacSha1Digest("k", 1, nullptr, 1, out), kVykDigestErrHmacInvalid},
      {"hmac sha1 init key", vykHmacSha1BlockInit(&hsha1, nullptr, 1), kVykDigestErrHmacInvalid},
      {"hmac sha1 result out", vykHmacSha1BlockResult(&hsha1, nullptr), kVykDigestErrHmacInvalid},
      {"hmac sha256 out", vykHmacSha256Digest("k", 1, "a", 1, nullptr), kVykDigestErrHmacInvalid},
      {"hmac sha256 update ctx", vykHmacSha256BlockUpdate(nullptr, "a", 1),
       kVykDigestErrHmacInvalid},
      {"hmac sha256 result ctx", vykHmacSha256BlockResult(nullptr, out), kVykDigestErrHmacInvalid},
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, c.got) << c.what;
  // The contexts the failing calls were given still work.
  vykMd5BlockUpdate(&md5, "abc", 3);
  vykMd5BlockResult(&md5, out);
  // The digest of "abc" shows the refused update and result on this context added nothing to it.
  EXPECT_EQ("900150983cd24fb0d6963f7d28e17f72", hex(out, 16));
}

TEST(HmacTest, PublishedCases) {
  // 160 'a' characters unhex to 80 bytes of 0xaa, and the next line's 262 to 131; both are longer
  // than the 64-byte block, so the key is hashed first.
  const std::string aa80 = unhex(std::string(160, 'a'));
  const std::string aa131 = unhex(std::string(262, 'a'));
  const std::string larger = "Test Using Larger Than Block-Size Key - Hash Key First";
  struct Case {
    const char* algo;
    std::string key;
    std::string data;
    const char* expected;
  } cases[] = {
      // RFC 2202, HMAC-MD5.
      {"md5", unhex("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b"), "Hi There",
       "9294727a3638bb1c13f48ef8158bfc9d"},
      {"md5", "Jefe", "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738"},
      {"md5", unhex(std::string(32, 'a')), unhex(std::string(100, 'd')),
       "56be34521d144c88dbb8c733f0e8b3f6"},
      {"md5", unhex("0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c"),
       "Test With Truncation", "56461ef2342edc00f9bab995690efd4c"},
      {"md5", aa80, larger, "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
      {"md5", aa80, "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
       "6f630fad67cda0ee1fb1f562db3aa53e"},
      // RFC 2202, HMAC-SHA1.
      {"sha1", unhex("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b"),
       "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
      {"sha1", "Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {"sha1", unhex(std::string(40, 'a')), unhex(std::string(100, 'd')),
       "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
      {"sha1", aa80, larger, "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
      {"sha1", aa80, "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
       "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
      // RFC 4231, HMAC-SHA256.
      {"sha256", unhex("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b"), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"sha256", "Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {"sha256", unhex(std::string(40, 'a')), unhex(std::string(100, 'd')),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {"sha256", aa131, larger,
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {"sha256", aa131,
       "This is a test using a larger than block-size key and a larger than block-size data. "
       "The key needs to be hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.algo) + " key " + std::to_string(c.key.size()) + " data " +
                 std::to_string(c.data.size()));
    const Algo& a = algo(c.algo);
    uint8_t out[32];
    // The HMAC entry must report success before its output is compared.
    ASSERT_EQ(0, a.hmac(c.key.data(), c.key.size(), c.data.data(), c.data.size(), out));
    EXPECT_EQ(c.expected, hex(out, a.size));
  }
}

// The case all three RFCs share: key 0x01..0x19, fifty bytes of 0xcd.
TEST(HmacTest, PublishedCaseWithIncrementingKey) {
  const std::string key = unhex("0102030405060708090a0b0c0d0e0f10111213141516171819");
  const std::string cd(50, char(0xcd));
  // Reused for all three; only each result's own length is compared.
  uint8_t out[32];
  vykHmacMd5Digest(key.data(), key.size(), cd.data(), cd.size(), out);
  EXPECT_EQ("697eaf0aca3a3aea3a75164746ffaa79", hex(out, 16));
  vykHmacSha1Digest(key.data(), key.size(), cd.data(), cd.size(), out);
  EXPECT_EQ("4c9007f4026250c6bc8414f9bf50c86c2d7235da", hex(out, 20));
  vykHmacSha256Digest(key.data(), key.size(), cd.data(), cd.size(), out);
  EXPECT_EQ("82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b", hex(out, 32));
}

// A key over one block is replaced by its digest; 64 bytes is kept whole.
TEST(HmacTest, LongKeyIsHashedFirst) {
  const std::string key65(65, 'k');
  const std::string key64(64, 'k');
  const std::string data = "payload";
  uint8_t keyDigest[32], a[32], b[32];
  // The 65-byte key's SHA-1 digest, 20 bytes, used as a key below must give the same HMAC as the
  // long key.
  vykSha1Digest(key65.data(), key65.size(), keyDigest);
  vykHmacSha1Digest(key65.data(), key65.size(), data.data(), data.size(), a);
  vykHmacSha1Digest(keyDigest, 20, data.data(), data.size(), b);
  EXPECT_EQ(hex(b, 20), hex(a, 20));
  vykMd5Digest(key65.data(), key65.size(), keyDigest);
  vykHmacMd5Digest(key65.data(), key65.size(), data.data(), data.size(), a);
  vykHmacMd5Digest(keyDigest, 16, data.data(), data.size(), b);
  EXPECT_EQ(hex(b, 16), hex(a, 16));
  vykHmacSha256Digest(key64.data(), key64.size(), data.data(), data.size(), a);
  vykSha256Digest(key64.data(), key64.size(), keyDigest);
  vykHmacSha256Digest(keyDigest, 32, data.data(), data.size(), b);
  // A 64-byte key is used as it is, so keying with its digest gives a different result.
  EXPECT_NE(hex(b, 32), hex(a, 32));
}

// Block form: pieces, a second result, more data after a result.
TEST(HmacTest, BlockFormContinuesAfterResult) {
  const std::string key = "Jefe";
  const std::string msg = "what do ya want for nothing?";
  uint8_t whole[32], first[32], again[32], later[32];
  vykHmacSha256Digest(key.data(), key.size(), msg.data(), msg.size(), whole);

  VykHmacSha256Context c;
  ASSERT_EQ(0, vykHmacSha256BlockInit(&c, key.data(), key.size()));
  // Only the first 10 bytes of the message so far.
  ASSERT_EQ(0, vykHmacSha256BlockUpdate(&c, msg.data(), 10));
  ASSERT_EQ(0, vykHmacSha256BlockResult(&c, first));
  ASSERT_EQ(0, vykHmacSha256BlockResult(&c, again));
  EXPECT_EQ(hex(first, 32), hex(again, 32));
  uint8_t prefix[32];
  vykHmacSha256Digest(key.data(), key.size(), msg.data(), 10, prefix);
  // A result in the middle equals the one-shot HMAC of that same prefix.
  EXPECT_EQ(hex(prefix, 32), hex(first, 32));
  ASSERT_EQ(0, vykHmacSha256BlockUpdate(&c, msg.data() + 10, msg.size() - 10));
  ASSERT_EQ(0, vykHmacSha256BlockResult(&c, later));
  // After the rest of the message the result equals the one-shot HMAC of the whole.
  EXPECT_EQ(hex(whole, 32), hex(later, 32));

  VykHmacMd5Context m;
  vykHmacMd5BlockInit(&m, key.data(), key.size());
  // One byte per update must still give the published value.
  for (char ch : msg) vykHmacMd5BlockUpdate(&m, &ch, 1);
  vykHmacMd5BlockResult(&m, first);
  vykHmacMd5BlockResult(&m, again);
  EXPECT_EQ("750c783e6ab0b503eaa86e310a5db738", hex(first, 16));
  EXPECT_EQ("750c783e6ab0b503eaa86e310a5db738", hex(again, 16));

  VykHmacSha1Context s;
  vykHmacSha1BlockInit(&s, key.data(), key.size());
  vykHmacSha1BlockUpdate(&s, msg.data(), 3);
  vykHmacSha1BlockResult(&s, first);
  vykHmacSha1BlockUpdate(&s, msg.data() + 3, msg.size() - 3);
  vykHmacSha1BlockResult(&s, later);
  // An update after a result carries on from the three bytes already given, ending at the HMAC of
  // the whole message.
  EXPECT_EQ("effcdf6ae5eb2fa2d27416d5f184df9c259a7c79", hex(later, 20));
}

}  // namespace
