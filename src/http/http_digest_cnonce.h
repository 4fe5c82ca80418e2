// The client nonce of a Digest credentials value.  It lives in a source file
// of its own so that a program may supply its own definition.
#pragma once

#include <cstdint>

// 16 random bytes as 32 lower-case hex digits and a terminator; answers 0,
// or VYK_HTTP_ERROR_OUT_OF_MEMORY when no random bytes can be had.
int32_t _vykHttpDigestMakeCnonce(char out[33]);
