// Status of a path without following a final symbolic link (the kernel
// layer's stat follows it).  0, or 0x80020000 + the co-processor errno.
#pragma once

#include <sys/stat.h>

#include <cstdint>

// The path is a daemon path, mapped under the data root.
int32_t vykKernelLinkStat(const char* path, struct stat* st);
