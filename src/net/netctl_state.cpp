// Connection control: entries, the per-family state-machine threads with
// their table of state handlers, the waits and the interface-event
// callback, and the registered callbacks.
#include <cstdio>
#include <cstring>

#include "net/control_callbacks.h"
#include "net/libnet_internal.h"
#include "net/netctl_internal.h"
#include "net/vyk_net_config.h"
#include "platform/vyk_registry.h"

// Guards the flags, setting and scan state shared between callers and the state threads. It is
// created by vykNetCtlInitJaq and used by the scan code's Lock.
VykPthreadMutex g_netCtlIntMutex = nullptr;

namespace {

// Length of the single wait step in a no-wait pass of _vyk_net_ctl_wait_event, 100 ms.
constexpr uint32_t kWaitStepUs = 100 * 1000;
// Reconnect pacing: once six reconnects each come within 1 s of the one before, every further
// quick one sleeps 1 s first.
constexpr uint64_t kQuickReconnectUs = 1000 * 1000;
constexpr uint32_t kQuickReconnectLimit = 6;

constexpr uint64_t kIfError = VYK_NET_IFEVENT_ERROR;
constexpr uint64_t kIfUp = VYK_NET_IFEVENT_UP;
constexpr uint64_t kIfDown = VYK_NET_IFEVENT_DOWN;
constexpr uint64_t kIfUpDown = kIfError | kIfUp | kIfDown;
// Low event bits of the wired interface, read as a link change; the two wireless bit groups below
// are read as association loss and deauthentication.
constexpr uint64_t kEtherLinkBits = 0x0F;
constexpr uint64_t kWlanAssocLost = 0x01;
constexpr uint64_t kWlanDeauth = 0x02 | 0x08;

// 1 between a successful init and term; read without a lock by every entry.
uint8_t inited = 0;
VykPthreadMutex gCallbackMutex = nullptr;
// Indexed by the context's family. Registration only ever adds to slot 0, the IPv4 table.
VykNetControlCallbackTable gCallbacks[2];  // IPv4, IPv6
// Never reset, so the network-error banner prints once per process.
bool gErrorPrinted = false;
VykNetCtlContext inetInfo;
VykNetCtlContext inet6Info;

// Processes using the library; nothing in this system registers one.
struct AppProcess {
  int32_t pid;
  uint8_t connected;
};
constexpr int kAppProcesses = 8;
AppProcess appProcessInfo[kAppProcesses];
int32_t gFrozenPid = -1;  // guarded by "VykNetCtlInt"

// A failure is only printed; callers go on as if the clean-up had succeeded.
void cleanUpAllInterfaces() {
  const int32_t rc = vykNetConfigCleanUpAllInterfaces();
  if (rc < 0) {
    std::printf("%s: vykNetConfigCleanUpAllInterfaces() failed. ret = 0x%x\n", "_vyk_net_ctl_unfreeze_libnetctl",
                static_cast<unsigned>(rc));
  }
}

int32_t netFlag() {
  int32_t flag = 0;
  _vyk_net_ctl_get_net_flag_registry(&flag);
  return flag;
}

// Runs under the callback mutex, and if that lock fails no callback runs. The error passed is
// scanResult for scan-done, ctx->error for error events and 0 otherwise. The address banner prints
// only on entering IPOBTAINED through IP_OBTAINED with a known address.
void call_callbacks(VykNetCtlContext* ctx, int32_t prev, int32_t next, int32_t event) {
  if (vykNcPthreadMutexLock(&gCallbackMutex) != 0) return;
  if (event == VYK_NET_CTL_EVENT_ERROR && !gErrorPrinted) {
    std::printf("\n*** network error happened: 0x%x ***\n", static_cast<unsigned>(ctx->error));
    std::fflush(stdout);
    gErrorPrinted = true;
  }
  if (next == VYK_NET_CTL_STATE_IPOBTAINED && event == VYK_NET_CTL_EVENT_IP_OBTAINED &&
      ctx->addressText[0] != '\0') {
    std::printf("\n*** network ready. myaddr: %s ***\n", ctx->addressText);
    std::fflush(stdout);
  }
  int32_t error = 0;
  if (event == VYK_NET_CTL_EVENT_SCAN_DONE) error = ctx->scanResult;
  if (event == VYK_NET_CTL_EVENT_ERROR) error = ctx->error;
  _vyk_net_control_callback_call(gCallbacks[ctx->family], prev, next, event, error);
  vykNcPthreadMutexUnlock(&gCallbackMutex);
}

// A requested scan: its result reaches the callbacks as event 0 in the
// current state.
void runScan(VykNetCtlContext* ctx) {
  // Reached both after a state handler and from inside _vyk_net_ctl_wait_event, so a scan can run
  // while any state waits.
  ctx->scanResult = _vyk_net_ctl_scan(ctx);
  call_callbacks(ctx, ctx->state, ctx->state, VYK_NET_CTL_EVENT_SCAN_DONE);
}

void setIdle(VykNetCtlContext* ctx) {
  vykNcPthreadMutexLock(&g_netCtlIntMutex);
  netCtlFlagsSet(ctx, kNetCtlFlagIdle);
  vykNcPthreadMutexUnlock(&g_netCtlIntMutex);
}

// Steps run in this order: leave reconnection mode, stop the submodules, disconnect, then mark the
// library idle so connect requests are accepted. interface -1 means none is chosen.
void teardown(VykNetCtlContext* ctx) {
  netCtlFlagsClear(ctx, kNetCtlFlagReconnecting);
  _vyk_net_ctl_stop_all_submodules(ctx);
  _vyk_net_ctl_disconnect(ctx);
  setIdle(ctx);
  ctx->interface = -1;
}

// Link lost while the interface stays up: the reconnection keeps it.
void linkLost(VykNetCtlContext* ctx, int32_t code) {
  // The address flag and the interface are left as they are, so connecting can return straight to
  // IPOBTAINED when the address is still held.
  ctx->savedError = code;
  netCtlFlagsSet(ctx, kNetCtlFlagReconnecting);
  _vyk_net_ctl_disconnect(ctx);
}

// A next of -1 keeps the current state, and the thread calls no callbacks for it.
struct Transition {
  int32_t next;  // -1: none
  int32_t event;
};

Transition disconnected(VykNetCtlContext* ctx, int32_t) {
  // The setting is the thread's only while the library is idle: a connect
  // request takes the idle flag under this lock before it writes the next.
  vykNcPthreadMutexLock(&g_netCtlIntMutex);
  if ((netCtlFlags(ctx) & kNetCtlFlagIdle) && ctx->setting.device == 1 && ctx->setting.method == 1) {
    std::memset(ctx->setting.ssid, 0, sizeof(ctx->setting.ssid));
    ctx->setting.security = 0;
  }
  vykNcPthreadMutexUnlock(&g_netCtlIntMutex);
  // A kind-1 record with a zero timeout makes the event callback discard every pending up and down
  // event, plus the wired link bits, so stale interface events do not reach the next wait.
  VykNetCtlWaitRecord discard = {1, 0, ctx, 0, 0, -1};
  _vyk_net_ctl_wait_if_event(&discard, 0);
  // Every bit but error and obtained is cleared, so requests made before this point are dropped.
  vykNcClearEventFlag(ctx->eventFlagId, ~(kNetCtlBitError | kNetCtlBitObtained));
  netCtlFlagsClear(ctx, kNetCtlFlagAddress | kNetCtlFlagReconnecting | kNetCtlFlagApClash);
  ctx->error = 0;
  ctx->savedError = 0;
  const uint64_t mask = kNetCtlBitConnect | kNetCtlBitDisconnect | kNetCtlBitScan | kNetCtlBitQuit;
  // With the net flag on and retry mode set, the wait is a single 100 ms step, and a result of 0
  // then leads to a reconnect.
  const bool retry = ctx->netFlagCache != 0 && (netCtlFlags(ctx) & kNetCtlFlagRetry);
  uint64_t bits = _vyk_net_ctl_wait_event(ctx, mask, retry);
  if (bits & kNetCtlBitQuit) return {-1, 0};
  if (bits & kNetCtlBitDisconnect) {
    vykNcPthreadMutexLock(&g_netCtlIntMutex);
    netCtlFlagsClear(ctx, kNetCtlFlagRetry);
    netCtlFlagsSet(ctx, kNetCtlFlagIdle);
    vykNcPthreadMutexUnlock(&g_netCtlIntMutex);
    return {VYK_NET_CTL_STATE_DISCONNECTED, VYK_NET_CTL_EVENT_DISCONNECTED};
  }
  if (bits & kNetCtlBitConnect) return {VYK_NET_CTL_STATE_CONNECTING, VYK_NET_CTL_EVENT_CONNECT_REQ};
  // Example of the pacing: attempts 100 ms apart raise reconnectCount 1, 2 and so on, the sixth
  // sleeps 1 s, and the count stays at 6 or more, so each later quick attempt sleeps too. A gap of
  // 1 s or more resets it to 0.
  if (bits == 0 && ctx->netFlagCache != 0 && (netCtlFlags(ctx) & kNetCtlFlagRetry)) {
    uint64_t now = vykNcGetSystemTimeWide();
    if (now - ctx->lastReconnect < kQuickReconnectUs) {
      if (++ctx->reconnectCount >= kQuickReconnectLimit) {
        vykNetUsleep(1000 * 1000);
        now = vykNcGetSystemTimeWide();
      }
    } else {
      ctx->reconnectCount = 0;
    }
    ctx->lastReconnect = now;
    return {VYK_NET_CTL_STATE_CONNECTING, VYK_NET_CTL_EVENT_RECONNECT};
  }
  // Nothing relevant arrived, so the thread stays disconnected and waits again.
  return {-1, 0};
}

// A disconnect request ends in DISCONNECTED with no error recorded. Any other code is stored in
// ctx->error and reported as an ERROR event. Both paths tear down first.
Transition failTo0(VykNetCtlContext* ctx, int32_t code) {
  if (code == VYK_NET_CTL_ERROR_DISCONNECT_REQ) {
    teardown(ctx);
    return {VYK_NET_CTL_STATE_DISCONNECTED, VYK_NET_CTL_EVENT_DISCONNECTED};
  }
  ctx->error = code;
  teardown(ctx);
  return {VYK_NET_CTL_STATE_DISCONNECTED, VYK_NET_CTL_EVENT_ERROR};
}

Transition connecting(VykNetCtlContext* ctx, int32_t) {
  // An AOSS profile is chosen only on a fresh connect; a reconnection keeps the profile already in
  // use.
  if (ctx->setting.device == 1 && ctx->setting.method == 1 && !(netCtlFlags(ctx) & kNetCtlFlagReconnecting)) {
    const int32_t chosen = _vyk_net_ctl_choose_aoss(ctx);
    if (chosen != 0) return failTo0(ctx, chosen);
  }
  int32_t rc = _vyk_net_ctl_connect(ctx);
  if (rc != 0) {
    if ((netCtlFlags(ctx) & kNetCtlFlagReconnecting) && ctx->savedError != 0 && rc != VYK_NET_CTL_ERROR_DISCONNECT_REQ) {
      rc = ctx->savedError;  // report the loss that started the reconnection
    }
    return failTo0(ctx, rc);
  }
  _vyk_net_ctl_get_ether_addr(ctx);
  // A reconnection after a link loss keeps the address flag, so it goes straight to IPOBTAINED and
  // skips address setup.
  if (netCtlFlags(ctx) & kNetCtlFlagAddress) {
    netCtlFlagsClear(ctx, kNetCtlFlagReconnecting);
    return {VYK_NET_CTL_STATE_IPOBTAINED, VYK_NET_CTL_EVENT_LINK_UP};
  }
  return {VYK_NET_CTL_STATE_IPOBTAINING, VYK_NET_CTL_EVENT_LINK_UP};
}

Transition ipobtaining(VykNetCtlContext* ctx, int32_t) {
  int32_t rc;
  // The addressing method comes from the setting: 0 starts DHCP, 1 static and 2 the client
  // routine; any other value fails.
  switch (ctx->setting.ipConfig) {
    case 0: rc = _vyk_net_ctl_start_dhcp(ctx); break;
    case 1: rc = _vyk_net_ctl_start_static(ctx); break;
    case 2: rc = _vyk_net_ctl_start_poeclient(ctx); break;
    default: rc = VYK_NET_CTL_ERROR_INVALID_IP_CONFIG; break;
  }
  if (rc == 0) {
    _vyk_net_ctl_get_ip_info(ctx);
    netCtlFlagsSet(ctx, kNetCtlFlagAddress);
    netCtlFlagsClear(ctx, kNetCtlFlagReconnecting);
    return {VYK_NET_CTL_STATE_IPOBTAINED, VYK_NET_CTL_EVENT_IP_OBTAINED};
  }
  // Link-level failures during address setup go back to connecting as a reconnection; every other
  // failure ends disconnected with that error.
  if (rc == VYK_NET_CTL_ERROR_ETHER_CABLE_DOWN || rc == VYK_NET_CTL_ERROR_WLAN_DEAUTHED ||
      rc == VYK_NET_CTL_ERROR_WLAN_BEACON_LOST || rc == VYK_NET_CTL_ERROR_ETHER_CABLE_UP) {
    linkLost(ctx, rc);
    return {VYK_NET_CTL_STATE_CONNECTING, VYK_NET_CTL_EVENT_LINK_LOST};
  }
  return failTo0(ctx, rc);
}

Transition ipobtained(VykNetCtlContext* ctx, int32_t) {
  // Checked in this order: disconnect, then net off, then error; a disconnect wins when several
  // arrive at once.
  const uint64_t mask = kNetCtlBitDisconnect | kNetCtlBitScan | kNetCtlBitError | kNetCtlBitNetOff;
  for (;;) {
    uint64_t bits = _vyk_net_ctl_wait_event(ctx, mask, false);
    if (bits & kNetCtlBitDisconnect) return failTo0(ctx, VYK_NET_CTL_ERROR_DISCONNECT_REQ);
    if (bits & kNetCtlBitNetOff) return failTo0(ctx, VYK_NET_CTL_ERROR_NET_DISABLED);
    if (bits & kNetCtlBitError) {
      // Wireless deauthentication or beacon loss starts a reconnection. Wired cable errors and any
      // other error end disconnected.
      if (ctx->error == VYK_NET_CTL_ERROR_WLAN_DEAUTHED || ctx->error == VYK_NET_CTL_ERROR_WLAN_BEACON_LOST) {
        linkLost(ctx, ctx->error);
        return {VYK_NET_CTL_STATE_CONNECTING, VYK_NET_CTL_EVENT_LINK_LOST};
      }
      return failTo0(ctx, ctx->error);
    }
    if (bits == 0) {
      // The setting came on again in reconnection mode: start over.
      teardown(ctx);
      return {VYK_NET_CTL_STATE_DISCONNECTED, VYK_NET_CTL_EVENT_DISCONNECTED};
    }
  }
}

using Handler = Transition (*)(VykNetCtlContext*, int32_t);
// Indexed by ctx->state, so states 0 to 3 map to disconnected, connecting, ipobtaining and
// ipobtained.
constexpr Handler kHandlers[4] = {disconnected, connecting, ipobtaining, ipobtained};

uint64_t if_event_callback(int32_t key, uint64_t events, void*, void* waitArg);

// Sets the wake bit, which ends an idle wait so it can re-check interface events and the net flag.
// It is used for registry loads and library event wake-ups.
void wake(void* arg) { vykNcSetEventFlag(static_cast<VykNetCtlContext*>(arg)->eventFlagId, kNetCtlBitWake); }

void* _vyk_net_ctl_thread(void* arg) {
  auto* ctx = static_cast<VykNetCtlContext*>(arg);
  // Watched before the first read, so no load is missed.
  const int32_t watch = vykRegMgrWatchLoad(wake, ctx);
  // The first net flag is cached so _vyk_net_ctl_wait_event can tell when it changes.
  ctx->netFlagCache = netFlag();
  const int32_t keys[3] = {-1, kNetCtlIfEther, kNetCtlIfWlan};
  int registered = 0;
  // Registration stops at the first failure, and only the keys registered so far are destroyed on
  // exit.
  for (; registered < 3; ++registered) {
    if (vykNetEventCallbackCreate(keys[registered], if_event_callback, ctx, 0) < 0) break;
  }
  if (registered == 3) {
    vyk::net::libnetEventCallbackSetWake(wake, ctx);
    // Events that came before the wake-ups were set are dispatched at the
    // first wait.
    vykNcSetEventFlag(ctx->eventFlagId, kNetCtlBitWake);
    int32_t prev = VYK_NET_CTL_STATE_DISCONNECTED;
    for (;;) {
      Transition t = kHandlers[ctx->state](ctx, prev);
      // Quit stops the loop only once the machine is back in state 0, which is why termination
      // sends a disconnect first.
      if (ctx->state == VYK_NET_CTL_STATE_DISCONNECTED && (netCtlFlags(ctx) & kNetCtlFlagQuit)) break;
      // A scan requested while a handler ran is run before the transition is applied.
      if (_vyk_net_ctl_poll_event(ctx, kNetCtlBitScan) & kNetCtlBitScan) runScan(ctx);
      if (t.next < 0) continue;
      prev = ctx->state;
      // Other threads read the state without the thread's lock.
      __atomic_store_n(&ctx->state, t.next, __ATOMIC_RELEASE);
      ctx->event = t.event;
      // Callbacks run on this thread after the new state is stored, with the previous and next
      // states.
      call_callbacks(ctx, prev, t.next, t.event);
    }
  } else {
    // Registration failed, so the thread prints the error and exits without running the state
    // machine.
    std::printf("[VykNetCtl] interface events: 0x%x\n", static_cast<unsigned>(*vykNetErrnoLoc()));
  }
  for (int i = 0; i < registered; ++i) vykNetEventCallbackDestroy(keys[i], 0);
  if (watch >= 0) vykRegMgrUnwatchLoad(watch);
  return nullptr;
}

struct IfBitTriple {
  uint64_t up, down, error;
};

// Kinds 1 to 3 only filter. Kind 3 drops the down and error events of its interface, kind 2 the up
// and error events, and kind 1 every up and down event plus the wired link bits. Kind 0, a state
// wait, turns events into result bits. The value returned is what stays pending.
uint64_t if_event_callback(int32_t key, uint64_t events, void*, void* waitArg) {
  auto* rec = static_cast<VykNetCtlWaitRecord*>(waitArg);
  if (rec == nullptr) return events;
  switch (rec->kind) {
    case 3: return key == rec->interface ? events & ~(kIfDown | kIfError) : events;
    case 2: return key == rec->interface ? events & ~(kIfUp | kIfError) : events;
    case 1:
      if (key == kNetCtlIfEther || key == kNetCtlIfWlan) return events & ~(kIfUpDown | kEtherLinkBits);
      return events & ~kIfUpDown;
    default: break;
  }
  VykNetCtlContext* ctx = rec->context;
  const bool isLink = key == kNetCtlIfEther || key == kNetCtlIfWlan;
  uint64_t pending = 0;
  bool ownerKept = false;
  if (isLink && (events & kIfUpDown)) {
    const IfBitTriple b = key == kNetCtlIfWlan
                              ? IfBitTriple{kNetCtlBitWlanUp, kNetCtlBitWlanDown, kNetCtlBitWlanError}
                              : IfBitTriple{kNetCtlBitEtherUp, kNetCtlBitEtherDown, kNetCtlBitEtherError};
    // An interface counts as watched when the wait mask holds its up or down bit. An error event
    // then sets the error bit, and a code is read only when up was awaited.
    const bool watched = (rec->mask & (b.up | b.down)) != 0;
    if (watched) {
      if (events & kIfError) {
        rec->result |= b.error;
        if (rec->mask & b.up) {
          int32_t error = 0;
          int32_t rc = vykNetEventCallbackGetError(key, &error, 0);
          // A scan wait puts the library's error code in scanResult, any other wait in ctx->error.
          // A failed read stores its own negative code.
          int32_t& into = rec->scanVariant ? ctx->scanResult : ctx->error;
          into = rc < 0 ? rc : error;
        }
      } else if (events & kIfUp) {
        rec->result |= b.up;
      } else if (events & kIfDown) {
        rec->result |= b.down;
      }
    } else if (_vyk_net_ctl_if_owner(key) == ctx->family && ctx->family == 0) {
      ownerKept = true;
      pending = events & kIfUpDown;  // kept for the family that owns the interface
    }
  }
  if (rec->scanVariant) {
    // A scan leaves what it does not wait for (an association or cable
    // loss among it) to the state's own waits.
    return ownerKept ? events : events & ~kIfUpDown;
  }
  if (rec->mask & kNetCtlBitError) {
    if (key == kNetCtlIfWlan && ctx->interface == kNetCtlIfWlan) {
      // The deauthentication bits are tested before association loss, so events with both set
      // report WLAN_DEAUTHED.
      if (events & kWlanDeauth) {
        rec->result |= kNetCtlBitError;
        ctx->error = VYK_NET_CTL_ERROR_WLAN_DEAUTHED;
        netCtlFlagsClear(ctx, kNetCtlFlagLink);
      } else if (events & kWlanAssocLost) {
        rec->result |= kNetCtlBitError;
        ctx->error = VYK_NET_CTL_ERROR_WLAN_BEACON_LOST;
        netCtlFlagsClear(ctx, kNetCtlFlagLink);
      }
    } else if (key == kNetCtlIfEther && ctx->interface == kNetCtlIfEther && (events & kEtherLinkBits)) {
      uint32_t mode = 0;
      // Bit 0 of the link mode picks cable up or down. A failed mode read leaves the result and
      // the error unchanged.
      if (vykNetConfigEtherGetLinkMode(kNetCtlIfEther, &mode) >= 0) {
        rec->result |= kNetCtlBitError;
        if (mode & 1) {
          ctx->error = VYK_NET_CTL_ERROR_ETHER_CABLE_UP;
          netCtlFlagsSet(ctx, kNetCtlFlagLink);
        } else {
          ctx->error = VYK_NET_CTL_ERROR_ETHER_CABLE_DOWN;
          netCtlFlagsClear(ctx, kNetCtlFlagLink);
        }
      }
    }
  }
  return pending;
}

// Zeroes the context, marks it idle with no interface, and creates its event flag, which must
// return 1. The stack size is set only when positive. If thread creation fails the event flag is
// deleted, and a positive code becomes NOT_INITIALIZED.
int32_t init_thread(VykNetCtlContext* ctx, int32_t family, int32_t stackSize, int32_t priority,
                    const VykNetCtlApHooks* hooks, const char* name) {
  std::memset(ctx, 0, sizeof(*ctx));
  ctx->family = family;
  ctx->interface = -1;
  ctx->flags = kNetCtlFlagIdle;
  ctx->subPriority = priority;
  if (hooks != nullptr) ctx->hooks = *hooks;
  if (vykNcCreateEventFlag(&ctx->eventFlagId, name) != 1) return VYK_NET_CTL_ERROR_NOT_INITIALIZED;
  VykPthreadAttr attr;
  vykNcPthreadAttrInit(&attr);
  if (stackSize > 0) vykNcPthreadAttrSetstacksize(&attr, static_cast<size_t>(stackSize));
  struct sched_param param = {};
  param.sched_priority = priority;
  vykNcPthreadAttrSetschedparam(&attr, &param);
  int32_t rc = vykNcPthreadCreate(&ctx->thread, &attr, _vyk_net_ctl_thread, ctx, name);
  vykNcPthreadAttrDestroy(&attr);
  if (rc != 0) {
    vykNcDeleteEventFlag(ctx->eventFlagId);
    return rc < 0 ? rc : VYK_NET_CTL_ERROR_NOT_INITIALIZED;
  }
  return 0;
}

// The thread is joined before its event flag is deleted, so it never waits on a deleted flag.
void stop_thread(VykNetCtlContext* ctx) {
  vykNcSetEventFlag(ctx->eventFlagId, kNetCtlBitQuit);
  vykNcPthreadJoin(ctx->thread, nullptr);
  vykNcDeleteEventFlag(ctx->eventFlagId);
}

// Claims the IPv4 context by clearing idle under the lock, then builds and checks the setting in a
// static copy. A failure restores idle; success copies the setting into the context, sets retry
// mode when asked, and raises the connect bit.
int32_t connect_req(int32_t type, const VykNetCtlSetting* given) {
  VykNetCtlContext* ctx = &inetInfo;
  vykNcPthreadMutexLock(&g_netCtlIntMutex);
  // Only idle without retry passes: idle alone proceeds, while idle with retry or not idle returns
  // BUSY.
  if ((netCtlFlags(ctx) & (kNetCtlFlagIdle | kNetCtlFlagRetry)) != kNetCtlFlagIdle) {
    vykNcPthreadMutexUnlock(&g_netCtlIntMutex);
    return VYK_NET_CTL_ERROR_BUSY;
  }
  netCtlFlagsClear(ctx, kNetCtlFlagIdle);
  vykNcPthreadMutexUnlock(&g_netCtlIntMutex);

  static VykNetCtlSetting setting;  // requests are serialised by the idle flag
  int32_t rc = 0;
  if (type == kNetCtlConnectConf) {
    setting = *given;
    // The caller's text fields end within their size.
    setting.ssid[sizeof(setting.ssid) - 1] = '\0';
    setting.key[sizeof(setting.key) - 1] = '\0';
    setting.dhcpHostName[sizeof(setting.dhcpHostName) - 1] = '\0';
    setting.pppoeUserName[sizeof(setting.pppoeUserName) - 1] = '\0';
    setting.pppoePassword[sizeof(setting.pppoePassword) - 1] = '\0';
    setting.ipAddress[sizeof(setting.ipAddress) - 1] = '\0';
    setting.netmask[sizeof(setting.netmask) - 1] = '\0';
    setting.defaultRoute[sizeof(setting.defaultRoute) - 1] = '\0';
    setting.primaryDns[sizeof(setting.primaryDns) - 1] = '\0';
    setting.secondaryDns[sizeof(setting.secondaryDns) - 1] = '\0';
    setting.proxyServer[sizeof(setting.proxyServer) - 1] = '\0';
    for (VykNetCtlAossProfile& p : setting.aoss) {
      p.ssid[sizeof(p.ssid) - 1] = '\0';
      p.key[sizeof(p.key) - 1] = '\0';
    }
  } else {
    rc = _vyk_net_ctl_get_setting_registry(&setting);
  }
  if (rc == 0) rc = _vyk_net_ctl_check_setting(&setting);
  if (rc != 0) {
    // The static copy is zeroed on both paths, so no key text stays in it between requests.
    std::memset(&setting, 0, sizeof(setting));
    setIdle(ctx);
    return rc;
  }
  std::memset(&ctx->setting, 0, sizeof(ctx->setting));
  ctx->setting = setting;
  std::memset(&setting, 0, sizeof(setting));
  // Caller block pointers are never kept. A block with a null pointer, a zero length or more than
  // VYK_NET_CTL_DATA_BLOCK_MAX bytes stays {nullptr, 0}; the others are copied into the context's
  // own buffers.
  ctx->setting.block1 = {nullptr, 0};
  ctx->setting.block2 = {nullptr, 0};
  if (type == kNetCtlConnectConf) {
    const VykNetCtlDataBlock* from[2] = {&given->block1, &given->block2};
    uint8_t* into[2] = {ctx->block1, ctx->block2};
    VykNetCtlDataBlock* to[2] = {&ctx->setting.block1, &ctx->setting.block2};
    for (int i = 0; i < 2; ++i) {
      if (from[i]->data == nullptr || from[i]->length == 0 || from[i]->length > VYK_NET_CTL_DATA_BLOCK_MAX) continue;
      std::memcpy(into[i], from[i]->data, from[i]->length);
      *to[i] = {into[i], from[i]->length};
    }
  }
  ctx->connectType = type;
  if (type == kNetCtlConnectRetry) {
    vykNcPthreadMutexLock(&g_netCtlIntMutex);
    netCtlFlagsSet(ctx, kNetCtlFlagRetry);
    vykNcPthreadMutexUnlock(&g_netCtlIntMutex);
  }
  vykNcSetEventFlag(ctx->eventFlagId, kNetCtlBitConnect);
  return 0;
}

// Always writes all 16 bytes of the zero-padded text, so the caller's buffer must hold 16.
int32_t dottedText(VykNetInAddr address, void* buffer) {
  char text[16] = {};
  if (vykNetInetNtop(VYK_NET_AF_INET, &address, text, sizeof(text)) == nullptr) {
    return VYK_NET_CTL_ERROR_INVALID_ADDR_TEXT;
  }
  std::memcpy(buffer, text, sizeof(text));
  return 0;
}

int32_t get_info_80211(int32_t code, void* buffer) {
  VykNetCtlContext* ctx = &inetInfo;
  // Codes 1 to 23 are accepted except 22. The data is unavailable unless retry mode is on, or the
  // state is nonzero and the library not idle.
  if (code < 1 || code > 23 || code == 22) return VYK_NET_CTL_ERROR_INVALID_CODE;
  const int32_t state = __atomic_load_n(&ctx->state, __ATOMIC_ACQUIRE);
  if (!(netCtlFlags(ctx) & kNetCtlFlagRetry) && (state == 0 || (netCtlFlags(ctx) & kNetCtlFlagIdle))) {
    return VYK_NET_CTL_ERROR_NOT_AVAIL;
  }
  const VykNetCtlSetting& s = ctx->setting;
  const bool wireless = ctx->interface == kNetCtlIfWlan;
  // States 2 and 3 count as linked.
  const bool linked = state == 2 || state == 3;
  const bool held = (netCtlFlags(ctx) & kNetCtlFlagAddress) != 0;
  auto putInt = [buffer](int32_t v) { std::memcpy(buffer, &v, sizeof(v)); return 0; };
  switch (code) {
    case 1: return putInt(s.device);
    case 2:
      if (!linked) return VYK_NET_CTL_ERROR_NOT_AVAIL;
      std::memcpy(buffer, ctx->etherAddr, 6);
      return 0;
    case 3: {
      if (!held) return VYK_NET_CTL_ERROR_NOT_APPLICABLE;
      uint32_t mtu = ctx->mtu;
      std::memcpy(buffer, &mtu, sizeof(mtu));
      return 0;
    }
    case 4: return putInt((netCtlFlags(ctx) & kNetCtlFlagLink) ? 1 : 0);
    case 5:
      if (!wireless) return VYK_NET_CTL_ERROR_NOT_APPLICABLE;
      if (!linked) return VYK_NET_CTL_ERROR_NOT_AVAIL;
      std::memcpy(buffer, ctx->apRecord + 33, 6);
      return 0;
    case 6:
      if (!wireless) return VYK_NET_CTL_ERROR_NOT_APPLICABLE;
      if (s.method == 1 && s.ssid[0] == '\0') return VYK_NET_CTL_ERROR_NOT_APPLICABLE;
      std::memcpy(buffer, s.ssid, sizeof(s.ssid));
      return 0;
    case 7:
      if (!wireless) return VYK_NET_CTL_ERROR_NOT_APPLICABLE;
      if (s.method == 1 && s.security == 0) return VYK_NET_CTL_ERROR_NOT_APPLICABLE;
      return putInt(state == 1 ? s.security : ctx->apSecurity);
    case 8:
    case 9: {
      if (!wireless) return VYK_NET_CTL_ERROR_NOT_APPLICABLE;
      if (!linked) return VYK_NET_CTL_ERROR_NOT_AVAIL;
      // RSSI is read at offset 8 and quality at offset 12 of the area filled by the driver; code 8
      // writes a 4-byte RSSI and code 9 one quality byte.
      uint8_t area[8 + 16] = {};
      int32_t rc = vykNetConfigWlanInfraGetRssiInfo(kNetCtlIfWlan, area);
      if (rc < 0) return rc;
      int32_t rssi;
      int32_t quality;
      std::memcpy(&rssi, area + 8, 4);
      std::memcpy(&quality, area + 12, 4);
      if (code == 8) return putInt(rssi);
      *static_cast<uint8_t*>(buffer) = static_cast<uint8_t>(quality);
      return 0;
    }
    case 10:
      if (!wireless) return VYK_NET_CTL_ERROR_NOT_APPLICABLE;
      if (!linked) return VYK_NET_CTL_ERROR_NOT_AVAIL;
      *static_cast<uint8_t*>(buffer) = ctx->apRecord[39];
      return 0;
    case 11: return putInt(s.ipConfig);
    case 12: std::memcpy(buffer, s.dhcpHostName, sizeof(s.dhcpHostName)); return 0;
    case 13: std::memcpy(buffer, s.pppoeUserName, sizeof(s.pppoeUserName)); return 0;
    case 14:
    case 15:
    case 16:
    case 17:
    case 18: {
      if (!held) return VYK_NET_CTL_ERROR_NOT_APPLICABLE;
      const VykNetInAddr values[5] = {ctx->address, ctx->netmask, ctx->defaultRoute, ctx->primaryDns,
                                      ctx->secondaryDns};
      // Codes 14 to 18 give address, netmask, default route, primary and secondary DNS; code 16
      // gives the default route.
      return dottedText(values[code - 14], buffer);
    }
    case 19: return putInt(s.proxyMode);
    case 20: std::memcpy(buffer, s.proxyServer, sizeof(s.proxyServer)); return 0;
    case 21: {
      // The port is cut to 16 bits and written as 2 bytes.
      uint16_t port = static_cast<uint16_t>(s.proxyPort);
      std::memcpy(buffer, &port, sizeof(port));
      return 0;
    }
    case 23: return putInt(s.method);
    default: return VYK_NET_CTL_ERROR_INVALID_CODE;
  }
}

void term_inner() {
  // Clearing retry and sending a disconnect brings the IPv4 thread back to state 0, where the quit
  // bit can stop it. The mutexes are destroyed only after both threads have been joined.
  netCtlFlagsClear(&inetInfo, kNetCtlFlagRetry);
  vykNcSetEventFlag(inetInfo.eventFlagId, kNetCtlBitDisconnect);
  stop_thread(&inetInfo);
  stop_thread(&inet6Info);
  vykNcPthreadMutexDestroy(&g_netCtlIntMutex);
  vykNcPthreadMutexDestroy(&gCallbackMutex);
  _vyk_net_ctl_link_init();
  vykNetConfigDownInterface(kNetCtlIfLoopback);
  _vyk_net_ctl_porting_term();
}

}  // namespace

