#include "net/vyk_netctl.h"

#include <mutex>

// Keeps the daemon's one listener.  Connection control is not part of this
// build yet, so no event is ever delivered.
namespace {

struct ListenerSlot {
  int32_t id;  // 0 free, 1 in use
  VykNetCtlXomCallback callback;
  void* arg;
};

std::mutex gLock;
ListenerSlot s_callbacks = {};
int32_t gCount = 0;

}  // namespace

int32_t vykNetCtlRegisterCallbackXom(VykNetCtlXomCallback callback, void* arg, int32_t* id) {
  if (callback == nullptr || id == nullptr) return VYK_NET_CTL_ERROR_XOM_INVALID;
  std::lock_guard<std::mutex> hold(gLock);
  if (gCount > 0) return VYK_NET_CTL_ERROR_XOM_BUSY;
  s_callbacks = {1, callback, arg};
  gCount = 1;
  *id = 1;
  return 0;
}

int32_t vykNetCtlUnregisterCallbackXom(int32_t id) {
  std::lock_guard<std::mutex> hold(gLock);
  if (gCount == 0 || id != s_callbacks.id) return VYK_NET_CTL_ERROR_XOM_ID;
  s_callbacks = {};
  gCount = 0;
  return 0;
}
