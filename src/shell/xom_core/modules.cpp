/*
 * Supplies the init and term functions for four rows of the module table, plus the glue those
 * functions need. The VURU, AbstractStorage and core-monitor functions start or stop their
 * libraries, print a tagged line when a step fails and pass the failing code on. The core
 * monitor's init also hooks the network and updater callbacks, which forward each event as a
 * report; the listener ids stay in file-scope variables so term can remove the hooks. The storage
 * layer takes its memory from one static allocator that is built before main.
 */
#include "shell/xom_core/modules.h"

#include <cstdio>

#include "common_lib/vuru/core/vuru_init.h"
#include "shell/xom_core/libvzq/libvzq.h"
#include "shell/xom_core/power/power_control.h"
#include "shell/xom_core/remote_download.h"

namespace {

// 1 MiB, handed to the heap in the allocator's constructor.
constexpr size_t kAbsStorageHeapSize = 1024 * 1024;
constexpr uint32_t kReportNetwork = 5;
constexpr uint32_t kReportUpdater = 6;

// gNetListenerId is both the context given to the core monitor and the place where the net control
// library stores its listener id.
int32_t gNetListenerId = 0;
int32_t gUpdaterListenerId = 0;

// Built by the static initialiser, before main runs.
EseAbsStgAllocator gAbsStgAllocator;

}  // namespace

EseAbsStgAllocator::EseAbsStgAllocator()
    : heap_(nullptr, kAbsStorageHeapSize, "VykXomCoreAbsStorage", nullptr) {}

EseAbsStgAllocator::~EseAbsStgAllocator() = default;

// userData is ignored; every allocation comes from the one heap.
void* EseAbsStgAllocator::allocate(size_t size, void*) { return heap_.vyk_qib_malloc(size); }

void EseAbsStgAllocator::deallocate(void* ptr, void*) { heap_.vyk_qib_free(ptr); }

EseAbsStgAllocator& absStorageAllocator() { return gAbsStgAllocator; }

// Always returns 0. The row has no term function, so the table never gives this hold back.
int32_t xomCoreMainInit() {
  PowerControl::AcquireHDD("VykXomCoreMain");
  return 0;
}

int32_t vuruInit() {
  const VykVuruInitParam param = {0, 0};
  int32_t rc = vykVuruInit(&param);
  // Only negative codes count as failure; a positive result carries on and init returns 0.
  if (rc < 0) {
    std::printf("[VykXomCore] vykVuruInit: 0x%x\n", static_cast<unsigned>(rc));
    return rc;
  }
  rc = vykVuruRegisterPushNotificationCallback();
  if (rc < 0) {
    std::printf("[VykXomCore] vykVuruRegisterPushNotificationCallback: 0x%x\n",
                static_cast<unsigned>(rc));
    return rc;
  }
  return 0;
}

// Undoes init in reverse order: the push callback is removed first, then the library stops.
int32_t vuruTerm() {
  int32_t rc = vykVuruUnregisterPushNotificationCallback();
  if (rc < 0) {
    std::printf("[VykXomCore] vykVuruUnregisterPushNotificationCallback: 0x%x\n",
                static_cast<unsigned>(rc));
    return rc;
  }
  rc = vykVuruTerm();
  if (rc < 0) {
    std::printf("[VykXomCore] vykVuruTerm: 0x%x\n", static_cast<unsigned>(rc));
    return rc;
  }
  return 0;
}

int32_t abstractStorageInit() {
  AbstractStorage::StorageManager* manager =
      AbstractStorage::StorageManager::GetInstance(&gAbsStgAllocator, nullptr);
  // No manager means its memory could not be had from the heap.
  const int32_t rc = manager != nullptr ? manager->Initialize() : -1;
  std::printf("[VykXomCore] AbstractStorage Initialize: 0x%x\n", static_cast<unsigned>(rc));
  if (rc != 0)
    std::printf("[VykXomCore] AbstractStorage Initialize: 0x%x\n", static_cast<unsigned>(rc));
  return rc;
}