// Returns the request bits in mask, along with the bits the interface-event callback adds. A
// pending scan runs here, and the net-off bit is added when the net flag turns off. A wait that
// ends with nothing keeps waiting, unless noWait holds or retry mode sees the flag come back on.
uint64_t _vyk_net_ctl_wait_event(VykNetCtlContext* ctx, uint64_t mask, bool noWait) {
  // Once quit has been seen it is sticky: every later wait that includes it returns quit at once.
  if ((mask & kNetCtlBitQuit) && (netCtlFlags(ctx) & kNetCtlFlagQuit)) return kNetCtlBitQuit;
  uint64_t result = 0;
  bool settle = false;  // a last pass that gathers what is there without waiting
  for (;;) {
    // Idle, the wait ends only for a request, an interface event or a
    // registry load (the wake bit), so the thread sleeps until something
    // can change; a pass without a request bit acts at once.  The no-wait
    // pass keeps its one step, which paces the reconnections.
    uint64_t bits = 0;
    const uint32_t step = kWaitStepUs;
    if (settle) {
      vykNcPollEventFlag(ctx->eventFlagId, mask, &bits);
    } else if (noWait) {
      vykNcWaitEventFlag(ctx->eventFlagId, 0, mask, &bits, &step);
    } else {
      vykNcWaitEventFlag(ctx->eventFlagId, 0, mask | kNetCtlBitWake, &bits, nullptr);
      bits &= ~kNetCtlBitWake;
    }
    result |= bits;
    // The kind-0 record carries the bits so far into the interface-event callback, which may add
    // interface and error bits to result.
    VykNetCtlWaitRecord rec = {0, 0, ctx, mask, result, ctx->interface};
    vykNetEventCallbackWaitCB(0, &rec, 0);
    result = rec.result;
    if (result & kNetCtlBitScan) {
      // The scan runs here and the wait goes on.
      result &= ~kNetCtlBitScan;
      runScan(ctx);
    }
    if (result != 0) break;
    const int32_t flag = netFlag();
    if (flag != ctx->netFlagCache) {
      ctx->netFlagCache = flag;
      // The net flag coming back on in retry mode returns 0: disconnected reads that as a
      // reconnect, and ipobtained as starting over.
      if (flag != 0 && (netCtlFlags(ctx) & kNetCtlFlagRetry)) break;
      // Net off with no other bit leads to one more pass that only polls, gathering any bits
      // already set before it returns.
      if (flag == 0) result |= kNetCtlBitNetOff;
    }
    // A no-wait pass returns after its one step even when nothing arrived.
    if (noWait) break;
    settle = result != 0;
  }
  if (result & kNetCtlBitQuit) netCtlFlagsSet(ctx, kNetCtlFlagQuit);
  return result;
}

