// The daemon's network listener over connection control's callbacks.
#include <cstring>
#include <mutex>

#include "net/netctl_internal.h"
#include "net/vyk_netctl.h"

namespace {

struct ListenerSlot {
  int32_t id;  // 0 free, 1 in use
  VykNetCtlXomCallback callback;
  void* arg;
};

std::mutex gLock;  // registration against unregistration
ListenerSlot s_callbacks = {};
int32_t gCount = 0;
int32_t gOwnId = -1;
bool gUp = false;

void notify(int32_t type, int32_t code, const char* address) {
  if (s_callbacks.callback == nullptr) return;
  VykNetCtlXomCallbackEvent event = {};
  event.eventType = type;
  event.errorCode = code;
  if (address != nullptr) std::memcpy(event.ipAddress, address, sizeof(event.ipAddress));
  event.ipAddress[sizeof(event.ipAddress) - 1] = '\0';
  s_callbacks.callback(event, s_callbacks.arg);
}

}  // namespace

// Runs on connection control's IPv4 thread with its callback mutex held.
void _libnetctlCallback(int32_t prevState, int32_t newState, int32_t event, int32_t error, int32_t,
                        void*) {
  if (newState == VYK_NET_CTL_STATE_IPOBTAINED) {
    gUp = true;
  } else {
    if (gUp && newState == VYK_NET_CTL_STATE_DISCONNECTED) {
      gUp = false;
      notify(VYK_NET_CTL_XOM_EVENT_DISCONNECTED,
             event == VYK_NET_CTL_EVENT_DISCONNECTED ? VYK_NET_CTL_ERROR_DISCONNECTED : error, nullptr);
    }
    if (prevState != VYK_NET_CTL_STATE_IPOBTAINING && newState == VYK_NET_CTL_STATE_IPOBTAINING) {
      notify(VYK_NET_CTL_XOM_EVENT_OBTAINING, 0, nullptr);
    }
  }
  if (newState == VYK_NET_CTL_STATE_IPOBTAINED && event == VYK_NET_CTL_EVENT_IP_OBTAINED) {
    char address[16] = {};
    vykNetCtlGetInfoJaq(VYK_NET_CTL_INFO_IP_ADDRESS, address);
    notify(VYK_NET_CTL_XOM_EVENT_IP_OBTAINED, 0, address);
  }
}

int32_t vykNetCtlRegisterCallbackXom(VykNetCtlXomCallback callback, void* arg, int32_t* id) {
  if (callback == nullptr || id == nullptr) return VYK_NET_CTL_ERROR_XOM_INVALID;
  std::lock_guard<std::mutex> hold(gLock);
  if (gCount > 0) return VYK_NET_CTL_ERROR_XOM_BUSY;
  // Filled before connection control can call in: its callback mutex
  // orders these writes before the first call.
  gUp = false;  // a fresh registration has seen no connection yet
  s_callbacks = {1, callback, arg};
  int32_t own = -1;
  int32_t rc = vykNetCtlRegisterCallbackJaq(_libnetctlCallback, nullptr, &own);
  if (rc != 0) {
    s_callbacks = {};
    return rc;
  }
  gOwnId = own;
  gCount = 1;
  *id = 1;
  return 0;
}

int32_t vykNetCtlUnregisterCallbackXom(int32_t id) {
  std::lock_guard<std::mutex> hold(gLock);
  if (gCount == 0 || id != s_callbacks.id) return VYK_NET_CTL_ERROR_XOM_ID;
  // Removed from connection control first: that waits for a call under way
  // and none comes after, so the slot is no longer read when it is cleared.
  if (--gCount == 0) {
    vykNetCtlUnregisterCallbackJaq(gOwnId);
    gOwnId = -1;
  }
  s_callbacks = {};
  return 0;
}
