// A reader over a package stored as several pieces listed in a JSON
// manifest: the pieces read as one byte range through an inner reader,
// and the package digest checked against the manifest's.
#pragma once

#include <cstdint>

#include "common_lib/vuru/core/task/ese_heap.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_reader.h"

namespace ese {

class EseMultipackageReader : public EseReader, public EseHeapObj {
 public:
  struct Source {
    esestring url;
    uint64_t offset = 0;
    uint64_t size = 0;
  };

  // The inner reader is not owned and must outlive this one; the query is
  // appended to every piece URL.
  EseMultipackageReader(EseReader& inner, const esestring& query);
  ~EseMultipackageReader() override = default;

  // The manifest's pieces replace the list: the first must start at 0 and
  // each next one where the one before ends (else kEseErrUnexpected).
  int32_t SetHfsManifest(const char* manifest);
  int32_t VerifyPkgDigest(const uint8_t (&digest)[32]) const;

  int32_t open(const char* path) override;
  int32_t open(const char* path, int64_t offset) override;
  int32_t close() override;
  int32_t seek(int64_t offset, int32_t origin, int64_t* position) override;
  int32_t read(void* area, uint64_t size, uint64_t* count) override;
  int32_t read(EseBuffer& buffer, uint64_t* count) override;
  int32_t readOffset(void* area, uint64_t size, int64_t offset, uint64_t* count) override;
  int32_t readOffset(EseBuffer& buffer, int64_t offset, uint64_t* count) override;
  bool isEof() const override { return m_current >= m_pieces.size(); }
  void abort() override { m_inner.abort(); }
  int32_t getLength(uint64_t* length) const override;
  int32_t SetFullSpeed() override { return m_inner.SetFullSpeed(); }
  int32_t SetDefaultSpeed() override { return m_inner.SetDefaultSpeed(); }
  virtual int32_t seekSet(uint64_t offset);

  const esevector<Source>& pieces() const { return m_pieces; }
  uint64_t position() const { return m_position; }

 private:
  // The inner reader's open of a piece (URL and query) at an offset in it.
  int32_t openPiece(size_t index, uint64_t offset);

  EseReader& m_inner;
  esevector<Source> m_pieces;
  size_t m_current = 0;  // m_pieces.size(): none
  uint64_t m_position = 0;
  esestring m_query;
  esestring m_packageDigest;
};

}  // namespace ese
