/*
 * Exercises Json::Value apart from its text form: what every getter returns for each type, and how
 * set, copying, assignment and swap treat content, parents and root parameters. It also covers
 * member order, absent keys, the root's null-access callback, and allocator use, including
 * exhaustion, parsed blocks freed on another thread, and very deep trees. ValueTest cases run in
 * the JsonTest fixture, which fails a test if any block is left or freed twice. InitializerTest
 * cases build their own allocator and Initializer. They check that initialisation happens once and
 * that terminate returns every block. They also check that before initialisation nothing
 * allocates, parses or writes.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "json/json.h"
#include "json_test_support.h"

namespace vyk::json_test {
namespace {

using Json::Value;
using Json::ValueType;

// What every getter answers for one value.
struct GetterCase {
  const char* name;
  Value (*make)();
  ValueType type;
  const char* string;
  // getInteger and getUInteger results; an Integer -1 read as unsigned gives UINT64_MAX, while
  // UInteger 5 reads as 5 both ways.
  int64_t integer;
  uint64_t uinteger;
  double real;
  bool boolean;
  // Number of elements; 0 for every case that is not a non-empty array.
  size_t count;
  // Explicit bool conversion: false for null, false, zero numbers and the empty string, and true
  // for any container, even an empty one.
  bool truth;
};

class ValueTest : public JsonTest {};

// A getter of another type answers an empty result (empty string, zero, false or an empty
// container), so only the getter matching the type shows the content.
TEST_F(ValueTest, GettersAnswerTheirTypeOrAnEmptyResult) {
  const GetterCase cases[] = {
      {"null", [] { return Value(); }, ValueType::Null, "", 0, 0, 0.0, false, 0, false},
      {"true", [] { return Value(true); }, ValueType::Boolean, "", 0, 0, 0.0, true, 0, true},
      {"false", [] { return Value(false); }, ValueType::Boolean, "", 0, 0, 0.0, false, 0, false},
      {"unsigned 5", [] { return Value(uint64_t{5}); }, ValueType::UInteger, "", 5, 5, 0.0, false, 0, true},
      {"signed -1", [] { return Value(int64_t{-1}); }, ValueType::Integer, "", -1,
       std::numeric_limits<uint64_t>::max(), 0.0, false, 0, true},
      {"signed 0", [] { return Value(int64_t{0}); }, ValueType::Integer, "", 0, 0, 0.0, false, 0, false},
      {"real 2.5", [] { return Value(2.5); }, ValueType::Real, "", 0, 0, 2.5, false, 0, true},
      {"real 0.0", [] { return Value(0.0); }, ValueType::Real, "", 0, 0, 0.0, false, 0, false},
      {"string", [] { return Value(S("abc")); }, ValueType::String, "abc", 0, 0, 0.0, false, 0, true},
      {"empty string", [] { return Value(ValueType::String); }, ValueType::String, "", 0, 0, 0.0, false, 0, false},
      {"empty array", [] { return Value(ValueType::Array); }, ValueType::Array, "", 0, 0, 0.0, false, 0, true},
      {"empty object", [] { return Value(ValueType::Object); }, ValueType::Object, "", 0, 0, 0.0, false, 0, true},
      {"array of 2",
       [] {
         Value v(ValueType::Array);
         v.referArray()->emplace_back(true);
         v.referArray()->emplace_back(2.0);
         return v;
       },
       ValueType::Array, "", 0, 0, 0.0, false, 2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Value v = c.make();
    EXPECT_EQ(c.type, v.getType());
    EXPECT_EQ(c.string, str(v.getString()));
    EXPECT_EQ(c.integer, v.getInteger());
    EXPECT_EQ(c.uinteger, v.getUInteger());
    EXPECT_EQ(c.real, v.getReal());
    EXPECT_EQ(c.boolean, v.getBoolean());
    EXPECT_EQ(c.count, v.count());
    EXPECT_EQ(c.truth, static_cast<bool>(v));
    if (c.type != ValueType::Array) {
      EXPECT_TRUE(v.getArray().empty());
    }
    if (c.type != ValueType::Object) {
      EXPECT_TRUE(v.getObject().empty());
    }
  }
}

// set with the value's current type keeps its content (the three elements, the string). set to
// another type replaces the content with that type's empty form, and clear makes the value null.
TEST_F(ValueTest, SetOfTheSameTypeKeepsContentAndOtherTypesReplaceIt) {
  Value v(ValueType::Array);
  for (int i = 0; i < 3; ++i) v.referArray()->emplace_back(int64_t{i});
  EXPECT_EQ(0, v.set(ValueType::Array));
  EXPECT_EQ(3u, v.count());

  Value s(S("keep"));
  EXPECT_EQ(0, s.set(ValueType::String));
  EXPECT_EQ("keep", str(s.getString()));
  // A typed set with a string replaces the text, unlike set(ValueType::String).
  EXPECT_EQ(0, s.set(S("new")));
  EXPECT_EQ("new", str(s.getString()));

  EXPECT_EQ(0, v.set(ValueType::Object));
  EXPECT_EQ(ValueType::Object, v.getType());
  EXPECT_EQ(0u, v.count());
  v.clear();
  EXPECT_EQ(ValueType::Null, v.getType());
}

// Keys are compared byte by byte: uppercase B (0x42) comes before lowercase, and "a" before its
// extension "ab". v[i] with a number on an object gives the i-th member in that order.
TEST_F(ValueTest, MembersComeOutInByteOrderOfTheirKeys) {
  Value v(ValueType::Object);
  // 0xC3 sorts after ASCII; "a" before "ab".
  for (const char* key : {"b", "\xC3\xA9", "ab", "a", "B", "c"}) {
    v.referObject()->try_emplace(S(key), S(key));
  }
  std::vector<std::string> order;
  for (size_t i = 0; i < v.count(); ++i) order.push_back(str(v[i].getString()));
  EXPECT_EQ((std::vector<std::string>{"B", "a", "ab", "b", "c", "\xC3\xA9"}), order);
}

// A missing key, an index past the end and further indexing into a null result all answer a null
// Value whose getters give empty results. None of them inserts anything: count stays 1, and
// referValue gives nullptr for the absent key.
TEST_F(ValueTest, AnAbsentKeyGivesNullAndAddsNoMember) {
  Value v(ValueType::Object);
  v.referObject()->try_emplace(S("a"), int64_t{1});
  EXPECT_EQ(ValueType::Null, v["missing"].getType());
  EXPECT_EQ(ValueType::Null, v["a"]["deeper"][3].getType());
  EXPECT_EQ("", str(v["missing"]["x"].getString()));
  EXPECT_EQ(0, v["missing"].getInteger());
  EXPECT_EQ(ValueType::Null, v[5].getType());
  EXPECT_EQ(1u, v.count());
  EXPECT_EQ(nullptr, v.referValue("missing"));
  EXPECT_EQ(1, v["a"].getInteger());
}

// Copy construction and assignment both duplicate the whole tree, so a change made through
// referValue in one leaves the others as they were.
TEST_F(ValueTest, CopiesAreDeepAndIndependent) {
  Value original;
  ASSERT_EQ(0, parseText(original, R"({"list":[1,{"x":"y"}],"s":"text"})"));
  Value copy(original);
  Value assigned;
  assigned = original;

  copy.referValue("list")->referValue(1)->referValue("x")->set(S("changed"));
  assigned.referValue("s")->set(true);
  EXPECT_EQ("y", str(original["list"][1]["x"].getString()));
  EXPECT_EQ("text", str(original["s"].getString()));
  EXPECT_EQ("changed", str(copy["list"][1]["x"].getString()));
  EXPECT_TRUE(assigned["s"].getBoolean());
  // A copy carries neither parent nor root parameters.
  EXPECT_EQ(nullptr, copy.getParent());
  EXPECT_EQ(Json::kErrorNotRoot, copy.setNullAccessCallBack(nullptr, nullptr));
}

// v is replaced by content taken from its own member, and the member's subtree must survive. The
// typed sets below do the same with a string, an array and an object from inside the target. The
// last one sets obj from the whole tree, so obj receives the tree as it was, and obj.obj.k is 1.
TEST_F(ValueTest, AssigningAMemberOfItsOwnTreeIsSafe) {
  Value v;
  ASSERT_EQ(0, parseText(v, R"({"a":{"b":[1,2,{"c":"deep"}]},"z":0})"));
  v = v["a"];
  EXPECT_EQ(1u, v.count());
  EXPECT_EQ("deep", str(v["b"][2]["c"].getString()));

  // Typed sets from inside the tree, and the other direction.
  Value w;
  ASSERT_EQ(0, parseText(w, R"({"s":"text","arr":[[1],[2]],"obj":{"k":{"k":1}}})"));
  EXPECT_EQ(0, w.referValue("s")->set(w["s"].getString()));
  EXPECT_EQ("text", str(w["s"].getString()));
  EXPECT_EQ(0, w.referValue("arr")->set(w["arr"][0].getArray()));
  EXPECT_EQ(1, w["arr"][0].getInteger());
  EXPECT_EQ(0, w.referValue("obj")->set(w["obj"]["k"].getObject()));
  EXPECT_EQ(1, w["obj"]["k"].getInteger());
  EXPECT_EQ(0, w.referValue("obj")->set(w));
  EXPECT_EQ("text", str(w["obj"]["s"].getString()));
  EXPECT_EQ(1, w["obj"]["obj"]["k"].getInteger());
}

// Only content is exchanged: the member keeps its link to a, and b stays parentless while now
// holding the one-element array.
TEST_F(ValueTest, SwapExchangesContentButNotParents) {
  Value a;
  ASSERT_EQ(0, parseText(a, R"({"m":[1]})"));
  Value b(S("other"));
  a.referValue("m")->swap(b);
  EXPECT_EQ("other", str(a["m"].getString()));
  EXPECT_EQ(&a, a["m"].getParent());
  EXPECT_EQ(1u, b.count());
  EXPECT_EQ(nullptr, b.getParent());
}

// Collects the type and parent passed to each null-access callback call, and holds the value the
// callback returns.
struct CallbackLog {
  std::vector<ValueType> types;
  std::vector<const Value*> parents;
  Value answer;
};

const Value& recordingCallback(ValueType type, Value* parent, void* userData) {
  auto* log = static_cast<CallbackLog*>(userData);
  log->types.push_back(type);
  log->parents.push_back(parent);
  return log->answer;
}

// With the callback set on the root, a getter on a null value reached through the tree calls it,
// whether the key was missing or the member holds null. The callback receives the getter's type
// and the container; for a miss the recorded parent is the root itself. The returned value answers
// the getter, so a String answer to getInteger gives 0.
TEST_F(ValueTest, NullAccessCallbackGetsTheRequestedTypeAndTheParent) {
  Value v;
  ASSERT_EQ(0, parseText(v, R"({"inner":{"gap":null},"n":1})"));
  CallbackLog log;
  log.answer.set(S("fallback"));
  ASSERT_EQ(0, v.setNullAccessCallBack(&recordingCallback, &log));

  EXPECT_EQ("fallback", str(v["inner"]["missing"].getString()));  // miss: the root's null value
  EXPECT_EQ("fallback", str(v["inner"]["gap"].getString()));      // a null member
  EXPECT_EQ(0, v["inner"]["gap"].getInteger());                    // string answer, integer asked
  EXPECT_EQ(1, v["n"].getInteger());                               // not null: no call
  ASSERT_EQ(3u, log.types.size());
  EXPECT_EQ(ValueType::String, log.types[0]);
  EXPECT_EQ(&v, log.parents[0]);
  EXPECT_EQ(ValueType::String, log.types[1]);
  EXPECT_EQ(&v["inner"], log.parents[1]);
  EXPECT_EQ(ValueType::Integer, log.types[2]);

  // Only a root with root parameters takes a callback.
  EXPECT_EQ(Json::kErrorNotRoot, v.referValue("inner")->setNullAccessCallBack(&recordingCallback, &log));
  Value fresh;
  EXPECT_EQ(Json::kErrorNotRoot, fresh.setNullAccessCallBack(&recordingCallback, &log));
  Value arr;
  ASSERT_EQ(0, parseText(arr, "[1,[2]]"));
  EXPECT_EQ(Json::kErrorNotRoot, arr.referValue(1)->setNullAccessCallBack(&recordingCallback, &log));
}

// setParent(nullptr) makes a default Value a root with root parameters, so the callback is
// accepted. Giving it a parent removes those parameters, and setting a null parent again resets
// them, so the later getInteger makes no call.
TEST_F(ValueTest, AnotherParentDropsTheRootParametersAndNullMakesARoot) {
  Value v;
  EXPECT_EQ(0, v.setParent(nullptr));
  CallbackLog log;
  EXPECT_EQ(0, v.setNullAccessCallBack(&recordingCallback, &log));
  Value holder(ValueType::Array);
  EXPECT_EQ(0, v.setParent(&holder));
  EXPECT_EQ(Json::kErrorNotRoot, v.setNullAccessCallBack(&recordingCallback, &log));
  EXPECT_EQ(0, v.setParent(nullptr));
  EXPECT_EQ(0, v.setNullAccessCallBack(&recordingCallback, &log));
  EXPECT_EQ(0, v.setParent(nullptr));  // becoming a root again clears the callback
  EXPECT_EQ(0, v.getInteger());
  EXPECT_TRUE(log.types.empty());
}

// Parsing, copying and writing draw blocks from the fixture's allocator, each call passing the
// userData given at initialisation. Once the scope ends, the live count returns to the level
// recorded after initialisation.
TEST_F(ValueTest, EveryBlockComesFromTheAllocatorAndGoesBack) {
  size_t before = alloc.allocations;
  {
    Value v;
    ASSERT_EQ(0, parseText(v, R"({"a":[1,"two",{"three":[3.5]}],"b":"x"})"));
    Value copy(v);
    Json::String out;
    ASSERT_EQ(0, copy.serialize(out));
    EXPECT_GT(alloc.allocations, before);
    EXPECT_EQ(&alloc, alloc.lastUserData);
  }
  EXPECT_EQ(baseline, alloc.liveBlocks());
}

// Parsed values share blocks of the allocator; a part moved out of its
// tree stays whole when the rest is freed (here by another thread), and
// every block goes back once the last part is gone.
TEST_F(ValueTest, PartsOfAParsedTreeOutliveTheRestAndAllBlocksGoBack) {
  // 4000 items cycle through a real, a long string and a small object, so the parse takes many
  // blocks of different sizes; keptText renders items 2000 to 3999.
  std::string text = "[";
  std::string keptText = "[";
  for (int i = 0; i < 4000; ++i) {
    const std::string n = std::to_string(i);
    // As the writer puts them, so that the text kept can be compared.
    const std::string item = i % 3 == 0   ? n + ".250000"
                             : i % 3 == 1 ? "\"string number " + n + " that leaves the inline buffer\""
                                          : "{\"" + n + "\":\"v\",\"k\":[" + n + ",true,null]}";
    text += (i ? "," : "") + item;
    if (i >= 2000) keptText += (i > 2000 ? "," : "") + item;
  }
  text += "]";
  keptText += "]";
  {
    Value kept(ValueType::Array);
    {
      auto parsed = std::make_unique<Value>();
      ASSERT_EQ(0, parseText(*parsed, text));
      Json::Array* all = parsed->referArray();
      ASSERT_EQ(4000u, all->size());
      auto half = all->begin();
      std::advance(half, 2000);
      // splice relinks the last 2000 elements into kept without copying them, so kept now owns
      // values made by the parse of parsed.
      kept.referArray()->splice(kept.referArray()->end(), *all, half, all->end());
      // Another parse in between carves its own blocks.
      Value other;
      ASSERT_EQ(0, parseText(other, R"({"a":[1,2,3],"b":"x"})"));
      // parsed is destroyed on another thread, and the thread is joined before the checks.
      std::thread([&parsed] { parsed.reset(); }).join();
    }
    EXPECT_EQ(keptText, write(kept));
    // Live blocks stay above baseline while kept holds the moved elements, and they fall back once
    // kept is gone.
    EXPECT_LT(baseline, alloc.liveBlocks());
  }
  EXPECT_EQ(baseline, alloc.liveBlocks());
}

// Under a 64-byte budget, set and copy construction of the larger tree fail without throwing and
// leave the target null; the old Integer 7 is lost too. Under a zero budget even a one-character
// string or an empty array comes out null. Only growing the standard container through referArray
// throws.
TEST_F(ValueTest, ExhaustionLeavesValuesNullInsteadOfThrowing) {
  Value source;
  ASSERT_EQ(0, parseText(source, R"({"a":[1,2,3],"b":"some text long enough to leave the small-string buffer"})"));
  alloc.setBudget(64);
  Value target(int64_t{7});
  EXPECT_EQ(Json::kErrorNoMemory, target.set(source));
  EXPECT_EQ(ValueType::Null, target.getType());
  Value copy(source);
  EXPECT_EQ(ValueType::Null, copy.getType());
  alloc.setBudget(0);
  Value s(S("x"));
  EXPECT_EQ(ValueType::Null, s.getType());
  Value arr(ValueType::Array);
  EXPECT_EQ(ValueType::Null, arr.getType());
  EXPECT_EQ(Json::kErrorNoMemory, arr.set(ValueType::Object));
  EXPECT_EQ(ValueType::Null, arr.getType());
  // Growing a container directly meets one standard exception type.
  Value grown;
  alloc.setBudget(-1);
  // The budget is lifted so the empty array can be made, then set to 0 so its first element cannot
  // be stored; it is lifted again before teardown.
  ASSERT_EQ(0, grown.set(ValueType::Array));
  alloc.setBudget(0);
  EXPECT_THROW(grown.referArray()->emplace_back(true), std::bad_alloc);
  alloc.setBudget(-1);
}

// A tree far deeper than the parser accepts, built by hand, is written,
// copied and freed without running out of stack.
TEST_F(ValueTest, DeepHandBuiltTreesAreWrittenCopiedAndFreed) {
  {
    // Each step adds an object and its "next" array, so 100000 steps give 200000 nested levels.
    // Writing, copying and freeing must handle that depth. Because "leaf" sorts before "next", the
    // text starts with the first leaf.
    Value root(ValueType::Array);
    Value* cur = &root;
    for (int i = 0; i < 100000; ++i) {
      cur->referArray()->emplace_back(ValueType::Object);
      cur = &cur->referArray()->back();
      cur->referObject()->try_emplace(S("leaf"), int64_t{i});
      cur = &cur->referObject()->try_emplace(S("next"), ValueType::Array).first->second;
    }
    Json::String out;
    ASSERT_EQ(0, root.serialize(out));
    EXPECT_EQ(0u, out.compare(0, 12, "[{\"leaf\":0,\""));
    EXPECT_EQ(']', out.back());
    Value copy(root);
    Json::String copied;
    ASSERT_EQ(0, copy.serialize(copied));
    EXPECT_TRUE(out == copied);
  }
  EXPECT_EQ(baseline, alloc.liveBlocks());
}

// Only one Initializer holds the library at a time: a second initialize, on the same or another
// object, is refused and allocates nothing. terminate succeeds only on the object that
// initialised, returns every block, and a repeat is refused.
TEST(InitializerTest, SecondInitializeAndStrayTerminateAreRefused) {
  CountingAllocator alloc;
  Json::InitParameter param;
  param.allocator = &alloc;
  param.fileReadBufferSize = 512;
  Json::Initializer fresh;
  EXPECT_EQ(Json::kErrorNotInitialized, fresh.terminate());

  Json::Initializer first;
  ASSERT_EQ(0, first.initialize(&param));
  size_t liveAfterInit = alloc.liveBlocks();
  EXPECT_GT(liveAfterInit, 0u);
  EXPECT_EQ(Json::kErrorAlreadyInitialized, first.initialize(&param));
  Json::Initializer second;
  EXPECT_EQ(Json::kErrorAlreadyInitialized, second.initialize(&param));
  EXPECT_EQ(Json::kErrorNotInitialized, second.terminate());
  EXPECT_EQ(liveAfterInit, alloc.liveBlocks());
  EXPECT_EQ(0, first.terminate());
  EXPECT_EQ(0u, alloc.liveBlocks());
  EXPECT_EQ(Json::kErrorNotInitialized, first.terminate());
}

// Budgets too small for the library's startup records make initialize fail, return every block it
// took, and leave the library uninitialised, so a later parse reports kErrorNotInitialized.
TEST(InitializerTest, AnAllocatorThatCannotHoldTheRecordsPublishesNothing) {
  for (long long budget : {0LL, 30LL, 60LL, 90LL}) {
    SCOPED_TRACE(budget);
    CountingAllocator alloc;
    alloc.setBudget(budget);
    Json::InitParameter param;
    param.allocator = &alloc;
    Json::Initializer init;
    EXPECT_EQ(Json::kErrorNoMemory, init.initialize(&param));
    EXPECT_EQ(0u, alloc.liveBlocks());
    Json::Value v;
    EXPECT_EQ(Json::kErrorNotInitialized, Json::Parser::parse(v, "1", 1));
  }
}

// Without an Initializer, Malloc returns null, so a string value or a container set fails to null
// or kErrorNoMemory, while a scalar set needs no block and succeeds. Parsing from memory or a
// path, writing, and initialize without parameters all report kErrorNotInitialized.
TEST(InitializerTest, BeforeInitialisationNothingIsAllocatedOrThrown) {
  EXPECT_EQ(nullptr, Json::Malloc(16));
  Json::Free(reinterpret_cast<void*>(0x1000));  // ignored
  Json::Value v(S("x"));
  EXPECT_EQ(ValueType::Null, v.getType());
  EXPECT_EQ("", str(v.getString()));
  EXPECT_TRUE(v.getObject().empty());
  EXPECT_EQ(Json::kErrorNoMemory, v.set(ValueType::Array));
  EXPECT_EQ(0, v.set(int64_t{3}));
  EXPECT_EQ(Json::kErrorNotInitialized, Json::Parser::parse(v, "1", 1));
  EXPECT_EQ(Json::kErrorNotInitialized, Json::Parser::parse(v, "/user/x.json"));
  Json::String out;
  EXPECT_EQ(Json::kErrorNotInitialized, v.serialize(out));
  EXPECT_EQ(Json::kErrorNotInitialized, v.serialize(out, nullptr, nullptr));
  Json::Initializer init;
  EXPECT_EQ(Json::kErrorNotInitialized, init.initialize(nullptr));
}

}  // namespace
}  // namespace vyk::json_test