uint64_t _vyk_net_ctl_poll_event(VykNetCtlContext* ctx, uint64_t mask) {
  if ((mask & kNetCtlBitQuit) && (netCtlFlags(ctx) & kNetCtlFlagQuit)) return kNetCtlBitQuit;
  uint64_t bits = 0;
  // A failed poll counts as no bits.
  if (vykNcPollEventFlag(ctx->eventFlagId, mask, &bits) != 0) bits = 0;
  if (bits & kNetCtlBitQuit) netCtlFlagsSet(ctx, kNetCtlFlagQuit);
  return bits;
}

int32_t _vyk_net_ctl_wait_if_event(VykNetCtlWaitRecord* record, int32_t timeoutUs) {
  return vykNetEventCallbackWaitCB(timeoutUs, record, 0);
}

int32_t vykNetCtlInitJaq(int32_t inetStackSize, int32_t inetPriority, int32_t inet6StackSize,
                         int32_t inet6Priority, const VykNetCtlApHooks* hooks) {
  // A second init returns ALREADY_INITIALIZED and changes nothing.
  if (inited == 1) return VYK_NET_CTL_ERROR_ALREADY_INITIALIZED;
  int32_t rc = _vyk_net_ctl_porting_init();
  if (rc != 0) return rc < 0 ? rc : VYK_NET_CTL_ERROR_NOT_INITIALIZED;
  _vyk_net_ctl_link_init();
  _vyk_net_ctl_scan_init();
  std::memset(appProcessInfo, 0, sizeof(appProcessInfo));
  gFrozenPid = -1;
  std::memset(gCallbacks, 0, sizeof(gCallbacks));
  vykNetConfigUpInterface(kNetCtlIfLoopback);
  VykNetInAddr loopback = 0;
  vykNetInetPton(VYK_NET_AF_INET, "127.0.0.1", &loopback);
  vykNetConfigSetIfaddr(kNetCtlIfLoopback, loopback, 0, 0);
  if ((rc = vykNcPthreadMutexInit(&g_netCtlIntMutex, "VykNetCtlInt")) != 0 ||
      (rc = vykNcPthreadMutexInit(&gCallbackMutex, "VykNetCtlCallback")) != 0) {
    if (g_netCtlIntMutex != nullptr) vykNcPthreadMutexDestroy(&g_netCtlIntMutex);
    vykNetConfigDownInterface(kNetCtlIfLoopback);
    _vyk_net_ctl_porting_term();
    return rc < 0 ? rc : VYK_NET_CTL_ERROR_NOT_INITIALIZED;
  }
  // Only the IPv4 thread gets the hooks. If the IPv6 thread fails, the IPv4 thread is stopped
  // before the shared clean-up.
  rc = init_thread(&inetInfo, 0, inetStackSize, inetPriority, hooks, "VykNetCtlInet");
  if (rc == 0) {
    rc = init_thread(&inet6Info, 1, inet6StackSize, inet6Priority, nullptr, "VykNetCtlInet6");
    if (rc != 0) {
      stop_thread(&inetInfo);
    }
  }
  if (rc != 0) {
    vykNcPthreadMutexDestroy(&g_netCtlIntMutex);
    vykNcPthreadMutexDestroy(&gCallbackMutex);
    vykNetConfigDownInterface(kNetCtlIfLoopback);
    _vyk_net_ctl_porting_term();
    return rc;
  }
  inited = 1;
  return 0;
}

