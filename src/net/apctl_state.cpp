// Access-point control: entries, the state-machine thread with its table
// of state handlers, the wait and the interface-event callback, the
// registered callbacks and the subnet-clash check.
#include <cstdio>
#include <cstring>

#include "net/apctl_internal.h"
#include "net/control_callbacks.h"
#include "net/libnet_internal.h"
#include "net/vyk_net_config.h"
#include "platform/vyk_registry.h"

// Guards the flags word, which both the entry points and the state-machine thread change. It is
// created by init and destroyed by cleanUp.
VykPthreadMutex g_apctlIntMutex = nullptr;

namespace {

// The no-wait pass waits at most 100 ms. Automatic starts less than a second apart count as quick,
// and from the sixth quick one in a row each sleeps a second first.
constexpr uint32_t kWaitStepUs = 100 * 1000;
constexpr uint64_t kQuickStartUs = 1000 * 1000;
constexpr uint32_t kQuickStartLimit = 6;

// The network library's interface-event bits as the callback receives them. kIfUpDown is what a
// discard-all record strips.
constexpr uint64_t kIfError = VYK_NET_IFEVENT_ERROR;
constexpr uint64_t kIfUp = VYK_NET_IFEVENT_UP;
constexpr uint64_t kIfDown = VYK_NET_IFEVENT_DOWN;
constexpr uint64_t kIfUpDown = kIfError | kIfUp | kIfDown;
// The driver's access-point error event on "wlan1".
constexpr uint64_t kDriverApError = 0x100;

// One context and one callback table for the library. inited gates every entry point below, and
// gCallbackMutex serialises the table between register, unregister and call_callbacks.
uint8_t inited = 0;
VykPthreadMutex gCallbackMutex = nullptr;
VykNetControlCallbackTable gCallbacks;
VykNetApctlContext apctlInfo;

// Hands a transition to the callback table under its mutex. The context's error goes along only
// with the ERROR event, and if the lock fails nothing is reported.
void call_callbacks(VykNetApctlContext* ctx, int32_t prev, int32_t next, int32_t event) {
  if (vykNacPthreadMutexLock(&gCallbackMutex) != 0) return;
  const int32_t error = event == VYK_NET_APCTL_EVENT_ERROR ? ctx->error : 0;
  _vyk_net_control_callback_call(gCallbacks, prev, next, event, error);
  vykNacPthreadMutexUnlock(&gCallbackMutex);
}

// Marks the machine idle under the lock, which is what lets start_req accept the next request.
void setIdle(VykNetApctlContext* ctx) {
  vykNacPthreadMutexLock(&g_apctlIntMutex);
  ctx->flags |= kApctlFlagIdle;
  vykNacPthreadMutexUnlock(&g_apctlIntMutex);
}

// The DHCP server, the address and the route go before the driver stops and the interface goes
// down. Only then is the machine idle, so a new start cannot overlap the teardown.
void stopAll(VykNetApctlContext* ctx) {
  _vyk_net_apctl_stop_all_submodules(ctx);
  _vyk_net_apctl_stop(ctx);
  setIdle(ctx);
}

// A handler's answer: the next state and the event for the callbacks. With next at -1 the thread
// stays in the same state and calls no callback.
struct Transition {
  int32_t next;  // -1: none
  int32_t event;
};

// Records the code for the ERROR callback, tears everything down and returns to STOPPED.
Transition failTo0(VykNetApctlContext* ctx, int32_t code) {
  ctx->error = code;
  stopAll(ctx);
  return {VYK_NET_APCTL_STATE_STOPPED, VYK_NET_APCTL_EVENT_ERROR};
}

// True only in start-with-retry mode while the enable switches are on. In that case the stopped
// state waits one step instead of blocking.
bool retrying(const VykNetApctlContext* ctx) {
  return ctx->apEnableCache != 0 && (ctx->flags & kApctlFlagRetry) != 0;
}

Transition stopped(VykNetApctlContext* ctx) {
  // Drops interface up, down and error events left from the previous run, so none of them is read
  // as part of the next start.
  VykNetApctlWaitRecord discard = {1, ctx, 0, 0};
  _vyk_net_apctl_wait_if_event(&discard, 0);
  ctx->error = 0;
  const uint64_t mask = kApctlBitStart | kApctlBitStop | kApctlBitQuit | kApctlBitRestart;
  const uint64_t bits = _vyk_net_apctl_wait_event(ctx, mask, retrying(ctx));
  if (bits & kApctlBitQuit) return {-1, 0};
  // A stop clears retry mode and frees the machine. Going from STOPPED to STOPPED still reports
  // the STOPPED event.
  if (bits & kApctlBitStop) {
    vykNacPthreadMutexLock(&g_apctlIntMutex);
    ctx->flags = (ctx->flags & ~kApctlFlagRetry) | kApctlFlagIdle;
    vykNacPthreadMutexUnlock(&g_apctlIntMutex);
    return {VYK_NET_APCTL_STATE_STOPPED, VYK_NET_APCTL_EVENT_STOPPED};
  }
  // Nothing is running, so a restart here only frees the machine and reports RESTART.
  if (bits & kApctlBitRestart) {
    setIdle(ctx);
    return {VYK_NET_APCTL_STATE_STOPPED, VYK_NET_APCTL_EVENT_RESTART};
  }
  // start_req has already cleared idle and stored the setting.
  if (bits & kApctlBitStart) return {VYK_NET_APCTL_STATE_STARTING, VYK_NET_APCTL_EVENT_START_REQ};
  // With no request bit in retry mode, the step ran out or the switches came on again. The
  // registry is read again, and the stored setting is kept when the new one fails.
  if ((bits & ~kApctlBitApOff) == 0 && retrying(ctx)) {
    VykNetApctlSetting setting;
    if (_vyk_net_apctl_get_setting_registry(&setting) == 0 && _vyk_net_apctl_check_setting(&setting) == 0) {
      ctx->setting = setting;
    }
    // The local copy holds the key text, so it is wiped after use.
    std::memset(&setting, 0, sizeof(setting));
    uint64_t now = vykNacGetSystemTimeWide();
    // For example, with starts 0.2 s apart the count rises each time, and at the sixth the thread
    // sleeps a second. The time is stamped after the sleep, so only a gap of a second or more
    // resets the count.
    if (now - ctx->lastAutoStart < kQuickStartUs) {
      if (++ctx->autoStartCount >= kQuickStartLimit) {
        vykNetUsleep(1000 * 1000);
        now = vykNacGetSystemTimeWide();
      }
    } else {
      ctx->autoStartCount = 0;
    }
    ctx->lastAutoStart = now;
    return {VYK_NET_APCTL_STATE_STARTING, VYK_NET_APCTL_EVENT_AUTO_START};
  }
  // Anything else, such as ApOff while nothing runs, changes nothing and the thread waits again.
  return {-1, 0};
}

Transition apstarting(VykNetApctlContext* ctx) {
  // Brings the interface up and starts the access point. Any failure returns to STOPPED with the
  // ERROR event.
  const int32_t rc = _vyk_net_apctl_start(ctx);
  if (rc != 0) return failTo0(ctx, rc);
  return {VYK_NET_APCTL_STATE_LAN_SETTING, VYK_NET_APCTL_EVENT_AP_UP};
}

Transition lansetting(VykNetApctlContext* ctx) {
  // Sets the LAN address and, when asked, starts the DHCP server. The address printed below is the
  // one getIpInfo stored in the context.
  const int32_t rc = _vyk_net_apctl_set_ap_ip_address(ctx);
  if (rc != 0) return failTo0(ctx, rc);
  // The one line that tells a user the access point serves clients.
  char text[16] = {};
  // 16 bytes hold the longest dotted address: 15 characters and the NUL.
  vykNetInetNtop(VYK_NET_AF_INET, &ctx->address, text, sizeof text);
  std::printf("\n*** access point ready. myaddr: %s ***\n", text);
  std::fflush(stdout);
  return {VYK_NET_APCTL_STATE_STARTED, VYK_NET_APCTL_EVENT_SERVING};
}

Transition started(VykNetApctlContext* ctx) {
  const uint64_t mask = kApctlBitStop | kApctlBitApError | kApctlBitApOff | kApctlBitRestart;
  for (;;) {
    // The order of the tests sets the priority when bits arrive together. A stop wins over a
    // disabled switch, which wins over a restart, which wins over a driver error.
    const uint64_t bits = _vyk_net_apctl_wait_event(ctx, mask, false);
    if (bits & kApctlBitStop) {
      stopAll(ctx);
      return {VYK_NET_APCTL_STATE_STOPPED, VYK_NET_APCTL_EVENT_STOPPED};
    }
    if (bits & kApctlBitApOff) return failTo0(ctx, VYK_NET_APCTL_ERROR_AP_DISABLED);
    if (bits & kApctlBitRestart) {
      stopAll(ctx);
      return {VYK_NET_APCTL_STATE_STOPPED, VYK_NET_APCTL_EVENT_RESTART};
    }
    if (bits & kApctlBitApError) return failTo0(ctx, ctx->error);
    if (bits == 0) {
      // The setting came on again in start-with-retry mode: start over.
      stopAll(ctx);
      return {VYK_NET_APCTL_STATE_STOPPED, VYK_NET_APCTL_EVENT_RESTART};
    }
  }
}

using Handler = Transition (*)(VykNetApctlContext*);
// Indexed by ctx->state, so STOPPED, STARTING, LAN_SETTING and STARTED must be 0 to 3 in this
// order.
constexpr Handler kHandlers[4] = {stopped, apstarting, lansetting, started};

// Called for each interface event during a dispatch, with the wait record as waitArg. Kinds 1 to 3
// return the events they leave: kind 3 strips 'wlan1' down and error, kind 2 strips 'wlan1' up and
// error, and kind 1 strips up, down and error on every key. A wait record turns the events into
// wait bits and returns 0.
uint64_t if_event_callback(int32_t key, uint64_t events, void*, void* waitArg) {
  auto* rec = static_cast<VykNetApctlWaitRecord*>(waitArg);
  // With no record, the events are returned unchanged.
  if (rec == nullptr) return events;
  switch (rec->kind) {
    case 3: return key == kApctlIf ? events & ~(kIfDown | kIfError) : events;
    case 2: return key == kApctlIf ? events & ~(kIfUp | kIfError) : events;
    case 1: return events & ~kIfUpDown;
    default: break;
  }
  VykNetApctlContext* ctx = rec->context;
  // Error is tested before up and down, so an event that carries both error and up sets only the
  // error bit. The code is fetched only while waiting for up, so a failed bring-up returns the
  // driver's code, or the read's own code if the read fails.
  if (events & kIfError) {
    rec->result |= kApctlBitIfError;
    if (rec->mask & kApctlBitIfUp) {
      int32_t error = 0;
      const int32_t rc = vykNetEventCallbackGetError(key, &error, 0);
      ctx->error = rc < 0 ? rc : error;
    }
  } else if (events & kIfUp) {
    rec->result |= kApctlBitIfUp;
  } else if (events & kIfDown) {
    rec->result |= kApctlBitIfDown;
  }
  // A driver error counts only on 'wlan1' and only when the wait asks for it, as the started state
  // does.
  if (key == kApctlIf && (rec->mask & kApctlBitApError) && (events & kDriverApError)) {
    rec->result |= kApctlBitApError;
    ctx->error = VYK_NET_APCTL_ERROR_AP_ERROR;
  }
  return 0;
}

// Ends a blocking wait so that it dispatches events and checks the switches again.
void wake(void* arg) { vykNacSetEventFlag(static_cast<VykNetApctlContext*>(arg)->eventFlagId, kApctlBitWake); }

// Registers for interface events, then loops. Each time it runs the handler of the current state,
// moves to the state the handler returns and reports the change.
void* _vyk_net_apctl_thread(void* arg) {
  auto* ctx = static_cast<VykNetApctlContext*>(arg);
  // Watched before the first read, so no load is missed.
  const int32_t watch = vykRegMgrWatchLoad(wake, ctx);
  ctx->apEnableCache = _vyk_net_apctl_ap_enabled();
  // Keys -1 and 'wlan1' are registered. If either registration fails, the machine never runs, and
  // only the registrations that succeeded are destroyed on the way out.
  const int32_t keys[2] = {-1, kApctlIf};
  int registered = 0;
  for (; registered < 2; ++registered) {
    if (vykNetEventCallbackCreate(keys[registered], if_event_callback, ctx, 0) < 0) break;
  }
  if (registered == 2) {
    vyk::net::libnetEventCallbackSetWake(wake, ctx);
    // Events that came before the wake-ups were set are dispatched at the
    // first wait.
    vykNacSetEventFlag(ctx->eventFlagId, kApctlBitWake);
    for (;;) {
      const Transition t = kHandlers[ctx->state](ctx);
      // Term sets stop before quit, so a running access point is torn down and reported STOPPED
      // first. The quit flag is set by the wait in the stopped handler and is seen here after that
      // handler returns.
      if (ctx->state == VYK_NET_APCTL_STATE_STOPPED && (ctx->flags & kApctlFlagQuit)) break;
      if (t.next < 0) continue;
      const int32_t prev = ctx->state;
      ctx->state = t.next;
      ctx->event = t.event;
      call_callbacks(ctx, prev, t.next, t.event);
    }
  }
  for (int i = 0; i < registered; ++i) vykNetEventCallbackDestroy(keys[i], 0);
  if (watch >= 0) vykRegMgrUnwatchLoad(watch);
  return nullptr;
}

// Accepted only when the machine is idle and not in retry mode. For example, flags Idle|Retry give
// BUSY. Clearing idle under the lock makes a second concurrent request get BUSY too.
int32_t start_req(int32_t type, const VykNetApctlSetting* given) {
  VykNetApctlContext* ctx = &apctlInfo;
  vykNacPthreadMutexLock(&g_apctlIntMutex);
  if ((ctx->flags & (kApctlFlagIdle | kApctlFlagRetry)) != kApctlFlagIdle) {
    vykNacPthreadMutexUnlock(&g_apctlIntMutex);
    return VYK_NET_APCTL_ERROR_BUSY;
  }
  ctx->flags &= ~kApctlFlagIdle;
  vykNacPthreadMutexUnlock(&g_apctlIntMutex);

  VykNetApctlSetting setting;
  int32_t rc = 0;
  if (type == kApctlStartConf) {
    setting = *given;
    // The caller's texts end within their size.
    setting.ssid[sizeof(setting.ssid) - 1] = '\0';
    setting.key[sizeof(setting.key) - 1] = '\0';
  } else {
    rc = _vyk_net_apctl_get_setting_registry(&setting);
  }
  if (rc == 0) rc = _vyk_net_apctl_check_setting(&setting);
  // A refused setting is wiped and the machine made idle again, so a failed request holds nothing.
  if (rc != 0) {
    std::memset(&setting, 0, sizeof(setting));
    setIdle(ctx);
    return rc;
  }
  // The thread reads the setting only after the start bit.
  ctx->setting = setting;
  std::memset(&setting, 0, sizeof(setting));
  ctx->startType = type;
  // Retry mode is set after the setting is stored and before the start bit.
  if (type == kApctlStartRetry) {
    vykNacPthreadMutexLock(&g_apctlIntMutex);
    ctx->flags |= kApctlFlagRetry;
    vykNacPthreadMutexUnlock(&g_apctlIntMutex);
  }
  vykNacSetEventFlag(ctx->eventFlagId, kApctlBitStart);
  return 0;
}

void dottedText(VykNetInAddr address, char* into) {
  // The target must hold 16 bytes, the size of the longest dotted address with its NUL.
  vykNetInetNtop(VYK_NET_AF_INET, &address, into, 16);
}

// Destroys both mutexes and ends the porting layer.
void cleanUp() {
  vykNacPthreadMutexDestroy(&g_apctlIntMutex);
  vykNacPthreadMutexDestroy(&gCallbackMutex);
  _vyk_net_apctl_porting_term();
}

}  // namespace

