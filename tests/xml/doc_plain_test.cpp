// The one-pass build of a whole text must store exactly the document the
// tokenizer's builder stores, byte for byte, and leave to the tokenizer
// every text it does not take, faults above all.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "xml/byte_ops.h"
#include "xml/doc_builder.h"
#include "xml/mem_manager.h"
#include "xml/xml_writer.h"
#include "xml_fixture.h"
#include "xml_test_util.h"

namespace {

using xmltest::hex;

std::string bytesOf(const kQVeTable& t) { return std::string(reinterpret_cast<const char*>(t.bytes), t.length); }

// All four tables, with their lengths, and the document's status.
std::string tablesOf(const kQVeDoc& d) {
  return bytesOf(d.structureTable()) + "|" + bytesOf(d.charTable()) + "|" + bytesOf(d.elementNameTable()) + "|" +
         bytesOf(d.attributeNameTable()) + "|" + hex(d.status());
}

struct Built {
  kQVeResult result = kQVeCode::kOk;
  std::string tables;
};

// The tokenizer's builder with the flags a build from a buffer uses.
Built byTokenizer(const std::string& text) {
  kQVeXMLToD builder;
  Built b;
  b.result = builder.Initialize();
  if (b.result != kQVeCode::kOk) return b;
  builder.SetResolveEntity(true);
  builder.SetResolveAttributeEntity(true);
  b.result = builder.Parse(text.data(), static_cast<uint32_t>(text.size()), true);
  if (b.result == kQVeCode::kOk) {
    kQVeDoc* d = builder.takeDocument();
    b.tables = tablesOf(*d);
    kQVeUtils::FreeDocument(d);
  }
  return b;
}

// The one-pass build: false when it leaves the text to the tokenizer.
bool byPlain(const std::string& text, std::string* tables) {
  kQVeDoc* d = nullptr;
  if (!kQVeBuildPlain(text.data(), static_cast<uint32_t>(text.size()), &d)) {
    EXPECT_EQ(d, nullptr);
    return false;
  }
  *tables = tablesOf(*d);
  kQVeUtils::FreeDocument(d);
  return true;
}

// A text as a failure message shows it.
std::string shown(const std::string& text) { return text.size() <= 120 ? text : text.substr(0, 120) + "..."; }

class XmlPlainBuild : public xmltest::EngineTest {
 protected:
  // Taken in one pass, and stored as the tokenizer stores it.
  void expectSame(const std::string& text) {
    const Built want = byTokenizer(text);
    ASSERT_EQ(hex(want.result), hex(0)) << shown(text);
    std::string got;
    ASSERT_TRUE(byPlain(text, &got)) << shown(text);
    EXPECT_EQ(got, want.tables) << shown(text);
  }
};

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST_F(XmlPlainBuild, StoresWhatTheTokenizerStores) {
  std::string attrs128;
  for (int i = 0; i < 128; ++i) attrs128 += " a" + std::to_string(i) + "='" + std::to_string(i) + "'";
  const std::vector<std::string> cases = {
      "<r/>",
      "<r></r>",
      "  \r\n\t<r>  </r>  \n",
      "<?xml version=\"1.0\"?>\n<r/>\n<?after x?>",
      "<!-- c --><r><!--in-->t<!---->u</r><!-- after -->",
      "<r><?p data?>x<?q?></r>",
      "<r a=\"1\" b='two' c = \"3\"\t\nd\n=\n'4'/>",
      "<r a=\"x<y>z\" b='\"' c=\"'\"/>",
      "<r>lead <b>bold</b> tail  </r>",
      "<r>  skipped lead</r>",
      "<r>a &amp; b &lt;&gt;&quot;&apos; c</r>",
      "<r>&amp; </r>",
      "<r>x&#65;y&#x263A;z</r>",
      "<r>&#65; </r>",
      "<r>a&custom;b&;c</r>",
      "<r v=\"&amp;&#65;&unknown;&lt;\" w='plain' x='&#x20AC;'/>",
      "<r><a><b><c/></b></a><a/><d>t</d></r>",
      "<r><x n='1'/><x n='2'>t</x><x n='3'><y/></x></r>",
      "<r >text</r >",
      "<r></r\t\n >",
      "<ns:r xmlns:ns=\"u\"><ns:c ns:a='v'/></ns:r>",
      "<r>\xC3\xA9t\xC3\xA9 \xE2\x82\xAC</r>",
      "<r" + attrs128 + "/>",
      "<r>" + repeat("<c n=\"1\">x</c>", 300) + "</r>",
      "<" + std::string(1024, 'n') + "/>",
      // A longer name is cut, and the status says so.
      "<" + std::string(1025, 'n') + "/>",
      "<r><" + std::string(3000, 'n') + " a='1'>t</" + std::string(3000, 'n') + " ><c/></r>",
      // A byte-order mark, a DOCTYPE and CDATA sections.
      "\xEF\xBB\xBF<r/>",
      "\xEF\xBB\xBF \r\n<?xml version=\"1.0\"?><r>\xEF\xBB\xBF</r>",
      "<!DOCTYPE r><r/>",
      "<?xml version=\"1.0\"?>\n<!DOCTYPE r SYSTEM \"r.dtd\">\n<!-- c -->\n<r>t</r>",
      "<!DOCTYPE r [<!ENTITY e 'x>y'> <!ELEMENT r ANY>]>  <r>&e;</r>",
      "<!DOCTYPE r ] x [ y > z ] ><r/>",
      "<!DOCTYPE r><!-- c --><!DOCTYPE s><?p?><!DOCTYPE t><r/>",
      "<!DOCTYPEr>\n<r/>",
      "<r><![CDATA[c]]></r>",
      "<r><![CDATA[]]></r>",
      "<r>a<![CDATA[ <b>&amp; ]]]>b &lt; <![CDATA[x]]>  <c/><![CDATA[]]]]><![CDATA[>]]>\n</r>",
      "<r><![CDATA[" + std::string(238, 'c') + "]]><![CDATA[" + std::string(70000, 'c') + "]]></r>",
      "\xEF\xBB\xBF<!DOCTYPE list>" + repeat("<?p?>", 3) + "<list>" + repeat("<i n='1'><![CDATA[d]]>t</i>", 300) +
          "</list>",
      "<r>" + std::string(300, 't') + "</r>",
      "<r>" + std::string(70000, 't') + "&amp;" + std::string(10, 'u') + "</r>",
      "<r a='" + std::string(70000, 'v') + "'/>",
      repeat("<d>", 2000) + "x" + repeat("</d>", 2000),
      "<r>" + repeat("<e" + std::string(3, 'a') + "/>", 1) + repeat("<e/>", 5000) + "</r>",
  };
  for (const std::string& text : cases) expectSame(text);
}

// Each is left to the tokenizer, which stores it or reports the fault; a
// build from a buffer answers what the tokenizer answers.
TEST_F(XmlPlainBuild, LeavesTheRestToTheTokenizer) {
  std::string attrs129;
  for (int i = 0; i < 129; ++i) attrs129 += " a" + std::to_string(i) + "='1'";
  const std::vector<std::string> cases = {
      "",
      "   ",
      "\xEF\xBB<r/>",
      "\xEF\xBB\xBF",
      "\xEF\xBB\xBF\xEF\xBB\xBF<r/>",
      " \xEF\xBB\xBF<r/>",
      "<!DOCTYPE r><!DOCTYPE s><r/>",
      "<r/><!DOCTYPE r>",
      "<r><!DOCTYPE r></r>",
      "<!DOCTYPE r [ ]",
      "<!DOCTYPE r [ > <r/>",
      "<!DOCTYP",
      "<![CDATA[c]]><r/>",
      "<r/><![CDATA[c]]>",
      "<r><![CDATA[c]]</r>",
      "<r><![CDATA[c",
      "<r><![CDAT",
      "<r><![cdata[c]]></r>",
      "<!DOCTYPE r><![CDATA[c]]><r/>",
      // The end tag is matched against the whole name, not the stored cut.
      "<" + std::string(1025, 'n') + "></" + std::string(1024, 'n') + ">",
      "<r/><s/>",
      "<r></r><s/>",
      "text<r/>",
      "<r/>text",
      "&amp;<r/>",
      "<r>",
      "<r><a></r>",
      "<r></rr>",
      "<r></r x>",
      "</r>",
      "<r>&amp</r>",
      "<r>&#xZZ;</r>",
      "<r a='&#xZZ;'/>",
      "<r a='&amp'/>",
      "<r a='1' a='2'/>",
      "<r a='1'b='2'/>",
      "<r a=1/>",
      "<r a/>",
      "<r ='1'/>",
      "<r a='1",
      "<r/ >",
      "<>",
      "< r/>",
      "<r><!- x --></r>",
      "<r><!-- open</r>",
      "<r><?open</r>",
      "<r" + attrs129 + "/>",
      "<r><![CDATA[x]]><c" + attrs129 + "/></r>",
      "<r",
      "<",
      "<r>" + std::string(17u << 20, 't') + "</r>",  // past what the text table can index
  };
  for (const std::string& text : cases) {
    std::string tables;
    EXPECT_FALSE(byPlain(text, &tables)) << shown(text);
    const Built want = byTokenizer(text);
    kQVeDoc* d = nullptr;
    const kQVeResult r = kQVeUtils::GetDocumentFromBuffer(text.data(), static_cast<uint32_t>(text.size()), &d);
    EXPECT_EQ(hex(r), hex(want.result)) << shown(text);
    EXPECT_EQ(d != nullptr, r == kQVeCode::kOk) << shown(text);
    if (d != nullptr) {
      EXPECT_EQ(tablesOf(*d), want.tables) << shown(text);
      kQVeUtils::FreeDocument(d);
    }
  }
}

// Texts near good ones, bent at random: whatever the one pass takes, the
// tokenizer takes too and stores alike.
TEST_F(XmlPlainBuild, BentTextsNeverDiffer) {
  const std::vector<std::string> seeds = {
      "<?xml version=\"1.0\"?><r a=\"1\" b='&amp;x'><c n=\"2\">t &lt; u</c><!--k--><d/>&#65;&e;<?p q?></r>",
      "<list><item id=\"7\" kind=\"game\"><title>T &amp; more</title><tags><tag>a</tag></tags></item></list>",
      "\xEF\xBB\xBF<!DOCTYPE r [<!ENTITY e 'v'>]><!--k--><r a='1'><![CDATA[x]]y]]>t<c/><![CDATA[]]></r>",
  };
  const std::string alphabet = "<>/?!-=\"' \t\r\n&;#xa1r[]\xEF";
  std::mt19937 rng(11);
  int taken = 0;
  for (int round = 0; round < 4000; ++round) {
    std::string text = seeds[round % seeds.size()];
    for (int edits = 1 + static_cast<int>(rng() % 3); edits > 0; --edits) {
      const size_t at = rng() % (text.size() + 1);
      const char c = alphabet[rng() % alphabet.size()];
      switch (rng() % 3) {
        case 0: text.insert(at, 1, c); break;
        case 1:
          if (at < text.size()) text.erase(at, 1);
          break;
        default:
          if (at < text.size()) text[at] = c;
          break;
      }
    }
    std::string got;
    if (!byPlain(text, &got)) continue;
    ++taken;
    const Built want = byTokenizer(text);
    ASSERT_EQ(hex(want.result), hex(0)) << text;
    ASSERT_EQ(got, want.tables) << text;
  }
  EXPECT_GT(taken, 100);
}

// Out of memory anywhere: the build answers the document or the
// out-of-memory code, and nothing is left allocated.
TEST_F(XmlPlainBuild, SurvivesAllocationFailures) {
  for (const std::string& text : {
           "<?x?><r a=\"1\" b='&amp;'>" + repeat("<c n=\"1\">x&amp;y</c>", 400) + "</r>",
           "\xEF\xBB\xBF<!DOCTYPE r><r>" + repeat("<c><![CDATA[" + std::string(300, 'd') + "]]>x</c>", 200) + "</r>",
       }) {
    std::string expected;
    ASSERT_TRUE(byPlain(text, &expected));
    const int64_t start = alloc.calls;
    ASSERT_TRUE(byPlain(text, &expected));
    const int64_t calls = alloc.calls - start;
    for (bool after : {false, true}) {
      for (int64_t n = 1; n <= calls; ++n) {
        alloc.failAfter = after;
        alloc.failAt = alloc.calls + n;
        kQVeDoc* d = nullptr;
        const kQVeResult r = kQVeUtils::GetDocumentFromBuffer(text.data(), static_cast<uint32_t>(text.size()), &d);
        alloc.failAt = 0;
        alloc.failAfter = false;
        if (r == kQVeCode::kOk) {
          ASSERT_NE(d, nullptr);
          EXPECT_EQ(tablesOf(*d), expected) << n;
          kQVeUtils::FreeDocument(d);
        } else {
          EXPECT_EQ(hex(r), hex(kQVeCode::kNoMemory)) << n;
          EXPECT_EQ(d, nullptr);
        }
      }
    }
  }
}

// The short compare and copy every name and text goes through: a byte
// that differs anywhere is seen, and only the bytes asked for are written.
TEST(XmlBytes, SameAndCopyForEveryShortLength) {
  for (uint32_t n = 0; n <= 40; ++n) {
    std::string a(n, 'k'), b(n, 'k');
    for (uint32_t i = 0; i < n; ++i) a[i] = static_cast<char>('a' + i % 26), b[i] = a[i];
    EXPECT_TRUE(kQVeBytes::same(a.data(), b.data(), n)) << n;
    for (uint32_t i = 0; i < n; ++i) {
      std::string c = b;
      c[i] = '#';
      EXPECT_FALSE(kQVeBytes::same(a.data(), c.data(), n)) << n << " at " << i;
    }
    std::string out(n + 2, '=');
    kQVeBytes::copy(&out[1], a.data(), n);
    EXPECT_EQ(out, "=" + a + "=") << n;
  }
}

}  // namespace
