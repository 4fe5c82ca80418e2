// The small XML reader: one table of documents and the events they give,
// each fed whole, one byte per call and cut once at every position (the
// events must not change); characters and entities cut by a chunk's end;
// callbacks that stop the parse; the definition's limits; and the three
// character functions with their buffer and input checks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ozm/libsrc/ozm_common/ozmext/xml/ozm_xml.h"

namespace {

// Reinterprets an unsigned code with its top bit set as the negative int32_t the parser returns,
// so constants such as kNull compare equal to real answers.
constexpr int32_t code(uint32_t c) { return static_cast<int32_t>(c); }
const int32_t kNull = code(0x80550601);
const int32_t kShort = code(0x80550602);
const int32_t kBadChar = code(0x80550608);

// Definition appends this after each level's rows, closing that level's list.
const VykOzmXmlTag kEnd = {"", 0};

// Collects every callback as one string, so a whole parse can be compared with a case's expected
// list; stopAt and stopCode make one chosen event answer a nonzero code.
struct Recorder {
  std::vector<std::string> events;
  int32_t stopAt = -1;  // event index answered with stopCode
  // Returned only for the event at index stopAt; every other event answers 0, which lets the parse
  // go on.
  int32_t stopCode = 0;
};

// Formats each event as "event Llevel Rrow" plus the first text, e.g. attribute x='1' on the top
// level's first row gives "4 L0 R0 x=1"; the second text is shown only for event 4.
int32_t record(VykOzmXmlParseContext*, int32_t event, int32_t level, int32_t row, const char* t1,
               const char* t2, void* arg) {
  auto* r = static_cast<Recorder*>(arg);
  std::string e = std::to_string(event) + " L" + std::to_string(level) + " R" + std::to_string(row);
  if (t1 != nullptr) e += std::string(" ") + t1;
  if (t2 != nullptr && event == 4) e += std::string("=") + t2;
  // For event 3 the two text pointers must be the same, so any expected text event without "
  // (texts differ)" also checks that.
  if (event == 3 && t1 != t2) e += " (texts differ)";
  r->events.push_back(e);
  // The event just pushed has index size - 1, so stopAt 0 stops at the first event; the default -1
  // never matches.
  if (int32_t(r->events.size()) - 1 == r->stopAt) return r->stopCode;
  return 0;
}

// Owns the storage a VykOzmXmlDef points into: rows holds each level's tags, levels holds a
// pointer to each row array, and def points at levels.
struct Definition {
  std::vector<std::vector<VykOzmXmlTag>> rows;
  std::vector<const VykOzmXmlTag*> levels;
  VykOzmXmlDef def{};
  explicit Definition(std::vector<std::vector<VykOzmXmlTag>> r) : rows(std::move(r)) {
    for (auto& level : rows) {
      // kEnd is pushed before data() is taken, because push_back may reallocate and move the
      // array.
      level.push_back(kEnd);
      levels.push_back(level.data());
    }
    // Set only after the loop, since levels.data() can move while levels grows.
    def = {levels.data(), int32_t(levels.size())};
  }
};

// Feeds `doc` in pieces ending at `cuts` (and the end): the events, with
// the answers of the calls.
std::vector<std::string> parse(const Definition& d, const std::string& doc,
                               const std::vector<size_t>& cuts, std::vector<int32_t>* answers = nullptr) {
  Recorder rec;
  VykOzmXmlParseContext ctx;
  // EXPECT rather than ASSERT, because ASSERT cannot return from a function that returns a vector.
  EXPECT_EQ(vykOzmXmlParseInit(&ctx, &d.def, record, &rec), 0);
  size_t at = 0;
  // The document's end is added as the last cut, so the final piece is always fed; cuts {9, 14,
  // 17} on a 19-byte document give pieces [0,9), [9,14), [14,17) and [17,19).
  std::vector<size_t> ends = cuts;
  ends.push_back(doc.size());
  for (size_t end : ends) {
    // Each piece in a buffer of its own size, so ASan sees over-reads.
    std::vector<char> piece(doc.begin() + long(at), doc.begin() + long(end));
    // Every piece goes to the same context, so a character or entity cut by one piece must be
    // finished from the next.
    int32_t r = vykOzmXmlParse(&ctx, piece.data(), int64_t(piece.size()));
    if (answers != nullptr) answers->push_back(r);
    // Any answer other than a non-negative one or kShort fails, and is printed in hex.
    EXPECT_TRUE(r >= 0 || r == kShort) << std::hex << r;
    at = end;
  }
  return rec.events;
}

struct DocCase {
  const char* name;
  std::vector<std::vector<VykOzmXmlTag>> def;
  std::string doc;
  std::vector<std::string> events;
};

// Expected events use record's format: event 1 starts a listed tag, 4 is an attribute, 3 is text,
// 2 ends; R is the matching row's index in its level, so "version" as the second row gives R1.
std::vector<DocCase> docCases() {
  return {
      {"attributes in both quotes and text with an entity",
       {{{"a", 1}}},
       "<a x='1' y=\"2\">hi &amp; bye</a>",
       {"1 L0 R0 a", "4 L0 R0 x=1", "4 L0 R0 y=2", "3 L0 R0 hi & bye"}},
      {"a capitalised tag matches a lower-case row",
       {{{"other", 0}, {"version", 1}}},
       "<VERSION>01.02</Version>",
       {"1 L0 R1 VERSION", "3 L0 R1 01.02"}},
      {"an empty-element tag ends at once", {{{"b", 0}}}, "<b/><b />", {"1 L0 R0 b", "2 L0 R0", "1 L0 R0 b", "2 L0 R0"}},
      {"an empty-element tag with text flag has an empty text",
       {{{"b", 1}}},
       "<b k=\"v\"/>",
       {"1 L0 R0 b", "4 L0 R0 k=v", "3 L0 R0 "}},
      {"an unlisted element around a listed one",
       {{{"a", 1}}, {{"z", 0}}},
       "<c><a>t</a></c>",
       {"1 L0 R0 a", "3 L0 R0 t"}},
      {"a quoted value keeps its space, an unquoted one stops there",
       {{{"a", 0}}},
       "<a x=\"p q\" y=p q/>",
       {"1 L0 R0 a", "4 L0 R0 x=p q", "4 L0 R0 y=p", "4 L0 R0 q=", "2 L0 R0"}},
      {"an attribute without '=' has an empty value", {{{"a", 0}}}, "<a k>", {"1 L0 R0 a", "4 L0 R0 k="}},
      {"a level whose first row is empty expects nothing",
       {{{"a", 0}}, {}},
       "<a><b/><b>x</b></a>",
       {"1 L0 R0 a", "2 L0 R0"}},
      {"nested levels, declaration and comment skipped",
       {{{"r", 0}}, {{"v", 1}}},
       "<?xml version=\"1.0\"?><!-- note --><r>\n <v n=\"1\">x</v>\n <v>y</v>\n</r>",
       {"1 L0 R0 r", "1 L1 R0 v", "4 L1 R0 n=1", "3 L1 R0 x", "1 L1 R0 v", "3 L1 R0 y", "2 L0 R0"}},
      {"multi-byte characters and every entity",
       {{{"t", 1}}},
       "<t>\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80 &lt;&gt;&apos;&quot;&amp;</t>",
       {"1 L0 R0 t", "3 L0 R0 \xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80 <>'\"&"}},
      {"a malformed sequence is taken byte by byte, an unknown entity as '&'",
       {{{"t", 1}}},
       "<t>\xf0" "AAA &x; &am</t>",
       {"1 L0 R0 t", "3 L0 R0 \xf0" "AAA &x; &am"}},
      {"text over 255 bytes keeps 255 and is not read as a tag",
       {{{"t", 1}, {"u", 0}}},
       "<t>" + std::string(300, 'x') + "u/></t><u/>",
       {"1 L0 R0 t", "3 L0 R0 " + std::string(255, 'x'), "1 L0 R1 u", "2 L0 R1"}},
      {"elements inside comments are not reported",
       {{{"a", 0}}},
       "<!-- <a/> --><a/><!--<a x='1'>--><!-- a > b, - -- <a/> ---><a/><!----><a/>",
       {"1 L0 R0 a", "2 L0 R0", "1 L0 R0 a", "2 L0 R0", "1 L0 R0 a", "2 L0 R0"}},
      {"elements inside character-data sections are not reported",
       {{{"r", 0}}, {{"v", 1}}},
       "<r><![CDATA[<v>x</v>]]><v>y</v><![CDATA[ ]> ] ]] > <v n='1'/> ]]]><v>z</v><![CDATA[]]></r>",
       {"1 L0 R0 r", "1 L1 R0 v", "3 L1 R0 y", "1 L1 R0 v", "3 L1 R0 z", "2 L0 R0"}},
      {"a wrong end tag closes nothing",
       {{{"a", 0}}, {{"b", 1}}},
       "<a><b>1</c></b></a>",
       {"1 L0 R0 a", "1 L1 R0 b", "3 L1 R0 ", "2 L0 R0"}},
  };
}

// Each case must give exactly the same events whole, one byte per call, and split once at every
// inner position.
TEST(XmlParse, EventsWholeByteByByteAndCutAnywhere) {
  for (const DocCase& c : docCases()) {
    SCOPED_TRACE(c.name);
    // One Definition serves all of a case's parses, since parse only reads it.
    Definition d(c.def);
    EXPECT_EQ(parse(d, c.doc, {}), c.events);
    std::vector<size_t> every;
    // Cuts at 1 to size - 1 make size one-byte pieces; 0 and size are left out because they would
    // make empty pieces.
    for (size_t i = 1; i < c.doc.size(); ++i) every.push_back(i);
    EXPECT_EQ(parse(d, c.doc, every), c.events) << "one byte per call";
    for (size_t cut = 1; cut < c.doc.size(); ++cut) {
      // ASSERT ends the test at the first cut position whose events differ.
      ASSERT_EQ(parse(d, c.doc, {cut}), c.events) << "cut at " << cut;
    }
  }
}

TEST(XmlParse, ACallEndingInsideACharacterAnswersIncomplete) {
  Definition d({{{"a", 1}}});
  // 19 bytes: "<a>" 3, "hi " 3, "&amp;" 5, a space, the three euro bytes at 12 to 14, "</a>" 4.
  const std::string doc = "<a>hi &amp; \xe2\x82\xac</a>";
  std::vector<int32_t> answers;
  // Cut after "&am" and inside the euro sign.
  auto events = parse(d, doc, {9, 14, 17}, &answers);
  // [0,9) ends after "&am" and [9,14) after two of the euro's three bytes, so both answer kShort;
  // [14,17) and [17,19) complete the document and answer 0.
  EXPECT_EQ(answers, (std::vector<int32_t>{kShort, kShort, 0, 0}));
  // The text still has the decoded '&' and all three euro bytes, so no byte held back by a kShort
  // answer was lost.
  EXPECT_EQ(events.back(), "3 L0 R0 hi & \xe2\x82\xac");
}

TEST(XmlParse, ANegativeCallbackStopsTheParse) {
  Definition d({{{"a", 1}, {"b", 0}}});
  // Indices 0, 1 and 2 are the start of a, its attribute k and its text t.
  for (int32_t stopAt : {0, 1, 2}) {
    Recorder rec;
    rec.stopAt = stopAt;
    rec.stopCode = code(0x80001234);
    VykOzmXmlParseContext ctx;
    ASSERT_EQ(vykOzmXmlParseInit(&ctx, &d.def, record, &rec), 0);
    const std::string doc = "<a k='v'>t</a><b/>";
    // The parse returns the callback's negative code itself.
    EXPECT_EQ(vykOzmXmlParse(&ctx, doc.data(), int64_t(doc.size())), code(0x80001234));
    // Exactly stopAt + 1 events: nothing after the stopping one, so <b/> is never reported.
    EXPECT_EQ(rec.events.size(), size_t(stopAt + 1));
  }
  // A positive answer of the chunk's last step comes back.
  Recorder rec;
  rec.stopAt = 1;
  rec.stopCode = 7;
  VykOzmXmlParseContext ctx;
  ASSERT_EQ(vykOzmXmlParseInit(&ctx, &d.def, record, &rec), 0);
  // "<b/>" gives a start event (index 0) and an end event (index 1); the end is the chunk's last
  // step and its answer 7 is returned.
  EXPECT_EQ(vykOzmXmlParse(&ctx, "<b/>", 4), 7);
}

TEST(XmlParse, InitAndFeedRefuseBadArguments) {
  std::vector<VykOzmXmlTag> level = {{"a", 0}, kEnd};
  // Seven pointers to one level, enough to build both a six- and a seven-level definition.
  const VykOzmXmlTag* levels[7] = {level.data(), level.data(), level.data(), level.data(),
                                   level.data(), level.data(), level.data()};
  Recorder rec;
  VykOzmXmlParseContext ctx;
  // Six levels are accepted, seven refused, and a null level array refused.
  const VykOzmXmlDef six = {levels, 6}, seven = {levels, 7}, noLevels = {nullptr, 1};
  EXPECT_EQ(vykOzmXmlParseInit(nullptr, &six, record, &rec), kNull);
  EXPECT_EQ(vykOzmXmlParseInit(&ctx, &seven, record, &rec), kNull);
  EXPECT_EQ(vykOzmXmlParse(&ctx, "<a/>", 4), kNull) << "a refused context stays unusable";
  EXPECT_EQ(vykOzmXmlParseInit(&ctx, &noLevels, record, &rec), kNull);
  EXPECT_EQ(vykOzmXmlParseInit(&ctx, nullptr, record, &rec), kNull);
  EXPECT_EQ(vykOzmXmlParseInit(&ctx, &six, nullptr, &rec), kNull);
  ASSERT_EQ(vykOzmXmlParseInit(&ctx, &six, record, &rec), 0);
  // Six nested levels are reported, a seventh is not.
  const std::string doc = "<a><a><a><a><a><a><a/></a></a></a></a></a></a>";
  // A zero or negative length answers 0 and reports nothing.
  EXPECT_EQ(vykOzmXmlParse(&ctx, doc.data(), 0), 0);
  EXPECT_EQ(vykOzmXmlParse(&ctx, doc.data(), -5), 0);
  EXPECT_TRUE(rec.events.empty());
  EXPECT_GE(vykOzmXmlParse(&ctx, doc.data(), int64_t(doc.size())), 0);
  // Start and end for each of the six reported levels; the seventh, innermost <a/> adds none.
  EXPECT_EQ(rec.events.size(), 12u);
  // Null data with a nonzero length is refused even on a ready context.
  EXPECT_EQ(vykOzmXmlParse(&ctx, nullptr, 4), kNull);
}

TEST(XmlParse, ContextsOnTwoThreads) {
  Definition d({{{"r", 0}}, {{"v", 1}}});
  std::string doc = "<r>";
  for (int i = 0; i < 200; ++i) doc += "<v n='" + std::to_string(i) + "'>t&amp;" + std::to_string(i) + "</v>";
  doc += "</r>";
  const auto whole = parse(d, doc, {});
  std::vector<std::string> other;
  // Both threads share only the read-only Definition and document; each parse has its own context
  // and Recorder, and the cuts differ on each thread.
  std::thread t([&] { other = parse(d, doc, {1, 2, 3, 100, 1000}); });
  const auto mine = parse(d, doc, {7, 70, 700});
  t.join();
  EXPECT_EQ(mine, whole);
  EXPECT_EQ(other, whole);
  // Start and end of r, plus start, attribute and text for each of the 200 v elements; v has the
  // text flag and gets no end event, as in the nested case.
  EXPECT_EQ(whole.size(), 2u + 3 * 200);
}

// -- characters --------------------------------------------------------------

struct CharCase {
  std::string in;
  int32_t result;
  std::string out;
  // Input bytes used, checked even on kShort answers.
  size_t consumed;
  size_t outLength;
};

TEST(XmlChar, GetOneChar) {
  // "\xf0" "AAA" is split because a hex escape would otherwise swallow the following hex digits
  // 'A'.
  const CharCase cases[] = {
      {"\xf0" "AAA", 0, "\xf0", 1, 1},
      {"abc", 0, "a", 1, 1},
      {"&lt;x", 0, "<", 4, 1},
      {"&gt;", 0, ">", 4, 1},
      {"&amp;", 0, "&", 5, 1},
      {"&apos;", 0, "'", 6, 1},
      {"&quot;x", 0, "\"", 6, 1},
      {"&nbsp;", 0, "&", 1, 1},
      {"&am", kShort, "", 4, 1},
      {"&amp", kShort, "", 5, 1},
      {"&apos", kShort, "", 6, 1},
      {"\xc3\xa9", 0, "\xc3\xa9", 2, 2},
      {"\xe2\x82\xac!", 0, "\xe2\x82\xac", 3, 3},
      {"\xf0\x9f\x98\x80", 0, "\xf0\x9f\x98\x80", 4, 4},
      {"\xe2\x82", kShort, "", 3, 0},
      {"\xf0\x9f", kShort, "", 4, 0},
      {"\xc3(", 0, "\xc3", 1, 1},
      {"\x80", 0, "\x80", 1, 1},
      {"\xf8\x80\x80\x80", 0, "\xf8", 1, 1},
  };
  for (const CharCase& c : cases) {
    SCOPED_TRACE(c.in);
    std::vector<char> in(c.in.begin(), c.in.end());
    // out is zeroed and n and used are preset to 99, so each case shows both outputs were written.
    char out[8] = {};
    size_t n = 99, used = 99;
    EXPECT_EQ(vykOzmUtilXmlGetOneChar(out, sizeof out, in.data(), in.size(), &n, &used), c.result);
    EXPECT_EQ(used, c.consumed);
    EXPECT_EQ(n, c.outLength);
    // The output bytes are compared only when the character was accepted.
    if (c.result == 0) {
      EXPECT_EQ(std::string(out, n), c.out);
    }
  }
  char out[4];
  size_t n = 0, used = 0;
  // The euro sign needs 3 bytes and the capacity is 2.
  EXPECT_EQ(vykOzmUtilXmlGetOneChar(out, 2, "\xe2\x82\xac", 3, &n, &used), kShort) << "capacity";
  // A null output with capacity 0 only measures: it answers 0 and sets n to the 3 bytes needed.
  EXPECT_EQ(vykOzmUtilXmlGetOneChar(nullptr, 0, "\xe2\x82\xac", 3, &n, &used), 0) << "measure";
  EXPECT_EQ(n, 3u);
  // Null input, zero input length and a null length pointer are each refused with kNull.
  EXPECT_EQ(vykOzmUtilXmlGetOneChar(out, 4, nullptr, 3, &n, &used), kNull);
  EXPECT_EQ(vykOzmUtilXmlGetOneChar(out, 4, "a", 0, &n, &used), kNull);
  EXPECT_EQ(vykOzmUtilXmlGetOneChar(nullptr, 4, "a", 1, nullptr, &used), kNull);
}

struct ConvertCase {
  std::string in;
  size_t capacity;
  int32_t result;
  std::string out;
};

TEST(XmlChar, Escape) {
  // "a&lt;b" is 6 bytes, so capacity 7 holds it with its terminator while 6 and 5 are refused;
  // control bytes other than tab, newline and carriage return, and broken multi-byte sequences,
  // answer kBadChar.
  const ConvertCase cases[] = {
      {"a<b", 7, 0, "a&lt;b"},
      {"a<b", 6, kShort, ""},
      {"a<b", 5, kShort, ""},
      {"&\"'>", 100, 0, "&amp;&quot;&apos;&gt;"},
      {"t\ta\nb\rc", 100, 0, "t\ta\nb\rc"},
      {"\xc3\xa9\xe2\x82\xac", 100, 0, "\xc3\xa9\xe2\x82\xac"},
      {"a\x01", 100, kBadChar, ""},
      {"a\x7f", 100, kBadChar, ""},
      {std::string("a\0b", 3), 100, kBadChar, ""},
      {"\xe2\x82", 100, kBadChar, ""},
      {"\xe2(x", 100, kBadChar, ""},
      {"\xff", 100, kBadChar, ""},
  };
  for (const ConvertCase& c : cases) {
    SCOPED_TRACE(c.in);
    std::vector<char> in(c.in.begin(), c.in.end());
    // Filled with 'Z' so a missing terminator shows up when out.data() is read as a C string.
    std::vector<char> out(c.capacity, 'Z');
    size_t size = 0;
    EXPECT_EQ(vykOzmUtilXmlEscape(out.data(), out.size(), in.data(), in.size(), &size), c.result);
    if (c.result != 0) continue;
    // size counts the terminator: "a&lt;b" gives 7.
    EXPECT_EQ(size, c.out.size() + 1);
    EXPECT_EQ(std::string(out.data()), c.out);
    size_t measured = 0;
    // Measuring with a null output must give the same size as the real conversion.
    EXPECT_EQ(vykOzmUtilXmlEscape(nullptr, 0, in.data(), in.size(), &measured), 0);
    EXPECT_EQ(measured, size);
  }
  char out[8];
  size_t size = 0;
  // Null input, zero length and a null size pointer answer kNull.
  EXPECT_EQ(vykOzmUtilXmlEscape(out, 8, nullptr, 1, &size), kNull);
  EXPECT_EQ(vykOzmUtilXmlEscape(out, 8, "a", 0, &size), kNull);
  EXPECT_EQ(vykOzmUtilXmlEscape(nullptr, 8, "a", 1, nullptr), kNull);
}

TEST(XmlChar, Unescape) {
  // Unknown entities, a bare '&' and an unterminated "&amp" are copied as they are; "a<b" needs
  // capacity 4 for its terminator, so 3 is refused, as is "abc" in 3.
  const ConvertCase cases[] = {
      {"a&lt;b&gt;&amp;&apos;&quot;", 100, 0, "a<b>&'\""},
      {"&x; & &amp", 100, 0, "&x; & &amp"},
      {"a&lt;b", 4, 0, "a<b"},
      {"a&lt;b", 3, kShort, ""},
      {"abc", 3, kShort, ""},
  };
  for (const ConvertCase& c : cases) {
    SCOPED_TRACE(c.in);
    std::vector<char> in(c.in.begin(), c.in.end());
    std::vector<char> out(c.capacity, 'Z');
    size_t size = 0;
    EXPECT_EQ(vykOzmUtilXmlUnescape(out.data(), out.size(), in.data(), in.size(), &size), c.result);
    if (c.result != 0) continue;
    EXPECT_EQ(size, c.out.size() + 1);
    EXPECT_EQ(std::string(out.data()), c.out);
  }
  // An entity cut by the given length is not decoded.
  size_t size = 0;
  char out[16];
  // Length 3 leaves out the ';', so "&lt" is copied literally.
  EXPECT_EQ(vykOzmUtilXmlUnescape(out, sizeof out, "&lt;", 3, &size), 0);
  EXPECT_EQ(std::string(out), "&lt");
  // Zero input length is refused even with a null output.
  EXPECT_EQ(vykOzmUtilXmlUnescape(nullptr, 0, "&lt;", 0, &size), kNull);
}

}  // namespace
