/*
 * Tests the streaming parser and its UTF-8 helpers. feed drives one parser over a document in
 * chunks whose sizes come from a callback, records what an EventLog receives, and returns the last
 * Parse result; whole, chunked and randomChunks are three chunking policies built on it. Tables of
 * good and bad documents fix the exact trace or error code. Further tests require the same verdict
 * and trace under any chunking, and cover handler stops, saved and resumed contexts, deep nesting,
 * megabyte tokens and random damage. The last test calls the character-reference, number, UTF-8
 * and name helpers directly.
 */
#include "xml/xml_parser.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "xml/alloc_hooks.h"
#include "xml/utf8_utils.h"
#include "xml_test_util.h"

namespace {

using xmltest::EventLog;
using xmltest::hex;
using xmltest::joined;

// skip drops ignorable white space, resolve replaces references in content and resolveAttr in
// attribute values. The defaults skip space and resolve nothing.
struct Flags {
  bool skip = true;
  bool resolve = false;
  bool resolveAttr = false;
};

// events is the log's raw list. Callers apply joined where the trace must not depend on where the
// chunks ended.
struct Outcome {
  kQVeResult result = 0;
  std::vector<std::string> events;
};

// The engine needs its memory manager for the length of each test.
class XmlParser : public ::testing::Test {
 protected:
  // The instance count only needs to be non-negative here. Each test pairs it with the decrement
  // in TearDown.
  void SetUp() override { ASSERT_GE(vyk::kQVe::IncrementInstanceCount(), 0); }
  void TearDown() override { vyk::kQVe::DecrementInstanceCount(); }
};

// Feeds doc in chunks whose sizes come from next() (0 = the rest).
template <typename NextSize>
Outcome feed(const std::string& doc, Flags f, NextSize next, int32_t stopAt = 0) {
  kQVeXMLParser p;
  EXPECT_EQ(p.Initialize(), 0);
  p.SkipIgnorableWhiteSpace(f.skip);
  p.SetResolveEntity(f.resolve);
  p.SetResolveAttributeEntity(f.resolveAttr);
  EventLog log;
  log.stopAt = stopAt;
  p.SetProcessor(&log);
  Outcome run;
  size_t at = 0;
  // do-while makes even an empty document get one Parse call, with length 0 and last set to true.
  do {
    size_t n = next();
    // A size of 0, or one reaching past the end, takes whatever remains. For a 10-byte document
    // and size 4 the chunks are 4, 4 and 2.
    if (n == 0 || at + n > doc.size()) n = doc.size() - at;
    // last is true only for the chunk that ends at the document's end, which tells Parse that no
    // more input follows.
    const bool last = at + n == doc.size();
    run.result = p.Parse(doc.data() + at, static_cast<uint32_t>(n), last);
    at += n;
    // Only kMoreData keeps the loop going. Success, an error or a handler stop ends it with that
    // result.
    if (run.result != kQVeCode::kMoreData) break;
  } while (at < doc.size());
  p.Destroy();
  run.events = log.events;
  return run;
}

Outcome whole(const std::string& doc, Flags f = {}, int32_t stopAt = 0) {
  return feed(doc, f, [] { return size_t{0}; }, stopAt);
}

Outcome chunked(const std::string& doc, size_t size, Flags f = {}) {
  return feed(doc, f, [size] { return size; });
}

Outcome randomChunks(const std::string& doc, uint32_t seed, Flags f = {}) {
  std::mt19937 rng(seed);
  // Sizes from 1 to 7 come from a seeded generator, so each seed gives the same chunking on every
  // run.
  return feed(doc, f, [&rng] { return size_t{1} + rng() % 7; });
}

std::string join(const std::vector<std::string>& v) {
  std::string s;
  // Events are joined with '|' and no leading separator, matching the trace strings in the tables.
  for (const auto& e : v) s += (s.empty() ? "" : "|") + e;
  return s;
}

struct Case {
  const char* name;
  std::string input;
  Flags flags;
  kQVeResult result;
  std::string events;  // for good documents: the whole trace, '|' between events
};

// Brace order follows Flags (skip, resolve, resolveAttr); kKeepSpace turns skipping off and
// resolves nothing.
const Flags kResolve{true, true, false};
const Flags kResolveAttr{true, true, true};
const Flags kKeepSpace{false, false, false};

// A start tag with n attributes a0="0" .. and its start event's text.
std::string manyAttributes(int n) {
  std::string s = "<e";
  // For n = 2 this builds <e a0="0" a1="1"/>, and manyAttributesEvent(2) gives SE e a0=0 a1=1.
  for (int i = 0; i < n; ++i) s += " a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
  return s + "/>";
}

std::string manyAttributesEvent(int n) {
  std::string s = "SE e";
  for (int i = 0; i < n; ++i) s += " a" + std::to_string(i) + "=" + std::to_string(i);
  return s;
}

std::vector<Case> goodCases() {
  // In traces, SD and ED bracket the document, SE and EE elements, CH text, FE a failure, and EN
  // an entity. By these cases SK11 is a comment, SK7 a PI, SK9 CDATA and SK5 a doctype, each
  // carrying the text after its opening. Undeclared entities pass through as EN5 when content is
  // resolved.
  return {
      {"sixteen attributes", manyAttributes(16), {}, 0, "SD|" + manyAttributesEvent(16) + "|EE e|ED"},
      {"forty attributes", manyAttributes(40), {}, 0, "SD|" + manyAttributesEvent(40) + "|EE e|ED"},
      {"nested text and empty element", "<a>1<b/>2</a>", {}, 0, "SD|SE a|CH 1|SE b|EE b|CH 2|EE a|ED"},
      {"both quote styles", "<e x=\"1\" y='2'/>", {}, 0, "SD|SE e x=1 y=2|EE e|ED"},
      {"other quote and < inside values", "<e x=\"it's <\" y='say \"hi\"'/>", {}, 0,
       "SD|SE e x=it's < y=say \"hi\"|EE e|ED"},
      {"space around = kept apart from the value", "<e x = \" v \"/>", {}, 0, "SD|SE e x= v |EE e|ED"},
      {"built-in and character references", "<a>&lt;&#x41;&#65;&gt;</a>", kResolve, 0,
       "SD|SE a|CH <AA>|EE a|ED"},
      {"hex 10000 is four bytes", "<a>&#x10000;</a>", kResolve, 0, "SD|SE a|CH \xF0\x90\x80\x80|EE a|ED"},
      {"unknown entity is entity data", "<a>x&nbsp;y</a>", kResolve, 0, "SD|SE a|CH x|EN5 nbsp|CH y|EE a|ED"},
      {"references stay text without resolution", "<a>&amp;&lt;</a>", {}, 0, "SD|SE a|CH &amp;&lt;|EE a|ED"},
      {"content resolution leaves attribute values", "<a x=\"&amp;\">&amp;</a>", kResolve, 0,
       "SD|SE a x=&amp;|CH &|EE a|ED"},
      {"attribute references replaced", "<a x=\"&lt;&amp;&unk;&#65;\"/>", kResolveAttr, 0,
       "SD|SE a x=<&&unk;A|EE a|ED"},
      {"comment ending in three hyphens", "<a><!-- x ---></a>", {}, 0, "SD|SE a|SK11  x --->|EE a|ED"},
      {"doctype subset holding >", "<!DOCTYPE r [<!ENTITY e \"x>\">]><r/>", {}, 0,
       "SD|SK5  r [<!ENTITY e \"x>\">]>|SE r|EE r|ED"},
      {"declaration, PI and CDATA", "<?xml version=\"1.0\"?>\n<a><![CDATA[<x>]]]]></a>", {}, 0,
       "SD|SK7 xml version=\"1.0\"?>|SE a|SK9 <x>]]]]>|EE a|ED"},
      {"comment and PI after the root", "<a/><!--c--><?p?>", {}, 0, "SD|SE a|EE a|SK11 c-->|SK7 p?>|ED"},
      {"space dropped between elements and before text", "<a>  x  <b/>  </a>", {}, 0,
       "SD|SE a|CH x  |SE b|EE b|EE a|ED"},
      {"space kept when skipping is off", "<a> x <b/> </a>", kKeepSpace, 0,
       "SD|SE a|CH  x |SE b|EE b|CH  |EE a|ED"},
      {"space after markup kept when skipping is off", "<a><!--c--> x<?p?> y<![CDATA[z]]> w</a>", kKeepSpace, 0,
       "SD|SE a|SK11 c-->|CH  x|SK7 p?>|CH  y|SK9 z]]>|CH  w|EE a|ED"},
      {"space after markup dropped when skipping is on", "<a><!--c--> x<?p?> y</a>", {}, 0,
       "SD|SE a|SK11 c-->|CH x|SK7 p?>|CH y|EE a|ED"},
      {"space after a doctype dropped", "<!DOCTYPE a> \n<a/>", kKeepSpace, 0, "SD|SK5  a>|SE a|EE a|ED"},
      {"space outside the root always dropped", " \n<a/>\t ", kKeepSpace, 0, "SD|SE a|EE a|ED"},
      {"space after a reference kept", "<a>&amp; b</a>", kResolve, 0, "SD|SE a|CH & b|EE a|ED"},
      {"byte-order mark at the start", "\xEF\xBB\xBF<a>\xEF\xBB\xBF</a>", {}, 0,
       "SD|SE a|CH \xEF\xBB\xBF|EE a|ED"},
      {"end tag with space before >", "<a></a  >", {}, 0, "SD|SE a|EE a|ED"},
      {"names are not checked", "<1:x-y 2=\"v\"></1:x-y>", {}, 0, "SD|SE 1:x-y 2=v|EE 1:x-y|ED"},
  };
}

// Both built cases start from 20 attributes. The first inserts a19="x" right after <e, so the
// later a19 is the duplicate; the second inserts z=1 just before />.
std::vector<Case> badCases() {
  return {
      {"value without quotes", "<e x=1/>", {}, kQVeCode::kMissingQuote, ""},
      {"name then space then >", "<e x >", {}, kQVeCode::kMissingEq, ""},
      {"name straight into >", "<e x>", {}, kQVeCode::kUnexpectedEnd, ""},
      {"no space between attributes", "<e x=\"1\"y=\"2\"/>", {}, kQVeCode::kMissingGt, ""},
      {"duplicate attribute", "<e x=\"1\" x=\"2\"/>", {}, kQVeCode::kDuplicateAttr, ""},
      {"duplicate after many attributes", manyAttributes(20).replace(2, 0, " a19=\"x\""), {},
       kQVeCode::kDuplicateAttr, ""},
      {"many attributes, the last without quotes", manyAttributes(20).replace(manyAttributes(20).size() - 2, 0, " z=1"),
       {}, kQVeCode::kMissingQuote, ""},
      {"mismatched end tag", "<a></b>", {}, kQVeCode::kEndTagMismatch, ""},
      {"end tag longer than the open name", "<a></ab>", {}, kQVeCode::kMissingGt, ""},
      {"element left open", "<a>", {}, kQVeCode::kUnexpectedEnd, ""},
      {"start tag cut", "<a x=\"1", {}, kQVeCode::kUnexpectedEnd, ""},
      {"end tag cut", "<a></a", {}, kQVeCode::kUnexpectedEnd, ""},
      {"two empty roots", "<a/><b/>", {}, kQVeCode::kSecondRoot, ""},
      {"second root after a comment", "<a></a><!--c--><b/>", {}, kQVeCode::kSecondRoot, ""},
      {"start tag straight after the root's end", "<a></a><b/>", {}, kQVeCode::kIllegalToken, ""},
      {"empty input", "", {}, kQVeCode::kNoRoot, ""},
      {"only a comment", "<!--x-->", {}, kQVeCode::kNoRoot, ""},
      {"text after an empty root", "<a/>text", {}, kQVeCode::kIllegalToken, ""},
      {"text before the root", "x<a/>", {}, kQVeCode::kIllegalToken, ""},
      {"CDATA before the root", "<![CDATA[x]]><a/>", {}, kQVeCode::kIllegalToken, ""},
      {"two doctypes", "<!DOCTYPE a><!DOCTYPE a><a/>", {}, kQVeCode::kIllegalToken, ""},
      {"doctype inside the root", "<a><!DOCTYPE a></a>", {}, kQVeCode::kIllegalToken, ""},
      {"unknown markup", "<a><!ELEMENT x></a>", {}, kQVeCode::kIllegalToken, ""},
      {"reference before the root", "&amp;<a/>", kResolve, kQVeCode::kIllegalToken, ""},
      {"stray end tag after the root", "<a></a></a>", {}, kQVeCode::kIllegalToken, ""},
      {"character reference 0", "<a>&#0;</a>", kResolve, kQVeCode::kBadCharRef, ""},
      {"surrogate reference", "<a>&#xD800;</a>", kResolve, kQVeCode::kBadCharRef, ""},
      {"huge reference", "<a>&#99999999999999;</a>", kResolve, kQVeCode::kBadCharRef, ""},
      {"empty number", "<a>&#x;</a>", kResolve, kQVeCode::kBadCharRef, ""},
      {"bad reference in a value", "<a x=\"&#1;\"/>", kResolveAttr, kQVeCode::kBadCharRef, ""},
      {"value ending inside a reference", "<a x=\"&lt\"/>", kResolveAttr, kQVeCode::kUnterminatedRef, ""},
      {"reference cut", "<a>&amp", kResolve, kQVeCode::kUnterminatedRef, ""},
      {"comment cut", "<a><!-- x", {}, kQVeCode::kUnterminatedComment, ""},
      {"PI cut", "<a><?p x", {}, kQVeCode::kUnterminatedPi, ""},
      {"CDATA cut", "<a><![CDATA[x", {}, kQVeCode::kUnterminatedCdata, ""},
      {"doctype cut", "<!DOCTYPE x [ >", {}, kQVeCode::kUnterminatedDoctype, ""},
      {"markup cut after <!-", "<a/><!-", {}, kQVeCode::kUnexpectedEnd, ""},
      {"markup cut after <", "<a/><", {}, kQVeCode::kUnexpectedEnd, ""},
      {"slash not followed by >", "<a / >", {}, kQVeCode::kMissingGt, ""},
      {"byte-order mark cut", "\xEF\xBB<a/>", {}, kQVeCode::kIllegalToken, ""},
  };
}

TEST_F(XmlParser, EventsAndCodesOfSmallDocuments) {
  for (const Case& c : goodCases()) {
    const Outcome r = whole(c.input, c.flags);
    EXPECT_EQ(hex(r.result), hex(c.result)) << c.name;
    EXPECT_EQ(join(joined(r.events)), c.events) << c.name;
  }
  for (const Case& c : badCases()) {
    const Outcome r = whole(c.input, c.flags);
    EXPECT_EQ(hex(r.result), hex(c.result)) << c.name;
    int fatal = 0;
    // A prefix test on each event: every bad document must produce exactly one FE event.
    for (const auto& e : r.events) fatal += e.rfind("FE ", 0) == 0;
    EXPECT_EQ(fatal, 1) << c.name << ": " << join(r.events);
    ASSERT_FALSE(r.events.empty());
    // A bad character reference also hands its text on as entity data.
    const std::string& tail = c.result == kQVeCode::kBadCharRef && c.flags.resolveAttr == false
                                  ? r.events[r.events.size() - 2]
                                  : r.events.back();
    // The FE event carries the result code in hex, and it is the last event except where a bad
    // character reference is followed by its text.
    EXPECT_EQ(tail, "FE " + hex(c.result)) << c.name << ": " << join(r.events);
    EXPECT_EQ(r.events.front(), "SD") << c.name;
  }
}

TEST_F(XmlParser, BadCharacterReferenceReportsItsText) {
  const Outcome r = whole("<a>&#0;</a>", kResolve);
  // A bad character reference gives FE with its code, then an EN7 event holding the reference's
  // text without the & and ;.
  EXPECT_EQ(join(r.events), "SD|SE a|FE 0x8085000B|EN7 #0");
}

TEST_F(XmlParser, ChunkBoundariesDoNotChangeTheEvents) {
  std::vector<Case> corpus = goodCases();
  for (const Case& c : badCases()) corpus.push_back(c);
  corpus.push_back({"long document",
                    "<?xml version=\"1.0\"?><!DOCTYPE list [<!ELEMENT x (y)>]><list a=\"1\" b='two'>"
                    "<item id=\"7\">text &amp; more<!-- note -- here --><![CDATA[ raw <b> ]]]></item>"
                    "<item id=\"8\"/>\xEF\xBB\xBFmid<?pi data?" "?></list><!--tail-->",
                    kResolve, 0, ""});
  // Every case with white-space skipping on and off; besides fixed and
  // random sizes, every split into two chunks, so that each markup also
  // ends exactly at a boundary.
  for (const Case& c : corpus) {
    for (bool skip : {true, false}) {
      Flags f = c.flags;
      f.skip = skip;
      const std::string what = std::string(c.name) + (skip ? " (skipping)" : " (keeping space)");
      const Outcome ref = whole(c.input, f);
      // A bad document may have handed out partial fragments before its
      // error, so only its verdict and final report are compared.
      const auto expect = ref.result == 0 ? joined(ref.events) : std::vector<std::string>{ref.events.back()};
      auto check = [&](const Outcome& r, const std::string& how) {
        EXPECT_EQ(hex(r.result), hex(ref.result)) << what << " " << how;
        const auto seen = ref.result == 0 ? joined(r.events) : std::vector<std::string>{r.events.back()};
        EXPECT_EQ(join(seen), join(expect)) << what << " " << how;
      };
      for (size_t size = 1; size <= 3; ++size) check(chunked(c.input, size, f), "in chunks of " + std::to_string(size));
      for (uint32_t seed = 1; seed <= 5; ++seed) check(randomChunks(c.input, seed, f), "seed " + std::to_string(seed));
      for (size_t cut = 1; cut < c.input.size(); ++cut) {
        // The first call returns cut and later calls 0, so the input goes in exactly two chunks:
        // cut bytes, then the rest.
        bool first = true;
        check(feed(c.input, f, [&first, cut] { return std::exchange(first, false) ? cut : size_t{0}; }),
              "split at " + std::to_string(cut));
      }
    }
  }
}

TEST_F(XmlParser, CommentOpeningSplitAfterOneHyphen) {
  std::vector<size_t> sizes = {6, 1};  // "<a><!-" then "-" then the rest
  size_t i = 0;
  const Outcome r = feed("<a><!--c--></a>", {}, [&] { return i < sizes.size() ? sizes[i++] : size_t{0}; });
  EXPECT_EQ(r.result, 0);
  // joined puts the pieces of the comment split across three chunks back into one SK11 event.
  EXPECT_EQ(join(joined(r.events)), "SD|SE a|SK11 c-->|EE a|ED");
}

TEST_F(XmlParser, PartialMarkupArrivesAsPartialType) {
  const Outcome r = chunked("<a><!--xyz--></a>", 8);  // "<a><!--x" | "yz--></a"
  // The unfinished piece is reported as SK10 and its completion as SK11, each with only its own
  // bytes.
  EXPECT_EQ(join(r.events), "SD|SE a|SK10 x|SK11 yz-->|EE a|ED");
}

TEST_F(XmlParser, ChunkEndingInsideTextGivesTwoEvents) {
  const Outcome r = chunked("<a>hello</a>", 5);
  // With chunks of 5, "<a>he" then "llo</", text reaching a chunk's end is reported at once
  // instead of held back, so one text becomes two CH events.
  EXPECT_EQ(join(r.events), "SD|SE a|CH he|CH llo|EE a|ED");
}

TEST_F(XmlParser, HandlerStopEndsTheParse) {
  // stopAt from 1 to 4 stops at SD, SE a, CH 1 and SE b in turn. The stopping event is recorded,
  // and no later one is.
  for (int32_t stopAt = 1; stopAt <= 4; ++stopAt) {
    const Outcome r = whole("<a>1<b/>2</a>", {}, stopAt);
    EXPECT_EQ(hex(r.result), hex(kQVeCode::kHandlerStop)) << stopAt;
    EXPECT_EQ(static_cast<int32_t>(r.events.size()), stopAt) << join(r.events);
  }
}

TEST_F(XmlParser, NoProcessorIsRefused) {
  kQVeXMLParser p;
  ASSERT_EQ(p.Initialize(), 0);
  // Parse refuses with kNoProcessor when SetProcessor was never called.
  EXPECT_EQ(hex(p.Parse("<a/>", 4, true)), hex(kQVeCode::kNoProcessor));
  p.Destroy();
}

TEST_F(XmlParser, NextDocumentAfterAnErrorStartsAfresh) {
  kQVeXMLParser p;
  ASSERT_EQ(p.Initialize(), 0);
  EventLog log;
  p.SetProcessor(&log);
  // After an error the parser starts afresh: the next Parse begins a new document even though the
  // failed one had two elements open.
  EXPECT_EQ(p.Parse("<a><b>", 6, false), kQVeCode::kMoreData);
  EXPECT_EQ(p.Parse("</c>", 4, false), kQVeCode::kEndTagMismatch);
  log.events.clear();
  EXPECT_EQ(p.Parse("<z/>", 4, true), 0);
  EXPECT_EQ(join(log.events), "SD|SE z|EE z|ED");
  p.Destroy();
}

TEST_F(XmlParser, SuspendedDocumentResumesWhereItStopped) {
  const std::string a = "<a x=\"1\"><b>text</b><c/></a>";
  const std::string b = "<other>y</other>";
  const Outcome uninterrupted = whole(a);

  kQVeXMLParser p;
  ASSERT_EQ(p.Initialize(), 0);
  EventLog logA, logB;
  p.SetProcessor(&logA);
  // 12 bytes is exactly <a x="1"><b>, so the saved document has two elements open.
  ASSERT_EQ(p.Parse(a.data(), 12, false), kQVeCode::kMoreData);
  // SaveContext keeps the partly parsed document in a slot and returns its number; the parser then
  // takes a fresh document.
  const int32_t slot = p.SaveContext();
  ASSERT_EQ(slot, 0);
  p.SetProcessor(&logB);
  EXPECT_EQ(p.Parse(b.data(), static_cast<uint32_t>(b.size()), true), 0);
  EXPECT_EQ(join(logB.events), "SD|SE other|CH y|EE other|ED");
  // Resume restores the saved document, so a's remaining bytes continue its trace in logA as if it
  // had never been interrupted.
  ASSERT_EQ(p.Resume(slot), 0);
  EXPECT_EQ(p.Parse(a.data() + 12, static_cast<uint32_t>(a.size() - 12), true), 0);
  EXPECT_EQ(join(joined(logA.events)), join(joined(uninterrupted.events)));
  // The slot is free again.
  EXPECT_EQ(p.Resume(slot), -1);
  p.Destroy();
}

TEST_F(XmlParser, SavedContextsAreLimitedAndChecked) {
  kQVeXMLParser p;
  ASSERT_EQ(p.Initialize(), 0);
  EventLog log;
  p.SetProcessor(&log);
  // Slots are numbered from 0 to kSavedContexts - 1; once all are taken, SaveContext returns -1.
  for (int32_t i = 0; i < kQVeParser::kSavedContexts; ++i) {
    ASSERT_EQ(p.Parse("<a><b>", 6, false), kQVeCode::kMoreData);
    EXPECT_EQ(p.SaveContext(), i);
  }
  EXPECT_EQ(p.SaveContext(), -1);
  // Resume returns -1 for a slot past the last one, for a negative slot and for a slot already
  // resumed; resuming slot 3 leaves 15 saved.
  EXPECT_EQ(p.Resume(16), -1);
  EXPECT_EQ(p.Resume(-1), -1);
  EXPECT_EQ(p.Resume(3), 0);
  EXPECT_EQ(p.Resume(3), -1);
  // The parser is usable again after a refused resume.
  log.events.clear();
  EXPECT_EQ(p.Parse("<z/>", 4, true), 0);
  EXPECT_EQ(join(log.events), "SD|SE z|EE z|ED");
  p.Destroy();  // frees the 15 documents still suspended
}

TEST_F(XmlParser, DeepNestingUsesNoCallStack) {
  constexpr int kDepth = 100000;
  std::string doc;
  for (int i = 0; i < kDepth; ++i) doc += "<e>";
  for (int i = 0; i < kDepth; ++i) doc += "</e>";
  Outcome r = whole(doc);
  EXPECT_EQ(r.result, 0);
  // One SE and one EE per level, plus SD and ED, gives 2 × 100000 + 2 events.
  EXPECT_EQ(r.events.size(), size_t{2 * kDepth + 2});
  r = chunked(doc, 4096);
  EXPECT_EQ(r.result, 0);
  // Cut in the middle: open elements are reported, not crashed on.
  r = whole(doc.substr(0, doc.size() / 2));
  EXPECT_EQ(hex(r.result), hex(kQVeCode::kUnexpectedEnd));
}

TEST_F(XmlParser, MegabyteNamesAndValuesArriveWhole) {
  const std::string big(1 << 20, 'n');
  const std::string doc = "<" + big + " " + big + "=\"" + big + "\">" + big + "</" + big + ">";
  kQVeXMLParser p;
  ASSERT_EQ(p.Initialize(), 0);
  // Sizes records lengths instead of text. A 1 MiB name, attribute name, value and text fed in 64
  // KiB chunks must reach startElement whole, and the CH lengths must add up to 1 MiB.
  struct Sizes : EventLog {
    int32_t startElement(void*, const char* name, int32_t length, kQVeAttrList& attrs) override {
      nameLength = length;
      // Reading name[length] checks that the name handed over is followed by a terminating zero
      // byte.
      terminated = name[length] == '\0';
      kQVeAttr* a = attrs.GetAttribute(0);
      attrName = a->nameLength;
      attrValue = a->valueLength;
      return 0;
    }
    int32_t characters(void*, const char*, int32_t length) override {
      text += length;
      return 0;
    }
    int32_t nameLength = 0, attrName = 0, attrValue = 0, text = 0;
    bool terminated = false;
  } log;
  p.SetProcessor(&log);
  for (size_t at = 0; at < doc.size(); at += 65536) {
    const size_t n = std::min<size_t>(65536, doc.size() - at);
    const kQVeResult r = p.Parse(doc.data() + at, static_cast<uint32_t>(n), at + n == doc.size());
    // Every chunk but the last must return kMoreData, and the last one 0.
    ASSERT_EQ(r, at + n == doc.size() ? 0 : kQVeCode::kMoreData);
  }
  EXPECT_EQ(log.nameLength, 1 << 20);
  EXPECT_TRUE(log.terminated);
  EXPECT_EQ(log.attrName, 1 << 20);
  EXPECT_EQ(log.attrValue, 1 << 20);
  EXPECT_EQ(log.text, 1 << 20);
  p.Destroy();
}

// Truncated, garbled and deeply nested inputs fed in chunks of every size
// from 1 to N: a clean result code every time, the same one whatever the
// chunking, and nothing for the sanitizers to report.
TEST_F(XmlParser, DamagedInputInEveryChunkSize) {
  const std::string good =
      "<?xml version=\"1.0\"?><r a=\"1\" b='&lt;'><x>t&amp;u&#x41;</x><!--c--><![CDATA[d]]><y/></r>";
  std::vector<std::string> inputs;
  // Prefixes of the good document at every third length, starting with the empty one, cut it
  // inside each kind of markup.
  for (size_t n = 0; n < good.size(); n += 3) inputs.push_back(good.substr(0, n));
  std::mt19937 rng(7);
  const std::string specials = "<>/!?-[]&;#='\" x\xEF\xBB\xBF";
  for (int i = 0; i < 40; ++i) {
    std::string g = good;
    // Each copy gets three random bytes replaced from specials; the fixed seed keeps the same set
    // on every run.
    for (int k = 0; k < 3; ++k) g[rng() % g.size()] = specials[rng() % specials.size()];
    inputs.push_back(g);
  }
  inputs.push_back(std::string(300, '<'));
  inputs.push_back(std::string(300, '&'));
  std::string deep;
  for (int i = 0; i < 200; ++i) deep += "<d a='" + std::to_string(i) + "'>";
  inputs.push_back(deep);
  const std::vector<Flags> modes = {Flags{}, kResolveAttr, kKeepSpace};
  for (const Flags& f : modes) {
    for (const std::string& in : inputs) {
      const Outcome ref = whole(in, f);
      EXPECT_TRUE(ref.result == 0 || (ref.result < 0 && (static_cast<uint32_t>(ref.result) >> 16) == 0x8085))
          << hex(ref.result);
      for (size_t size = 1; size <= 24; ++size) {
        const Outcome r = chunked(in, size, f);
        // Only the verdict is compared, since a damaged document may hand out different fragments
        // before its error.
        ASSERT_EQ(hex(r.result), hex(ref.result)) << "chunks of " << size << ": " << in;
      }
    }
  }
}

// A bounded mutation fuzzer: random edits of a seed corpus, whole and in
// random chunks; verdicts must agree and nothing may go out of bounds.
TEST_F(XmlParser, MutationFuzzWholeAndChunked) {
  const std::vector<std::string> seeds = {
      "<a>1<b/>2</a>",
      "<!DOCTYPE r [<!ENTITY e \"x>\">]><r x='&amp;'>&#65;&nbsp;<![CDATA[]]]]><!----></r>",
      "\xEF\xBB\xBF<?xml version=\"1.0\"?><list><item id=\"1\" v='2'/></list>",
  };
  std::mt19937 rng(12345);
  const std::string alphabet = "<>/!?-[]&;#='\" abxDOCTYPE\xEF\xBB\xBF\x80\x00";
  for (int iter = 0; iter < 3000; ++iter) {
    std::string doc = seeds[rng() % seeds.size()];
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
      const size_t at = doc.empty() ? 0 : rng() % doc.size();
      switch (rng() % 3) {
        case 0: if (!doc.empty()) doc[at] = alphabet[rng() % alphabet.size()]; break;
        case 1: doc.insert(at, 1, alphabet[rng() % alphabet.size()]); break;
        default: if (!doc.empty()) doc.erase(at, 1 + rng() % 3); break;
      }
    }
    // Each flag is drawn on its own, so all eight combinations occur across the iterations.
    const Flags f{rng() % 2 == 0, rng() % 2 == 0, rng() % 2 == 0};
    const Outcome ref = whole(doc, f);
    const Outcome r = randomChunks(doc, static_cast<uint32_t>(iter), f);
    // Chunking may not change the verdict, and for accepted documents the trace after joined must
    // match too.
    ASSERT_EQ(hex(r.result), hex(ref.result)) << doc;
    if (ref.result == 0) {
      ASSERT_EQ(join(joined(r.events)), join(joined(ref.events))) << doc;
    }
  }
}

