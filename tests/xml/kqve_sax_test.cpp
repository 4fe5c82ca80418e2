/*
 * Tests for the event-driven parser. Recorder turns each handler callback into a short tagged
 * string (SD, SE, CH, EE, ED, SK, EN, FE), so a whole parse can be compared as one "|"-joined
 * trace. The tests cover the update checker's call sequence, chunked input, stops from the
 * handler, attribute lookup, the entity resolution switches, error codes through fatalError, use
 * before Initialize, instance counting, suspend and resume, attribute lists the caller owns,
 * allocation failure at each step, and parsers on several threads.
 */
#include "xml/kqve_sax.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "xml/mem_manager.h"
#include "xml_test_util.h"

namespace {

using vyk::kQVe::AttributeList;
using vyk::kQVe::SAX::Parser;
namespace Code = vyk::kQVe::Code;
using xmltest::CountingAllocator;
using xmltest::hex;

// Writes the events down; optionally stops at the n-th one.
class Recorder : public vyk::kQVe::SAX::DocumentHandler {
 public:
  int32_t startDocument(void*) override { return add("SD"); }
  // Each attribute is appended as name=value. With terminateList set, the list the parser passed
  // in is terminated during the callback.
  int32_t startElement(void*, const char* name, int32_t length, AttributeList& attrs) override {
    std::string e = "SE " + std::string(name, static_cast<size_t>(length));
    for (int32_t i = 0; i < attrs.GetLength(); ++i) {
      const vyk::kQVe::Attr* a = attrs.GetAttribute(i);
      e += " " + std::string(a->GetName(), a->GetNameLength()) + "=" +
           std::string(a->GetValue(), static_cast<size_t>(a->GetValueLength()));
    }
    if (terminateList) attrs.Terminate();
    return add(e);
  }
  int32_t characters(void*, const char* text, int32_t length) override {
    return add("CH " + std::string(text, static_cast<size_t>(length)));
  }
  // This is the offset form, used when the handler is installed with SetHandler2. The offset comes
  // before the text.
  int32_t characters(void*, const char* text, int32_t length, int32_t offset) override {
    return add("CH@" + std::to_string(offset) + " " + std::string(text, static_cast<size_t>(length)));
  }
  int32_t endElement(void*, const char* name, int32_t length) override {
    return add("EE " + std::string(name, static_cast<size_t>(length)));
  }
  int32_t endDocument(void*) override { return add("ED"); }
  int32_t skippedText(void*, int32_t type, const char* text, int32_t length) override {
    return add("SK" + std::to_string(type) + " " + std::string(text, static_cast<size_t>(length)));
  }
  int32_t entityData(void*, int32_t type, const char* text, int32_t length) override {
    return add("EN" + std::to_string(type) + " " + std::string(text, static_cast<size_t>(length)));
  }
  // The error is recorded without going through add, so it never counts toward stopAt and never
  // stops the parse.
  int32_t fatalError(void*, vyk::kQVe::Result_t code) override {
    events.push_back("FE " + hex(code));
    return 0;
  }
  // Returns 1 once the event count equals stopAt, and the parser takes that as a stop. A stopAt of
  // 0 never matches, because the count is at least 1 after the push.
  int32_t add(std::string e) {
    events.push_back(std::move(e));
    return stopAt == static_cast<int32_t>(events.size()) ? 1 : 0;
  }
  std::string trace() const {
    std::string s;
    // The first event gets no separator.
    for (const auto& e : events) s += (s.empty() ? "" : "|") + e;
    return s;
  }
  std::vector<std::string> events;
  int32_t stopAt = 0;
  bool terminateList = false;
};

// A sample update list with a declaration, four nested levels, and "&amp;" both in an attribute
// value and in content.
const std::string kUpdateList =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<update_data_list>\n"
    "  <region id=\"us\">\n"
    "    <system_pup version=\"2\" label=\"a&amp;b\">\n"
    "      <update_data update_type=\"full\">Fish &amp; Chips</update_data>\n"
    "    </system_pup>\n"
    "  </region>\n"
    "</update_data_list>\n";

// The update checker's sequence of calls.
void initializeLikeTheUpdater(Parser& p, Recorder& h) {
  ASSERT_EQ(p.Initialize(nullptr), 0);
  p.SetResolveEntity(true);
  // Runs of white space only then produce no CH events, as the expected trace shows.
  p.SkipIgnorableWhiteSpace(true);
  p.SetHandler(&h);
}

TEST(KqveSax, UpdaterSequenceOnAnUpdateList) {
  Parser p;
  Recorder h;
  initializeLikeTheUpdater(p, h);
  EXPECT_EQ(p.Parse(kUpdateList.data(), static_cast<uint32_t>(kUpdateList.size()), true), 0);
  ASSERT_FALSE(h.events.empty());
  EXPECT_EQ(h.events.front(), "SD");
  EXPECT_EQ(h.events.back(), "ED");
  // The declaration arrives as SK7, holding the text after "<?". Only content resolution is on, so
  // the attribute keeps "a&amp;b". The content splits into three CH events around the resolved
  // "&".
  EXPECT_EQ(h.trace(),
            "SD|SK7 xml version=\"1.0\" encoding=\"UTF-8\"?>|SE update_data_list|SE region id=us|"
            "SE system_pup version=2 label=a&amp;b|SE update_data update_type=full|CH Fish |CH &|CH  Chips|"
            "EE update_data|EE system_pup|EE region|EE update_data_list|ED");
  EXPECT_EQ(p.Terminate(), 0);
  // A second Terminate reports kNotInitialized, and no instance is left counted.
  EXPECT_EQ(hex(p.Terminate()), hex(Code::kNotInitialized));
  EXPECT_EQ(vyk::kQVe::GetInstanceCount(), 0);
}

TEST(KqveSax, TwoChunksAskForMore) {
  Parser p;
  Recorder h;
  initializeLikeTheUpdater(p, h);
  const size_t half = kUpdateList.size() / 2;
  // Without the final flag, the first half ends with kMoreData.
  EXPECT_EQ(hex(p.Parse(kUpdateList.data(), static_cast<uint32_t>(half), false)), hex(Code::kMoreData));
  EXPECT_EQ(p.Parse(kUpdateList.data() + half, static_cast<uint32_t>(kUpdateList.size() - half), true), 0);
  EXPECT_EQ(h.events.back(), "ED");
}

TEST(KqveSax, HandlerStopIsNegativeAndFinal) {
  Parser p;
  Recorder h;
  h.stopAt = 3;  // SD, SK7, then the first start tag
  initializeLikeTheUpdater(p, h);
  // A stop from the handler returns kStoppedByHandler. Exactly three events means no ED and no FE
  // followed.
  EXPECT_EQ(hex(p.Parse(kUpdateList.data(), static_cast<uint32_t>(kUpdateList.size()), true)),
            hex(Code::kStoppedByHandler));
  EXPECT_EQ(h.events.size(), 3u);
}

TEST(KqveSax, AttributesByNameAndLength) {
  struct Lookup : Recorder {
    int32_t startElement(void*, const char*, int32_t, AttributeList& attrs) override {
      // Lookup uses an explicit length. Length 3 with "version" must not match the longer name by
      // its prefix.
      const vyk::kQVe::Attr* version = attrs.GetAttribute("version", 7);
      const vyk::kQVe::Attr* label = attrs.GetAttribute("label", 5);
      // Both handles stay good side by side.
      if (version != nullptr) found = std::string(version->GetValue(), static_cast<size_t>(version->GetValueLength()));
      // The label value is read as a zero-terminated string, while the version value is read
      // through its pointer and length.
      if (label != nullptr) other = label->GetValue();
      shortName = attrs.GetAttribute("version", 3) != nullptr;
      missing = attrs.GetAttribute("nothing", 7) != nullptr;
      return 0;
    }
    std::string found, other;
    bool shortName = true, missing = true;
  } h;
  Parser p;
  ASSERT_EQ(p.Initialize(nullptr), 0);
  p.SetHandler(&h);
  const std::string doc = "<system_pup version=\"2\" label=\"x\"/>";
  EXPECT_EQ(p.Parse(doc.data(), static_cast<uint32_t>(doc.size()), true), 0);
  EXPECT_EQ(h.found, "2");
  EXPECT_EQ(h.other, "x");
  EXPECT_FALSE(h.shortName);
  EXPECT_FALSE(h.missing);
}

TEST(KqveSax, EntityResolutionInContentAndValues) {
  const std::string doc = "<a v=\"&amp;\">&amp;</a>";
  struct Case {
    bool content;
    bool attributes;
    std::string trace;
  } cases[] = {
      {false, false, "SD|SE a v=&amp;|CH &amp;|EE a|ED"},
      {true, false, "SD|SE a v=&amp;|CH &|EE a|ED"},
      {true, true, "SD|SE a v=&|CH &|EE a|ED"},
  };
  // Content and attribute resolution switch independently: each case adds one switch to the
  // previous one.
  for (const auto& c : cases) {
    Parser p;
    Recorder h;
    ASSERT_EQ(p.Initialize(nullptr), 0);
    p.SetResolveEntity(c.content);
    p.SetResolveAttributeEntity(c.attributes);
    p.SetHandler(&h);
    EXPECT_EQ(p.Parse(doc.data(), static_cast<uint32_t>(doc.size()), true), 0);
    EXPECT_EQ(h.trace(), c.trace);
  }
}

TEST(KqveSax, SyntaxErrorsArriveThroughTableB) {
  struct Case {
    std::string doc;
    uint32_t code;
  } cases[] = {
      {"<a x=\"1\" x=\"2\"/>", 0x8085102A},
      {"<a></b>", 0x8085100D},
      {"<a>", 0x8085100A},
      {"", 0x80851027},
  };
  for (const auto& c : cases) {
    Parser p;
    Recorder h;
    ASSERT_EQ(p.Initialize(nullptr), 0);
    p.SetHandler(&h);
    // The same code comes back from Parse and reaches the handler's fatalError as the last event.
    EXPECT_EQ(hex(p.Parse(c.doc.data(), static_cast<uint32_t>(c.doc.size()), true)), hex(c.code)) << c.doc;
    EXPECT_EQ(h.events.back(), "FE " + hex(c.code)) << c.doc;
    // Usable again after a reset.
    h.events.clear();
    // After Reset, the same parser and handler parse a new document cleanly.
    EXPECT_EQ(p.Reset(), 0);
    EXPECT_EQ(p.Parse("<ok/>", 5, true), 0);
    EXPECT_EQ(h.trace(), "SD|SE ok|EE ok|ED");
  }
  Parser p;
  ASSERT_EQ(p.Initialize(nullptr), 0);
  // Parse without any handler set returns its own code.
  EXPECT_EQ(hex(p.Parse("<a/>", 4, true)), hex(0x80851024u));  // no handler
}

TEST(KqveSax, UninitialisedParserAnswersNotInitialised) {
  Parser p;
  Recorder h;
  // Before Initialize, Parse, Reset, Resume and Terminate report kNotInitialized and SaveContext
  // returns -1. SetHandler2 still returns 0, and no event reaches the handler.
  EXPECT_EQ(hex(p.Parse("<a/>", 4, true)), hex(Code::kNotInitialized));
  EXPECT_EQ(hex(p.Reset()), hex(Code::kNotInitialized));
  EXPECT_EQ(p.SaveContext(), -1);
  EXPECT_EQ(hex(p.Resume(0)), hex(Code::kNotInitialized));
  EXPECT_EQ(p.SetHandler2(&h), 0);
  p.SetHandler(&h);
  p.SetResolveEntity(true);
  EXPECT_EQ(hex(p.Terminate()), hex(Code::kNotInitialized));
  EXPECT_TRUE(h.events.empty());
}

TEST(KqveSax, ReinitialisingKeepsOneCount) {
  Parser p;
  ASSERT_EQ(p.Initialize(nullptr), 0);
  // A second Initialize adds no instance, so one Terminate brings the count to 0 and the memory
  // manager is no longer initialised.
  ASSERT_EQ(p.Initialize(nullptr), 0);
  EXPECT_EQ(vyk::kQVe::GetInstanceCount(), 1);
  EXPECT_EQ(p.Terminate(), 0);
  EXPECT_EQ(vyk::kQVe::GetInstanceCount(), 0);
  EXPECT_FALSE(kQVeMemIsInitialized());
}

TEST(KqveSax, HandlerTerminatingTheBorrowedListLeavesTheParserWhole) {
  Parser p;
  Recorder h;
  h.terminateList = true;
  ASSERT_EQ(p.Initialize(nullptr), 0);
  p.SetHandler(&h);
  const std::string doc = "<a x=\"1\"><b y=\"2\" z=\"3\"/><c w=\"4\"/></a>";
  EXPECT_EQ(p.Parse(doc.data(), static_cast<uint32_t>(doc.size()), true), 0);
  // Terminating the list inside each startElement still leaves every later element with its own
  // attributes.
  EXPECT_EQ(h.trace(), "SD|SE a x=1|SE b y=2 z=3|EE b|SE c w=4|EE c|EE a|ED");
}

TEST(KqveSax, OffsetsWithTheSecondHandlerForm) {
  Parser p;
  Recorder h;
  ASSERT_EQ(p.Initialize(nullptr), 0);
  p.SetResolveEntity(true);
  EXPECT_EQ(p.SetHandler2(&h), 0);
  const std::string doc = "<a>xy&lt;&#65;z</a>";
  // The first 7 bytes end inside "&lt;". Offsets count from the start of the whole document across
  // both chunks, so "xy" reports 3 and "&lt;" reports 5.
  EXPECT_EQ(p.Parse(doc.data(), 7, false), Code::kMoreData);
  EXPECT_EQ(p.Parse(doc.data() + 7, static_cast<uint32_t>(doc.size() - 7), true), 0);
  EXPECT_EQ(h.trace(), "SD|SE a|CH@3 xy|CH@5 <|CH@14 A|CH@14 z|EE a|ED");
}

TEST(KqveSax, SuspendAndResume) {
  Parser p;
  Recorder h;
  ASSERT_EQ(p.Initialize(nullptr), 0);
  p.SetHandler(&h);
  ASSERT_EQ(p.Parse("<a><b>", 6, false), Code::kMoreData);
  const int32_t slot = p.SaveContext();
  ASSERT_EQ(slot, 0);
  // With the first parse parked, "<o/>" runs as a whole document with its own SD and ED. Resume
  // then continues with b and a.
  EXPECT_EQ(p.Parse("<o/>", 4, true), 0);
  EXPECT_EQ(p.Resume(slot), 0);
  EXPECT_EQ(p.Parse("</b></a>", 8, true), 0);
  EXPECT_EQ(h.trace(), "SD|SE a|SE b|SD|SE o|EE o|ED|EE b|EE a|ED");
  // A slot can be resumed once, and an out-of-range slot is rejected with kBadArgument.
  EXPECT_EQ(hex(p.Resume(slot)), hex(Code::kBadArgument));
  EXPECT_EQ(hex(p.Resume(200)), hex(Code::kBadArgument));
}

TEST(KqveSax, OwnedListsAndStandaloneAttributes) {
  // Lists and attributes are used here without a parser, so the instance count is raised by hand
  // and lowered at the end.
  ASSERT_EQ(vyk::kQVe::IncrementInstanceCount(), 0);
  {
    AttributeList list;
    EXPECT_EQ(hex(list.AddAttribute("a", "1")), hex(Code::kNotInitialized));  // before Initialize
    ASSERT_EQ(list.Initialize(), 0);
    EXPECT_EQ(list.AddAttribute("id", "1"), 0);
    // A second "id" is refused, leaving one attribute whose value stays "1".
    EXPECT_EQ(hex(list.AddAttribute("id", "2")), hex(0x8085102Au));
    EXPECT_EQ(list.GetLength(), 1);
    EXPECT_STREQ(list.GetAttribute("id", 2)->GetValue(), "1");
    // Clear empties the list, and it can be filled again without a new Initialize.
    list.Clear();
    EXPECT_EQ(list.GetLength(), 0);
    EXPECT_EQ(list.AddAttribute("k", "v"), 0);
  }  // destroyed without Terminate: nothing leaks
  {
    AttributeList list;
    ASSERT_EQ(list.Initialize(), 0);
    EXPECT_EQ(list.Terminate(), 0);
    EXPECT_EQ(list.GetLength(), 0);
  }
  {
    vyk::kQVe::Attr a;
    ASSERT_EQ(a.Initialize(), 0);
    ASSERT_NE(a.GetImpl(), nullptr);
    ASSERT_EQ(a.GetImpl()->setName("abc", 3), 0);
    EXPECT_STREQ(a.GetName(), "abc");
    EXPECT_EQ(a.GetNameLength(), 3u);
    const std::string longValue(500, 'v');
    // A 500-byte value plus one appended byte gives a length of 501. Terminate then resets the
    // name length to 0.
    ASSERT_EQ(a.GetImpl()->setValue(longValue.data(), 500), 0);
    ASSERT_EQ(a.GetImpl()->appendValue("w", 1), 0);
    EXPECT_EQ(a.GetValueLength(), 501);
    EXPECT_EQ(a.Terminate(), 0);
    EXPECT_EQ(a.GetNameLength(), 0u);
  }
  vyk::kQVe::DecrementInstanceCount();
}

// An allocator that fails once at the n-th call, for every n through a
// whole parse: a clear code, no leak, and the parser works after a reset.
TEST(KqveSax, AllocationFailureAtEveryStep) {
  const std::string doc =
      "<list a=\"1\" b=\"2\"><item id=\"x\">t&amp;u&#x41;</item><deep><er><est/></er></deep></list>";
  std::string expected;
  int64_t totalCalls = 0;
  {
    // A counted run of Initialize, Parse and Terminate. Its trace becomes the expected one, and no
    // allocation may stay live.
    CountingAllocator alloc;
    vyk::kQVe::SetAllocator(&alloc, nullptr);
    Parser p;
    Recorder h;
    initializeLikeTheUpdater(p, h);
    ASSERT_EQ(p.Parse(doc.data(), static_cast<uint32_t>(doc.size()), true), 0);
    expected = h.trace();
    p.Terminate();
    totalCalls = alloc.calls;
    vyk::kQVe::SetAllocator(nullptr, nullptr);
    ASSERT_EQ(alloc.liveCount(), 0u);
  }
  ASSERT_GT(totalCalls, 5);
  for (int64_t n = 1; n <= totalCalls; ++n) {
    CountingAllocator alloc;
    // Each pass uses a fresh allocator, so failAt counts from that pass's first call.
    alloc.failAt = n;
    vyk::kQVe::SetAllocator(&alloc, nullptr);
    {
      Parser p;
      Recorder h;
      const int32_t init = p.Initialize(nullptr);
      // Initialize itself may be the step that fails, reporting kNoMemory or kNotInitialized.
      if (init != 0) {
        EXPECT_TRUE(init == Code::kNoMemory || init == Code::kNotInitialized) << n << " " << hex(init);
      } else {
        p.SetResolveEntity(true);
        p.SetHandler(&h);
        const int32_t r = p.Parse(doc.data(), static_cast<uint32_t>(doc.size()), true);
        if (r != 0) {
          EXPECT_EQ(hex(r), hex(Code::kNoMemory)) << "failing call " << n;
          EXPECT_EQ(h.events.back(), "FE " + hex(Code::kNoMemory)) << n;
          // After a failed parse, the events are cleared and the parser reset. The reparse must
          // succeed and give the full expected trace.
          h.events.clear();
          p.Reset();
          EXPECT_EQ(p.Parse(doc.data(), static_cast<uint32_t>(doc.size()), true), 0) << n;
        }
        EXPECT_EQ(h.trace(), expected) << n;
      }
    }
    // The allocator is removed before the checks. Nothing may remain live, no block from elsewhere
    // may reach it, and no instance may remain counted.
    vyk::kQVe::SetAllocator(nullptr, nullptr);
    EXPECT_EQ(alloc.liveCount(), 0u) << "failing call " << n;
    EXPECT_TRUE(alloc.foreign.empty()) << n;
    EXPECT_EQ(vyk::kQVe::GetInstanceCount(), 0) << n;
  }
}

// Six threads each run 300 parsers one after another. Every startElement checks that the memory
// manager is initialised while its parser is live. At the end no instance remains and the manager
// is shut down.
TEST(KqveSax, ParsersOnSeveralThreads) {
  std::atomic<int> managerMissing{0};
  std::atomic<int> failures{0};
  struct Check : Recorder {
    explicit Check(std::atomic<int>* missing) : missing_(missing) {}
    int32_t startElement(void*, const char*, int32_t, AttributeList&) override {
      if (!kQVeMemIsInitialized()) ++*missing_;
      return 0;
    }
    std::atomic<int>* missing_;
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 300; ++i) {
        Parser p;
        Check h(&managerMissing);
        if (p.Initialize(nullptr) != 0) ++failures;
        p.SetHandler(&h);
        if (p.Parse(kUpdateList.data(), static_cast<uint32_t>(kUpdateList.size()), true) != 0) ++failures;
        if (p.Terminate() != 0) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(managerMissing.load(), 0);
  EXPECT_EQ(vyk::kQVe::GetInstanceCount(), 0);
  EXPECT_FALSE(kQVeMemIsInitialized());
}

}  // namespace