// Returns the wanted bits that are set, after interface events have been dispatched into them. A
// blocking call loops until something is set; a no-wait call makes one pass. A quit already seen
// is answered at once.
uint64_t _vyk_net_apctl_wait_event(VykNetApctlContext* ctx, uint64_t mask, bool noWait) {
  if ((mask & kApctlBitQuit) && (ctx->flags & kApctlFlagQuit)) return kApctlBitQuit;
  uint64_t result = 0;
  bool settle = false;  // a last pass that gathers what is there without waiting
  for (;;) {
    // Idle, the wait ends only for a request, an interface event or a
    // registry load (the wake bit), so the thread sleeps until something
    // can change; a pass without a request bit acts at once.  The no-wait
    // pass keeps its one step, which paces the automatic starts.
    uint64_t bits = 0;
    const uint32_t step = kWaitStepUs;
    // Reached only after ApOff was added, so this last pass gathers any request already pending
    // without blocking.
    if (settle) {
      vykNacPollEventFlag(ctx->eventFlagId, mask, &bits);
    } else if (noWait) {
      vykNacWaitEventFlag(ctx->eventFlagId, 0, mask, &bits, &step);
    } else {
      vykNacWaitEventFlag(ctx->eventFlagId, 0, mask | kApctlBitWake, &bits, nullptr);
      bits &= ~kApctlBitWake;
    }
    result |= bits;
    VykNetApctlWaitRecord rec = {0, ctx, mask, result};
    _vyk_net_apctl_wait_if_event(&rec, 0);
    result = rec.result;
    if (result != 0) break;
    // The switches change without any event, so they are read on every pass, and a change is
    // remembered so that it acts once. Turning on in retry mode ends the wait with nothing set;
    // turning off adds ApOff.
    const int32_t enabled = _vyk_net_apctl_ap_enabled();
    if (enabled != ctx->apEnableCache) {
      ctx->apEnableCache = enabled;
      if (enabled != 0 && (ctx->flags & kApctlFlagRetry)) break;
      if (enabled == 0) result |= kApctlBitApOff;
    }
    if (noWait) break;
    settle = result != 0;
  }
  // Remembered so that the thread leaves after the stopped handler and later waits return at once.
  if (result & kApctlBitQuit) {
    vykNacPthreadMutexLock(&g_apctlIntMutex);
    ctx->flags |= kApctlFlagQuit;
    vykNacPthreadMutexUnlock(&g_apctlIntMutex);
  }
  return result;
}

