// The console's package installer as the download actions call it.
#pragma once

#include <cstdint>

namespace ese {

class EsePkgInstaller {
 public:
  static int32_t Prepromote(const char* outputPath);
  static int32_t CanInstallGameAc(const char* contentId, bool* mayInstall);
  static int32_t Install(const char* outputPath);
  static int32_t ApplyPatch(const char* titleId);
  static int32_t ProhibitLaunchOfApplication(const char* titleId);
  static int32_t AllowLaunchOfApplication(const char* titleId);
};

}  // namespace ese
