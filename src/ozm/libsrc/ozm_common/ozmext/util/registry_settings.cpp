/*
 * Reads the online-service settings from the registry through vykRegMgrGetInt and vykRegMgrGetStr,
 * and logs each failure on a line starting "[ozmregistry]:". The environment name is cached once
 * through a three-state atomic, so later calls copy it without touching the registry. The two flag
 * settings turn a registry failure into 0. The commerce-debug mode and the date setting are fixed
 * values that are never read from the registry.
 */
#include <atomic>
#include <cstdio>
#include <cstring>

#include "ozm/libsrc/ozm_common/ozmext/ozm_result.h"
#include "ozm/libsrc/ozm_common/ozmext/util/ozm_util.h"
#include "platform/vyk_registry.h"

namespace {

using namespace vyk::ozm;

constexpr size_t kEnvChars = 16;

// Filled by the first successful read.  The one caller that wins the claim
// writes the name and then publishes it; a caller that finds it claimed but
// not yet published reads the registry itself.
enum : int { kEnvEmpty, kEnvWriting, kEnvReady };
std::atomic<int> g_envState{kEnvEmpty};
char g_env[kEnvChars];

int32_t flagSetting(uint32_t key, const char* name) {
  int32_t value = 0;
  // A read failure is logged and counts as "off". Any non-zero value is reduced to 1.
  int32_t ret = vykRegMgrGetInt(key, &value);
  if (ret < 0) {
    std::printf("[ozmregistry]:vykRegMgrGetInt(%s) failed. ret = 0x%x\n", name,
                static_cast<unsigned>(ret));
    return 0;
  }
  return value != 0 ? 1 : 0;
}

}  // namespace

int32_t vykOzmUtilGetEnv(char* destination) {
  if (destination == nullptr) {
    std::printf("[ozmregistry]:vykOzmUtilGetEnv(env) invalid argument\n");
    return kManagerErrorInvalidArgument;
  }
  // The acquire load pairs with the release store further down, so once the state is ready the
  // whole name is visible.
  if (g_envState.load(std::memory_order_acquire) == kEnvReady) {
    std::memcpy(destination, g_env, kEnvChars);
    return 0;
  }
  // The extra zeroed byte terminates a name that fills all 16 characters.
  char name[kEnvChars + 1] = {};
  int32_t ret = vykRegMgrGetStr(vyk::regkey::kOzmEnv, name, sizeof name);
  // On failure, destination is left untouched and the registry's code is returned.
  if (ret < 0) {
    std::printf("[ozmregistry]:vykRegMgrGetStr(OZM_env) failed. ret = 0x%x\n",
                static_cast<unsigned>(ret));
    return ret;
  }
  int expected = kEnvEmpty;
  // Only the caller that moves the state from empty to writing fills the cache. Others fall
  // through and use their own reading.
  if (g_envState.compare_exchange_strong(expected, kEnvWriting, std::memory_order_acquire)) {
    std::memcpy(g_env, name, kEnvChars);
    g_envState.store(kEnvReady, std::memory_order_release);
  }
  // Exactly 16 bytes are copied, with no terminator added, so destination must hold at least 16
  // bytes. The registry call's non-negative result is returned, while the cached path returns 0.
  std::memcpy(destination, name, kEnvChars);
  return ret;
}

int32_t vykOzmUtilGetOzmDebug() { return flagSetting(vyk::regkey::kOzmDebug, "OZM_debug"); }

int32_t vykOzmUtilGetOzmTestPatch() {
  return flagSetting(vyk::regkey::kOzmTestPatch, "OZM/test_patch");
}

int32_t vykOzmUtilGetSystemLanguage(int32_t* language) {
  if (language == nullptr) {
    std::printf("[ozmregistry]:vykOzmUtilGetSystemLanguage(langCode) invalid argument\n");
    return kManagerErrorInvalidArgument;
  }
  int32_t value = 0;
  int32_t ret = vykRegMgrGetInt(vyk::regkey::kSystemLanguage, &value);
  if (ret < 0) {
    std::printf("[ozmregistry]:vykRegMgrGetInt(SYSTEM_language) failed. ret = 0x%x\n",
                static_cast<unsigned>(ret));
    return ret;
  }
  *language = value;
  return ret;
}

int32_t vykOzmUtilGetDbgCommerce(int32_t* mode) {
  if (mode == nullptr) {
    std::printf("[ozmregistry]:vykOzmUtilGetDbgCommerce(mode) invalid argument\n");
    return kManagerErrorInvalidArgument;
  }
  *mode = 0;  // commerce debugging is never on
  return 0;
}

// Always 0, with no registry read.
int32_t vykOzmUtilGetDateSetAuto() { return 0; }

namespace vyk::ozm {

int32_t OzmEnv::GetOzmEnv(OzmEnv* env) {
  int32_t ret = vykOzmUtilGetEnv(env == nullptr ? nullptr : env->name);
  // vykOzmUtilGetEnv copies only 16 bytes, so the seventeenth byte is set here to terminate name.
  // A null env still reaches vykOzmUtilGetEnv, which logs it and returns its invalid-argument
  // code.
  if (env != nullptr) env->name[kEnvChars] = '\0';
  return ret;
}

}  // namespace vyk::ozm
