// A registry for the targets whose readers consult it: the default one of
// tools/registry/default.txt with the given lines put first (the first
// entry of a key is the one read), written into the current data root and
// loaded.  Link vyk_regwriter.
#pragma once

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "fuzz_support.h"
#include "platform/data_root.h"
#include "platform/vyk_registry.h"
#include "regwriter/registry_encoder.h"

namespace vyk::fuzz {

inline void loadRegistry(const std::string& firstLines = "") {
  std::ifstream f(std::string(VYK_SOURCE_DIR) + "/tools/registry/default.txt", std::ios::binary);
  std::ostringstream text;
  text << firstLines << "\n" << f.rdbuf();
  vyk::regwriter::Description d;
  std::string file, error;
  if (vyk::regwriter::parseDescription(text.str(), &d, &error) != 0 ||
      vyk::regwriter::encodeRegistry(d, false, &file, &error) != 0 ||
      vyk::regwriter::writeRegistryFile(vyk::platform::hostPath(vyk::regfile::kPath), file, &error) != 0 ||
      vykRegMgrModuleStart() != 0)
    std::abort();
}

// A data root of the target's own with the registry in it.
inline void useTempRootWithRegistry(const std::string& firstLines = "") {
  useTempRoot();
  loadRegistry(firstLines);
}

}  // namespace vyk::fuzz
