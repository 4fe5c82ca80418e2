// The manager heap's life and its edge cases with their lines and codes,
// the live-block count under eight threads, the allocator record, the
// scope lists cut by small buffers, and user ids to messaging addresses
// and back.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ozm/wyx_core/ozm_manager/ozm_result.h"
#include "ozm/wyx_core/ozm_manager/wyx_core.h"
#include "support/registry_fixture.h"

namespace {

// Turns an unsigned code literal into the int32_t the functions return; a literal with the top bit
// set comes out negative, so it compares equal to the returned value.
constexpr int32_t code(uint32_t c) { return static_cast<int32_t>(c); }
// Heap size for most cases; DestroyTwiceAndCreateAgain takes half of it in one block from a
// freshly created heap.
constexpr uint32_t kHeapSize = 0x2C000;

// Flushes stdout before ending the capture so text still held in the stream's buffer lands in the
// captured string instead of leaking out after it.
std::string captured() {
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

class Heap : public ::testing::Test {
 protected:
  void TearDown() override {
    // Whatever a case left: no heap afterwards.
    testing::internal::CaptureStdout();
    // Capturing swallows the line printed when the case already destroyed the heap itself, and the
    // returned code is ignored for the same reason.
    _vykOzmManagerDestroyMemory(0);
    captured();
  }
};

TEST_F(Heap, SecondCreateKeepsTheFirstHeap) {
  ASSERT_EQ(_vykOzmManagerCreateMemoryFromKernel(0, kHeapSize, "VykOzmManagerJaq"), 0);
  void* block = _vykOzmManagerDefaultMallocImpl(64);
  ASSERT_NE(block, nullptr);
  testing::internal::CaptureStdout();
  // The refused second create prints one line and leaves the first heap in place: the block from
  // it still counts, and freeing it brings the count to 0.
  EXPECT_EQ(_vykOzmManagerCreateMemoryFromKernel(0, kHeapSize, "Other"), code(0x80550001));
  EXPECT_EQ(captured(), "[OzmMgr\t\t] _vykOzmManagerCreateMemoryFromKernel() Already created.\n");
  EXPECT_EQ(_vykOzmManagerGetLiveCount(0), 1);
  _vykOzmManagerDefaultFreeImpl(block);
  EXPECT_EQ(_vykOzmManagerGetLiveCount(0), 0);
  EXPECT_EQ(_vykOzmManagerDestroyMemory(0), 0);
}

TEST_F(Heap, DestroyTwiceAndCreateAgain) {
  ASSERT_EQ(_vykOzmManagerCreateMemoryFromKernel(0, kHeapSize, "VykOzmManagerJaq"), 0);
  EXPECT_EQ(_vykOzmManagerDestroyMemory(0), 0);
  testing::internal::CaptureStdout();
  // A second destroy is refused with its own code and line; a create afterwards still serves a
  // block of half the heap.
  EXPECT_EQ(_vykOzmManagerDestroyMemory(0), code(0x80550002));
  EXPECT_EQ(captured(), "[OzmMgr\t\t] _vykOzmManagerDestroyMemory() Not initialized.\n");
  ASSERT_EQ(_vykOzmManagerCreateMemoryFromKernel(0, kHeapSize, "VykOzmManagerJaq"), 0);
  void* block = _vykOzmManagerDefaultMallocImpl(kHeapSize / 2);
  EXPECT_NE(block, nullptr);
  _vykOzmManagerDefaultFreeImpl(block);
  EXPECT_EQ(_vykOzmManagerDestroyMemory(0), 0);
}

TEST_F(Heap, NothingBeforeTheHeapOrAfterIt) {
  testing::internal::CaptureStdout();
  // Before any create, the allocator record and an allocation both come back null, each with one
  // line.
  EXPECT_EQ(_vykOzmManagerGetOzmMemAllocator(0), nullptr);
  EXPECT_EQ(_vykOzmManagerDefaultMallocImpl(16), nullptr);
  EXPECT_EQ(captured(),
            "[OzmMgr\t\t] _vykOzmManagerGetOzmMemAllocator() Not initialized.\n"
            "[OzmMgr\t\t] _vykOzmManagerMallocImpl() Not initialized(memType = 0).\n");

  ASSERT_EQ(_vykOzmManagerCreateMemoryFromKernel(0, kHeapSize, "VykOzmManagerJaq"), 0);
  void* block = _vykOzmManagerDefaultMallocImpl(16);
  ASSERT_NE(block, nullptr);
  ASSERT_EQ(_vykOzmManagerDestroyMemory(0), 0);
  // Freeing into a heap that is gone changes nothing.
  testing::internal::CaptureStdout();
  _vykOzmManagerDefaultFreeImpl(block);
  EXPECT_EQ(captured(), "[OzmMgr\t\t] _vykOzmManagerFreeImpl() Not initialized.\n");
  // With no heap the live count reads 0.
  EXPECT_EQ(_vykOzmManagerGetLiveCount(0), 0);
}

TEST_F(Heap, ArgumentsRefused) {
  char buffer[4096];
  testing::internal::CaptureStdout();
  // Only memType 0 is accepted; a null name, a null pool buffer or a negative memType is refused
  // with the same code.
  EXPECT_EQ(_vykOzmManagerCreateMemoryFromKernel(1, kHeapSize, "X"), code(0x80550003));
  EXPECT_EQ(_vykOzmManagerCreateMemoryFromKernel(0, kHeapSize, nullptr), code(0x80550003));
  EXPECT_EQ(_vykOzmManagerCreateMemoryFromPool(0, sizeof buffer, nullptr, "X"), code(0x80550003));
  EXPECT_EQ(_vykOzmManagerCreateMemoryFromPool(-1, sizeof buffer, buffer, "X"), code(0x80550003));
  EXPECT_EQ(_vykOzmManagerDestroyMemory(1), code(0x80550003));
  EXPECT_EQ(_vykOzmManagerMallocImpl(1, 16), nullptr);
  EXPECT_EQ(_vykOzmManagerReallocImpl(1, nullptr, 16), nullptr);
  _vykOzmManagerFreeImpl(1, buffer);
  EXPECT_EQ(_ozmUtilMalloc(16, nullptr), nullptr);
  EXPECT_EQ(_ozmUtilRealloc(nullptr, 16, nullptr), nullptr);
  _ozmUtilFree(buffer, nullptr);
  // Of all these refusals only the free with an unknown memType prints a line; the rest are
  // silent.
  EXPECT_EQ(captured(), "[OzmMgr\t\t] _vykOzmManagerFreeImpl() Invalid memtype.\n");
}

TEST_F(Heap, OverACallersBuffer) {
  std::vector<char> pool(64 * 1024);
  ASSERT_EQ(_vykOzmManagerCreateMemoryFromPool(0, pool.size(), pool.data(), "Pool"), 0);
  // Blocks are carved from the caller's vector, so all 100 bytes of the block lie inside it.
  char* block = static_cast<char*>(_vykOzmManagerDefaultMallocImpl(100));
  ASSERT_NE(block, nullptr);
  EXPECT_TRUE(block >= pool.data() && block + 100 <= pool.data() + pool.size());
  testing::internal::CaptureStdout();
  // A request as large as the whole pool fails with one line and leaves the earlier block live.
  EXPECT_EQ(_vykOzmManagerDefaultMallocImpl(pool.size()), nullptr);
  EXPECT_EQ(captured(), "[OzmMgr\t\t] _vykOzmManagerMallocImpl() malloc failed\n");
  EXPECT_EQ(_vykOzmManagerGetLiveCount(0), 1);
  // A grown block is still one block.
  block = static_cast<char*>(_vykOzmManagerDefaultReallocImpl(block, 400));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(_vykOzmManagerGetLiveCount(0), 1);
  _vykOzmManagerDefaultFreeImpl(block);
  EXPECT_EQ(_vykOzmManagerGetLiveCount(0), 0);
  EXPECT_EQ(_vykOzmManagerDestroyMemory(0), 0);
}

// Objects made through the allocator record come from the same heap and
// are counted with every other block.
TEST_F(Heap, AllocatorRecordServesObjects) {
  ASSERT_EQ(_vykOzmManagerCreateMemoryFromKernel(0, kHeapSize, "VykOzmManagerJaq"), 0);
  VykOzmAllocator* allocator = _vykOzmManagerGetOzmMemAllocator(0);
  ASSERT_NE(allocator, nullptr);
  // Each call returns the same record while the heap is up.
  EXPECT_EQ(allocator, _vykOzmManagerGetOzmMemAllocator(0));
  // Placement new through the record takes its block from heap 0, so the live count rises to 1,
  // and the delete gives it back.
  auto* mutex = new (*allocator) vyk::ozm::Mutex();
  ASSERT_NE(mutex, nullptr);
  EXPECT_EQ(_vykOzmManagerGetLiveCount(0), 1);
  delete mutex;
  EXPECT_EQ(_vykOzmManagerGetLiveCount(0), 0);
  EXPECT_EQ(_vykOzmManagerDestroyMemory(0), 0);
}

// Eight threads allocating and freeing at once leave the count exact.
TEST_F(Heap, LiveCountExactUnderEightThreads) {
  ASSERT_EQ(_vykOzmManagerCreateMemoryFromKernel(0, 1 << 20, "VykOzmManagerJaq"), 0);
  constexpr int kThreads = 8;
  constexpr int kRounds = 2000;
  constexpr int kKept = 5;
  // One list per thread, so the threads never share a vector while running.
  std::vector<std::vector<void*>> kept(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &kept] {
      for (int i = 0; i < kRounds; ++i) {
        // Sizes vary from 16 to 79 bytes across rounds.
        void* a = _vykOzmManagerDefaultMallocImpl(16 + i % 64);
        void* b = _vykOzmManagerDefaultMallocImpl(32);
        _vykOzmManagerDefaultFreeImpl(a);
        // Each thread keeps its second block from rounds 0 to 4, so after the joins 8 × 5 = 40
        // blocks stay live and every other block has been freed.
        if (i < kKept) kept[t].push_back(b);
        else _vykOzmManagerDefaultFreeImpl(b);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(_vykOzmManagerGetLiveCount(0), kThreads * kKept);
  for (auto& list : kept)
    for (void* b : list) _vykOzmManagerDefaultFreeImpl(b);
  EXPECT_EQ(_vykOzmManagerGetLiveCount(0), 0);
  EXPECT_EQ(_vykOzmManagerDestroyMemory(0), 0);
}

// The whole list the scope call writes when the buffer is large enough; each cut case below is
// compared against a prefix of it.
const char kFullScopeList[] =
    "kelpar:account_link_user_link_account,kelpar:activity_feed_get_feed_privacy,"
    "kelpar:activity_feed_submit_feed_story,kelpar:account_link_user_get_account_id_by_socialnetwork_id,"
    "kelpar:account_link_user_get_access_token,morvel:user_update_account,kelpar:activity_feed_set_feed_privacy,"
    "morvel:user_lookup_account,kelpar:activity_feed_get_news_feed,morvel:user_get_addresses,"
    "kelpar:commerce_native,morvel:user_update_tosua,morvel:user_get_account,openid,morvel:user_update_addresses,"
    "kelpar:commerce_container,morvel:user_get_devices,morvel:user_get_communicationPreferences,"
    "morvel:user_update_communicationPreferences";

TEST(ScopeLists, WholeOrCutAtTheBuffersEnd) {
  const std::string full = kFullScopeList;
  // Sizes 38 to 40 cut just before, at and after the first comma; then come the exact length, one
  // more for the terminator, and ten spare bytes.
  for (size_t size : {size_t{1}, size_t{2}, size_t{38}, size_t{39}, size_t{40}, full.size(), full.size() + 1,
                      full.size() + 10}) {
    SCOPED_TRACE(size);
    // Four '#' bytes past the given size show whether anything is written beyond it.
    std::string buffer(size + 4, '#');
    EXPECT_EQ(vykOzmManagerUtilGetJaqScopeList(buffer.data(), size), 0);
    // The result is the prefix of size - 1 characters plus a terminator: size 1 gives an empty
    // string, size 39 the first scope and its comma, and for sizes past the list's length substr
    // just returns the whole list.
    const std::string expected = full.substr(0, size - 1);
    EXPECT_EQ(std::string(buffer.c_str()), expected);
    // Every byte between the text's end and size must be zero: with full.size() + 10 that is the
    // terminator and nine more zeros.
    for (size_t i = expected.size(); i < size; ++i) EXPECT_EQ(buffer[i], '\0') << i;
    EXPECT_EQ(buffer.substr(size), "####");
  }
  char xom[8];
  std::memset(xom, '#', sizeof xom);
  // Eight bytes hold the seven characters of "wyx:xom" and the terminator; with 4 the text is cut
  // to its first three characters.
  EXPECT_EQ(vykOzmManagerUtilGetJaqXomScopeList(xom, sizeof xom), 0);
  EXPECT_STREQ(xom, "wyx:xom");
  EXPECT_EQ(vykOzmManagerUtilGetJaqXomScopeList(xom, 4), 0);
  EXPECT_STREQ(xom, "wyx");
  EXPECT_EQ(vykOzmManagerUtilSystemMessage(), 0);
  EXPECT_EQ(vykOzmManagerUtilSystemMessageWithUserId(), 0);
}

class Jid : public Heap {
 protected:
  void SetUp() override {
    // The loaded registry entry's string and the domain from the environment make up the host part
    // after the opt fields, as the expected text in ToTextIntoExactAndShortBuffers shows.
    vyk::test::loadRegistry("0x3d9d276c string:17 prod\n");
    setenv("VYK_OZM_MSG_DOMAIN", "msg.example.net", 1);
    ASSERT_EQ(_vykOzmManagerCreateMemoryFromKernel(0, kHeapSize, "VykOzmManagerJaq"), 0);
    // Zeroing id_ first makes the memcmp after the round trip compare every byte, padding and
    // unused field bytes included.
    std::memset(&id_, 0, sizeof id_);
    std::strcpy(id_.onlineId.data, "PlayerOne");
    // opt and platform are filled without terminators; the text shows opt as "a1.b2" and the
    // platform after the slash.
    std::memcpy(id_.opt, "a1b2", 4);
    std::memcpy(id_.platform, "qz7", 3);
    id_.marker = 1;
  }
  void TearDown() override {
    unsetenv("VYK_OZM_MSG_DOMAIN");
    // Checks that the conversions left no block of the heap live before Heap::TearDown destroys
    // it.
    EXPECT_EQ(_vykOzmManagerGetLiveCount(0), 0);
    Heap::TearDown();
  }
  VykOzmId id_;
};

TEST_F(Jid, ToTextIntoExactAndShortBuffers) {
  const std::string expected = "PlayerOne@a1.b2.prod.msg.example.net/qz7";
  // Exactly the text plus its terminator fits.
  std::string text(expected.size() + 1, '#');
  ASSERT_EQ(vykOzmManagerUtilConvertOzmIdToJid(&id_, text.data(), text.size()), 0);
  EXPECT_EQ(std::string(text.c_str()), expected);
  // One byte short of the text and its terminator: refused, nothing written.
  std::string shortText(expected.size(), '#');
  EXPECT_EQ(vykOzmManagerUtilConvertOzmIdToJid(&id_, shortText.data(), shortText.size()), code(0x80550003));
  EXPECT_EQ(shortText, std::string(expected.size(), '#'));
  EXPECT_EQ(vykOzmManagerUtilConvertOzmIdToJid(nullptr, text.data(), text.size()), code(0x80550003));
  EXPECT_EQ(vykOzmManagerUtilConvertOzmIdToJid(&id_, nullptr, 100), code(0x80550003));

  VykOzmId back{};
  // Parsing the produced text gives back the original id byte for byte; a text with another domain
  // is refused.
  ASSERT_EQ(vykOzmManagerUtilConvertJidToOzmId(expected.c_str(), &back), 0);
  EXPECT_EQ(std::memcmp(&back, &id_, sizeof id_), 0);
  EXPECT_EQ(vykOzmManagerUtilConvertJidToOzmId("PlayerOne@elsewhere.example.org", &back), code(0x80550003));
  EXPECT_EQ(vykOzmManagerUtilConvertJidToOzmId(nullptr, &back), code(0x80550003));
  EXPECT_EQ(vykOzmManagerUtilConvertJidToOzmId(expected.c_str(), nullptr), code(0x80550003));
}

TEST_F(Jid, NoWorkBufferNoDomain) {
  char text[128];
  unsetenv("VYK_OZM_MSG_DOMAIN");
  // Without the domain variable the conversion fails with a negative code.
  EXPECT_LT(vykOzmManagerUtilConvertOzmIdToJid(&id_, text, sizeof text), 0);
  setenv("VYK_OZM_MSG_DOMAIN", "msg.example.net", 1);
  // The domain is set again first, so the failures below come from the missing heap alone; both
  // directions need the heap for their work buffers.
  ASSERT_EQ(_vykOzmManagerDestroyMemory(0), 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(vykOzmManagerUtilConvertOzmIdToJid(&id_, text, sizeof text), code(0x80550005));
  VykOzmId back{};
  EXPECT_EQ(vykOzmManagerUtilConvertJidToOzmId("PlayerOne@a1.b2.prod.msg.example.net/qz7", &back), code(0x80550005));
  captured();
  // Recreated so TearDown finds a heap to count and destroy.
  ASSERT_EQ(_vykOzmManagerCreateMemoryFromKernel(0, kHeapSize, "VykOzmManagerJaq"), 0);
}

}  // namespace
