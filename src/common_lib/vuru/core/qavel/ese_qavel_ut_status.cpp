// Chunk status lists: the merge of an application's and its patch's, and
// one rebuilt from a block bitmap.
#include <cstdio>
#include <exception>

#include "common_lib/vuru/core/qavel/ese_qavel_bitmap.h"
#include "common_lib/vuru/core/qavel/ese_qavel_chunk_resolver.h"
#include "common_lib/vuru/core/qavel/ese_qavel_ut.h"
#include "common_lib/vuru/core/task/ese_result.h"

namespace ese {

namespace {

// The installed locus. It also fills the application's side past the end of its list, so there the
// patch's value always decides.
constexpr int8_t kInstalled = 3;

}  // namespace

int32_t EseQavelUT::MergeChunkStatus(const esevector<int8_t>& application, const esevector<int8_t>& patch,
                                     esevector<int8_t>& out) {
  // An empty application list is refused even when the patch list is not empty.
  if (application.empty()) {
    std::printf("Invalid chunk count (app_chunk_cuunt=%d)\n", 0);
    return kEseErrInvalidArgument;
  }
  try {
    // Without a patch the application list is copied unchanged.
    if (patch.empty()) {
      out = application;
      return 0;
    }
    if (patch.size() < application.size()) {
      std::printf(
          "Invalid chunk count (patch_chunk_count < app_chunk_count) : app_chunk_cuunt=%d, patch_chunk_count=%d\n",
          static_cast<int>(application.size()), static_cast<int>(patch.size()));
      return kEseErrInvalidArgument;
    }
    // The result is as long as the patch list. Example: application {3,1} and patch {2,3,0} give
    // {2,1,0}.
    esevector<int8_t> merged(patch.size());
    for (size_t i = 0; i < merged.size(); ++i) {
      const int8_t a = i < application.size() ? application[i] : kInstalled;
      merged[i] = a < patch[i] ? a : patch[i];
    }
    // Built aside and swapped in, so out is untouched when an allocation throws.
    out.swap(merged);
    return 0;
  } catch (const std::exception&) {
    return kEseErrOutOfMemory;
  }
}

int32_t EseQavelUT::GenerateChunkStatusFromBitmap(const EseQavelBitmap& bitmap, const EseQavelChunkResolver& resolver,
                                                  int8_t locus, esevector<int8_t>& out) {
  try {
    // Every chunk starts at the given locus and is raised to 3 only when all its blocks are
    // enabled.
    out.assign(resolver.getChunkCount(), locus);
    for (size_t chunk = 0; chunk < out.size(); ++chunk) {
      esevector<EseQavelMchunk> mchunks;
      // A chunk whose micro-chunk list cannot be read keeps the given locus.
      if (resolver.getMchunkList(static_cast<uint16_t>(chunk), mchunks) != 0) continue;
      bool all = true;
      for (const EseQavelMchunk& m : mchunks) {
        if (!bitmap.IsBlockEnabled(m.offset, m.length, nullptr)) {
          all = false;
          break;
        }
      }
      // A chunk with no micro-chunks at all also becomes 3, since all stays true.
      if (all) out[chunk] = kInstalled;
    }
    return 0;
  } catch (const std::exception&) {
    return kEseErrOutOfMemory;
  }
}

}  // namespace ese
