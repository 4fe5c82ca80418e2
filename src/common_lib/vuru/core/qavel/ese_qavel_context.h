// What the chunk transfer moves a package's chunks through: the package
// reader and output stream, the chunk lists, the running micro-chunk
// digest, the block bitmap and the per-chunk status of the task.  Each
// play-while-installing action supplies its own.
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
  // The reader delivering the package image.
  virtual EseReader* GetReader() const = 0;
  // The output stream receiving it.
  virtual IEseOutputStream* GetWriter() const = 0;
  // Installed and total bytes of the engine's to-do list for this package.
  virtual int32_t ReflectProgress(EseQavel& model, uint64_t& installed, uint64_t& total) const = 0;
  // The chunk reached the locus.
  virtual int32_t SetDone(uint16_t chunkId, int8_t locus, const EseQavelMchunkList& mchunks,
                          const EseQavelMchunkList& innerMchunks) = 0;
  virtual int32_t GetMicroChunkList(uint16_t chunkId, EseQavelMchunkList& out) const = 0;
  // Empty for a package that is not a nested image.
  virtual int32_t GetInnerMicroChunkList(uint16_t chunkId, EseQavelMchunkList& out) const = 0;
  // Starts or resumes the running digest of a micro-chunk.
  virtual int32_t InitializeHash(uint16_t mchunkId) = 0;
  virtual int32_t CalculateHash(const void* data, uint64_t length) = 0;
  // 1 when every block of the byte range is installed, else 0.
  virtual int32_t IsBlockInstalled(uint64_t offset, uint64_t length) const = 0;
  virtual int32_t EnableBlock(uint64_t offset, uint64_t length) = 0;
  // Makes the written data, then the marks, durable.
  virtual int32_t Flush() = 0;
  // A negative result stops the transfer; may pause first.
  virtual int32_t TrySuspend() = 0;
};

}  // namespace ese
