// Base64 text of raw bytes (standard alphabet, "=" padding, no line breaks)
// and back, and one PEM block to its DER bytes.  No state, no allocation:
// the caller gives every buffer.
#pragma once

#include <cstddef>
#include <cstdint>

// Writes the Base64 text of `length` bytes of `source` and a terminator into
// `destination`, which must hold 4 * ceil(length / 3) + 1 bytes.  Returns the
// number of characters written (terminator not counted), or
// vyk::ssl::kBase64ErrorInvalidPointer for a null buffer.
int32_t vykBase64Encoder(char* destination, const uint8_t* source, size_t length);

// Decodes `length` characters of `source` into `destination`, which must hold
// 3 * (length / 4) + 1 bytes; a zero byte follows the output.  Characters are
// not validated, an incomplete last group is ignored and a group with "="
// ends the text.  Returns the bytes written (terminator not counted), or
// vyk::ssl::kBase64ErrorInvalidPointer for a null buffer.
int32_t vykBase64Decoder(uint8_t* destination, const char* source, size_t length);

// Converts the first PEM block of the zero-terminated `pem` text.  With a
// buffer, decodes into it and stores the byte count in *length; without one,
// stores a size that holds the decoded bytes and the decoder's terminator.
// 0, kSslErrInvalid for text that is not a PEM block, kSslErrNoSpace when the
// buffer is too small.
int32_t vykPemToDer(const char* pem, uint8_t* buffer, uint32_t* length, uint32_t size);
