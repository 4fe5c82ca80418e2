/*
 * Tests the engine's XML wrapper over the vyk::Xml library. EseXml::init sets up one library
 * initializer whose memory comes from the engine heap, and term removes it. EseXmlDocBuilder
 * builds and serialises a tree, and EseXmlParser passes text in chunks to a document handler. Heap
 * free sizes measured before and after show that all XML memory comes from the engine heap and is
 * returned.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common_lib/vuru/core/task/ese_heap.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_xml.h"

namespace {

using ese::EseXml;
using vyk::Xml::String;

class EseXmlTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(ese::EseHeap::init(0x400000, "VykVuruHeap"), 0); }
  // EseXml is terminated before the heap, because its set-up memory lives in that heap.
  void TearDown() override {
    EseXml::term();
    ese::EseHeap::term();
  }
};

TEST_F(EseXmlTest, InitOnceAndTermDeactivates) {
  // Measured before init, so that any difference afterwards is what the library itself has
  // allocated.
  const uint32_t freeBefore = ese::EseHeap::getFreeSize();
  EXPECT_EQ(EseXml::getInitializer(), nullptr);
  EseXml::init();
  const vyk::Xml::Initializer* first = EseXml::getInitializer();
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->isActive());
  EXPECT_EQ(vyk::Xml::getActiveInitializerCount(), 1);
  EXPECT_LT(ese::EseHeap::getFreeSize(), freeBefore);  // the library's set-up lives there

  // A second init keeps the same initializer and the active count stays 1.
  EseXml::init();  // does nothing
  EXPECT_EQ(EseXml::getInitializer(), first);
  EXPECT_EQ(vyk::Xml::getActiveInitializerCount(), 1);

  EseXml::term();
  EXPECT_EQ(EseXml::getInitializer(), nullptr);
  EXPECT_EQ(vyk::Xml::getActiveInitializerCount(), 0);
  // Term hands back every byte init took from the heap.
  EXPECT_EQ(ese::EseHeap::getFreeSize(), freeBefore);
  EseXml::term();  // nothing left to do

  // The library is free for another initializer again.
  struct Plain : vyk::Xml::MemAllocator {
    // An allocator on global new and delete, unrelated to the engine heap, shows that after term
    // the library can be initialised by a different initializer.
    void* allocate(uint32_t size, void*) override { return ::operator new(size); }
    void deallocate(void* block, void*) override { ::operator delete(block); }
  } plain;
  vyk::Xml::InitParameter parameter;
  parameter.allocator = &plain;
  vyk::Xml::Initializer other;
  EXPECT_GE(other.initialize(&parameter), 0);
  EXPECT_EQ(other.terminate(), 0);
}

TEST_F(EseXmlTest, BuilderSerialisesWithTheDeclarationFromTheEngineHeap) {
  EseXml::init();
  // Taken after init so that only the builder's allocations are measured; the inner scope destroys
  // the builder before the final check.
  const uint32_t freeIdle = ese::EseHeap::getFreeSize();
  std::string text;
  {
    ese::EseXmlDocBuilder builder;
    ASSERT_EQ(builder.getStatus(), 0);
    String status("status");
    String task("task");
    String note("note");
    String id("id");
    String idValue("00000001");
    String hello("ready");
    auto root = builder.addElementChild(builder.getDocRoot(), &status, nullptr, nullptr);
    auto t = builder.addElementChild(root, &task, nullptr, &hello);
    EXPECT_EQ(builder.setAttribute(t, &id, &idValue), 0);
    String late("late");
    auto n = builder.createElement(&note, nullptr, &late);
    // No reference: the first child; a reference: right behind it.
    EXPECT_EQ(builder.insertNode(root, n, vyk::Xml::Dom::invalidNodeId), n);
    auto tail = builder.createElement(&note, nullptr, nullptr);
    EXPECT_EQ(builder.insertNode(root, tail, t), tail);
    // Text can be set on text nodes only: an element is the library's error.
    EXPECT_NE(builder.setText(t, &late), 0);
    EXPECT_LT(ese::EseHeap::getFreeSize(), freeIdle);
    String out;
    ASSERT_EQ(builder.serialize(&out), 0);
    text.assign(out.getText(), out.getLength());
  }
  // rfind with start position 0 equals 0 only when the text begins with the declaration.
  EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n", 0), 0u) << text;
  // The empty note element is written in its self-closing form.
  EXPECT_NE(text.find("<status><note>late</note><task id=\"00000001\">ready</task><note/></status>"),
            std::string::npos)
      << text;
  EXPECT_EQ(ese::EseHeap::getFreeSize(), freeIdle);
}

// Records the events it is given.
class Recorder : public ese::EseXmlDocumentHandler {
 public:
  int32_t startDocument(void*) override {
    events.push_back("start");
    return 0;
  }
  int32_t startElement(void*, const String* name, const vyk::Xml::AttributeList*) override {
    events.push_back("<" + std::string(name->getText(), name->getLength()));
    return 0;
  }
  int32_t characters(void*, const String* text) override {
    events.push_back("'" + std::string(text->getText(), text->getLength()));
    return 0;
  }
  int32_t endElement(void*, const String* name) override {
    events.push_back("/" + std::string(name->getText(), name->getLength()));
    return 0;
  }
  int32_t endDocument(void*) override {
    events.push_back("end");
    return 0;
  }
  // Skipped text and entity data are ignored and do not appear in the event list.
  int32_t skippedText(void*, int32_t, const String*) override { return 0; }
  int32_t entityData(void*, int32_t, const String*) override { return 0; }
  // Errors are recorded, so any parse failure would show up in the joined string checked at the
  // end.
  int32_t fatalError(void*, int32_t code) override {
    events.push_back("error " + std::to_string(code));
    return 0;
  }
  std::vector<std::string> events;
};

// The 26-character document is fed in four-byte pieces starting at 0, 4, … 24, and the last piece
// holds 2 bytes and is flagged as final. Earlier pieces may answer 0 or 0x850001, but the final
// call must return 0. The attribute on a is not recorded, and <c/> yields both a start and an end
// event.
TEST_F(EseXmlTest, ParserTakesTheTextInChunks) {
  EseXml::init();
  Recorder recorder;
  {
    ese::EseXmlParser parser(&recorder);
    const std::string doc = "<a x=\"1\"><b>hi</b><c/></a>";
    int32_t rc = 0;
    for (size_t at = 0; at < doc.size(); at += 4) {
      const size_t n = std::min<size_t>(4, doc.size() - at);
      const bool last = at + n == doc.size();
      rc = parser.parse(doc.data() + at, static_cast<uint32_t>(n), last);
      if (!last) {
        EXPECT_TRUE(rc == 0 || rc == 0x850001) << at << " " << rc;
      }
    }
    EXPECT_EQ(rc, 0);
  }
  std::string joined;
  for (const auto& e : recorder.events) joined += e + ",";
  EXPECT_EQ(joined, "start,<a,<b,'hi,/b,<c,/c,/a,end,");
}

}  // namespace
