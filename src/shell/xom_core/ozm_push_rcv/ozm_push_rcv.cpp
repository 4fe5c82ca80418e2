// Remote-play wake-up: the dispatcher's callback stores the wake-up under
// the context mutex and wakes the receiver thread, which makes the boot
// request outside the push client's thread.
#include "shell/xom_core/ozm_push_rcv/ozm_push_rcv.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "ozm/wyx_core/ozm_manager/wyx_core.h"
#include "platform/vyk_kernel.h"
#include "shell/xom_core/ozm_push_rcv/ozm_push_rcv_sync.h"

#define OZM_PUSH_RCV_ERROR(...) \
  ozmPushRcvDbgPrtPrintf(kOzmPushRcvDbgError, "ozm_push_rcv", __LINE__, __VA_ARGS__)

namespace {

// Registered as an exact match, and compared again in the callback to choose the cause.
constexpr char kRemotePlayDataType[] = "ozm:service:wakeup:Sarlink";
// The cause value meaning no wake-up is stored.
constexpr int32_t kNoCause = 0;

struct OzmPushRcvContext {
  VykPthread thread;
  VykPthreadMutex mutex;  // guards cause and userId
  OzmPushRcvEventFlag flag;
  // cause and userId together make up the stored wake-up; a userId of -1 means no user is known.
  int32_t cause;
  int32_t userId;
  // registrationId is only meaningful while registered is true.
  int32_t registrationId;
  bool registered;
  int32_t initialized;
};

// Zeroed whole by both init and term.
OzmPushRcvContext gContext;
// Set while initialised; the callback reaches the context through it.
std::atomic<OzmPushRcvContext*> gCurrent{nullptr};

void unregisterCallback(OzmPushRcvContext* ctx) {
  // Only our own registration: an id we never got may belong to another.
  if (!ctx->registered) return;
  vykOzmPushJaqUnregisterNotificationPacketCallback(ctx->registrationId);
  ctx->registered = false;
}

// Runs after init has published gCurrent, so a notification that arrives as soon as the callback
// is registered finds the context.
void* _ozmPushRcvThread(void* arg) {
  auto* ctx = static_cast<OzmPushRcvContext*>(arg);
  int32_t id = 0;
  const int32_t rc = vykOzmPushJaqRegisterNotificationPacketCallback(
      kRemotePlayDataType, kVykOzmPushMatchExact, _ozmPushNotifyPacketCbFunc, nullptr, &id);
  // A failed registration is only logged, and the thread still runs its loop until the end bit
  // arrives.
  if (rc < 0) {
    OZM_PUSH_RCV_ERROR("[VykXomCore] vykOzmPushJaqRegisterNotificationPacketCallback() failed (0x%08x)",
                       static_cast<unsigned>(rc));
  } else {
    ctx->registrationId = id;
    ctx->registered = true;
  }
  for (;;) {
    uint32_t bits = 0;
    const int32_t wait = ozmPushRcvWaitEventFlag(&ctx->flag, &bits);
    if (wait != 0) {
      OZM_PUSH_RCV_ERROR("[VykXomCore] ozmPushRcvWaitEventFlag()  failed (0x%08x)",
                         static_cast<unsigned>(wait));
      // A failed wait leaves the loop the same way the end bit does, so the callback is still
      // unregistered.
      break;
    }
    // End is checked before the wake-up bit, so a wake-up that is pending at the same time is not
    // acted on.
    if (bits & kOzmPushRcvEventEnd) {
      ozmPushRcvClearEventFlag(&ctx->flag, kOzmPushRcvEventEnd);
      break;
    }
    if (bits & kOzmPushRcvEventWakeup) {
      ozmPushRcvClearEventFlag(&ctx->flag, kOzmPushRcvEventWakeup);
      ozmPushRcvCsLock(&ctx->mutex);
      // Only a remote-play cause with a known user leads to the boot request. The mutex is held
      // across the call, so the callback cannot change the pair midway. The pair is not reset
      // afterwards, so the callback's check ignores later notifications.
      if (ctx->cause == static_cast<int32_t>(kOzmPushRcvWakeCauseRemotePlay) && ctx->userId != -1) {
        const int32_t boot =
            vykKernelShutdownEx(VYK_KERNEL_SHUTDOWN_BOOT_MAIN, static_cast<uint32_t>(ctx->cause),
                                sizeof ctx->userId, &ctx->userId);
        if (boot < 0)
          OZM_PUSH_RCV_ERROR("[VykXomCore] vykKernelShutdownEx failed (0x%08x)",
                             static_cast<unsigned>(boot));
      }
      ozmPushRcvCsUnlock(&ctx->mutex);
    }
  }
  unregisterCallback(ctx);
  return nullptr;
}

}  // namespace

