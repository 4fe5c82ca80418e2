// The daemon's start-up, main loop and hand-over to the main processor.
#pragma once

#include <cstddef>
#include <cstdint>

struct ModuleRecord {
  const char* name;
  int32_t (*init)();
  int32_t (*term)();  // may be null
};

namespace vyk::xomcore {

// The fourteen rows, built once.
const ModuleRecord* moduleTable(size_t* count);

// Runs every row's init in order, logging its time and any failure.
void initModules(const ModuleRecord* table, size_t count);

// Start-up, main loop and shutdown over the given table.  Returns 0 if the
// final boot request returns (the simulated co-processor can be told to).
int runDaemon(const ModuleRecord* table, size_t count);

}  // namespace vyk::xomcore
