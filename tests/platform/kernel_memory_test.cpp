#include <gtest/gtest.h>

#include <cstring>

#include "platform/vyk_kernel.h"
#include "support/data_root.h"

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

}  // namespace
