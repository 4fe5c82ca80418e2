// Calls on daemon paths that follow no symbolic link below the data root:
// every folder on the way is opened without following a link, and the last
// entry is acted on itself (a link there is removed, renamed or reported
// as a link, never followed).  A link on the way fails the call.  Results
// as the kernel layer's (0, or 0x80020000 + the co-processor errno).
// vykKernelOpen does the same for an open given VYK_KERNEL_O_NOFOLLOW_ANY.
#pragma once

#include <sys/stat.h>

#include <cstdint>

int32_t vykKernelLinkStatNoLinks(const char* path, struct stat* st);
int32_t vykKernelUnlinkNoLinks(const char* path);
int32_t vykKernelRmdirNoLinks(const char* path);
int32_t vykKernelMkdirNoLinks(const char* path, uint16_t mode);
int32_t vykKernelRenameNoLinks(const char* oldPath, const char* newPath);
int32_t vykKernelChmodNoLinks(const char* path, uint16_t mode);