int32_t abstractStorageTerm() {
  // As in init, a null manager gives -1.
  AbstractStorage::StorageManager* manager = AbstractStorage::StorageManager::GetInstance();
  const int32_t rc = manager != nullptr ? manager->Terminate() : -1;
  std::printf("[VykXomCore] AbstractStorage Terminate: 0x%x\n", static_cast<unsigned>(rc));
  if (rc != 0)
    std::printf("[VykXomCore] AbstractStorage Terminate: 0x%x\n", static_cast<unsigned>(rc));
  return rc;
}

// Ignores its arguments and answers 0 to every command.
int32_t vykVzqCbFunc(int32_t, uint32_t, void*) { return 0; }

// The event arrives by value and is reported as sizeof event bytes. The address is printed up to
// its array size, so it need not be null-terminated. A failed report is only logged.
void _libnetctlEventCbFunc(VykNetCtlXomCallbackEvent event, void*) {
  std::printf("[LibnetCallback] xom callback eventType=%d, errorCode=0x%x, ipAdderess=%.*s\n",
              event.eventType, static_cast<unsigned>(event.errorCode),
              static_cast<int>(sizeof event.ipAddress), event.ipAddress);
  const int32_t rc = vykVzqReport(kReportNetwork, &event, sizeof event);
  if (rc < 0) std::printf("vykVzqReport(0x%08x)\n", static_cast<unsigned>(rc));
}

// Like the network callback, this prints the text fields bounded by their array sizes, reports the
// whole event and only logs a failure.
void _updaterEventCbFunc(VykUpdaterXomCallbackEvent event, void*) {
  std::printf("[UpdaterCallback] xom callback Type=%d, size=%d, error_code=%#x, result=%d, "
              "datetime='%.*s', title_id='%.*s', app_ver='%.*s'\n",
              event.type, event.size, static_cast<unsigned>(event.errorCode), event.result,
              static_cast<int>(sizeof event.datetime), event.datetime,
              static_cast<int>(sizeof event.titleId), event.titleId,
              static_cast<int>(sizeof event.appVersion), event.appVersion);
  const int32_t rc = vykVzqReport(kReportUpdater, &event, sizeof event);
  if (rc < 0) std::printf("vykVzqReport(0x%08x)\n", static_cast<unsigned>(rc));
}

// The listeners call vykVzqReport, so the monitor is initialised before they are registered, and
// it is started last. A failing step returns its code at once.
int32_t vzqInit() {
  int32_t rc = vykVzqInit(vykVzqCbFunc, &gNetListenerId);
  if (rc < 0) {
    std::printf("[VykXomCore] vykVzqInit: 0x%x\n", static_cast<unsigned>(rc));
    return rc;
  }
  rc = vykNetCtlRegisterCallbackXom(_libnetctlEventCbFunc, nullptr, &gNetListenerId);
  if (rc < 0) {
    std::printf("[VykXomCore] vykNetCtlRegisterCallbackXom: 0x%x\n", static_cast<unsigned>(rc));
    return rc;
  }
  rc = vykUpdaterXomRegisterCallback(_updaterEventCbFunc, nullptr, &gUpdaterListenerId);
  if (rc < 0) {
    std::printf("[VykXomCore] vykUpdaterXomRegisterCallback: 0x%x\n", static_cast<unsigned>(rc));
    return rc;
  }
  rc = vykVzqStart();
  if (rc < 0) {
    std::printf("[VykXomCore] vykStart: 0x%x\n", static_cast<unsigned>(rc));
    return rc;
  }
  return 0;
}

// The listeners are removed first, without checking the results, so no callback reports into a
// monitor that is stopping.
int32_t vzqTerm() {
  vykNetCtlUnregisterCallbackXom(gNetListenerId);
  vykUpdaterXomUnregisterCallback(gUpdaterListenerId);
  int32_t rc = vykVzqStop();
  if (rc < 0) {
    std::printf("[VykXqmCore] vykVzqStop: 0x%x\n", static_cast<unsigned>(rc));
    return rc;
  }
  rc = vykVzqTerm();
  if (rc < 0) {
    std::printf("[VykXomCore] vykVzqTerm: 0x%x\n", static_cast<unsigned>(rc));
    return rc;
  }
  return 0;
}
