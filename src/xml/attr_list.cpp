/*
 * Keeps an element's attributes as a singly linked list of records, each owning a name buffer and
 * a value buffer that grow through putBytes. A list gets its records through getAttrObject, which
 * reuses one of up to 16 spares in its pool before allocating a new one. Clear and failed adds
 * hand records back to the pool and free those it cannot hold. Names are unique within a list,
 * because addAttribute refuses a name that is already present. Destroy empties the list and then
 * frees the pooled records and the pool itself, and a bounded string copy for the front end closes
 * the file.
 */
#include "xml/attr_list.h"

#include <algorithm>
#include <cstring>

#include "xml/mem_manager.h"

namespace kQVeParserUtils {

// The new capacity is worked out in 64 bits so that doubling cannot wrap. With capacity 128 and
// step 0 it becomes 256; a capacity of 0 doubles to 0, which the next check raises to
// kInitialCapacity (128). Anything past INT32_MAX fails before any allocation is made.
kQVeResult expandBuffer(char** buffer, int32_t* capacity, int32_t step) {
  const int64_t old = *capacity > 0 ? *capacity : 0;
  int64_t fresh = step != 0 ? old + step : old * 2;
  if (fresh <= old) fresh = old + kQVeAttr::kInitialCapacity;
  if (fresh > INT32_MAX) return kQVeCode::kNoMemory;
  char* block = static_cast<char*>(kQVeMemAlloc(static_cast<uint32_t>(fresh)));
  if (block == nullptr) return kQVeCode::kNoMemory;
  // Only the old capacity's bytes are copied. The old buffer is freed only after the copy, so a
  // failed allocation above leaves it as it was.
  if (*buffer != nullptr && old > 0) std::memcpy(block, *buffer, static_cast<size_t>(old));
  kQVeMemFree(*buffer);
  *buffer = block;
  *capacity = static_cast<int32_t>(fresh);
  return kQVeCode::kOk;
}

kQVeResult putBytesGrowing(char** buffer, int32_t* capacity, int64_t at, const char* bytes, uint32_t length,
                           bool terminate) {
  const int64_t needed = at + length;
  // The terminator goes at index needed, so needed must end below the capacity. For example, at 0
  // with length 200 and capacity 128, one doubling to 256 is enough.
  if (needed >= INT32_MAX) return kQVeCode::kNoMemory;
  while (needed >= *capacity) {
    const kQVeResult r = expandBuffer(buffer, capacity, 0);
    if (r != kQVeCode::kOk) return r;
  }
  if (length > 0) std::memcpy(*buffer + at, bytes, length);
  if (terminate) (*buffer)[needed] = '\0';
  return kQVeCode::kOk;
}

}  // namespace kQVeParserUtils

namespace {

using kQVeParserUtils::putBytes;

// The lengths are compared first, so a zero-length name matches only another empty name and no
// name bytes are read.
bool sameName(const kQVeAttr* a, const char* name, uint32_t length) {
  return a->nameLength == length && (length == 0 || std::memcmp(a->name, name, length) == 0);
}

}  // namespace

kQVeResult kQVeAttr::Initialize() {
  name = static_cast<char*>(kQVeMemAlloc(kInitialCapacity));
  value = static_cast<char*>(kQVeMemAlloc(kInitialCapacity));
  if (name == nullptr || value == nullptr) {
    Destroy();
    return kQVeCode::kNoMemory;
  }
  // Both buffers start as empty terminated strings, so a name and value can be read before any set
  // call.
  name[0] = value[0] = '\0';
  nameCapacity = valueCapacity = kInitialCapacity;
  nameLength = 0;
  valueLength = 0;
  next = nullptr;
  return kQVeCode::kOk;
}

// Copies another record's name and value into fresh buffers. On any failure the new record's
// buffers are released again by Destroy.
kQVeResult kQVeAttr::Initialize(const kQVeAttr& other) {
  kQVeResult r = Initialize();
  if (r != kQVeCode::kOk) return r;
  r = setName(other.name, other.nameLength);
  if (r == kQVeCode::kOk) r = setValue(other.value, static_cast<uint32_t>(other.valueLength));
  if (r != kQVeCode::kOk) Destroy();
  return r;
}

// The buffers and their capacities are kept for reuse and only the lengths and the link are reset,
// so the old bytes stay until they are overwritten.
void kQVeAttr::clear() {
  nameLength = 0;
  valueLength = 0;
  next = nullptr;
}

void kQVeAttr::Destroy() {
  kQVeMemFree(name);
  kQVeMemFree(value);
  name = value = nullptr;
  nameCapacity = valueCapacity = 0;
  nameLength = 0;
  valueLength = 0;
}

kQVeResult kQVeAttr::setName(const char* bytes, uint32_t length) {
  const kQVeResult r = putBytes(&name, &nameCapacity, 0, bytes, length, true);
  if (r == kQVeCode::kOk) nameLength = length;
  return r;
}

kQVeResult kQVeAttr::setValue(const char* bytes, uint32_t length) {
  const kQVeResult r = putBytes(&value, &valueCapacity, 0, bytes, length, true);
  if (r == kQVeCode::kOk) valueLength = static_cast<int32_t>(length);
  return r;
}

void kQVeAttrFree(kQVeAttr* record) {
  if (record == nullptr) return;
  record->Destroy();
  kQVeDelete(record);
}

// Last in, first out: the most recently released record comes back first.
kQVeAttr* kQVeObjectPool::getObject() { return count > 0 ? slots[--count] : nullptr; }

