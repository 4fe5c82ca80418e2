/*
 * Runs the companion-device responder. A thread binds a UDP socket on kDeviceDiscoveryPort and
 * calls CompanionAppService::response in a loop; each call reads one datagram. A search line is
 * answered with the reply text the constructor prepared. A wake-up line must pass the registry
 * enable flags, the per-second failure limits and a credential check before the kernel is asked to
 * boot the main processor for the matched user. A credential is either a numeric code looked up in
 * paired registry slots, or an account id of a registered user whose sender MAC, found through
 * ARP, is among the paired MACs.
 */
#include "shell/xom_core/device_discovery.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "net/vyk_net_config.h"
#include "net/vyk_net_errors.h"
#include "ozm/wyx_core/ozm_manager/wyx_core.h"
#include "platform/vyk_kernel.h"
#include "platform/vyk_pthread.h"
#include "platform/vyk_registry.h"
#include "platform/vyk_user_service.h"

namespace {

// Both request lines are found anywhere in the datagram with strstr, and a search line is
// recognised before a wake-up line.
constexpr char kSearchLine[] = "SRCH * HTTP/1.1";
constexpr char kWakeupLine[] = "WAKEUP * HTTP/1.1";
// Header names include the colon; the value starts right after it, with no whitespace skipped.
constexpr char kClientTypeHeader[] = "client-type:";
constexpr char kAuthTypeHeader[] = "auth-type:";
constexpr char kCredentialHeader[] = "user-credential:";
// Credential buffers hold kCredentialMax + 1 bytes, so a longer value is cut to 64 characters and
// stays terminated.
constexpr size_t kCredentialMax = 64;
// A busy library (errno 16) still lets the responder run.
constexpr int32_t kNetInitBusy = vyk::net::netError(16);
// Failed wake-up attempts a sender, and all senders together, may make per second.
constexpr uint32_t kMaxFailuresPerSecond = 3;
constexpr uint32_t kMaxFailuresAllSenders = 16;

VykPthread gThread;

// The slots of kCodeKeys and kUserKeys with the same index are read together as one pairing;
// kMacKeys is searched as a set of its own.
constexpr int kPairedSlots = 16;
constexpr uint32_t kCodeKeys[kPairedSlots] = {
    0x666d2fc4, 0x857fa3f0, 0x5c23ec53, 0x12e7261d, 0x5c226e2d, 0x6cc27fa1, 0xed1a22ee, 0xaf5be124,
    0x6514256c, 0x2d27c67d, 0x3caaf2a5, 0x61e251e3, 0xa2291f27, 0x66622fc4, 0x8572a3f0, 0x5c30ec53};
constexpr uint32_t kUserKeys[kPairedSlots] = {
    0x3ca0f1a5, 0x61ec52e3, 0xa2271c27, 0x66682cc4, 0x8578a0f0, 0x5c26ef53, 0x12e4251d, 0x5c2f6d2d,
    0x6ccd7ca1, 0xed1721ee, 0xaf58e224, 0x6511266c, 0x2d20c57d, 0x3caff1a5, 0x61e152e3, 0xa2341c27};
constexpr uint32_t kMacKeys[kPairedSlots] = {
    0x43ec2fc4, 0xa0fca3f0, 0x79a2ec53, 0x3760261d, 0x79a36e2d, 0x49417fa1, 0xc89b22ee, 0x8ad4e124,
    0x4095256c, 0x08a4c67d, 0x192bf2a5, 0x446551e3, 0x87a81f27, 0x43e12fc4, 0xa0f3a3f0, 0x79afec53};

// -2 means the header is absent or empty; -1 means it is present but not recognised.
enum ClientType : int32_t {
  kClientMissing = -2,
  kClientUnknown = -1,
  kClientI = 1,
  kClientA = 2,
  kClientVc = 3,
  kClientVr = 4,
  kClientDc = 5,
  kClientDr = 6,
};
enum AuthType : int32_t { kAuthMissing = -2, kAuthUnknown = -1, kAuthAccount = 1, kAuthCode = 2 };

// The value of a header: the text after its name up to the line end.
// Null when the header is missing.
const char* headerValue(const char* text, const char* name, size_t* length) {
  // The first match anywhere in the text counts, even one inside another line.
  const char* at = std::strstr(text, name);
  if (at == nullptr) return nullptr;
  at += std::strlen(name);
  // The length runs up to the newline, so the CR of a CRLF line end is part of the value.
  const char* end = std::strchr(at, '\n');
  *length = end != nullptr ? static_cast<size_t>(end - at) : std::strlen(at);
  return at;
}

bool registryFlagOn(uint32_t key) {
  int32_t value = 0;
  return vykRegMgrGetInt(key, &value) == 0 && value != 0;
}

// A registration code: 1 to 10 decimal digits within 32 bits; the carriage
// return of a CRLF line end is allowed behind them.
bool parseCode(const char* text, uint32_t* code) {
  size_t digits = 0;
  uint64_t value = 0;
  // At most 10 digits are taken, so the value always fits in 64 bits. For example, "12345678901"
  // fails at the 11th digit, and "4294967296" is refused by the 32-bit check below.
  while (text[digits] >= '0' && text[digits] <= '9') {
    if (++digits > 10) return false;
    value = value * 10 + static_cast<uint64_t>(text[digits - 1] - '0');
  }
  if (digits == 0 || value > 0xffffffffULL) return false;
  // One CR may follow the digits, then the text must end. "123\r" gives 123, while "12a" and "123
  // " are refused.
  if (text[digits] == '\r') ++digits;
  if (text[digits] != '\0') return false;
  *code = static_cast<uint32_t>(value);
  return true;
}

bool isRegisteredUser(int32_t userId) {
  VykUserServiceRegisteredUserIdList list;
  // If the list cannot be read, no user counts as registered.
  if (vykUserServiceGetRegisteredUserIdList(&list) != 0) return false;
  for (int32_t id : list.userId)
    if (id != kVykUserIdInvalid && id == userId) return true;
  return false;
}

// The user of the first paired slot holding this code.  Empty slots (code
// 0 or unreadable) and slots without a registered user never match.
bool userOfCode(uint32_t code, int32_t* userId) {
  for (int slot = 0; slot < kPairedSlots; ++slot) {
    int32_t stored = 0;
    // An unreadable slot is skipped like an empty one.
    if (vykRegMgrGetInt(kCodeKeys[slot], &stored) != 0) continue;
    if (stored == 0 || static_cast<uint32_t>(stored) != code) continue;
    int32_t user = 0;
    // A slot whose user is no longer registered is passed over, and the search goes on to later
    // slots that may hold the same code.
    if (vykRegMgrGetInt(kUserKeys[slot], &user) != 0 || !isRegisteredUser(user)) continue;
    *userId = user;
    return true;
  }
  return false;
}

bool isPairedMac(const uint8_t mac[6]) {
  for (uint32_t key : kMacKeys) {
    uint8_t stored[6];
    // Unreadable MAC keys are skipped; a match needs all six bytes equal.
    if (vykRegMgrGetBin(key, stored, sizeof stored) == 0 && std::memcmp(stored, mac, 6) == 0)
      return true;
  }
  return false;
}


void* deviceDiscoveryServiceThread(void*) {
  // The thread keeps its own network library session for the lifetime of the socket.
  const int32_t init = vykNetInit();
  if (init != 0 && init != kNetInitBusy) {
    std::printf("[VykXomCore] DeviceDiscovery: vykNetInit: 0x%x\n", static_cast<unsigned>(init));
    return nullptr;
  }
  // Without a MAC or host name only search answers stop; wake-up requests are still handled.
  auto* service = new (std::nothrow) CompanionAppService();
  if (service == nullptr) return nullptr;
  if (!service->replyReady())
    std::printf("[VykXomCore] DeviceDiscovery: no MAC address or host name, searches are not answered\n");

  const int32_t s = vykNetSocket("DeviceDiscoveryService", VYK_NET_AF_INET, VYK_NET_SOCK_DGRAM, 0);
  if (s < 0) {
    std::printf("[VykXomCore] DeviceDiscovery: socket: 0x%x\n", static_cast<unsigned>(s));
    delete service;
    return nullptr;
  }
  // The zero-filled address binds the port on any local address.
  VykNetSockaddrIn addr = {};
  addr.sin_len = sizeof addr;
  addr.sin_family = VYK_NET_AF_INET;
  addr.sin_port = vykNetHtons(kDeviceDiscoveryPort);
  const int32_t bound = vykNetBind(s, reinterpret_cast<const VykNetSockaddr*>(&addr), sizeof addr);
  if (bound < 0) {
    std::printf("[VykXomCore] DeviceDiscovery: bind port %d: 0x%x\n", kDeviceDiscoveryPort,
                static_cast<unsigned>(bound));
    vykNetSocketClose(s);
    delete service;
    return nullptr;
  }
  service->setSocket(s);
  // The loop never ends, so the service and the socket live as long as the process.
  for (;;) {
    service->response();
    // A failing socket fails again at once: pause instead of spinning.
    if (service->receiveFailed()) vykKernelSleep(1);
  }
}

}  // namespace

