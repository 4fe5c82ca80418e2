// Access-point control's context and the internal functions shared by its
// state machine and the access-point work (driver, LAN address, DHCP
// server).
#pragma once

#include <cstdint>

#include "net/vyk_net_apctl.h"

// Flags of the context.
constexpr uint32_t kApctlFlagIdle = 0x01;
constexpr uint32_t kApctlFlagQuit = 0x02;
constexpr uint32_t kApctlFlagRetry = 0x04;

// Wait bits.
constexpr uint64_t kApctlBitStart = 0x001;
constexpr uint64_t kApctlBitStop = 0x002;
constexpr uint64_t kApctlBitApError = 0x004;
constexpr uint64_t kApctlBitQuit = 0x010;
constexpr uint64_t kApctlBitApOff = 0x020;
constexpr uint64_t kApctlBitIfUp = 0x040;
constexpr uint64_t kApctlBitIfDown = 0x080;
constexpr uint64_t kApctlBitIfError = 0x100;
constexpr uint64_t kApctlBitRestart = 0x200;
// Set by the network library when an interface event reaches the thread's
// registrations and by a registry load: the wait dispatches and reads the
// setting again.  Never part of a handler's mask or result.
constexpr uint64_t kApctlBitWake = 0x400;

constexpr int32_t kApctlIf = 5;  // "wlan1"
constexpr int32_t kApctlIfEther = 1;
constexpr int32_t kApctlIfWlan = 4;

// Start types.
constexpr int32_t kApctlStartRegistry = 0;
constexpr int32_t kApctlStartRetry = 1;
constexpr int32_t kApctlStartConf = 2;

struct VykNetApctlContext {
  VykPthread thread;
  int32_t subPriority;
  int32_t eventFlagId;
  int32_t state;
  int32_t event;
  int32_t error;
  uint32_t flags;
  int32_t startType;
  uint32_t autoStartCount;
  uint64_t lastAutoStart;
  int32_t apEnableCache;
  VykNetApctlSetting setting;
  uint8_t key[64];
  uint32_t keyLength;
  uint8_t keyHex;
  uint8_t apRecord[132];
  VykNetInAddr address;
  VykNetInAddr netmask;
};

// Wait record handed to the interface-event callback through a dispatch.
struct VykNetApctlWaitRecord {
  int32_t kind;  // 0 wait, 1 discard all, 2 discard up, 3 discard down
  VykNetApctlContext* context;
  uint64_t mask;
  uint64_t result;
};

extern VykPthreadMutex g_apctlIntMutex;

// Settings (apctl_setting.cpp).
int32_t _vyk_net_apctl_get_setting_registry(VykNetApctlSetting* setting);
int32_t _vyk_net_apctl_check_setting(const VykNetApctlSetting* setting);
int32_t _vyk_net_apctl_derive_key(VykNetApctlContext* ctx);
// 1 when both access-point-enable keys are non-zero.
int32_t _vyk_net_apctl_ap_enabled(void);

// The access point and its LAN (apctl_ap.cpp).
void _vyk_net_apctl_ap_init(void);
int32_t _vyk_net_apctl_start(VykNetApctlContext* ctx);
int32_t _vyk_net_apctl_set_ap_ip_address(VykNetApctlContext* ctx);
void _vyk_net_apctl_stop_all_submodules(VykNetApctlContext* ctx);
void _vyk_net_apctl_stop(VykNetApctlContext* ctx);

// State machine (apctl_state.cpp).
uint64_t _vyk_net_apctl_wait_event(VykNetApctlContext* ctx, uint64_t mask, bool noWait);
// Dispatches interface events for up to timeoutUs with a wait record.
int32_t _vyk_net_apctl_wait_if_event(VykNetApctlWaitRecord* record, int32_t timeoutUs);
