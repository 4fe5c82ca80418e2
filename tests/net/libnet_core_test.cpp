// Library core: initialisation, error slot, pools, allocator, lock, syncs.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "net/libnet_internal.h"
#include "net/vyk_net.h"
#include "net/vyk_net_errors.h"
#include "support/child_run.h"

using namespace vyk::net;

namespace {

// While the library is still down: its term leaves it running, so only a
// fresh process has it down, however often this program runs its tests.
TEST(NetBeforeInit, CheckedEntriesFailAndSocketEntriesLeaveTheSlot) {
  if (!vyk::test::inFreshProcess()) return;
  *vykNetErrnoLoc() = 0;
  // A checked entry returns the not-initialised code and also writes 200 into the calling thread's
  // slot. Clearing the slot first makes that write visible.
  EXPECT_EQ(vykNetPoolCreate("p", 8192, 0), kNetErrNotInitialised);
  EXPECT_EQ(*vykNetErrnoLoc(), 200);
  *vykNetErrnoLoc() = 0;
  EXPECT_EQ(vykNetUsleep(1), kNetErrNotInitialised);
  EXPECT_EQ(*vykNetErrnoLoc(), 200);
  // The sync and random entries are checked for their return code only; their effect on the slot
  // is not asserted.
  VykNetSyncObject sync{};
  EXPECT_EQ(vykNetSyncSignal(&sync, 1), kNetErrNotInitialised);
  EXPECT_EQ(vykNetSyncCreate(&sync, 1, "early"), kNetErrNotInitialised);
  uint32_t r = 0;
  EXPECT_EQ(vykNetGetRandom(&r), kNetErrNotInitialised);

  *vykNetErrnoLoc() = 77;
  EXPECT_EQ(vykNetSocket("s", VYK_NET_AF_INET, VYK_NET_SOCK_STREAM, 0), kNetErrNotInitialised);
  EXPECT_EQ(vykNetRecv(3, nullptr, 0, 0), kNetErrNotInitialised);
  EXPECT_EQ(vykNetEpollCreate("set", 0), kNetErrNotInitialised);
  EXPECT_EQ(*vykNetErrnoLoc(), 77);
}

class NetCore : public ::testing::Test {
 protected:
  // Every test on this fixture calls init again, which works because a repeated init answers zero.
  void SetUp() override { ASSERT_EQ(vykNetInit(), 0); }
};

TEST_F(NetCore, SecondInitAndTermAnswerZero) {
  uint32_t a = 0;
  ASSERT_EQ(vykNetGetRandom(&a), 0);
  // A repeated init and a term both answer zero without taking the library down, so the next pool
  // still gets an id of 3000 or more.
  EXPECT_EQ(vykNetInit(), 0);
  EXPECT_EQ(vykNetTerm(), 0);
  // Still initialised: pools and random numbers keep working.
  int32_t id = vykNetPoolCreate("after-term", 4096, 0);
  EXPECT_GE(id, 3000);
  EXPECT_EQ(vykNetPoolDestroy(id), 0);
  // The random entry still checks its arguments after term: a null output pointer is refused.
  EXPECT_EQ(vykNetGetRandom(nullptr), kNetErrInvalid);
}

// Each case probes one limit. Sizes below 4096, nonzero flags and a null name are invalid, and a
// 31-character name fits while a 32-character one is too long.
TEST_F(NetCore, PoolCreateArgumentsAndLimits) {
  struct Case {
    const char* name;
    int32_t size;
    int32_t flags;
    int32_t expected;
  } cases[] = {
      {"small", 4095, 0, kNetErrInvalid},
      {"flags", 4096, 1, kNetErrInvalid},
      {nullptr, 4096, 0, kNetErrInvalid},
      {"0123456789012345678901234567890", 4096, 0, 3000},   // 31 characters fit
      {"01234567890123456789012345678901", 4096, 0, kNetErrNameTooLong},
  };
  for (const auto& c : cases) {
    int32_t r = vykNetPoolCreate(c.name, c.size, c.flags);
    EXPECT_EQ(r, c.expected) << (c.name ? c.name : "(null)");
    // Only a successful create yields an id of 3000 or more, and destroying it at once keeps the
    // slots empty for the following cases.
    if (r >= 3000) {
      EXPECT_EQ(vykNetPoolDestroy(r), 0);
    }
  }
  // 2999 lies below the id range, and 3000 was destroyed in the loop, so both are bad descriptors.
  // The last failure leaves 9 in the slot.
  EXPECT_EQ(vykNetPoolDestroy(2999), kNetErrBadDescriptor);
  EXPECT_EQ(vykNetPoolDestroy(3000), kNetErrBadDescriptor);
  EXPECT_EQ(*vykNetErrnoLoc(), 9);
}

TEST_F(NetCore, ThirtyTwoPoolsThenSlotsAreReused) {
  std::vector<int32_t> ids;
  // Ids are handed out in order from 3000, so 32 pools take 3000 through 3031 and the 33rd create
  // finds no free slot.
  for (int i = 0; i < 32; ++i) {
    ids.push_back(vykNetPoolCreate("pool", 4096, 0));
    ASSERT_EQ(ids.back(), 3000 + i);
  }
  EXPECT_EQ(vykNetPoolCreate("pool", 4096, 0), kNetErrNoFreeSlot);
  EXPECT_EQ(*vykNetErrnoLoc(), 23);
  // Freeing 3005 lets the next create reuse that exact id. The cleanup loop then destroys the
  // "again" pool under 3005.
  ASSERT_EQ(vykNetPoolDestroy(3005), 0);
  EXPECT_EQ(vykNetPoolCreate("again", 4096, 0), 3005);
  for (int32_t id : ids) EXPECT_EQ(vykNetPoolDestroy(id), 0);
}

TEST_F(NetCore, PoolWithLiveBlockIsNotDestroyed) {
  int32_t id = vykNetPoolCreate("busy", 4096, 0);
  ASSERT_EQ(id, 3000);
  // The lookup turns the public id into the pool record, so the internal allocator can draw blocks
  // from it.
  LibnetPool* pool = libnetPoolLookup(id);
  ASSERT_NE(pool, nullptr);
  void* p = libnet_malloc(pool, 100, 0);
  ASSERT_NE(p, nullptr);
  // Destroy is refused while a block is live, and the pool stays usable: the next allocation still
  // succeeds. It is destroyed only after both blocks are freed.
  EXPECT_EQ(vykNetPoolDestroy(id), kNetErrPoolInUse);
  void* q = libnet_malloc(pool, 100, 0);
  EXPECT_NE(q, nullptr);
  libnet_free(pool, p);
  libnet_free(pool, q);
  EXPECT_EQ(vykNetPoolDestroy(id), 0);
}

class NetAllocator : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(vykNetInit(), 0);
    // The allocator runs directly over a local 4096-byte area aligned to 8, apart from the
    // library's own pools; TearDown finalizes it.
    ASSERT_EQ(libnet_mem_initialize(&pool_, area_, sizeof(area_), 0), 0);
  }
  void TearDown() override { libnet_mem_finalize(&pool_); }
  alignas(8) uint8_t area_[4096];
  LibnetPool pool_;
};

