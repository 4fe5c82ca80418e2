/*
 * Checks the JSON parser from several sides: a table of edge cases read from memory, numbers
 * compared bit for bit against the C library, parses into values that already hold data, errors
 * passed up from character providers and files, chunked file reads, memory exhaustion, truncated
 * and mutated input, and deep nesting on a small thread stack. Most tests read text through the
 * fixture helper parseText and compare the result with write. Tests that set up their own
 * allocator and file buffer size initialize and terminate the library around their values. They
 * use ParserFileTest, not the ParserTest fixture.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/data_root.h"
#include "json/json.h"
#include "platform/vyk_kernel.h"
#include "json_test_support.h"

namespace vyk::json_test {
namespace {

using Json::Value;
using Json::ValueType;

class ParserTest : public JsonTest {};

// Text, result, type and the value written back (empty: not checked).
struct ParseCase {
  std::string text;
  int32_t result;
  ValueType type;
  std::string written;
};

TEST_F(ParserTest, EdgeCases) {
  // A value may be followed by garbage ("{}xyz", "1 2") and a lone "-" reads as integer 0.
  // "18446744073709551616" is one above the UInteger maximum and so becomes Real, as does
  // "-9223372036854775808", while one above it stays Integer. Repeated keys merge: strings
  // concatenate, arrays append, objects merge, and any other pairing takes the later value.
  const ParseCase cases[] = {
      {"", Json::kErrorSyntax, ValueType::Null, ""},
      {" \t\r\n", Json::kErrorSyntax, ValueType::Null, ""},
      {"42", 0, ValueType::UInteger, "42"},
      {"-42", 0, ValueType::Integer, "-42"},
      {"4.2", 0, ValueType::Real, "4.200000"},
      {"4e2", 0, ValueType::Real, "400"},
      {"4E+2", 0, ValueType::Real, "400"},
      {"007", 0, ValueType::UInteger, "7"},
      {"18446744073709551615", 0, ValueType::UInteger, "18446744073709551615"},
      {"18446744073709551616", 0, ValueType::Real, "18446744073709551616"},
      {"-9223372036854775808", 0, ValueType::Real, "-9223372036854775808"},
      {"-9223372036854775807", 0, ValueType::Integer, "-9223372036854775807"},
      {"-", 0, ValueType::Integer, "0"},
      // Beyond the double range is refused; below it reads as zero.
      {"1e400", Json::kErrorSyntax, ValueType::Null, ""},
      {"[-1e400]", Json::kErrorSyntax, ValueType::Array, ""},
      {"1" + std::string(400, '0'), Json::kErrorSyntax, ValueType::Null, ""},
      {"1e-400", 0, ValueType::Real, "0"},
      {"[-,1]", 0, ValueType::Array, "[0,1]"},
      {R"("\/\b\f\n\r\t\"\\")", 0, ValueType::String, R"("\/\b\f\n\r\t\"\\")"},
      {R"("\x")", Json::kErrorSyntax, ValueType::String, ""},
      {R"("\ud83d\ude00")", 0, ValueType::String, "\"\xF0\x9F\x98\x80\""},
      {R"("\u00e9\u0041\u20AC")", 0, ValueType::String, "\"\xC3\xA9" "A\xE2\x82\xAC\""},
      {R"("\ude00")", Json::kErrorSyntax, ValueType::String, ""},
      {R"("\ud83dx")", Json::kErrorSyntax, ValueType::String, ""},
      {R"("\ud83d\u0041")", Json::kErrorSyntax, ValueType::String, ""},
      {R"("\u12G4")", Json::kErrorSyntax, ValueType::String, ""},
      {"\"a\tb\"", Json::kErrorSyntax, ValueType::String, ""},
      {"\"\xC3\xA9\"", 0, ValueType::String, "\"\xC3\xA9\""},
      {"[1,]", Json::kErrorSyntax, ValueType::Array, ""},
      {R"({"a":1,})", Json::kErrorSyntax, ValueType::Object, ""},
      {"[]", 0, ValueType::Array, "[]"},
      {"{}", 0, ValueType::Object, "{}"},
      {" [ 1 , [ ] , { } ] ", 0, ValueType::Array, "[1,[],{}]"},
      {"{}xyz", 0, ValueType::Object, "{}"},
      {"1 2", 0, ValueType::UInteger, "1"},
      {"\"open", Json::kErrorSyntax, ValueType::String, ""},
      {R"({"a":"x","a":"y"})", 0, ValueType::Object, R"({"a":"xy"})"},
      {R"({"a":1,"a":2})", 0, ValueType::Object, R"({"a":2})"},
      {R"({"a":[1],"a":[2]})", 0, ValueType::Object, R"({"a":[1,2]})"},
      {R"({"a":{"x":1},"a":{"y":2}})", 0, ValueType::Object, R"({"a":{"x":1,"y":2}})"},
      {R"({"a":"x","a":3})", 0, ValueType::Object, R"({"a":3})"},
      {"true", 0, ValueType::Boolean, "true"},
      {"false", 0, ValueType::Boolean, "false"},
      {"null", 0, ValueType::Null, "null"},
      {"tru", Json::kErrorSyntax, ValueType::Null, ""},
      {"nul", Json::kErrorSyntax, ValueType::Null, ""},
      {"+1", Json::kErrorSyntax, ValueType::Null, ""},
      {".5", Json::kErrorSyntax, ValueType::Null, ""},
      {"[1 2]", Json::kErrorSyntax, ValueType::Array, ""},
      {R"({"a" 1})", Json::kErrorSyntax, ValueType::Object, ""},
      {"{a:1}", Json::kErrorSyntax, ValueType::Object, ""},
      {R"("\u0000")", 0, ValueType::String, R"("\u0000")"},
  };
  // Result and type are checked for every case, failures included: "[-1e400]" leaves an Array
  // behind. Written text is compared only when the expected text is non-empty.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Value v;
    EXPECT_EQ(c.result, parseText(v, c.text));
    EXPECT_EQ(c.type, v.getType());
    if (!c.written.empty()) {
      EXPECT_EQ(c.written, write(v));
    }
  }
}

// Values that fall outside both integer types must come through getReal unchanged, and the lowest
// value that still fits stays an Integer.
TEST_F(ParserTest, NumbersKeepTheirValues) {
  Value v;
  ASSERT_EQ(0, parseText(v, "[18446744073709551616,-9223372036854775808,-0.25,1e-7,1e300]"));
  EXPECT_EQ(18446744073709551616.0, v[0].getReal());
  EXPECT_EQ(-9223372036854775808.0, v[1].getReal());
  EXPECT_EQ(-0.25, v[2].getReal());
  EXPECT_EQ(1e-7, v[3].getReal());
  EXPECT_EQ(1e300, v[4].getReal());
  ASSERT_EQ(0, parseText(v, "-9223372036854775807"));
  EXPECT_EQ(INT64_MIN + 1, v.getInteger());
}

// Every real reads as the nearest double, the C library's correctly rounded
// answer, bit for bit: edges of exact arithmetic by hand, then many
// generated decimals of every length and scale.
TEST_F(ParserTest, RealsReadAsTheirNearestDouble) {
  std::vector<std::string> texts = {
      "0.1", "-0.0", "0.0", "4.35", "1e22", "1e23", "-1e-22", "1e-23", "9007199254740992.0",
      "9007199254740993.0", "9007199254740993e-5", "123456789012345.6", "1234567890123456789.5",
      "0.30000000000000004", "1.7976931348623157e308", "2.2250738585072014e-308", "5e-324",
      "1e0005", "1e00005", "00.5", "1.e5", "7.0e-10", "3.", "1E+2", "1e-0"};
  // The fixed seed makes the 20000 generated texts the same on every run.
  std::mt19937_64 rng(36);
  for (int i = 0; i < 20000; ++i) {
    // Mantissas have 1 to 19 digits.
    const int digits = 1 + static_cast<int>(rng() % 19);
    std::string mantissa;
    for (int d = 0; d < digits; ++d) mantissa += static_cast<char>('0' + rng() % 10);
    // The point may go anywhere from before the first digit to after the last, so "123." can
    // occur. For point 0 a "0" is put in front of the point, turning "-.45" into "-0.45", because
    // ".5" is a syntax error.
    const size_t point = rng() % (mantissa.size() + 1);
    std::string text = (rng() % 2 ? "-" : "") + mantissa.substr(0, point) + "." + mantissa.substr(point);
    if (point == 0) text.insert(text.find('.'), "0");
    // Half of the texts get an exponent from -30 to 30.
    if (rng() % 2) text += "e" + std::to_string(static_cast<int>(rng() % 61) - 30);
    texts.push_back(text);
  }
  std::string doc = "[";
  // doc holds only "[" before the first element, so the comma goes in from the second element on.
  for (const std::string& t : texts) doc += (doc.size() > 1 ? "," : "") + t;
  doc += "]";
  Value v;
  ASSERT_EQ(0, parseText(v, doc));
  ASSERT_EQ(texts.size(), v.count());
  for (size_t i = 0; i < texts.size(); ++i) {
    ASSERT_EQ(ValueType::Real, v[i].getType()) << texts[i];
    // strtod gives the reference value. memcmp compares the bit patterns, so -0.0 read as 0.0
    // fails here even though the two compare equal as doubles.
    const double want = std::strtod(texts[i].c_str(), nullptr);
    const double got = v[i].getReal();
    ASSERT_EQ(0, std::memcmp(&want, &got, sizeof want)) << texts[i] << " read as " << got;
  }
}

// A parse into a filled value follows the same rules as repeated keys. When the types differ, the
// new value replaces the old ("[1]" then an object leaves only the object). Written objects list
// their keys in sorted order, not in the order they were read.
TEST_F(ParserTest, ParsingIntoAFilledValueAppendsAndMerges) {
  Value s(S("abc"));
  ASSERT_EQ(0, parseText(s, R"("def")"));
  EXPECT_EQ("abcdef", str(s.getString()));

  Value a;
  ASSERT_EQ(0, parseText(a, "[1,2]"));
  ASSERT_EQ(0, parseText(a, "[3]"));
  EXPECT_EQ("[1,2,3]", write(a));

  Value o;
  ASSERT_EQ(0, parseText(o, R"({"k":"v","n":1,"arr":[1]})"));
  ASSERT_EQ(0, parseText(o, R"({"k":"w","n":2,"arr":[2],"new":true})"));
  EXPECT_EQ(R"({"arr":[1,2],"k":"vw","n":2,"new":true})", write(o));

  Value changed;
  ASSERT_EQ(0, parseText(changed, "[1]"));
  ASSERT_EQ(0, parseText(changed, R"({"x":1})"));
  EXPECT_EQ(R"({"x":1})", write(changed));
}

// Each parsed child points to its container as parent, the top value has none, and getRoot from
// any depth reaches the top value.
TEST_F(ParserTest, ParentLinksAndRootAfterParse) {
  Value v;
  ASSERT_EQ(0, parseText(v, R"({"a":[{"b":1}]})"));
  EXPECT_EQ(nullptr, v.getParent());
  EXPECT_EQ(&v, v["a"].getParent());
  EXPECT_EQ(&v["a"], v["a"][0].getParent());
  EXPECT_EQ(&v, &v["a"][0]["b"].getRoot());
  EXPECT_EQ(0, v.setNullAccessCallBack(nullptr, nullptr));
}

// Gives one character per call and then '\0' for every call once the text runs out. The call
// numbered failOn answers -5 instead.
struct FailingProvider {
  std::string text;
  size_t pos = 0;
  int calls = 0;
  int failOn = 0;  // call number answering -5; 0 never
  static int32_t provide(char& c, void* userData) {
    auto* self = static_cast<FailingProvider*>(userData);
    ++self->calls;
    if (self->calls == self->failOn) return -5;
    c = self->pos < self->text.size() ? self->text[self->pos++] : '\0';
    return 0;
  }
};

// The third call fails, and a count of exactly 3 shows that the parser makes no further calls
// after the error.
TEST_F(ParserTest, AProviderErrorIsTheResult) {
  FailingProvider p;
  p.text = R"(["abc", 1])";
  p.failOn = 3;
  Value v;
  EXPECT_EQ(-5, Json::Parser::parse(v, &FailingProvider::provide, &p));
  EXPECT_EQ(3, p.calls);

  // A failure at any point surfaces unchanged.
  const std::string text = R"({"a":[1,"x\u0041",true,null,-2.5e3],"b":{}})";
  FailingProvider clean;
  clean.text = text;
  Value reference;
  ASSERT_EQ(0, Json::Parser::parse(reference, &FailingProvider::provide, &clean));
  // clean.calls counts every call a successful parse makes, including the one that reads the end
  // marker, so each of them is made to fail once.
  for (int n = 1; n <= clean.calls; ++n) {
    SCOPED_TRACE(n);
    FailingProvider q;
    q.text = text;
    q.failOn = n;
    Value w;
    EXPECT_EQ(-5, Json::Parser::parse(w, &FailingProvider::provide, &q));
  }
}

TEST_F(ParserTest, AFileParseEqualsTheMemoryParse) {
  test::TempRoot root;
  std::string text = "{\"list\":[";
  // Each of the 400 passes adds a number and a string, which gives the 800 list elements checked
  // below.
  for (int i = 0; i < 400; ++i) text += (i ? "," : "") + std::to_string(i * 7919) + ",\"s" + std::to_string(i) + "\"";
  text += "],\"tail\":\"\\u00e9\"}";
  ASSERT_GT(text.size(), 2000u);  // spans several 512-byte reads
  root.write("/user/test/doc.json", text);

  Value fromFile;
  ASSERT_EQ(0, Json::Parser::parse(fromFile, "/user/test/doc.json"));
  Value fromMemory;
  ASSERT_EQ(0, parseText(fromMemory, text));
  EXPECT_EQ(write(fromMemory), write(fromFile));
  EXPECT_EQ(800u, fromFile["list"].count());

  // A number that ends exactly at the end of the file.
  root.write("/user/test/number.json", "12345");
  Value n;
  ASSERT_EQ(0, Json::Parser::parse(n, "/user/test/number.json"));
  EXPECT_EQ(12345u, n.getUInteger());

  Value missing;
  EXPECT_EQ(Json::kErrorOpenFile, Json::Parser::parse(missing, "/user/test/absent.json"));
  EXPECT_EQ(ValueType::Null, missing.getType());

  // A read that fails is an error, not an end of file.
  Value folder;
  // The read error on a directory is returned as it is rather than ending the text early.
  EXPECT_EQ(VYK_KERNEL_ERROR_EISDIR, Json::Parser::parse(folder, "/user/test"));
}

// File chunks of any size may end inside a string, an escape or a number:
// the parse must equal the one from memory.
TEST(ParserFileTest, ChunkEdgesInsideTokensChangeNothing) {
  test::TempRoot root;
  std::string text = "{\"k\":[";
  for (int i = 0; i < 40; ++i)
    text += (i ? "," : "") + std::string("\"plain run then \\u00e9 and \\\" quote ") +
            std::to_string(i) + "\"," + std::to_string(i * 1234567) + ",-" +
            std::to_string(i) + ".0625e-3";
  text += "],\"end\":12345678901}";
  root.write("/user/doc.json", text);
  std::string expected;
  // Sizes of 1, 2, 3 and 7 put chunk edges inside strings, escapes and numbers, while 100000 reads
  // the whole file at once. Each size gets its own allocator and initialization.
  for (uint32_t chunk : {1u, 2u, 3u, 7u, 64u, 100000u}) {
    SCOPED_TRACE(chunk);
    CountingAllocator alloc;
    Json::InitParameter param;
    param.allocator = &alloc;
    param.fileReadBufferSize = chunk;
    Json::Initializer init;
    ASSERT_EQ(0, init.initialize(&param));
    {
      Value fromMemory;
      ASSERT_EQ(0, Json::Parser::parse(fromMemory, text.data(), text.size()));
      Value fromFile;
      ASSERT_EQ(0, Json::Parser::parse(fromFile, "/user/doc.json"));
      EXPECT_EQ(write(fromMemory), write(fromFile));
      // 40 passes of three elements give 120. The last one, index 119, is the real from i = 39:
      // "-39.0625e-3".
      EXPECT_EQ(120u, fromFile["k"].count());
      EXPECT_EQ(12345678901u, fromFile["end"].getUInteger());
      EXPECT_EQ(-39.0625e-3, fromFile["k"][119].getReal());
    }
    EXPECT_EQ(0, init.terminate());
  }
}

// initialize accepts a zero buffer size. Only the file parse refuses it.
TEST(ParserFileTest, ABufferSizeOfZeroIsRefused) {
  CountingAllocator alloc;
  Json::InitParameter param;
  param.allocator = &alloc;
  param.fileReadBufferSize = 0;
  Json::Initializer init;
  ASSERT_EQ(0, init.initialize(&param));
  test::TempRoot root;
  root.write("/user/x.json", "1");
  Value v;
  EXPECT_EQ(Json::kErrorBufferSize, Json::Parser::parse(v, "/user/x.json"));
  EXPECT_EQ(0, init.terminate());
}

TEST_F(ParserTest, ExhaustionClearsTheTarget) {
  std::string text = "{\"a\":[";
  for (int i = 0; i < 200; ++i) text += (i ? "," : "") + std::string("\"a string that does not fit inline\"");
  text += "]}";
  // Budgets from 0 up run out at different points of the parse. In every case the earlier heap
  // string must be gone and the target left Null.
  for (long long budget : {0LL, 100LL, 1000LL, 5000LL}) {
    SCOPED_TRACE(budget);
    Value v(S("previous content long enough to live on the heap"));
    alloc.setBudget(budget);
    EXPECT_EQ(Json::kErrorNoMemory, parseText(v, text));
    // The budget is reset before v is inspected, so the check itself runs free of the limit.
    alloc.setBudget(-1);
    EXPECT_EQ(ValueType::Null, v.getType());
  }
}

// Truncated and garbled texts fail cleanly, whole or cut at every length.
TEST_F(ParserTest, TruncatedAndGarbledInputFailsCleanly) {
  const char* bad[] = {
      "[1,2",          "{\"a\":1",      "{\"a\"",         "{\"a\":",       "\"abc",
      "\"\\u12",       "\"\\ud800\"",   "\"\\udc00\"",    "\"\\ud800\\n\"", "\"\x01\"",
      "\"a\nb\"",      "\"\\q\"",       "tru",            "fals",           "nulx",
      "+5",            "[1,]",          "{\"a\":1,}",     "[,1]",           "{,}",
      "{\"a\":1 \"b\"}", "]",           "}",              "[}",             "{]",
      "\"\\",          "{\"\\ud800\":1}", "\x80",         "[\"a\" \"b\"]",  "@",
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    Value v;
    EXPECT_EQ(Json::kErrorSyntax, parseText(v, text));
  }
  const std::string good = R"({"k":[1,-2,3.5e1,"s\"\\\u00e9\ud83d\ude00",true,false,null,{"n":{}}],"e":[]})";
  Value whole;
  ASSERT_EQ(0, parseText(whole, good));
  // Every proper prefix of good fails, including the empty one. good is an object that closes only
  // at its last byte, so none of its prefixes is a complete value.
  for (size_t len = 0; len < good.size(); ++len) {
    SCOPED_TRACE(len);
    Value v;
    EXPECT_EQ(Json::kErrorSyntax, parseText(v, good.substr(0, len)));
  }
}

// Returns -1 at the end of the text instead of giving a '\0' marker, so a parse through it may
// answer -1.
struct OneByteProvider {
  const std::string* text;
  size_t pos = 0;
  static int32_t provide(char& c, void* userData) {
    auto* self = static_cast<OneByteProvider*>(userData);
    if (self->pos >= self->text->size()) return -1;  // no end marker: a source that just stops
    c = (*self->text)[self->pos++];
    return 0;
  }
};

// Seeded mutation loop: random edits of valid documents through memory and
// a one-byte provider; every result is a code and no sanitizer fires.
TEST_F(ParserTest, MutatedInputNeverCrashes) {
  const std::string seeds[] = {
      R"({"a":[1,2,{"b":"c\u00e9\ud83d\ude00"}],"d":-1.5e-3,"e":true,"f":null})",
      R"([[[[[]]]],{"x":{"y":{"z":[18446744073709551616,-9223372036854775808]}}}])",
      R"("escapes \" \\ \/ \b \f \n \r \t \u0000 \u001f")",
  };
  // The alphabet mixes structure characters, escape and hex letters, digits, keyword letters,
  // whitespace, and control and high bytes. sizeof - 1 leaves out the terminating NUL.
  const char alphabet[] = "{}[]\",:\\u0123456789abcdefABCDEF-+.eEtrunlsf \t\n\x01\x7f\x80\xff";
  std::mt19937 rng(20261214);
  for (int round = 0; round < 4000; ++round) {
    std::string text = seeds[rng() % 3];
    int edits = 1 + static_cast<int>(rng() % 6);
    for (int e = 0; e < edits && !text.empty(); ++e) {
      size_t at = rng() % text.size();
      char ch = alphabet[rng() % (sizeof(alphabet) - 1)];
      // Each edit replaces, inserts or deletes one byte, or cuts the text at that position.
      switch (rng() % 4) {
        case 0: text[at] = ch; break;
        case 1: text.insert(at, 1, ch); break;
        case 2: text.erase(at, 1); break;
        default: text.resize(at); break;
      }
    }
    Value a;
    int32_t r = parseText(a, text);
    EXPECT_TRUE(r == 0 || r == Json::kErrorSyntax) << text;
    Value b;
    OneByteProvider p{&text};
    int32_t rb = Json::Parser::parse(b, &OneByteProvider::provide, &p);
    EXPECT_TRUE(rb == 0 || rb == Json::kErrorSyntax || rb == -1) << text;
    Json::String out;
    // Non-finite reals are written as "%f" words, which do not parse back.
    if (r == 0 && a.serialize(out) == 0 && str(out).find("inf") == std::string::npos &&
        str(out).find("nan") == std::string::npos) {
      Value again;
      EXPECT_EQ(0, Json::Parser::parse(again, out.data(), out.size())) << text;
      EXPECT_EQ(str(out), write(again));
    }
  }
}

// resultAtLimit starts at 1, so it reads 0 only if the parse at the limit ran and succeeded.
struct DeepParse {
  const std::string* text = nullptr;
  int32_t result = 1;
  int32_t resultAtLimit = 1;
  std::string atLimit;
};

// Everything here runs on the small stack: the hostile parse, a parse of kMaxDepth nested arrays,
// a copy and a serialize of that tree, and the destructors of all three values on return.
void* deepParseThread(void* arg) {
  auto* job = static_cast<DeepParse*>(arg);
  Value v;
  job->result = Json::Parser::parse(v, job->text->data(), job->text->size());
  std::string limit(Json::Parser::kMaxDepth, '[');
  limit += std::string(Json::Parser::kMaxDepth, ']');
  Value w;
  job->resultAtLimit = Json::Parser::parse(w, limit.data(), limit.size());
  Value copy(w);
  Json::String out;
  if (copy.serialize(out) == 0) job->atLimit = str(out);
  return nullptr;
}

// 100,000 nested brackets on a 16 KiB stack, the smallest any thread of the
// daemon asks for: the nesting limit answers, the stack holds; a tree at
// the limit is copied, written and freed there too.
TEST_F(ParserTest, HostileNestingIsRefusedOnASmallStack) {
  // Each unit is repeated 100000 times and never closed. Arrays, objects and a mix of both must
  // each stop at the nesting limit.
  for (const char* unit : {"[", "{\"k\":", "[{\"a\":["}) {
    SCOPED_TRACE(unit);
    std::string text;
    for (int i = 0; i < 100000; ++i) text += unit;
    DeepParse job;
    job.text = &text;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 16 * 1024);
    pthread_t thread;
    ASSERT_EQ(0, pthread_create(&thread, &attr, &deepParseThread, &job));
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(Json::kErrorSyntax, job.result);
    EXPECT_EQ(0, job.resultAtLimit);
    // The limit text is kMaxDepth '[' followed by kMaxDepth ']', so the written copy must have
    // exactly 2 * kMaxDepth bytes with no level lost.
    EXPECT_EQ(2 * Json::Parser::kMaxDepth, job.atLimit.size());
  }
}

}  // namespace
}  // namespace vyk::json_test
