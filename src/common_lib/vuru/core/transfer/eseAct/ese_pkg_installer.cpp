// This host has no package installer: every operation is not supported.
#include "common_lib/vuru/core/transfer/eseAct/ese_pkg_installer.h"

#include "common_lib/vuru/core/task/ese_result.h"

namespace ese {

// Every installer entry point answers kEseErrNotSupported without looking at its arguments, so a
// bool out-parameter such as mayInstall is left unwritten.
int32_t EsePkgInstaller::Prepromote(const char*) { return kEseErrNotSupported; }
int32_t EsePkgInstaller::CanInstallGameAc(const char*, bool*) { return kEseErrNotSupported; }
int32_t EsePkgInstaller::Install(const char*) { return kEseErrNotSupported; }
int32_t EsePkgInstaller::ApplyPatch(const char*) { return kEseErrNotSupported; }
int32_t EsePkgInstaller::ProhibitLaunchOfApplication(const char*) { return kEseErrNotSupported; }
int32_t EsePkgInstaller::AllowLaunchOfApplication(const char*) { return kEseErrNotSupported; }

}  // namespace ese
