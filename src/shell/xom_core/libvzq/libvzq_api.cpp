/*
 * Public entry points of the monitor library. Init brings up the debug printer, the input half and
 * the output half in that order, undoing the started ones in reverse on failure. Term stops them
 * in the same order.
 */
#include "shell/xom_core/libvzq/libvzq_internal.h"

namespace {

constexpr char kVzqSourceName[] = "libvzq_api";

bool gInitialized = false;

}  // namespace

int32_t vykVzqInit(VykVzqCallback callback, void* context) {
  // The printer runs while the library is initialised, so a second
  // initialisation ends here.
  int32_t rc = vzqDbgPrtInit();
  if (rc != 0) return rc;
  if (callback == nullptr || context == nullptr) {
    VZQ_ERROR("invalid parameter\n");
    vzqDbgPrtTerm();
    return VYK_VZQ_ERROR_INVALID_PARAM;
  }
  rc = vzqInputInit(callback, context);
  if (rc != 0) {
    VZQ_ERROR("vzqInputInit failed (0x%08x)\n", static_cast<unsigned>(rc));
    vzqDbgPrtTerm();
    return rc;
  }
  // If the output half fails, the input half's thread is stopped before the printer is shut down.
  rc = vzqOutputInit();
  if (rc != 0) {
    VZQ_ERROR("vzqInputInit() failed (0x%08x)\n", static_cast<unsigned>(rc));
    vzqInputTerm();
    vzqDbgPrtTerm();
    return rc;
  }
  gInitialized = true;
  return 0;
}

int32_t vykVzqTerm() {
  if (!gInitialized) {
    // The printer is not running now: this line goes nowhere.
    vzqDbgPrtPrintf(VZQ_DBG_ERROR, kVzqSourceName, __LINE__,
                    "libVykXomCoreMonitor has not been initialized yet\n");
    return VYK_VZQ_ERROR_NOT_INITIALIZED;
  }
  // Input is stopped first, which joins its thread; the printer goes last, so errors during
  // teardown can still be printed.
  vzqInputTerm();
  vzqOutputTerm();
  vzqDbgPrtTerm();
  gInitialized = false;
  return 0;
}

int32_t vykVzqStart() { return 0; }

int32_t vykVzqStop() { return 0; }

int32_t vykVzqReport(uint32_t type, const void* data, size_t length) {
  if (data == nullptr || length == 0) return VYK_VZQ_ERROR_INVALID_PARAM;
  return vzqOutputReport(type, data, length);
}
