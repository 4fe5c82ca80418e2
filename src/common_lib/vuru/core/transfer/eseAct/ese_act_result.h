// Result codes of the transfer actions beyond the engine's shared ones.
#pragma once

#include <cstdint>

namespace ese {

// A content id off its pattern.
constexpr int32_t kEseErrBadContentId = static_cast<int32_t>(0x80990055u);

// Uploads: the upload-parameter file empty or unreadable; without a usable
// "meta" (social uploads); the file to upload not a regular file.
constexpr int32_t kEseErrParamFile = static_cast<int32_t>(0x8099003Bu);
constexpr int32_t kEseErrNoMeta = static_cast<int32_t>(0x80990058u);
constexpr int32_t kEseErrNotAFile = static_cast<int32_t>(0x80990059u);

// Package header format (facility 0x80F0).
constexpr int32_t kPkgErrShort = static_cast<int32_t>(0x80F00010u);  // or a region past the bytes, a size past 64 bits
constexpr int32_t kPkgErrNoBytes = static_cast<int32_t>(0x80F00011u);
constexpr int32_t kPkgErrMagic = static_cast<int32_t>(0x80F00100u);
constexpr int32_t kPkgErrEntryIndex = static_cast<int32_t>(0x80F00400u);
constexpr int32_t kPkgErrEntryMissing = static_cast<int32_t>(0x80F00401u);
constexpr int32_t kPkgErrEntryRefused = static_cast<int32_t>(0x80F00403u);
constexpr int32_t kPkgErrDigestMarker = static_cast<int32_t>(0x80F00600u);
constexpr int32_t kPkgErrDigestCount = static_cast<int32_t>(0x80F00601u);
constexpr int32_t kPkgErrNoDigestA = static_cast<int32_t>(0x80F00610u);
constexpr int32_t kPkgErrNoDigestB = static_cast<int32_t>(0x80F00611u);
constexpr int32_t kPkgErrPatchMismatch = static_cast<int32_t>(0x80F00612u);
constexpr int32_t kPkgErrNoDigestC = static_cast<int32_t>(0x80F00621u);
constexpr int32_t kPkgErrAppIsPatch = static_cast<int32_t>(0x80F00630u);
constexpr int32_t kPkgErrNotAPatch = static_cast<int32_t>(0x80F00631u);
constexpr int32_t kPkgErrPatchFlag28 = static_cast<int32_t>(0x80F00632u);

}  // namespace ese