// The seconds are cut to 32 bits; the limiter only compares them for equality.
uint32_t deviceDiscoveryMonotonicSeconds() {
  struct timespec ts = {};
  vykKernelClockGettime(VYK_KERNEL_CLOCK_MONOTONIC, &ts);
  return static_cast<uint32_t>(ts.tv_sec);
}

CompanionAppService::CompanionAppService(DeviceDiscoveryClock clock) : clock_(clock) {
  uint8_t mac[6] = {};
  // The constructor opens and closes a library session of its own around the MAC read.
  const int32_t init = vykNetInit();
  if (init != 0 && init != kNetInitBusy) return;
  const int32_t got = vykNetGetMacAddress(mac, 0);
  const int32_t term = vykNetTerm();
  if (got < 0 || term < 0) return;
  // Six bytes give 12 hex digits plus the terminator, which exactly fills hostId_.
  std::snprintf(hostId_, sizeof hostId_, "%02X%02X%02X%02X%02X%02X", mac[0], mac[1], mac[2], mac[3],
                mac[4], mac[5]);

  char name[sizeof hostName_] = {};
  if (vykRegMgrGetStr(vyk::regkey::kHostName, name, sizeof name) != 0) return;
  // The name goes into a header line: no control characters.
  size_t n = 0;
  // At most 64 name characters are copied, stopping at the terminator.
  for (size_t i = 0; i < sizeof name - 1 && name[i] != '\0'; ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    // Bytes from 0x80 up are kept; only C0 controls and DEL are dropped.
    if (c >= 0x20 && c != 0x7f) hostName_[n++] = name[i];
  }
  hostName_[n] = '\0';

  // The version field formats 0, 2, 2 as "00020020". The reply starts "HTTP/1.1 620 Server
  // Standby" and ends each line with a bare newline.
  std::snprintf(reply_, sizeof reply_,
                "HTTP/1.1 %s\nhost-id:%s\nhost-type:QZ7\nhost-name:%s\nhost-request-port:%d\n"
                "device-discovery-protocol-version:%02d%02d0%02d0\n",
                "620 Server Standby", hostId_, hostName_, kDeviceDiscoveryRequestPort, 0, 2, 2);
  // Set only when every earlier step succeeded; each early return leaves searches unanswered.
  replyReady_ = true;
}