TEST_F(NetAllocator, OneByteTakesAnEightBytePayload) {
  int32_t before = pool_.freeBytes;
  EXPECT_EQ(before, 4096);
  void* p = libnet_malloc(&pool_, 1, 0);
  ASSERT_NE(p, nullptr);
  // A one-byte request rounds up to an 8-byte payload plus a 16-byte header, 24 bytes in all.
  // After the free, lowestFreeBytes keeps the low-water mark of 4072.
  EXPECT_EQ(pool_.freeBytes, before - 24);
  EXPECT_EQ(pool_.blocksInUse, 1);
  libnet_free(&pool_, p);
  EXPECT_EQ(pool_.freeBytes, before);
  EXPECT_EQ(pool_.blocksInUse, 0);
  EXPECT_EQ(libnet_mem_free_blocks(&pool_), 1);
  EXPECT_EQ(pool_.lowestFreeBytes, before - 24);
}

TEST_F(NetAllocator, FreedBlockMergesWithBothNeighbours) {
  void* a = libnet_malloc(&pool_, 64, 0);
  void* b = libnet_malloc(&pool_, 64, 0);
  void* c = libnet_malloc(&pool_, 64, 0);
  void* d = libnet_malloc(&pool_, 64, 0);
  ASSERT_TRUE(a && b && c && d);
  // Freeing a and c leaves b and d in use, so the free space is split into a, c and the tail.
  libnet_free(&pool_, a);
  libnet_free(&pool_, c);
  EXPECT_EQ(libnet_mem_free_blocks(&pool_), 3);  // a, c and the tail
  libnet_free(&pool_, b);                       // between two free blocks
  EXPECT_EQ(libnet_mem_free_blocks(&pool_), 2);
  // The merged area serves an allocation that needs all three blocks.
  void* big = libnet_malloc(&pool_, 64 * 3 + 32, 0);
  // Each 64-byte block costs 80 bytes with its header, so a, b and c span 240 bytes. A 224-byte
  // payload plus a 16-byte header needs exactly that, and first fit starts at a.
  EXPECT_EQ(big, a);
  libnet_free(&pool_, big);
  libnet_free(&pool_, d);
  // Freeing the merged block and d joins everything into one free block covering the whole area.
  EXPECT_EQ(libnet_mem_free_blocks(&pool_), 1);
  EXPECT_EQ(pool_.freeBytes, 4096);
}

