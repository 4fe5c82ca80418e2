#include "xml/alloc_hooks.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>
#include <thread>

#include "xml/mem_manager.h"

namespace vyk::kQVe {

namespace {

// One lock around installation of the hooks and creation and destruction of
// the memory manager: engine users on several threads must not lose a count
// or tear the manager down under a live parser.
std::recursive_mutex& hookLock() {
  static std::recursive_mutex m;
  return m;
}

// The installed allocator and its user data change only under the lock but
// are read on every engine allocation, without it: a reader takes the pair
// between two equal, even readings of the sequence count, which a writer
// makes odd while it changes the pair.
std::atomic<uint32_t> g_sequence{0};
std::atomic<MemAllocator*> g_installed{nullptr};
std::atomic<void*> g_installedUserData{nullptr};
DefaultAllocator* g_default = nullptr;
bool s_allocatorReplaced = false;
std::atomic<int32_t> s_initializedInstanceCount{0};
std::atomic<int32_t> s_kQVeMemInitializeResult{0};
std::atomic<int32_t> s_memMgrDebugLevel{0};

DefaultAllocator* defaultInstance() {
  if (g_default == nullptr) g_default = new (std::nothrow) DefaultAllocator();
  return g_default;
}

// Lock held.
void publish(MemAllocator* allocator, void* userData) {
  g_sequence.fetch_add(1);
  g_installed.store(allocator);
  g_installedUserData.store(userData);
  g_sequence.fetch_add(1);
}

void installDefault() { publish(defaultInstance(), nullptr); }

void install(MemAllocator* allocator, void* userData, bool touchReplacedOnNull) {
  std::lock_guard<std::recursive_mutex> lock(hookLock());
  if (allocator != nullptr) {
    publish(allocator, userData);
    if (allocator != g_default) s_allocatorReplaced = true;
    return;
  }
  installDefault();
  if (touchReplacedOnNull) s_allocatorReplaced = false;
}

// The allocator to use now, installing the default one when none is.
MemAllocator* current(void** userData) {
  for (;;) {
    const uint32_t before = g_sequence.load();
    if (before % 2 != 0) {
      std::this_thread::yield();  // a writer is between its two steps
      continue;
    }
    MemAllocator* a = g_installed.load();
    void* u = g_installedUserData.load();
    if (g_sequence.load() != before) continue;
    if (a == nullptr) break;
    *userData = u;
    return a;
  }
  std::lock_guard<std::recursive_mutex> lock(hookLock());
  if (g_installed.load() == nullptr) installDefault();
  *userData = g_installedUserData.load();
  return g_installed.load();
}

}  // namespace

void* DefaultAllocator::Malloc(uint32_t size, void*) { return std::malloc(size); }
void DefaultAllocator::Free(void* block, void*) { std::free(block); }

void* Malloc(uint32_t size) {
  void* userData = nullptr;
  MemAllocator* a = current(&userData);
  return a != nullptr ? a->Malloc(size, userData) : nullptr;
}

void Free(void* block) {
  if (block == nullptr) return;
  void* userData = nullptr;
  MemAllocator* a = current(&userData);
  if (a != nullptr) a->Free(block, userData);
}

void* Realloc(void*, uint32_t) { return nullptr; }
void* MemAlign(uint32_t, uint32_t) { return nullptr; }

Result_t SetAllocator(MemAllocator* allocator, void* userData) {
  install(allocator, userData, true);
  return Code::kOk;
}

Result_t SetAllocatorInternal(MemAllocator* allocator, void* userData) {
  install(allocator, userData, false);
  return Code::kOk;
}

void SetDefaultAllocator() {
  std::lock_guard<std::recursive_mutex> lock(hookLock());
  installDefault();
}

MemAllocator* GetDefaultAllocator() {
  std::lock_guard<std::recursive_mutex> lock(hookLock());
  return defaultInstance();
}

void DestroyDefaultAllocator() {
  std::lock_guard<std::recursive_mutex> lock(hookLock());
  if (g_default == nullptr) return;
  if (g_installed.load() == g_default) publish(nullptr, nullptr);
  delete g_default;
  g_default = nullptr;
}

Result_t IncrementInstanceCount() {
  std::lock_guard<std::recursive_mutex> lock(hookLock());
  kQVeResult r = kQVeCode::kOk;
  if (s_initializedInstanceCount.load() == 0) r = kQVeMemInitializeCore(204800, nullptr);
  s_initializedInstanceCount.fetch_add(1);
  const Result_t mapped = kQVeResultToResult_t(r);
  s_kQVeMemInitializeResult.store(mapped);
  return mapped;
}

void DecrementInstanceCount() {
  std::lock_guard<std::recursive_mutex> lock(hookLock());
  if (s_initializedInstanceCount.load() >= 1) s_initializedInstanceCount.fetch_sub(1);
  if (s_initializedInstanceCount.load() == 0) {
    kQVeMemDestroyCore();
    DestroyDefaultAllocator();
  }
}

int32_t GetInstanceCount() { return s_initializedInstanceCount.load(); }

bool IsAllocatorReplaced() {
  std::lock_guard<std::recursive_mutex> lock(hookLock());
  return s_allocatorReplaced;
}

Result_t GetMemInitializeResult() { return s_kQVeMemInitializeResult.load(); }

Result_t SetMemManagerDebugLevel(int32_t level) {
  s_memMgrDebugLevel.store(level);
  return Code::kOk;
}

int32_t GetMemManagerDebugLevel() { return s_memMgrDebugLevel.load(); }

Result_t SetupMspace(uint32_t) { return Code::kOk; }
void TearDownMspace() {}

void* Object::operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (size > UINT32_MAX) return nullptr;
  return Malloc(static_cast<uint32_t>(size));
}

void Object::operator delete(void* block) noexcept { Free(block); }
void Object::operator delete(void* block, const std::nothrow_t&) noexcept { Free(block); }

}  // namespace vyk::kQVe