int32_t vykNetCtlTermJaq(void) {
  // Term before init, or a second term, is a no-op that returns 0.
  if (inited != 1) return 0;
  term_inner();
  inited = 0;
  return 0;
}

int32_t vykNetCtlRegisterCallbackJaq(VykNetCtlCallback callback, void* arg, int32_t* id) {
  if (inited != 1) return VYK_NET_CTL_ERROR_NOT_INITIALIZED;
  if (callback == nullptr || id == nullptr) return VYK_NET_CTL_ERROR_INVALID_ADDR;
  vykNcPthreadMutexLock(&gCallbackMutex);
  // Callbacks are always added to the IPv4 table, so only IPv4 state changes reach them.
  const int32_t slot = _vyk_net_control_callback_add(gCallbacks[0], callback, arg);
  vykNcPthreadMutexUnlock(&gCallbackMutex);
  if (slot < 0) return VYK_NET_CTL_ERROR_CALLBACK_MAX;
  *id = slot;
  return 0;
}

int32_t vykNetCtlUnregisterCallbackJaq(int32_t id) {
  if (inited != 1) return VYK_NET_CTL_ERROR_NOT_INITIALIZED;
  if (id < 0 || id >= kVykNetControlCallbackSlots) return VYK_NET_CTL_ERROR_ID_NOT_FOUND;
  vykNcPthreadMutexLock(&gCallbackMutex);
  _vyk_net_control_callback_remove(gCallbacks[0], id);
  vykNcPthreadMutexUnlock(&gCallbackMutex);
  return 0;
}