int32_t CompanionAppService::getClientType(const char* text) {
  size_t length = 0;
  const char* value = headerValue(text, kClientTypeHeader, &length);
  // An empty value counts as missing.
  if (value == nullptr || length == 0) return kClientMissing;
  // One-letter types are the whole value; two-letter types its first two characters.
  if (length == 1 && value[0] == 'i') return kClientI;
  if (length == 1 && value[0] == 'a') return kClientA;
  if (length >= 2) {
    static const struct {
      const char* text;
      int32_t type;
    } kTwo[] = {{"vc", kClientVc}, {"vr", kClientVr}, {"dc", kClientDc}, {"dr", kClientDr}};
    // Only the first two characters are compared, so "vrx" is taken as type vr.
    for (const auto& t : kTwo)
      if (std::strncmp(value, t.text, 2) == 0) return t.type;
  }
  return kClientUnknown;
}

int32_t CompanionAppService::getAuthType(const char* text) {
  size_t length = 0;
  const char* value = headerValue(text, kAuthTypeHeader, &length);
  if (value == nullptr || length == 0) return kAuthMissing;
  // Only the first character decides: "C..." is an account, "R..." is a code.
  if (value[0] == 'C') return kAuthAccount;
  if (value[0] == 'R') return kAuthCode;
  return kAuthUnknown;
}

