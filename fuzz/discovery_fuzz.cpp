// Companion-device datagrams on loopback, served by the responder's own
// receive entry: search requests, wake-up requests with their client,
// authentication and credential fields, registration codes checked against
// a registry that allows remote wake-up.  The input is the datagram; each
// one comes from the next of many loopback senders, so the per-sender
// failure limit does not hide the credential check.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "platform/data_root.h"
#include "platform/vyk_registry.h"
#include "platform/vyk_user_service.h"
#include "regwriter/registry_encoder.h"
#include "shell/xom_core/device_discovery.h"

namespace {

// Remote wake-up on, one user with a paired registration code.
constexpr char kRegistry[] = R"(
0x51e6241d string:65 VykConsole
0x1fa56e2d int 1
0xecd1e024 int 1
0x6c457da1 int 1
0x2a447ca1 int 0x10000001
0x666d2fc4 int 11111111
0x3ca0f1a5 int 0x10000001
)";

constexpr int kSenders = 200;
CompanionAppService* gService;
int gSenders[kSenders];
uint16_t gPort;
unsigned gNext;
std::string gBoots;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vyk::fuzz::useTempRoot();
  setenv("VYK_NET_IFMAP", "eth0=lo", 1);
  setenv("VYK_COPROC_BOOT_RETURNS", "1", 1);
  vyk::regwriter::Description d;
  std::string file, error;
  if (vyk::regwriter::parseDescription(kRegistry, &d, &error) != 0 ||
      vyk::regwriter::encodeRegistry(d, true, &file, &error) != 0 ||
      vyk::regwriter::writeRegistryFile(vyk::platform::hostPath(vyk::regfile::kPath), file, &error) != 0)
    std::abort();
  vykRegMgrModuleStart();
  if (vykUserServiceInitialize() != 0) std::abort();
  gService = new CompanionAppService;
  if (vykNetInit() != 0) std::abort();
  const int32_t s = vykNetSocket("DeviceDiscoveryService", VYK_NET_AF_INET, VYK_NET_SOCK_DGRAM, 0);
  VykNetSockaddrIn a = {};
  a.sin_len = sizeof a;
  a.sin_family = VYK_NET_AF_INET;
  a.sin_addr = htonl(INADDR_LOOPBACK);
  VykNetSocklen len = sizeof a;
  if (s < 0 || vykNetBind(s, reinterpret_cast<VykNetSockaddr*>(&a), sizeof a) != 0 ||
      vykNetGetsockname(s, reinterpret_cast<VykNetSockaddr*>(&a), &len) != 0)
    std::abort();
  gPort = a.sin_port;
  gService->setSocket(s);
  for (int i = 0; i < kSenders; ++i) {
    gSenders[i] = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in src = {};
    src.sin_family = AF_INET;
    src.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 2 + static_cast<uint32_t>(i));
    if (gSenders[i] < 0 || bind(gSenders[i], reinterpret_cast<sockaddr*>(&src), sizeof src) != 0) std::abort();
  }
  gBoots = vyk::platform::hostPath("/coproc/boot_requests");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size >= kDeviceDiscoveryBufferSize) return 0;
  const int fd = gSenders[gNext++ % kSenders];
  sockaddr_in dst = {};
  dst.sin_family = AF_INET;
  dst.sin_port = gPort;
  dst.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (sendto(fd, data, size, 0, reinterpret_cast<sockaddr*>(&dst), sizeof dst) != static_cast<ssize_t>(size))
    std::abort();
  gService->response();
  // Replies are not read: drop them so the senders' buffers never fill.
  char reply[kDeviceDiscoveryBufferSize];
  while (recv(fd, reply, sizeof reply, MSG_DONTWAIT) > 0) {
  }
  // Accepted wake-ups are recorded; keep the record small.
  if (gNext % 1024 == 0) {
    if (FILE* f = std::fopen(gBoots.c_str(), "w")) std::fclose(f);
  }
  return 0;
}