int32_t vykNetCtlGetStateJaq(int32_t* state) {
  if (inited != 1) return VYK_NET_CTL_ERROR_NOT_INITIALIZED;
  if (state == nullptr) return VYK_NET_CTL_ERROR_INVALID_ADDR;
  *state = __atomic_load_n(&inetInfo.state, __ATOMIC_ACQUIRE);
  return 0;
}

int32_t vykNetCtlGetState(int32_t* state) {
  int32_t rc = vykNetCtlGetStateJaq(state);
  // States outside 1 to 3 are reported as 0.
  if (rc == 0 && (*state < 1 || *state > 3)) *state = 0;
  return rc;
}

int32_t vykNetCtlGetInfoJaq(int32_t code, void* buffer) {
  if (inited != 1) return VYK_NET_CTL_ERROR_NOT_INITIALIZED;
  if (buffer == nullptr) return VYK_NET_CTL_ERROR_INVALID_ADDR;
  vykNcPthreadMutexLock(&g_netCtlIntMutex);
  int32_t rc = get_info_80211(code, buffer);
  vykNcPthreadMutexUnlock(&g_netCtlIntMutex);
  return rc;
}

int32_t vykNetCtlGetNetFlagIntJaq(int32_t* flag) {
  if (inited != 1) return VYK_NET_CTL_ERROR_NOT_INITIALIZED;
  if (flag == nullptr) return VYK_NET_CTL_ERROR_INVALID_ADDR;
  return _vyk_net_ctl_get_net_flag_registry(flag);
}

