// Steps shared by the stores that keep a file in two generations and a
// marker naming the current one (a task's record, a notification history):
// a writer copies the current generation into the other, changes it there
// and commits by toggling the marker.
#pragma once

#include <cstdint>

#include "common_lib/qib/file.h"
#include "common_lib/qib/shared_ptr.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_buffer.h"

namespace ese {

class EseGenerationFile {
 public:
  // All the bytes, or kEseErrShortIo.
  static int32_t writeAll(qib::File& file, const void* data, uint32_t size);
  // Appends the whole source file to the target in pieces of the given
  // buffer's size, byte for byte whatever they hold; a short read or write
  // gives kEseErrShortIo, a source that cannot be opened its open result.
  static int32_t copyInto(const char* source, qib::File& target, EseBuffer& piece);
  // Flushes the target to the disk, then closes it and lets it go, the
  // state becoming kEseErrNotOpen; 0 or the first failure (kEseErrNotOpen
  // with nothing open).  A failed flush leaves the file open.
  static int32_t flushAndClose(qib::common::SharedPtr<qib::File>& file, int32_t& state);
  // Creates the marker empty (write-only, create, truncate) and closes it.
  static int32_t createMarker(const char* path, uint32_t mode);
  // Makes a folder's entries (a name created or removed in it) durable.
  static int32_t syncFolder(const char* path);
};

}  // namespace ese
