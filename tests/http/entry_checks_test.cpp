// Order of the checks at the top of every public entry: initialised, the
// entry's own arguments, free stack, context id, object id.
#include <gtest/gtest.h>

#include "http/http_fixture.h"
#include "http/stack_bounds_double.h"

namespace {

using vyk::test::http::Entry;
using vyk::test::http::publicEntries;
using vyk::test::http::snapshot;
using vyk::test::http::slotsInUse;
using vyk::test::http::Target;
using vyk::test::http::TestKinds;

using vyk::test::http::resetStackLeft;
using vyk::test::http::setStackLeft;

class EntryChecks : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx_ = vykHttpInit(0, 0, 64 * 1024);
    ASSERT_GT(ctx_, 0);
    tmpl_ = vykHttpCreateTemplate(ctx_, "T", 2, 0);
    ASSERT_GT(tmpl_, 0);
  }
  void TearDown() override {
    resetStackLeft();
    TestKinds::remove();
    if (_vykHttpCtxIdCheck(ctx_) == 0) vykHttpTerm(ctx_);
  }
  int32_t idFor(const Entry& e) const { return e.target == Target::Context ? ctx_ : tmpl_; }

  int32_t ctx_ = 0;
  int32_t tmpl_ = 0;
};

// The argument checks placed before the stack check win over a bad
// context or object id, and over a stack that is too small.
TEST_F(EntryChecks, ArgumentChecksComeBeforeStackAndIds) {
  setStackLeft(100);
  int checked = 0;
  for (const Entry& e : publicEntries()) {
    if (!e.badArgs) continue;
    ++checked;
    for (int32_t id : {0, 129, 0x10ff0001, idFor(e)})
      EXPECT_EQ(e.badArgs(id), VYK_HTTP_ERROR_INVALID_VALUE) << e.name << " " << id;
  }
  EXPECT_GE(checked, 6);
  // Engine entries check their own arguments the same way.
  EXPECT_EQ(vykHttpReadData(0, nullptr, 1), VYK_HTTP_ERROR_INVALID_VALUE);
  EXPECT_EQ(vykHttpGetStatusCode(0, nullptr), VYK_HTTP_ERROR_INVALID_VALUE);
  EXPECT_EQ(vykHttpAddRequestHeader(0, "a", "b", 2), VYK_HTTP_ERROR_INVALID_VALUE);
  EXPECT_EQ(vykHttpAddRequestHeaderRaw(0, "a: b", 0), VYK_HTTP_ERROR_INVALID_VALUE);
  // Cookie images: a null buffer is refused before the stack and the context.
  for (int32_t id : {0, 129, ctx_}) {
    EXPECT_EQ(vykHttpCookieExport(id, nullptr, 0, nullptr), VYK_HTTP_ERROR_INVALID_VALUE) << id;
    EXPECT_EQ(vykHttpCookieImport(id, nullptr, 20), VYK_HTTP_ERROR_INVALID_VALUE) << id;
  }
}

// 16335 bytes left: every entry with a stack check answers the stack code
// and changes nothing; 16336 bytes: the entry runs.
TEST_F(EntryChecks, StackBoundaryAt16336Bytes) {
  for (const Entry& e : publicEntries()) {
    setStackLeft(VYK_HTTP_STACK_MIN - 1);
    VykHttpTemplate before = snapshot(tmpl_);
    std::string slots = slotsInUse();
    int32_t ret = e.call(idFor(e));
    if (e.stackCheck) {
      EXPECT_EQ(ret, VYK_HTTP_ERROR_OUT_OF_STACK) << e.name;
      VykHttpTemplate after = snapshot(tmpl_);
      EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0) << e.name;
      EXPECT_EQ(slotsInUse(), slots) << e.name;
    } else {
      EXPECT_EQ(ret, 0) << e.name;
    }
    setStackLeft(VYK_HTTP_STACK_MIN);
    ret = e.call(idFor(e));
    EXPECT_NE(ret, VYK_HTTP_ERROR_OUT_OF_STACK) << e.name;
    if (std::string(e.name) == "vykHttpInit" && ret > 0) vykHttpTerm(ret);
    // Keep the fixture's context and template for the next entry.
    if (_vykHttpCtxIdCheck(ctx_) != 0) ctx_ = vykHttpInit(0, 0, 64 * 1024);
    if (snapshot(tmpl_).header.id != tmpl_) tmpl_ = vykHttpCreateTemplate(ctx_, "T", 2, 0);
    ASSERT_GT(ctx_, 0);
    ASSERT_GT(tmpl_, 0);
  }
}

// Wrong-kind, never-issued and deleted ids answer the invalid-id code; an
// id of a terminated context answers not-initialised while its slot is free.
TEST_F(EntryChecks, ObjectIdsOfAnotherKindNeverIssuedDeletedOrOfAnEndedContext) {
  TestKinds::install();
  int32_t conn = TestKinds::create(tmpl_, VYK_HTTP_LIST_CONNECTION);
  ASSERT_GT(conn, 0);
  int32_t gone = vykHttpCreateTemplate(ctx_, nullptr, 2, 0);
  ASSERT_EQ(vykHttpDeleteTemplate(gone), 0);
  int32_t ctxBits = ctx_ << 16;
  const struct {
    const char* what;
    int32_t id;
  } bad[] = {
      {"deleted template", gone},
      {"template serial never issued", static_cast<int32_t>(0x10000000 | ctxBits | 0x7777)},
      {"request never issued", static_cast<int32_t>(0x30000000 | ctxBits | 1)},
      {"kind 0", ctxBits | 1},
      {"kind 4", static_cast<int32_t>(0x40000000 | ctxBits | 1)},
      {"context 0", 0x10000001},
      {"context 129", 0x10810001},
  };
  for (const Entry& e : publicEntries()) {
    if (e.target != Target::Object) continue;
    for (const auto& b : bad) EXPECT_EQ(e.call(b.id), VYK_HTTP_ERROR_INVALID_ID) << e.name << ": " << b.what;
  }
  // A connection id where only templates are served.
  EXPECT_EQ(vykHttpDeleteTemplate(conn), VYK_HTTP_ERROR_INVALID_ID);
  // Context entries with ids outside the table.
  VykHttpMemoryPoolStats st;
  for (int32_t c : {0, 129, -1}) {
    EXPECT_EQ(vykHttpTerm(c), VYK_HTTP_ERROR_INVALID_ID);
    EXPECT_EQ(vykHttpGetMemoryPoolStats(c, &st), VYK_HTTP_ERROR_INVALID_ID);
    EXPECT_EQ(vykHttpCreateTemplate(c, nullptr, 2, 0), VYK_HTTP_ERROR_INVALID_ID);
  }

  ASSERT_EQ(vykHttpTerm(ctx_), 0);
  for (const Entry& e : publicEntries()) {
    if (e.target == Target::None) continue;
    EXPECT_EQ(e.call(idFor(e)), VYK_HTTP_ERROR_BEFORE_INIT) << e.name;
  }
  EXPECT_EQ(vykHttpSetAutoRedirect(conn, 0), VYK_HTTP_ERROR_BEFORE_INIT);
}

}  // namespace
