// Debug listings of the engine's lists.
#include <cstdio>

#include "common_lib/vuru/core/qavel/ese_qavel_chunk_resolver.h"
#include "common_lib/vuru/core/qavel/ese_qavel_ut.h"

namespace ese {

// Prints a header with the count, one line per entry with its index, chunk id and locus, then an
// end line.
void EseQavelUT::dump(const esevector<VykQavelToDo>& todo) {
  std::printf("===== EseQavelToDoList (size=%lu) ====\n", static_cast<unsigned long>(todo.size()));
  for (size_t i = 0; i < todo.size(); ++i)
    std::printf(" +- todo[%d] : id=%d, locus=%d\n", static_cast<int>(i), todo[i].chunkId, todo[i].locus);
  std::printf("===== EseQavelToDoList (end) ====\n");
}

// valid prints as 0 or 1, and the language mask prints as 16 hex digits.
void EseQavelUT::dump(const esevector<EseQavelChunk>& chunks) {
  std::printf("===== EseQavelChunkList (size=%lu) ====\n", static_cast<unsigned long>(chunks.size()));
  for (size_t i = 0; i < chunks.size(); ++i)
    std::printf(" +- chunk[%d] : id=%d, valid=%s, language=0x%016lX, reqLocus=%d\n", static_cast<int>(i),
                chunks[i].id, chunks[i].valid ? "1" : "0", static_cast<unsigned long>(chunks[i].language),
                chunks[i].reqLocus);
  std::printf("===== EseQavelChunkList (end) ====\n");
}

// The list's index serves as the chunk id, so the index is printed twice.
void EseQavelUT::dump(const esevector<int8_t>& status) {
  std::printf("===== EseQavelLocusList (size=%lu) ====\n", static_cast<unsigned long>(status.size()));
  for (size_t i = 0; i < status.size(); ++i)
    std::printf(" +- status[%d] : id=%d, locus=%d\n", static_cast<int>(i), static_cast<int>(i), status[i]);
  std::printf("===== EseQavelLocusList (end) ====\n");
}

// Offset and length are printed in hex in a 16-character field padded with spaces.
void EseQavelUT::dump(const esevector<EseQavelMchunk>& mchunks) {
  std::printf("===== EseQavelMChunkList (size=%lu) ====\n", static_cast<unsigned long>(mchunks.size()));
  for (const EseQavelMchunk& m : mchunks)
    std::printf(" +- mchunk[%4u] : image_no=%u, offset=0x%16lx, length=0x%16lx\n", static_cast<unsigned>(m.id),
                static_cast<unsigned>(m.image_no), static_cast<unsigned long>(m.offset),
                static_cast<unsigned long>(m.length));
  std::printf("===== EseQavelMChunkList (end) ====\n");
}

}  // namespace ese
