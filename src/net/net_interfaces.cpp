// Interface information: the name table, the kernel's interface list,
// counters since the previous call, the MAC address, and the plain
// pass-through entries for network control, sysctl and bandwidth records.
#include <cstring>

#include "net/sys/if_map.h"
#include "net/libnet_syscall.h"
#include "net/net_config_internal.h"
#include "net/vyk_net_config.h"

using namespace vyk::net;

namespace {

// Counters as last returned by vykNetGetIfListOnce, per name index.
VykNetIfCounters g_baseline[kIfNameCount];

}  // namespace

namespace vyk::net {

int32_t readIfList(VykNetIfRecord** records, LibnetPool* pool) {
  *records = static_cast<VykNetIfRecord*>(
      libnet_malloc(pool, kIfListMax * static_cast<int32_t>(sizeof(VykNetIfRecord)), 0));
  if (*records == nullptr) return kNetErrNoLibMemory;
  // The lambda runs the kernel call through libnetSyscall, which gives back the record count or a
  // negative error; on success the caller owns the buffer and must free it from the same pool.
  int32_t n = libnetSyscall([&] { return sys::ifList(*records, kIfListMax); });
  if (n < 0) {
    libnet_free(pool, *records);
    *records = nullptr;
  }
  return n;
}

// Maps the name index to its daemon name and scans a fresh kernel list for it. The result is 0 on
// a match, kNetErrNoEvent when no record has that name, and kNetErrInvalid when the index has no
// name. A null out only tests whether the interface exists.
int32_t findInterface(int32_t nameIndex, VykNetIfRecord* out) {
  const char* want = ifmapDaemonName(nameIndex);
  if (want == nullptr) return kNetErrInvalid;
  VykNetIfRecord* list;
  int32_t n = readIfList(&list);
  if (n < 0) return n;
  int32_t rc = kNetErrNoEvent;
  for (int32_t i = 0; i < n; ++i)
    if (std::strncmp(list[i].name, want, sizeof(list[i].name)) == 0) {
      if (out != nullptr) *out = list[i];
      rc = 0;
      break;
    }
  // The list is freed whether or not a match was found.
  libnet_free(libnetMainPool(), list);
  return rc;
}

}  // namespace vyk::net

// Takes no lock and needs no initialisation. An unknown index sets errno to 22 and returns an
// empty string, never null.
const char* vykNetGetIfName(int32_t nameIndex) {
  const char* name = ifmapDaemonName(nameIndex);
  if (name == nullptr) {
    libnetSetErrno(22);
    return "";
  }
  return name;
}

int32_t vykNetGetNameToIndex(int32_t nameIndex) {
  if (!libnetIsInitialised()) return kNetErrNotInitialised;
  if (nameIndex < 0 || nameIndex >= kIfNameCount) return libnetResult(kNetErrInvalid);
  libnetLockEnter();
  VykNetIfRecord rec;
  int32_t rc = findInterface(nameIndex, &rec);
  // On success the kernel's interface index replaces the 0 from findInterface; failures pass
  // through unchanged.
  if (rc == 0) rc = static_cast<int32_t>(rec.index);
  return libnetResult(libnetLockLeave(rc));
}

int32_t vykNetGetMacAddress(uint8_t* mac, int32_t flags) {
  if (!libnetIsInitialised()) return kNetErrNotInitialised;
  if (mac == nullptr || flags != 0) return libnetResult(kNetErrInvalid);
  libnetLockEnter();
  VykNetIfRecord rec;
  // Only the interface at name index 1 is consulted, and exactly 6 bytes are copied.
  int32_t rc = findInterface(1, &rec);
  if (rc == 0) std::memcpy(mac, rec.mac, 6);
  return libnetResult(libnetLockLeave(rc));
}

int32_t vykNetGetIfList(int32_t nameIndex, VykNetIfRecord* records, int32_t count) {
  if (!libnetIsInitialised()) return kNetErrNotInitialised;
  // -1 copies the kernel list itself, truncated to count. With 5 kernel records and count 3, 3
  // records are copied and 3 is returned. Count 0 with null records returns 0, not the total.
  if (nameIndex == -1) {
    if (count < 0 || (records == nullptr && count > 0)) return libnetResult(kNetErrInvalid);
    libnetLockEnter();
    VykNetIfRecord* list;
    int32_t n = readIfList(&list);
    if (n >= 0) {
      if (n > count) n = count;
      if (n > 0) std::memcpy(records, list, static_cast<size_t>(n) * sizeof(VykNetIfRecord));
      libnet_free(libnetMainPool(), list);
    }
    return libnetResult(libnetLockLeave(n));
  }
  if (nameIndex < 0 || nameIndex >= kIfNameCount) return libnetResult(kNetErrInvalid);
  // A single name accepts exactly two shapes: no buffer with count 0 (existence test) or one
  // buffer with count 1.
  bool none = records == nullptr && count == 0, one = records != nullptr && count == 1;
  if (!none && !one) return libnetResult(kNetErrInvalid);
  libnetLockEnter();
  int32_t rc = findInterface(nameIndex, records);
  // A missing interface is not an error here; the result is how many records were written, 0 or 1.
  if (rc == kNetErrNoEvent) rc = 0;
  else if (rc == 0) rc = 1;
  return libnetResult(libnetLockLeave(rc));
}