int32_t _vyk_net_apctl_wait_if_event(VykNetApctlWaitRecord* record, int32_t timeoutUs) {
  // The record travels as the dispatch's wait argument to if_event_callback.
  return vykNetEventCallbackWaitCB(timeoutUs, record, 0);
}

int32_t vykNetApctlInitJaq(int32_t stackSize, int32_t priority) {
  if (inited == 1) return VYK_NET_APCTL_ERROR_ALREADY_INITIALIZED;
  // A positive failure code is reported as NOT_INITIALIZED. Each later failure undoes the steps
  // before it, and inited is set only after the thread is created.
  int32_t rc = _vyk_net_apctl_porting_init();
  if (rc != 0) return rc < 0 ? rc : VYK_NET_APCTL_ERROR_NOT_INITIALIZED;
  _vyk_net_apctl_ap_init();
  std::memset(gCallbacks, 0, sizeof(gCallbacks));
  if ((rc = vykNacPthreadMutexInit(&g_apctlIntMutex, "VykNetApctlInt")) != 0 ||
      (rc = vykNacPthreadMutexInit(&gCallbackMutex, "VykNetApctlCallback")) != 0) {
    if (g_apctlIntMutex != nullptr) vykNacPthreadMutexDestroy(&g_apctlIntMutex);
    _vyk_net_apctl_porting_term();
    return rc < 0 ? rc : VYK_NET_APCTL_ERROR_NOT_INITIALIZED;
  }
  VykNetApctlContext* ctx = &apctlInfo;
  std::memset(ctx, 0, sizeof(*ctx));
  ctx->subPriority = priority;
  // Starts idle, so the first start request is accepted.
  ctx->flags = kApctlFlagIdle;
  // Creation reports success as 1.
  if (vykNacCreateEventFlag(&ctx->eventFlagId, "VykNetApctl") != 1) {
    cleanUp();
    return VYK_NET_APCTL_ERROR_NOT_INITIALIZED;
  }
  VykPthreadAttr attr;
  vykNacPthreadAttrInit(&attr);
  // A size of 0 or less keeps the default stack size.
  if (stackSize > 0) vykNacPthreadAttrSetstacksize(&attr, static_cast<size_t>(stackSize));
  struct sched_param param = {};
  param.sched_priority = priority;
  vykNacPthreadAttrSetschedparam(&attr, &param);
  rc = vykNacPthreadCreate(&ctx->thread, &attr, _vyk_net_apctl_thread, ctx, "VykNetApctl");
  vykNacPthreadAttrDestroy(&attr);
  if (rc != 0) {
    vykNacDeleteEventFlag(ctx->eventFlagId);
    cleanUp();
    return rc < 0 ? rc : VYK_NET_APCTL_ERROR_NOT_INITIALIZED;
  }
  inited = 1;
  return 0;
}

