// Start and stop of the PPPoE client.  Start and stop run on the caller's
// thread; the worker only sees the record once it is complete.
#include <cstring>
#include <mutex>

#include "net/sys/if_map.h"
#include "net/pppoe_internal.h"
#include "net/vyk_net_pppoe.h"
#include "platform/pppoe_engine.h"

namespace vyk::net {
namespace {

// The one client record. Start fills every field before the worker thread is created, and stop
// joins the worker before wiping it, so the worker never sees a half-written record.
PppoeClient gClient;
// Set only after every start step has succeeded. It is read and written only under gEntryLock, so
// a start and a stop never overlap.
bool gStarted = false;
std::mutex gEntryLock;  // start against stop

// Clears only the password. It writes through a volatile pointer so the stores are kept even
// though the record is not read again; the user name and other settings stay as they were.
void wipeSettings(VykNetPppoeSettings* s) {
  volatile char* p = s->password;
  for (size_t i = 0; i < sizeof(s->password); ++i) p[i] = 0;
}

int32_t configure(PppoeClient& c) {
  namespace pf = vyk::platform;
  if (pf::pppoeEngineSetEther(ifmapHostName(c.etherIf).c_str()) != 0) return VYK_NET_PPPOE_ERROR_PARAMS;
  // An MTU outside 1..1491 is never passed on, so the engine keeps its own value. For example, mtu
  // 0 or 1500 skips the call, while 1400 is set.
  if (c.settings.mtu >= 1 && c.settings.mtu <= 1491 && pf::pppoeEngineSetMtu(c.settings.mtu) != 0)
    return VYK_NET_PPPOE_ERROR_PARAMS;
  // The bound is one less than the buffer, matching the terminator that start forces into the last
  // byte, so the length never runs past the copied settings.
  size_t nameLength = strnlen(c.settings.userName, sizeof(c.settings.userName) - 1);
  size_t secretLength = strnlen(c.settings.password, sizeof(c.settings.password) - 1);
  // Only what is not empty is configured; the zero is not part of the value.
  if (pf::pppoeEngineSetAuth(nameLength != 0 ? c.settings.userName : nullptr, nameLength,
                             secretLength != 0 ? c.settings.password : nullptr, secretLength) != 0)
    return VYK_NET_PPPOE_ERROR_AUTH;
  // Unless the caller brings its own name servers, the engine is asked for peer DNS. The worker
  // reads these back later through pppoeEngineGetDns.
  if (!(c.settings.flags & VYK_NET_PPPOE_OWN_DNS) && pf::pppoeEngineSetDnsQuery(3) != 0)
    return VYK_NET_PPPOE_ERROR_DNS_QUERY;
  return 0;
}

}  // namespace
}  // namespace vyk::net

using namespace vyk::net;

int32_t vykNetPppoeStart(int32_t etherIf, int32_t pppoeIf, VykNetPppoeCallback callback, void* arg,
                         int32_t stackSize, int32_t priority, const VykNetPppoeSettings* settings) {
  std::lock_guard<std::mutex> g(gEntryLock);
  // A second start is refused before its parameters are looked at, so the running client's record
  // is never touched.
  if (gStarted) return VYK_NET_PPPOE_ERROR_ALREADY_STARTED;
  if (settings == nullptr || callback == nullptr) return VYK_NET_PPPOE_ERROR_PARAMS;
  PppoeClient& c = gClient;
  c.etherIf = etherIf;
  c.pppoeIf = pppoeIf;
  c.callback = callback;
  c.arg = arg;
  // The settings are copied and then forcibly terminated, so a caller's unterminated name or
  // password cannot make strnlen or the engine read past the buffers.
  c.settings = *settings;
  c.settings.userName[sizeof(c.settings.userName) - 1] = 0;
  c.settings.password[sizeof(c.settings.password) - 1] = 0;
  // Clears any stop request left over from an earlier run; otherwise a new worker would return at
  // its first stop check.
  c.flags = 0;
  c.socket = vykNetSocket("VykNetPppoe", VYK_NET_AF_INET, VYK_NET_SOCK_DGRAM, 0);
  int32_t rc = 0;
  if (c.socket < 0) {
    rc = VYK_NET_PPPOE_ERROR_SOCKET;
  } else if (vyk::platform::pppoeEngineCreate(ifmapHostName(pppoeIf).c_str()) != 0) {
    rc = VYK_NET_PPPOE_ERROR_CREATE_IF;
  } else {
    rc = configure(c);
    if (rc == 0) {
      // The thread record lives inside gClient, so it stays valid for as long as the worker runs.
      c.thread = VykNetThreadRecord{};
      c.thread.entry = pppoe_thread;
      c.thread.arg = &c;
      c.thread.settings[0] = priority;
      c.thread.settings[1] = stackSize;
      rc = vykNetThreadCreate(&c.threadId, &c.thread, "VykNetPppoe");
    }
    // Any failure after the engine interface was created destroys it again. The socket is closed
    // just below.
    if (rc != 0) vyk::platform::pppoeEngineDestroy();
  }
  if (rc != 0) {
    if (c.socket >= 0) vykNetSocketClose(c.socket);
    wipeSettings(&c.settings);
    return rc;
  }
  gStarted = true;
  return 0;
}

int32_t vykNetPppoeStop(int32_t) {
  std::lock_guard<std::mutex> g(gEntryLock);
  if (!gStarted) return VYK_NET_PPPOE_ERROR_NOT_STARTED;
  PppoeClient& c = gClient;
  // Order matters: the flag makes the worker's polling loops return within about a second, and the
  // join waits for its cleanup and DOWN notification. Only after that are the engine, socket and
  // password released.
  c.flags.fetch_or(kPppoeStopRequested);
  vykNetThreadJoin(c.threadId);
  vyk::platform::pppoeEngineDestroy();
  vykNetSocketClose(c.socket);
  wipeSettings(&c.settings);
  gStarted = false;
  return 0;
}
