// What the chunk transfer moves a package's chunks through: the package
// reader and output stream, the chunk lists, the block bitmap and the
// per-chunk status of the task.
#pragma once

#include <cstdint>

#include "common_lib/vuru/core/qavel/ese_qavel_chunk_resolver.h"
#include "common_lib/vuru/core/task/ese_heap.h"

namespace ese {

class EseQavel;
class EseReader;
class IEseOutputStream;

using EseQavelMchunkList = esevector<EseQavelMchunk>;

class IEseQavelContext {
 public:
  virtual ~IEseQavelContext() = default;
  virtual EseReader* GetReader() = 0;
  virtual IEseOutputStream* GetWriter() = 0;
  virtual int32_t ReflectProgress(EseQavel& model, uint64_t& done, uint64_t& total) = 0;
  virtual int32_t SetDone(uint16_t chunkId, int8_t status, const EseQavelMchunkList& mchunks,
                          const EseQavelMchunkList& innerMchunks) = 0;
  virtual int32_t GetMicroChunkList(uint16_t chunkId, EseQavelMchunkList& out) = 0;
  virtual int32_t GetInnerMicroChunkList(uint16_t chunkId, EseQavelMchunkList& out) = 0;
  virtual int32_t InitializeHash() = 0;
  virtual int32_t CalculateHash() = 0;
  virtual bool IsBlockInstalled(uint64_t offset, uint64_t size) = 0;
  virtual int32_t EnableBlock(uint64_t offset, uint64_t size) = 0;
  virtual int32_t Flush() = 0;
  virtual int32_t TrySuspend() = 0;
};

}  // namespace ese