int32_t vykNetApctlTermJaq(void) {
  if (inited != 1) return 0;
  VykNetApctlContext* ctx = &apctlInfo;
  vykNacPthreadMutexLock(&g_apctlIntMutex);
  // Clearing retry first keeps the stopped state from starting again before the quit.
  ctx->flags &= ~kApctlFlagRetry;
  vykNacPthreadMutexUnlock(&g_apctlIntMutex);
  vykNacSetEventFlag(ctx->eventFlagId, kApctlBitStop);
  vykNacSetEventFlag(ctx->eventFlagId, kApctlBitQuit);
  // Only after the thread has ended are the flag, the mutexes, the key and the setting released or
  // wiped.
  vykNacPthreadJoin(ctx->thread, nullptr);
  vykNacDeleteEventFlag(ctx->eventFlagId);
  _vyk_net_apctl_ap_init();
  cleanUp();
  std::memset(ctx->key, 0, sizeof(ctx->key));
  std::memset(&ctx->setting, 0, sizeof(ctx->setting));
  inited = 0;
  return 0;
}

int32_t vykNetApctlRegisterCallbackJaq(VykNetCtlCallback callback, void* arg, int32_t* id) {
  if (inited != 1) return VYK_NET_APCTL_ERROR_NOT_INITIALIZED;
  if (callback == nullptr || id == nullptr) return VYK_NET_APCTL_ERROR_INVALID_ADDR;
  vykNacPthreadMutexLock(&gCallbackMutex);
  const int32_t slot = _vyk_net_control_callback_add(gCallbacks, callback, arg);
  vykNacPthreadMutexUnlock(&gCallbackMutex);
  if (slot < 0) return VYK_NET_APCTL_ERROR_CALLBACK_MAX;
  *id = slot;
  return 0;
}

