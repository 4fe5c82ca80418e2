// Well-formedness verdicts compared with python3's expat-based parser on
// documents where both parsers are meant to agree (no DTD entities, no raw
// '&' or '<' in values, valid names).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/data_root.h"
#include "xml/kqve_sax.h"

namespace {

// Every callback returns 0 and keeps nothing, so the verdict rests only on what Parse returns.
class Quiet : public vyk::kQVe::SAX::DocumentHandler {
 public:
  int32_t startDocument(void*) override { return 0; }
  int32_t startElement(void*, const char*, int32_t, vyk::kQVe::AttributeList&) override { return 0; }
  int32_t characters(void*, const char*, int32_t) override { return 0; }
  int32_t endElement(void*, const char*, int32_t) override { return 0; }
  int32_t endDocument(void*) override { return 0; }
  int32_t skippedText(void*, int32_t, const char*, int32_t) override { return 0; }
  int32_t entityData(void*, int32_t, const char*, int32_t) override { return 0; }
  int32_t fatalError(void*, vyk::kQVe::Result_t) override { return 0; }
};

// Feeds the document in pieces of at most chunk bytes and flags the piece that reaches the end as
// final. It keeps calling while Parse answers kMoreData, and counts the document as well-formed
// only when the last result is 0.
bool ourVerdict(const std::string& doc, size_t chunk) {
  vyk::kQVe::SAX::Parser p;
  Quiet h;
  // A parser that cannot be set up counts as a rejection, so it shows as a disagreement on every
  // document expat accepts.
  if (p.Initialize(nullptr) != 0) return false;
  p.SetResolveEntity(true);
  p.SetResolveAttributeEntity(true);
  p.SetHandler(&h);
  int32_t r = vyk::kQVe::Code::kMoreData;
  for (size_t at = 0; r == vyk::kQVe::Code::kMoreData;) {
    // For the empty document, n is 0 and at + n equals the size, so the one call is already final.
    // "<a x=1/>" (8 bytes) in chunks of 5 goes as 5 bytes, then 3 marked final.
    const size_t n = std::min(chunk, doc.size() - at);
    r = p.Parse(doc.data() + at, static_cast<uint32_t>(n), at + n == doc.size());
    at += n;
  }
  return r == 0;
}

// Expat prints one line per document, 1 or 0, and each verdict must match ours for every chunk
// size tried.
TEST(XmlPeer, VerdictsAgreeWithExpat) {
  const std::vector<std::string> corpus = {
      "<a/>",
      "<a>text</a>",
      "<?xml version=\"1.0\"?><a x=\"1\" y='2'>t&amp;&lt;&#65;&#x42;<b/><!--c--><![CDATA[<x>]]></a>",
      "<a><b><c>deep</c></b></a>",
      "  <a/>  ",
      "<a/><!--after--><?pi after?>",
      "<a x=\"&quot;&apos;\"/>",
      "<a></b>",
      "<a>",
      "<a x=1/>",
      "<a x=\"1\" x=\"2\"/>",
      "<a/><b/>",
      "<a></a><b/>",
      "text<a/>",
      "<a/>text",
      "",
      "<!-- only -->",
      "<a><!-- open </a>",
      "<a><![CDATA[open</a>",
      "<a x=\"1\"y=\"2\"/>",
      "<a>&#0;</a>",
      "<a>&#xD800;</a>",
      "<a>&amp</a>",
      "<a x >",
      "<a></a x>",
      "<a><?pi</a>",
  };
  vyk::test::TempRoot root;
  const std::string file = root.path() + "/corpus.bin";
  {
    std::ofstream out(file, std::ios::binary);
    // The script splits on '\0' and drops the trailing empty piece, so the empty document still
    // gets its own entry and verdict.
    for (const auto& d : corpus) out << d << '\0';
  }
  const std::string script =
      "import sys, xml.sax\n"
      "docs = open(sys.argv[1], 'rb').read().split(b'\\0')[:-1]\n"
      "for d in docs:\n"
      "    try:\n"
      "        xml.sax.parseString(d, xml.sax.ContentHandler()); print(1)\n"
      "    except xml.sax.SAXParseException:\n"
      "        print(0)\n";
  const std::string scriptFile = root.path() + "/verdict.py";
  std::ofstream(scriptFile) << script;
  std::string out;
  // A nonzero exit, such as python3 not being found, fails the test and shows what the command
  // printed.
  ASSERT_EQ(vyk::test::runCommand("python3 " + scriptFile + " " + file, &out), 0) << out;
  std::istringstream lines(out);
  for (const auto& d : corpus) {
    int peer = -1;
    // Verdicts are read in corpus order; a missing one leaves peer at -1.
    lines >> peer;
    ASSERT_NE(peer, -1) << "no verdict for " << d;
    // Chunks of 1 split every token across calls, 5 cuts inside names and markup, and 4096 passes
    // each document whole.
    for (size_t chunk : {size_t{1}, size_t{5}, size_t{4096}}) {
      EXPECT_EQ(ourVerdict(d, chunk), peer == 1) << "chunks of " << chunk << ": " << d;
    }
  }
}

}  // namespace
