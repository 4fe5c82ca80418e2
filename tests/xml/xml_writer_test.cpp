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
  void SetUp() override {
    vyk::kQVe::SetAllocator(&alloc, nullptr);
    ASSERT_EQ(vyk::kQVe::IncrementInstanceCount(), 0);
    ASSERT_EQ(doc.Initialize(true), 0);
  }
  void TearDown() override {
    doc.Destroy();
    vyk::kQVe::DecrementInstanceCount();
    vyk::kQVe::SetAllocator(nullptr, nullptr);
    EXPECT_EQ(alloc.liveCount(), 0u);
  }
  std::string write(kQVeDoc& d, bool declaration = false) { return xmltest::writeDoc(d, declaration); }
  CountingAllocator alloc;
  kQVeDoc doc;
};

TEST_F(XmlWriter, ShapesOfElementsAndTexts) {
  kQVeAttrList attrs;
  ASSERT_EQ(attrs.Initialize(), 0);
  ASSERT_EQ(attrs.AddAttribute("x", "1"), 0);
  const kQVeNode a = doc.AddElementChild(doc.GetDocRoot(), "a", &attrs, "t", 1);
  doc.AddElementChild(a, "b", &attrs, nullptr, 0);                      // childless with attributes
  doc.InsertNode(a, doc.GetLastChild(a), doc.CreateTextNode("<raw>", 5));  // text after an empty element
  attrs.Destroy();
  EXPECT_EQ(write(doc), "<a x=\"1\">t<b x=\"1\"/><raw></a>");
  EXPECT_EQ(write(doc, true), std::string(kQVeXmlDeclaration) + "<a x=\"1\">t<b x=\"1\"/><raw></a>");
  EXPECT_EQ(std::string(kQVeXmlDeclaration), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n");
  kQVeUtils u;
  char* out = nullptr;
  uint32_t length = 0;
  EXPECT_EQ(hex(u.kQVeToXML(nullptr, &out, &length, false)), hex(kQVeCode::kBadArgument));
}

TEST_F(XmlWriter, EntityAsFirstChildClosesTheStartTag) {
  kQVeXMLToD builder;
  ASSERT_EQ(builder.Initialize(), 0);
  builder.SetResolveEntity(true);
  const std::string text = "<a k=\"v\">&#x41;&lt;<b>&unknown;</b></a>";
  ASSERT_EQ(builder.Parse(text.data(), static_cast<uint32_t>(text.size()), true), 0);
  kQVeDoc* d = builder.takeDocument();
  EXPECT_EQ(write(*d), "<a k=\"v\">A<<b>unknown</b></a>");
  ASSERT_NE(d->SetWritable(), 0u);
  EXPECT_EQ(write(*d), "<a k=\"v\">A<<b>unknown</b></a>");
  kQVeDocuments::FreeDocument(d);
}

TEST_F(XmlWriter, TinyBufferGivesTheSameText) {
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
    u.Initialize();
    EXPECT_EQ(hex(u.kQVe2XML(&doc, doc.GetRoot(), &buffer, &used, &capacity)), hex(kQVeCode::kNoMemory));
    EXPECT_EQ(buffer, nullptr);
    alloc.failAt = alloc.calls + 1;
    char* out = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(hex(u.kQVeToXML(&doc, &out, &length, true)), hex(kQVeCode::kNoMemory));
    EXPECT_EQ(out, nullptr);
    alloc.failAt = 0;
  }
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
  };
  vyk::test::TempRoot root;
  std::ostringstream pairs;
  int i = 0;
  for (const std::string& text : corpus) {
    // References stay as written, so the unescaping writer gives them back.
    kQVeDoc* d = nullptr;
    ASSERT_EQ(kQVeDocuments::GetDocumentFromBuffer(text.data(), static_cast<uint32_t>(text.size()), &d), 0) << text;
    ASSERT_NE(d->SetWritable(), 0u);
    const std::string out = write(*d);
    kQVeDocuments::FreeDocument(d);
    const std::string in = root.path() + "/in" + std::to_string(i) + ".xml";
    const std::string re = root.path() + "/out" + std::to_string(i) + ".xml";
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
  ASSERT_EQ(vyk::test::runCommand("python3 " + script + " " + list, &verdicts), 0) << verdicts;
  std::istringstream lines(verdicts);
  std::string line;
  for (const std::string& text : corpus) {
    ASSERT_TRUE(std::getline(lines, line)) << verdicts;
    EXPECT_EQ(line, "same") << text;
  }
}

}  // namespace
