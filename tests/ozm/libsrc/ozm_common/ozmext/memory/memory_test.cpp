// Allocator records, heaps, the global heap, objects deleted through the
// record that made them, reference counts, atomics and assertions.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <latch>
#include <thread>
#include <vector>

#include "ozm/libsrc/ozm_common/ozmext/memory/ozm_memory.h"
#include "ozm/libsrc/ozm_common/ozmext/ozm_result.h"

// The system allocator under the heaps' blocks, with a switch that refuses.
namespace {
// When g_refuseSystem is set, vykOzmSystemMalloc answers null, so tests can force init failures.
// g_systemLive counts blocks that were handed out and not yet freed.
std::atomic<bool> g_refuseSystem{false};
std::atomic<int> g_systemLive{0};
}  // namespace

// Defines the system allocator the heaps take their blocks from. The live count rises only when
// malloc succeeds.
void* vykOzmSystemMalloc(size_t size) {
  if (g_refuseSystem) return nullptr;
  void* p = std::malloc(size);
  if (p != nullptr) ++g_systemLive;
  return p;
}

// Freeing null leaves the live count unchanged.
void vykOzmSystemFree(void* block) {
  if (block != nullptr) --g_systemLive;
  std::free(block);
}

namespace {

using namespace vyk::ozm;

// An allocator that records what it is asked and can run dry.
struct CountingAllocator {
  // The record carries this as its arg, which lets the static callbacks find their object.
  VykOzmAllocator record{&Malloc, &Realloc, &Free, this};
  // Every malloc size is logged, including sizes the budget refuses.
  std::vector<size_t> requests;
  std::vector<void*> freed;
  int live = 0;
  // The number of mallocs that may still succeed. A budget of 0 refuses the very next one.
  int budget = 1 << 30;

