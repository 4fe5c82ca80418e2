// Packet capture in the pcap file format: the first read hands out the
// file header, later reads the captured packets with pcap record headers.
#include <cstring>
#include <mutex>
#include <set>

#include "net/sys/if_map.h"
#include "net/libnet_syscall.h"
#include "net/vyk_net_config.h"

using namespace vyk::net;

namespace {

// Smallest buffer length vykNetDumpCreate accepts.
constexpr int32_t kMinBuffer = 2048;
constexpr int32_t kFileHeader = 24;
// Fixed part of a device record: seconds and microseconds (8 bytes each), captured and original
// length (4 each), header length (2); a record's hdrlen may be larger.
constexpr int32_t kDeviceHeader = 26;
constexpr int32_t kRecordHeader = 16;
// kNoBlock is the only bit a caller may pass to vykNetDumpRead; kDropped is written back when the
// device reports lost packets.
constexpr int32_t kNoBlock = 0x20;
constexpr int32_t kDropped = 0x40;

std::mutex g_mutex;
// Descriptors whose file header has already been handed out, guarded by g_mutex.
std::set<int32_t> g_headerSent;

// Fields are stored in host byte order; pcap readers tell the order from the magic number.
void pcapFileHeader(uint8_t* out) {
  uint32_t magic = 0xa1b2c3d4, snap = 65535, link = 1, zone = 0, accuracy = 0;
  uint16_t major = 2, minor = 4;
  std::memcpy(out, &magic, 4);
  std::memcpy(out + 4, &major, 2);
  std::memcpy(out + 6, &minor, 2);
  std::memcpy(out + 8, &zone, 4);
  std::memcpy(out + 12, &accuracy, 4);
  std::memcpy(out + 16, &snap, 4);
  std::memcpy(out + 20, &link, 4);
}

// Device records -> pcap records in place; answers the bytes produced.
int32_t convert(uint8_t* buf, int32_t len) {
  // Output never overtakes input, as a 16-byte header replaces one of at least 26 bytes; fields
  // are copied out before the memmove because it may overwrite them. Example: hdrlen 26 and caplen
  // 60 give 76 bytes out while input advances (26 + 60 + 3) & ~3 = 88. A record that does not fit
  // ends the conversion.
  int32_t in = 0, out = 0;
  while (in + kDeviceHeader <= len) {
    uint64_t sec, usec;
    uint32_t caplen, origlen;
    uint16_t hdrlen;
    std::memcpy(&sec, buf + in, 8);
    std::memcpy(&usec, buf + in + 8, 8);
    std::memcpy(&caplen, buf + in + 16, 4);
    std::memcpy(&origlen, buf + in + 20, 4);
    std::memcpy(&hdrlen, buf + in + 24, 2);
    if (hdrlen < kDeviceHeader || caplen > static_cast<uint32_t>(len - in - hdrlen)) break;
    // Timestamps are cut to 32 bits for the pcap record.
    uint32_t s32 = static_cast<uint32_t>(sec), u32 = static_cast<uint32_t>(usec);
    uint8_t rec[kRecordHeader];
    std::memcpy(rec, &s32, 4);
    std::memcpy(rec + 4, &u32, 4);
    std::memcpy(rec + 8, &caplen, 4);
    std::memcpy(rec + 12, &origlen, 4);
    std::memmove(buf + out + kRecordHeader, buf + in + hdrlen, caplen);
    std::memcpy(buf + out, rec, kRecordHeader);
    out += kRecordHeader + static_cast<int32_t>(caplen);
    in += (hdrlen + static_cast<int32_t>(caplen) + 3) & ~3;
  }
  return out;
}

}  // namespace

int32_t vykNetDumpCreate(const char* name, int32_t bufferLength, int32_t flags) {
  if (!libnetIsInitialised()) return kNetErrNotInitialised;
  if (name == nullptr) return libnetResult(kNetErrInvalid);
  if (std::strlen(name) >= 32) return libnetResult(kNetErrNameTooLong);
  if (bufferLength < kMinBuffer || (flags != 0 && flags != 1 && flags != 2 && flags != 4))
    return libnetResult(kNetErrInvalid);
  // Flags 2 and 4 select host keys 4 and 5; 0 and 1 select key 1.
  int key = flags == 2 ? 4 : flags == 4 ? 5 : 1;
  std::string host = ifmapHostName(key);
  int32_t c = libnetSyscall([&] { return sys::captureOpen(name); });
  if (c < 0) return c;
  int32_t rc = libnetSyscall([&] { return sys::captureSetup(c, bufferLength, host.c_str()); });
  if (rc < 0) {
    // A setup failure closes the freshly opened descriptor and answers the setup error.
    libnetSyscall([&] { return sys::close(c); });
    return rc;
  }
  std::lock_guard<std::mutex> g(g_mutex);
  // A reused descriptor number starts again with a file header.
  g_headerSent.erase(c);
  return c;
}

int32_t vykNetDumpRead(int32_t descriptor, void* buffer, int32_t length, int32_t* flags) {
  if (!libnetIsInitialised()) return kNetErrNotInitialised;
  // Null flags means a blocking read.
  int32_t f = flags != nullptr ? *flags : 0;
  if ((f & ~kNoBlock) != 0 || buffer == nullptr || length < 0) return libnetResult(kNetErrInvalid);
  auto* buf = static_cast<uint8_t*>(buffer);
  {
    std::lock_guard<std::mutex> g(g_mutex);
    if (g_headerSent.count(descriptor) == 0) {
      // The first read on a descriptor needs 24 bytes; a zero-length non-blocking read surfaces an
      // abort first, while would-block is ignored.
      if (length < kFileHeader) return libnetResult(kNetErrInvalid);
      // An aborted capture answers the abort before anything else.
      int32_t rc = libnetSyscall([&] { return sys::captureRead(descriptor, buf, 0, true); });
      if (rc < 0 && rc != kNetErrWouldBlock) return rc;
      pcapFileHeader(buf);
      g_headerSent.insert(descriptor);
      return kFileHeader;
    }
  }
  int32_t n = libnetSyscall([&] { return sys::captureRead(descriptor, buf, length, (f & kNoBlock) != 0); });
  if (n < 0) return n;
  n = convert(buf, n);
  // *flags is overwritten with kDropped only when drops are reported; otherwise it keeps the
  // caller's value.
  if (flags != nullptr && sys::captureTakeDrops(descriptor) > 0) *flags = kDropped;
  return n;
}

// Forgetting the header state first makes a later capture with the same number begin with a file
// header.
int32_t vykNetDumpDestroy(int32_t descriptor) {
  if (!libnetIsInitialised()) return kNetErrNotInitialised;
  {
    std::lock_guard<std::mutex> g(g_mutex);
    g_headerSent.erase(descriptor);
  }
  return libnetSyscall([&] { return sys::close(descriptor); });
}

// flags is ignored.
int32_t vykNetDumpAbort(int32_t descriptor, int32_t flags) {
  (void)flags;
  if (!libnetIsInitialised()) return kNetErrNotInitialised;
  return libnetSyscall([&] { return sys::captureAbort(descriptor); });
}
