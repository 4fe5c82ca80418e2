// A stand-in for the library's Digest client nonce, for programs that need
// known answers: linking digest_cnonce_double.cpp into a test program
// replaces the random one.
#pragma once

#include <cstdint>

namespace vyk::test::http {

// Later cnonces are `text` (at most 32 characters), or fail with `code`
// when it is negative.
void setDigestCnonce(const char* text, int32_t code = 0);

}  // namespace vyk::test::http
