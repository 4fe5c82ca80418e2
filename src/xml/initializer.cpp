/*
 * Activates the document front end with a user allocator. initialize copies the parameter record
 * and builds an adapter, both in blocks from that allocator, then points the engine's allocation
 * hooks at the adapter and counts an engine instance. terminate undoes these steps in reverse
 * order. One module-wide count and adapter allow only one active initializer at a time, and the
 * destructor terminates an active one.
 */
#include "xml/initializer.h"

#include <cstring>
#include <new>

namespace vyk::Xml {

namespace {

int32_t g_activeCount = 0;
MemAllocatorAdapter* g_adapter = nullptr;

}  // namespace

String::String(const char* text) : text_(text), length_(text != nullptr ? static_cast<uint32_t>(std::strlen(text)) : 0) {}

int32_t getActiveInitializerCount() { return g_activeCount; }

Initializer::~Initializer() {
  if (isActive()) terminate();
}

ResultType Initializer::initialize(const InitParameter* parameter) {
  if (isActive()) return Code::kAlreadyInitialized;
  if (parameter == nullptr || parameter->allocator == nullptr) return Code::kBadArgument;
  if (g_activeCount > 0) return Code::kAlreadyInitialized;
  MemAllocator* user = parameter->allocator;
  void* copyBlock = user->allocate(sizeof(InitParameter), parameter->userData);
  if (copyBlock == nullptr) return Code::kNoMemory;
  // The copy lives in the user's memory; setting copy_ is what makes isActive true.
  copy_ = ::new (copyBlock) InitParameter(*parameter);
  void* adapterBlock = user->allocate(sizeof(MemAllocatorAdapter), parameter->userData);
  if (adapterBlock == nullptr) {
    user->deallocate(copy_, copy_->userData);
    copy_ = nullptr;
    return Code::kNoMemory;
  }
  g_adapter = ::new (adapterBlock) MemAllocatorAdapter(user);
  vyk::kQVe::SetAllocator(g_adapter, parameter->userData);
  // A negative count means failure; either way it becomes the result.
  const int32_t counted = vyk::kQVe::IncrementInstanceCount();
  if (counted < 0) {
    // The engine's memory manager could not be made: undo every step so
    // that nothing is left routed through the user's allocator.
    vyk::kQVe::DecrementInstanceCount();
    vyk::kQVe::SetAllocator(nullptr, nullptr);
    g_adapter->~MemAllocatorAdapter();
    user->deallocate(g_adapter, copy_->userData);
    g_adapter = nullptr;
    user->deallocate(copy_, copy_->userData);
    copy_ = nullptr;
    return counted;
  }
  g_activeCount = 1;
  return counted;
}

ResultType Initializer::terminate() {
  if (!isActive()) return Code::kNotInitialized;
  vyk::kQVe::DecrementInstanceCount();
  if (g_activeCount >= 1) --g_activeCount;
  // Taken before the copy is destroyed, since the frees below still need them.
  MemAllocator* user = copy_->allocator;
  void* userData = copy_->userData;
  if (g_adapter != nullptr) {
    // Hooks are cleared before the adapter goes, so the engine never calls a destroyed adapter.
    vyk::kQVe::SetAllocator(nullptr, nullptr);
    g_adapter->~MemAllocatorAdapter();
    user->deallocate(g_adapter, userData);
    g_adapter = nullptr;
  }
  copy_->~InitParameter();
  user->deallocate(copy_, userData);
  copy_ = nullptr;
  return Code::kOk;
}

}  // namespace vyk::Xml