void _ozmPushNotifyPacketCbFunc(const VykOzmPushAddress* to, const VykOzmPushAddress*,
                                const char* dataType, const char*, size_t, void*) {
  OzmPushRcvContext* ctx = gCurrent;
  // Returns at once when no receiver is published or when the recipient address or the data type
  // is missing.
  if (ctx == nullptr || to == nullptr || dataType == nullptr) return;
  ozmPushRcvCsLock(&ctx->mutex);
  // Once a wake-up is stored, later notifications change nothing.
  if (ctx->cause == kNoCause || ctx->userId == -1) {
    VykOzmOnlineId onlineId;
    std::memcpy(onlineId.data, to->onlineId, sizeof onlineId.data);
    // Stays -1 unless the lookup succeeds.
    int32_t userId = -1;
    const int32_t rc = vykOzmManagerJaqOnlineId2UserId(&onlineId, &userId);
    if (rc < 0) {
      OZM_PUSH_RCV_ERROR("vykOzmManagerJaqOnlineId2UserId() failed. ret = 0x%08x",
                         static_cast<unsigned>(rc));
    } else {
      ctx->userId = userId;
      // An unknown type still stores the user and wakes the thread, but the cause stays 0. No boot
      // request follows, and the next notification may overwrite the pair.
      if (std::strcmp(dataType, kRemotePlayDataType) == 0)
        ctx->cause = static_cast<int32_t>(kOzmPushRcvWakeCauseRemotePlay);
      else
        OZM_PUSH_RCV_ERROR("_ozmPushNotifyPacketCbFunc() unknow dataType=%s", dataType);
      // The flag is set while the mutex is held, so the woken thread blocks on the mutex until
      // this callback returns.
      ozmPushRcvSetEventFlag(&ctx->flag, kOzmPushRcvEventWakeup);
    }
  }
  ozmPushRcvCsUnlock(&ctx->mutex);
}

int32_t ozmPushRcvInit() {
  // The printer runs exactly while the receiver is initialised.
  int32_t rc = ozmPushRcvDbgPrtInit();
  if (rc != 0) return rc;

  OzmPushRcvContext* ctx = &gContext;
  // Clears anything left from an earlier run before the mutex and the flag are created.
  std::memset(ctx, 0, sizeof *ctx);
  rc = ozmPushRcvCsInit(&ctx->mutex);
  if (rc != 0) {
    OZM_PUSH_RCV_ERROR("[VykXomCore] ozmPushRcvCsInit() failed (0x%08x)", static_cast<unsigned>(rc));
    ozmPushRcvDbgPrtTerm();
    return rc;
  }
  rc = ozmPushRcvCreateEventFlag(&ctx->flag);
  if (rc != 0) {
    OZM_PUSH_RCV_ERROR("[VykXomCore] ozmPushRcvCreateEventFlag() failed (0x%08x)",
                       static_cast<unsigned>(rc));
    ozmPushRcvCsTerm(&ctx->mutex);
    ozmPushRcvDbgPrtTerm();
    return rc;
  }
  ctx->cause = kNoCause;
  // Only userId needs a non-zero value after the memset; the other assignments restate zero.
  ctx->userId = -1;
  ctx->registrationId = 0;
  ctx->registered = false;
  ctx->initialized = 1;
  // Published before the thread starts, because the thread registers the callback and the callback
  // reaches the context only through gCurrent.
  gCurrent = ctx;

  rc = vykPthreadCreate(&ctx->thread, nullptr, _ozmPushRcvThread, ctx, nullptr);
  if (rc != 0) {
    OZM_PUSH_RCV_ERROR("[VykXomCore] pthread_create() failed (0x%08x)", static_cast<unsigned>(rc));
    // Rollback runs in reverse order of setup, and the context is unpublished first.
    gCurrent = nullptr;
    ozmPushRcvDeleteEventFlag(&ctx->flag);
    ctx->initialized = 0;
    ozmPushRcvCsTerm(&ctx->mutex);
    ozmPushRcvDbgPrtTerm();
    return kOzmPushRcvErrThread;
  }
  return 0;
}

int32_t ozmPushRcvTerm() {
  OzmPushRcvContext* ctx = gCurrent;
  if (ctx == nullptr || !ctx->initialized) {
    // The debug printer is not running outside init and term.
    std::printf("[VykXomCore] OzmPushReceive has not been initialized yet\n");
    return kOzmPushRcvErrNotInitialized;
  }
  ozmPushRcvSetEventFlag(&ctx->flag, kOzmPushRcvEventEnd);
  // After the join the thread has unregistered the callback, if it ever registered it.
  vykPthreadJoin(ctx->thread, nullptr);
  // The callback may still hold the context mutex in the push client's
  // thread; unpublish under it before tearing the context down.
  ozmPushRcvCsLock(&ctx->mutex);
  gCurrent = nullptr;
  ozmPushRcvCsUnlock(&ctx->mutex);
  ozmPushRcvDeleteEventFlag(&ctx->flag);
  const int32_t rc = ozmPushRcvCsTerm(&ctx->mutex);
  ozmPushRcvDbgPrtTerm();
  // gCurrent is already null, so a second term call prints the not-initialised message and
  // returns.
  std::memset(ctx, 0, sizeof *ctx);
  return rc;
}