int32_t vykNetCtlConnectJaq(void) {
  if (inited != 1) return VYK_NET_CTL_ERROR_NOT_INITIALIZED;
  // Reads the setting from the registry. The retry variant below also sets retry mode, and the
  // conf variant uses the caller's record.
  return connect_req(kNetCtlConnectRegistry, nullptr);
}

int32_t vykNetCtlConnectWithRetryJaq(void) {
  if (inited != 1) return VYK_NET_CTL_ERROR_NOT_INITIALIZED;
  return connect_req(kNetCtlConnectRetry, nullptr);
}

int32_t vykNetCtlConnectConfJaq(const VykNetCtlSetting* setting) {
  if (inited != 1) return VYK_NET_CTL_ERROR_NOT_INITIALIZED;
  if (setting == nullptr) return VYK_NET_CTL_ERROR_INVALID_ADDR;
  return connect_req(kNetCtlConnectConf, setting);
}

int32_t vykNetCtlDisconnectJaq(void) {
  if (inited != 1) return VYK_NET_CTL_ERROR_NOT_INITIALIZED;
  vykNcPthreadMutexLock(&g_netCtlIntMutex);
  // Retry is cleared before the disconnect bit, so the IPv4 thread does not start a reconnection.
  // The call returns without waiting for the disconnect.
  netCtlFlagsClear(&inetInfo, kNetCtlFlagRetry);
  vykNcPthreadMutexUnlock(&g_netCtlIntMutex);
  vykNcSetEventFlag(inetInfo.eventFlagId, kNetCtlBitDisconnect);
  return 0;
}

