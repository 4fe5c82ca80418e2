// Start and stop of the transfer engine.
#pragma once

#include <cstdint>

// Start-up parameters; only the record's presence is checked.
struct VykVuruInitParam {
  uint32_t reserved0;
  uint32_t reserved1;
};

// Starts the transfer engine; 0 or a negative result code.
int32_t vykVuruInit(const VykVuruInitParam* param);
// Stops the transfer engine; 0 or a negative result code.
int32_t vykVuruTerm();