int32_t kQVeObjectPool::releaseObject(kQVeAttr* record) {
  // A full pool answers 0, and the caller must then free the record itself, as recycle does.
  if (count >= kSlots) return 0;
  slots[count++] = record;
  return 1;
}

// An existing pool is kept with its count reset to zero; a pool is only created when there is
// none.
kQVeResult kQVeAttrList::Initialize() {
  if (pool == nullptr) {
    pool = kQVeNew<kQVeObjectPool>();
    if (pool == nullptr) return kQVeCode::kNoMemory;
  }
  pool->Initialize();
  first = last = nullptr;
  length = 0;
  return kQVeCode::kOk;
}

// Each name and value is added through AddAttribute, which measures them with strlen, so bytes
// after an embedded zero are not copied. Copying stops at the first failure, which is returned,
// and the attributes already added stay in the list.
kQVeResult kQVeAttrList::Initialize(const kQVeAttrList& other) {
  kQVeResult r = Initialize();
  for (kQVeAttr* a = other.first; r == kQVeCode::kOk && a != nullptr; a = a->next) {
    r = AddAttribute(a->name, a->value);
  }
  return r;
}

// Walks from first, so the cost grows with the index.
kQVeAttr* kQVeAttrList::GetAttribute(int32_t index) const {
  if (index < 0 || index >= length) return nullptr;
  kQVeAttr* a = first;
  while (index-- > 0) a = a->next;
  return a;
}

kQVeAttr* kQVeAttrList::GetAttribute(const char* nameBytes, uint32_t nameLength) const {
  // A null name is accepted only with length zero, and then it matches a record with an empty
  // name.
  if (nameBytes == nullptr && nameLength > 0) return nullptr;
  for (kQVeAttr* a = first; a != nullptr; a = a->next) {
    if (sameName(a, nameBytes, nameLength)) return a;
  }
  return nullptr;
}

// A pooled record comes back with the buffers it has already grown. A new record with fresh
// 128-byte buffers is made only when the pool is empty.
kQVeAttr* kQVeAttrList::getAttrObject() {
  kQVeAttr* a = pool != nullptr ? pool->getObject() : nullptr;
  if (a != nullptr) {
    a->clear();
    return a;
  }
  a = kQVeNew<kQVeAttr>();
  if (a == nullptr) return nullptr;
  if (a->Initialize() != kQVeCode::kOk) {
    kQVeDelete(a);
    return nullptr;
  }
  return a;
}

// A record that cannot be used goes back to the pool, or is freed.
static void recycle(kQVeObjectPool* pool, kQVeAttr* a) {
  a->clear();
  if (pool == nullptr || pool->releaseObject(a) == 0) kQVeAttrFree(a);
}

kQVeResult kQVeAttrList::AddAttribute(const char* name, const char* value) {
  // Null or empty names are refused, and a null value is stored as the empty string.
  if (name == nullptr || name[0] == '\0') return kQVeCode::kBadArgument;
  if (value == nullptr) value = "";
  kQVeAttr* a = getAttrObject();
  if (a == nullptr) return kQVeCode::kNoMemory;
  kQVeResult r = a->setName(name, static_cast<uint32_t>(std::strlen(name)));
  if (r == kQVeCode::kOk) r = a->setValue(value, static_cast<uint32_t>(std::strlen(value)));
  // With a duplicate name the list is left unchanged, and the filled record goes back to the pool
  // or is freed.
  if (r == kQVeCode::kOk && addAttribute(a) != 0) r = kQVeCode::kDuplicateAttr;
  if (r != kQVeCode::kOk) recycle(pool, a);
  return r;
}

int32_t kQVeAttrList::addAttribute(kQVeAttr* record) {
  // The duplicate check walks the whole list, so adding n attributes costs on the order of n
  // squared name compares.
  if (GetAttribute(record->name, record->nameLength) != nullptr) return -1;
  record->next = nullptr;
  if (last != nullptr) {
    last->next = record;
  } else {
    first = record;
  }
  last = record;
  ++length;
  return 0;
}

// Records go back to the pool in list order; those after the sixteenth are freed.
void kQVeAttrList::Clear() {
  kQVeAttr* a = first;
  while (a != nullptr) {
    kQVeAttr* next = a->next;
    recycle(pool, a);
    a = next;
  }
  first = last = nullptr;
  length = 0;
}

void kQVeAttrList::Destroy() {
  Clear();
  if (pool != nullptr) {
    // Drains the pool that Clear has just filled, so both the cleared records and the older spares
    // are freed before the pool itself.
    for (kQVeAttr* a = pool->getObject(); a != nullptr; a = pool->getObject()) kQVeAttrFree(a);
    kQVeDelete(pool);
    pool = nullptr;
  }
}

namespace vyk::kQVe::PF {

// Copies at most destinationSize - 1 bytes, fewer when count is non-negative and smaller, and
// never past the source's end. A count of -2 copies as much as fits, and any other negative count
// answers -1. For example, with size 8, count 20 and source "abc": n = min(7, 20) = 7, strnlen
// gives 3, so three bytes and a zero are written.
int32_t strncpy_s(char* destination, uint32_t destinationSize, const char* source, int32_t count) {
  if (destination == nullptr || source == nullptr || destinationSize == 0) return -1;
  size_t n = destinationSize - 1;
  if (count >= 0) {
    n = std::min(n, static_cast<size_t>(count));
  } else if (count != -2) {
    return -1;
  }
  // Never past the source's terminator.
  n = strnlen(source, n);
  std::memcpy(destination, source, n);
  destination[n] = '\0';
  return 0;
}

}  // namespace vyk::kQVe::PF
