// Library contexts: the slot table and its rotation, private heaps, ids
// with their serials, deletion and references, and undoing a context
// whose stores cannot be set up.
#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

#include "http/http_fixture.h"

namespace {

using vyk::test::http::heapInUse;
using vyk::test::http::slotsInUse;
using vyk::test::http::TestKinds;

constexpr size_t kSmallHeap = 8 * 1024;

// Ends every context a test left behind.
struct Contexts {
  std::vector<int32_t> ids;
  ~Contexts() {
    for (int32_t id : ids)
      if (_vykHttpCtxIdCheck(id) == 0) vykHttpTerm(id);
  }
  int32_t make(size_t heap = kSmallHeap) {
    int32_t id = vykHttpInit(0, 0, heap);
    if (id > 0) ids.push_back(id);
    return id;
  }
};

int32_t next(int32_t id) { return id % VYK_HTTP_CTX_MAX + 1; }

TEST(HttpGlobal, SecondGlobalInitLeavesContextsAlone) {
  Contexts c;
  int32_t ctx = c.make();
  ASSERT_GT(ctx, 0);
  int32_t tmpl = vykHttpCreateTemplate(ctx, nullptr, 2, 0);
  ASSERT_GT(tmpl, 0);
  EXPECT_EQ(vykHttpGlobalInit(), 1);
  int32_t v = 0;
  EXPECT_EQ(vykHttpGetAutoRedirect(tmpl, &v), 0);
  EXPECT_EQ(v, 1);
}

// 128 contexts can exist; a 129th fails.  Slots are handed out in ring
// order after the one handed out last, which is itself never examined.
TEST(HttpContexts, RotationThroughAllSlots) {
  Contexts c;
  int32_t first = c.make();
  ASSERT_GT(first, 0);
  int32_t expect = first;
  for (int i = 1; i < VYK_HTTP_CTX_MAX; ++i) {
    expect = next(expect);
    ASSERT_EQ(c.make(), expect);
  }
  int32_t last = expect;
  int32_t full = vykHttpInit(0, 0, kSmallHeap);
  EXPECT_LT(full, 0);
  EXPECT_EQ(static_cast<uint32_t>(full) >> 16, 0x8043u);

  // Another than the last one ended: its id comes back.
  int32_t mid = next(next(first));
  ASSERT_EQ(vykHttpTerm(mid), 0);
  EXPECT_EQ(c.make(), mid);
  // The one just created ended again: the search skips its slot.
  ASSERT_EQ(vykHttpTerm(mid), 0);
  EXPECT_EQ(vykHttpInit(0, 0, kSmallHeap), full);
  // With another slot free as well, that one is found first ...
  ASSERT_EQ(vykHttpTerm(last), 0);
  EXPECT_EQ(c.make(), last);
  // ... and then the skipped one.
  EXPECT_EQ(c.make(), mid);
}

TEST(HttpContexts, IdsInRotationNotLowestFirst) {
  Contexts c;
  int32_t a = c.make();
  int32_t b = c.make();
  ASSERT_EQ(b, next(a));
  ASSERT_EQ(vykHttpTerm(b), 0);
  EXPECT_EQ(c.make(), next(b));
}

TEST(HttpContexts, HeapsAreSeparateAndReportTheirFigures) {
  Contexts c;
  int32_t small = c.make(kSmallHeap);
  int32_t other = c.make(64 * 1024);
  ASSERT_GT(small, 0);
  ASSERT_GT(other, 0);
  VykHttpMemoryPoolStats st{};
  ASSERT_EQ(vykHttpGetMemoryPoolStats(small, &st), 0);
  EXPECT_GT(st.poolSize, 0u);
  EXPECT_LE(st.poolSize, kSmallHeap);
  uint32_t empty = st.currentInuseSize;

  int32_t t = vykHttpCreateTemplate(small, "Agent", 2, 0);
  ASSERT_GT(t, 0);
  EXPECT_GT(heapInUse(small), empty);
  int32_t ret = 0;
  int made = 1;
  while ((ret = vykHttpCreateTemplate(small, "Agent", 2, 0)) > 0) ++made;
  EXPECT_EQ(ret, VYK_HTTP_ERROR_OUT_OF_MEMORY);
  EXPECT_GT(made, 2);
  EXPECT_LT(made, 100);

  // The other context is untouched by the first one running out.
  uint32_t otherBefore = heapInUse(other);
  EXPECT_GT(vykHttpCreateTemplate(other, "Agent", 2, 0), 0);
  EXPECT_GT(heapInUse(other), otherBefore);

  // Ending the full context gives everything back at once.
  ASSERT_EQ(vykHttpTerm(small), 0);
  EXPECT_EQ(c.make(kSmallHeap) > 0, true);
}

TEST(HttpContexts, HeapThatCannotBeMadeLeavesTheSlotFree) {
  std::string before = slotsInUse();
  EXPECT_EQ(vykHttpInit(0, 0, 0), VYK_HTTP_ERROR_OUT_OF_MEMORY);
  EXPECT_EQ(vykHttpInit(0, 0, 64), VYK_HTTP_ERROR_OUT_OF_MEMORY);
  EXPECT_EQ(slotsInUse(), before);
  VykHttpMemoryPoolStats st;
  EXPECT_EQ(vykHttpGetMemoryPoolStats(1, nullptr), VYK_HTTP_ERROR_INVALID_VALUE);
  EXPECT_EQ(vykHttpGetMemoryPoolStats(999, nullptr), VYK_HTTP_ERROR_INVALID_VALUE);
  (void)st;
}

// Stores that fail to set up: the caller gets the code and no id, and
// nothing stays behind (the slot is free, earlier stores ended, the heap
// given back as the leak check at exit shows).
struct StoreCalls {
  static inline int failAt = -1;  // 0 cookie, 1 redirect, 2 auth
  static inline int inits[3] = {};
  static inline int ends[3] = {};
  static int32_t init(int step) {
    ++inits[step];
    return step == failAt ? VYK_HTTP_ERROR_OUT_OF_MEMORY : 0;
  }
};

TEST(HttpContexts, FailingStoreSetUpIsUndone) {
  VykHttpStoreHooks hooks{
      [](int32_t) { return StoreCalls::init(0); }, [](int32_t) { ++StoreCalls::ends[0]; return 0; },
      [](int32_t) { return StoreCalls::init(1); }, [](int32_t) { ++StoreCalls::ends[1]; return 0; },
      [](int32_t) { return StoreCalls::init(2); }, [](int32_t) { ++StoreCalls::ends[2]; return 0; }};
  _vykHttpSetStoreHooks(&hooks);
  for (int step = 0; step < 3; ++step) {
    StoreCalls::failAt = step;
    for (int i = 0; i < 3; ++i) StoreCalls::inits[i] = StoreCalls::ends[i] = 0;
    std::string before = slotsInUse();
    EXPECT_EQ(vykHttpInit(0, 0, kSmallHeap), VYK_HTTP_ERROR_OUT_OF_MEMORY) << step;
    EXPECT_EQ(slotsInUse(), before) << step;
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(StoreCalls::inits[i], i <= step ? 1 : 0) << step << " init " << i;
      EXPECT_EQ(StoreCalls::ends[i], i < step ? 1 : 0) << step << " end " << i;
    }
  }
  // All set up: the context works and its end ends every store.
  StoreCalls::failAt = -1;
  for (int i = 0; i < 3; ++i) StoreCalls::ends[i] = 0;
  int32_t ctx = vykHttpInit(0, 0, kSmallHeap);
  ASSERT_GT(ctx, 0);
  EXPECT_EQ(vykHttpTerm(ctx), 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(StoreCalls::ends[i], 1);
  _vykHttpSetStoreHooks(nullptr);
}

// Ids carry kind, context and serial; the serial wraps after 65535 and a
// newer object shadows an older one with the same id.
TEST(HttpIds, KindContextSerialAndWrap) {
  Contexts c;
  int32_t ctx = c.make(64 * 1024);
  int32_t t1 = vykHttpCreateTemplate(ctx, nullptr, 2, 0);
  ASSERT_EQ(t1, static_cast<int32_t>(0x10000000 | (ctx << 16) | 1));
  EXPECT_EQ(_vykHttpWhichId(t1), VYK_HTTP_LIST_TEMPLATE);
  EXPECT_EQ(_vykHttpWhichId(0x20010001), VYK_HTTP_LIST_CONNECTION);
  EXPECT_EQ(_vykHttpWhichId(0x30010001), VYK_HTTP_LIST_REQUEST);
  EXPECT_EQ(_vykHttpWhichId(0x40010001), VYK_HTTP_ERROR_INVALID_ID);

  VykHttpObjectHeader** top = nullptr;
  VykHttpListCounters* counters = nullptr;
  ASSERT_EQ(_vykHttpCtxGetListTopAndLock(ctx, VYK_HTTP_LIST_TEMPLATE, &top, &counters), 0);
  EXPECT_EQ(counters->count, 1);
  counters->lastId = 0x1000fffe;
  _vykHttpCtxUnlock(ctx);

  int32_t tLast = vykHttpCreateTemplate(ctx, nullptr, 2, 0);
  EXPECT_EQ(tLast & 0xffff, 0xffff);
  int32_t tWrapped = vykHttpCreateTemplate(ctx, nullptr, 2, 0);
  ASSERT_EQ(tWrapped, t1);

  // The newer template with the same id is found; deleting it uncovers the older.
  ASSERT_EQ(vykHttpSetConnectTimeOut(t1, 1234), 0);
  VykHttpTemplate* found = nullptr;
  ASSERT_EQ(_vykHttpGetTemplate(&found, t1), 0);
  EXPECT_EQ(found->connectTimeOut, 1234u);
  _vykHttpDecrementTemplateRefOnCtx(found);
  ASSERT_EQ(vykHttpDeleteTemplate(t1), 0);
  ASSERT_EQ(_vykHttpGetTemplate(&found, t1), 0);
  EXPECT_EQ(found->connectTimeOut, VYK_HTTP_DEFAULT_CONNECT_TIMEOUT);
  _vykHttpDecrementTemplateRefOnCtx(found);
  ASSERT_EQ(vykHttpDeleteTemplate(t1), 0);
  EXPECT_EQ(vykHttpDeleteTemplate(t1), VYK_HTTP_ERROR_INVALID_ID);

  ASSERT_EQ(_vykHttpCtxGetListTopAndLock(ctx, VYK_HTTP_LIST_TEMPLATE, &top, &counters), 0);
  EXPECT_EQ(counters->count, 1);
  _vykHttpCtxUnlock(ctx);
}

// A reference taken by a lookup keeps a deleted template in memory until
// its holder lets it go.
TEST(HttpIds, ReferenceOutlivesDeletionOnAnotherThread) {
  Contexts c;
  int32_t ctx = c.make(64 * 1024);
  uint32_t empty = heapInUse(ctx);
  int32_t tmpl = vykHttpCreateTemplate(ctx, "Holder", 2, 0);
  ASSERT_GT(tmpl, 0);
  uint32_t withTemplate = heapInUse(ctx);

  std::promise<void> held, deleted;
  std::future<void> deletedF = deleted.get_future();
  uint32_t readBack = 0;
  std::thread holder([&] {
    VykHttpTemplate* t = nullptr;
    ASSERT_EQ(_vykHttpGetTemplate(&t, tmpl), 0);
    held.set_value();
    deletedF.wait();
    readBack = t->connectTimeOut;  // still in memory
    _vykHttpDecrementTemplateRefOnCtx(t);
  });
  held.get_future().wait();
  EXPECT_EQ(vykHttpDeleteTemplate(tmpl), 0);
  EXPECT_EQ(vykHttpSetConnectTimeOut(tmpl, 5), VYK_HTTP_ERROR_INVALID_ID);
  EXPECT_EQ(heapInUse(ctx), withTemplate);
  deleted.set_value();
  holder.join();
  EXPECT_EQ(readBack, VYK_HTTP_DEFAULT_CONNECT_TIMEOUT);
  EXPECT_EQ(heapInUse(ctx), empty);
}

// Ending a context frees its requests, connections and templates, whatever
// references they hold.
TEST(HttpContexts, EndFreesEveryObject) {
  TestKinds::install();
  Contexts c;
  int32_t ctx = c.make(64 * 1024);
  int32_t tmpl = vykHttpCreateTemplate(ctx, "A", 2, 0);
  ASSERT_EQ(vykHttpSetProxy(tmpl, 1, 1, "proxy.example", 3128), 0);
  int32_t conn = TestKinds::create(tmpl, VYK_HTTP_LIST_CONNECTION);
  int32_t req = TestKinds::create(tmpl, VYK_HTTP_LIST_REQUEST);
  ASSERT_GT(conn, 0);
  ASSERT_GT(req, 0);
  VykHttpObjectHeader* held = nullptr;
  ASSERT_EQ(_vykHttpGetRequest(&held, req), 0);  // a reference never given back
  EXPECT_EQ(vykHttpTerm(ctx), 0);
  EXPECT_EQ(vykHttpSetAutoRedirect(req, 0), VYK_HTTP_ERROR_BEFORE_INIT);
  TestKinds::remove();
}

TEST(HttpMemory, ZlibHooksDrawOnTheRequestsContext) {
  Contexts c;
  int32_t ctx = c.make(64 * 1024);
  uint32_t before = heapInUse(ctx);
  int32_t fakeRequest = static_cast<int32_t>(0x30000000 | (ctx << 16) | 1);
  void* block = alloc4Z(&fakeRequest, 16, 64);
  ASSERT_NE(block, nullptr);
  EXPECT_GE(heapInUse(ctx), before + 1024);
  free4Z(&fakeRequest, block);
  EXPECT_EQ(heapInUse(ctx), before);
  EXPECT_EQ(alloc4Z(&fakeRequest, 0x10000, 0x10000), nullptr);
  EXPECT_EQ(_vykHttpCtxMalloc(0, 16), nullptr);
  EXPECT_EQ(_vykHttpCtxMalloc(129, 16), nullptr);
}

TEST(HttpClock, MonotonicMicroseconds) {
  uint64_t a = _vykHttpGetSystemTimeWide();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  uint64_t b = _vykHttpGetSystemTimeWide();
  EXPECT_GE(b - a, 19000u);
  EXPECT_LT(b - a, 5000000u);
  uint32_t low = _vykHttpGetSystemTimeLow();
  EXPECT_LE(static_cast<uint32_t>(low - static_cast<uint32_t>(b)), 1000000u);
}

TEST(HttpDebug, ReportLines) {
  testing::internal::CaptureStdout();
  vykHttpDbgShowStat();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind("**** libhttp debug information ****\n\nMEMORY POOL\n current      max\n", 0), 0u)
      << out;
  EXPECT_NE(out.find("\nCONNECTION\nnum. of active connection = 0\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\nREQUEST\nnum. of current request = 0\n"), std::string::npos) << out;
  EXPECT_EQ(vykHttpDbgSetPrintf(nullptr), 0);
}

}  // namespace
