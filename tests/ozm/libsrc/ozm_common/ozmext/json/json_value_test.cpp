// The JSON document model: number texts, member replacement and look-up,
// string copies into caller buffers, copies from a node's own content, and
// copies that run out of memory at every allocation.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>

#include "ozm/libsrc/ozm_common/ozmext/json/ozm_json.h"

namespace {

using namespace vyk::ozm;

// Tests the JSON value classes through Counting, an allocator that records each block it hands out
// and can refuse one chosen allocation. buildTree makes a small object whose members are copied in
// from stack nodes, and expectParentsInside walks a tree checking that each child points to its
// parent and sits in a block of the expected allocator. Tests cover number texts, field look-up
// and replacement, string copies, array indexing, copies whose source lies inside the target,
// cloning across allocators and failures at each allocation, with live counts returning to zero.
constexpr int32_t code(uint32_t c) { return static_cast<int32_t>(c); }

// Counts live blocks and refuses the allocation numbered failAt (from 1).
struct Counting {
  // live counts blocks not yet freed, calls every malloc attempt including refused ones, failAt
  // the 1-based call to refuse, with 0 refusing none.
  int live = 0;
  int calls = 0;
  int failAt = 0;
  // Blocks handed out, so free can reject a block from another allocator and Owns can find a
  // node's block.
  std::set<void*> blocks;
  VykOzmAllocator allocator{};
  Counting() {
    allocator.malloc = [](size_t size, void* arg) -> void* {
      auto* c = static_cast<Counting*>(arg);
      if (++c->calls == c->failAt) return nullptr;
      void* p = std::malloc(size);
      c->blocks.insert(p);
      ++c->live;
      return p;
    };
    // realloc always refuses.
    allocator.realloc = [](void*, size_t, void*) -> void* { return nullptr; };
    allocator.free = [](void* block, void* arg) {
      auto* c = static_cast<Counting*>(arg);
      if (block == nullptr) return;
      // A block missing from the set was freed through the wrong allocator.
      EXPECT_EQ(c->blocks.erase(block), 1u) << "freed through the wrong allocator";
      --c->live;
      std::free(block);
    };
    allocator.arg = this;
  }
  // A node's address minus Object::kHeaderSize must be the start of a block from this allocator.
  bool Owns(const void* p) const {
    // Objects live 16 bytes into their block.
    return blocks.count(const_cast<char*>(static_cast<const char*>(p)) - Object::kHeaderSize) == 1;
  }
};

// {"a":[1,"two",{"b":true}],"c":null}
JsonObject* buildTree(Counting& c) {
  VykOzmAllocator* a = &c.allocator;
  // Only the root is on the heap; the stack nodes end with this function, so the returned tree
  // must hold copies of them.
  auto* root = new (*a) JsonObject(a);
  JsonArray arr(a);
  JsonNumber one(a);
  one.Set(int32_t{1});
  arr.AddItem(&one);
  JsonString two(a);
  two.Set("two");
  arr.AddItem(&two);
  JsonObject inner(a);
  inner.SetField("b", true);
  arr.AddItem(&inner);
  root->SetField("a", &arr);
  JsonNull null(a);
  root->SetField("c", &null);
  return root;
}

void expectParentsInside(const JsonValue* node, const Counting& c) {
  // A node may be an array, an object or neither; each child must point back to node, sit in c's
  // blocks, and is checked the same way in turn.
  if (const JsonArray* arr = node->GetArray(); arr != nullptr) {
    for (int i = 0; i < arr->GetItemNum(); ++i) {
      JsonArray::Item item;
      ASSERT_EQ(arr->GetItem(i, &item), 0);
      EXPECT_EQ(item.value->GetParent(), node);
      EXPECT_TRUE(c.Owns(item.value));
      expectParentsInside(item.value, c);
    }
  }
  if (const JsonObject* obj = node->GetObject(); obj != nullptr) {
    for (int i = 0; i < obj->GetFieldNum(); ++i) {
      const JsonValue* v = obj->GetField(i, nullptr);
      EXPECT_EQ(v->GetParent(), node);
      EXPECT_TRUE(c.Owns(v));
      expectParentsInside(v, c);
    }
  }
}

TEST(JsonValue, NumbersKeepTheirDecimalText) {
  Counting c;
  {
    JsonNumber n(&c.allocator);
    // A fresh number reads 0.
    EXPECT_STREQ(n.GetNumStr(), "0");
    int32_t i = 9;
    EXPECT_EQ(n.Get(&i), 0);
    EXPECT_EQ(i, 0);
    ASSERT_EQ(n.Set(int32_t{-5}), 0);
    EXPECT_STREQ(n.GetNumStr(), "-5");
    // 4294967295 fits uint32 but not int32, so Get into int32 fails below.
    ASSERT_EQ(n.Set(uint32_t{4294967295u}), 0);
    EXPECT_STREQ(n.GetNumStr(), "4294967295");
    uint32_t u = 0;
    EXPECT_EQ(n.Get(&u), 0);
    EXPECT_EQ(u, 4294967295u);
    EXPECT_LT(n.Get(&i), 0);  // out of int32 range
    ASSERT_EQ(n.Set(int64_t{INT64_MIN}), 0);
    EXPECT_STREQ(n.GetNumStr(), "-9223372036854775808");
    ASSERT_EQ(n.Set(uint64_t{UINT64_MAX}), 0);
    EXPECT_STREQ(n.GetNumStr(), "18446744073709551615");
    // Any text is stored, but one that is not a number cannot be read back.
    ASSERT_EQ(n.Set("abc"), 0);
    EXPECT_LT(n.Get(&i), 0);
    // A null text resets the value to 0.
    ASSERT_EQ(n.Set(static_cast<const char*>(nullptr)), 0);
    EXPECT_STREQ(n.GetNumStr(), "0");
    ASSERT_EQ(n.Set("17"), 0);
    // Refuses the next allocation: Set returns 0x80559e09 and the old text 17 stays.
    c.failAt = c.calls + 1;
    EXPECT_EQ(n.Set("18"), code(0x80559e09));
    EXPECT_STREQ(n.GetNumStr(), "17");
  }
  EXPECT_EQ(c.live, 0);
}

TEST(JsonValue, FieldsAreFoundByTheirExactName) {
  Counting c;
  {
    JsonObject obj(&c.allocator);
    ASSERT_EQ(obj.SetField("error_code", int32_t{7}), 0);
    // Look-up needs the whole name: error does not match error_code, nor the reverse, and Error
    // differs in case.
    EXPECT_EQ(obj.GetField("error"), nullptr);
    ASSERT_EQ(obj.SetField("error", "boom"), 0);
    ASSERT_EQ(obj.GetFieldNum(), 2);
    const char* name = nullptr;
    ASSERT_NE(obj.GetField(1, &name), nullptr);
    EXPECT_STREQ(name, "error");
    EXPECT_STREQ(obj.GetField("error")->GetString()->GetStr(), "boom");
    EXPECT_STREQ(obj.GetField("error_code")->GetNumber()->GetNumStr(), "7");

    JsonObject only(&c.allocator);
    ASSERT_EQ(only.SetField("error", true), 0);
    EXPECT_EQ(only.GetField("error_code"), nullptr);
    EXPECT_EQ(only.GetField("Error"), nullptr);

    // Replacing keeps the count and the place.
    JsonNumber* stored = nullptr;
    // Setting an existing name replaces the value in its place; stored points to the new value,
    // whose parent is obj.
    ASSERT_EQ(obj.SetField("error_code", uint64_t{9}, &stored), 0);
    ASSERT_EQ(obj.GetFieldNum(), 2);
    EXPECT_EQ(obj.GetField(0, &name), stored);
    EXPECT_STREQ(name, "error_code");
    EXPECT_EQ(stored->GetParent(), &obj);
    // Indexes 2 and -1 fall outside two fields.
    EXPECT_EQ(obj.GetField(2, &name), nullptr);
    EXPECT_EQ(obj.GetField(-1, &name), nullptr);
  }
  EXPECT_EQ(c.live, 0);
}

TEST(JsonValue, StringCopiesNeedRoomForTheTerminator) {
  Counting c;
  JsonString s(&c.allocator);
  EXPECT_STREQ(s.GetStr(), "");
  ASSERT_EQ(s.Set("hello"), 0);
  char exact[6];
  // hello needs 6 bytes with the terminator.
  EXPECT_EQ(s.GetStr(exact, sizeof exact), 0);
  EXPECT_STREQ(exact, "hello");
  char shorter[5] = {'#', '#', '#', '#', '#'};
  // A short buffer is refused and left untouched.
  EXPECT_EQ(s.GetStr(shorter, sizeof shorter), code(0x80559e0d));
  EXPECT_EQ(shorter[0], '#');
}

TEST(JsonValue, ArraysIndexInOrder) {
  Counting c;
  JsonArray arr(&c.allocator);
  EXPECT_EQ(arr.GetItemNum(), 0);
  JsonArray::Item item;
  // An empty array refuses index 0 with 0x80559e0e, as it later refuses 3 and -1.
  EXPECT_EQ(arr.GetItem(0, &item), code(0x80559e0e));
  JsonString s(&c.allocator);
  // The same JsonString is reused for each item; the stored pointer is a node whose parent is arr.
  for (const char* t : {"x", "y", "z"}) {
    s.Set(t);
    JsonValue* stored = nullptr;
    ASSERT_EQ(arr.AddItem(&s, &stored), 0);
    EXPECT_EQ(stored->GetParent(), &arr);
  }
  ASSERT_EQ(arr.GetItem(2, &item), 0);
  EXPECT_STREQ(item.value->GetString()->GetStr(), "z");
  EXPECT_EQ(arr.GetItem(3, &item), code(0x80559e0e));
  EXPECT_EQ(arr.GetItem(-1, &item), code(0x80559e0e));
}

TEST(JsonValue, CopyingFromItselfOrItsOwnChildIsSafe) {
  Counting c;
  {
    JsonObject* root = buildTree(c);
    // Setting a node from itself changes nothing.
    ASSERT_EQ(root->Set(root), 0);
    ASSERT_EQ(root->GetFieldNum(), 2);
    // Replace the root's content by an object deep inside it.
    JsonArray::Item item;
    ASSERT_EQ(root->GetField("a")->GetArray()->GetItem(2, &item), 0);
    // The source is the object at a[2], part of the content being replaced; afterwards root holds
    // only b=true and every node keeps a right parent and block.
    ASSERT_EQ(root->SetObject(item.value->GetObject()), 0);
    ASSERT_EQ(root->GetFieldNum(), 1);
    EXPECT_TRUE(root->GetField("b")->GetBool()->Get());
    expectParentsInside(root, c);
    delete root;
    // A member set from a value inside itself.
    JsonObject* obj = buildTree(c);
    ASSERT_EQ(obj->GetField("a")->GetArray()->GetItem(2, &item), 0);
    // Replacing member a by a value found inside a keeps two members.
    ASSERT_EQ(obj->SetField("a", item.value), 0);
    EXPECT_EQ(obj->GetFieldNum(), 2);
    EXPECT_TRUE(obj->GetField("a")->GetObject()->GetField("b")->GetBool()->Get());
    expectParentsInside(obj, c);
    delete obj;
  }
  EXPECT_EQ(c.live, 0);
}

TEST(JsonValue, CloneIsMadeAndFreedWhollyThroughItsAllocator) {
  Counting first;
  Counting second;
  JsonObject* root = buildTree(first);
  int before = first.live;
  // Clone takes every block from second and none from first, and the copy has no parent.
  JsonValue* clone = root->Clone(&second.allocator);
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(first.live, before);
  EXPECT_EQ(clone->GetParent(), nullptr);
  EXPECT_TRUE(second.Owns(clone));
  expectParentsInside(clone, second);
  delete root;
  EXPECT_EQ(first.live, 0);
  // The source is gone, yet the clone still reads three elements in a.
  EXPECT_EQ(clone->GetObject()->GetField("a")->GetArray()->GetItemNum(), 3);
  delete clone;
  EXPECT_EQ(second.live, 0);
}

TEST(JsonValue, RunningOutOfMemoryAtAnyStepChangesNothing) {
  Counting source;
  JsonObject* tree = buildTree(source);
  // Count the allocations of one full copy, then fail each in turn.
  Counting probe;
  {
    JsonObject target(&probe.allocator);
    ASSERT_EQ(target.SetObject(tree), 0);
  }
  // The number of allocations one whole copy into an empty object makes.
  const int steps = probe.calls;
  ASSERT_GT(steps, 5);
  for (int fail = 1; fail <= steps; ++fail) {
    Counting c;
    {
      JsonObject target(&c.allocator);
      ASSERT_EQ(target.SetField("keep", "me"), 0);
      int live = c.live;
      // Refuses the fail-th allocation after the keep field; SetObject returns 0x80559e09, no
      // block leaks and target keeps only keep=me.
      c.failAt = c.calls + fail;
      EXPECT_EQ(target.SetObject(tree), code(0x80559e09)) << fail;
      EXPECT_EQ(c.live, live) << fail;
      EXPECT_EQ(target.GetFieldNum(), 1) << fail;
      EXPECT_STREQ(target.GetField("keep")->GetString()->GetStr(), "me");
      c.failAt = 0;
    }
    EXPECT_EQ(c.live, 0) << fail;
    Counting clone;
    // Clone refused at the same step returns null and leaves no block.
    clone.failAt = fail;
    EXPECT_EQ(tree->Clone(&clone.allocator), nullptr) << fail;
    EXPECT_EQ(clone.live, 0) << fail;
  }
  delete tree;
  EXPECT_EQ(source.live, 0);
}

TEST(JsonValue, TypeChangesReleaseThePayload) {
  Counting c;
  {
    JsonValue* v = new (c.allocator) JsonString(&c.allocator);
    v->GetString()->Set("text");
    EXPECT_EQ(v->GetNumber(), nullptr);
    // Three blocks: the value's own and two more; changing the type to bool leaves only one.
    EXPECT_EQ(c.live, 3);
    v->SetType(JsonValue::TYPE_BOOL);
    EXPECT_EQ(v->GetType(), JsonValue::TYPE_BOOL);
    EXPECT_EQ(c.live, 1);
    // Set with a null source makes the value null.
    ASSERT_EQ(v->Set(nullptr), 0);
    EXPECT_EQ(v->GetType(), JsonValue::TYPE_NULL);
    delete v;
  }
  EXPECT_EQ(c.live, 0);
}

}  // namespace
