// Socket entries: each is one kernel call through the system-call wrapper.
#include "net/libnet_syscall.h"
#include "net/vyk_net.h"

using namespace vyk::net;

namespace {

// Every send entry ORs these bits into the caller's flags, so a caller can add flags but never
// drop them; receive entries only get the mark bit.
constexpr int32_t kSendFlags = VYK_NET_MSG_NOSIGNAL | VYK_NET_MSG_KERNEL_MARK;
constexpr int32_t kRecvFlags = VYK_NET_MSG_KERNEL_MARK;

}  // namespace

// Like every entry below, the call runs inside libnetSyscall: before initialisation it answers
// kNetErrNotInitialised without calling the kernel, a result of -4 repeats the call, and any other
// negative result is mapped to the library's codes.
int32_t vykNetSocket(const char* name, int32_t family, int32_t type, int32_t protocol) {
  return libnetSyscall([&] { return sys::socketNamed(name, family, type, protocol); });
}

int32_t vykNetBind(int32_t s, const VykNetSockaddr* addr, VykNetSocklen addrlen) {
  return libnetSyscall([&] { return sys::bind(s, addr, addrlen); });
}

int32_t vykNetListen(int32_t s, int32_t backlog) {
  return libnetSyscall([&] { return sys::listen(s, backlog); });
}

int32_t vykNetAccept(int32_t s, VykNetSockaddr* addr, VykNetSocklen* addrlen) {
  return libnetSyscall([&] { return sys::accept(s, addr, addrlen); });
}

int32_t vykNetConnect(int32_t s, const VykNetSockaddr* addr, VykNetSocklen addrlen) {
  return libnetSyscall([&] { return sys::connect(s, addr, addrlen); });
}

// Send is sendto with no address, so on a connected socket both entries reach the same kernel call
// with the same forced flags.
int32_t vykNetSend(int32_t s, const void* buf, int32_t len, int32_t flags) {
  return libnetSyscall([&] { return sys::sendto(s, buf, len, flags | kSendFlags, nullptr, 0); });
}

int32_t vykNetSendto(int32_t s, const void* buf, int32_t len, int32_t flags,
                     const VykNetSockaddr* addr, VykNetSocklen addrlen) {
  return libnetSyscall([&] { return sys::sendto(s, buf, len, flags | kSendFlags, addr, addrlen); });
}

int32_t vykNetSendmsg(int32_t s, const VykNetMsghdr* msg, int32_t flags) {
  return libnetSyscall([&] { return sys::sendmsg(s, msg, flags | kSendFlags); });
}

// Recv is recvfrom with null address outputs, taking the same forced receive flags as Recvfrom and
// Recvmsg.
int32_t vykNetRecv(int32_t s, void* buf, int32_t len, int32_t flags) {
  return libnetSyscall([&] { return sys::recvfrom(s, buf, len, flags | kRecvFlags, nullptr, nullptr); });
}

int32_t vykNetRecvfrom(int32_t s, void* buf, int32_t len, int32_t flags, VykNetSockaddr* addr,
                       VykNetSocklen* addrlen) {
  return libnetSyscall([&] { return sys::recvfrom(s, buf, len, flags | kRecvFlags, addr, addrlen); });
}

int32_t vykNetRecvmsg(int32_t s, VykNetMsghdr* msg, int32_t flags) {
  return libnetSyscall([&] { return sys::recvmsg(s, msg, flags | kRecvFlags); });
}

int32_t vykNetShutdown(int32_t s, int32_t how) {
  return libnetSyscall([&] { return sys::shutdown(s, how); });
}

int32_t vykNetSetsockopt(int32_t s, int32_t level, int32_t option, const void* value,
                         VykNetSocklen len) {
  return libnetSyscall([&] { return sys::setsockopt(s, level, option, value, len); });
}

int32_t vykNetGetsockopt(int32_t s, int32_t level, int32_t option, void* value,
                         VykNetSocklen* len) {
  return libnetSyscall([&] { return sys::getsockopt(s, level, option, value, len); });
}

int32_t vykNetGetsockname(int32_t s, VykNetSockaddr* addr, VykNetSocklen* addrlen) {
  return libnetSyscall([&] { return sys::getsockname(s, addr, addrlen); });
}

int32_t vykNetGetpeername(int32_t s, VykNetSockaddr* addr, VykNetSocklen* addrlen) {
  return libnetSyscall([&] { return sys::getpeername(s, addr, addrlen); });
}

int32_t vykNetIoctl(int32_t s, uint32_t request, void* arg) {
  return libnetSyscall([&] { return sys::ioctl(s, request, arg); });
}

int32_t vykNetSocketClose(int32_t s) {
  return libnetSyscall([&] { return sys::close(s); });
}

int32_t vykNetSocketAbort(int32_t s, int32_t flags) {
  return libnetSyscall([&] { return sys::abort(s, flags); });
}

// Flag bit 0x10000 is refused before the initialisation check and before any kernel call; no other
// flag bit is passed on to the kernel.
int32_t vykNetGetSockInfo(int32_t s, VykNetSockInfo* info, int32_t count, int32_t flags) {
  if (flags & 0x10000) return libnetResult(kNetErrInvalid);
  return libnetSyscall([&] { return sys::sockInfo(s, info, count); });
}

// Swaps the two bytes on every host: 0x1234 becomes 0x3412, and swapping twice restores the value,
// which is why Ntohs simply calls it.
uint16_t vykNetHtons(uint16_t v) { return static_cast<uint16_t>((v << 8) | (v >> 8)); }
uint16_t vykNetNtohs(uint16_t v) { return vykNetHtons(v); }
// Reverses the four bytes: for 0x11223344 the terms give 0x11, 0x2200, 0x330000 and 0x44000000, so
// 0x44332211.
uint32_t vykNetHtonl(uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xff00u) | ((v << 8) & 0xff0000u) | (v << 24);
}
uint32_t vykNetNtohl(uint32_t v) { return vykNetHtonl(v); }
// Byte-swaps each 32-bit half and exchanges the halves, so the low word's reversed bytes end up in
// the high word.
uint64_t vykNetHtonll(uint64_t v) {
  return (static_cast<uint64_t>(vykNetHtonl(static_cast<uint32_t>(v))) << 32) |
         vykNetHtonl(static_cast<uint32_t>(v >> 32));
}
uint64_t vykNetNtohll(uint64_t v) { return vykNetHtonll(v); }
