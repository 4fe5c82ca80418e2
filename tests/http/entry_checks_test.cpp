// Order of the checks at the top of every public entry: initialised, the
// entry's own arguments, free stack, context id, object id.
#include <gtest/gtest.h>
#include <pthread.h>

#include <alloca.h>

#include <atomic>
#include <thread>

#include "http/http_fixture.h"

namespace {

using vyk::test::http::Entry;
using vyk::test::http::publicEntries;
using vyk::test::http::snapshot;
using vyk::test::http::slotsInUse;
using vyk::test::http::Target;
using vyk::test::http::TestKinds;

std::atomic<uintptr_t> g_stackLeft{0};

// Stack bounds that leave exactly g_stackLeft bytes below the measured frame.
int32_t injectedBounds(uintptr_t frame, uintptr_t* lowest) {
  *lowest = frame - g_stackLeft.load();
  return 0;
}

class EntryChecks : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx_ = vykHttpInit(0, 0, 64 * 1024);
    ASSERT_GT(ctx_, 0);
    tmpl_ = vykHttpCreateTemplate(ctx_, "T", 2, 0);
    ASSERT_GT(tmpl_, 0);
  }
  void TearDown() override {
    _vykHttpSetStackBounds(nullptr);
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
  g_stackLeft = 100;
  _vykHttpSetStackBounds(injectedBounds);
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
  _vykHttpSetStackBounds(injectedBounds);
  for (const Entry& e : publicEntries()) {
    g_stackLeft = VYK_HTTP_STACK_MIN - 1;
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
    g_stackLeft = VYK_HTTP_STACK_MIN;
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

// A real thread whose stack is nearly used up: entries refuse with the
// stack code, and the two entries without a stack check still work.
TEST_F(EntryChecks, RealThreadWithLittleStackLeft) {
  struct Run {
    int32_t tmpl;
    int32_t create = 0, setTimeout = 0, blockSize = 0, headerMax = 0;
  } run{tmpl_};
  auto body = [](void* arg) -> void* {
    auto* r = static_cast<Run*>(arg);
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    void* low = nullptr;
    size_t size = 0;
    pthread_attr_getstack(&attr, &low, &size);
    pthread_attr_destroy(&attr);
    uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    size_t left = here - reinterpret_cast<uintptr_t>(low);
    // Use the stack up to about 12 KiB above its lowest address.
    volatile char* used = static_cast<char*>(alloca(left - 12 * 1024));
    used[0] = 1;
    r->create = vykHttpCreateTemplate(_vykHttpIdCtx(r->tmpl), nullptr, 2, 0);
    r->setTimeout = vykHttpSetConnectTimeOut(r->tmpl, 5);
    r->blockSize = vykHttpSetRecvBlockSize(r->tmpl, 3000);
    r->headerMax = vykHttpSetResponseHeaderMaxSize(r->tmpl, 6000);
    return nullptr;
  };
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attr, body, &run), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_EQ(run.create, VYK_HTTP_ERROR_OUT_OF_STACK);
  EXPECT_EQ(run.setTimeout, VYK_HTTP_ERROR_OUT_OF_STACK);
  EXPECT_EQ(run.blockSize, 0);
  EXPECT_EQ(run.headerMax, 0);
  VykHttpTemplate t = snapshot(tmpl_);
  EXPECT_EQ(t.connectTimeOut, VYK_HTTP_DEFAULT_CONNECT_TIMEOUT);
  EXPECT_EQ(t.recvBlockSize, 3000u);
  EXPECT_EQ(t.responseHeaderMaxSize, 6000u);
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
