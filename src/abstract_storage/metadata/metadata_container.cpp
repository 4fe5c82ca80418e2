// Metadata: an ordered list of typed fields with four header members.
#include <cstdlib>

#include "abstract_storage/metadata/metadata.h"
#include "abstract_storage/metadata/metadata_log.h"

namespace vykMetadataReaderWriter {

// Default containers take memory from std::malloc and give it back with std::free; the field array
// itself is only created by the first setField.
Metadata::Metadata() : allocFunc_(std::malloc), freeFunc_(std::free) {}

// Every later allocation and release of the array and its entries goes through this pair, so the
// two functions must belong together.
Metadata::Metadata(AllocFunc allocFunc, FreeFunc freeFunc) : allocFunc_(allocFunc), freeFunc_(freeFunc) {}

// Only the fields are copied, through operator=; parserId, mimeType and the two format versions
// are not set by it.
Metadata::Metadata(const Metadata& other) : allocFunc_(std::malloc), freeFunc_(std::free) { *this = other; }

Metadata::Metadata(const Metadata& other, AllocFunc allocFunc, FreeFunc freeFunc)
    : allocFunc_(allocFunc), freeFunc_(freeFunc) {
  *this = other;
}

Metadata::~Metadata() { _empty(); }

// Releases the whole array with freeFunc_ and clears the pointer, so the next setField allocates a
// fresh array; a second call does nothing because of the null test.
void Metadata::_empty() {
  if (keyValueArray_ == nullptr) return;
  keyValueArray_->release(freeFunc_);
  keyValueArray_ = nullptr;
}

Metadata& Metadata::operator=(const Metadata& other) {
  // Without this guard, _empty would free the very fields the loop is about to read.
  if (this == &other) return *this;
  _empty();
  int32_t n = other.getFieldCount();
  std::string key;
  Value value;
  // The copy stops at the first failing field and keeps those already copied, but operator= still
  // returns normally, so a partial copy shows only in the log.
  for (int32_t i = 0; i < n; ++i) {
    int32_t rc = other.getField(i, key, value);
    if (rc != 0) {
      MDRW_ERROR("meta.getField() returned %#x.\n", rc);
      break;
    }
    rc = setField(key, value);
    if (rc != 0) {
      MDRW_ERROR("Metadata::setField returned %#x.\n", rc);
      break;
    }
  }
  return *this;
}

int32_t Metadata::getValue(const std::string& key, Value& value) const {
  if (keyValueArray_ == nullptr) {
    MDRW_ERROR("field has not been set yet.\n");
    return kErrorNotInitialized;
  }
  return keyValueArray_->get(key, value);
}

int32_t Metadata::setField(const std::string& key, const Value& value) {
  int32_t rc = 0;
  if (keyValueArray_ == nullptr) {
    keyValueArray_ = KeyValueArray::allocate(allocFunc_, freeFunc_, &rc);
    if (keyValueArray_ == nullptr) {
      MDRW_ERROR("KeyValueArray::allocate() returned %#x.\n", rc);
      return rc;
    }
  }
  KeyValue* field = KeyValue::allocate(key, value, allocFunc_, freeFunc_, &rc);
  if (field == nullptr) {
    MDRW_ERROR("KeyValue::allocate() returned %#x.\n", rc);
    return rc;
  }
  KeyValueArray& array = *keyValueArray_;
  int32_t result = 0;
  // The array is grown as soon as its last slot fills. For example, with capacity 4 the fourth
  // insert makes count 4, equal to capacity, and expand runs before returning, so normally a free
  // slot is waiting here.
  if (array.count < array.capacity) {
    array.slots[array.count++] = field;
  } else {
    // Only after an earlier growth failed.
    MDRW_ERROR("array is full.\n");
    field->release(freeFunc_);
    result = kErrorBusy;
  }
  // If growth fails, the field just stored stays in place, yet the call reports kErrorNoMemory.
  if (array.count == array.capacity) {
    rc = array.expand(allocFunc_, freeFunc_);
    if (rc != 0) {
      MDRW_ERROR("keyValueArray->expand() returned %#x.\n", rc);
      return kErrorNoMemory;
    }
  }
  return result;
}

// A key-only field is stored as an 8-byte integer 0.
int32_t Metadata::setField(const std::string& key) {
  Value zero;
  zero.m_type = TYPE_INTEGER;
  zero.m_size = 8;
  zero.m_data.integer = 0;
  return setField(key, zero);
}

int32_t Metadata::deleteField(const std::string& key) {
  if (keyValueArray_ == nullptr) {
    MDRW_ERROR("no filed has been set yet.\n");
    return kErrorNotInitialized;
  }
  int32_t rc = keyValueArray_->release(key, freeFunc_);
  if (rc != 0) {
    MDRW_ERROR("KeyValueArray::release(%s) returned %#x.\n", key.c_str(), rc);
    return rc;
  }
  return keyValueArray_->shrink();
}

int32_t Metadata::getField(int32_t index, std::string& key, Value& value, bool& isLast) const {
  if (keyValueArray_ == nullptr) {
    MDRW_MSG("Metadata contains no field.\n");
    return kErrorNotInitialized;
  }
  int32_t rc = keyValueArray_->get(index, key, value, isLast);
  if (rc != 0 && index == 0) MDRW_ERROR("no field has been registered.");
  return rc;
}

// Unlike the isLast form, a container with no array gives kErrorNoFieldAtIndex, so loops that run
// while getField(i) returns 0 end cleanly on an empty container.
int32_t Metadata::getField(int32_t index, std::string& key, Value& value) const {
  if (keyValueArray_ == nullptr) return kErrorNoFieldAtIndex;
  return keyValueArray_->get(index, key, value);
}

int32_t Metadata::iterateAllField(const Callback& callback) const {
  if (!callback) {
    MDRW_ERROR("callback is NULL.\n");
    return kErrorInvalid;
  }
  if (keyValueArray_ == nullptr) {
    MDRW_ERROR("no value has been set yet.\n");
    return kErrorNotInitialized;
  }
  std::string key;
  Value value;
  for (int32_t i = 0;; ++i) {
    bool isLast = false;
    int32_t rc = keyValueArray_->get(i, key, value, isLast);
    if (rc != 0) {
      // An allocated but empty array fails at index 0 with isLast set; that case counts as an
      // empty walk and returns 0.
      if (i == 0 && isLast) return 0;
      MDRW_ERROR("keyValueArray->get() returned %#x.\n", rc);
      return rc;
    }
    int32_t answer = callback(key, value, isLast);
    // A nonzero answer from the callback only stops the walk; the caller still gets 0.
    if (answer != 0) {
      MDRW_MSG("callback returned %#x and %s terminates loop.\n", answer, "iterateAllField");
      return 0;
    }
    if (isLast) return 0;
  }
}

// Keeps only the fields whose key the selector also holds; the selector's values are never
// compared.
int32_t Metadata::_selectSubset(const Metadata& selector) {
  // An empty selector means every field.
  if (selector.keyValueArray_ == nullptr) return 0;
  if (keyValueArray_ == nullptr) {
    MDRW_ERROR("field has not been set yet.\n");
    return kErrorNotInitialized;
  }
  KeyValueArray& array = *keyValueArray_;
  // The walk ends at the first null slot or at capacity, whichever comes first.
  for (int32_t i = 0; i < array.capacity && array.slots[i] != nullptr; ++i) {
    Value ignored;
    if (selector.keyValueArray_->get(array.slots[i]->key, ignored) == 0) continue;
    const char* key = array.slots[i]->key;
    int32_t rc = array.release(i, freeFunc_);
    if (rc != 0) {
      MDRW_ERROR("keyValueArray->release(%s) returned %#x.\n", key, rc);
      return rc;
    }
  }
  // Compacts the array once, after all removals.
  return array.shrink();
}

int32_t Metadata::getFieldCount() const { return keyValueArray_ == nullptr ? 0 : keyValueArray_->count; }

}  // namespace vykMetadataReaderWriter
