/*
 * Tests the JSON module's startup and its heap: manager() runs jsonInit once per process and
 * returns the allocator from jsonManager, whose heap named VykXomCore backs JSON values. The tests
 * check the heap's name and 1 MiB size, that parsed values take heap space and give all of it
 * back, that a path reads through a temporary data root, that running out of heap gives
 * kErrorNoMemory with a Null value, and that a second jsonInit answers -1 but keeps the first
 * manager.
 */
#include <gtest/gtest.h>

#include <string>

#include "json/json.h"
#include "shell/xom_core/json_module.h"
#include "support/data_root.h"

namespace {

using vyk::Json::Parser;
using vyk::Json::Value;
using vyk::Json::ValueType;

// The row runs once per process, as in the daemon.
MyAllocator& manager() {
  // The static runs jsonInit only on the first call to manager(); later calls recheck that first
  // result.
  static const int32_t first = jsonInit();
  EXPECT_EQ(0, first);
  MyAllocator* m = jsonManager();
  EXPECT_NE(nullptr, m);
  return *m;
}

TEST(JsonModuleTest, InstallsAOneMiBHeapNamedVykXomCore) {
  MyAllocator& m = manager();
  EXPECT_EQ(0, m.result());
  EXPECT_STREQ("VykXomCore", m.heap().GetName());
  void* base = nullptr;
  uint32_t size = 0;
  m.heap().GetRange(&base, &size);
  EXPECT_EQ(1024u * 1024u, size);
}

TEST(JsonModuleTest, ValuesAllocateFromTheHeapAndGiveItBack) {
  MyAllocator& m = manager();
  uint32_t before = m.heap().GetUsedSize();
  {
    Value v;
    const std::string text = R"({"list":[1,2,3],"name":"a string long enough to need its own block"})";
    ASSERT_EQ(0, Parser::parse(v, text.data(), text.size()));
    EXPECT_GT(m.heap().GetUsedSize(), before);
    vyk::Json::String out;
    ASSERT_EQ(0, v.serialize(out));
    EXPECT_EQ(text, std::string(out.data(), out.size()));
  }
  // Leaving the scope destroys v and out, so the used size must return exactly to its earlier
  // value.
  EXPECT_EQ(before, m.heap().GetUsedSize());
}

TEST(JsonModuleTest, FileParsesReadThroughTheDataRoot) {
  manager();
  vyk::test::TempRoot root;
  std::string text = "[";
  // Builds "[0,1,...,299]", with no comma before the first element, so element 299 holds 299.
  for (int i = 0; i < 300; ++i) text += (i ? "," : "") + std::to_string(i);
  text += "]";
  root.write("/user/system/updater/xom/appdb.json", text);
  Value v;
  ASSERT_EQ(0, Parser::parse(v, "/user/system/updater/xom/appdb.json"));
  EXPECT_EQ(300u, v.count());
  EXPECT_EQ(299u, v[299].getUInteger());
}

TEST(JsonModuleTest, ExhaustingTheHeapDuringAParseLeavesTheValueNull) {
  MyAllocator& m = manager();
  uint32_t before = m.heap().GetUsedSize();
  // More than 2 MiB of text cannot fit a 1 MiB heap, so the parse must fail for memory.
  std::string text = "[\"" + std::string(2 * 1024 * 1024, 'x') + "\"]";
  {
    Value v;
    EXPECT_EQ(vyk::Json::kErrorNoMemory, Parser::parse(v, text.data(), text.size()));
    EXPECT_EQ(ValueType::Null, v.getType());
  }
  EXPECT_EQ(before, m.heap().GetUsedSize());
  // The heap serves again afterwards.
  Value w;
  ASSERT_EQ(0, Parser::parse(w, "[true]", 6));
  EXPECT_TRUE(w[0].getBoolean());
}

TEST(JsonModuleTest, ASecondCallAnswersMinusOneAndKeepsTheManager) {
  // Calling manager() first makes sure the jsonInit below is never the first call.
  MyAllocator* first = &manager();
  testing::internal::CaptureStdout();
  EXPECT_EQ(-1, jsonInit());
  std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ("[VykXomCore] JsonManager: already initialized.\n", log);
  EXPECT_EQ(first, jsonManager());
  EXPECT_EQ(0, first->result());
  Value v;
  EXPECT_EQ(0, Parser::parse(v, "1", 1));
}

}  // namespace
