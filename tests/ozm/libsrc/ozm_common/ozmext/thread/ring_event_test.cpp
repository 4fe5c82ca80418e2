// Byte rings and the bounded blocking record queue over them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <latch>
#include <string>
#include <thread>

#include "ozm/libsrc/ozm_common/ozmext/ozm_result.h"
#include "ozm/libsrc/ozm_common/ozmext/thread/ozm_thread.h"

namespace {

using namespace vyk::ozm;
using Clock = std::chrono::steady_clock;

// malloc-backed allocator whose realloc can be refused.
struct TestAllocator {
  // Static functions with this as the argument let the allocator reach the refuse flag. Malloc and
  // Realloc return null while refuse is set; Free always frees.
  VykOzmAllocator record{&Malloc, &Realloc, &Free, this};
  bool refuse = false;
  static void* Malloc(size_t n, void* arg) {
    return static_cast<TestAllocator*>(arg)->refuse ? nullptr : std::malloc(n);
  }
  static void* Realloc(void* p, size_t n, void* arg) {
    return static_cast<TestAllocator*>(arg)->refuse ? nullptr : std::realloc(p, n);
  }
  static void Free(void* p, void*) { std::free(p); }
};

// Sizes the string to the data held and reads all of it, so the ring is empty afterwards.
std::string readAll(RingBuf& ring) {
  std::string out(ring.GetDataSize(), '\0');
  EXPECT_EQ(0, ring.Read(out.data(), static_cast<uint32_t>(out.size())));
  return out;
}

TEST(RingBufTest, EdgeCases) {
  struct Case {
    const char* name;
    std::function<void(RingBufMemory&)> run;
  };
  // Every case runs on its own new 8-byte ring, built by the loop below.
  const Case cases[] = {
      {"write splits at the end, read returns in order, then the whole ring from the start",
       [](RingBufMemory& r) {
         // After 6 in and 4 out, the read position is 4 and "EF" remains, leaving 2 free bytes
         // before the end.
         ASSERT_EQ(0, r.Write("ABCDEF", 6));
         char out[8] = {};
         ASSERT_EQ(0, r.Read(out, 4));
         EXPECT_EQ(0, std::memcmp("ABCD", out, 4));
         ASSERT_EQ(0, r.Write("ghijk", 5));  // 2 at the end, 3 at the start
         uint32_t block = 0;
         // The read block runs only up to the physical end: "EF" plus "gh" makes 4 bytes, and
         // "ijk" waits at the start.
         const uint8_t* at = r.CheckoutForRead(&block);
         ASSERT_NE(nullptr, at);
         EXPECT_EQ(4u, block);  // "EFgh" up to the end
         ASSERT_EQ(0, r.Read(out, 7));
         EXPECT_EQ(0, std::memcmp("EFghijk", out, 7));
         EXPECT_TRUE(r.IsEmpty());
         // Once the ring is empty, the write block is the whole 8 bytes from the start.
         uint8_t* w = r.CheckoutForWrite(&block);
         EXPECT_EQ(8u, block);
         ASSERT_NE(nullptr, w);
         const uint8_t* start = r.CheckoutForRead(&block);
         EXPECT_EQ(nullptr, start);  // empty: nothing to read
       }},
      {"too much to write, too little to read",
       [](RingBufMemory& r) {
         // A write larger than the free space is refused as a whole: no part of the 9 bytes goes
         // in.
         EXPECT_EQ(kObjectErrorNoSpace, r.Write("123456789", 9));
         EXPECT_TRUE(r.IsEmpty());
         char c;
         // Reading from an empty ring fails, but a zero-length read succeeds.
         EXPECT_EQ(kObjectErrorNoData, r.Read(&c, 1));
         EXPECT_EQ(0, r.Read(&c, 0));
         ASSERT_EQ(0, r.Write("12345678", 8));
         EXPECT_TRUE(r.IsFull());
         uint32_t block = 0;
         // A full ring offers no write block.
         EXPECT_EQ(nullptr, r.CheckoutForWrite(&block));
         EXPECT_EQ(kObjectErrorNoSpace, r.Write("9", 1));
         EXPECT_EQ("12345678", readAll(r));
       }},
      {"peek copies without consuming",
       [](RingBufMemory& r) {
         ASSERT_EQ(0, r.Write("abcdef", 6));
         char out[4] = {};
         // Offset 2 and length 3 copy "cde" from "abcdef", and the data size stays 6.
         ASSERT_EQ(0, r.Peek(2, out, 3));
         EXPECT_STREQ("cde", out);
         EXPECT_EQ(6u, r.GetDataSize());
         // Offset plus length must fit within the 6 held bytes: 4+3=7 and 6+1=7 are refused. With
         // UINT32_MAX, a 32-bit sum 1+UINT32_MAX would wrap to 0, and it is still refused.
         EXPECT_EQ(kObjectErrorNoSpace, r.Peek(4, out, 3));
         EXPECT_EQ(kObjectErrorNoSpace, r.Peek(6, out, 1));
         EXPECT_EQ(kObjectErrorNoSpace, r.Peek(1, out, UINT32_MAX));
       }},
      {"peek across the end",
       [](RingBufMemory& r) {
         ASSERT_EQ(0, r.Write("xxxxxx", 6));
         ASSERT_EQ(0, r.Read(nullptr, 6));
         ASSERT_EQ(0, r.Write("ab", 2));
         ASSERT_EQ(0, r.Read(nullptr, 2));  // empty again: next write starts over
         // The 8 bytes fill the ring from the start. After 6 are read, "67" sits at positions 6
         // and 7.
         ASSERT_EQ(0, r.Write("01234567", 8));
         ASSERT_EQ(0, r.Read(nullptr, 6));
         ASSERT_EQ(0, r.Write("ABCD", 4));  // "67" at the end, "ABCD" at the start
         char out[6] = {};
         // Offset 1 starts at '7', and the copy continues across the end into "ABC".
         ASSERT_EQ(0, r.Peek(1, out, 4));
         EXPECT_STREQ("7ABC", out);
       }},
      {"a null destination discards",
       [](RingBufMemory& r) {
         ASSERT_EQ(0, r.Write("abcdef", 6));
         // A null destination with a length drops that many bytes, leaving "ef".
         ASSERT_EQ(0, r.Read(nullptr, 4));
         EXPECT_EQ("ef", readAll(r));
       }},
      {"expanding a full wrapped ring keeps the order",
       [](RingBufMemory& r) {
         // Per the step comments, "ABC" sits at positions 5 to 7 and "DEFGH" wraps into 0 to 4, so
         // the data is split when Expand runs.
         ASSERT_EQ(0, r.Write("xxxxx", 5));
         ASSERT_EQ(0, r.Read(nullptr, 5));
         ASSERT_EQ(0, r.Write("ABC", 3));       // read position 5
         ASSERT_EQ(0, r.Write("DEFGH", 5));     // full, wrapped
         ASSERT_TRUE(r.IsFull());
         // Growing from 8 to 12 bytes must keep the read order, so exactly the 4 added bytes
         // become free.
         ASSERT_EQ(0, r.Expand(4));
         EXPECT_EQ(4u, r.GetFreeSize());
         ASSERT_EQ(0, r.Write("IJKL", 4));
         EXPECT_EQ("ABCDEFGHIJKL", readAll(r));
       }},
      {"expanding a full ring that starts at the beginning keeps the bytes",
       [](RingBufMemory& r) {
         ASSERT_EQ(0, r.Write("ABCDEFGH", 8));
         ASSERT_EQ(0, r.Expand(4));
         ASSERT_EQ(0, r.Write("IJKL", 4));
         EXPECT_EQ("ABCDEFGHIJKL", readAll(r));
       }},
      {"expanding a partly filled wrapped ring",
       [](RingBufMemory& r) {
         // "AB" goes at the end and "CD" at the start. Expanding by 2 gives 10 bytes with 4 used,
         // hence 6 free.
         ASSERT_EQ(0, r.Write("xxxxxx", 6));
         ASSERT_EQ(0, r.Read(nullptr, 6));
         ASSERT_EQ(0, r.Write("ABCD", 4));  // 2 at the end, 2 at the start
         ASSERT_EQ(0, r.Expand(2));
         EXPECT_EQ(6u, r.GetFreeSize());
         ASSERT_EQ(0, r.Write("EFGHIJ", 6));
         EXPECT_EQ("ABCDEFGHIJ", readAll(r));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestAllocator alloc;
    RingBufMemory ring(&alloc.record);
    ASSERT_EQ(0, ring.Init(8));
    c.run(ring);
  }
}

// A refused allocation in Init fails with out of memory and leaves the ring uninitialised; a later
// Init with memory succeeds.
TEST(RingBufTest, RefusedMemory) {
  TestAllocator alloc;
  RingBufMemory ring(&alloc.record);
  alloc.refuse = true;
  EXPECT_EQ(kObjectErrorOutOfMemory, ring.Init(8));
  EXPECT_FALSE(ring.IsInit());
  alloc.refuse = false;
  ASSERT_EQ(0, ring.Init(8));
  ASSERT_EQ(0, ring.Write("ABCDEFGH", 8));
  // A refused Expand keeps the old buffer: the ring is still full and its 8 bytes read back
  // intact.
  alloc.refuse = true;
  EXPECT_EQ(kObjectErrorOutOfMemory, ring.Expand(4));
  EXPECT_TRUE(ring.IsFull());
  alloc.refuse = false;
  EXPECT_EQ("ABCDEFGH", readAll(ring));
  EXPECT_EQ(0, ring.Destroy());
  EXPECT_FALSE(ring.IsInit());
}

// The ring runs over the caller's 4-byte array instead of the allocator. Clear empties it, so all
// 4 bytes are free again.
TEST(RingBufTest, OverACallersBuffer) {
  char storage[4];
  RingBuf ring;
  ASSERT_EQ(0, ring.Init(storage, sizeof storage));
  ASSERT_EQ(0, ring.Write("wxyz", 4));
  ring.Clear();
  EXPECT_TRUE(ring.IsEmpty());
  EXPECT_EQ(4u, ring.GetFreeSize());
  EXPECT_EQ(0, ring.Destroy());
}

// Records are fixed at 20 bytes, and the queue accepts only that exact size.
struct Record {
  char bytes[20];
};

// snprintf truncates to 19 characters plus the terminator, so every record fits the array.
Record record(int n) {
  Record r{};
  std::snprintf(r.bytes, sizeof r.bytes, "record %d", n);
  return r;
}

class EventQueueTest : public ::testing::Test {
 protected:
  // alloc_ is declared before queue_, so it is constructed first and its record is ready when
  // queue_ takes its address. The queue holds up to 4 records.
  void SetUp() override { ASSERT_EQ(0, queue_.Init("VykOzmTestQueue", sizeof(Record), 4)); }
  TestAllocator alloc_;
  EventQueue queue_{&alloc_.record};
};

TEST_F(EventQueueTest, FirstInFirstOutAndWrongSizes) {
  EXPECT_EQ(kObjectErrorAlreadyInitialized, queue_.Init("again", sizeof(Record), 4));
  EXPECT_TRUE(queue_.IsEmpty());
  for (int i = 0; i < 4; ++i) {
    Record r = record(i);
    ASSERT_EQ(0, queue_.Enqueue(&r, sizeof r, 0));
  }
  Record r = record(9);
  // A size must match the record size exactly: 19 is refused on Enqueue and 21 on Dequeue.
  EXPECT_EQ(kObjectErrorInvalidArgument, queue_.Enqueue(&r, 19, 0));
  EXPECT_EQ(kObjectErrorInvalidArgument, queue_.Dequeue(&r, 21, 0));
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(0, queue_.Dequeue(&r, sizeof r, 1000));
    EXPECT_STREQ(record(i).bytes, r.bytes);
  }
  EXPECT_TRUE(queue_.IsEmpty());
  EXPECT_EQ(kObjectErrorEmpty, queue_.TryDequeue(&r, sizeof r));
}

TEST_F(EventQueueTest, TimeOutsLeaveTheQueueUsable) {
  Record r = record(0);
  for (int i = 0; i < 4; ++i) ASSERT_EQ(0, queue_.Enqueue(&r, sizeof r, 0));
  auto t0 = Clock::now();
  // The queue is full, so a 1000 µs limit expires, and the call must have waited at least that
  // long.
  EXPECT_EQ(kErrorTimeout, queue_.Enqueue(&r, sizeof r, 1000));
  EXPECT_GE(Clock::now() - t0, std::chrono::microseconds(1000));
  for (int i = 0; i < 4; ++i) ASSERT_EQ(0, queue_.TryDequeue(&r, sizeof r));
  t0 = Clock::now();
  EXPECT_EQ(kErrorTimeout, queue_.Dequeue(&r, sizeof r, 1000));
  EXPECT_GE(Clock::now() - t0, std::chrono::microseconds(1000));
  // After both time-outs, a plain enqueue and dequeue still work.
  ASSERT_EQ(0, queue_.Enqueue(&r, sizeof r, 1000));
  ASSERT_EQ(0, queue_.Dequeue(&r, sizeof r, 1000));
}

// A full queue's Enqueue without limit returns when a record is taken.
TEST_F(EventQueueTest, BlockedEnqueueWakesOnDequeue) {
  Record r = record(0);
  for (int i = 0; i < 4; ++i) ASSERT_EQ(0, queue_.Enqueue(&r, sizeof r, 0));
  std::atomic<int32_t> result{1};
  // The producer blocks on the full queue with no limit. The dequeue below frees a slot whether it
  // runs before or after the producer waits.
  std::thread producer([&] {
    Record fifth = record(5);
    result = queue_.Enqueue(&fifth, sizeof fifth, 0);
  });
  Record out{};
  ASSERT_EQ(0, queue_.Dequeue(&out, sizeof out, 0));
  producer.join();
  EXPECT_EQ(0, result.load());
  // The 3 remaining original records come out first; then the fifth, showing the waiting record
  // went in last.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(0, queue_.Dequeue(&out, sizeof out, 0));
  ASSERT_EQ(0, queue_.Dequeue(&out, sizeof out, 0));
  EXPECT_STREQ("record 5", out.bytes);
}

TEST_F(EventQueueTest, AbortReleasesEveryWaiterOfItsSide) {
  struct Case {
    uint16_t bits;
    bool producers;  // which side waits
  };
  // The cases pair bit 1 with waiting producers, bit 2 with waiting consumers, and 3 with either
  // side. SCOPED_TRACE shows bits*10+producers, e.g. 31.
  const Case cases[] = {{1, true}, {3, true}, {2, false}, {3, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits * 10 + c.producers);
    TestAllocator alloc;
    EventQueue q(&alloc.record);
    // With room for one record, a single enqueue fills the queue.
    ASSERT_EQ(0, q.Init("VykOzmAbort", sizeof(Record), 1));
    Record r = record(1);
    if (c.producers) {
      ASSERT_EQ(0, q.Enqueue(&r, sizeof r, 0));  // full
    }
    std::latch started(3);
    std::atomic<int> aborted{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
      waiters.emplace_back([&] {
        Record mine = record(2);
        started.count_down();
        int32_t ret = c.producers ? q.Enqueue(&mine, sizeof mine, 0) : q.Dequeue(&mine, sizeof mine, 0);
        if (ret == kObjectErrorAborted) ++aborted;
      });
    // The latch only shows that the three threads reached their call, not that they block. Calls
    // that arrive after Abort must be refused as well, which the checks below confirm.
    started.wait();
    ASSERT_EQ(0, q.Abort(c.bits));
    for (auto& t : waiters) t.join();
    EXPECT_EQ(3, aborted.load());
    // Answered at once while aborted, even with room or data.
    if (c.producers) {
      EXPECT_EQ(0, q.TryDequeue(&r, sizeof r));  // queued records can still be taken
      EXPECT_EQ(kObjectErrorAborted, q.Enqueue(&r, sizeof r, 0));
    } else {
      EXPECT_EQ(kObjectErrorAborted, q.Dequeue(&r, sizeof r, 0));
    }
    // Clearing both bits makes the queue usable for enqueue and dequeue again.
    ASSERT_EQ(0, q.ClearAbort(3));
    EXPECT_EQ(0, q.Enqueue(&r, sizeof r, 0));
    EXPECT_EQ(0, q.Dequeue(&r, sizeof r, 0));
  }
}

// A refused ring allocation makes the queue's Init fail and leaves it uninitialised, so a retry
// with memory succeeds.
TEST(EventQueueInitTest, RefusedRingUndoesTheInit) {
  TestAllocator alloc;
  alloc.refuse = true;
  EventQueue q(&alloc.record);
  EXPECT_EQ(kObjectErrorOutOfMemory, q.Init("VykOzmRefused", 20, 4));
  EXPECT_FALSE(q.IsInit());
  alloc.refuse = false;
  EXPECT_EQ(0, q.Init("VykOzmRefused", 20, 4));
  EXPECT_EQ(0, q.Destroy());
  EXPECT_FALSE(q.IsInit());
}

}  // namespace
