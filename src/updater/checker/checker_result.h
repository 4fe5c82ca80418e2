// Result codes of the update-list check.
#pragma once

#include <cstdint>

namespace vyk::Updater::Checker {

// Turns the unsigned code pattern into int32_t. Every code here has the top bit set, so each one
// is negative and callers test ret < 0.
constexpr int32_t code(uint32_t v) { return static_cast<int32_t>(v); }

constexpr int32_t kErrUpdateType = code(0x80182200);
constexpr int32_t kErrUrlTooLong = code(0x80182201);
constexpr int32_t kErrRegionId = code(0x80182202);
constexpr int32_t kErrForceSystem = code(0x80182203);
constexpr int32_t kErrForceSystemEx = code(0x80182204);
constexpr int32_t kErrProductRequirement = code(0x80182205);
constexpr int32_t kErrSystemZub = code(0x80182207);
constexpr int32_t kErrSystemExZub = code(0x80182208);
constexpr int32_t kErrPreinstZub = code(0x8018220A);
constexpr int32_t kErrRoot = code(0x8018220C);
constexpr int32_t kErrNoRegion = code(0x8018220D);
constexpr int32_t kErrFirstChild = code(0x8018220F);
constexpr int32_t kErrStructure = code(0x80182210);
// The patch-check objects also answer kErrNotParsed for a second Initialize or Start and for a
// call before Initialize.
constexpr int32_t kErrNotParsed = code(0x80182211);
constexpr int32_t kErrNoData = code(0x80182213);
constexpr int32_t kErrAlreadyInitialized = code(0x80182240);
constexpr int32_t kErrNoMemory = code(0x80182241);
constexpr int32_t kErrInvalidArgument = code(0x80182242);
constexpr int32_t kErrNoUrl = code(0x80182243);
constexpr int32_t kErrRegionNotAllowed = code(0x80182245);
// The patch-check code answers this when its mutex, thread or cache is missing or a check is
// already running.
constexpr int32_t kErrNoProcessor = code(0x80182246);
constexpr int32_t kErrCacheEmpty = code(0x80182247);
constexpr int32_t kErrCacheExpired = code(0x80182248);
constexpr int32_t kErrQueueFull = code(0x80182249);
constexpr int32_t kErrCanceled = code(0x8018224A);
// Download answers kErrStatus for any HTTP status other than 200 or 503, kErrUnavailable for 503,
// and kErrNoRequest for a missing or still-live request. kErrChunked and kErrNoLength mean a body
// without a known length.
constexpr int32_t kErrStatus = code(0x80182260);
constexpr int32_t kErrNoRequest = code(0x80182261);
constexpr int32_t kErrChunked = code(0x80182262);
constexpr int32_t kErrNoLength = code(0x80182263);
constexpr int32_t kErrUnavailable = code(0x80182264);

}  // namespace vyk::Updater::Checker
