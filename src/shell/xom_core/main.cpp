#include <cstdio>

#include "shell/xom_core/daemon.h"

int main() {
  // Log lines go out whole even when standard output is a pipe.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  size_t count = 0;
  const ModuleRecord* table = vyk::xomcore::moduleTable(&count);
  return vyk::xomcore::runDaemon(table, count);
}
