// Holding the hard disk by holder name: while any holder keeps it, the
// disk stays powered and its partitions mounted.  The daemon's power
// control owns the holders and fills these calls when it starts; the
// libraries that read or write the disk only acquire and release.
#pragma once

#include <cstdint>

struct VykDiskHolderCalls {
  // The holder's new count, or -1 (null or empty name, no room for
  // another holder).
  int32_t (*acquire)(const char* holder);
  // The holder's new count, or -1 (null or empty name, unknown holder,
  // count already 0).
  int32_t (*release)(const char* holder);
};

// Null removes them.  The table must outlive every caller.
void vykDiskHolderInstall(const VykDiskHolderCalls* calls);

// The installed calls' answer; -1 while none are installed.
int32_t vykDiskAcquire(const char* holder);
int32_t vykDiskRelease(const char* holder);
