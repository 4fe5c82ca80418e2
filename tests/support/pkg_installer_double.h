// A package installer for tests: every call is recorded ("Install <path>",
// ...) and answered from a table (not supported unless a test says
// otherwise), as this host's installer answers.
//
// Include in exactly one source file of a test program: it defines the
// program's own ese::EsePkgInstaller in place of the engine's.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common_lib/vuru/core/task/ese_result.h"
#include "common_lib/vuru/core/transfer/eseAct/ese_pkg_installer.h"

namespace vyk::test::installer {

inline std::mutex g_mutex;
inline std::vector<std::string> g_calls;
inline std::map<std::string, int32_t> g_answers;  // by operation name
inline bool g_mayInstall = false;
// Runs inside a call (outside the lock), with the operation's name.
inline std::function<void(const std::string&)> g_during;

inline void reset() {
  std::lock_guard<std::mutex> hold(g_mutex);
  g_calls.clear();
  g_answers.clear();
  g_mayInstall = false;
  g_during = nullptr;
}
inline std::vector<std::string> calls() {
  std::lock_guard<std::mutex> hold(g_mutex);
  return g_calls;
}
inline int32_t answer(const char* op, const char* argument) {
  if (g_during) g_during(op);
  std::lock_guard<std::mutex> hold(g_mutex);
  g_calls.push_back(std::string(op) + " " + (argument != nullptr ? argument : "<null>"));
  auto it = g_answers.find(op);
  return it != g_answers.end() ? it->second : ese::kEseErrNotSupported;
}

}  // namespace vyk::test::installer

namespace ese {

int32_t EsePkgInstaller::Prepromote(const char* path) { return vyk::test::installer::answer("Prepromote", path); }
int32_t EsePkgInstaller::CanInstallGameAc(const char* contentId, bool* mayInstall) {
  int32_t rc = vyk::test::installer::answer("CanInstallGameAc", contentId);
  if (rc == 0 && mayInstall != nullptr) *mayInstall = vyk::test::installer::g_mayInstall;
  return rc;
}
int32_t EsePkgInstaller::Install(const char* path) { return vyk::test::installer::answer("Install", path); }
int32_t EsePkgInstaller::ApplyPatch(const char* titleId) { return vyk::test::installer::answer("ApplyPatch", titleId); }
int32_t EsePkgInstaller::ProhibitLaunchOfApplication(const char* titleId) {
  return vyk::test::installer::answer("ProhibitLaunchOfApplication", titleId);
}
int32_t EsePkgInstaller::AllowLaunchOfApplication(const char* titleId) {
  return vyk::test::installer::answer("AllowLaunchOfApplication", titleId);
}

}  // namespace ese
