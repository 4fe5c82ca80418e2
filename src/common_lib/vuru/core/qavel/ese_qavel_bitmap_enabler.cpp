/*
 * Marks blocks in the bitmap on behalf of a transfer and makes them durable in batches.
 * EnableBlock adds each marked length to a running count, and once that count passes
 * kCommitThreshold it commits and starts again from zero. commit syncs the data stream before
 * committing a modified bitmap, and the destructor commits whatever is still pending.
 */
#include "common_lib/vuru/core/qavel/ese_qavel_bitmap.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_output_stream.h"

namespace ese {

EseQavelBitmapEnabler::~EseQavelBitmapEnabler() { commit(); }

int32_t EseQavelBitmapEnabler::commit() {
  if (m_bitmap.IsModified()) {
    // The data is synced before the marks are committed, so a committed mark never refers to data
    // that was not yet synced.
    const int32_t rc = m_data.Sync();
    if (rc != 0) return rc;
  }
  return m_bitmap.commit();
}

int32_t EseQavelBitmapEnabler::EnableBlock(uint64_t offset, uint64_t length) {
  int32_t rc = m_bitmap.enableBlock(offset, length);
  if (rc != 0) return rc;
  m_enabled += length;
  if (m_enabled > kCommitThreshold) {
    rc = commit();
    if (rc != 0) return rc;
    // The count is reset only after a successful commit, so a failed commit is tried again on the
    // next call.
    m_enabled = 0;
  }
  return 0;
}

bool EseQavelBitmapEnabler::IsEnabledBlock(uint64_t offset, uint64_t length) {
  return m_bitmap.IsBlockEnabled(offset, length, nullptr);
}

int32_t EseQavelBitmapEnabler::Flush() {
  int32_t rc = commit();
  if (rc == 0) m_enabled = 0;
  return rc;
}

}  // namespace ese
