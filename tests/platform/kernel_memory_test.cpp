#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "platform/vyk_kernel.h"
#include "support/data_root.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

TEST(KernelMemory, AnonymousMappingWithCoProcessorFlags) {
  void* p = nullptr;
  ASSERT_EQ(vykKernelMmap(nullptr, 8192, VYK_KERNEL_PROT_READ | VYK_KERNEL_PROT_WRITE,
                          VYK_KERNEL_MAP_ANON | VYK_KERNEL_MAP_PRIVATE, -1, 0, &p),
            0);
  ASSERT_NE(p, nullptr);
  std::memset(p, 0xab, 8192);
  EXPECT_EQ(vykKernelMprotect(p, 4096, VYK_KERNEL_PROT_READ), 0);
  EXPECT_EQ(vykKernelMlock(p, 4096), 0);
  EXPECT_EQ(vykKernelMunlock(p, 4096), 0);
  EXPECT_EQ(vykKernelMunmap(p, 8192), 0);
  EXPECT_EQ(vykKernelMmap(nullptr, 4096, 1, VYK_KERNEL_MAP_PRIVATE, -1, 0, &p),
            VYK_KERNEL_ERROR_EBADF);
  EXPECT_EQ(vykKernelMmap(nullptr, 4096, 1, VYK_KERNEL_MAP_ANON, -1, 0, nullptr),
            VYK_KERNEL_ERROR_EFAULT);
}

TEST(KernelMemory, SharedFileMappingIsSynced) {
  vyk::test::TempRoot root;
  root.write("/user/map.bin", std::string(4096, '\0'));
  int32_t fd = vykKernelOpen("/user/map.bin", VYK_KERNEL_O_RDWR, 0);
  ASSERT_GE(fd, 0);
  void* p = nullptr;
  ASSERT_EQ(vykKernelMmap(nullptr, 4096, VYK_KERNEL_PROT_READ | VYK_KERNEL_PROT_WRITE,
                          VYK_KERNEL_MAP_SHARED, fd, 0, &p),
            0);
  std::memcpy(p, "synced", 6);
  EXPECT_EQ(vykKernelMsync(p, 4096, VYK_KERNEL_MS_SYNC), 0);
  EXPECT_EQ(vykKernelMunmap(p, 4096), 0);
  vykKernelClose(fd);
  EXPECT_EQ(root.read("/user/map.bin").substr(0, 6), "synced");
}

// Pages of the block that are in memory (mincore).
size_t residentPages(void* block, size_t size) {
  size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> in((size + page - 1) / page);
  if (mincore(block, size, in.data()) != 0) return SIZE_MAX;
  size_t n = 0;
  for (unsigned char c : in) n += c & 1;
  return n;
}

// A heap laid over the block must read zeros everywhere, and must not find
// the block already written through: only the pages it uses get memory.
TEST(KernelMemory, ZeroedBlockReadsZeroAndCostsOnlyThePagesUsed) {
  constexpr size_t kSize = 1 << 20;
  auto* a = static_cast<unsigned char*>(vykKernelZeroedBlockAlloc(kSize));
  ASSERT_NE(a, nullptr);
  EXPECT_LE(residentPages(a, kSize), 1u);
  a[0] = 1;
  a[kSize - 1] = 2;
  EXPECT_LE(residentPages(a, kSize), 3u);
  size_t nonZero = 0;
  for (size_t i = 1; i + 1 < kSize; ++i) nonZero += a[i] != 0;
  EXPECT_EQ(nonZero, 0u);

  // A second block is a block of its own, zero again after the first is gone.
  auto* b = static_cast<unsigned char*>(vykKernelZeroedBlockAlloc(100));
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(b + 100 <= a || b >= a + kSize);
  vykKernelZeroedBlockFree(a, kSize);
  std::memset(b, 0x5a, 100);
  vykKernelZeroedBlockFree(b, 100);
  auto* c = static_cast<unsigned char*>(vykKernelZeroedBlockAlloc(100));
  ASSERT_NE(c, nullptr);
  for (size_t i = 0; i < 100; ++i) ASSERT_EQ(c[i], 0) << i;
  vykKernelZeroedBlockFree(c, 100);

  EXPECT_EQ(vykKernelZeroedBlockAlloc(0), nullptr);
  EXPECT_EQ(vykKernelZeroedBlockAlloc(SIZE_MAX), nullptr);
  vykKernelZeroedBlockFree(nullptr, 100);
}

#if defined(__SANITIZE_ADDRESS__)
// The HTTP and TLS heaps lie on these blocks and hold the only pointers to
// objects allocated elsewhere: those are in use, not leaked.
TEST(KernelMemory, WhatOnlyAZeroedBlockPointsAtIsNotALeak) {
  constexpr size_t kSize = 64 * 1024;
  auto* block = static_cast<void**>(vykKernelZeroedBlockAlloc(kSize));
  ASSERT_NE(block, nullptr);
  block[100] = new int(7);
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
  delete static_cast<int*>(block[100]);
  vykKernelZeroedBlockFree(block, kSize);
}
#endif

}  // namespace