int32_t CompanionAppService::isRegisteredMAccountId(const char* credential, int32_t* found,
                                                    int32_t* userId) {
  *found = 0;
  VykUserServiceRegisteredUserIdList list;
  const int32_t rc = vykUserServiceGetRegisteredUserIdList(&list);
  if (rc != 0) return rc;
  for (int32_t id : list.userId) {
    if (id == kVykUserIdInvalid) continue;
    VykOzmOnlineId onlineId;
    // Users without an online id or account id are skipped.
    if (vykOzmManagerJaqGetOnlineIdInternal(id, &onlineId) != 0) continue;
    char account[kCredentialMax + 1] = {};
    if (vykOzmManagerJaqGetMAccountId(&onlineId, account) != 0) continue;
    // All 65 bytes are compared, so the account id and the credential must agree over the whole
    // buffer, trailing zeros included.
    if (std::memcmp(account, credential, sizeof account) == 0) {
      *found = 1;
      *userId = id;
      return 0;
    }
  }
  return 0;
}

int32_t CompanionAppService::credentialCheck(const char* text, const VykNetSockaddrIn& sender,
                                             int32_t* userId) {
  // A missing or unknown auth type is refused before the credential is read.
  const int32_t auth = getAuthType(text);
  if (auth != kAuthAccount && auth != kAuthCode) return kDeviceDiscoveryRefused;

  char credential[kCredentialMax + 1] = {};
  size_t length = 0;
  // Without the header the credential stays empty. The code path then fails in parseCode, and the
  // account path is refused below.
  if (const char* value = headerValue(text, kCredentialHeader, &length))
    std::memcpy(credential, value, length < kCredentialMax ? length : kCredentialMax);

  if (auth == kAuthCode) {
    uint32_t code = 0;
    if (!parseCode(credential, &code)) return kDeviceDiscoveryRefused;
    return userOfCode(code, userId) ? 0 : kDeviceDiscoveryRefused;
  }

  // An empty credential names no account.
  if (credential[0] == '\0') return kDeviceDiscoveryRefused;
  int32_t found = 0;
  int32_t user = kVykUserIdInvalid;
  const int32_t rc = isRegisteredMAccountId(credential, &found, &user);
  // A user-list error is returned as is; response treats any non-zero result as a failure.
  if (rc != 0) return rc;
  if (!found) return kDeviceDiscoveryRefused;
  // The account must come from a paired device.
  VykNetArpInfo arp = {};
  // The sender's address is looked up in the ARP table. A sender with no entry there is refused,
  // even with a valid account.
  arp.address = sender.sin_addr;
  if (vykNetGetArpInfo(&arp, 0) < 0 || !isPairedMac(arp.mac)) return kDeviceDiscoveryRefused;
  *userId = user;
  return 0;
}

bool CompanionAppService::senderBlocked(VykNetInAddr sender, uint32_t now) const {
  // The cap for all senders is checked first. Its count is reset only by noteFailure, when a
  // failure falls in a new second.
  if (allSecond_ == now && allFailures_ >= kMaxFailuresAllSenders) return true;
  for (const Attempts& a : attempts_)
    if (a.failures != 0 && a.sender == sender && a.second == now)
      return a.failures >= kMaxFailuresPerSecond;
  return false;
}