TEST_F(NetAllocator, FreedPayloadIsFilledAndZeroFlagClears) {
  auto* p = static_cast<uint8_t*>(libnet_malloc(&pool_, 40, 0));
  ASSERT_NE(p, nullptr);
  std::memset(p, 0x11, 40);
  libnet_free(&pool_, p);
  // A freed payload is overwritten with 0xDD, so its old contents do not survive the free.
  for (int i = 0; i < 40; ++i) ASSERT_EQ(p[i], 0xDD) << i;
  auto* z = static_cast<uint8_t*>(libnet_malloc(&pool_, 40, VYK_NET_MEM_ZERO));
  // First fit lands on the same address, and the zero flag clears the 40 bytes that still held the
  // fill.
  ASSERT_EQ(z, p);
  for (int i = 0; i < 40; ++i) ASSERT_EQ(z[i], 0) << i;
  libnet_free(&pool_, z);
}

TEST_F(NetAllocator, RefusesLengthsThatCannotFitOrWrap) {
  // Zero and negative lengths are refused. INT32_MAX and INT32_MAX - 3 would overflow once rounded
  // to 8 and given a header, and 4096 cannot fit beside the header. None may change freeBytes.
  for (int32_t len : {0, -1, -8, INT32_MAX, INT32_MAX - 3, 4096}) {
    EXPECT_EQ(libnet_malloc(&pool_, len, VYK_NET_MEM_ZERO), nullptr) << len;
  }
  EXPECT_EQ(pool_.freeBytes, 4096);
  EXPECT_NE(libnet_malloc(&pool_, 4096 - 16, 0), nullptr);  // exactly the whole area
  // With the whole area taken, even one byte fails.
  EXPECT_EQ(libnet_malloc(&pool_, 1, 0), nullptr);
}

TEST_F(NetAllocator, StrayAndRepeatedFreesAreIgnored) {
  void* p = libnet_malloc(&pool_, 32, 0);
  void* q = libnet_malloc(&pool_, 32, 0);
  int32_t inUse = pool_.freeBytes;
  uint8_t outside[64];
  // A pointer outside the area and one 8 bytes into a live payload are both ignored, leaving the
  // counts unchanged.
  libnet_free(&pool_, outside);
  libnet_free(&pool_, static_cast<uint8_t*>(p) + 8);
  EXPECT_EQ(pool_.freeBytes, inUse);
  libnet_free(&pool_, p);
  int32_t afterOne = pool_.freeBytes;
  // A second free of p is also ignored, so q stays the only block in use.
  libnet_free(&pool_, p);
  EXPECT_EQ(pool_.freeBytes, afterOne);
  EXPECT_EQ(pool_.blocksInUse, 1);
  libnet_free(&pool_, q);
  EXPECT_EQ(pool_.freeBytes, 4096);
}