int32_t vykNetGetIfListOnce(int32_t nameIndex, VykNetIfCounters* counters, int32_t count) {
  if (!libnetIsInitialised()) return kNetErrNotInitialised;
  if (nameIndex < 0 || nameIndex >= kIfNameCount || counters == nullptr || count != 1)
    return libnetResult(kNetErrInvalid);
  libnetLockEnter();
  VykNetIfRecord rec;
  int32_t rc = findInterface(nameIndex, &rec);
  if (rc == 0) {
    // g_baseline starts zeroed, so the first call reports the full counters. A reset status clears
    // the baseline, so raw values are reported again. If a counter was 100 last time and is 150
    // now, 50 is returned and 150 becomes the baseline. The baseline changes only when the
    // interface is found.
    VykNetIfCounters* base = &g_baseline[nameIndex];
    if (rec.status & VYK_NET_IFSTATUS_RESET) std::memset(base, 0, sizeof(*base));
    for (int i = 0; i < 16; ++i) {
      counters->counters[i] = rec.counters[i] - base->counters[i];
      base->counters[i] = rec.counters[i];
    }
    counters->extraCounter = rec.extraCounter - base->extraCounter;
    base->extraCounter = rec.extraCounter;
  }
  return libnetResult(libnetLockLeave(rc));
}

int32_t vykNetGetIfnameNumList(int32_t* indices, int32_t count, int32_t which) {
  if (!libnetIsInitialised()) return kNetErrNotInitialised;
  if (indices == nullptr || count < 0 || (which != 0 && which != 1)) return libnetResult(kNetErrInvalid);
  libnetLockEnter();
  VykNetIfRecord* list;
  int32_t n = readIfList(&list);
  if (n < 0) return libnetResult(libnetLockLeave(n));
  // which 1 tries keys 0..9 and which 0 tries keys 1..8. Output follows kernel list order, and
  // each record adds at most its first matching key until count is filled.
  int32_t first = which == 1 ? 0 : 1, last = which == 1 ? 9 : 8, listed = 0;
  for (int32_t i = 0; i < n && listed < count; ++i)
    for (int32_t key = first; key <= last; ++key)
      if (std::strncmp(list[i].name, ifmapDaemonName(key), sizeof(list[i].name)) == 0) {
        indices[listed++] = key;
        break;
      }
  libnet_free(libnetMainPool(), list);
  return libnetLockLeave(listed);
}

int32_t vykNetControl(int32_t nameIndex, int32_t kernelIndex, int32_t request, void* buffer,
                      int32_t length) {
  if (!libnetIsInitialised()) return kNetErrNotInitialised;
  int32_t index = kernelIndex;
  // With -1 the caller gives the kernel index directly, and it must be non-negative. Otherwise
  // kernelIndex must be 0 and the name index is resolved. That resolution takes and leaves the
  // lock itself and has already passed any error through libnetResult.
  if (nameIndex == -1) {
    if (kernelIndex < 0) return libnetResult(kNetErrInvalid);
  } else {
    if (kernelIndex != 0) return libnetResult(kNetErrInvalid);
    index = vykNetGetNameToIndex(nameIndex);
    if (index < 0) return index;
  }
  return libnetSyscall([&] { return sys::netControl(index, request, buffer, length); });
}

// Pure pass-through with no initialisation check and no lock.
int32_t vykNetSysctl(const int32_t* name, uint32_t nameLength, void* oldp, size_t* oldLength,
                     const void* newp, size_t newLength) {
  return libnetSyscall([&] { return sys::sysctl(name, nameLength, oldp, oldLength, newp, newLength); });
}

// ---------------------------------------------------------------------------
// Bandwidth control.

namespace {

// Kernel index -1 addresses the global settings, and the caller fixes the record length.
int32_t globalRecord(int32_t request, void* record, int32_t length, int32_t flags) {
  if (!libnetIsInitialised()) return kNetErrNotInitialised;
  if (record == nullptr || flags != 0) return libnetResult(kNetErrInvalid);
  return libnetSyscall([&] { return sys::netControl(-1, request, record, length); });
}

int32_t interfaceRecord(int32_t nameIndex, int32_t request, void* record, int32_t flags) {
  if (!libnetIsInitialised()) return kNetErrNotInitialised;
  if (record == nullptr || flags != 0) return libnetResult(kNetErrInvalid);
  int32_t index = vykNetGetNameToIndex(nameIndex);
  // Any resolution failure, including an unknown interface, is reported as kNetErrInvalid;
  // interface records are always 32 bytes.
  if (index < 0) return libnetResult(kNetErrInvalid);
  return libnetSyscall([&] { return sys::netControl(index, request, record, 32); });
}

}  // namespace

// Policy records are 160 bytes; default-parameter records below are 32.
int32_t vykNetBandwidthControlSetPolicy(void* record, int32_t flags) {
  return globalRecord(VYK_NET_CTL_BW_SET_POLICY, record, 160, flags);
}
int32_t vykNetBandwidthControlGetPolicy(void* record, int32_t flags) {
  return globalRecord(VYK_NET_CTL_BW_GET_POLICY, record, 160, flags);
}
int32_t vykNetBandwidthControlSetDefaultParam(void* record, int32_t flags) {
  return globalRecord(VYK_NET_CTL_BW_SET_DEFAULT, record, 32, flags);
}
int32_t vykNetBandwidthControlGetDefaultParam(void* record, int32_t flags) {
  return globalRecord(VYK_NET_CTL_BW_GET_DEFAULT, record, 32, flags);
}
int32_t vykNetBandwidthControlSetIfParam(int32_t nameIndex, void* record, int32_t flags) {
  return interfaceRecord(nameIndex, VYK_NET_CTL_BW_SET_IF, record, flags);
}
int32_t vykNetBandwidthControlGetIfParam(int32_t nameIndex, void* record, int32_t flags) {
  return interfaceRecord(nameIndex, VYK_NET_CTL_BW_GET_IF, record, flags);
}
