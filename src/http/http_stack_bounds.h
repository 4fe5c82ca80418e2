// Where the stack check at every public entry finds the lowest address of
// the calling thread's stack.  It lives in a source file of its own so that
// a program may supply its own definition.
#pragma once

#include <cstdint>

// The lowest address of the calling thread's stack in *lowest, for a check
// made at `frame`; answers 0 or a negative code.
int32_t _vykHttpStackLowest(uintptr_t frame, uintptr_t* lowest);
