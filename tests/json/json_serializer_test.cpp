/*
 * Checks the compact text that Json::Value::serialize writes, and what reads back from it. The
 * tests cover the fixed spelling of each type, how reals are printed, the escape for every single
 * byte in strings and keys, and the chunk callback that sees the buffer grow after each token.
 * Each test runs in the JsonTest fixture, so the library is initialised over a counting allocator
 * and every block must be returned by teardown. The last tests show side effects of writing:
 * children are linked to their parents, the root's null-access callback is cleared, and running
 * out of memory gives kErrorNoMemory with a prefix kept.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "json/json.h"
#include "json_test_support.h"

namespace vyk::json_test {
namespace {

using Json::Value;
using Json::ValueType;

class SerializerTest : public JsonTest {};

// Each case builds a fresh value through a capture-less lambda used as a function pointer, then
// compares the exact text written.
TEST_F(SerializerTest, WritesCompactText) {
  struct Case {
    const char* name;
    Value (*make)();
    const char* text;
  };
  // Whole reals drop the fraction ("3"), other reals keep six decimals ("0.100000"), and small
  // magnitudes switch to exponent form ("1e-07"). In the string case the quote, slash, newline,
  // 0x1f and 0x7f are escaped, while the two high bytes pass through unchanged.
  const Case cases[] = {
      {"null", [] { return Value(); }, "null"},
      {"empty array", [] { return Value(ValueType::Array); }, "[]"},
      {"empty object", [] { return Value(ValueType::Object); }, "{}"},
      {"signed -1", [] { return Value(int64_t{-1}); }, "-1"},
      {"unsigned max", [] { return Value(UINT64_MAX); }, "18446744073709551615"},
      {"real 3.0", [] { return Value(3.0); }, "3"},
      {"real 0.1", [] { return Value(0.1); }, "0.100000"},
      {"real -0.25", [] { return Value(-0.25); }, "-0.250000"},
      {"real 1e-7", [] { return Value(1e-7); }, "1e-07"},
      {"string", [] { return Value(S("q\"/\n\x1f\x7f\xC3\xA9")); }, "\"q\\\"\\/\\n\\u001f\\u007f\xC3\xA9\""},
      {"keys in order",
       [] {
         // Members go in as b, a, c but the expected text lists a, b, c, so the object keeps its
         // keys sorted rather than in insertion order.
         Value v(ValueType::Object);
         v.referObject()->try_emplace(S("b"), int64_t{1});
         v.referObject()->try_emplace(S("a"), ValueType::Array);
         v.referObject()->try_emplace(S("c"), true);
         return v;
       },
       R"({"a":[],"b":1,"c":true})"},
      {"nested",
       [] {
         Value v(ValueType::Array);
         v.referArray()->emplace_back(ValueType::Null);
         v.referArray()->emplace_back(false);
         v.referArray()->emplace_back(ValueType::Object);
         // back() is the object just appended; its key holds a quote, which must be escaped in key
         // position as well.
         v.referArray()->back().referObject()->try_emplace(S("k\"ey"), S("v"));
         return v;
       },
       R"([null,false,{"k\"ey":"v"}])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Value v = c.make();
    EXPECT_EQ(c.text, write(v));
  }
}

// Large magnitudes and exact binary fractions are compared with snprintf "%f" output and then
// parsed back, so no digit may be lost.
TEST_F(SerializerTest, RealsKeepEveryDigit) {
  for (double r : {1e300, -DBL_MAX, DBL_MAX, 1e250 + 12345.0, 123456789.125}) {
    SCOPED_TRACE(r);
    Value v(r);
    std::string text = write(v);
    // 400 bytes holds "%f" of -DBL_MAX: a sign, 309 integer digits, a point and six decimals.
    char expected[400];
    std::snprintf(expected, sizeof(expected), "%f", r);
    std::string e(expected);
    // Whole reals such as 1e300 print with ".000000", which is cut to match the writer's
    // whole-number form; 123456789.125 keeps "123456789.125000".
    if (e.size() > 7 && e.compare(e.size() - 7, 7, ".000000") == 0) e.resize(e.size() - 7);
    EXPECT_EQ(e, text);
    Value back;
    ASSERT_EQ(0, parseText(back, text));
    EXPECT_EQ(r, back.getReal());
  }
  // JSON has no spelling for infinity; the writer emits the same bare word that %f prints.
  Value inf(HUGE_VAL);
  EXPECT_EQ("inf", write(inf));
}

// Six decimals lose tiny reals and long fractions: every finite real must
// read back as the same number (a whole one may come back as an integer).
TEST_F(SerializerTest, EveryRealReadsBackEqual) {
  // Values such as 5e-324 or 1.0 / 3 would be lost or changed by six decimals. -0.0 compares equal
  // to 0.0 under ==, so its sign is not checked.
  for (double r : {1e-7, -2.5e-10, 5e-324, DBL_MIN, 0.1234567, 1.0 / 3, 123.4567891, -0.0,
                   0.5, 1e21, 9007199254740993.0, -1e-300}) {
    SCOPED_TRACE(r);
    Value v(r);
    std::string text = write(v);
    Value back;
    ASSERT_EQ(0, parseText(back, text));
    // A whole real such as 1e21 may come back as an integer type, so the parsed value is converted
    // to double by its type; the last branch treats any other type as UInteger.
    double got = back.getType() == ValueType::Real      ? back.getReal()
                 : back.getType() == ValueType::Integer ? static_cast<double>(back.getInteger())
                                                        : static_cast<double>(back.getUInteger());
    EXPECT_EQ(r, got) << text;
  }
}

std::string expectedEscape(unsigned char c) {
  switch (c) {
    case '"': return "\\\"";
    case '\\': return "\\\\";
    case '/': return "\\/";
    case 8: return "\\b";
    case 9: return "\\t";
    case 10: return "\\n";
    case 12: return "\\f";
    case 13: return "\\r";
    default: break;
  }
  if (c < 32 || c == 127) {
    char buf[8];
    std::snprintf(buf, sizeof(buf), "\\u%04x", c);
    return buf;
  }
  return std::string(1, static_cast<char>(c));
}

// Each of the 256 bytes is written alone as a string and as both key and value of a one-member
// object. The object text is then parsed to confirm that the escape reverses to the same byte;
// byte 0 is carried as content of the one-character string.
TEST_F(SerializerTest, EscapesEveryByteInStringsAndKeys) {
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    auto c = static_cast<unsigned char>(b);
    Json::String s(1, static_cast<char>(c));
    std::string esc = expectedEscape(c);
    Value v(s);
    EXPECT_EQ("\"" + esc + "\"", write(v));
    Value o(ValueType::Object);
    o.referObject()->try_emplace(s, s);
    EXPECT_EQ("{\"" + esc + "\":\"" + esc + "\"}", write(o));
    // What is written reads back to the same byte.
    Value back;
    ASSERT_EQ(0, parseText(back, write(o)));
    // back[0] reaches the sole member by position, and begin()->first reads its key.
    EXPECT_EQ(str(s), str(back[0].getString()));
    EXPECT_EQ(str(s), str(back.getObject().begin()->first));
  }
}

// Records each callback call's copy of the output buffer. Optionally it drains the text into
// streamed. stopAt and stopWith make one chosen call return a chosen code.
struct ChunkLog {
  int calls = 0;
  int stopAt = 0;       // call number answering stopWith; 0 never
  int32_t stopWith = 0;
  std::vector<std::string> seen;
  std::string streamed;
  bool drain = false;
};

int32_t chunkCallback(Json::String& out, void* userData) {
  auto* log = static_cast<ChunkLog*>(userData);
  ++log->calls;
  log->seen.push_back(str(out));
  if (log->drain) {
    log->streamed += str(out);
    // Clearing after copying means the next call sees only newly written text, so streamed ends up
    // holding the whole document.
    out.clear();
  }
  if (log->calls == log->stopAt) return log->stopWith;
  return 0;
}

// For [1,[2]] there is one call per token, six in all, each seeing the buffer grown by that token.
// A comma is written together with the token that follows it.
TEST_F(SerializerTest, ChunkCallbacks) {
  Value v;
  ASSERT_EQ(0, parseText(v, "[1,[2]]"));
  ChunkLog log;
  Json::String out;
  EXPECT_EQ(0, v.serialize(out, &chunkCallback, &log));
  EXPECT_EQ(6, log.calls);
  EXPECT_EQ((std::vector<std::string>{"[", "[1", "[1,[", "[1,[2", "[1,[2]", "[1,[2]]"}), log.seen);

  // A draining callback turns the writer into a stream.
  Value doc;
  ASSERT_EQ(0, parseText(doc, R"({"a":[1,"x"],"b":{"c":null}})"));
  ChunkLog stream;
  stream.drain = true;
  Json::String buf;
  EXPECT_EQ(0, doc.serialize(buf, &chunkCallback, &stream));
  // Every chunk was drained, so buf ends empty and streamed matches a plain write.
  EXPECT_TRUE(buf.empty());
  EXPECT_EQ(R"({"a":[1,"x"],"b":{"c":null}})", stream.streamed);

  // The last callback's result is the answer.
  ChunkLog positive;
  // A positive code from the final call becomes serialize's return value instead of 0.
  positive.stopAt = 6;
  positive.stopWith = 9;
  Json::String out2;
  EXPECT_EQ(9, v.serialize(out2, &chunkCallback, &positive));
}

// A negative callback result ends writing at once and is returned. The buffer keeps what was
// written up to that call, after the "pre:" it already held, so serialize appends rather than
// replaces. Call 5 closes the inner array, call 6 opens the object, and call 8 is the final brace.
TEST_F(SerializerTest, ANegativeCallbackStopsWritingAndKeepsTheText) {
  Value v;
  ASSERT_EQ(0, parseText(v, R"([1,[2],{"k":"v"}])"));
  const struct {
    int stopAt;
    const char* kept;
  } cases[] = {{1, "["}, {2, "[1"}, {3, "[1,["}, {5, "[1,[2]"}, {6, "[1,[2],{"}, {8, R"([1,[2],{"k":"v"})"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stopAt);
    ChunkLog log;
    log.stopAt = c.stopAt;
    log.stopWith = -7;
    Json::String out(S("pre:"));
    EXPECT_EQ(-7, v.serialize(out, &chunkCallback, &log));
    EXPECT_EQ(c.stopAt, log.calls);
    EXPECT_EQ(std::string("pre:") + c.kept, str(out));
  }
}

// toString appends after ">" and writes strings raw, without quotes or escapes. It spells numbers
// as the writer does and names containers by type instead of writing their content.
TEST_F(SerializerTest, ToStringForms) {
  const struct {
    Value (*make)();
    const char* text;
  } cases[] = {
      {[] { return Value(); }, "null"},
      {[] { return Value(true); }, "true"},
      {[] { return Value(false); }, "false"},
      {[] { return Value(int64_t{-12}); }, "-12"},
      {[] { return Value(uint64_t{12}); }, "12"},
      {[] { return Value(2.0); }, "2"},
      {[] { return Value(1.5); }, "1.500000"},
      {[] { return Value(S("a\"b\n")); }, "a\"b\n"},
      {[] { return Value(ValueType::Array); }, "array"},
      {[] { return Value(ValueType::Object); }, "object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Value v = c.make();
    Json::String out(S(">"));
    EXPECT_EQ(0, v.toString(out));
    EXPECT_EQ(std::string(">") + c.text, str(out));
  }
}

// Answers every null access with the Value passed as user data.
const Value& nullCallback(ValueType, Value*, void* userData) { return *static_cast<Value*>(userData); }

// Writing walks the whole tree and points each child at its container. After the write, a subtree
// copied in with try_emplace reaches the outer object through getParent and getRoot. Writing also
// removes a null-access callback set on the root, so an absent key goes back to an empty string.
TEST_F(SerializerTest, WritingLinksEveryValueAndClearsTheRootCallback) {
  Value inner;
  ASSERT_EQ(0, parseText(inner, R"({"x":[1,{"y":2}]})"));
  Value outer(ValueType::Object);
  outer.referObject()->try_emplace(S("copied"), inner);
  Value& copied = *outer.referValue("copied");
  EXPECT_EQ(nullptr, copied.getParent());  // added by hand: no link yet
  write(outer);
  EXPECT_EQ(&outer, copied.getParent());
  EXPECT_EQ(&copied, copied["x"].getParent());
  EXPECT_EQ(&copied["x"], copied["x"][1].getParent());
  EXPECT_EQ(&outer, &copied["x"][1]["y"].getRoot());

  Value fallback(S("fallback"));
  ASSERT_EQ(0, outer.setNullAccessCallBack(&nullCallback, &fallback));
  EXPECT_EQ("fallback", str(outer["absent"].getString()));
  write(outer);
  EXPECT_EQ("", str(outer["absent"].getString()));
}

// Every budget runs out before the text with its 600-byte string is finished. serialize then
// returns kErrorNoMemory and leaves in out a prefix of the full text; find returning 0 also
// accepts an empty out.
TEST_F(SerializerTest, ExhaustionWhileWritingIsACode) {
  Value v;
  ASSERT_EQ(0, parseText(v, "{\"a\":[1,2,3],\"b\":\"" + std::string(600, 'x') + "\"}"));
  std::string full = write(v);
  for (long long budget : {0LL, 100LL, 200LL, 400LL, 800LL}) {
    SCOPED_TRACE(budget);
    Value fresh(v);  // no root parameters yet
    Json::String out;
    // The budget is set after the copy so only the write meets it, and it is lifted again before
    // the next copy and teardown.
    alloc.setBudget(budget);
    EXPECT_EQ(Json::kErrorNoMemory, fresh.serialize(out));
    alloc.setBudget(-1);
    EXPECT_EQ(0u, full.find(str(out)));  // what was written stays, a prefix
  }
}

}  // namespace
}  // namespace vyk::json_test
