// The instance and the manager's start and stop, apart from the storage
// operations: the daemon's module tests stand in for exactly these.
#include <cstdio>
#include <cstdlib>
#include <new>

#include "abstract_storage/metadata/metadata.h"
#include "abstract_storage/storage_manager.h"

namespace AbstractStorage {

namespace {

using Guard = qib::thread::ScopedLock<qib::thread::RMutex>;

// The types ReleaseInstance and Terminate unload. unloadLocked answers kErrorNotFound for a type
// not loaded, which both ignore.
constexpr ServiceType kAllTypes[] = {SERVICE_TYPE_LOCAL, SERVICE_TYPE_FACEBOOK, SERVICE_TYPE_YOUTUBE,
                                     SERVICE_TYPE_TWITTER};

}  // namespace

StorageManager* StorageManager::m_instance = nullptr;

// Nothing is made when an instance exists or no allocator is given, and a refused allocation also
// leaves the instance null. The manager lives in memory from the allocator it keeps, and
// ReleaseInstance returns it there.
StorageManager* StorageManager::GetInstance(MemAllocator* allocator, void* context) {
  if (m_instance != nullptr || allocator == nullptr) return m_instance;
  void* memory = allocator->allocate(sizeof(StorageManager), context);
  if (memory != nullptr) m_instance = new (memory) StorageManager(allocator, context);
  return m_instance;
}

StorageManager* StorageManager::GetInstance() {
  if (m_instance == nullptr) {
    std::printf("[%s]WARNING:Undefined Memory Allocator\n", "GetInstance");
    void* memory = std::malloc(sizeof(StorageManager));
    if (memory != nullptr) m_instance = new (memory) StorageManager(nullptr, nullptr);
  }
  return m_instance;
}

// Services are unloaded, with their notices, while the lock is held. The guard ends before the
// destructor, which destroys the lock. Allocator and context are copied first because the object
// is gone after the destructor runs.
void StorageManager::ReleaseInstance() {
  StorageManager* manager = m_instance;
  if (manager == nullptr) return;
  {
    Guard lock(manager->m_lock);
    for (ServiceType type : kAllTypes) manager->unloadLocked(type);
  }
  MemAllocator* allocator = manager->m_userAllocator;
  void* context = manager->m_context;
  // The lists give their memory back through the instance, so it stays
  // reachable until they are gone.
  manager->~StorageManager();
  // Cleared only now: from here on, AbsMalloc and AbsFree would build a new manager over the
  // general heap.
  m_instance = nullptr;
  if (allocator != nullptr) {
    allocator->deallocate(manager, context);
  } else {
    std::free(manager);
  }
}

// The manager is marked initialised whatever the metadata result, so a second call answers
// kErrorAlreadyDone until Terminate.
int32_t StorageManager::Initialize() {
  Guard lock(m_lock);
  if (m_initialized) return kErrorAlreadyDone;
  clearLists();
  const int32_t rc = vykMetadataReaderWriter::initialize();
  m_initialized = true;
  return rc;
}

int32_t StorageManager::Terminate() {
  Guard lock(m_lock);
  if (!m_initialized) return kErrorInitState;
  for (ServiceType type : kAllTypes) unloadLocked(type);
  clearLists();
  const int32_t rc = vykMetadataReaderWriter::finalize();
  m_initialized = false;
  return rc;
}

}  // namespace AbstractStorage