int32_t vykNetApctlUnregisterCallbackJaq(int32_t id) {
  if (inited != 1) return VYK_NET_APCTL_ERROR_NOT_INITIALIZED;
  // Ids outside the table are refused before the lock.
  if (id < 0 || id >= kVykNetControlCallbackSlots) return VYK_NET_APCTL_ERROR_ID_NOT_FOUND;
  vykNacPthreadMutexLock(&gCallbackMutex);
  _vyk_net_control_callback_remove(gCallbacks, id);
  vykNacPthreadMutexUnlock(&gCallbackMutex);
  return 0;
}

int32_t vykNetApctlGetStateJaq(int32_t* state) {
  if (inited != 1) return VYK_NET_APCTL_ERROR_NOT_INITIALIZED;
  if (state == nullptr) return VYK_NET_APCTL_ERROR_INVALID_ADDR;
  *state = apctlInfo.state;
  return 0;
}

int32_t vykNetApctlGetInfoJaq(VykNetApctlInfo* info) {
  if (inited != 1) return VYK_NET_APCTL_ERROR_NOT_INITIALIZED;
  if (info == nullptr) return VYK_NET_APCTL_ERROR_INVALID_ADDR;
  const VykNetApctlContext* ctx = &apctlInfo;
  vykNacPthreadMutexLock(&g_apctlIntMutex);
  // Info is given while a start or a running access point holds the machine, or in retry mode even
  // while stopped. An idle STOPPED machine gives NOT_AVAIL.
  const bool available = (ctx->flags & kApctlFlagRetry) ||
                         (ctx->state != VYK_NET_APCTL_STATE_STOPPED && !(ctx->flags & kApctlFlagIdle));
  if (!available) {
    vykNacPthreadMutexUnlock(&g_apctlIntMutex);
    return VYK_NET_APCTL_ERROR_NOT_AVAIL;
  }
  std::memset(info, 0, sizeof(*info));
  const int32_t state = ctx->state;
  const bool up = state == VYK_NET_APCTL_STATE_LAN_SETTING || state == VYK_NET_APCTL_STATE_STARTED;
  // apRecord keeps the driver's answer to the start; bytes 33 to 38 are read as the bssid and byte
  // 39 as the channel.
  if (up) std::memcpy(info->bssid, ctx->apRecord + 33, 6);
  std::memcpy(info->ssid, ctx->setting.ssid, sizeof(info->ssid));
  info->ssid[sizeof(info->ssid) - 1] = '\0';
  // Before the access point is up, the channel reads 1, and dhcpServer reads 1 until STARTED.
  info->channel = up ? ctx->apRecord[39] : 1;
  info->security = ctx->setting.security;
  info->dhcpServer = state == VYK_NET_APCTL_STATE_STARTED ? ctx->setting.dhcpServer : 1;
  if (state == VYK_NET_APCTL_STATE_STARTED) {
    dottedText(ctx->address, info->address);
    dottedText(ctx->netmask, info->netmask);
  }
  vykNacPthreadMutexUnlock(&g_apctlIntMutex);
  return 0;
}