bool _vyk_net_ctl_inited(void) { return inited == 1; }

VykNetCtlContext* _vyk_net_ctl_inet(void) { return &inetInfo; }

int32_t vykNetCtlGetIfStatJaq(VykNetCtlIfStat* stat) {
  if (inited != 1) return VYK_NET_CTL_ERROR_NOT_INITIALIZED;
  if (stat == nullptr) return VYK_NET_CTL_ERROR_INVALID_ADDR;
  vykNcPthreadMutexLock(&g_netCtlIntMutex);
  const VykNetCtlContext& ctx = inetInfo;
  // Same availability rule as the info query: retry mode, or a nonzero state while not idle.
  const bool available = (netCtlFlags(&ctx) & kNetCtlFlagRetry) ||
                         (__atomic_load_n(&ctx.state, __ATOMIC_ACQUIRE) != 0 && !(netCtlFlags(&ctx) & kNetCtlFlagIdle));
  const int32_t device = ctx.setting.device;
  // Between reconnections the interface is not chosen yet: the device's.
  const int32_t interface = ctx.interface >= 0 ? ctx.interface : device == 1 ? kNetCtlIfWlan : kNetCtlIfEther;
  // The lock is released before the interface list is read; the interface and device were copied
  // under it.
  vykNcPthreadMutexUnlock(&g_netCtlIntMutex);
  if (!available) return VYK_NET_CTL_ERROR_NOT_AVAIL;
  VykNetIfRecord record = {};
  const int32_t rc = vykNetGetIfList(interface, &record, 1);
  if (rc < 0) return rc;
  if (rc == 0) return VYK_NET_CTL_ERROR_NOT_AVAIL;
  stat->device = device;
  // Only counters 0 and 8 of the interface record are reported, as first and ninth.
  stat->first = record.counters[0];
  stat->ninth = record.counters[8];
  return 0;
}

