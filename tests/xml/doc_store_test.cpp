/*
 * Tests for the kQVe document store. Documents are built from a buffer, from a file or by feeding
 * the builder in chunks, and the tests check exact table bytes, variable-length index encoding,
 * name interning, navigation in compact and editable form, error codes, and behaviour when
 * allocations fail. The XmlDocStore fixture keeps every document it builds in docs and frees them
 * all in TearDown, so a test can build several without freeing any. build parses the whole buffer
 * at once, while buildWith drives kQVeXMLToD directly with a chosen entity flag and chunk size.
 * write serialises through the shared helper so a test can compare output with its input.
 */
#include "xml/doc_store.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/data_root.h"
#include "xml/doc_builder.h"
#include "xml/mem_manager.h"
#include "xml/xml_writer.h"
#include "xml_fixture.h"
#include "xml_test_util.h"

namespace {

using xmltest::hex;

// Copies exactly t.length bytes from t.bytes, so zero bytes inside a table are kept for comparison
// and dumping.
std::string bytesOf(const kQVeTable& t) { return std::string(reinterpret_cast<const char*>(t.bytes), t.length); }

// Prints each byte as two lowercase hex digits and a space, then drops the last space. For
// example, "a" followed by a zero byte gives "61 00", and an empty input gives an empty string.
std::string hexBytes(const std::string& s) {
  std::string out;
  // Four chars fit two digits, the space and the terminator that snprintf writes.
  char b[4];
  for (unsigned char c : s) {
    std::snprintf(b, sizeof b, "%02x ", c);
    out += b;
  }
  // The guard keeps pop_back off an empty string when the input is empty.
  if (!out.empty()) out.pop_back();
  return out;
}

class XmlDocStore : public xmltest::EngineTest {
 protected:
  // Frees every document gathered by build and buildWith, then runs the base class teardown.
  void TearDown() override {
    for (kQVeDoc* d : docs) kQVeUtils::FreeDocument(d);
    EngineTest::TearDown();
  }
  kQVeDoc* build(const std::string& text) {
    kQVeDoc* d = nullptr;
    // A failed parse is reported together with the input text. A null result is not recorded, so
    // TearDown never frees it.
    const kQVeResult r =
        kQVeUtils::GetDocumentFromBuffer(text.data(), static_cast<uint32_t>(text.size()), &d);
    EXPECT_EQ(hex(r), hex(0)) << text;
    if (d != nullptr) docs.push_back(d);
    return d;
  }
  // Builds with the builder's flags set as given, chunk by chunk.
  kQVeDoc* buildWith(const std::string& text, bool resolve, size_t chunk = 0) {
    // The builder is local, so any document it still holds goes away with it unless takeDocument
    // has moved it out.
    kQVeXMLToD builder;
    EXPECT_EQ(builder.Initialize(), 0);
    builder.SetResolveEntity(resolve);
    // A chunk of 0 means the whole text in one call: size plus one always exceeds what remains, so
    // min picks the rest.
    if (chunk == 0) chunk = text.size() + 1;
    // Starting at kMoreData makes the loop run at least once, even for empty text, where n is 0
    // and the final flag is already true.
    kQVeResult r = kQVeCode::kMoreData;
    for (size_t at = 0; r == kQVeCode::kMoreData;) {
      const size_t n = std::min(chunk, text.size() - at);
      // Only the call that reaches the end passes true. For example, the 18-byte "<a>hello
      // world</a>" with chunk 3 takes six calls, and only the sixth is final. The loop also stops
      // early on any result other than kMoreData.
      r = builder.Parse(text.data() + at, static_cast<uint32_t>(n), at + n == text.size());
      at += n;
    }
    EXPECT_EQ(hex(r), hex(0)) << text;
    // The document is taken only on success, and the fixture then owns it.
    kQVeDoc* d = r == 0 ? builder.takeDocument() : nullptr;
    if (d != nullptr) docs.push_back(d);
    return d;
  }
  std::string write(kQVeDoc* d, bool declaration = false) { return xmltest::writeDoc(*d, declaration); }
  // Every document built through the fixture, freed in TearDown.
  std::vector<kQVeDoc*> docs;
};

// Pins the encoded bytes of the structure table, the character table and both name tables for one
// small document, then checks that writing it back reproduces the input exactly. Any change to the
// layout fails here.
TEST_F(XmlDocStore, CompactTablesAreByteExact) {
  kQVeDoc* d = build("<a x=\"1\">t<b/></a>");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(hexBytes(bytesOf(d->structureTable())),
            "00 10 54 00 01 00 00 00 00 04 01 01 00 28 03 01 04 00 04 00 00 00 00");
  EXPECT_EQ(hexBytes(bytesOf(d->charTable())), "01 31 00 01 74 00");
  EXPECT_EQ(hexBytes(bytesOf(d->elementNameTable())), "01 61 00 01 62 00");
  EXPECT_EQ(hexBytes(bytesOf(d->attributeNameTable())), "01 78 00");
  EXPECT_EQ(write(d), "<a x=\"1\">t<b/></a>");
}

TEST_F(XmlDocStore, VarindexEncodings) {
  struct Case {
    uint32_t value;
    std::string bytes;
  } cases[] = {
      {0, "00"}, {239, "ef"}, {240, "f0 00 f0"}, {65535, "f0 ff ff"}, {65536, "f1 01 00 00"}, {16777215, "f1 ff ff ff"},
  };
  // For each case the value is written, and three things must agree with the written length: the
  // size read from the lead byte, the size computed from the value, and the value read back. From
  // the cases, 0 to 239 take one byte, values up to 65535 take three bytes led by f0, and values
  // up to 16777215 take four bytes led by f1.
  for (const auto& c : cases) {
    uint8_t buf[8] = {};
    const uint32_t n = kQVeWriteIndex(buf, c.value);
    EXPECT_EQ(hexBytes(std::string(reinterpret_cast<char*>(buf), n)), c.bytes) << c.value;
    EXPECT_EQ(kQVeGetIndexSize(buf[0]), n);
    EXPECT_EQ(kQVeIndexSizeOf(c.value), n);
    EXPECT_EQ(kQVeGetIndex(buf), c.value);
  }
  // Lead byte 244 is also read as a four-byte form, taking the next three bytes high first: 01 02
  // 03 reads as 0x010203.
  const uint8_t marker244[] = {244, 0x01, 0x02, 0x03};
  EXPECT_EQ(kQVeGetIndex(marker244), 0x010203u);
  EXPECT_EQ(kQVeGetIndexSize(244), 4u);
  // Each listed stray lead byte reads as the value 1 in a single byte, whatever bytes follow it.
  for (uint32_t stray : {242u, 243u, 245u, 250u, 254u}) {
    const uint8_t b[4] = {static_cast<uint8_t>(stray), 9, 9, 9};
    EXPECT_EQ(kQVeGetIndex(b), 1u) << stray;
    EXPECT_EQ(kQVeGetIndexSize(b[0]), 1u) << stray;
  }
  // Lead byte 255 reads as the value 0.
  const uint8_t ff[4] = {255, 9, 9, 9};
  EXPECT_EQ(kQVeGetIndex(ff), 0u);
}

// The 250-byte attribute value is stored before the text, which puts the text's offset past 239.
// The text node's index therefore takes the three-byte form, whose lead byte 240 follows the kind
// byte.
TEST_F(XmlDocStore, TextsBeyondOneByteOffsets) {
  const std::string value(250, 'v');
  kQVeDoc* d = build("<a x=\"" + value + "\">text</a>");
  ASSERT_NE(d, nullptr);
  const kQVeNode t = d->GetChild(d->GetRoot());
  ASSERT_NE(t, 0u);
  EXPECT_EQ(d->structureTable().bytes[t + 1], 240);  // 3-byte varindex
  EXPECT_STREQ(d->GetText(t), "text");
  EXPECT_STREQ(d->GetAttribute(d->GetRoot(), "x"), value.c_str());
}

// 239 and 65535 are the largest values of the one-byte and three-byte index forms in
// VarindexEncodings. Appending two bytes takes the text length past each of them, and the text
// must stay whole and zero-terminated.
TEST_F(XmlDocStore, AppendTextAcrossVarindexSizes) {
  for (uint32_t before : {239u, 65535u}) {
    // A document on the stack, set up with init and released with Destroy by hand; the fixture
    // does not track it.
    kQVeDoc d;
    ASSERT_EQ(d.init(), 0);
    const kQVeNode r = d.addElement(1, "r", 1, nullptr);
    ASSERT_NE(r, 0u);
    std::string expect(before, 'a');
    // The letters cycle a to z, so a copy landing at the wrong offset shows up as a mismatch,
    // which a single repeated letter would hide.
    for (size_t i = 0; i < expect.size(); ++i) expect[i] = static_cast<char>('a' + i % 26);
    uint32_t entry = 0;
    // entry receives the handle that appendText and textLength take afterwards.
    ASSERT_EQ(d.addTextNode(r, expect.data(), before, &entry), 0);
    ASSERT_EQ(d.appendText(entry, "XY", 2), 0);
    expect += "XY";
    EXPECT_EQ(d.textLength(entry), before + 2);
    EXPECT_EQ(std::string(d.GetText(d.GetChild(r)), before + 2), expect) << before;
    // The terminator must follow the appended bytes, not the old end.
    EXPECT_EQ(d.GetText(d.GetChild(r))[before + 2], '\0');
    d.Destroy();
  }
}

TEST_F(XmlDocStore, NamesAreInternedOnce) {
  kQVeDoc* d = build("<abc><ab/><abc/><ab/></abc>");
  ASSERT_NE(d, nullptr);
  const uint8_t* s = d->structureTable().bytes;
  const kQVeNode root = d->GetRoot();
  const kQVeNode ab1 = d->GetChild(root);
  const kQVeNode abc2 = d->GetSibling(ab1);
  const kQVeNode ab3 = d->GetSibling(abc2);
  // Reads the two bytes after the node's kind byte, high first, as the element's name index.
  auto index = [s](kQVeNode n) { return (s[n + 1] << 8) | s[n + 2]; };
  EXPECT_NE(index(root), index(ab1));
  EXPECT_EQ(index(root), index(abc2));
  EXPECT_EQ(index(ab1), index(ab3));
  // Each distinct name is stored once as a length byte, its chars and a zero: "abc" takes 5 bytes
  // and "ab" takes 4, giving 9.
  EXPECT_EQ(d->GetElementTableSize(), 5u + 4u);
  EXPECT_STREQ(d->GetNodeName(ab3), "ab");
}

// Names alike in length, first and last byte, used in turns: each element
// and attribute keeps its own name, and each name is stored once.
TEST_F(XmlDocStore, AlikeNamesInTurnsStayApart) {
  // The first three names share length, first byte and last byte; the last two are single letters.
  const std::vector<std::string> names = {"axb", "ayb", "azb", "a", "b"};
  std::string doc = "<r>";
  for (int round = 0; round < 3; ++round) {
    for (size_t i = 0; i < names.size(); ++i) {
      // Each element takes the next name in the list as its attribute name, wrapping round, and
      // its own name as the value. The first child is therefore <axb ayb="axb"/>.
      const std::string& other = names[(i + 1) % names.size()];
      doc += "<" + names[i] + " " + other + "=\"" + names[i] + "\"/>";
    }
  }
  doc += "</r>";
  kQVeDoc* d = build(doc);
  ASSERT_NE(d, nullptr);
  kQVeNode n = d->GetChild(d->GetRoot());
  for (int round = 0; round < 3; ++round) {
    // Children are checked in document order, moving on with GetSibling after each one.
    for (size_t i = 0; i < names.size(); ++i, n = d->GetSibling(n)) {
      ASSERT_NE(n, 0u);
      EXPECT_EQ(std::string(d->GetNodeName(n)), names[i]) << round;
      const kQVeAttrRecord a = d->GetFirstAttr(n);
      ASSERT_NE(a, nullptr);
      EXPECT_EQ(std::string(d->GetAttrName(a)), names[(i + 1) % names.size()]) << round;
      EXPECT_EQ(std::string(d->GetAttrValue(a)), names[i]) << round;
    }
  }
  // Each name: a length byte, its bytes and a zero; "r" only as an element.
  uint32_t stored = 0;
  // This gives 3 × 5 + 2 × 3 = 21 bytes. The element table also holds "r" (3 bytes), for 24.
  for (const std::string& name : names) stored += static_cast<uint32_t>(name.size()) + 2;
  EXPECT_EQ(d->GetElementTableSize(), stored + 3);
  EXPECT_EQ(d->GetAttributeTableSize(), stored);
}

// A 1500-byte element name still yields a document, but its status is kLimitReached and the name
// is cut to its first 1024 bytes.
TEST_F(XmlDocStore, LongElementNameIsCut) {
  const std::string name(1500, 'n');
  kQVeDoc* d = build("<" + name + "/>");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(hex(d->status()), hex(kQVeCode::kLimitReached));
  EXPECT_EQ(std::string(d->GetNodeName(d->GetRoot())), name.substr(0, 1024));
}

// A name whose length passes what the table's length byte holds must be
// compared over its own length only, however a shorter name in the same
// bucket and with the same low length byte is stored.
TEST_F(XmlDocStore, NamesPastTheLengthByteStayApart) {
  // The lengths sit around multiples of 256, where a single low length byte repeats. kept is the
  // length after any cut to kQVeMaxElementName.
  for (size_t length : {255u, 256u, 257u, 511u, 512u, 513u, 1023u, 1024u, 1025u}) {
    const size_t kept = std::min<size_t>(length, kQVeMaxElementName);
    const xmltest::NameProbe p = xmltest::nameProbe(length, kept, 2024, 1000);
    std::string doc;
    // The fillers open as nested elements, the two probe names go as empty siblings inside the
    // innermost one, and the fillers then close in reverse order.
    for (const std::string& f : p.fillers) doc += "<" + f + ">";
    doc += "<" + p.shortName + "/><" + p.longName + "/>";
    for (auto f = p.fillers.rbegin(); f != p.fillers.rend(); ++f) doc += "</" + *f + ">";
    kQVeDoc* d = build(doc);
    ASSERT_NE(d, nullptr) << length;
    // kLimitReached is expected only when the long name had to be cut.
    EXPECT_EQ(hex(d->status()), hex(length > kept ? kQVeCode::kLimitReached : 0)) << length;
    kQVeNode parent = d->GetRoot();
    // The root is the first filler, so descending size minus one times reaches the innermost
    // filler, which holds the two probes.
    for (size_t i = 1; i < p.fillers.size(); ++i) parent = d->GetChild(parent);
    const kQVeNode first = d->GetChild(parent);
    EXPECT_EQ(std::string(d->GetNodeName(first)), p.shortName) << length;
    EXPECT_EQ(std::string(d->GetNodeName(d->GetSibling(first))), p.longName.substr(0, kept)) << length;
  }
  // Attribute names are tested at lengths past 2048 with no cut expected. Each lookup by its full
  // name must find its own value.
  for (size_t length : {255u, 256u, 257u, 2047u, 2048u, 2049u}) {
    const xmltest::NameProbe p = xmltest::nameProbe(length, length, 2024, 1000);
    std::string doc = "<r";
    for (const std::string& f : p.fillers) doc += " " + f + "=\"f\"";
    doc += " " + p.shortName + "=\"short\" " + p.longName + "=\"long\"/>";
    kQVeDoc* d = build(doc);
    ASSERT_NE(d, nullptr) << length;
    EXPECT_STREQ(d->GetAttribute(d->GetRoot(), p.shortName.c_str()), "short") << length;
    EXPECT_STREQ(d->GetAttribute(d->GetRoot(), p.longName.c_str()), "long") << length;
  }
}

// The same navigation answers in both forms.
TEST_F(XmlDocStore, NavigationInBothForms) {
  // The two "item" elements nest, and the comment between "x" and "y" splits the text.
  kQVeDoc* d = build("<r><items n=\"1\"/><item a=\"1\" b=\"2\">x<!--c-->y<item/></item><z/></r>");
  kQVeDoc* other = build("<o><p/></o>");
  ASSERT_NE(d, nullptr);
  ASSERT_NE(other, nullptr);
  // An empty element's attribute block follows its 7-byte header.
  const kQVeNode items = d->GetChild(d->GetRoot());
  EXPECT_EQ(d->GetFirstAttr(items), d->structureTable().bytes + items + 7);
  // The first pass runs on the compact form. The second runs after SetWritable, and the same
  // answers are required.
  for (int form = 0; form < 2; ++form) {
    SCOPED_TRACE(form == 0 ? "compact" : "editable");
    if (form == 1) {
      // SetWritable returns a nonzero value when it succeeds.
      ASSERT_NE(d->SetWritable(), 0u);
    }
    const kQVeNode root = d->GetRoot();
    EXPECT_EQ(d->GetParent(root), 0u);
    // A successful call leaves status at 0. GetParent(0) then returns 0 and sets kBadArgument.
    EXPECT_EQ(d->status(), 0);
    EXPECT_EQ(d->GetParent(0), 0u);
    EXPECT_EQ(hex(d->status()), hex(kQVeCode::kBadArgument));

    kQVeNodeList* list = nullptr;
    // The name length is passed explicitly. Matches come in document order, so the outer item is
    // first.
    ASSERT_EQ(d->GetElementsByTagName2(root, "item", 4, &list), 0);
    ASSERT_EQ(list->count, 2u);
    EXPECT_EQ(d->GetAttribute(list->Item(0), "b"), std::string("2"));
    const kQVeNode item = list->Item(0);
    const kQVeNode inner = list->Item(1);
    EXPECT_EQ(d->GetParent(inner), item);
    EXPECT_EQ(d->GetParent(item), root);
    // A returned list is released with Destroy and then kQVeDelete.
    list->Destroy();
    kQVeDelete(list);
    // "*" matches every element, the root included, in document order.
    list = d->GetElementsByTagName(root, "*");
    ASSERT_NE(list, nullptr);
    std::string order;
    for (uint32_t i = 0; i < list->count; ++i) order += std::string(d->GetNodeName(list->Item(i))) + " ";
    EXPECT_EQ(order, "r items item item z ");
    EXPECT_EQ(list->FindItem("z"), d->GetLastChild(root));
    list->Destroy();
    kQVeDelete(list);
    // A name length of 0 and a node of 0 are both rejected.
    EXPECT_EQ(hex(d->GetElementsByTagName2(root, "x", 0, &list)), hex(kQVeCode::kBadArgument));
    EXPECT_EQ(hex(d->GetElementsByTagName2(0, "x", 1, &list)), hex(kQVeCode::kBadArgument));

    // The comment left two adjacent text nodes.
    const kQVeNode x = d->GetChild(item);
    const kQVeNode y = d->GetSibling(x);
    EXPECT_STREQ(d->GetText(x), "x");
    EXPECT_STREQ(d->GetText(y), "y");
    if (form == 0) {
      EXPECT_EQ(y, x + 3);  // kind byte, varindex, link byte
    }
    EXPECT_TRUE(d->HasAttributes(item));
    EXPECT_FALSE(d->HasAttributes(x));
    kQVeNodeList* attrs = d->GetAttributes(item);
    ASSERT_NE(attrs, nullptr);
    EXPECT_EQ(attrs->count, 2u);
    attrs->Destroy();
    kQVeDelete(attrs);
    kQVeNodeList* children = d->GetChildNodes(item);
    ASSERT_NE(children, nullptr);
    EXPECT_EQ(children->count, 3u);
    // RemoveItem takes the node out of the list, not out of the document, and returns it. Item
    // past the new end then gives 0.
    EXPECT_EQ(children->RemoveItem(y), y);
    EXPECT_EQ(children->count, 2u);
    EXPECT_EQ(children->Item(2), 0u);
    children->Destroy();
    kQVeDelete(children);
    EXPECT_EQ(d->GetNodeType(d->GetDocRoot()), 0u);
    EXPECT_EQ(d->GetNodeType(x), 8u);
  }
}

TEST_F(XmlDocStore, NodeOfAnotherDocumentIsNotFound) {
  kQVeDoc* d = build("<r><a/><b/></r>");
  kQVeDoc* other = build("<o><p/><q/><s/><t/></o>");
  ASSERT_NE(d, nullptr);
  ASSERT_NE(other, nullptr);
  // An offset that is no node of d's tree.
  const kQVeNode foreign = other->GetLastChild(other->GetRoot());
  // The foreign offset lies beyond d's structure, so it cannot coincide with any node of d.
  ASSERT_GT(foreign, d->GetStructSize());
  EXPECT_EQ(d->GetParent(foreign), 0u);
  EXPECT_EQ(hex(d->status()), hex(kQVeCode::kNodeNotFound));
  ASSERT_NE(d->SetWritable(), 0u);
  ASSERT_NE(other->SetWritable(), 0u);
  // Once both documents are editable, a node from the other document is still not found in d.
  EXPECT_EQ(d->GetParent(other->GetChild(other->GetRoot())), 0u);
  EXPECT_EQ(hex(d->status()), hex(kQVeCode::kNodeNotFound));
}

TEST_F(XmlDocStore, BuilderKeepsTextAndMarkupAsNodes) {
  // Character data split over chunks is one node.
  kQVeDoc* d = buildWith("<a>hello world</a>", false, 3);
  ASSERT_NE(d, nullptr);
  const kQVeNode t = d->GetChild(d->GetRoot());
  EXPECT_STREQ(d->GetText(t), "hello world");
  EXPECT_EQ(d->GetSibling(t), 0u);

  // White space after a tag is dropped, before the next tag kept.
  d = build("<a> x </a>");
  // Only the leading space is dropped, which leaves "x ".
  EXPECT_STREQ(d->GetText(d->GetChild(d->GetRoot())), "x ");

  // References with resolution on.
  d = buildWith("<a>a&amp;b&#65;&nbsp;</a>", true);
  ASSERT_NE(d, nullptr);
  kQVeNode n = d->GetChild(d->GetRoot());
  // "&amp;" is resolved and joins the text before it, and "b" starts a new text node. "&#65;"
  // becomes an entity node holding "A", and "&nbsp;" stays a named entity. The writer gives the
  // numeric reference back in hex form.
  EXPECT_STREQ(d->GetText(n), "a&");
  n = d->GetSibling(n);
  EXPECT_STREQ(d->GetText(n), "b");
  n = d->GetSibling(n);
  EXPECT_EQ(d->GetNodeType(n), 2u);
  EXPECT_EQ(d->GetEntityType(n), 6);
  EXPECT_STREQ(d->GetEntity(n), "A");
  n = d->GetSibling(n);
  EXPECT_EQ(d->GetEntityType(n), 5);
  EXPECT_STREQ(d->GetEntity(n), "nbsp");
  EXPECT_EQ(write(d), "<a>a&amp;b&#x41;&nbsp;</a>");

  // Processing instructions: meta before the root, a child inside it;
  // CDATA without its closing marker, also when split.
  d = buildWith("<?xml version=\"1.0\"?><!DOCTYPE a><a><?p q?><![CDATA[<raw>]]></a>", false, 4);
  ASSERT_NE(d, nullptr);
  const kQVeNode meta = d->GetXMLMeta();
  ASSERT_NE(meta, 0u);
  EXPECT_EQ(d->GetNodeType(meta), 23u);
  // The skipped text starts after "<?" and keeps the closing "?>".
  EXPECT_STREQ(d->GetSkippedText(meta), "xml version=\"1.0\"?>");
  const kQVeNode pi = d->GetChild(d->GetRoot());
  EXPECT_EQ(d->GetNodeType(pi), 23u);
  // The name of a processing-instruction child holds its target, its data and the closing "?>".
  EXPECT_STREQ(d->GetNodeName(pi), "p q?>");
  const kQVeNode cdata = d->GetSibling(pi);
  EXPECT_EQ(d->GetNodeType(cdata), 7u);
  EXPECT_STREQ(d->GetSkippedText(cdata), "<raw>");
  // The writer leaves the meta nodes out.
  EXPECT_EQ(write(d), "<a><?p q?><![CDATA[<raw>]]></a>");
  // Asking for the entity type of a node that is not an entity returns kWrongNodeKind.
  EXPECT_EQ(hex(d->GetEntityType(pi)), hex(kQVeCode::kWrongNodeKind));
}

TEST_F(XmlDocStore, BuilderErrorsGiveNoDocument) {
  struct Case {
    std::string text;
    kQVeResult code;
  } cases[] = {
      {"", kQVeCode::kNoRoot},         {"<a>", kQVeCode::kUnexpectedEnd},     {"<a></b>", kQVeCode::kEndTagMismatch},
      {"<a/><b/>", kQVeCode::kSecondRoot}, {"<a x=1/>", kQVeCode::kMissingQuote}, {"<a><!--", kQVeCode::kUnterminatedComment},
      {"<a x='1' x='2'/>", kQVeCode::kDuplicateAttr}, {"<a/>t", kQVeCode::kIllegalToken},
  };
  for (const auto& c : cases) {
    // d starts as a non-null dummy, so the test proves that a failure writes nullptr.
    kQVeDoc* d = reinterpret_cast<kQVeDoc*>(1);
    EXPECT_EQ(hex(kQVeUtils::GetDocumentFromBuffer(c.text.data(), static_cast<uint32_t>(c.text.size()), &d)),
              hex(c.code))
        << c.text;
    EXPECT_EQ(d, nullptr);
  }
  kQVeXMLToD builder;
  ASSERT_EQ(builder.Initialize(), 0);
  // Used directly, the builder keeps its partial document after an error, and that document's
  // status carries the error code.
  EXPECT_EQ(hex(builder.Parse("<a><b>", 6, true)), hex(kQVeCode::kUnexpectedEnd));
  ASSERT_NE(builder.document(), nullptr);
  EXPECT_EQ(hex(builder.document()->status()), hex(kQVeCode::kUnexpectedEnd));
  // A null buffer is rejected with kBadArgument before the null out-pointer is touched.
  EXPECT_EQ(hex(kQVeUtils::GetDocumentFromBuffer(nullptr, 3, nullptr)), hex(kQVeCode::kBadArgument));
}

TEST_F(XmlDocStore, SuspendedBuildResumes) {
  const std::string a = "<a x=\"1\"><b>text</b><c/></a>";
  const std::string b = "<other>y</other>";
  kQVeXMLToD builder;
  ASSERT_EQ(builder.Initialize(), 0);
  // The first 14 bytes are `<a x="1"><b>te`: 9 for the start tag of a, 3 for <b>, then "te".
  ASSERT_EQ(builder.Parse(a.data(), 14, false), kQVeCode::kMoreData);  // inside "text"
  // SaveContext parks the partial build in slot 0, which frees the builder to parse another
  // document from the start.
  const int32_t slot = builder.SaveContext();
  ASSERT_EQ(slot, 0);
  ASSERT_EQ(builder.Parse(b.data(), static_cast<uint32_t>(b.size()), true), 0);
  kQVeDoc* other = builder.takeDocument();
  docs.push_back(other);
  EXPECT_EQ(write(other), b);
  // Resume restores the parked build, and the remaining bytes of a continue from byte 14.
  ASSERT_EQ(builder.Resume(slot), 0);
  ASSERT_EQ(builder.Parse(a.data() + 14, static_cast<uint32_t>(a.size() - 14), true), 0);
  kQVeDoc* first = builder.takeDocument();
  docs.push_back(first);
  EXPECT_EQ(write(first), a);
  EXPECT_STREQ(first->GetText(first->GetChild(first->GetChild(first->GetRoot()))), "text");
  // A build left suspended is freed with the builder.
  ASSERT_EQ(builder.Parse(a.data(), 9, false), kQVeCode::kMoreData);
  // The new partial build parks in slot 0 again, and Resume on an unused slot returns -1.
  EXPECT_EQ(builder.SaveContext(), 0);
  EXPECT_EQ(builder.Resume(5), -1);
}

TEST_F(XmlDocStore, DocumentFromFileEqualsDocumentFromBuffer) {
  vyk::test::TempRoot root;
  const std::string text = "<list><item id=\"1\">one</item><item id=\"2\"/></list>";
  root.write("/user/list.xml", text);
  kQVeDoc* fromFile = nullptr;
  ASSERT_EQ(kQVeUtils::GetDocument("/user/list.xml", &fromFile), 0);
  docs.push_back(fromFile);
  kQVeDoc* fromBuffer = build(text);
  // The file and the buffer must give byte-identical tables.
  EXPECT_EQ(bytesOf(fromFile->structureTable()), bytesOf(fromBuffer->structureTable()));
  EXPECT_EQ(bytesOf(fromFile->charTable()), bytesOf(fromBuffer->charTable()));
  kQVeDoc* missing = nullptr;
  // A missing file reports kNoMemory and leaves the out-pointer null.
  EXPECT_EQ(hex(kQVeUtils::GetDocument("/user/none.xml", &missing)), hex(kQVeCode::kNoMemory));
  EXPECT_EQ(missing, nullptr);
  EXPECT_EQ(hex(kQVeUtils::GetDocument(nullptr, &missing)), hex(kQVeCode::kBadArgument));
}

TEST_F(XmlDocStore, CharacterTableLimit) {
  kQVeDoc d;
  ASSERT_EQ(d.init(), 0);
  const kQVeNode r = d.addElement(1, "r", 1, nullptr);
  // 8 MiB of text. The first such block fits in the character table, and a second does not.
  const std::string big(8 * 1024 * 1024, 'b');
  uint32_t first = 0, second = 0, third = 0;
  ASSERT_EQ(d.addTextNode(r, "first", 5, &first), 0);
  ASSERT_EQ(d.addTextNode(r, big.data(), static_cast<uint32_t>(big.size()), &second), 0);
  // The refused add also sets the document's status. appendText that would grow the stored block
  // is refused the same way.
  EXPECT_EQ(hex(d.addTextNode(r, big.data(), static_cast<uint32_t>(big.size()), &third)),
            hex(kQVeCode::kLimitReached));
  EXPECT_EQ(hex(d.status()), hex(kQVeCode::kLimitReached));
  EXPECT_EQ(hex(d.appendText(second, big.data(), static_cast<uint32_t>(big.size()))), hex(kQVeCode::kLimitReached));
  const kQVeNode t1 = d.GetChild(r);
  EXPECT_STREQ(d.GetText(t1), "first");
  EXPECT_EQ(std::string(d.GetText(d.GetSibling(t1))), big);
  // After the refusals, exactly the first two text nodes remain, both intact.
  EXPECT_EQ(d.GetSibling(d.GetSibling(t1)), 0u);
  d.Destroy();
}

// Build with an allocator that fails at the n-th call, for every n.
// Children keep the order and content they were read in, however many
// siblings come before them, whatever closed in between, and wherever the
// text was cut into chunks.
TEST_F(XmlDocStore, ManyChildrenKeepOrderAndContent) {
  std::string flat = "<r>";
  std::string mixed = "<r>";
  std::string deep = "<r>";
  // "flat" gives 3000 root children. "mixed" adds four per round (c, text, CDATA, PI), giving
  // 12000. "deep" adds one e per round plus an a every 100 rounds, giving 3030.
  for (int i = 0; i < 3000; ++i) {
    const std::string n = std::to_string(i);
    flat += "<c n=\"" + n + "\">v" + n + "</c>";
    // An element closed with children of its own, then text and markup
    // appended to the outer parent.
    mixed += "<c n=\"" + n + "\"><d/><d>" + n + "</d></c>t" + n + "<![CDATA[k" + n + "]]><?p " + n + "?>";
    if (i % 100 == 0) deep += "<a><b><c/>" + n + "</b>" + n + "</a>";
    deep += "<e>" + n + "</e>";
  }
  flat += "</r>";
  mixed += "</r>";
  deep += "</r>";
  struct Case {
    const char* what;
    const std::string& text;
    size_t children;
  } cases[] = {{"flat", flat, 3000}, {"mixed", mixed, 12000}, {"deep", deep, 3030}};
  for (const auto& c : cases) {
    // Chunk 0 parses in one call. Chunk 7 cuts names, values and markers at many points.
    for (size_t chunk : {size_t{0}, size_t{7}}) {
      SCOPED_TRACE(std::string(c.what) + " chunk " + std::to_string(chunk));
      kQVeDoc* d = buildWith(c.text, false, chunk);
      ASSERT_NE(d, nullptr);
      EXPECT_EQ(write(d), c.text);
      kQVeNodeList* children = d->GetChildNodes(d->GetRoot());
      ASSERT_NE(children, nullptr);
      EXPECT_EQ(children->count, c.children);
      // The list's last entry must match GetLastChild.
      EXPECT_EQ(children->last->node, d->GetLastChild(d->GetRoot()));
      children->Destroy();
      kQVeDelete(children);
    }
  }
  // Reading a child's content through navigation, first and last.
  kQVeDoc* d = build(flat);
  ASSERT_NE(d, nullptr);
  const kQVeNode first = d->GetChild(d->GetRoot());
  const kQVeNode last = d->GetLastChild(d->GetRoot());
  EXPECT_STREQ(d->GetAttribute(first, "n"), "0");
  EXPECT_STREQ(d->GetText(d->GetChild(first)), "v0");
  EXPECT_STREQ(d->GetAttribute(last, "n"), "2999");
  EXPECT_STREQ(d->GetText(d->GetChild(last)), "v2999");
  EXPECT_EQ(d->GetSibling(last), 0u);
}

TEST_F(XmlDocStore, BuildSurvivesAllocationFailures) {
  const std::string text = "<r a=\"1\" b=\"2\"><x>t&amp;u</x><y/><?p?><![CDATA[c]]>tail</r>";
  // alloc belongs to the fixture. Its calls counter gives the number of allocations one good build
  // makes.
  const int64_t start = alloc.calls;
  kQVeDoc* good = build(text);
  ASSERT_NE(good, nullptr);
  const std::string expected = write(good);
  const int64_t calls = alloc.calls - start;
  for (int64_t n = 1; n <= calls; ++n) {
    // failAt is absolute, so the current count plus n makes the n-th allocation of this build
    // fail.
    alloc.failAt = alloc.calls + n;
    kQVeDoc* d = nullptr;
    const kQVeResult r = kQVeUtils::GetDocumentFromBuffer(text.data(), static_cast<uint32_t>(text.size()), &d);
    // Failing is turned off before write and FreeDocument, so these allocations go through.
    alloc.failAt = 0;
    if (r == 0) {
      // Every outcome is either the same output as the good build, or kNoMemory with no document.
      EXPECT_EQ(write(d), expected) << n;
      kQVeUtils::FreeDocument(d);
    } else {
      EXPECT_EQ(hex(r), hex(kQVeCode::kNoMemory)) << n;
      EXPECT_EQ(d, nullptr);
    }
  }
}

}  // namespace
