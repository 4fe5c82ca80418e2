/*
 * Checks the attribute list and the standalone attribute. Each object refuses work until
 * initialize succeeds, and refuses a second initialize. Names and values are read by their given
 * length. A lookup by name or index that finds nothing returns an attribute that is not available.
 * Attributes taken from a list, and copies of lists or attributes, keep their own data after the
 * source is cleared or terminated.
 */
#include "xml/xml_attributes.h"

#include <gtest/gtest.h>

#include <string>

#include "xml_api_util.h"

namespace {

using vyk::Xml::Attr;
using vyk::Xml::AttributeList;
using vyk::Xml::String;
namespace Code = vyk::Xml::Code;
using xmltest::hex;
using xmltest::str;

// The init member passed to every initialize call comes from the xmltest::XmlApiTest base.
class XmlAttributes : public xmltest::XmlApiTest {};

TEST_F(XmlAttributes, ListBasics) {
  AttributeList list;
  const String id("id"), one("1"), two("2");
  EXPECT_EQ(hex(list.addAttribute(&id, &one)), hex(Code::kNotInitialized));
  EXPECT_EQ(list.terminate(), 0);  // never initialised: still 0
  ASSERT_EQ(list.initialize(&init), 0);
  EXPECT_EQ(hex(list.initialize(&init)), hex(Code::kAlreadyInitialized));
  EXPECT_EQ(list.addAttribute(&id, &one), 0);
  // A second value for a name already held is refused with a code of its own rather than
  // kBadArgument. The length and the lookup below show that the first value, 1, is kept.
  EXPECT_EQ(hex(list.addAttribute(&id, &two)), hex(vyk::xmlcode::c(0x8085001A)));
  EXPECT_EQ(list.getLength(), 1);
  EXPECT_EQ(str(list.getAttribute(&id).getValue()), "1");
  const String empty("", 0);
  // Both refusals need only one bad argument: here an empty name, and on the next line a null
  // value pointer.
  EXPECT_EQ(hex(list.addAttribute(&empty, &one)), hex(Code::kBadArgument));
  EXPECT_EQ(hex(list.addAttribute(&id, nullptr)), hex(Code::kBadArgument));

  // Values are taken by their length, not up to a zero.
  const char bytes[] = "abcdef";
  const String name(bytes, 2), value(bytes + 2, 3);
  EXPECT_EQ(list.addAttribute(&name, &value), 0);
  EXPECT_EQ(str(list.getAttribute(&name).getValue()), "cde");

  const std::string longName(200, 'L');
  const String ln(longName.data(), 200);
  EXPECT_EQ(list.addAttribute(&ln, &one), 0);
  // The 200-byte name is stored as its first 128 bytes. Index 2 is the third record, after id and
  // the two-byte name ab.
  EXPECT_EQ(str(list.getAttribute(2).getName()), longName.substr(0, 128));

  const String missing("missing");
  const Attr none = list.getAttribute(&missing);
  EXPECT_FALSE(none.isAvailable());
  EXPECT_EQ(none.getName().getLength(), 0u);
  EXPECT_FALSE(list.getAttribute(9).isAvailable());

  // kept still reads id and 1 after clear, so getAttribute hands back an attribute with its own
  // data. That attribute must be terminated separately from the list.
  Attr kept = list.getAttribute(&id);
  list.clear();
  EXPECT_EQ(list.getLength(), 0);
  EXPECT_EQ(str(kept.getName()), "id");
  EXPECT_EQ(str(kept.getValue()), "1");
  EXPECT_EQ(kept.terminate(), 0);
  EXPECT_EQ(list.terminate(), 0);

  vyk::Xml::Initializer inactive;
  AttributeList other;
  // An Initializer never set up makes the list answer kNoMemory, while a standalone Attr answers
  // kNotInitialized for the same input (see StandaloneAttr).
  EXPECT_EQ(hex(other.initialize(&inactive)), hex(Code::kNoMemory));
}

TEST_F(XmlAttributes, CopiesOfOwnedLists) {
  AttributeList list;
  ASSERT_EQ(list.initialize(&init), 0);
  const String a("a"), b("b"), v("v"), w("w");
  list.addAttribute(&a, &v);
  list.addAttribute(&b, &w);
  AttributeList copy(list);
  ASSERT_EQ(copy.getLength(), 2);
  EXPECT_EQ(str(copy.getAttribute(1).getName()), "b");
  list.clear();
  EXPECT_EQ(copy.getLength(), 2);  // its own records
  copy.terminate();
  list.terminate();
}

TEST_F(XmlAttributes, StandaloneAttr) {
  Attr a;
  EXPECT_EQ(hex(a.terminate()), hex(Code::kNotInitialized));
  const String n("name"), v("value");
  EXPECT_EQ(hex(a.setName(&n)), hex(Code::kNotInitialized));
  vyk::Xml::Initializer inactive;
  EXPECT_EQ(hex(a.initialize(&inactive)), hex(Code::kNotInitialized));
  ASSERT_EQ(a.initialize(&init), 0);
  EXPECT_EQ(hex(a.initialize(&init)), hex(Code::kAlreadyInitialized));
  EXPECT_EQ(hex(a.setName(nullptr)), hex(Code::kBadArgument));
  EXPECT_EQ(a.setName(&n), 0);
  EXPECT_EQ(a.setValue(&v), 0);
  // b and c are made from a before a is terminated, and both still read the name and value
  // afterwards, so copying and assignment give each their own data.
  Attr b(a);
  Attr c;
  c = a;
  EXPECT_EQ(a.terminate(), 0);
  EXPECT_EQ(str(b.getName()), "name");
  EXPECT_EQ(str(c.getValue()), "value");
  c = Attr();  // assigning an empty one empties it
  EXPECT_FALSE(c.isAvailable());
}

}  // namespace