int32_t vykNetApctlStartJaq(void) {
  if (inited != 1) return VYK_NET_APCTL_ERROR_NOT_INITIALIZED;
  return start_req(kApctlStartRegistry, nullptr);
}

int32_t vykNetApctlStartWithRetryJaq(void) {
  if (inited != 1) return VYK_NET_APCTL_ERROR_NOT_INITIALIZED;
  return start_req(kApctlStartRetry, nullptr);
}

int32_t vykNetApctlStartConfJaq(const VykNetApctlSetting* setting) {
  if (inited != 1) return VYK_NET_APCTL_ERROR_NOT_INITIALIZED;
  if (setting == nullptr) return VYK_NET_APCTL_ERROR_INVALID_ADDR;
  return start_req(kApctlStartConf, setting);
}

int32_t vykNetApctlStopJaq(void) {
  if (inited != 1) return VYK_NET_APCTL_ERROR_NOT_INITIALIZED;
  vykNacPthreadMutexLock(&g_apctlIntMutex);
  // Clearing retry first keeps the stopped state from starting again on its own.
  apctlInfo.flags &= ~kApctlFlagRetry;
  vykNacPthreadMutexUnlock(&g_apctlIntMutex);
  vykNacSetEventFlag(apctlInfo.eventFlagId, kApctlBitStop);
  return 0;
}

