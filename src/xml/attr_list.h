// The engine's attribute records and lists.  A list owns its records and
// recycles up to 16 of them through its pool.
#pragma once

#include <cstdint>
#include <cstring>

#include "xml/kqve_attr.h"
#include "xml/result_codes.h"

struct kQVeAttr {
  static constexpr int32_t kInitialCapacity = 128;

  kQVeAttr() : view(this) {}
  kQVeAttr(const kQVeAttr&) = delete;
  kQVeAttr& operator=(const kQVeAttr&) = delete;

  kQVeResult Initialize();
  kQVeResult Initialize(const kQVeAttr& other);
  void clear();
  void Destroy();
  kQVeResult setName(const char* bytes, uint32_t length);
  kQVeResult appendName(const char* bytes, uint32_t length);
  kQVeResult setValue(const char* bytes, uint32_t length);
  kQVeResult appendValue(const char* bytes, uint32_t length);

  int32_t nameCapacity = 0;
  int32_t valueCapacity = 0;
  uint32_t nameLength = 0;
  int32_t valueLength = 0;
  char* name = nullptr;
  char* value = nullptr;
  kQVeAttr* next = nullptr;
  // What the compact SAX front end hands out for this record.
  vyk::kQVe::Attr view;
};

struct kQVeObjectPool {
  static constexpr int32_t kSlots = 16;
  void Initialize() { count = 0; }
  kQVeAttr* getObject();
  // 1 when the record was kept, 0 when the pool is full.
  int32_t releaseObject(kQVeAttr* record);

  kQVeAttr* slots[kSlots] = {};
  int32_t count = 0;
};

struct kQVeAttrList {
  kQVeAttrList() = default;
  kQVeAttrList(const kQVeAttrList&) = delete;
  kQVeAttrList& operator=(const kQVeAttrList&) = delete;

  kQVeResult Initialize();
  kQVeResult Initialize(const kQVeAttrList& other);
  int32_t Length() const { return length; }
  kQVeAttr* GetAttribute(int32_t index) const;
  kQVeAttr* GetAttribute(const char* nameBytes, uint32_t nameLength) const;
  kQVeResult AddAttribute(const char* name, const char* value);
  // Appends a filled record; -1 (record not added) when the name is taken.
  int32_t addAttribute(kQVeAttr* record);
  kQVeAttr* getAttrObject();
  void Clear();
  void Destroy();

  kQVeObjectPool* pool = nullptr;
  kQVeAttr* first = nullptr;
  kQVeAttr* last = nullptr;
  int32_t length = 0;
};

// Frees a record's buffers and the record.
void kQVeAttrFree(kQVeAttr* record);

namespace kQVeParserUtils {
// Grows *buffer to capacity + step (twice the capacity when step is 0),
// keeping its bytes; on failure the old buffer stays and 0x80850000 is answered.
kQVeResult expandBuffer(char** buffer, int32_t* capacity, int32_t step);
// putBytes when the bytes do not fit yet.
kQVeResult putBytesGrowing(char** buffer, int32_t* capacity, int64_t at, const char* bytes, uint32_t length,
                           bool terminate);
// Writes length bytes at offset `at`, growing the buffer (by doubling) until
// they end below the capacity; optionally writes a zero behind them.  Inline:
// every name and value of a tag comes through here and nearly always fits.
inline kQVeResult putBytes(char** buffer, int32_t* capacity, int64_t at, const char* bytes, uint32_t length,
                           bool terminate) {
  const int64_t needed = at + length;
  if (needed >= *capacity) return putBytesGrowing(buffer, capacity, at, bytes, length, terminate);
  if (length > 0) std::memcpy(*buffer + at, bytes, length);
  if (terminate) (*buffer)[needed] = '\0';
  return kQVeCode::kOk;
}
}  // namespace kQVeParserUtils

inline kQVeResult kQVeAttr::appendName(const char* bytes, uint32_t length) {
  const kQVeResult r = kQVeParserUtils::putBytes(&name, &nameCapacity, nameLength, bytes, length, false);
  if (r == kQVeCode::kOk) nameLength += length;
  return r;
}

inline kQVeResult kQVeAttr::appendValue(const char* bytes, uint32_t length) {
  const kQVeResult r = kQVeParserUtils::putBytes(&value, &valueCapacity, valueLength, bytes, length, false);
  if (r == kQVeCode::kOk) valueLength += static_cast<int32_t>(length);
  return r;
}

namespace vyk::kQVe::PF {
int32_t strncpy_s(char* destination, uint32_t destinationSize, const char* source, int32_t count);
}  // namespace vyk::kQVe::PF
