// Result codes of the HTTP client (facility 0x8043).  Non-negative results
// are ids or byte counts; codes of the network (0x8041xxxx) and TLS
// (0x8095xxxx) libraries pass through unchanged.
#pragma once

#include <cstdint>

#define VYK_HTTP_CODE(x) static_cast<int32_t>(static_cast<uint32_t>(x))

// Library not initialised, context slot not in use, context table not ready.
constexpr int32_t VYK_HTTP_ERROR_BEFORE_INIT = VYK_HTTP_CODE(0x80431001);
// No free slot in the context table.
constexpr int32_t VYK_HTTP_ERROR_NO_CONTEXT = VYK_HTTP_CODE(0x80431002);
// Content length set after the request was sent.
constexpr int32_t VYK_HTTP_ERROR_AFTER_SEND = VYK_HTTP_CODE(0x80431021);
// A heap, heap block, copy or output buffer too small or not to be had.
constexpr int32_t VYK_HTTP_ERROR_OUT_OF_MEMORY = VYK_HTTP_CODE(0x80431022);
// No header of that name.
constexpr int32_t VYK_HTTP_ERROR_NOT_FOUND = VYK_HTTP_CODE(0x80431025);
// A scheme other than "http" and "https".
constexpr int32_t VYK_HTTP_ERROR_UNKNOWN_SCHEME = VYK_HTTP_CODE(0x80431061);
// Response value asked for before the response header arrived.
constexpr int32_t VYK_HTTP_ERROR_BEFORE_SEND = VYK_HTTP_CODE(0x80431065);
// HTTP version other than 1 (1.0) and 2 (1.1).
constexpr int32_t VYK_HTTP_ERROR_UNKNOWN_VERSION = VYK_HTTP_CODE(0x8043106a);
// Less than the required stack left at a public entry.
constexpr int32_t VYK_HTTP_ERROR_OUT_OF_STACK = VYK_HTTP_CODE(0x80431076);
// Would block in non-blocking mode (no failure).
constexpr int32_t VYK_HTTP_ERROR_EAGAIN = VYK_HTTP_CODE(0x80431082);
// The context heap does not deliver its statistics.
constexpr int32_t VYK_HTTP_ERROR_NO_MEMORY_STATS = VYK_HTTP_CODE(0x80431085);
// Context id outside 1 to 128, or an object id not found (never issued,
// deleted, or of another kind).
constexpr int32_t VYK_HTTP_ERROR_INVALID_ID = VYK_HTTP_CODE(0x80431100);
// A caller-given buffer smaller than the text needs.
constexpr int32_t VYK_HTTP_ERROR_INSUFFICIENT = VYK_HTTP_CODE(0x80431104);
// A null argument, an argument out of range, a parameter check that fails.
constexpr int32_t VYK_HTTP_ERROR_INVALID_VALUE = VYK_HTTP_CODE(0x804311fe);
// A bad URL or escape.
constexpr int32_t VYK_HTTP_ERROR_INVALID_URL = VYK_HTTP_CODE(0x80433060);

#undef VYK_HTTP_CODE
