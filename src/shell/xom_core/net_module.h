// Row "Net" of the module table: starts the network library, access-point
// control and connection control, and asks for a connection with
// automatic reconnection.
#pragma once

#include <cstdint>

// 0, or the first failing start's code (the library is stopped again).
int32_t netInit();
// Stops both control libraries; the network library's stop result.
int32_t netTerm();
