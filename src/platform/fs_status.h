// Status of the file system that holds a path (sizes and block counts, as
// the host's statvfs reports them).  0, or 0x80020000 + the co-processor
// errno.
#pragma once

#include <sys/statvfs.h>

#include <cstdint>

// The path is a daemon path, mapped under the data root.
int32_t vykKernelStatvfs(const char* path, struct statvfs* st);
