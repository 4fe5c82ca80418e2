// The container's slot array: grows by ten slots, never shrinks its capacity,
// and keeps its fields in one unbroken run from slot 0.
#include <cstring>

#include "abstract_storage/metadata/metadata.h"
#include "abstract_storage/metadata/metadata_log.h"

namespace vykMetadataReaderWriter {
namespace {

constexpr int32_t kGrowth = 10;

// strlen stops at the first NUL, so a key holding an inner NUL never matches.
bool keyEquals(const char* stored, const std::string& key) {
  size_t length = std::strlen(stored);
  return length == key.size() && std::memcmp(stored, key.data(), length) == 0;
}

}  // namespace

// Both blocks come from the caller's functions, and release must be given the matching free
// function. If the slot block fails, the header is freed, so nothing leaks.
KeyValueArray* KeyValueArray::allocate(AllocFunc allocFunc, FreeFunc freeFunc, int32_t* result) {
  auto* array = static_cast<KeyValueArray*>(allocFunc(sizeof(KeyValueArray)));
  if (array == nullptr) {
    MDRW_ERROR("memory allocation(keyValueArray) failed.\n");
    *result = kErrorNoMemory;
    return nullptr;
  }
  array->slots = static_cast<KeyValue**>(allocFunc(sizeof(KeyValue*) * kGrowth));
  if (array->slots == nullptr) {
    MDRW_ERROR("memory allocation failed.\n");
    freeFunc(array);
    *result = kErrorNoMemory;
    return nullptr;
  }
  // The zeroed slots mark the run's end for every lookup.
  std::memset(array->slots, 0, sizeof(KeyValue*) * kGrowth);
  array->capacity = kGrowth;
  array->count = 0;
  *result = 0;
  return array;
}

void KeyValueArray::release(FreeFunc freeFunc) {
  // Every slot up to capacity is visited, not just count, so a field beyond a gap is still freed.
  for (int32_t i = 0; i < capacity; ++i) {
    if (slots[i] != nullptr) slots[i]->release(freeFunc);
  }
  freeFunc(slots);
  freeFunc(this);
}

int32_t KeyValueArray::expand(AllocFunc allocFunc, FreeFunc freeFunc) {
  // Capacity grows by ten at a time, from 10 to 20 to 30. The old pointers are copied over and
  // only the ten new slots are zeroed.
  int32_t grown = capacity + kGrowth;
  auto* fresh = static_cast<KeyValue**>(allocFunc(sizeof(KeyValue*) * static_cast<size_t>(grown)));
  if (fresh == nullptr) {
    MDRW_ERROR("memory allocation failed((KeyValue*)*%d).\n", grown);
    return kErrorNoMemory;
  }
  std::memcpy(fresh, slots, sizeof(KeyValue*) * static_cast<size_t>(capacity));
  std::memset(fresh + capacity, 0, sizeof(KeyValue*) * kGrowth);
  // The old block is freed only after the copy has succeeded; on allocation failure the array is
  // left unchanged.
  freeFunc(slots);
  slots = fresh;
  capacity = grown;
  return 0;
}

int32_t KeyValueArray::get(const std::string& key, Value& value) const {
  // The search stops at the first empty slot, so a field after a released slot stays hidden until
  // shrink closes the gap.
  for (int32_t i = 0; i < capacity && slots[i] != nullptr; ++i) {
    if (keyEquals(slots[i]->key, key)) {
      value = *slots[i]->value;
      return 0;
    }
  }
  return kErrorInvalid;
}

int32_t KeyValueArray::get(int32_t index, std::string& key, Value& value, bool& isLast) const {
  if (index < 0 || index >= capacity) return kErrorInvalid;
  if (slots[index] == nullptr) {
    isLast = true;
    return kErrorInvalid;
  }
  try {
    key.assign(slots[index]->key);
  } catch (...) {
    return kErrorNoMemory;
  }
  value = *slots[index]->value;
  // With capacity 10 and fields in slots 0 to 2, index 2 is last because slot 3 is empty; index 9
  // is last only because it ends the array.
  isLast = index == capacity - 1 || slots[index + 1] == nullptr;
  return 0;
}

int32_t KeyValueArray::get(int32_t index, std::string& key, Value& value) const {
  // Unlike the four-argument form, every miss here gives kErrorNoFieldAtIndex.
  if (index < 0 || index >= capacity || slots[index] == nullptr) return kErrorNoFieldAtIndex;
  try {
    key.assign(slots[index]->key);
  } catch (...) {
    return kErrorNoMemory;
  }
  value = *slots[index]->value;
  return 0;
}

int32_t KeyValueArray::set(KeyValue* field) {
  if (!isCorrectType(*field->value)) return kErrorInvalid;
  // The first empty slot is taken, which also refills a gap left by release. When every slot is
  // full the field is refused, and expand must be called first.
  for (int32_t i = 0; i < capacity; ++i) {
    if (slots[i] == nullptr) {
      slots[i] = field;
      ++count;
      return 0;
    }
  }
  MDRW_ERROR("array is full.\n");
  return kErrorBusy;
}

int32_t KeyValueArray::release(int32_t index, FreeFunc freeFunc) {
  if (slots == nullptr) {
    MDRW_ERROR("not initialized yet.\n");
    return kErrorNotInitialized;
  }
  if (index < 0 || index >= capacity || slots[index] == nullptr) return kErrorInvalid;
  slots[index]->release(freeFunc);
  // The slot is left empty, not compacted, so shrink is needed to keep the run unbroken.
  slots[index] = nullptr;
  --count;
  return 0;
}

int32_t KeyValueArray::release(const std::string& key, FreeFunc freeFunc) {
  if (slots == nullptr) {
    MDRW_ERROR("not initialized yet.\n");
    return kErrorNotInitialized;
  }
  for (int32_t i = 0; i < capacity && slots[i] != nullptr; ++i) {
    if (keyEquals(slots[i]->key, key)) return release(i, freeFunc);
  }
  MDRW_ERROR("field(key=%s) is not exists in the array.\n", key.c_str());
  return kErrorInvalid;
}

int32_t KeyValueArray::shrink() {
  if (slots == nullptr) {
    MDRW_ERROR("not initialized yet.\n");
    return kErrorNotInitialized;
  }
  int32_t next = 0;
  // Occupied slots move to the front in their order: A, empty, B becomes A, B, empty; count is
  // unchanged.
  for (int32_t i = 0; i < capacity; ++i) {
    if (slots[i] == nullptr) continue;
    KeyValue* field = slots[i];
    slots[i] = nullptr;
    slots[next++] = field;
  }
  return 0;
}

}  // namespace vykMetadataReaderWriter