  static void* Malloc(size_t size, void* arg) {
    auto* self = static_cast<CountingAllocator*>(arg);
    self->requests.push_back(size);
    // The post-decrement compares the old value, so budget 1 allows exactly one more success.
    if (self->budget-- <= 0) return nullptr;
    ++self->live;
    return std::malloc(size);
  }
  // Realloc is neither logged nor budgeted, and live is not changed.
  static void* Realloc(void* block, size_t size, void* arg) {
    (void)arg;
    return std::realloc(block, size);
  }
  // Every free is logged, including a null block, but only a real block lowers live.
  static void Free(void* block, void* arg) {
    auto* self = static_cast<CountingAllocator*>(arg);
    self->freed.push_back(block);
    if (block != nullptr) --self->live;
    std::free(block);
  }
};

// Counts destructor runs. One test instead counts constructor runs with it.
int g_destroyed = 0;

struct Base : Object {
  ~Base() override { ++g_destroyed; }
};

struct Derived : Base {
  uint64_t a = 1;
  uint64_t b = 2;
};
// Derived is 24 bytes on this target, which is what lets the tests predict a request of 40.
static_assert(sizeof(Derived) == 24);

// Resets the destroy count and gives each test a fresh allocator whose live count starts at 0.
class ObjectTest : public ::testing::Test {
 protected:
  void SetUp() override { g_destroyed = 0; }
  CountingAllocator alloc_;
};

// New with a record asks for the object size plus 16 header bytes (24 + 16 = 40). It stores the
// record pointer at the start of the block and places the object 16 bytes in. Deleting through a
// Base pointer runs the virtual destructor and hands the block start back to that same record.
TEST_F(ObjectTest, LivesSixteenBytesIntoABlockHeadedByItsRecord) {
  Derived* d = new (alloc_.record) Derived;
  ASSERT_NE(nullptr, d);
  ASSERT_EQ(1u, alloc_.requests.size());
  EXPECT_EQ(40u, alloc_.requests[0]);
  auto* block = reinterpret_cast<unsigned char*>(d) - 16;
  EXPECT_EQ(&alloc_.record, *reinterpret_cast<VykOzmAllocator**>(block));

  Base* base = d;
  delete base;
  EXPECT_EQ(1, g_destroyed);
  ASSERT_EQ(1u, alloc_.freed.size());
  EXPECT_EQ(block, alloc_.freed[0]);
  EXPECT_EQ(0, alloc_.live);
}

TEST_F(ObjectTest, ExtendedRecordAndArraysFreeThroughTheSameRecord) {
  // The extended record wraps a plain record together with an error code. Objects made through it
  // are freed through the wrapped record.
  VykOzmAllocatorEx ex{alloc_.record, kManagerErrorOutOfMemory};
  Base* one = new (ex) Derived;
  Base* many = new (alloc_.record) Base[3];
  ASSERT_NE(nullptr, one);
  ASSERT_NE(nullptr, many);
  // Each new takes one block, the array of three Base included, so two blocks are live.
  EXPECT_EQ(2, alloc_.live);
  delete one;
  delete[] many;
  // One Derived plus three array elements gives 4 destructor runs.
  EXPECT_EQ(4, g_destroyed);
  EXPECT_EQ(0, alloc_.live);
  // The conversion answers the address of the embedded plain record.
  EXPECT_EQ(&ex.allocator, _vykOzmAllocatorExConvertAllocator(&ex));
}

TEST_F(ObjectTest, ExhaustedAllocatorGivesNullAndConstructsNothing) {
  struct Counted : Object {
    // Here the counter is raised by construction, so 0 afterwards proves the constructor never ran
    // when the allocation failed.
    Counted() { ++g_destroyed; }
  };
  alloc_.budget = 0;
  Counted* c = new (alloc_.record) Counted;
  EXPECT_EQ(nullptr, c);
  EXPECT_EQ(0, g_destroyed);
  EXPECT_EQ(0, alloc_.live);
}

// Each copy requests its length plus one, where the length is the shorter of n and the source
// length. So "abcdef" with n=3 requests 4, the whole "abcdef" requests 7, and "ab" with n=10
// requests 3.
TEST_F(ObjectTest, StringCopiesTakeTheirLengthPlusOne) {
  char* three = _vykOzmAllocatorStrndupImpl(&alloc_.record, "abcdef", 3);
  ASSERT_NE(nullptr, three);
  EXPECT_STREQ("abc", three);
  EXPECT_EQ(4u, alloc_.requests.back());
  char* whole = _vykOzmAllocatorStrdupImpl(&alloc_.record, "abcdef");
  ASSERT_NE(nullptr, whole);
  EXPECT_STREQ("abcdef", whole);
  EXPECT_EQ(7u, alloc_.requests.back());
  char* longer = _vykOzmAllocatorStrndupImpl(&alloc_.record, "ab", 10);
  ASSERT_NE(nullptr, longer);
  EXPECT_STREQ("ab", longer);
  EXPECT_EQ(3u, alloc_.requests.back());
  for (char* p : {three, whole, longer}) alloc_.record.free(p, alloc_.record.arg);

  // A null source or a null record both answer null.
  EXPECT_EQ(nullptr, _vykOzmAllocatorStrdupImpl(&alloc_.record, nullptr));
  EXPECT_EQ(nullptr, _vykOzmAllocatorStrdupImpl(nullptr, "x"));
  // With budget 0 the next malloc is refused. The Ex copy below is refused too, because the budget
  // stays spent.
  alloc_.budget = 0;
  EXPECT_EQ(nullptr, _vykOzmAllocatorStrdupImpl(&alloc_.record, "x"));
  VykOzmAllocatorEx ex{alloc_.record, 0};
  EXPECT_EQ(nullptr, _vykOzmAllocatorExStrndupImpl(&ex, "xyz", 1));
  // Live at 0 shows that every successful copy was freed and no failed copy kept a block.
  EXPECT_EQ(0, alloc_.live);
}

// --- heaps -----------------------------------------------------------------

void logPeak(const char* name, VykOzmHeap* heap) {
  // The stat read must succeed before the peak system bytes and the bytes in use are printed.
  VykOzmHeapStat stat{};
  ASSERT_EQ(0, vykOzmHeapGetStat(heap, &stat));
  std::printf("heap %s: peak %u bytes, in use %u bytes\n", name, stat.maxSystemBytes,
              stat.inuseBytes);
}

// A heap laid over a block the caller owns: allocations must land inside it, and free(nullptr) is
// accepted.
TEST(HeapTest, HeapOverACallersBlock) {
  std::vector<unsigned char> block(64 * 1024);
  VykOzmHeap heap{};
  ASSERT_EQ(0, vykOzmHeapInit(&heap, block.data(), block.size(), "test"));
  VykOzmAllocator a{};
  ASSERT_EQ(0, vykOzmHeapGetAllocator(&heap, &a));
  a.free(nullptr, a.arg);  // accepted, nothing happens

  void* p = a.malloc(100, a.arg);
  ASSERT_NE(nullptr, p);
  EXPECT_TRUE(p >= block.data() && p < block.data() + block.size());
  VykOzmHeapStat stat{};
  ASSERT_EQ(0, vykOzmHeapGetStat(&heap, &stat));
  EXPECT_GE(stat.inuseBytes, 100u);
  EXPECT_EQ(0u, stat.maxInuseBytes);
  p = a.realloc(p, 300, a.arg);
  ASSERT_NE(nullptr, p);
  // The heap's own strndup copies only the first 2 bytes, "ab", and terminates them.
  char* s = _vykOzmHeapStrndupImpl(&heap, "abcdef", 2);
  ASSERT_NE(nullptr, s);
  EXPECT_STREQ("ab", s);
  _vykOzmHeapFreeImpl(&heap, s);
  _vykOzmHeapFreeImpl(&heap, nullptr);
  a.free(p, a.arg);
  ASSERT_EQ(0, vykOzmHeapGetStat(&heap, &stat));
  EXPECT_EQ(0u, stat.inuseBytes);
  logPeak("test", &heap);

  // Destroy clears the space pointer. A second destroy still answers 0, and malloc on the
  // destroyed heap answers null.
  EXPECT_EQ(0, vykOzmHeapDestroy(&heap));
  EXPECT_EQ(nullptr, heap.space);
  EXPECT_EQ(0, vykOzmHeapDestroy(&heap));
  EXPECT_EQ(nullptr, _vykOzmHeapMallocImpl(&heap, 8));

  // A 32-byte block is too small for a heap, and a null block is refused; both give
  // kErrorHeapRefused.
  unsigned char tiny[32];
  EXPECT_EQ(kErrorHeapRefused, vykOzmHeapInit(&heap, tiny, sizeof tiny, "tiny"));
  EXPECT_EQ(kErrorHeapRefused, vykOzmHeapInit(&heap, nullptr, 4096, "none"));
}

class MemoryHeapTest : public ::testing::Test {
 protected:
  // Restores the system allocator and checks that every system block taken during the test came
  // back.
  void TearDown() override {
    g_refuseSystem = false;
    EXPECT_EQ(0, g_systemLive.load());
  }
};

TEST_F(MemoryHeapTest, OwnsItsBlockAndHandsOutAllocatorsOverIt) {
  VykOzmMemoryHeap rec;
  // Filling the record with 0xa5 first lets the size and cleared checks prove that init wrote
  // those fields.
  std::memset(&rec, 0xa5, sizeof rec);
  ASSERT_EQ(0, vykOzmMemoryHeapInit(&rec, 32 * 1024, "VykTestHeap"));
  EXPECT_EQ(32u * 1024, rec.size);
  EXPECT_EQ(0u, rec.cleared[0]);
  EXPECT_EQ(0u, rec.cleared[1]);
  ASSERT_NE(nullptr, rec.block);
  // The heap takes exactly one system block of the requested size.
  EXPECT_EQ(1, g_systemLive.load());

  VykOzmAllocatorEx ex{};
  // The error code comes from the argument, and the allocator's arg points at the heap record.
  ASSERT_EQ(0, vykOzmMemoryHeapGetAllocatorEx(&rec, 0x1234, &ex));
  EXPECT_EQ(0x1234, ex.errorCode);
  EXPECT_EQ(&rec, ex.allocator.arg);
  Base* o = new (ex) Derived;
  ASSERT_NE(nullptr, o);
  auto* bytes = reinterpret_cast<unsigned char*>(o);
  // The object lies strictly inside the block, because its header comes first.
  EXPECT_TRUE(bytes > static_cast<unsigned char*>(rec.block) &&
              bytes < static_cast<unsigned char*>(rec.block) + rec.size);
  delete o;
  logPeak("VykTestHeap", &rec.heap);

  EXPECT_EQ(0, vykOzmMemoryHeapDestroy(&rec));
  EXPECT_EQ(nullptr, rec.block);
  EXPECT_EQ(nullptr, rec.heap.space);
  EXPECT_EQ(0, vykOzmMemoryHeapDestroy(&rec));  // twice is harmless
}

TEST_F(MemoryHeapTest, FailuresLeaveNothingBehind) {
  // A null heap record is refused with kErrorNullRecord.
  EXPECT_EQ(kErrorNullRecord, vykOzmMemoryHeapInit(nullptr, 4096, "x"));

  VykOzmMemoryHeap rec;
  g_refuseSystem = true;
  // A refused system malloc gives -1 and leaves the block and space pointers null, so destroying
  // that record answers 0.
  EXPECT_EQ(-1, vykOzmMemoryHeapInit(&rec, 4096, "x"));
  EXPECT_EQ(nullptr, rec.block);
  EXPECT_EQ(nullptr, rec.heap.space);
  EXPECT_EQ(0, vykOzmMemoryHeapDestroy(&rec));
  g_refuseSystem = false;

  // A block too small for the space: the block goes back, the record is zeroed.
  std::memset(&rec, 0xa5, sizeof rec);
  // 64 bytes is too small for the space. The record ends up all zero bytes and no system block
  // stays live.
  EXPECT_EQ(kErrorHeapRefused, vykOzmMemoryHeapInit(&rec, 64, "x"));
  VykOzmMemoryHeap zero;
  std::memset(&zero, 0, sizeof zero);
  EXPECT_EQ(0, std::memcmp(&zero, &rec, sizeof rec));
  EXPECT_EQ(0, g_systemLive.load());
  EXPECT_EQ(0, vykOzmMemoryHeapDestroy(&rec));
  EXPECT_EQ(0, vykOzmMemoryHeapDestroy(&rec));
}

TEST_F(MemoryHeapTest, KernelMemoryBlocks) {
  using Alloc = int32_t (*)(uint32_t, uint32_t, void**, VykOzmKernelMemory*);
  // Both variants must keep the same contract: null-record refusal, filled record fields, optional
  // address out, and -1 when the system refuses.
  for (Alloc take : {vykOzmAllocateKernelMemoryWithAlignment, vykOzmAllocateKernelMemoryNoAlignment}) {
    SCOPED_TRACE(take == vykOzmAllocateKernelMemoryNoAlignment ? "no alignment" : "alignment");
    EXPECT_EQ(kErrorNullRecord, take(16, 16, nullptr, nullptr));
    VykOzmKernelMemory rec;
    // The 0xa5 fill lets the block, size and cleared checks prove the allocation wrote them.
    std::memset(&rec, 0xa5, sizeof rec);
    void* address = nullptr;
    // Asks for 4096 bytes with 256 as the second argument, and the address out must equal the
    // recorded block.
    ASSERT_EQ(0, take(4096, 256, &address, &rec));
    EXPECT_EQ(address, rec.block);
    EXPECT_EQ(4096u, rec.size);
    EXPECT_EQ(0u, rec.cleared[0] | rec.cleared[1]);
    // Freeing nulls the block, and freeing again answers 0.
    EXPECT_EQ(0, vykOzmFreeKernelMemory(&rec));
    EXPECT_EQ(nullptr, rec.block);
    EXPECT_EQ(0, vykOzmFreeKernelMemory(&rec));

    ASSERT_EQ(0, take(64, 0, nullptr, &rec));  // the address out is optional
    EXPECT_EQ(0, vykOzmFreeKernelMemory(&rec));
    g_refuseSystem = true;
    // A refused system allocation gives -1 from either variant.
    EXPECT_EQ(-1, take(64, 0, &address, &rec));
    g_refuseSystem = false;
  }
  // Freeing through a null record is refused with kErrorNullRecord.
  EXPECT_EQ(kErrorNullRecord, vykOzmFreeKernelMemory(nullptr));
}

// The global heap lives while the nesting count of starts is positive.
TEST_F(MemoryHeapTest, GlobalHeapFollowsTheNestingOfStarts) {
  // Before any start the record exists but has no space, so the global malloc answers null.
  VykOzmMemoryHeap* global = vykOzmGlobalHeapGetRecord();
  EXPECT_EQ(nullptr, global->heap.space);
  EXPECT_EQ(nullptr, _vykOzmMallocImpl(8));

  // Two starts create one heap and a single stop keeps it, because the heap lives while the
  // nesting count stays above zero. Its size is 0x80000 bytes.
  ASSERT_EQ(0, vykOzmArchInit());
  ASSERT_EQ(0, vykOzmArchInit());
  EXPECT_EQ(1, g_systemLive.load());  // one heap, not two
  ASSERT_EQ(0, vykOzmArchTerm());
  ASSERT_NE(nullptr, global->heap.space);
  EXPECT_EQ(0x80000u, global->size);

  // The global extended record carries kManagerErrorOutOfMemory as its error code.
  VykOzmAllocatorEx* ex = vykOzmGlobalHeapGetAllocatorEx();
  EXPECT_EQ(kManagerErrorOutOfMemory, ex->errorCode);
  Base* o = new (*ex) Derived;
  ASSERT_NE(nullptr, o);
  char* s = _vykOzmStrdupImpl("global");
  ASSERT_NE(nullptr, s);
  EXPECT_STREQ("global", s);
  // Growing the copy to 64 bytes keeps its contents.
  s = static_cast<char*>(_vykOzmReallocImpl(s, 64));
  ASSERT_NE(nullptr, s);
  EXPECT_STREQ("global", s);
  _vykOzmFreeImpl(s);
  delete o;
  // The global heap's plain record makes and frees objects the same way.
  Base* p = new (*vykOzmGlobalHeapGetAllocator()) Derived;
  delete p;
  logPeak("VykOzmGlobalHeap", &global->heap);

  // The second stop brings the count to zero, which releases the heap and its system block.
  ASSERT_EQ(0, vykOzmArchTerm());
  EXPECT_EQ(nullptr, global->heap.space);
  EXPECT_EQ(nullptr, global->block);
  EXPECT_EQ(0, g_systemLive.load());
}

TEST_F(MemoryHeapTest, UnbalancedStopAndFailedStartKeepTheCountAtZero) {
  VykOzmMemoryHeap* global = vykOzmGlobalHeapGetRecord();
  // A stop with nothing started answers 0 and counts nothing, so the single start and stop pair
  // below still creates and then releases the heap.
  EXPECT_EQ(0, vykOzmArchTerm());  // nothing started
  ASSERT_EQ(0, vykOzmArchInit());
  EXPECT_NE(nullptr, global->heap.space);
  ASSERT_EQ(0, vykOzmArchTerm());
  EXPECT_EQ(nullptr, global->heap.space);

  g_refuseSystem = true;
  // A failed start answers -1, leaves the global record all zero bytes, and is not counted, so one
  // later start and stop pair is enough.
  EXPECT_EQ(-1, vykOzmArchInit());
  g_refuseSystem = false;
  VykOzmMemoryHeap zero;
  std::memset(&zero, 0, sizeof zero);
  EXPECT_EQ(0, std::memcmp(&zero, global, sizeof zero));
  ASSERT_EQ(0, vykOzmArchInit());  // the failed start counted nothing
  EXPECT_NE(nullptr, global->heap.space);
  ASSERT_EQ(0, vykOzmArchTerm());
  EXPECT_EQ(nullptr, global->heap.space);
}

// --- reference counts and atomics ----------------------------------------

struct Counted : RefObject {
  // Holds a pointer to a shared atomic so deletions can be counted across threads.
  explicit Counted(std::atomic<int>* deletions) : deletions_(deletions) {}
  ~Counted() override { ++*deletions_; }
  std::atomic<int>* deletions_;
};

// A new object starts with a count of 0. AddRef and Release answer the new count, and the Release
// that reaches 0 deletes the object and frees its block through the record.
TEST(RefObjectTest, TheReleaseThatReachesZeroDeletes) {
  CountingAllocator alloc;
  std::atomic<int> deletions{0};
  auto* o = new (alloc.record) Counted(&deletions);
  ASSERT_NE(nullptr, o);
  EXPECT_EQ(0, o->RefCount());
  EXPECT_EQ(1, o->AddRef());
  EXPECT_EQ(2, o->AddRef());
  EXPECT_EQ(1, o->Release());
  EXPECT_EQ(0, deletions.load());
  EXPECT_EQ(0, o->Release());
  EXPECT_EQ(1, deletions.load());
  EXPECT_EQ(0, alloc.live);

  o = new (alloc.record) Counted(&deletions);
  {
    // a takes the first reference (0 to 1) and the copy adds one. The move keeps the count at 2
    // and empties b, and leaving the scope releases a and c, deleting the object.
    IntrusivePtr<Counted> a(o);
    IntrusivePtr<Counted> b = a;
    EXPECT_EQ(2, o->RefCount());
    IntrusivePtr<Counted> c(std::move(b));
    EXPECT_EQ(2, o->RefCount());
    EXPECT_FALSE(b);
  }
  EXPECT_EQ(2, deletions.load());
  EXPECT_EQ(0, alloc.live);
}

TEST(RefObjectTest, EightThreadsRacingDeleteExactlyOnce) {
  for (int round = 0; round < 20; ++round) {
    CountingAllocator alloc;
    std::atomic<int> deletions{0};
    auto* o = new (alloc.record) Counted(&deletions);
    ASSERT_NE(nullptr, o);
    constexpr int kThreads = 8;
    // Each thread owns one reference added before it starts, so the AddRef/Release churn can never
    // bring the count to 0 early.
    for (int i = 0; i < kThreads; ++i) o->AddRef();  // one reference per thread
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&] {
        // The latch holds all eight threads until every one has arrived, so their updates overlap.
        start.arrive_and_wait();
        for (int n = 0; n < 1000; ++n) {
          o->AddRef();
          o->Release();
        }
        // Each thread drops its own reference. Only the Release that reaches 0 deletes, so the
        // deletion count must be exactly 1.
        o->Release();
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(1, deletions.load());
    EXPECT_EQ(0, alloc.live);
  }
}

TEST(AtomicTest, AnswerTheValueFound) {
  struct Case {
    const char* name;
    int32_t start;
    int32_t (*op)(int32_t*);
    int32_t answer;
    int32_t after;
  };
  // Each operation answers the value found before the change, and increment wraps INT32_MAX to
  // INT32_MIN. Cas32(p, expected, new) stores new only when *p equals expected.
  const Case cases[] = {
      {"inc", 5, [](int32_t* c) { return vykOzmAtomicInc32(c); }, 5, 6},
      {"dec", 5, [](int32_t* c) { return vykOzmAtomicDec32(c); }, 5, 4},
      {"inc wraps", INT32_MAX, [](int32_t* c) { return vykOzmAtomicInc32(c); }, INT32_MAX, INT32_MIN},
      {"cas miss", 5, [](int32_t* c) { return vykOzmAtomicCas32(c, 4, 9); }, 5, 5},
      {"cas hit", 5, [](int32_t* c) { return vykOzmAtomicCas32(c, 5, 9); }, 5, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int32_t counter = c.start;
    EXPECT_EQ(c.answer, c.op(&counter));
    EXPECT_EQ(c.after, counter);
  }
}

// Eight threads of 10000 increments must total 80000; any lost update leaves the counter lower.
TEST(AtomicTest, IncrementsFromEightThreadsAreNotLost) {
  int32_t counter = 0;
  std::latch start(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      start.arrive_and_wait();
      for (int n = 0; n < 10000; ++n) vykOzmAtomicInc32(&counter);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(80000, counter);
}

// --- assertions ------------------------------------------------------------

// The message goes to standard output; the child sends it to standard
// error, where the death test looks.
void failingCheck(int lockCount) {
  // Sends standard output to standard error, where the death test reads the assertion message.
  dup2(STDERR_FILENO, STDOUT_FILENO);
  VYK_OZM_ASSERT(lockCount == 0);
}

TEST(AssertDeathTest, PrintsWhereAndWhatThenEndsTheProcess) {
  // The threadsafe style reruns the test binary for the child instead of forking the current
  // process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The expected message names the function, the file and line, and the text of the failed
  // condition.
  EXPECT_DEATH(failingCheck(1),
               "Assertion in failingCheck\\(.*memory_test\\.cpp:[0-9]+\\): "
               "ASSERT\\(lockCount == 0\\)");
  failingCheck(0);  // holds: nothing happens
}

}  // namespace
