// The engine's content id: 36 characters of a fixed pattern, the title id
// being the 9 characters after the first hyphen.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common_lib/vuru/core/task/ese_heap.h"

namespace ese {

class EseTaskContentId {
 public:
  static constexpr size_t kLength = 36;
  static constexpr size_t kTitleIdOffset = 7;
  static constexpr size_t kTitleIdLength = 9;

  EseTaskContentId() = default;
  // A text that is refused leaves the id empty.
  explicit EseTaskContentId(const esestring& text);

  int32_t Assign(const esestring& text);
  // kEseErrInvalidArgument for null.
  int32_t Assign(const char* text);
  // The 48-byte field of a package header.
  int32_t Assign(const uint8_t (&field)[48]);
  // Fewer than 36 bytes: kEseErrRefused with a trace; a byte off the
  // pattern: kEseErrBadContentId with the old value kept.
  int32_t assign(const char* data, size_t length);

  bool IsEqual(const EseTaskContentId& other) const;
  int32_t GetTitleId(esestring& out) const;
  const esestring& get() const { return m_id; }
  bool empty() const { return m_id.empty(); }

 private:
  esestring m_id;
};

}  // namespace ese
