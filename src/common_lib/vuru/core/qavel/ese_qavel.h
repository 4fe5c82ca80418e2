// The play-while-installing engine object as its task forwards to it.  The
// engine is not part of this build yet; its actions own the object.
#pragma once

#include <cstdint>

#include "common_lib/vuru/core/task/ese_heap.h"
#include "common_lib/vuru/core/task/vyk_qavel_todo.h"

namespace ese {

using EseQavelChunkIds = esevector<uint16_t>;
using EseQavelLocusList = esevector<int8_t>;
using EseQavelToDoList = esevector<VykQavelToDo>;

class EseQavel {
 public:
  virtual ~EseQavel() = default;
  virtual int32_t getLocus(const EseQavelChunkIds& chunks, EseQavelLocusList& locus) = 0;
  virtual int32_t setTodoList(const EseQavelToDoList& list) = 0;
  virtual int32_t getTodoList(EseQavelToDoList& list, uint32_t maxCount) = 0;
  virtual int32_t prefetch(const EseQavelChunkIds& chunks, int8_t minLocus) = 0;
  virtual int32_t getEta(const EseQavelChunkIds& chunks, int64_t& eta) = 0;
  virtual int32_t GetTransferStatus(const EseQavelChunkIds& chunks, uint64_t& transferred,
                                    uint64_t& total) = 0;
  virtual int32_t setLanguageMask(uint64_t mask) = 0;
  virtual int32_t getLanguageMask(uint64_t& mask) = 0;
  virtual int32_t setInstallSpeed(int32_t speed) = 0;
  virtual int32_t getInstallSpeed(int32_t& speed) = 0;
  virtual int32_t requestNextChunk() = 0;
  virtual int32_t RequestNextChunks(uint32_t count, uint32_t& queued) = 0;
  virtual int32_t snapshot(const char* path) = 0;
  virtual int32_t snapshotByFilename(const char* path) = 0;
};

}  // namespace ese