TEST_F(NetCore, MainPoolExhaustionAndRecovery) {
  std::vector<void*> held;
  // Draining with 512-byte blocks first and then 8-byte ones takes the main pool down to a
  // remainder too small for any block.
  for (int32_t size : {512, 8})
    while (void* p = vykNetMemoryAllocate(size, 0)) held.push_back(p);
  ASSERT_FALSE(held.empty());
  auto cb = [](int32_t, uint64_t, void*, void*) -> uint64_t { return 0; };
  // Creating an event callback needs main-pool memory, so it fails with no-lib-memory and leaves
  // 201 in the slot.
  EXPECT_EQ(vykNetEventCallbackCreate(-1, cb, nullptr, 0), kNetErrNoLibMemory);
  EXPECT_EQ(*vykNetErrnoLoc(), 201);
  VykNetStatisticsInfo st{};
  ASSERT_EQ(vykNetGetStatisticsInfo(&st, 0), 0);
  // Every allocation takes at least 24 bytes, so less than that free means nothing more fits.
  EXPECT_LT(st.poolFreeSize, 24);
  for (void* p : held) vykNetMemoryFree(p);
  ASSERT_EQ(vykNetGetStatisticsInfo(&st, 0), 0);
  EXPECT_GT(st.poolFreeSize, 16 * 1024);
  // The lowest free size is a low-water mark and keeps the exhausted value after the memory is
  // returned.
  EXPECT_LT(st.poolLowestFreeSize, 24);
  // Usable again once the memory is back.
  EXPECT_EQ(vykNetEventCallbackCreate(-1, cb, nullptr, 0), 0);
  EXPECT_EQ(vykNetEventCallbackDestroy(-1, 0), 0);
  // kernelFreeSize comes from the last statistics read; only flag 0 is accepted by that call.
  EXPECT_GT(st.kernelFreeSize, 0);
  EXPECT_EQ(vykNetGetStatisticsInfo(&st, 1), kNetErrInvalid);
}

TEST_F(NetCore, LockIsReentrantForItsOwner) {
  libnetLockEnter();
  // The owner enters twice, so a single leave still holds the lock and the other thread stays
  // blocked.
  libnetLockEnter();
  std::atomic<bool> taken{false};
  std::thread other([&] {
    libnetLockEnter();
    taken = true;
    libnetLockLeave(0);
  });
  libnetLockLeave(0);
  // The 100 ms pause gives the other thread time to reach the lock before the check.
  vykNetUsleep(100000);
  EXPECT_FALSE(taken.load());  // one level is still held
  // The second leave releases the last level, so the other thread can enter and set the flag
  // before join returns.
  libnetLockLeave(0);
  other.join();
  EXPECT_TRUE(taken.load());
}

TEST_F(NetCore, SyncWaitTakesBitsOrTimesOut) {
  VykNetSyncObject s;
  ASSERT_EQ(vykNetSyncCreate(&s, 0, "test"), 0);
  int32_t timeout = 50000;
  // With no bits pending, the wait runs out after 50 ms, returns no bits and sets the timeout to
  // -1.
  EXPECT_EQ(vykNetSyncWait(&s, &timeout), 0u);
  EXPECT_EQ(timeout, -1);
  ASSERT_EQ(vykNetSyncSignal(&s, 0x5), 0);
  ASSERT_EQ(vykNetSyncSignal(&s, 0x2), 0);
  timeout = 50000;
  // Signals accumulate: 0x5 and 0x2 combine into 0x7. Pending bits are taken at once, and the
  // timeout is left untouched.
  EXPECT_EQ(vykNetSyncWait(&s, &timeout), 0x7u);
  EXPECT_EQ(timeout, 50000);
  std::thread t([&] {
    vykNetUsleep(50000);
    vykNetSyncSignal(&s, 0x10);
  });
  // A null timeout waits with no limit until the other thread signals 0x10 after 50 ms.
  EXPECT_EQ(vykNetSyncWait(&s, nullptr), 0x10u);
  t.join();
  EXPECT_EQ(vykNetSyncDestroy(&s), 0);
  // Indexes 0 and 1 give distinct sync objects, and index 2 gives none.
  EXPECT_NE(vykNetSyncGet(0), nullptr);
  EXPECT_NE(vykNetSyncGet(1), vykNetSyncGet(0));
  EXPECT_EQ(vykNetSyncGet(2), nullptr);
}

