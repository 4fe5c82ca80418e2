/*
 * Checks and stores the engine's content ids. Every Assign form funnels into assign. It needs at
 * least 36 bytes, checks each of the first 36 against a fixed character pattern, and keeps exactly
 * those 36. A stored id is therefore either empty or 36 characters long, which IsEqual and
 * GetTitleId rely on.
 */
#include "common_lib/vuru/core/transfer/eseAct/ese_task_content_id.h"

#include <cstring>
#include <new>
#include <stdexcept>

#include "common_lib/vuru/core/task/ese_result.h"
#include "common_lib/vuru/core/transfer/eseAct/ese_act_result.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_trace.h"

namespace ese {

namespace {

constexpr uint32_t kTraceCode = 0x1014;

bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Position rules: 0-5 upper or digit, 6 and 19 a hyphen, 7-10 upper, 11-15 digit, 16 an
// underscore, 17-18 digit, 20-35 upper or digit. For example
// "AB1234-ABCD12345_00-ABCDEFGHIJKLMNOP" fits, and its title id is "ABCD12345".
bool fitsPattern(size_t i, char c) {
  if (i <= 5) return isUpper(c) || isDigit(c);
  if (i == 6 || i == 19) return c == '-';
  if (i <= 10) return isUpper(c);
  if (i <= 15) return isDigit(c);
  if (i == 16) return c == '_';
  if (i <= 18) return isDigit(c);
  return isUpper(c) || isDigit(c);
}

}  // namespace

EseTaskContentId::EseTaskContentId(const esestring& text) { Assign(text); }

int32_t EseTaskContentId::Assign(const esestring& text) { return assign(text.data(), text.size()); }

int32_t EseTaskContentId::Assign(const char* text) {
  if (text == nullptr) return kEseErrInvalidArgument;
  return assign(text, std::strlen(text));
}

int32_t EseTaskContentId::Assign(const uint8_t (&field)[48]) {
  // Only the first 36 of the field's 48 bytes are checked or kept.
  return assign(reinterpret_cast<const char*>(field), sizeof(field));
}

int32_t EseTaskContentId::assign(const char* data, size_t length) {
  if (data == nullptr || length < kLength) {
    // The trace shows 0 for a null pointer rather than the given length.
    EseErrorTrace(kTraceCode, 84, "%lu %lu\n", static_cast<unsigned long>(data ? length : 0),
                  static_cast<unsigned long>(kLength));
    return kEseErrRefused;
  }
  for (size_t i = 0; i < kLength; ++i)
    if (!fitsPattern(i, data[i])) return kEseErrBadContentId;
  try {
    m_id.assign(data, kLength);
  } catch (const std::bad_alloc&) {
    return kEseErrOutOfMemory;
  } catch (const std::length_error&) {
    return kEseErrOutOfMemory;
  }
  return 0;
}

bool EseTaskContentId::IsEqual(const EseTaskContentId& other) const {
  size_t a = m_id.size() < kLength ? m_id.size() : kLength;
  size_t b = other.m_id.size() < kLength ? other.m_id.size() : kLength;
  // Two empty ids compare equal, since memcmp of zero bytes answers 0.
  return a == b && std::memcmp(m_id.data(), other.m_id.data(), a) == 0;
}

int32_t EseTaskContentId::GetTitleId(esestring& out) const {
  if (m_id.size() < kTitleIdOffset + kTitleIdLength) {
    EseErrorTrace(kTraceCode, 54, "\n");
    return kEseErrRefused;
  }
  try {
    out.assign(m_id, kTitleIdOffset, kTitleIdLength);
  } catch (const std::bad_alloc&) {
    return kEseErrOutOfMemory;
  } catch (const std::length_error&) {
    return kEseErrOutOfMemory;
  }
  return 0;
}

}  // namespace ese
