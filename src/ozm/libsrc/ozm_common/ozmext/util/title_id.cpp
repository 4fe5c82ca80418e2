/*
 * Parses and builds title-id text: nine characters, "_" and a number of up to two digits, stored
 * in a VykOzmCommunicationId. The free functions do the work. OzmCommId::Parse is stricter: it
 * needs exactly 12 characters and copies them into a terminated buffer before handing them on.
 * OzmCommId::Build zeroes the buffer and then calls the free builder. Equality looks only at the
 * nine characters and the number.
 */
#include <cstdio>
#include <cstring>

#include "ozm/libsrc/ozm_common/ozmext/ozm_result.h"
#include "ozm/libsrc/ozm_common/ozmext/util/ozm_util.h"

namespace {

using namespace vyk::ozm;

constexpr size_t kChars = 9;          // before the "_"
constexpr size_t kTitleIdLength = 12;  // nine characters, "_", two digits

}  // namespace

int32_t vykOzmUtilParseTitleId(VykOzmCommunicationId* commId, const char* text) {
  if (commId == nullptr || text == nullptr) return kUtilErrorNullArgument;
  // The bound of 13 lets a text that is too long be detected without scanning it to its end.
  // Lengths from 10 to 12 pass, so zero, one or two digits follow the "_".
  size_t length = strnlen(text, kTitleIdLength + 1);
  if (length < kChars + 1 || length > kTitleIdLength || text[kChars] != '_')
    return kUtilErrorInvalidTitleId;
  unsigned number = 0;
  // At most two digits are read, so the number is at most 99 and fits in num. "ABCD12345_07" gives
  // num 7, and "ABCD12345_" gives num 0.
  for (size_t i = kChars + 1; i < length; ++i) {
    if (text[i] < '0' || text[i] > '9') return kUtilErrorInvalidTitleId;
    number = number * 10 + static_cast<unsigned>(text[i] - '0');
  }
  // The record is written only after every check passes. Zeroing it also clears term and reserved.
  std::memset(commId, 0, sizeof *commId);
  std::memcpy(commId->data, text, kChars);
  commId->num = static_cast<uint8_t>(number);
  return 0;
}

int32_t vykOzmUtilBuildTitleId(const VykOzmCommunicationId* commId, char* buffer, size_t size) {
  if (commId == nullptr || buffer == nullptr) return kUtilErrorNullArgument;
  if (size < kTitleIdLength + 1) return kUtilErrorBufferTooSmall;
  if (commId->num > 99) return kUtilErrorInvalidTitleId;
  // %.9s reads at most nine characters, so data need not be terminated. The earlier check on num
  // keeps %02u to two digits.
  std::snprintf(buffer, size, "%.9s_%02u", commId->data, static_cast<unsigned>(commId->num));
  return 0;
}

namespace vyk::ozm {

int32_t OzmCommId::Parse(VykOzmCommunicationId* id, const char* text) {
  if (text == nullptr) return kObjectErrorInvalidArgument;
  // The bound of 13 makes any text longer than 12 characters fail the exact-length check in the
  // other overload.
  return Parse(id, text, strnlen(text, kTitleIdLength + 1));
}

int32_t OzmCommId::Parse(VykOzmCommunicationId* id, const char* text, size_t length) {
  if (text == nullptr || length != kTitleIdLength || text[kChars] != '_')
    return kObjectErrorInvalidArgument;
  // The text may go on past length, so the 12 characters are copied into a zeroed buffer that has
  // a terminator.
  char copy[kTitleIdLength + 1] = {};
  std::memcpy(copy, text, kTitleIdLength);
  int32_t ret = vykOzmUtilParseTitleId(id, copy);
  return ret < 0 ? ret : 0;
}

int32_t OzmCommId::Build(const VykOzmCommunicationId* id, char* buffer, size_t size) {
  // The whole buffer is zeroed first, so bytes after the text are zero, and a buffer that fails
  // the size check comes back all zeros.
  if (buffer != nullptr) std::memset(buffer, 0, size);
  int32_t ret = vykOzmUtilBuildTitleId(id, buffer, size);
  return ret < 0 ? ret : 0;
}

bool OzmCommId::Same(const VykOzmCommunicationId& a, const VykOzmCommunicationId& b) {
  // term and reserved are ignored. data is compared only up to nine characters or the first
  // terminator.
  return std::strncmp(a.data, b.data, kChars) == 0 && a.num == b.num;
}

}  // namespace vyk::ozm
