/*
 * Tests for editing documents: editable ones from Initialize(true) and compact ones from
 * GetDocumentFromBuffer. Node-returning calls answer 0 on failure and leave the reason in
 * status(), while result-returning calls answer the code directly. Compact documents refuse every
 * edit until SetWritable converts them, which works only once. Results are checked by writing the
 * document back to text, and allocation failures are forced through the fixture's counting
 * allocator.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "xml/doc_builder.h"
#include "xml/doc_store.h"
#include "xml/mem_manager.h"
#include "xml/xml_writer.h"
#include "xml_fixture.h"
#include "xml_test_util.h"

namespace {

using xmltest::hex;

// The base fixture is set up first and torn down last, so doc and list are initialised after it
// and destroyed before it.
class XmlDocEdit : public xmltest::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    ASSERT_EQ(doc.Initialize(true), 0);
    ASSERT_EQ(list.Initialize(), 0);
  }
  void TearDown() override {
    list.Destroy();
    doc.Destroy();
    EngineTest::TearDown();
  }
  std::string write(kQVeDoc& d) { return xmltest::writeDoc(d); }
  kQVeDoc doc;
  kQVeAttrList list;
};

// Building children in order and changing text. Only text nodes take SetText; elements and the
// document root get kWrongNodeKind. A shorter text is written in place, a longer one grows the
// character table, and a zero length is refused.
TEST_F(XmlDocEdit, ElementsTextsAndOrder) {
  const kQVeNode top = doc.GetDocRoot();
  // The document root has type 0, and GetRoot answers 0 until an element is added under it.
  EXPECT_EQ(doc.GetNodeType(top), 0u);
  EXPECT_EQ(doc.GetRoot(), 0u);
  const kQVeNode root = doc.AddElementChild(top, "status", nullptr, nullptr, 0);
  ASSERT_NE(root, 0u);
  // The first element added under the document root becomes the document element that GetRoot
  // returns.
  EXPECT_EQ(doc.GetRoot(), root);
  EXPECT_EQ(doc.GetNodeType(root), 5u);
  const kQVeNode a = doc.AddElementChild(root, "a", nullptr, "text", 4);
  ASSERT_NE(a, 0u);
  // Text passed to AddElementChild becomes a text node that is the element's only child, so it has
  // no sibling.
  EXPECT_STREQ(doc.GetText(doc.GetChild(a)), "text");
  EXPECT_EQ(doc.GetSibling(doc.GetChild(a)), 0u);
  doc.AddElementChild(root, "b", nullptr, nullptr, 0);
  doc.AddElementChild(root, "c", nullptr, nullptr, 0);
  EXPECT_EQ(write(doc), "<status><a>text</a><b/><c/></status>");
  EXPECT_EQ(doc.GetParent(a), root);
  EXPECT_EQ(hex(doc.SetText(a, "x", 1)), hex(kQVeCode::kWrongNodeKind));
  EXPECT_EQ(hex(doc.SetText(top, "x", 1)), hex(kQVeCode::kWrongNodeKind));
  EXPECT_EQ(doc.SetText(doc.GetChild(a), "tx", 2), 0);  // shorter: in place
  // Recorded after the in-place write so the longer text below can be shown to grow the table.
  const uint32_t chars = doc.GetCharTableSize();
  EXPECT_EQ(doc.SetText(doc.GetChild(a), "longer text", 11), 0);
  EXPECT_GT(doc.GetCharTableSize(), chars);
  EXPECT_EQ(write(doc), "<status><a>longer text</a><b/><c/></status>");
  EXPECT_EQ(hex(doc.SetText(doc.GetChild(a), "x", 0)), hex(kQVeCode::kBadArgument));
  // A null text gives node 0 with kBadArgument in status, and a zero parent does the same.
  EXPECT_EQ(doc.CreateTextNode(nullptr, 3), 0u);
  EXPECT_EQ(hex(doc.status()), hex(kQVeCode::kBadArgument));
  EXPECT_EQ(doc.AddElementChild(0, "x", nullptr, nullptr, 0), 0u);
  EXPECT_EQ(hex(doc.status()), hex(kQVeCode::kBadArgument));
  EXPECT_EQ(doc.AddElementChild(root, nullptr, nullptr, nullptr, 0), 0u);
}

// A shorter value reuses the old value's storage, so the character table does not grow. An
// attribute keeps its position when its value changes. Removing the last attribute leaves the
// element with none. Text nodes and the document root take no attributes.
TEST_F(XmlDocEdit, AttributeValues) {
  const kQVeNode e = doc.AddElementChild(doc.GetDocRoot(), "e", nullptr, nullptr, 0);
  EXPECT_EQ(doc.SetAttrValue(e, "k", "long value", 10), 0);
  const uint32_t chars = doc.GetCharTableSize();
  EXPECT_EQ(doc.SetAttrValue(e, "k", "short", 5), 0);
  EXPECT_EQ(doc.GetCharTableSize(), chars);  // written over the old value
  EXPECT_STREQ(doc.GetAttribute(e, "k"), "short");
  EXPECT_EQ(doc.SetAttrValue(e, "k2", "v", 1), 0);
  // Longer than before; the written text still lists k before k2, so k kept its place.
  EXPECT_EQ(doc.SetAttrValue(e, "k", "a much longer value", 19), 0);
  EXPECT_EQ(write(doc), "<e k=\"a much longer value\" k2=\"v\"/>");
  EXPECT_EQ(doc.RemoveAttribute(e, "k"), 0);
  EXPECT_EQ(write(doc), "<e k2=\"v\"/>");
  EXPECT_EQ(doc.RemoveAttribute(e, "k2"), 0);
  EXPECT_FALSE(doc.HasAttributes(e));
  EXPECT_EQ(doc.GetFirstAttr(e), nullptr);
  EXPECT_EQ(hex(doc.SetAttrValue(e, nullptr, "v", 1)), hex(kQVeCode::kBadArgument));
  const kQVeNode t = doc.CreateTextNode("t", 1);
  EXPECT_EQ(hex(doc.SetAttrValue(t, "k", "v", 1)), hex(kQVeCode::kWrongNodeKind));
  EXPECT_EQ(hex(doc.SetAttrValue(doc.GetDocRoot(), "k", "v", 1)), hex(kQVeCode::kWrongNodeKind));
  // t was never linked under anything, so it is freed here directly.
  doc.RecurseDelete(t);
  // Blocks grown past the set-value limit are refused, not corrupted.
  for (int i = 0; i < 40; ++i) {
    const std::string n = "attribute" + std::to_string(i);
    const kQVeResult r = doc.SetAttrValue(e, n.c_str(), "v", 1);
    if (r != 0) {
      EXPECT_EQ(hex(r), hex(kQVeCode::kLimitReached));
      break;
    }
  }
  EXPECT_STREQ(doc.GetAttribute(e, "attribute0"), "v");
}

// CreateElement takes at most 128 attributes, so 129 give node 0 with kTooManyAttrs. A 200-byte
// name still creates the element, but it is cut to 128 bytes and status reports kLimitReached;
// SetAttributeList stores the same name whole.
TEST_F(XmlDocEdit, AttributeListLimits) {
  for (int i = 0; i < 129; ++i) ASSERT_EQ(list.AddAttribute(("n" + std::to_string(i)).c_str(), "v"), 0);
  EXPECT_EQ(doc.CreateElement("e", &list, nullptr, 0), 0u);
  EXPECT_EQ(hex(doc.status()), hex(kQVeCode::kTooManyAttrs));
  list.Clear();
  const std::string longName(200, 'L');
  ASSERT_EQ(list.AddAttribute(longName.c_str(), "v"), 0);
  const kQVeNode e = doc.CreateElement("e", &list, nullptr, 0);
  ASSERT_NE(e, 0u);
  EXPECT_EQ(hex(doc.status()), hex(kQVeCode::kLimitReached));
  EXPECT_EQ(std::string(doc.GetAttrName(doc.GetFirstAttr(e))), longName.substr(0, 128));
  // SetAttributeList keeps names whole.
  EXPECT_EQ(doc.SetAttributeList(e, &list), 0);
  EXPECT_EQ(std::string(doc.GetAttrName(doc.GetFirstAttr(e))), longName);
  doc.RecurseDelete(e);
}

// 128 long-named attributes make a block far longer than one length byte
// could count; it must still write, navigate, copy and convert whole.
TEST_F(XmlDocEdit, WideAttributeBlocks) {
  // The expected text is built in the same loop as the list, so its attribute order matches
  // insertion order.
  std::string expected = "<w";
  for (int i = 0; i < 128; ++i) {
    const std::string n = "attribute_with_a_long_name_" + std::to_string(i);
    const std::string v = "value" + std::to_string(i);
    ASSERT_EQ(list.AddAttribute(n.c_str(), v.c_str()), 0);
    expected += " " + n + "=\"" + v + "\"";
  }
  expected += "/>";
  const kQVeNode w = doc.AddElementChild(doc.GetDocRoot(), "w", &list, nullptr, 0);
  ASSERT_NE(w, 0u);
  EXPECT_EQ(write(doc), expected);
  EXPECT_STREQ(doc.GetAttribute(w, "attribute_with_a_long_name_127"), "value127");
  // The list is allocated for the caller, who must both Destroy it and release it with kQVeDelete.
  kQVeNodeList* attrs = doc.GetAttributes(w);
  EXPECT_EQ(attrs->count, 128u);
  attrs->Destroy();
  kQVeDelete(attrs);

  // Copying the element into a second editable document must write the same wide block.
  kQVeDoc copy;
  ASSERT_EQ(copy.Initialize(true), 0);
  ASSERT_NE(copy.ImportNode(copy.GetDocRoot(), 0, &doc, w), 0u);
  EXPECT_EQ(write(copy), expected);
  copy.Destroy();

  // Built from text into the compact form, then converted.
  kQVeDoc* built = nullptr;
  // The buffer builds the compact form. The text is written once while compact and once after
  // SetWritable converts it, and must match both times.
  ASSERT_EQ(kQVeUtils::GetDocumentFromBuffer(expected.data(), static_cast<uint32_t>(expected.size()), &built), 0);
  EXPECT_EQ(write(*built), expected);
  ASSERT_NE(built->SetWritable(), 0u);
  EXPECT_EQ(write(*built), expected);
  EXPECT_STREQ(built->GetAttribute(built->GetRoot(), "attribute_with_a_long_name_100"), "value100");
  kQVeUtils::FreeDocument(built);
}

// InsertNode puts the node right after the reference, or first when the reference is 0. A
// reference that is not a child of the parent gives 0 with kNodeNotFound. RemoveChild answers the
// removed child once, and 0 with kNodeNotFound the second time. Unlinked nodes stay owned by the
// test until RecurseDelete.
TEST_F(XmlDocEdit, LinkingAndUnlinking) {
  const kQVeNode r = doc.AddElementChild(doc.GetDocRoot(), "r", nullptr, nullptr, 0);
  const kQVeNode a = doc.AddElementChild(r, "a", nullptr, nullptr, 0);
  const kQVeNode b = doc.AddElementChild(r, "b", nullptr, nullptr, 0);
  const kQVeNode x = doc.CreateElement("x", nullptr, nullptr, 0);
  EXPECT_EQ(doc.InsertNode(r, a, x), x);  // right after the reference
  EXPECT_EQ(write(doc), "<r><a/><x/><b/></r>");
  const kQVeNode y = doc.CreateElement("y", nullptr, nullptr, 0);
  EXPECT_EQ(doc.InsertNode(r, 0, y), y);
  EXPECT_EQ(write(doc), "<r><y/><a/><x/><b/></r>");
  const kQVeNode z = doc.CreateElement("z", nullptr, nullptr, 0);
  EXPECT_EQ(doc.InsertNode(a, b, z), z);  // a childless parent: its only child, whatever the reference
  const kQVeNode w = doc.CreateElement("w", nullptr, nullptr, 0);
  EXPECT_EQ(doc.InsertNode(r, z, w), 0u);  // z is a's child, not r's
  EXPECT_EQ(hex(doc.status()), hex(kQVeCode::kNodeNotFound));
  // w was refused and so never linked; it is freed here.
  EXPECT_EQ(doc.RecurseDelete(w), 0);
  EXPECT_EQ(doc.RemoveChild(x, r), x);
  EXPECT_EQ(doc.RemoveChild(x, r), 0u);
  EXPECT_EQ(hex(doc.status()), hex(kQVeCode::kNodeNotFound));
  EXPECT_EQ(write(doc), "<r><y/><a><z/></a><b/></r>");
  // x was unlinked above and no longer appears in the written text, so it must be freed
  // separately.
  doc.RecurseDelete(x);
  EXPECT_EQ(doc.RemoveChild(y, r), y);
  doc.RecurseDelete(y);
  // A zero parent is refused with kBadArgument before the node is looked at.
  EXPECT_EQ(doc.InsertNode(0, 0, y), 0u);
  EXPECT_EQ(hex(doc.status()), hex(kQVeCode::kBadArgument));
}

// Each edit on a compact document is refused in its own way, with kCompactReadOnly left in status,
// and none of them changes the structure or the attribute. After one SetWritable the same edit
// succeeds, and a second SetWritable answers 0.
TEST_F(XmlDocEdit, CompactDocumentsRefuseEditsUntilWritable) {
  kQVeDoc* d = nullptr;
  const std::string text = "<r a=\"1\"><t>x</t><?p?><![CDATA[c]]></r>";
  ASSERT_EQ(kQVeUtils::GetDocumentFromBuffer(text.data(), static_cast<uint32_t>(text.size()), &d), 0);
  // Recorded before the edits so the test can show that no refused edit touched the structure
  // table.
  const uint32_t structure = d->GetStructSize();
  const kQVeNode root = d->GetRoot();
  struct Edit {
    const char* name;
    std::function<bool()> run;
  };
  // Each lambda is true when the edit reported failure in its own form: node-returning calls give
  // 0, result-returning calls give kCompactReadOnly.
  const std::vector<Edit> edits = {
      {"CreateElement", [&] { return d->CreateElement("e", nullptr, nullptr, 0) == 0; }},
      {"AddElementChild", [&] { return d->AddElementChild(root, "e", nullptr, nullptr, 0) == 0; }},
      {"CreateTextNode", [&] { return d->CreateTextNode("t", 1) == 0; }},
      {"SetText", [&] { return d->SetText(d->GetChild(d->GetChild(root)), "y", 1) == kQVeCode::kCompactReadOnly; }},
      {"SetAttrValue", [&] { return d->SetAttrValue(root, "a", "2", 1) == kQVeCode::kCompactReadOnly; }},
      {"RemoveAttribute", [&] { return d->RemoveAttribute(root, "a") == kQVeCode::kCompactReadOnly; }},
      {"SetAttributeList", [&] { return d->SetAttributeList(root, &list) == kQVeCode::kCompactReadOnly; }},
      {"InsertNode", [&] { return d->InsertNode(root, 0, root) == 0; }},
      {"RemoveChild", [&] { return d->RemoveChild(d->GetChild(root), root) == 0; }},
      {"ImportNode", [&] { return d->ImportNode(root, 0, &doc, 0) == 0; }},
  };
  for (const auto& e : edits) {
    EXPECT_TRUE(e.run()) << e.name;
    EXPECT_EQ(hex(d->status()), hex(kQVeCode::kCompactReadOnly)) << e.name;
  }
  EXPECT_EQ(d->GetStructSize(), structure);
  EXPECT_STREQ(d->GetAttribute(root, "a"), "1");
  ASSERT_NE(d->SetWritable(), 0u);
  EXPECT_EQ(d->SetWritable(), 0u);  // once only
  // Once converted, the document has no compact structure table left.
  EXPECT_EQ(d->GetStructSize(), 0u);
  EXPECT_EQ(d->SetAttrValue(d->GetRoot(), "a", "2", 1), 0);
  // CDATA and processing instructions survive the conversion.
  EXPECT_EQ(write(*d), "<r a=\"2\"><t>x</t><?p?><![CDATA[c]]></r>");
  EXPECT_EQ(hex(d->GetEntityType(d->GetRoot())), hex(kQVeCode::kEntityOnEditable));
  kQVeUtils::FreeDocument(d);
}

// Importing from a compact document copies the element with its attribute and text but not the
// processing instruction; importing into a compact one is refused. ImportParent puts the other
// document's top above this document's whole tree.
TEST_F(XmlDocEdit, ImportingFromOtherDocuments) {
  const kQVeNode r = doc.AddElementChild(doc.GetDocRoot(), "r", nullptr, nullptr, 0);
  kQVeDoc* compact = nullptr;
  const std::string src = "<s k=\"v\"><t>one</t><u><w>two</w></u><?skip?></s>";
  ASSERT_EQ(kQVeUtils::GetDocumentFromBuffer(src.data(), static_cast<uint32_t>(src.size()), &compact), 0);
  // From a compact document: elements and text only.
  EXPECT_EQ(doc.ImportNode(r, 0, compact, compact->GetRoot()), r);
  EXPECT_EQ(write(doc), "<r><s k=\"v\"><t>one</t><u><w>two</w></u></s></r>");
  // Into a compact document: refused.
  EXPECT_EQ(compact->ImportNode(compact->GetRoot(), 0, &doc, r), 0u);
  EXPECT_EQ(hex(compact->status()), hex(kQVeCode::kCompactReadOnly));

  // Wrapping: the other document's top becomes this one's, and the former
  // document element goes under the wrapper's last child's last child.
  kQVeDoc wrapper;
  ASSERT_EQ(wrapper.Initialize(true), 0);
  const kQVeNode env = wrapper.AddElementChild(wrapper.GetDocRoot(), "env", nullptr, nullptr, 0);
  const kQVeNode body = wrapper.AddElementChild(env, "body", nullptr, nullptr, 0);
  wrapper.AddElementChild(body, "slot", nullptr, nullptr, 0);
  // Worked example: env's last child is body, and body's last child is slot, so this document's r
  // ends up under slot.
  EXPECT_EQ(doc.ImportParent(&wrapper, env), 0);
  EXPECT_EQ(write(doc), "<env><body><slot><r><s k=\"v\"><t>one</t><u><w>two</w></u></s></r></slot></body></env>");
  // The other document must be editable, and a null document is refused with kBadArgument.
  EXPECT_EQ(hex(doc.ImportParent(compact, compact->GetRoot())), hex(kQVeCode::kCompactReadOnly));
  EXPECT_EQ(hex(doc.ImportParent(nullptr, 1)), hex(kQVeCode::kBadArgument));
  wrapper.Destroy();
  kQVeUtils::FreeDocument(compact);
}

// Wrapping a compact document: the wrapper's tree is written in compact
// bytes and the former document element moves under its last node.
TEST_F(XmlDocEdit, WrappingACompactDocument) {
  // Each wrapper is built compact and converted, while the target stays compact. The leading
  // processing instruction of the old text appears in no result, and the old element goes after
  // any existing content of the wrapper's last node: after "text" inside w, or inside solo.
  struct Case {
    std::string wrapper;  // built editable from this text
    std::string result;
  } cases[] = {
      {"<env x=\"1\"><body><slot k=\"v\"/></body></env>",
       "<env x=\"1\"><body><slot k=\"v\"><old a=\"1\">t<x/></old></slot></body></env>"},
      {"<w>text</w>", "<w>text<old a=\"1\">t<x/></old></w>"},
      {"<solo/>", "<solo><old a=\"1\">t<x/></old></solo>"},
  };
  const std::string old = "<?pi?><old a=\"1\">t<x/></old>";
  for (const auto& c : cases) {
    kQVeDoc* wrapper = nullptr;
    ASSERT_EQ(kQVeUtils::GetDocumentFromBuffer(c.wrapper.data(), static_cast<uint32_t>(c.wrapper.size()), &wrapper), 0);
    kQVeDoc* target = nullptr;
    ASSERT_EQ(kQVeUtils::GetDocumentFromBuffer(old.data(), static_cast<uint32_t>(old.size()), &target), 0);
    // The other document must be editable.
    EXPECT_EQ(hex(target->ImportParent(wrapper, wrapper->GetRoot())), hex(kQVeCode::kCompactReadOnly));
    ASSERT_NE(wrapper->SetWritable(), 0u);
    EXPECT_EQ(target->ImportParent(wrapper, wrapper->GetRoot()), 0);
    // Wrapping leaves the target in compact form, and it is converted only later in the loop.
    EXPECT_TRUE(target->isCompact());
    EXPECT_EQ(write(*target), c.result);
    // Still navigable: the moved element's parent is found.
    kQVeNodeList* found = target->GetElementsByTagName(target->GetRoot(), "x");
    ASSERT_NE(found, nullptr);
    ASSERT_EQ(found->count, 1u);
    EXPECT_STREQ(target->GetNodeName(target->GetParent(found->Item(0))), "old");
    found->Destroy();
    kQVeDelete(found);
    // Converting the wrapped compact document afterwards must write the same text.
    ASSERT_NE(target->SetWritable(), 0u);
    EXPECT_EQ(write(*target), c.result);
    kQVeUtils::FreeDocument(target);
    kQVeUtils::FreeDocument(wrapper);
  }
  // With allocations failing, the compact document keeps its bytes.
  kQVeDoc* wrapper = nullptr;
  // A 6000-byte text makes the import allocate. Each of the first twelve allocations is failed in
  // turn: either the import answers kNoMemory and the target writes as before, or it succeeds with
  // the full result.
  const std::string big = "<e><f>" + std::string(6000, 'w') + "</f></e>";
  ASSERT_EQ(kQVeUtils::GetDocumentFromBuffer(big.data(), static_cast<uint32_t>(big.size()), &wrapper), 0);
  ASSERT_NE(wrapper->SetWritable(), 0u);
  for (int64_t n = 1; n <= 12; ++n) {
    kQVeDoc* target = nullptr;
    ASSERT_EQ(kQVeUtils::GetDocumentFromBuffer(old.data(), static_cast<uint32_t>(old.size()), &target), 0);
    // Counted from the current call count, so n counts only ImportParent's own allocations. failAt
    // is reset to 0 right after so that writing and freeing are not failed.
    alloc.failAt = alloc.calls + n;
    const kQVeResult r = target->ImportParent(wrapper, wrapper->GetRoot());
    alloc.failAt = 0;
    if (r != 0) {
      EXPECT_EQ(hex(r), hex(kQVeCode::kNoMemory)) << n;
      EXPECT_EQ(write(*target), "<old a=\"1\">t<x/></old>") << n;
    } else {
      EXPECT_EQ(write(*target), "<e><f>" + std::string(6000, 'w') + "<old a=\"1\">t<x/></old></f></e>") << n;
    }
    kQVeUtils::FreeDocument(target);
  }
  kQVeUtils::FreeDocument(wrapper);
}

// A chain of 100000 nested elements, with a text child at every odd depth. Converting it to text
// and destroying it in TearDown must both work at that depth.
TEST_F(XmlDocEdit, DeepTreesAreFreedWithoutRecursion) {
  kQVeNode n = doc.GetDocRoot();
  for (int i = 0; i < 100000; ++i) n = doc.AddElementChild(n, "d", nullptr, i % 2 ? "t" : nullptr, 1);
  ASSERT_NE(n, 0u);
  kQVeUtils u;
  char* out = nullptr;
  uint32_t length = 0;
  ASSERT_EQ(u.kQVeToXML(&doc, &out, &length, false), 0);
  EXPECT_EQ(std::string(out, 3), "<d>");
  // The converted text is allocated for the caller and released with kQVeMemFree.
  kQVeMemFree(out);
  // Destroyed by TearDown: no leak, no deep recursion.
}

// Every edit with an allocator that fails at the n-th call: the code is
// answered, the document stays whole, writable and destroyable.
TEST_F(XmlDocEdit, EditsSurviveAllocationFailures) {
  // The script is run once to count its allocations, then once per allocation with that one
  // failing. Every outcome must leave a document that can be written and destroyed.
  ASSERT_EQ(list.AddAttribute("id", "7"), 0);
  auto script = [this](kQVeDoc& d) {
    const kQVeNode r = d.AddElementChild(d.GetDocRoot(), "r", &list, nullptr, 0);
    // Without a root there is nothing to edit, and the document stays empty.
    if (r == 0) return;
    d.AddElementChild(r, "a", nullptr, "text", 4);
    d.SetAttrValue(r, "extra", "value", 5);
    const std::string big(6000, 'x');  // grows the character table
    d.AddElementChild(r, "big", nullptr, big.data(), static_cast<uint32_t>(big.size()));
    const kQVeNode c = d.CreateElement("c", &list, "c", 1);
    // InsertNode answers 0 when it fails, leaving c unlinked, so c is freed here only in that
    // case.
    if (c != 0 && d.InsertNode(r, 0, c) == 0) d.RecurseDelete(c);
    kQVeDoc other;
    if (other.Initialize(true) == 0) {
      const kQVeNode o = other.AddElementChild(other.GetDocRoot(), "o", nullptr, "p", 1);
      if (o != 0) d.ImportNode(r, 0, &other, o);
      other.Destroy();
    }
  };
  const int64_t start = alloc.calls;
  {
    kQVeDoc d;
    ASSERT_EQ(d.Initialize(true), 0);
    script(d);
    d.Destroy();
  }
  // The number of allocations the whole script makes, which bounds the failing runs below.
  const int64_t calls = alloc.calls - start;
  for (int64_t n = 1; n <= calls; ++n) {
    kQVeDoc d;
    ASSERT_EQ(d.Initialize(true), 0);
    alloc.failAt = alloc.calls + n;
    script(d);
    alloc.failAt = 0;
    // Still navigable and writable.
    const std::string text = write(d);
    // The output is empty when the root itself could not be made, and otherwise starts with the r
    // element.
    EXPECT_TRUE(text.empty() || text.rfind("<r", 0) == 0) << n << ": " << text;
    d.Destroy();
  }
}

}  // namespace
