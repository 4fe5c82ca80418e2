/*
 * Exercises the SAX parser through a Recorder handler that turns each callback into a short text
 * token and joins them with "|" into a trace. The fixture's start initializes the parser from the
 * shared init and attaches the handler; every test must do both before parsing. The tests feed
 * whole or chunked input and compare return codes and traces. They cover calls in the wrong state,
 * the entity and whitespace switches, how long an attribute lives, and an allocation failure at
 * each allocation step of one parse.
 */
#include "xml/xml_sax.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "xml_api_util.h"

namespace {

using vyk::Xml::AttributeList;
using vyk::Xml::String;
using vyk::Xml::Sax::Parser;
namespace Code = vyk::Xml::Code;
using xmltest::hex;
using xmltest::str;

// Each event except fatalError goes through add. That lets stopAt halt the parse on any of them.
class Recorder : public vyk::Xml::Sax::DocumentHandler {
 public:
  int32_t startDocument(void*) override { return add("SD"); }
  int32_t startElement(void*, const String* name, const AttributeList* attrs) override {
    std::string e = "SE " + str(*name);
    // Copying attributes out allocates; the failure test counts them instead.
    if (!copyAttributes) return add(e + " n=" + std::to_string(attrs->getLength()));
    for (int32_t i = 0; i < attrs->getLength(); ++i) {
      const vyk::Xml::Attr a = attrs->getAttribute(i);
      e += " " + str(a.getName()) + "=" + str(a.getValue());
    }
    // Keeps the first attribute so a later test can check it outside the event. It also copies the
    // whole list to see what the copy reports.
    if (keepFirst && attrs->getLength() > 0) {
      kept = attrs->getAttribute(0);
      // A copy of the event's list borrows the same records.
      const AttributeList copy(*attrs);
      borrowedCopyLength = copy.getLength();
    }
    return add(e);
  }
  int32_t characters(void*, const String* text) override { return add("CH " + str(*text)); }
  int32_t endElement(void*, const String* name) override { return add("EE " + str(*name)); }
  int32_t endDocument(void*) override { return add("ED"); }
  int32_t skippedText(void*, int32_t type, const String* text) override {
    return add("SK" + std::to_string(type) + " " + str(*text));
  }
  int32_t entityData(void*, int32_t type, const String* text) override {
    return add("EN" + std::to_string(type) + " " + str(*text));
  }
  // Logs the error code but skips add, so an error event never counts toward stopAt.
  int32_t fatalError(void*, int32_t code) override {
    events.push_back("FE " + hex(code));
    return 0;
  }
  // Answers 1 only when this event's position, counted from 1, equals stopAt. With stopAt 0 it
  // never does, because the list holds at least one event after the push.
  int32_t add(std::string e) {
    events.push_back(std::move(e));
    return stopAt == static_cast<int32_t>(events.size()) ? 1 : 0;
  }
  std::string trace() const {
    std::string s;
    // Puts a separator only between events, so a single event gives no leading "|".
    for (const auto& e : events) s += (s.empty() ? "" : "|") + e;
    return s;
  }
  std::vector<std::string> events;
  int32_t stopAt = 0;
  bool keepFirst = false;
  bool copyAttributes = true;
  // Stays -1 unless keepFirst saw an element with at least one attribute.
  int32_t borrowedCopyLength = -1;
  vyk::Xml::Attr kept;
};

class XmlSax : public xmltest::XmlApiTest {
 protected:
  void start(Parser& p, Recorder& h) {
    ASSERT_EQ(p.initialize(&init), 0);
    p.setDocumentHandler(&h);
  }
};

TEST_F(XmlSax, EventsCodesAndChunks) {
  struct Case {
    std::string name;
    std::vector<std::string> chunks;
    int32_t stopAt;
    uint32_t lastAnswer;
    std::string trace;
  } cases[] = {
      {"one chunk", {"<a x='1'>t</a>"}, 0, 0, "SD|SE a x=1|CH t|EE a|ED"},
      {"two chunks", {"<a x='1'>", "t</a>"}, 0, 0, "SD|SE a x=1|CH t|EE a|ED"},
      {"handler stop", {"<a x='1'>t</a>"}, 2, 0x850002, "SD|SE a x=1"},
      {"mismatched end tag", {"<a></b>"}, 0, 0x8085000A, "SD|SE a|FE 0x8085000A"},
      {"duplicate attribute", {"<a x='1' x='2'/>"}, 0, 0x8085001A, "SD|FE 0x8085001A"},
  };
  for (const auto& c : cases) {
    Parser p;
    Recorder h;
    h.stopAt = c.stopAt;
    start(p, h);
    for (size_t i = 0; i < c.chunks.size(); ++i) {
      const String chunk(c.chunks[i].data(), static_cast<uint32_t>(c.chunks[i].size()));
      const bool last = i + 1 == c.chunks.size();
      const int32_t r = p.parse(&chunk, last);
      // Every chunk before the last must answer 0x850001. Only the last chunk answers the case's
      // own code.
      EXPECT_EQ(hex(r), hex(last ? c.lastAnswer : 0x850001u)) << c.name;
    }
    EXPECT_EQ(h.trace(), c.trace) << c.name;
    EXPECT_EQ(p.terminate(), 0);
  }
}

TEST_F(XmlSax, BadCallsAndReset) {
  Parser p;
  Recorder h;
  const String doc("<a/>");
  // Before initialize succeeds, parse, reset and terminate are all refused.
  EXPECT_EQ(hex(p.parse(&doc, true)), hex(Code::kNotInitialized));
  EXPECT_EQ(hex(p.reset()), hex(Code::kNotInitialized));
  EXPECT_EQ(hex(p.terminate()), hex(Code::kNotInitialized));
  vyk::Xml::Initializer inactive;
  EXPECT_EQ(hex(p.initialize(&inactive)), hex(Code::kNotInitialized));
  ASSERT_EQ(p.initialize(&init), 0);
  EXPECT_EQ(hex(p.initialize(&init)), hex(Code::kAlreadyInitialized));
  // Initialized but no handler set yet gives this code.
  EXPECT_EQ(hex(p.parse(&doc, true)), hex(vyk::xmlcode::c(0x80850016)));  // no handler
  p.setDocumentHandler(&h);
  const String empty("", 0);
  EXPECT_EQ(hex(p.parse(&empty, true)), hex(Code::kBadArgument));
  EXPECT_EQ(hex(p.parse(nullptr, true)), hex(Code::kBadArgument));
  // Rejected input must not reach the handler at all.
  EXPECT_TRUE(h.events.empty());
  const String bad("<a><b></a>");
  EXPECT_EQ(hex(p.parse(&bad, true)), hex(vyk::xmlcode::c(0x8085000A)));
  // Cleared so that only the run after reset shows in the trace.
  h.events.clear();
  EXPECT_EQ(p.reset(), 0);
  EXPECT_EQ(p.parse(&doc, true), 0);
  EXPECT_EQ(h.trace(), "SD|SE a|EE a|ED");
}

TEST_F(XmlSax, EntityResolutionIsOneSwitch) {
  const String doc("<a v=\"&lt;\">&lt;</a>");
  for (bool resolve : {false, true}) {
    Parser p;
    Recorder h;
    start(p, h);
    p.setResolveEntity(resolve);
    EXPECT_EQ(p.parse(&doc, true), 0);
    // One switch changes both the attribute value and the text.
    EXPECT_EQ(h.trace(), resolve ? "SD|SE a v=<|CH <|EE a|ED" : "SD|SE a v=&lt;|CH &lt;|EE a|ED");
  }
  Parser p;
  Recorder h;
  start(p, h);
  p.setSkipIgnorableWhiteSpace(false);
  const String spaced("<a> <b/> </a>");
  EXPECT_EQ(p.parse(&spaced, true), 0);
  // With skipping off, each lone space between the tags comes through as its own characters event.
  EXPECT_EQ(h.trace(), "SD|SE a|CH  |SE b|EE b|CH  |EE a|ED");
}

TEST_F(XmlSax, AttributeTakenInAnEventOutlivesIt) {
  Parser p;
  Recorder h;
  h.keepFirst = true;
  start(p, h);
  const String doc("<a id=\"keep me\" other=\"x\"/>");
  EXPECT_EQ(p.parse(&doc, true), 0);
  // The attribute copied inside startElement must still hold its name and value after parse has
  // returned. The test must terminate it itself.
  ASSERT_TRUE(h.kept.isAvailable());
  EXPECT_EQ(h.borrowedCopyLength, 2);
  EXPECT_EQ(str(h.kept.getName()), "id");
  EXPECT_EQ(str(h.kept.getValue()), "keep me");
  h.kept.terminate();
}

TEST_F(XmlSax, AllocationFailuresAtEveryStep) {
  const String doc("<list a=\"1\"><item id=\"x\">t&amp;u</item><deep><er/></deep></list>");
  std::string expected;
  // alloc.calls may already include earlier allocations, so only the difference counts.
  const int64_t start = alloc.calls;
  {
    Parser p;
    Recorder h;
    h.copyAttributes = false;
    ASSERT_EQ(p.initialize(&init), 0);
    p.setDocumentHandler(&h);
    p.setResolveEntity(true);
    // A clean run first, to count its allocations and record the expected trace.
    ASSERT_EQ(p.parse(&doc, true), 0);
    expected = h.trace();
  }
  const int64_t calls = alloc.calls - start;
  for (int64_t n = 1; n <= calls; ++n) {
    Parser p;
    Recorder h;
    h.copyAttributes = false;
    // Makes the n-th allocation from here fail. For example, n = 1 fails the very first allocation
    // inside initialize.
    alloc.failAt = alloc.calls + n;
    const int32_t r = p.initialize(&init);
    if (r != 0) {
      EXPECT_EQ(hex(r), hex(Code::kNoMemory)) << n;
      // A failed initialize must leave the parser as if never initialized.
      EXPECT_EQ(hex(p.terminate()), hex(Code::kNotInitialized)) << n;  // left empty
      alloc.failAt = 0;
      continue;
    }
    p.setDocumentHandler(&h);
    p.setResolveEntity(true);
    const int32_t parsed = p.parse(&doc, true);
    // Turned off before any retry, so the reset and reparse run without failures.
    alloc.failAt = 0;
    if (parsed != 0) {
      // A lost handler shows as the no-handler code; anything else is memory.
      EXPECT_TRUE(parsed == Code::kNoMemory || parsed == vyk::xmlcode::c(0x80850016)) << n << " " << hex(parsed);
      p.setDocumentHandler(&h);
      h.events.clear();
      EXPECT_EQ(p.reset(), 0);
      EXPECT_EQ(p.parse(&doc, true), 0) << n;
    }
    // Whether the first parse failed or succeeded despite the failure, the final trace must match
    // the clean run.
    EXPECT_EQ(h.trace(), expected) << n;
  }
}

}  // namespace