TEST_F(NetCore, NegativeSleepIsRefusedAndLogged) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(vykNetUsleep(-5), kNetErrInvalid);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[LIBNET] usleep -5\n"), std::string::npos) << out;
  EXPECT_EQ(*vykNetErrnoLoc(), 22);
  EXPECT_EQ(vykNetUsleep(0), 0);
}

TEST_F(NetCore, ErrorSlotsArePerThread) {
  EXPECT_EQ(vykNetUsleep(-1), kNetErrInvalid);
  int32_t other = -1;
  // The other thread's failed destroy leaves 9 in its own slot, while this thread keeps the 22
  // from its refused sleep.
  std::thread t([&] {
    *vykNetErrnoLoc() = 0;
    vykNetPoolDestroy(1);
    other = *vykNetErrnoLoc();
  });
  t.join();
  EXPECT_EQ(other, 9);
  EXPECT_EQ(*vykNetErrnoLoc(), 22);
}

TEST_F(NetCore, ThreadRunsEntryAndJoins) {
  // The entry is a lambda without captures, so it can reach the counter only as a static.
  // Resetting it keeps repeated runs from adding up.
  static std::atomic<int> ran;
  ran = 0;  // every run of the test counts its own
  VykNetThreadRecord rec{};
  rec.entry = [](void* arg) { ran += *static_cast<int*>(arg); };
  int value = 5;
  rec.arg = &value;
  // Both flag values must run the entry and allow a join, so the counter ends at 5 + 5 = 10.
  for (uint32_t flags : {0u, 1u}) {
    rec.flags = flags;
    VykPthread t;
    ASSERT_EQ(vykNetThreadCreate(&t, &rec, "VykNetTest"), 0);
    EXPECT_EQ(vykNetThreadJoin(t), 0);
  }
  EXPECT_EQ(ran.load(), 10);
  VykPthread t;
  EXPECT_EQ(vykNetThreadCreate(&t, nullptr, "x"), kNetErrInvalid);
}

TEST_F(NetCore, RandomNumbersAndTimeMove) {
  uint32_t a = 0, b = 0;
  ASSERT_EQ(vykNetGetRandom(&a), 0);
  ASSERT_EQ(vykNetGetRandom(&b), 0);
  EXPECT_NE(a, b);
  uint32_t w1[2], w2[2];
  vykNetGetSystemTime(w1);
  vykNetUsleep(2000);
  vykNetGetSystemTime(w2);
  // The time comes as two 32-bit words, low word first. Joined, they count microseconds, so a 2000
  // us sleep must advance them by at least 2000.
  uint64_t t1 = (uint64_t{w1[1]} << 32) | w1[0], t2 = (uint64_t{w2[1]} << 32) | w2[0];
  EXPECT_GE(t2 - t1, 2000u);
  EXPECT_GT(t1, 1600000000ull * 1000000ull);
  // A null output pointer is passed and must be tolerated.
  vykNetGetSystemTime(nullptr);
}

TEST(NetByteOrder, Swaps) {
  // These expectations hold on a little-endian host, where each conversion reverses the byte
  // order.
  EXPECT_EQ(vykNetHtons(0x1234), 0x3412);
  EXPECT_EQ(vykNetNtohl(0x01020304u), 0x04030201u);
  EXPECT_EQ(vykNetHtonll(0x0102030405060708ull), 0x0807060504030201ull);
  EXPECT_EQ(vykNetNtohll(vykNetHtonll(0x1122334455667788ull)), 0x1122334455667788ull);
}

}  // namespace