int32_t vykNetApctlRestartJaq(void) {
  if (inited != 1) return VYK_NET_APCTL_ERROR_NOT_INITIALIZED;
  // A started machine tears down and reports RESTART. A stopped one only becomes idle.
  vykNacSetEventFlag(apctlInfo.eventFlagId, kApctlBitRestart);
  return 0;
}

// Runs on connection control's threads and takes no lock of this library.
// A clash drops the access point's address, so that the next LAN setting
// picks the other subnet.
int32_t vykNetApctlCheckIpAddrConflictJaq(const VykNetInAddr* address, const VykNetInAddr* netmask,
                                          uint8_t* conflict) {
  if (inited != 1) return VYK_NET_APCTL_ERROR_NOT_INITIALIZED;
  if (address == nullptr || netmask == nullptr || conflict == nullptr) {
    return VYK_NET_APCTL_ERROR_INVALID_ADDR;
  }
  *conflict = 0;
  VykNetIfAddrEntry own{};
  // Having no address on 'wlan1', or failing to read it, counts as no clash.
  if (vykNetConfigGetIfaddr(kApctlIf, &own, 1) < 0 || own.address == 0) return 0;
  if ((own.address & own.netmask) == (*address & *netmask)) {
    *conflict = 1;
    vykNetConfigDelIfaddr(kApctlIf);
  }
  return 0;
}
