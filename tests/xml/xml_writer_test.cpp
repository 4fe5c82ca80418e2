/*
 * Tests the writer that turns kQVeDoc trees into XML text. The fixture installs a counting
 * allocator around every test, so any allocation left live fails the test at teardown. Some tests
 * compare written text exactly or check what happens when buffer growth fails. Others parse the
 * written text back and compare its event sequence with that of the source text. The last one has
 * python3's ElementTree judge whether source and output parse to the same tree.
 */
#include "xml/xml_writer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/data_root.h"
#include "xml/doc_builder.h"
#include "xml/mem_manager.h"
#include "xml_test_util.h"

namespace {

using xmltest::CountingAllocator;
using xmltest::hex;

class XmlWriter : public ::testing::Test {
 protected:
  // The allocator is installed before the instance count and the document are set up, so their
  // allocations are counted too.
  void SetUp() override {
    vyk::kQVe::SetAllocator(&alloc, nullptr);
    ASSERT_EQ(vyk::kQVe::IncrementInstanceCount(), 0);
    ASSERT_EQ(doc.Initialize(true), 0);
  }
  // Undoes SetUp in reverse order; liveCount must be zero once the allocator is removed, so
  // anything a test leaves allocated fails here.
  void TearDown() override {
    doc.Destroy();
    vyk::kQVe::DecrementInstanceCount();
    vyk::kQVe::SetAllocator(nullptr, nullptr);
    EXPECT_EQ(alloc.liveCount(), 0u);
  }
  // With declaration true the text starts with kQVeXmlDeclaration, as the first test checks.
  std::string write(kQVeDoc& d, bool declaration = false) { return xmltest::writeDoc(d, declaration); }
  CountingAllocator alloc;
  kQVeDoc doc;
};

TEST_F(XmlWriter, ShapesOfElementsAndTexts) {
  kQVeAttrList attrs;
  ASSERT_EQ(attrs.Initialize(), 0);
  ASSERT_EQ(attrs.AddAttribute("x", "1"), 0);
  // The same attrs list is given to a and b and destroyed before writing, yet both still write
  // x="1", so the document holds its own copies.
  const kQVeNode a = doc.AddElementChild(doc.GetDocRoot(), "a", &attrs, "t", 1);
  doc.AddElementChild(a, "b", &attrs, nullptr, 0);                      // childless with attributes
  // Inserted after b, a's last child at this point: b has no children, so it is written
  // self-closed, and the text's angle brackets come out escaped.
  doc.InsertNode(a, doc.GetLastChild(a), doc.CreateTextNode("<raw>", 5));  // text after an empty element
  attrs.Destroy();
  EXPECT_EQ(write(doc), "<a x=\"1\">t<b x=\"1\"/>&lt;raw&gt;</a>");
  EXPECT_EQ(write(doc, true), std::string(kQVeXmlDeclaration) + "<a x=\"1\">t<b x=\"1\"/>&lt;raw&gt;</a>");
  EXPECT_EQ(std::string(kQVeXmlDeclaration), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n");
  kQVeUtils u;
  char* out = nullptr;
  uint32_t length = 0;
  // hex() is compared so a mismatch prints both codes in hex.
  EXPECT_EQ(hex(u.kQVeToXML(nullptr, &out, &length, false)), hex(kQVeCode::kBadArgument));
}

TEST_F(XmlWriter, EntityAsFirstChildClosesTheStartTag) {
  kQVeXMLToD builder;
  ASSERT_EQ(builder.Initialize(), 0);
  builder.SetResolveEntity(true);
  const std::string text = "<a k=\"v\">&#x41;&lt;<b>&unknown;</b></a>";
  ASSERT_EQ(builder.Parse(text.data(), static_cast<uint32_t>(text.size()), true), 0);
  kQVeDoc* d = builder.takeDocument();
  // Character and entity references stay as references, and the start tag of a is closed before
  // the first of them; the output is the same after SetWritable.
  EXPECT_EQ(write(*d), "<a k=\"v\">&#x41;&lt;<b>&unknown;</b></a>");
  ASSERT_NE(d->SetWritable(), 0u);
  EXPECT_EQ(write(*d), "<a k=\"v\">&#x41;&lt;<b>&unknown;</b></a>");
  kQVeUtils::FreeDocument(d);
}

TEST_F(XmlWriter, TinyBufferGivesTheSameText) {
  // 200 children with attributes make a text far larger than the one-byte buffer below, so
  // kQVe2XML has to grow it many times.
  kQVeNode n = doc.AddElementChild(doc.GetDocRoot(), "root", nullptr, nullptr, 0);
  for (int i = 0; i < 200; ++i) {
    const kQVeNode c = doc.AddElementChild(n, "child", nullptr, "some text here", 14);
    doc.SetAttrValue(c, "index", std::to_string(i).c_str(), static_cast<uint32_t>(std::to_string(i).size()));
  }
  const std::string whole = write(doc);
  kQVeUtils u;
  uint32_t capacity = 1, used = 0;
  char* buffer = static_cast<char*>(kQVeMemAlloc(capacity));
  ASSERT_EQ(u.kQVe2XML(&doc, doc.GetRoot(), &buffer, &used, &capacity), 0);
  EXPECT_EQ(std::string(buffer, used), whole);
  kQVeMemFree(buffer);
  // A buffer that cannot grow: the code, no buffer, nothing leaked.
  for (int64_t n = 1; n <= 3; ++n) {
    capacity = 1;
    used = 0;
    buffer = static_cast<char*>(kQVeMemAlloc(capacity));
    alloc.failAt = alloc.calls + n;
    // Resets the utility between rounds.
    u.Initialize();
    EXPECT_EQ(hex(u.kQVe2XML(&doc, doc.GetRoot(), &buffer, &used, &capacity)), hex(kQVeCode::kNoMemory));
    EXPECT_EQ(buffer, nullptr);
    // kQVeToXML is made to fail on its first allocation.
    alloc.failAt = alloc.calls + 1;
    char* out = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(hex(u.kQVeToXML(&doc, &out, &length, true)), hex(kQVeCode::kNoMemory));
    EXPECT_EQ(out, nullptr);
    alloc.failAt = 0;
  }
}

// Events of a text parsed with white space kept and references resolved,
// comments left out (documents do not keep them), split text joined.
std::vector<std::string> eventsOf(const std::string& text) {
  // Drops events that start with "SK10 " or "SK11 ", joins split text with xmltest::joined, and
  // appends a nonzero parse result as an "error" entry, so a failed parse never matches a good
  // one.
  kQVeXMLParser p;
  EXPECT_EQ(p.Initialize(), 0);
  p.SkipIgnorableWhiteSpace(false);
  p.SetResolveEntity(true);
  p.SetResolveAttributeEntity(true);
  xmltest::EventLog log;
  p.SetProcessor(&log);
  const kQVeResult r = p.Parse(text.data(), static_cast<uint32_t>(text.size()), true);
  p.Destroy();
  std::vector<std::string> kept;
  for (const std::string& e : log.events) {
    if (e.rfind("SK10 ", 0) != 0 && e.rfind("SK11 ", 0) != 0) kept.push_back(e);
  }
  std::vector<std::string> out = xmltest::joined(kept);
  if (r != 0) out.push_back("error " + hex(r));
  return out;
}

std::string joinEvents(const std::vector<std::string>& v) {
  std::string s;
  // Joined with '|' so a mismatch prints as one readable string.
  for (const auto& e : v) s += (s.empty() ? "" : "|") + e;
  return s;
}

// parse -> document -> write -> parse gives the same events, as built, once
// editable, and after edits that bring every special character in.
TEST_F(XmlWriter, WrittenTextReadsBackToTheSameEvents) {
  const std::string special = "<&>\"'\t\n\r]]>";
  const std::vector<std::string> corpus = {
      "<a/>",
      "<a x=\"&lt;&amp;&gt;&quot;'&#9;&#10;&#13;\" y='\"'>&lt;&amp;&gt;\"'&#13;]]&gt;</a>",
      "<a>a&amp;b&#65;&nbsp;c&#x10000;<b>&lt;</b>&gt;</a>",
      "<a><![CDATA[x<y&z>]]><![CDATA[]]]]><![CDATA[>]]><![CDATA[]]></a>",
      "<a>one<!-- note -->two<?pi data?>three<b/> </a>",
      "<a k=\"&unknown;\">&#xE9;t&#233;</a>",
  };
  // Each text is written three ways: as built, after SetWritable, and after edits; every written
  // form must parse to the expected events.
  for (const std::string& text : corpus) {
    const std::vector<std::string> expect = eventsOf(text);
    kQVeXMLToD builder;
    ASSERT_EQ(builder.Initialize(), 0);
    builder.SkipIgnorableWhiteSpace(false);
    builder.SetResolveEntity(true);
    builder.SetResolveAttributeEntity(true);
    ASSERT_EQ(hex(builder.Parse(text.data(), static_cast<uint32_t>(text.size()), true)), hex(0)) << text;
    kQVeDoc* d = builder.takeDocument();
    const std::string compact = write(*d);
    EXPECT_EQ(joinEvents(eventsOf(compact)), joinEvents(expect)) << text << " written as " << compact;
    ASSERT_NE(d->SetWritable(), 0u);
    const std::string editable = write(*d);
    EXPECT_EQ(joinEvents(eventsOf(editable)), joinEvents(expect)) << text << " written as " << editable;

    // Edits: a value and a text holding every special character.
    const kQVeNode root = d->GetRoot();
    ASSERT_EQ(d->SetAttrValue(root, "e", special.data(), static_cast<uint32_t>(special.size())), 0);
    ASSERT_NE(d->AddElementChild(root, "t", nullptr, special.data(), static_cast<uint32_t>(special.size())), 0u);
    std::vector<std::string> edited = expect;
    // Index 0 is "SD", so index 1 is the root's start event; the new attribute e is expected after
    // the attributes already there.
    edited[1] += " e=" + special;  // after "SD": the root's start
    // The last two events of each corpus text are the root's end and the document end, so the new
    // element t is expected as the root's last child.
    edited.insert(edited.end() - 2, {"SE t", "CH " + special, "EE t"});
    const std::string written = write(*d);
    EXPECT_EQ(joinEvents(eventsOf(written)), joinEvents(edited)) << text << " written as " << written;
    kQVeUtils::FreeDocument(d);
  }
}

// Markup kept in a document but never made by the builder (comments, a
// CDATA section holding its own end marker) is written so that it reads
// back as it was stored.
TEST_F(XmlWriter, StoredCommentsAndCdataReadBack) {
  // Built by hand with init, addElement and addSkippedNode, since the builder never stores these
  // kinds.
  kQVeDoc d;
  ASSERT_EQ(d.init(), 0);
  const kQVeNode r = d.addElement(d.GetDocRoot(), "r", 1, nullptr);
  ASSERT_NE(r, 0u);
  uint32_t entry = 0;
  ASSERT_EQ(d.addSkippedNode(r, " c -->", 6, kQVeKindComment, 0, &entry), 0);
  ASSERT_EQ(d.addSkippedNode(r, "x]]>y", 5, kQVeKindCdata, 0, &entry), 0);
  ASSERT_EQ(d.updateAttribute(), 0);
  const std::string out = write(d);
  // The stored comment text carries its own "-->", and the CDATA text "x]]>y" is split into
  // sections "x]]" and ">y", so neither section holds "]]>".
  EXPECT_EQ(out, "<r><!-- c --><![CDATA[x]]]]><![CDATA[>y]]></r>");
  kQVeXMLParser p;
  ASSERT_EQ(p.Initialize(), 0);
  xmltest::EventLog log;
  p.SetProcessor(&log);
  EXPECT_EQ(p.Parse(out.data(), static_cast<uint32_t>(out.size()), true), 0);
  p.Destroy();
  // The skip events carry the raw text of each section including its end marker, so both CDATA
  // halves show up separately.
  EXPECT_EQ(joinEvents(log.events), "SD|SE r|SK11  c -->|SK9 x]]]]>|SK9 >y]]>|EE r|ED");
  d.Destroy();
}

// Round trip against python3's ElementTree: build, make editable, write,
// and both texts parse to the same tree.
TEST_F(XmlWriter, RoundTripMatchesAReferenceParser) {
  const std::vector<std::string> corpus = {
      "<a/>",
      "<a x=\"1\" y='two words'>t<b/>tail</a>",
      "<list><item id=\"1\">one</item><item id=\"2\">two &amp; more</item><empty k=\"&lt;v&gt;\"/></list>",
      "<?xml version=\"1.0\"?><root><x><y><z>deep</z></y></x>after</root>",
      "<r>\xC3\xA9t\xC3\xA9 &#233; &#x10000;</r>",
      "<r a=\"&quot;q&quot;\">&apos;s</r>",
      "<r a=\"&#9;&#10;x&lt;\">]]&gt;<![CDATA[x<y&z]]></r>",
      "<r>&lt;&amp;&#60;&#38;</r>",
  };
  vyk::test::TempRoot root;
  std::ostringstream pairs;
  int i = 0;
  for (const std::string& text : corpus) {
    kQVeDoc* d = nullptr;
    ASSERT_EQ(kQVeUtils::GetDocumentFromBuffer(text.data(), static_cast<uint32_t>(text.size()), &d), 0) << text;
    ASSERT_NE(d->SetWritable(), 0u);
    const std::string out = write(*d);
    kQVeUtils::FreeDocument(d);
    const std::string in = root.path() + "/in" + std::to_string(i) + ".xml";
    const std::string re = root.path() + "/out" + std::to_string(i) + ".xml";
    // Binary mode writes bytes such as the UTF-8 sequences unchanged.
    std::ofstream(in, std::ios::binary) << text;
    std::ofstream(re, std::ios::binary) << out;
    pairs << in << " " << re << "\n";
    ++i;
  }
  const std::string list = root.path() + "/pairs.txt";
  std::ofstream(list) << pairs.str();
  const std::string script = root.path() + "/same.py";
  std::ofstream(script) << "import sys\n"
                           "import xml.etree.ElementTree as ET\n"
                           "def canon(e):\n"
                           "    return (e.tag, sorted(e.attrib.items()), e.text or '', e.tail or '',\n"
                           "            [canon(c) for c in e])\n"
                           "for line in open(sys.argv[1]):\n"
                           "    a, b = line.split()\n"
                           "    try:\n"
                           "        same = canon(ET.parse(a).getroot()) == canon(ET.parse(b).getroot())\n"
                           "    except ET.ParseError as e:\n"
                           "        same = False\n"
                           "    print('same' if same else 'differs ' + open(b).read())\n";
  std::string verdicts;
  // A nonzero exit of the script fails the test and prints whatever it wrote.
  ASSERT_EQ(vyk::test::runCommand("python3 " + script + " " + list, &verdicts), 0) << verdicts;
  std::istringstream lines(verdicts);
  std::string line;
  for (const std::string& text : corpus) {
    // One line per corpus entry, in the same order as the pairs were listed.
    ASSERT_TRUE(std::getline(lines, line)) << verdicts;
    EXPECT_EQ(line, "same") << text;
  }
}

}  // namespace
