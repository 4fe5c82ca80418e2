// In a process of its own: the layer used before anyone made the manager
// falls back to the general heap, says so once, and keeps it.
#include "storage_test_support.h"

namespace vyk::test::storage {
namespace {

TEST(DefaultAllocator, FirstUseWithoutAManagerWarnsOnceAndKeepsTheGeneralHeap) {
  void* p = nullptr;
  const std::string out = captureStdout([&] {
    p = AbsMalloc(16);
    AbsFree(AbsMalloc(32));
    AbsFree(p);
  });
  EXPECT_NE(p, nullptr);
  EXPECT_EQ(countOf(out, "[GetInstance]WARNING:Undefined Memory Allocator\n"), 1u) << out;
  CountingAllocator later;
  StorageManager* m = StorageManager::GetInstance(&later, nullptr);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->allocator(), nullptr);
  {
    String s(1000, 'x');  // served by the general heap, not by `later`
    EXPECT_EQ(s.size(), 1000u);
  }
  EXPECT_EQ(later.total.load(), 0);
  StorageManager::ReleaseInstance();
}

}  // namespace
}  // namespace vyk::test::storage