void CompanionAppService::noteFailure(VykNetInAddr sender, uint32_t now) {
  // The count for all senders restarts with the first failure of a new second. For example, 16
  // failures in second 7 block every sender until a failure is noted in a later second.
  if (allSecond_ != now) {
    allSecond_ = now;
    allFailures_ = 0;
  }
  ++allFailures_;
  for (Attempts& a : attempts_) {
    if (a.failures != 0 && a.sender == sender) {
      // A stale entry of this sender restarts in the current second.
      if (a.second != now) a = {sender, now, 0};
      ++a.failures;
      return;
    }
  }
  // A new sender takes the ring slot round-robin, so the 33rd distinct sender overwrites the first
  // entry written.
  attempts_[nextAttempt_] = {sender, now, 1};
  nextAttempt_ = (nextAttempt_ + 1) % kTrackedSenders;
}

int32_t CompanionAppService::response() {
  // Reset on each call, so the thread's pause reflects only this receive.
  receiveFailed_ = false;
  char buffer[kDeviceDiscoveryBufferSize] = {};
  VykNetSockaddrIn sender = {};
  VykNetSocklen senderLength = sizeof sender;
  // One byte is kept for the terminator, so received is at most 4095.
  const int32_t received =
      vykNetRecvfrom(socket_, buffer, sizeof buffer - 1, 0,
                     reinterpret_cast<VykNetSockaddr*>(&sender), &senderLength);
  if (received < 0) {
    receiveFailed_ = true;
    return received;
  }
  buffer[received] = '\0';

  if (std::strstr(buffer, kSearchLine) != nullptr) {
    // Without a reply text, searches are dropped silently.
    if (!replyReady_) return 0;
    return sendResponse(sender, reply_);
  }
  if (std::strstr(buffer, kWakeupLine) == nullptr) return 0;

  const int32_t client = getClientType(buffer);
  // Both flags must be readable and non-zero. This is checked before the limiter, so requests
  // refused here are never counted as failures.
  if (!registryFlagOn(vyk::regkey::kRemoteWakeEnable) ||
      !registryFlagOn(vyk::regkey::kRemoteWakeEnable2))
    return 0;
  if (client == kClientVr && !registryFlagOn(vyk::regkey::kRemoteWakeEnableVr)) return 0;

  const uint32_t now = clock_();
  // A blocked request is not counted as another failure and gets no credential check.
  if (senderBlocked(sender.sin_addr, now)) return 0;
  int32_t userId = kVykUserIdInvalid;
  // Only failing credential checks feed the limiter.
  if (credentialCheck(buffer, sender, &userId) != 0) {
    noteFailure(sender.sin_addr, now);
    return 0;
  }
  // vr and dr clients give the remote cause; every other type, unknown included, gives the other
  // cause.
  const uint32_t cause = client == kClientVr || client == kClientDr ? kDeviceDiscoveryCauseRemote
                                                                    : kDeviceDiscoveryCauseOther;
  // The user id travels as a 4-byte payload of the boot request, and the kernel's result is
  // returned.
  return vykKernelShutdownEx(VYK_KERNEL_SHUTDOWN_BOOT_MAIN, cause, sizeof userId, &userId);
}

int32_t sendResponse(const VykNetSockaddrIn& sender, const char* text) {
  // Each reply uses a fresh socket; the listening socket is never used for sending.
  const int32_t s = vykNetSocket("sendResponse", VYK_NET_AF_INET, VYK_NET_SOCK_DGRAM, 0);
  if (s < 0) return s;
  VykNetSockaddrIn to = {};
  to.sin_len = sizeof to;
  to.sin_family = VYK_NET_AF_INET;
  to.sin_port = sender.sin_port;
  to.sin_addr = sender.sin_addr;
  // The send result is not checked; the function returns the result of the close.
  vykNetSendto(s, text, static_cast<int32_t>(std::strlen(text)), 0,
               reinterpret_cast<const VykNetSockaddr*>(&to), sizeof to);
  return vykNetSocketClose(s);
}

int32_t vykDeviceDiscoveryInitialize() {
  // The function returns the thread creation result; failures inside the thread are only logged.
  return vykPthreadCreate(&gThread, nullptr, deviceDiscoveryServiceThread, nullptr,
                          "VykDeviceDiscoveryServiceThread");
}

// The responder goes on running; only its handle is given up.
int32_t vykDeviceDiscoveryTerminate() {
  vykPthreadDetach(gThread);
  return 0;
}
