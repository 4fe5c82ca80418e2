// Progress of a set of chunks in bytes, from the block bitmap.
#include <exception>

#include "common_lib/vuru/core/qavel/ese_qavel_bitmap.h"
#include "common_lib/vuru/core/qavel/ese_qavel_chunk_resolver.h"
#include "common_lib/vuru/core/qavel/ese_qavel_ut.h"
#include "common_lib/vuru/core/task/ese_result.h"

namespace ese {

namespace {

// The chunks' blocks are marked in a scratch map first, so that a block
// several chunks share counts once.
int32_t reflect(const esevector<uint16_t>& chunks, const EseQavelChunkResolver& resolver, const EseQavelBitmap& bitmap,
                uint64_t& installed, uint64_t& total) {
  // Both bitmap reads must answer exactly 0; any other answer is returned as it is.
  uint32_t blockSize = 0;
  uint64_t packageSize = 0;
  int32_t rc = bitmap.GetBlockSize(blockSize);
  if (rc != 0) return rc;
  if ((rc = bitmap.GetPackageSize(packageSize)) != 0) return rc;
  uint64_t mapSize = 0;
  // The scratch map is sized for the package at the bitmap's block size, so it can be intersected
  // with the bitmap bit for bit.
  if ((rc = EseQavelBitmapBlock::CalcBitmapSize(packageSize, blockSize, mapSize)) != 0) return rc;
  // resize takes a 32-bit size, so a larger map is refused as out of memory.
  if (mapSize > 0xFFFFFFFFull) return kEseErrOutOfMemory;
  EseBuffer scratch;
  if (scratch.resize(static_cast<uint32_t>(mapSize)) != 0) return kEseErrOutOfMemory;
  // Cleared first, so only blocks of the given chunks end up set.
  for (uint8_t* p = scratch.begin(); p != scratch.end(); ++p) *p = 0;
  EseQavelBitmapBlock marked;
  if ((rc = marked.Attach(scratch.begin(), blockSize, packageSize)) != 0) return rc;
  for (uint16_t chunk : chunks) {
    esevector<EseQavelMchunk> mchunks;
    if ((rc = resolver.getMchunkList(chunk, mchunks)) != 0) return rc;
    // Setting an already set bit changes nothing, so a block under two chunks' micro-chunks is one
    // bit.
    for (const EseQavelMchunk& m : mchunks)
      if ((rc = marked.SetBits(m.offset, m.length)) != 0) return rc;
  }
  uint64_t all = 0;
  uint64_t have = 0;
  if ((rc = marked.GetBits(all)) != 0) return rc;
  // have counts the blocks set both in the scratch map and in the bitmap. Example: 3 bits marked,
  // 2 of them installed, 65536-byte blocks gives total 196608 and installed 131072.
  if ((rc = bitmap.GetIntersectedBits(marked, have)) != 0) return rc;
  total = all * blockSize;
  installed = have * blockSize;
  return 0;
}

}  // namespace

int32_t EseQavelUT::ReflectProgress(const esevector<uint16_t>& chunks, const EseQavelChunkResolver& resolver,
                                    const EseQavelBitmap& bitmap, uint64_t& installed, uint64_t& total) {
  try {
    return reflect(chunks, resolver, bitmap, installed, total);
  } catch (const std::exception&) {
    return kEseErrOutOfMemory;
  }
}

int32_t EseQavelUT::ReflectProgress(const esevector<VykQavelToDo>& todo, const EseQavelChunkResolver& resolver,
                                    const esevector<int8_t>&, const EseQavelBitmap& bitmap, uint64_t& installed,
                                    uint64_t& total) {
  try {
    esevector<uint16_t> chunks;
    chunks.reserve(todo.size());
    // Repeated ids in the to-do list are harmless, since marking a block twice leaves one bit.
    for (const VykQavelToDo& entry : todo) chunks.push_back(entry.chunkId);
    return reflect(chunks, resolver, bitmap, installed, total);
  } catch (const std::exception&) {
    return kEseErrOutOfMemory;
  }
}

int32_t EseQavelUT::ReflectProgress(const esevector<uint16_t>& chunks, const esevector<VykQavelToDo>& todo,
                                    const EseQavelChunkResolver& resolver, const EseQavelBitmap& bitmap,
                                    uint64_t& installed, uint64_t& total) {
  try {
    esevector<uint16_t> wanted;
    // Keeps the order of chunks. A chunk requested twice is pushed twice, which changes nothing in
    // the result.
    for (uint16_t chunk : chunks) {
      for (const VykQavelToDo& entry : todo) {
        if (entry.chunkId == chunk) {
          wanted.push_back(chunk);
          break;
        }
      }
    }
    return reflect(wanted, resolver, bitmap, installed, total);
  } catch (const std::exception&) {
    return kEseErrOutOfMemory;
  }
}

// Sums the lengths as given: unlike reflect, overlapping micro-chunks are counted twice here.
uint64_t EseQavelUT::SumLength(const esevector<EseQavelMchunk>& mchunks) {
  uint64_t sum = 0;
  for (const EseQavelMchunk& m : mchunks) sum += m.length;
  return sum;
}

}  // namespace ese
