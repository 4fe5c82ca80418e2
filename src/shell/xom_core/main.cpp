#include <malloc.h>

#include <cstdio>

#include "platform/data_root.h"
#include "platform/vyk_kernel.h"
#include "shell/xom_core/daemon.h"

int main() {
  // Some twenty-five threads start, most of them idle for good: two shared
  // malloc arenas instead of a new one for each thread that allocates (each
  // a fresh mapping of its own) make start-up cheaper.
  mallopt(M_ARENA_MAX, 2);
  // Before anything is written under the data root.
  vyk::platform::ownerOnlyNewFiles();
  // Log lines go out whole even when standard output is a pipe.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // Two daemons on one root would share its registry, disk and records.
  const int32_t lock = vyk::platform::lockDataRoot();
  if (lock != 0) {
    const std::string root = vyk::platform::dataRoot();
    if (lock == VYK_KERNEL_ERROR_EAGAIN)
      std::fprintf(stderr, "vykxomcore: data root %s is in use by another daemon\n", root.c_str());
    else
      std::fprintf(stderr, "vykxomcore: cannot lock data root %s (0x%x)\n", root.c_str(),
                   static_cast<unsigned>(lock));
    return 1;
  }
  size_t count = 0;
  const ModuleRecord* table = vyk::xomcore::moduleTable(&count);
  return vyk::xomcore::runDaemon(table, count);
}
