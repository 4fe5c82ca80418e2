// Base64 text of raw bytes (standard alphabet, "=" padding, no line breaks).
#pragma once

#include <cstddef>
#include <cstdint>

// Writes the Base64 text of `length` bytes of `source` and a terminator into
// `destination`, which must hold 4 * ceil(length / 3) + 1 bytes.  Returns the
// number of characters written (terminator not counted), or
// vyk::ssl::kBase64ErrorInvalidPointer for a null buffer.
int32_t vykBase64Encoder(char* destination, const uint8_t* source, size_t length);