int32_t vykNetCtlFreezeLibnetctlJaq(int32_t pid) {
  // An uninitialised library fails here with the disconnect's code, and the pid is not recorded.
  const int32_t rc = vykNetCtlDisconnectJaq();
  if (rc != 0) return rc;
  vykNcPthreadMutexLock(&g_netCtlIntMutex);
  gFrozenPid = pid;
  vykNcPthreadMutexUnlock(&g_netCtlIntMutex);
  return 0;
}

int32_t vykNetCtlUnfreezeLibnetctlJaq(void) {
  if (inited != 1) return VYK_NET_CTL_ERROR_NOT_INITIALIZED;
  // The interface clean-up runs before the frozen pid is cleared, with the lock not held.
  cleanUpAllInterfaces();
  vykNcPthreadMutexLock(&g_netCtlIntMutex);
  gFrozenPid = -1;
  vykNcPthreadMutexUnlock(&g_netCtlIntMutex);
  return 0;
}

int32_t vykNetCtlNotifyProcessExitJaq(int32_t pid) {
  if (inited != 1) return VYK_NET_CTL_ERROR_NOT_INITIALIZED;
  // -1 marks both empty process slots and no frozen pid, so it matches nothing and returns at
  // once.
  if (pid == -1) return 0;
  vykNcPthreadMutexLock(&g_netCtlIntMutex);
  // Each slot with this pid is cleared, and a connected one first sends a disconnect.
  for (AppProcess& p : appProcessInfo) {
    if (p.pid != pid) continue;
    if (p.connected) vykNetCtlDisconnectJaq();
    p = {-1, 0};
  }
  const bool frozen = pid == gFrozenPid;
  if (frozen) gFrozenPid = -1;
  vykNcPthreadMutexUnlock(&g_netCtlIntMutex);
  // Outside "VykNetCtlInt": the clean-up takes the library lock, under
  // which the interface-event callbacks take "VykNetCtlInt".
  if (frozen) cleanUpAllInterfaces();
  return 0;
}
