// A stand-in for where the HTTP library finds the calling thread's stack:
// linking stack_bounds_double.cpp into a test program makes every stack
// check see exactly the bytes the test sets below its frame.
#pragma once

#include <cstdint>

namespace vyk::test::http {

// Bytes the stack check sees below its own frame (default: plenty).
void setStackLeft(uintptr_t bytes);
void resetStackLeft();

}  // namespace vyk::test::http
