// Round trip with python3's json module over a seeded corpus: python reads
// what we write, and what python writes (ASCII-escaped and raw UTF-8) reads
// back with us to the same tree.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "support/data_root.h"
#include "json/json.h"
#include "json_test_support.h"

namespace vyk::json_test {
namespace {

using Json::Value;
using Json::ValueType;

// Encodes a code point as UTF-8 in 1 to 4 bytes, chosen by range. For 0xE9 (below 0x800) it writes
// 0xC0|0x3 = 0xC3 and then 0x80|0x29 = 0xA9. Callers never pass surrogates.
void appendUtf8(std::string& s, uint32_t cp) {
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else if (cp < 0x800) {
    s += static_cast<char>(0xC0 | (cp >> 6));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    s += static_cast<char>(0xE0 | (cp >> 12));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (cp >> 18));
    s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

class Generator {
 public:
  explicit Generator(uint32_t seed) : rng_(seed) {}

  // Builds up to 11 characters from random letters, chosen characters that need escaping or sit at
  // UTF-8 length edges, and random code points. Surrogates are replaced by 0x41 because they have
  // no UTF-8 form.
  std::string text() {
    static const uint32_t special[] = {'"', '\\', '/', 8, 9, 10, 12, 13, 0, 1, 0x1F, 0x7F, 0x80, 0xE9,
                                       0x7FF, 0x800, 0x20AC, 0xFFFD, 0xFFFF, 0x10000, 0x1F600, 0x10FFFF};
    std::string s;
    int n = static_cast<int>(rng_() % 12);
    for (int i = 0; i < n; ++i) {
      switch (rng_() % 3) {
        case 0:
          s += static_cast<char>('a' + rng_() % 26);
          break;
        case 1:
          appendUtf8(s, special[rng_() % (sizeof(special) / sizeof(special[0]))]);
          break;
        default: {
          uint32_t cp = rng_() % 0x110000;
          if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0x41;
          appendUtf8(s, cp);
        }
      }
    }
    return s;
  }

  void fill(Value& v, int depth) {
    // At depth 0 only choices 0 to 5 are possible, all of them scalars, so the recursion always
    // ends.
    unsigned pick = depth > 0 ? rng_() % 9 : rng_() % 6;
    switch (pick) {
      case 0:
        v.clear();
        break;
      case 1:
        v.set((rng_() & 1) != 0);
        break;
      case 2: {
        static const int64_t edges[] = {INT64_MIN, INT64_MIN + 1, INT64_MAX, -1, 0, 1, -9007199254740993LL};
        // rng_ yields 32-bit values, so the non-edge case is a negative value of at most 32 bits,
        // or zero.
        v.set(rng_() % 2 ? edges[rng_() % 7] : -static_cast<int64_t>(rng_()));
        break;
      }
      case 3: {
        static const uint64_t edges[] = {UINT64_MAX, UINT64_MAX - 1, 1ULL << 63, 0, 9007199254740993ULL};
        v.set(rng_() % 2 ? edges[rng_() % 5] : (static_cast<uint64_t>(rng_()) << 32 | rng_()));
        break;
      }
      case 4: {
        static const double edges[] = {0.5, -0.25, 1e-7, 1e300, -1.7976931348623157e308, 123456.789, 2.0, 1e22};
        double r = edges[rng_() % 8];
        if (rng_() % 2) {
          std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
          std::uniform_int_distribution<int> exponent(-20, 300);
          r = std::ldexp(mantissa(rng_), exponent(rng_));
          if (r == 0.0) r = 1.0;
        }
        v.set(r);
        break;
      }
      case 5:
        v.set(S(text()));
        break;
      case 6:
      case 7: {
        v.set(ValueType::Array);
        int n = static_cast<int>(rng_() % 5);
        for (int i = 0; i < n; ++i) {
          v.referArray()->emplace_back();
          fill(v.referArray()->back(), depth - 1);
        }
        break;
      }
      default: {
        v.set(ValueType::Object);
        int n = static_cast<int>(rng_() % 5);
        for (int i = 0; i < n; ++i) {
          // try_emplace keeps an existing member when a key repeats and that member is filled
          // again, so an object can end up with fewer than n members.
          Value& m = v.referObject()->try_emplace(S(text())).first->second;
          fill(m, depth - 1);
        }
        break;
      }
    }
  }

  // A chain of containers nested depth levels deep.
  void deep(Value& v, int depth) {
    Value* cur = &v;
    for (int i = 0; i < depth; ++i) {
      if (i % 2 == 0) {
        cur->set(ValueType::Array);
        cur->referArray()->emplace_back(S(text()));
        cur->referArray()->emplace_back();
        cur = &cur->referArray()->back();
      } else {
        cur->set(ValueType::Object);
        cur = &cur->referObject()->try_emplace(S(text())).first->second;
      }
    }
    cur->set(uint64_t{42});
  }

 private:
  std::mt19937 rng_;
};

// "%f" prints six decimals and every integer digit. The largest double needs about 317 characters,
// which fits in 400.
std::string realText(double r) {
  char buf[400];
  std::snprintf(buf, sizeof(buf), "%f", r);
  return buf;
}

bool isInteger(const Value& v) { return v.getType() == ValueType::Integer || v.getType() == ValueType::UInteger; }

double asReal(const Value& v) {
  if (v.getType() == ValueType::Integer) return static_cast<double>(v.getInteger());
  if (v.getType() == ValueType::UInteger) return static_cast<double>(v.getUInteger());
  return v.getReal();
}

// Same data: numbers by value (reals to "%f" precision), strings by bytes,
// containers element by element.
::testing::AssertionResult sameData(const Value& a, const Value& b, const std::string& at = "$") {
  // Any two numbers are compared by value, whatever their types. Two integers must match in sign
  // and in getUInteger. Any pair involving a real is compared through "%f" text, so UInteger 2
  // equals Real 2.0 ("2.000000"), and reals that differ only past six decimals count as equal.
  bool aNum = isInteger(a) || a.getType() == ValueType::Real;
  bool bNum = isInteger(b) || b.getType() == ValueType::Real;
  if (aNum && bNum) {
    if (isInteger(a) && isInteger(b)) {
      bool aNeg = a.getType() == ValueType::Integer && a.getInteger() < 0;
      bool bNeg = b.getType() == ValueType::Integer && b.getInteger() < 0;
      if (aNeg == bNeg && a.getUInteger() == b.getUInteger()) return ::testing::AssertionSuccess();
    } else if (realText(asReal(a)) == realText(asReal(b))) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << at << ": numbers differ";
  }
  if (a.getType() != b.getType()) return ::testing::AssertionFailure() << at << ": types differ";
  switch (a.getType()) {
    case ValueType::Boolean:
      if (a.getBoolean() != b.getBoolean()) return ::testing::AssertionFailure() << at << ": booleans differ";
      break;
    case ValueType::String:
      if (a.getString() != b.getString()) return ::testing::AssertionFailure() << at << ": strings differ";
      break;
    case ValueType::Array:
    case ValueType::Object: {
      if (a.count() != b.count()) return ::testing::AssertionFailure() << at << ": counts differ";
      // Object members are compared by position, so both objects must iterate their keys in the
      // same order.
      for (size_t i = 0; i < a.count(); ++i) {
        if (a.getType() == ValueType::Object) {
          auto ka = std::next(a.getObject().begin(), static_cast<std::ptrdiff_t>(i))->first;
          auto kb = std::next(b.getObject().begin(), static_cast<std::ptrdiff_t>(i))->first;
          if (ka != kb) return ::testing::AssertionFailure() << at << ": keys differ";
        }
        auto r = sameData(a[i], b[i], at + "/" + std::to_string(i));
        if (!r) return r;
      }
      break;
    }
    default:
      break;
  }
  return ::testing::AssertionSuccess();
}

// A missing file gives an empty string, which the caller rejects.
std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

class RoundTripTest : public JsonTest {};

TEST_F(RoundTripTest, PythonReadsOurTextAndWeReadPythons) {
  test::TempRoot root;
  root.mkdirs("/rt");
  const std::string folder = root.host("/rt");
  constexpr int kDocs = 150;
  Generator gen(20261214);
  std::vector<std::string> written;
  for (int i = 0; i < kDocs; ++i) {
    Value doc;
    // Every 25th document (i = 0, 25, …, 125, six in all) is a 200-level chain. The others are
    // random trees up to 6 levels deep.
    if (i % 25 == 0) {
      gen.deep(doc, 200);
    } else {
      gen.fill(doc, 6);
    }
    Json::String out;
    ASSERT_EQ(0, doc.serialize(out));
    written.push_back(str(out));
    Value back;
    ASSERT_EQ(0, parseText(back, written.back()));
    EXPECT_TRUE(sameData(doc, back)) << written.back();
    char name[32];
    std::snprintf(name, sizeof(name), "/doc%03d.json", i);
    std::ofstream(folder + name, std::ios::binary) << written.back();
  }

  std::string log;
  // The script reads each docNNN.json in the folder and must write .ascii and .utf8 forms beside
  // it. A non-zero exit fails the test and prints its log.
  int status = test::runCommand("python3 " + test::sourceDir() + "/tests/json/json_roundtrip.py " + folder, &log);
  ASSERT_EQ(0, status) << log;

  for (int i = 0; i < kDocs; ++i) {
    SCOPED_TRACE(i);
    Value ours;
    // Our side is parsed again from the written text, because that text is what python read.
    ASSERT_EQ(0, parseText(ours, written[i]));
    char base[32];
    std::snprintf(base, sizeof(base), "/doc%03d", i);
    for (const char* form : {".ascii", ".utf8"}) {
      SCOPED_TRACE(form);
      std::string text = readFile(folder + base + form);
      ASSERT_FALSE(text.empty());
      Value theirs;
      ASSERT_EQ(0, parseText(theirs, text));
      EXPECT_TRUE(sameData(ours, theirs));
    }
  }
}

}  // namespace
}  // namespace vyk::json_test