TEST(XmlUtf8, CharacterReferencesAndNames) {
  struct RefCase {
    uint32_t cp;
    std::string utf8;  // empty: refused
  } refs[] = {
      {0x41, "A"},          {0x09, "\t"},         {0xE9, "\xC3\xA9"},   {0x20AC, "\xE2\x82\xAC"},
      {0x10000, "\xF0\x90\x80\x80"}, {0x10FFFF, "\xF4\x8F\xBF\xBF"}, {0x0, ""}, {0x08, ""},
      {0x0B, ""},           {0x1F, ""},           {0xD800, ""},         {0xDFFF, ""},
      {0xFFFE, ""},         {0xFFFF, ""},         {0x110000, ""},
  };
  // Refused are the controls tested other than tab, surrogates, U+FFFE, U+FFFF and values past
  // U+10FFFF. Accepted forms are followed by a zero byte, and a refusal leaves an empty buffer.
  for (const auto& c : refs) {
    char buf[8];
    int32_t n = -1;
    const kQVeResult r = kQVeUTF8Utils::ResolveCharRef(c.cp, buf, &n);
    if (c.utf8.empty()) {
      EXPECT_EQ(hex(r), hex(kQVeCode::kInvalidCharRef)) << c.cp;
      EXPECT_EQ(buf[0], '\0');
    } else {
      EXPECT_EQ(r, 0);
      EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), c.utf8) << c.cp;
      EXPECT_EQ(buf[n], '\0');
    }
  }
  uint32_t v = 0;
  EXPECT_EQ(hex(kQVeUTF8Utils::GetDecimalInteger(&v, "", 0)), hex(kQVeCode::kUnexpectedEnd));
  EXPECT_EQ(hex(kQVeUTF8Utils::GetDecimalInteger(&v, "1a", 2)), hex(kQVeCode::kBadDecimalRef));
  EXPECT_EQ(hex(kQVeUTF8Utils::GetHexInteger(&v, "fG", 2)), hex(kQVeCode::kBadHexRef));
  // GetHexInteger accepts either letter case: aF0 gives 0xAF0. The decimal and hex readers refuse
  // any byte outside their digits, and the decimal one refuses empty input.
  EXPECT_EQ(kQVeUTF8Utils::GetHexInteger(&v, "aF0", 3), 0);
  EXPECT_EQ(v, 0xAF0u);

  // Six-byte forms round-trip through both directions.
  for (uint32_t cp : {0x41u, 0x7FFu, 0xFFFFu, 0x1FFFFFu, 0x3FFFFFFu, 0x7FFFFFFFu}) {
    char buf[8];
    const int32_t n = kQVeUTF8Utils::UnicodeToUTF8Char(buf, cp);
    uint32_t back = 0;
    ASSERT_EQ(kQVeUTF8Utils::UTF8ToUnicode(buf, n, &back), 0);
    EXPECT_EQ(back, cp);
  }
  // UTF8ToUnicode refuses a length of 0 and one of 7 with kBadUtf8Length.
  EXPECT_EQ(hex(kQVeUTF8Utils::UTF8ToUnicode("a", 0, &v)), hex(kQVeCode::kBadUtf8Length));
  EXPECT_EQ(hex(kQVeUTF8Utils::UTF8ToUnicode("aaaaaaa", 7, &v)), hex(kQVeCode::kBadUtf8Length));

  struct NameCase {
    std::string name;
    bool valid;
  } names[] = {
      {"a", true},        {"_x.y-z:9", true}, {":a", true},         {"\xC3\xA9t\xC3\xA9", true},
      {"\xF0\x90\x80\x80", true}, {"", false}, {"9a", false},     {"-a", false},
      {".a", false},      {"a b", false},     {"a>", false},        {"\xC3", false},
      {"\x80", false},    {"\xE2\x82", false}, {"a\xF8\x80\x80\x80\x80", false},
  };
  // A name may start with a letter, underscore, colon or multi-byte character, but not a digit,
  // hyphen or dot. A space, a >, a cut or stray UTF-8 byte, or a five-byte lead makes it invalid,
  // as does the empty string.
  for (const auto& c : names) {
    EXPECT_EQ(kQVeUTF8Utils::IsValidXMLName(c.name.data(), static_cast<int32_t>(c.name.size())), c.valid)
        << c.name;
  }
  EXPECT_TRUE(vyk::kQVe::util::isUTF8Bom("\xEF\xBB\xBF"));
  EXPECT_FALSE(vyk::kQVe::util::isUTF8Bom("\xEF\xBB\xBE"));
  // kQVeUTF8Table classes each byte value; 0xFC falls in the class named for six-byte leads.
  EXPECT_EQ(kQVeUTF8Table['a'], kQVeClassLetter);
  EXPECT_EQ(kQVeUTF8Table['\r'], kQVeClassSpace);
  EXPECT_EQ(kQVeUTF8Table[0x01], kQVeClassOther);
  EXPECT_EQ(kQVeUTF8Table[0xFC], kQVeClassLead6);
}

}  // namespace
