/*
 * Exercises the DOM Document wrapper over the engine document. The tests cover initialisation and
 * teardown, NodeId handles checked against the engine's own links, element and attribute editing,
 * node lists, moving and importing nodes, and serialisation. Editing calls given a node of another
 * document, or a node in a place its kind forbids, are refused, leave both documents' serialised
 * text unchanged, and leave a code for getStatus. Nodes created detached or taken out of the tree
 * are freed by the caller with recurseDelete. The last test fails each allocation in turn and
 * checks that only the initializer's blocks remain.
 */
#include "xml/xml_dom.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include <sys/mman.h>
#include <unistd.h>

#include "support/data_root.h"
#include "xml_api_util.h"

namespace {

using vyk::Xml::AttributeList;
using vyk::Xml::SerializeParameter;
using vyk::Xml::ResultType;
using vyk::Xml::String;
using vyk::Xml::Dom::Document;
using vyk::Xml::Dom::invalidNodeId;
using vyk::Xml::Dom::Node;
using vyk::Xml::Dom::NodeId;
using vyk::Xml::Dom::NodeList;
namespace Code = vyk::Xml::Code;
using xmltest::hex;
using xmltest::str;

// The base fixture supplies init for initialize calls and the counting alloc used by the
// allocation-failure test.
class XmlDom : public xmltest::XmlApiTest {};

TEST_F(XmlDom, InitialisationAndEmptyDocuments) {
  Document d;
  EXPECT_EQ(d.initialize(&init), 0);
  const NodeId docRoot = d.getDocRoot();
  EXPECT_EQ(hex(d.initialize(&init)), hex(Code::kAlreadyInitialized));
  EXPECT_EQ(d.getDocRoot(), docRoot);  // the first document is kept
  EXPECT_NE(static_cast<const void*>(docRoot), nullptr);
  // The document node reports type 0. There is no root element until the first element child is
  // added under the document node, so getRoot starts as invalidNodeId and then becomes that child.
  EXPECT_EQ(d.getNodeType(docRoot), 0);
  EXPECT_EQ(d.getRoot(), invalidNodeId);
  const String name("root");
  const NodeId root = d.addElementChild(docRoot, &name, nullptr, nullptr);
  EXPECT_EQ(d.getRoot(), root);
  EXPECT_EQ(d.terminate(), 0);
  EXPECT_EQ(hex(d.terminate()), hex(Code::kNotInitialized));
  EXPECT_EQ(d.getDocRoot(), invalidNodeId);
  // After terminate, calls with old handles give neutral answers: type -1, an empty name, and
  // kNotInitialized from getStatus and serialize.
  EXPECT_EQ(d.getNodeType(docRoot), -1);
  String out;
  EXPECT_EQ(hex(d.serialize(nullptr, &out)), hex(Code::kNotInitialized));
  EXPECT_EQ(hex(d.getStatus()), hex(Code::kNotInitialized));
  EXPECT_EQ(str(d.getNodeName(root)), "");

  vyk::Xml::Initializer inactive;
  Document e;
  // An Initializer that was never set up, or a null one, is refused with kNotInitialized here,
  // whereas AttributeList answers kNoMemory for the same input.
  EXPECT_EQ(hex(e.initialize(&inactive)), hex(Code::kNotInitialized));
  EXPECT_EQ(hex(e.initialize(nullptr)), hex(Code::kNotInitialized));
}

TEST_F(XmlDom, NodeIdComparisons) {
  const NodeId none;
  // A default NodeId compares equal to 0, is false under !, and converts to a null pointer; these
  // are the emptiness tests used throughout.
  EXPECT_TRUE(none == 0);
  EXPECT_FALSE(none == 1);
  EXPECT_TRUE(none != 1);
  EXPECT_FALSE(none != 0);
  EXPECT_TRUE(!none);
  EXPECT_EQ(static_cast<const void*>(none), nullptr);
  // The three-argument form takes an engine document, a node value and a flag. Two handles
  // differing only in the flag compare unequal, so the flag is part of identity.
  const NodeId some(reinterpret_cast<kQVeDoc*>(8), 16, false);
  EXPECT_FALSE(some == 0);
  EXPECT_TRUE(some != 0);
  EXPECT_NE(static_cast<const void*>(some), nullptr);
  EXPECT_NE(some, NodeId(reinterpret_cast<kQVeDoc*>(8), 16, true));
}

TEST_F(XmlDom, ChildKindRules) {
  struct Case {
    int32_t parent, child;
    bool allowed;
  } cases[] = {{4, 8, true}, {0, 8, false}, {1, 8, true}, {40, 2, true}, {0, 4, true}, {0, 31, true},
               {5, 7, true}, {5, 2, false}, {8, 8, false}, {40, 4, false}, {1, 2, false}};
  // Kinds are the numbers getNodeType returns, 0 for the document node and 5 for an element as
  // tests below show. The two-argument form asks whether that parent may hold that child. The
  // one-argument form asks whether the kind can hold any child at all; kinds in the second loop,
  // such as 8, take none.
  for (const auto& c : cases) {
    EXPECT_EQ(vyk::Xml::Dom::canHaveChildNode(c.parent, c.child), c.allowed) << c.parent << "," << c.child;
  }
  for (int32_t k : {0, 1, 2, 4, 5, 40}) EXPECT_TRUE(vyk::Xml::Dom::canHaveChildNode(k)) << k;
  for (int32_t k : {7, 8, 15, 23, 31}) EXPECT_FALSE(vyk::Xml::Dom::canHaveChildNode(k)) << k;
}

TEST_F(XmlDom, NamesAreTakenByTheirLength) {
  Document d;
  ASSERT_EQ(d.initialize(&init), 0);
  const char buffer[] = "statusXYZ";
  // Only the first 6 bytes, status, form the name; the XYZ that follows in the buffer is never
  // read into it.
  const String name(buffer, 6);
  const NodeId e = d.addElementChild(d.getDocRoot(), &name, nullptr, nullptr);
  EXPECT_EQ(str(d.getNodeName(e)), "status");
  const String empty(buffer, 0);
  // An empty name, a null text with a nonzero length, and a null String pointer each give
  // invalidNodeId, with no element added.
  EXPECT_EQ(d.addElementChild(d.getDocRoot(), &empty, nullptr, nullptr), invalidNodeId);
  const String nullText(nullptr, 4);
  EXPECT_EQ(d.addElementChild(d.getDocRoot(), &nullText, nullptr, nullptr), invalidNodeId);
  EXPECT_EQ(d.addElementChild(d.getDocRoot(), nullptr, nullptr, nullptr), invalidNodeId);
  const String attrName(buffer, 3);       // "sta"
  const String value(buffer + 6, 2);      // "XY"
  EXPECT_EQ(d.setAttribute(e, &attrName, &value), 0);
  EXPECT_EQ(str(d.getAttribute(e, &attrName)), "XY");
  EXPECT_EQ(d.removeAttribute(e, &attrName), 0);
  EXPECT_FALSE(d.hasAttributes(e));
}

// Attribute names longer than the table's length byte can count are told
// apart by their whole length (see the document store's test).
TEST_F(XmlDom, LongAttributeNamesStayApart) {
  // The lengths sit at and either side of 256 and 2048. For each one nameProbe supplies filler
  // names plus a short and a long name, and both names must keep their own values once the fillers
  // are set.
  for (size_t length : {255u, 256u, 257u, 2047u, 2048u, 2049u}) {
    Document d;
    ASSERT_EQ(d.initialize(&init), 0);
    const String rootName("r");
    const NodeId root = d.addElementChild(d.getDocRoot(), &rootName, nullptr, nullptr);
    const xmltest::NameProbe p = xmltest::nameProbe(length, length, 2024, 1000);
    const String filler("f");
    for (const std::string& f : p.fillers) {
      const String name(f.data(), static_cast<uint32_t>(f.size()));
      ASSERT_EQ(d.setAttribute(root, &name, &filler), 0);
    }
    const String shortName(p.shortName.data(), static_cast<uint32_t>(p.shortName.size()));
    const String longName(p.longName.data(), static_cast<uint32_t>(p.longName.size()));
    const String one("1");
    const String two("2");
    EXPECT_EQ(d.setAttribute(root, &shortName, &one), 0) << length;
    EXPECT_EQ(d.setAttribute(root, &longName, &two), 0) << length;
    EXPECT_EQ(str(d.getAttribute(root, &shortName)), "1") << length;
    EXPECT_EQ(str(d.getAttribute(root, &longName)), "2") << length;
    EXPECT_EQ(d.terminate(), 0);
  }
}

// Names and values that end at the last byte of a page: nothing beyond
// their length may be read (a read past it faults).
TEST_F(XmlDom, StringsEndingAtAnUnreadablePage) {
  const long page = sysconf(_SC_PAGESIZE);
  char* base = static_cast<char*>(mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(base, MAP_FAILED);
  ASSERT_EQ(mprotect(base + page, page, PROT_NONE), 0);
  // The name fills the last 4 bytes of the readable page, right before the PROT_NONE page, so
  // reading even one byte past its length raises a fault.
  char* name = base + page - 4;
  std::memcpy(name, "item", 4);
  const String n(name, 4);
  Document d;
  ASSERT_EQ(d.initialize(&init), 0);
  const NodeId e = d.addElementChild(d.getDocRoot(), &n, nullptr, nullptr);
  ASSERT_NE(e, invalidNodeId);
  // The same String serves as name and value, so the element name, attribute, list entry and
  // element text paths are each copied from the page edge.
  EXPECT_EQ(d.setAttribute(e, &n, &n), 0);
  EXPECT_EQ(str(d.getAttribute(e, &n)), "item");
  AttributeList list;
  ASSERT_EQ(list.initialize(&init), 0);
  EXPECT_EQ(list.addAttribute(&n, &n), 0);
  EXPECT_EQ(str(list.getAttribute(&n).getValue()), "item");
  // createElement takes a name, an attribute list and a text; the text becomes the element's first
  // child, as getFirstChild shows.
  const NodeId c = d.createElement(&n, &list, &n);
  EXPECT_NE(c, invalidNodeId);
  EXPECT_EQ(str(d.getText(d.getFirstChild(c))), "item");
  EXPECT_EQ(d.recurseDelete(c), 0);  // a detached element is the caller's
  EXPECT_EQ(d.removeAttribute(e, &n), 0);
  list.terminate();
  d.terminate();
  munmap(base, 2 * page);
}

// The play-while-installing status document's path, checked by python3.
TEST_F(XmlDom, StatusDocumentThroughAReferenceParser) {
  Document d;
  ASSERT_EQ(d.initialize(&init), 0);
  AttributeList attrs;
  ASSERT_EQ(attrs.initialize(&init), 0);
  const String ver("version"), one("1"), two("2"), id("id"), title("title"), state("state");
  ASSERT_EQ(attrs.addAttribute(&ver, &one), 0);
  const String statusName("status"), chunkName("chunk"), text("ready");
  const NodeId status = d.addElementChild(d.getDocRoot(), &statusName, &attrs, nullptr);
  ASSERT_NE(status, invalidNodeId);
  for (int i = 0; i < 3; ++i) {
    const std::string n = std::to_string(i);
    const String idValue(n.data(), static_cast<uint32_t>(n.size()));
    // The list is cleared and refilled for each chunk, yet each chunk keeps only its own id, so
    // addElementChild copies the list's contents rather than referring to them.
    attrs.clear();
    ASSERT_EQ(attrs.addAttribute(&id, &idValue), 0);
    const NodeId chunk = d.addElementChild(status, &chunkName, &attrs, &text);
    ASSERT_NE(chunk, invalidNodeId);
    ASSERT_EQ(d.setAttribute(chunk, &state, &one), 0);
    ASSERT_EQ(d.setAttribute(chunk, &state, &two), 0);  // overwritten
  }
  ASSERT_EQ(d.setAttribute(status, &title, &text), 0);
  SerializeParameter p;
  // Setting the first word to 1 makes the output begin with the XML declaration line. A null
  // parameter or a zero-filled one gives the element alone, as the two prefix checks below show.
  p.words[0] = 1;
  String out;
  ASSERT_EQ(d.serialize(&p, &out), 0);
  const std::string xml = str(out);
  ASSERT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<status", 0), 0u) << xml;
  String plain;
  ASSERT_EQ(d.serialize(nullptr, &plain), 0);
  // rfind with start position 0 can only match at index 0, so it serves as a starts-with test.
  EXPECT_EQ(str(plain).rfind("<status", 0), 0u);
  SerializeParameter zero;
  ASSERT_EQ(d.serialize(&zero, &plain), 0);
  EXPECT_EQ(str(plain).rfind("<status", 0), 0u);
  EXPECT_EQ(hex(d.serialize(&zero, nullptr)), hex(Code::kBadArgument));

  vyk::test::TempRoot root;
  const std::string file = root.path() + "/status.xml";
  // The written text is parsed by the Python script below. Attributes are printed sorted, so the
  // order in which setAttribute stored them does not affect the expected output.
  std::ofstream(file, std::ios::binary) << xml;
  const std::string script =
      "import sys, xml.etree.ElementTree as ET\n"
      "r = ET.parse(sys.argv[1]).getroot()\n"
      "print(r.tag, sorted(r.attrib.items()))\n"
      "for c in r: print(c.tag, sorted(c.attrib.items()), c.text)\n";
  std::ofstream(root.path() + "/t.py") << script;
  std::string seen;
  // runCommand's return is the command's exit status, and seen holds its output, which is printed
  // if the status is nonzero.
  ASSERT_EQ(vyk::test::runCommand("python3 " + root.path() + "/t.py " + file, &seen), 0) << seen;
  EXPECT_EQ(seen,
            "status [('title', 'ready'), ('version', '1')]\n"
            "chunk [('id', '0'), ('state', '2')] ready\n"
            "chunk [('id', '1'), ('state', '2')] ready\n"
            "chunk [('id', '2'), ('state', '2')] ready\n");

  // A cut name is reported while the element exists.
  const std::string longName(1500, 'n');
  const String ln(longName.data(), 1500);
  const NodeId cut = d.addElementChild(status, &ln, nullptr, nullptr);
  EXPECT_NE(cut, invalidNodeId);
  EXPECT_EQ(hex(d.getStatus()), hex(vyk::xmlcode::c(0x80850200)));
  // The 1500-byte name is stored as its first 1024 bytes. The status code stays until resetStatus
  // sets it back to 0.
  EXPECT_EQ(d.getNodeName(cut).getLength(), 1024u);
  d.resetStatus();
  EXPECT_EQ(d.getStatus(), 0);
}

TEST_F(XmlDom, HandlesAgreeWithTheEngine) {
  Document d;
  ASSERT_EQ(d.initialize(&init), 0);
  // The raw engine document lets the wrapper's navigation be compared with kQVeDoc's own GetChild
  // and GetSibling on the same node values.
  kQVeDoc* e = d.engineDocument();
  const String r("r"), a("a"), b("b"), t("text"), k("k"), v("v");
  const NodeId root = d.addElementChild(d.getDocRoot(), &r, nullptr, nullptr);
  const NodeId na = d.addElementChild(root, &a, nullptr, &t);
  const NodeId nb = d.addElementChild(root, &b, nullptr, nullptr);
  ASSERT_EQ(d.setAttribute(nb, &k, &v), 0);
  EXPECT_EQ(d.getFirstChild(root).node(), e->GetChild(root.node()));
  EXPECT_EQ(d.getSibling(na).node(), e->GetSibling(na.node()));
  EXPECT_EQ(d.getParent(nb), root);
  EXPECT_EQ(d.getLastChild(root), nb);
  EXPECT_EQ(d.getSibling(nb), invalidNodeId);
  EXPECT_EQ(str(d.getText(d.getFirstChild(na))), "text");
  EXPECT_EQ(str(d.getAttrName(d.getFirstAttr(nb))), "k");
  EXPECT_EQ(str(d.getAttrValue(d.getFirstAttr(nb))), "v");
  EXPECT_EQ(d.getNextAttr(d.getFirstAttr(nb)), invalidNodeId);
  const String newText("changed");
  EXPECT_EQ(d.setText(d.getFirstChild(na), &newText), 0);
  // setText works only on a text node: the text child of na accepts it, while na itself gets the
  // engine's wrong-kind code, named kKind in the misuse test.
  EXPECT_EQ(hex(d.setText(na, &newText)), hex(vyk::xmlcode::c(0x8085020A)));

  NodeList list;
  // A NodeList cannot be set up by itself. It reports kCopyNotSupported and is filled only by
  // Document calls such as getChildNodes, which refuse a null list.
  EXPECT_EQ(hex(list.initialize(&init)), hex(Code::kCopyNotSupported));
  EXPECT_FALSE(list.isAvailable());
  EXPECT_EQ(hex(d.getChildNodes(root, nullptr)), hex(Code::kBadArgument));
  ASSERT_EQ(d.getChildNodes(root, &list), 0);
  EXPECT_EQ(list.getLength(), 2u);
  EXPECT_EQ(list.item(1), nb);
  // item and operator[] past the end give invalidNodeId instead of failing.
  EXPECT_EQ(list[5], invalidNodeId);
  // findItem with a name returns the node of that name held in the list.
  EXPECT_EQ(list.findItem(&b), nb);
  EXPECT_EQ(list.findItem(root).node(), 0u);  // not held: a null node, list unchanged
  EXPECT_EQ(list.getLength(), 2u);
  // Each query refills the same list. The name b matches one element, * gives 3 in a tree whose
  // root holds a and b, and an empty name is refused.
  ASSERT_EQ(d.getElementsByTagName(root, &b, &list), 0);
  EXPECT_EQ(list.getLength(), 1u);
  const String star("*");
  ASSERT_EQ(d.getElementsByTagName(root, &star, &list), 0);
  EXPECT_EQ(list.getLength(), 3u);
  const String none;
  EXPECT_EQ(hex(d.getElementsByTagName(root, &none, &list)), hex(Code::kBadArgument));
  ASSERT_EQ(d.getAttributes(nb, &list), 0);
  EXPECT_EQ(list.getLength(), 1u);
  // Copying a NodeList gives an empty list, not its items. Both lists still have to be terminated.
  NodeList copy(list);
  EXPECT_EQ(copy.getLength(), 0u);

  // Moving nodes around.
  const NodeId c = d.createElement(&a, nullptr, nullptr);
  // insertNode(parent, reference, node) returns the node placed; here c lands directly after the
  // reference na, ahead of b.
  EXPECT_EQ(d.insertNode(root, na, c), c);
  EXPECT_EQ(d.getSibling(na), c);
  EXPECT_EQ(d.removeChild(c, root), c);
  // After removeChild, c belongs to the caller and is freed with recurseDelete.
  EXPECT_EQ(d.recurseDelete(c), 0);

  Document other;
  ASSERT_EQ(other.initialize(&init), 0);
  const NodeId ot = other.addElementChild(other.getDocRoot(), &r, nullptr, &t);
  // With invalidNodeId as the reference, the imported copy of other's r becomes root's first
  // child, as the serialised text below shows. other keeps its node.
  EXPECT_NE(d.importNode(root, invalidNodeId, &other, ot), invalidNodeId);
  EXPECT_EQ(d.getFirstChild(root).node() != 0, true);
  // importParent with a null source document is refused.
  EXPECT_EQ(hex(d.importParent(nullptr, ot)), hex(Code::kBadArgument));
  String out;
  ASSERT_EQ(d.serialize(nullptr, &out), 0);
  EXPECT_EQ(str(out), "<r><r>text</r><a>changed</a><b k=\"v\"/></r>");

  // Node: navigation and the append rules.
  Node nodeA(na);
  EXPECT_EQ(nodeA.getNodeType(), 5);
  EXPECT_EQ(nodeA.getParentNode(), root);
  EXPECT_EQ(nodeA.getOwnerDocument(), &d);
  EXPECT_EQ(Node(d.getDocRoot()).getNodeName().getLength(), 3u);
  const NodeId loose = d.createTextNode(&t);
  // appendChild copies the detached text into a and returns it, so after recurseDelete frees the
  // original, a still reads changedtext.
  EXPECT_EQ(nodeA.appendChild(loose), loose);
  EXPECT_EQ(Node(d.getDocRoot()).appendChild(loose), invalidNodeId);  // text under the document node
  EXPECT_EQ(hex(nodeA.getChildNodes(&list)), hex(Code::kNotInitialized));
  d.recurseDelete(loose);
  ASSERT_EQ(d.serialize(nullptr, &out), 0);
  EXPECT_EQ(str(out), "<r><r>text</r><a>changedtext</a><b k=\"v\"/></r>");
  list.terminate();
  copy.terminate();
  other.terminate();
  d.terminate();
}

TEST_F(XmlDom, IdsOfAnotherDocumentAreRefused) {
  Document d, other;
  ASSERT_EQ(d.initialize(&init), 0);
  ASSERT_EQ(other.initialize(&init), 0);
  const String r("r"), k("k"), v("v");
  const NodeId mine = d.addElementChild(d.getDocRoot(), &r, nullptr, nullptr);
  const NodeId foreign = other.addElementChild(other.getDocRoot(), &r, nullptr, &v);
  ASSERT_EQ(other.setAttribute(foreign, &k, &v), 0);
  // A handle made by other is refused by d. Setters return kBadArgument, getters give
  // invalidNodeId, an empty string or -1, and moving calls return a null node.
  EXPECT_EQ(hex(d.setAttribute(foreign, &k, &v)), hex(Code::kBadArgument));
  EXPECT_EQ(hex(d.setText(other.getFirstChild(foreign), &v)), hex(Code::kBadArgument));
  EXPECT_EQ(d.getParent(foreign), invalidNodeId);
  EXPECT_EQ(d.getFirstChild(foreign), invalidNodeId);
  EXPECT_EQ(str(d.getNodeName(foreign)), "");
  EXPECT_EQ(d.getNodeType(foreign), -1);
  EXPECT_EQ(str(d.getAttribute(foreign, &k)), "");
  EXPECT_EQ(d.insertNode(mine, invalidNodeId, foreign).node(), 0u);
  EXPECT_EQ(d.removeChild(foreign, other.getDocRoot()).node(), 0u);
  // Importing is the way across, and the other document is left as it was.
  EXPECT_NE(d.importNode(mine, invalidNodeId, &other, foreign), invalidNodeId);
  String out;
  ASSERT_EQ(d.serialize(nullptr, &out), 0);
  EXPECT_EQ(str(out), "<r><r k=\"v\">v</r></r>");
  ASSERT_EQ(other.serialize(nullptr, &out), 0);
  EXPECT_EQ(str(out), "<r k=\"v\">v</r>");
}

// Misuse of the editing operations: each is refused with its code and the
// document reads as before (ASan watches for freed or shared records).
TEST_F(XmlDom, MisuseIsRefusedAndChangesNothing) {
  struct Fixture {
    Document d, other;
    NodeId root, a, text, b, loose, looseChild, otherRoot;
  };
  const ResultType kBad = Code::kBadArgument;
  const ResultType kKind = vyk::xmlcode::c(0x8085020A);  // the engine's wrong-kind code
  struct Case {
    const char* name;
    ResultType status;  // what getStatus reports afterwards (0: not looked at)
    // Answers whether the operation was refused.
    std::function<bool(Fixture&)> act;
  };
  const String nameA("a");
  // Each case runs on a fresh Fixture built in the loop. act returns true when the call was
  // refused, and a nonzero status is compared with getStatus. Only nameA, which outlives the loop,
  // is captured by reference.
  const std::vector<Case> cases = {
      {"deleting a linked node", 0,
       [](Fixture& f) { return f.d.recurseDelete(f.b) == Code::kBadArgument; }},
      {"deleting the document node", 0,
       [kKind](Fixture& f) { return f.d.recurseDelete(f.d.getDocRoot()) == kKind; }},
      {"inserting a node under itself", kBad,
       [](Fixture& f) { return f.d.insertNode(f.loose, invalidNodeId, f.loose).node() == 0; }},
      {"inserting a node under its own child", kBad,
       [](Fixture& f) { return f.d.insertNode(f.looseChild, invalidNodeId, f.loose).node() == 0; }},
      {"inserting a node linked elsewhere", kBad,
       [](Fixture& f) { return f.d.insertNode(f.a, invalidNodeId, f.b).node() == 0; }},
      {"inserting the document node", kKind,
       [](Fixture& f) { return f.d.insertNode(f.a, invalidNodeId, f.d.getDocRoot()).node() == 0; }},
      {"inserting under a text", kKind,
       [](Fixture& f) { return f.d.insertNode(f.text, invalidNodeId, f.loose).node() == 0; }},
      {"adding an element under a text", kKind,
       [&nameA](Fixture& f) { return f.d.addElementChild(f.text, &nameA, nullptr, nullptr).node() == 0; }},
      {"a reference of another document", kBad,
       [](Fixture& f) { return f.d.insertNode(f.root, f.otherRoot, f.loose).node() == 0; }},
      {"Node::insertBefore with a node of another document", kBad,
       [](Fixture& f) { return Node(f.root).insertBefore(f.otherRoot, f.a) == invalidNodeId; }},
      {"Node::insertBefore with a reference of another document", kBad,
       [](Fixture& f) { return Node(f.root).insertBefore(f.loose, f.otherRoot) == invalidNodeId; }},
      {"Node::removeChild with a child of another document", 0,
       [](Fixture& f) { return Node(f.other.getDocRoot()).removeChild(f.a) == invalidNodeId; }},
      {"Node::appendChild of an element", 0,
       [](Fixture& f) { return Node(f.root).appendChild(f.loose) == invalidNodeId; }},
  };
  for (const Case& c : cases) {
    // d holds r with children a (holding text t) and b, plus a detached l holding an inner l with
    // text; other holds its own r with text.
    Fixture f;
    ASSERT_EQ(f.d.initialize(&init), 0);
    ASSERT_EQ(f.other.initialize(&init), 0);
    const String r("r"), b("b"), l("l"), t("t");
    f.root = f.d.addElementChild(f.d.getDocRoot(), &r, nullptr, nullptr);
    f.a = f.d.addElementChild(f.root, &nameA, nullptr, &t);
    f.text = f.d.getFirstChild(f.a);
    f.b = f.d.addElementChild(f.root, &b, nullptr, nullptr);
    f.loose = f.d.createElement(&l, nullptr, nullptr);
    // insertNode returns the node it placed, so looseChild is the inner l now under loose, with
    // invalidNodeId as the reference.
    f.looseChild = f.d.insertNode(f.loose, invalidNodeId, f.d.createElement(&l, nullptr, &t));
    f.otherRoot = f.other.addElementChild(f.other.getDocRoot(), &r, nullptr, &t);
    String out;
    ASSERT_EQ(f.d.serialize(nullptr, &out), 0);
    const std::string before = str(out);
    // The comma operator serialises other into out first, then takes that text as otherBefore.
    const std::string otherBefore = (f.other.serialize(nullptr, &out), str(out));
    ASSERT_NE(f.looseChild.node(), 0u);
    EXPECT_TRUE(c.act(f)) << c.name;
    if (c.status != 0) {
      EXPECT_EQ(hex(f.d.getStatus()), hex(c.status)) << c.name;
    }
    ASSERT_EQ(f.d.serialize(nullptr, &out), 0) << c.name;
    EXPECT_EQ(str(out), before) << c.name;
    ASSERT_EQ(f.other.serialize(nullptr, &out), 0) << c.name;
    EXPECT_EQ(str(out), otherBefore) << c.name;
    // Nodes not in the tree are the caller's to free.
    EXPECT_EQ(f.d.recurseDelete(f.loose), 0) << c.name;
    EXPECT_EQ(f.d.terminate(), 0);
    EXPECT_EQ(f.other.terminate(), 0);
  }
}

// Operations that take nodes apart and put them together keep every node
// where the writer finds it.
TEST_F(XmlDom, MovedNodesStayWritten) {
  Document d, other;
  ASSERT_EQ(d.initialize(&init), 0);
  ASSERT_EQ(other.initialize(&init), 0);
  const String r("r"), w("w"), t("t"), x("x");
  const NodeId root = d.addElementChild(d.getDocRoot(), &r, nullptr, nullptr);
  // A reference given for a parent without children: the node is its only child.
  const NodeId lone = d.createElement(&x, nullptr, nullptr);
  const NodeId stranger = d.createElement(&x, nullptr, nullptr);
  EXPECT_EQ(d.insertNode(root, stranger, lone), lone);
  // The wrapper's last child is a text: the former document goes under the
  // wrapper itself, not below the text where it would never be written.
  const NodeId wrapper = other.addElementChild(other.getDocRoot(), &w, nullptr, &t);
  // importParent puts d's tree under other's wrapper element, and d then serialises as w around r.
  // r comes before the text t rather than inside it.
  ASSERT_EQ(d.importParent(&other, wrapper), 0);
  String out;
  ASSERT_EQ(d.serialize(nullptr, &out), 0);
  EXPECT_EQ(str(out), "<w><r><x/></r>t</w>");
  // A removed node can be put back, once.
  EXPECT_EQ(d.removeChild(lone, root), lone);
  // lone went back under root, so a second insert of the same, now linked node returns a null
  // node.
  EXPECT_EQ(d.insertNode(root, invalidNodeId, lone), lone);
  EXPECT_EQ(d.insertNode(root, invalidNodeId, lone).node(), 0u);
  // stranger was only ever a reference and never linked, so the caller frees it.
  EXPECT_EQ(d.recurseDelete(stranger), 0);
  d.terminate();
  other.terminate();
}

// appendChild copies text, CDATA, processing instructions and comments
// under an element, and text onto an attribute's value; what it takes is
// written out where it was appended.
TEST_F(XmlDom, AppendChildCopiesEveryKindItTakes) {
  // src is built with the engine's own calls, so the NodeIds in kids point into a different
  // document than d, and appendChild copies them.
  kQVeDoc src;  // a document of the engine's own form, holding each kind
  ASSERT_EQ(src.init(), 0);
  const kQVeNode x = src.addElement(src.GetDocRoot(), "x", 1, nullptr);
  uint32_t entry = 0;
  ASSERT_EQ(src.addSkippedNode(x, "c<d", 3, kQVeKindCdata, 0, &entry), 0);
  ASSERT_EQ(src.addSkippedNode(x, "p q?>", 5, kQVeKindPi, 0, &entry), 0);
  ASSERT_EQ(src.addSkippedNode(x, " n -->", 6, kQVeKindComment, 0, &entry), 0);
  ASSERT_EQ(src.addTextNode(x, "t&", 2, &entry), 0);
  ASSERT_EQ(src.updateAttribute(), 0);
  std::vector<NodeId> kids;
  // The children are gathered in the order they were added: CDATA, PI, comment, then text.
  for (kQVeNode c = src.GetChild(x); c != 0; c = src.GetSibling(c)) kids.emplace_back(&src, c, false);
  ASSERT_EQ(kids.size(), 4u);

  Document d;
  ASSERT_EQ(d.initialize(&init), 0);
  const String r("r"), a("a"), k("k"), v("v"), t("more");
  const NodeId root = d.addElementChild(d.getDocRoot(), &r, nullptr, nullptr);
  const NodeId na = d.addElementChild(root, &a, nullptr, nullptr);
  ASSERT_EQ(d.setAttribute(na, &k, &v), 0);
  for (const NodeId& c : kids) EXPECT_EQ(Node(na).appendChild(c), c);
  const NodeId text = d.createTextNode(&t);
  // The value is not the last text stored, then it is.
  EXPECT_EQ(Node(d.getFirstAttr(na)).appendChild(kids[3]), kids[3]);
  EXPECT_EQ(Node(d.getFirstAttr(na)).appendChild(text), text);
  EXPECT_EQ(Node(d.getDocRoot()).appendChild(kids[1]), invalidNodeId);  // the document node takes no copies
  EXPECT_EQ(Node(kids[3]).appendChild(text), invalidNodeId);             // nor does a text
  String out;
  ASSERT_EQ(d.serialize(nullptr, &out), 0);
  // The attribute value collects v, the text t& and more in that order, & is escaped in the value
  // and in content, and each copied kind is written in its own markup form.
  EXPECT_EQ(str(out), "<r><a k=\"vt&amp;more\"><![CDATA[c<d]]><?p q?><!-- n -->t&amp;</a></r>");
  // appendChild copied text, so the original is still detached and freed here.
  EXPECT_EQ(d.recurseDelete(text), 0);
  d.terminate();
  src.Destroy();
}

TEST_F(XmlDom, CopiesShareTheEngineDocument) {
  Document d;
  ASSERT_EQ(d.initialize(&init), 0);
  const String r("r");
  d.addElementChild(d.getDocRoot(), &r, nullptr, nullptr);
  {
    // Copies and assignments refer to d's engine document, so their roots match, and their
    // destruction leaves d usable until its own terminate.
    Document copy(d);
    EXPECT_EQ(copy.getRoot(), d.getRoot());
    Document assigned;
    assigned = d;
    EXPECT_EQ(assigned.getRoot(), d.getRoot());
  }  // the copies end; the document lives on
  EXPECT_NE(d.getRoot(), invalidNodeId);
  d.terminate();
}

// An allocator failing at the n-th call through build, serialise and parse.
TEST_F(XmlDom, AllocationFailuresLeaveNoLeak) {
  // script builds, serialises and tears down one document, counting each step that reports
  // failure. The second addElementChild is unchecked, so a failure there shows only through
  // liveCount.
  auto script = [this](int32_t* failures) {
    Document d;
    if (d.initialize(&init) != 0) {
      ++*failures;
      return;
    }
    const String r("root"), a("a"), v("value"), t("text");
    const NodeId root = d.addElementChild(d.getDocRoot(), &r, nullptr, &t);
    if (root.node() != 0) {
      if (d.setAttribute(root, &a, &v) != 0) ++*failures;
      d.addElementChild(root, &a, nullptr, &v);
    }
    String out;
    const int32_t s = d.serialize(nullptr, &out);
    if (s != 0) {
      // Under an allocation failure, serialize must answer kNoMemory, not some other code.
      EXPECT_EQ(hex(s), hex(Code::kNoMemory));
      ++*failures;
    }
    d.terminate();
  };
  int32_t failures = 0;
  // A clean run measures how many allocator calls the script makes. Each n from 1 to that count
  // then makes a different call of the next run fail.
  const int64_t start = alloc.calls;
  script(&failures);
  ASSERT_EQ(failures, 0);
  const int64_t calls = alloc.calls - start;
  for (int64_t n = 1; n <= calls; ++n) {
    alloc.failAt = alloc.calls + n;
    script(&failures);
    alloc.failAt = 0;
    EXPECT_EQ(alloc.liveCount(), 3u) << n;  // the initializer's own blocks
  }
}

}  // namespace
