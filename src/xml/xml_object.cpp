/*
 * Routes memory through the allocator in an initializer's parameter, passing that parameter's
 * userData to each allocate and deallocate call. VarAllocBuffer gets its own blocks this way, but
 * it can also adopt a block from the engine allocator. engineBlock_ records which of the two frees
 * clear must use.
 */
#include "xml/xml_object.h"

#include <cstring>

namespace vyk::Xml {

// Null when there is no initializer, no parameter or no allocator, so callers see each of these as
// an allocation failure.
void* allocateFrom(const Initializer* initializer, uint32_t size) {
  const InitParameter* p = initializer != nullptr ? initializer->getParameter() : nullptr;
  if (p == nullptr || p->allocator == nullptr) return nullptr;
  return p->allocator->allocate(size, p->userData);
}

void deallocateTo(const InitParameter* parameter, void* block) {
  if (block == nullptr || parameter == nullptr || parameter->allocator == nullptr) return;
  parameter->allocator->deallocate(block, parameter->userData);
}

ResultType VarAllocBuffer::reserve(uint32_t size) {
  if (getInitializerImpl() == nullptr) return Code::kNotInitialized;
  clear();
  // A zero size still asks for one byte, yet capacity stays 0. copy then accepts only an empty
  // copy without a terminator.
  data = static_cast<char*>(allocateFrom(getInitializer(), size == 0 ? 1 : size));
  if (data == nullptr) return Code::kNoMemory;
  capacity = size;
  length = 0;
  return Code::kOk;
}

ResultType VarAllocBuffer::copy(const char* bytes, uint32_t count, bool terminate) {
  if (data == nullptr) return Code::kNotInitialized;
  // The sum is taken in 64 bits so that a count near UINT32_MAX cannot wrap. With capacity 5, four
  // bytes plus a terminator fit (4+1), but five bytes plus a terminator do not.
  if (bytes == nullptr || uint64_t{count} + (terminate ? 1 : 0) > capacity) return Code::kBadArgument;
  if (count > 0) std::memcpy(data, bytes, count);
  if (terminate) data[count] = '\0';
  length = count;
  return Code::kOk;
}

ResultType VarAllocBuffer::clear() {
  if (data != nullptr) {
    // An adopted engine block did not come from the initializer's allocator, so it goes back
    // through kQVeMemFree.
    if (engineBlock_) {
      kQVeMemFree(data);
    } else {
      if (getInitializerImpl() == nullptr) return Code::kNotInitialized;
      deallocateTo(getInitializerImpl(), data);
    }
  }
  data = nullptr;
  length = capacity = 0;
  engineBlock_ = false;
  return Code::kOk;
}

// clear runs first, so a block the buffer already held is released through its own allocator
// before the new block is taken over.
void VarAllocBuffer::adoptEngineBlock(char* block, uint32_t used, uint32_t size) {
  clear();
  data = block;
  length = used;
  capacity = size;
  engineBlock_ = true;
}

}  // namespace vyk::Xml
