/*
 * Covers the vyk::Xml initializer, the engine's allocator hooks, its instance count and two result
 * code maps. An active Initializer routes engine memory through a caller allocator, and
 * terminating it must return every block and restore the default allocator. The instance count
 * governs the engine memory manager: it exists while the count is above zero. The map tests check
 * listed codes and the fallbacks for all others.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <thread>

#include "xml/alloc_hooks.h"
#include "xml/initializer.h"
#include "xml/mem_manager.h"
#include "xml/result_codes.h"
#include "xml_test_util.h"

namespace {

using xmltest::CountingAllocator;
using xmltest::hex;

// The user data is the allocator itself, so each callback receives the allocator it belongs to.
vyk::Xml::InitParameter paramFor(CountingAllocator& a) {
  vyk::Xml::InitParameter p;
  p.allocator = &a;
  p.userData = &a;
  return p;
}

// Only one Initializer may be active at a time. Later calls on either object return
// kAlreadyInitialized until the active one terminates, after which the other may initialize.
TEST(XmlInitializer, OnlyOneActiveAtATime) {
  CountingAllocator alloc;
  const auto param = paramFor(alloc);
  vyk::Xml::Initializer first, second;
  EXPECT_EQ(first.initialize(&param), 0);
  EXPECT_EQ(vyk::kQVe::GetInstanceCount(), 1);
  EXPECT_TRUE(kQVeMemIsInitialized());
  EXPECT_EQ(hex(first.initialize(&param)), hex(vyk::Xml::Code::kAlreadyInitialized));
  EXPECT_EQ(hex(second.initialize(&param)), hex(vyk::Xml::Code::kAlreadyInitialized));
  EXPECT_FALSE(second.isActive());
  EXPECT_EQ(first.terminate(), 0);
  // A second terminate on the same object is refused.
  EXPECT_EQ(hex(first.terminate()), hex(vyk::Xml::Code::kNotInitialized));
  EXPECT_EQ(second.initialize(&param), 0);
  EXPECT_EQ(second.terminate(), 0);
  EXPECT_EQ(vyk::kQVe::GetInstanceCount(), 0);
  EXPECT_FALSE(kQVeMemIsInitialized());
  // Nothing stays allocated, and no block was freed through this allocator that it had not given
  // out.
  EXPECT_EQ(alloc.liveCount(), 0u);
  EXPECT_TRUE(alloc.foreign.empty());
}

TEST(XmlInitializer, BadParameterAndFailingAllocator) {
  vyk::Xml::Initializer init;
  EXPECT_EQ(hex(init.initialize(nullptr)), hex(vyk::Xml::Code::kBadArgument));
  EXPECT_FALSE(init.isActive());

  // Every allocation refused from the n-th on: the copy, the adapter, then
  // the engine's memory manager.
  for (int64_t n = 1; n <= 3; ++n) {
    CountingAllocator alloc;
    // With failAfter set, call n and every later call fail.
    alloc.failAt = n;
    alloc.failAfter = true;
    const auto param = paramFor(alloc);
    const int32_t r = init.initialize(&param);
    // Failures on the first two allocations come back as the vyk::Xml code, while a failure on the
    // third, the engine memory manager, comes back as the engine's own code.
    EXPECT_EQ(hex(r), hex(n < 3 ? vyk::Xml::Code::kNoMemory : vyk::kQVe::Code::kNoMemory)) << n;
    EXPECT_FALSE(init.isActive()) << n;
    EXPECT_EQ(vyk::kQVe::GetInstanceCount(), 0) << n;
    EXPECT_EQ(vyk::Xml::getActiveInitializerCount(), 0) << n;
    // Even after a partial setup, the allocator hook is back to the default.
    EXPECT_FALSE(vyk::kQVe::IsAllocatorReplaced()) << n;
    EXPECT_EQ(alloc.liveCount(), 0u) << n;
    // Nothing is left routed through the failed allocator.
    const int64_t calls = alloc.calls;
    void* p = vyk::kQVe::Malloc(8);
    EXPECT_NE(p, nullptr);
    vyk::kQVe::Free(p);
    EXPECT_EQ(alloc.calls, calls) << n;
  }
}

// While an initializer is active, each kQVeMemAlloc block costs exactly one call to the counting
// allocator.
TEST(XmlInitializer, EngineAllocatesThroughTheActiveAllocator) {
  CountingAllocator alloc;
  const auto param = paramFor(alloc);
  {
    vyk::Xml::Initializer init;
    ASSERT_EQ(init.initialize(&param), 0);
    EXPECT_TRUE(vyk::kQVe::IsAllocatorReplaced());
    const int64_t before = alloc.calls;
    void* block = kQVeMemAlloc(100);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(alloc.calls, before + 1);
    kQVeMemFree(block);
    EXPECT_EQ(alloc.liveCount(), 3u);  // the parameter copy, the adapter, the memory manager
  }  // the destructor terminates
  EXPECT_EQ(alloc.liveCount(), 0u);
  EXPECT_FALSE(vyk::kQVe::IsAllocatorReplaced());
  const int64_t calls = alloc.calls;
  void* block = vyk::kQVe::Malloc(16);  // system malloc again
  ASSERT_NE(block, nullptr);
  vyk::kQVe::Free(block);
  EXPECT_EQ(alloc.calls, calls);
}

TEST(XmlHooks, InstallationAndCounting) {
  CountingAllocator alloc;
  EXPECT_EQ(vyk::kQVe::SetAllocator(&alloc, nullptr), 0);
  EXPECT_TRUE(vyk::kQVe::IsAllocatorReplaced());
  void* p = vyk::kQVe::Malloc(4);
  EXPECT_EQ(alloc.calls, 1);
  vyk::kQVe::Free(p);
  EXPECT_EQ(alloc.frees, 1);
  // The internal null form keeps the replaced mark; the public one clears it.
  EXPECT_EQ(vyk::kQVe::SetAllocatorInternal(nullptr, nullptr), 0);
  EXPECT_TRUE(vyk::kQVe::IsAllocatorReplaced());
  EXPECT_EQ(vyk::kQVe::SetAllocator(nullptr, nullptr), 0);
  EXPECT_FALSE(vyk::kQVe::IsAllocatorReplaced());
  // Explicitly installing the default allocator does not count as replacing it.
  EXPECT_EQ(vyk::kQVe::SetAllocator(vyk::kQVe::GetDefaultAllocator(), nullptr), 0);
  EXPECT_FALSE(vyk::kQVe::IsAllocatorReplaced());
  EXPECT_EQ(vyk::kQVe::Realloc(nullptr, 8), nullptr);
  EXPECT_EQ(vyk::kQVe::MemAlign(16, 8), nullptr);
  EXPECT_EQ(vyk::kQVe::SetMemManagerDebugLevel(3), 0);
  EXPECT_EQ(vyk::kQVe::GetMemManagerDebugLevel(), 3);

  // Each increment returns 0, and the memory manager stays while the count is above zero; it goes
  // away when the second decrement brings the count to zero.
  EXPECT_EQ(vyk::kQVe::IncrementInstanceCount(), 0);
  EXPECT_EQ(vyk::kQVe::IncrementInstanceCount(), 0);
  EXPECT_EQ(vyk::kQVe::GetInstanceCount(), 2);
  vyk::kQVe::DecrementInstanceCount();
  EXPECT_TRUE(kQVeMemIsInitialized());
  vyk::kQVe::DecrementInstanceCount();
  EXPECT_FALSE(kQVeMemIsInitialized());
  vyk::kQVe::DecrementInstanceCount();  // never below zero
  EXPECT_EQ(vyk::kQVe::GetInstanceCount(), 0);

  // A manager that cannot be made is reported, and the count still rises.
  alloc.failAt = 1;
  alloc.failAfter = true;
  // Resetting calls makes failAt 1 hit the very next allocation, which is the manager's creation.
  alloc.calls = 0;
  vyk::kQVe::SetAllocator(&alloc, nullptr);
  EXPECT_EQ(hex(vyk::kQVe::IncrementInstanceCount()), hex(vyk::kQVe::Code::kNoMemory));
  EXPECT_EQ(hex(vyk::kQVe::GetMemInitializeResult()), hex(vyk::kQVe::Code::kNoMemory));
  // The failed increment still counted, so it needs a matching decrement.
  EXPECT_EQ(vyk::kQVe::GetInstanceCount(), 1);
  vyk::kQVe::DecrementInstanceCount();
  vyk::kQVe::SetAllocator(nullptr, nullptr);
}

// Allocations on one thread while another changes the installed
// allocator: every call reaches an allocator with its own user data, never
// one allocator with the other's.
TEST(XmlHooks, AllocatorAndUserDataTravelTogether) {
  // Counts every call whose user data is not this object.
  struct Tagged : vyk::kQVe::MemAllocator {
    void* Malloc(uint32_t size, void* userData) override {
      if (userData != this) ++mismatches;
      return std::malloc(size);
    }
    void Free(void* block, void* userData) override {
      if (userData != this) ++mismatches;
      std::free(block);
    }
    std::atomic<int64_t> mismatches{0};
  } first, second;
  std::atomic<bool> done{false};
  std::thread user([&] {
    while (!done.load()) vyk::kQVe::Free(vyk::kQVe::Malloc(16));
  });
  // Many rapid swaps give the allocating thread many chances to run between them.
  for (int i = 0; i < 20000; ++i) {
    vyk::kQVe::SetAllocator(&first, &first);
    vyk::kQVe::SetAllocator(&second, &second);
  }
  done = true;
  user.join();
  // Back to the default before first and second go out of scope, so no hook is left pointing at
  // them.
  vyk::kQVe::SetAllocator(nullptr, nullptr);
  EXPECT_EQ(first.mismatches.load(), 0);
  EXPECT_EQ(second.mismatches.load(), 0);
}

// Rows map engine codes to public codes; values not listed, including those next to listed ones,
// fall back to 0x80850000.
TEST(XmlResultMaps, TableA) {
  const uint32_t rows[][2] = {
      {0x0, 0x0},               {0x850000, 0x850003},     {0x80850000, 0x80850001}, {0x80850001, 0x80850002},
      {0x80850002, 0x80850003}, {0x80850004, 0x80850004}, {0x80850006, 0x80850005}, {0x80850007, 0x80850006},
      {0x80850008, 0x80850007}, {0x8085000A, 0x80850008}, {0x8085000B, 0x80850009}, {0x8085000D, 0x8085000A},
      {0x80850011, 0x8085000B}, {0x80850013, 0x8085000E}, {0x80850014, 0x8085000F}, {0x80850015, 0x80850010},
      {0x80850016, 0x80850012}, {0x80850017, 0x80850013}, {0x80850019, 0x80850011}, {0x80850020, 0x80850015},
      {0x80850024, 0x80850016}, {0x80850025, 0x80850017}, {0x80850026, 0x80850018}, {0x80850027, 0x80850019},
      {0x80850029, 0x80850014}, {0x8085002A, 0x8085001A}, {0x80850100, 0x850001},   {0x80850101, 0x850002},
      {0x80850205, 0x80850201}, {0x80850209, 0x80850202}, {0x8085020B, 0x80850205}, {0x8085020C, 0x80850203},
      {0x8085020D, 0x80850204}, {0x8085020E, 0x80850209}, {0x8085020F, 0x8085020A}, {0x80850210, 0x80850200},
      {0x80850500, 0x8085000B}, {0x80850502, 0x8085000C}, {0x80850503, 0x8085000D},
      // Anything else, including the neighbours of table rows.
      {0x80850003, 0x80850000}, {0x1, 0x80850000},        {0x80850005, 0x80850000}, {0x80850102, 0x80850000},
      {0x80850501, 0x80850000}, {0xFFFFFFFF, 0x80850000}, {0x850001, 0x80850000},
  };
  for (const auto& r : rows) {
    // The cast to int32_t keeps the bit pattern of codes above INT32_MAX.
    EXPECT_EQ(hex(vyk::Xml::kQVeResultToResultType(static_cast<int32_t>(r[0]))), hex(r[1])) << hex(r[0]);
  }
  // Two engine causes share one public code.
  EXPECT_EQ(vyk::Xml::kQVeResultToResultType(static_cast<int32_t>(0x80850011)),
            vyk::Xml::kQVeResultToResultType(static_cast<int32_t>(0x80850500)));
}

// Listed codes mostly keep their low byte and move from 0x808500xx to 0x808510xx, as 0x80850210
// becomes 0x80851210. Unlisted values with the top bit set give 0x80851003, and others give
// 0x851000.
TEST(XmlResultMaps, TableB) {
  const uint32_t rows[][2] = {
      {0x0, 0x0},               {0x850000, 0x851002},     {0x80850100, 0x851001},   {0x80850000, 0x80851000},
      {0x80850003, 0x80851003}, {0x8085002A, 0x8085102A}, {0x8085002B, 0x80851003}, {0x80850101, 0x80851101},
      {0x80850103, 0x80851103}, {0x80850104, 0x80851003}, {0x80850200, 0x80851200}, {0x80850210, 0x80851210},
      {0x80850211, 0x80851003}, {0x80850300, 0x80851300}, {0x80850301, 0x80851003}, {0x80850500, 0x80851500},
      {0x80850503, 0x80851503}, {0x80850504, 0x80851003}, {0x80850600, 0x80851600}, {0x80850602, 0x80851602},
      {0x80850603, 0x80851003}, {0x7, 0x851000},          {0xFFFFFFFF, 0x80851003}, {0x851001, 0x851000},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(hex(vyk::kQVe::kQVeResultToResult_t(static_cast<int32_t>(r[0]))), hex(r[1])) << hex(r[0]);
  }
}

}  // namespace
