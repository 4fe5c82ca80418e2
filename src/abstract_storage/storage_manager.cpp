/*
 * Carries out the manager's storage operations: loading one service per type, keeping the registry
 * of (service, storage name) entries those services offer, resolving a path to the first registry
 * name it contains, and relaying events to registered listeners. Public calls take the recursive
 * lock and run their allocating work inside absGuard, so running out of memory answers
 * kErrorNoObject. An entry is registered before its attach notice and erased only after its detach
 * notice. The lists are re-checked after every notice because listeners may call back in and
 * change them.
 */
#include "abstract_storage/storage_manager.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "abstract_storage/metadata/metadata.h"

namespace AbstractStorage {

namespace {

using Guard = qib::thread::ScopedLock<qib::thread::RMutex>;

// Calls every listener once, in list order, even when one of them adds or
// removes listeners (itself included) from inside its notice.
template <class L, class F>
void notifyAll(List<L*>& list, F&& call) {
  // After each call, i moves one past the listener's current position instead of simply advancing.
  // If the listener removed itself, i stays put and now indexes its successor: [A,B,C] with A
  // removing itself becomes [B,C], and index 0 calls B next.
  for (size_t i = 0; i < list.size();) {
    L* listener = list[i];
    call(listener);
    auto it = std::find(list.begin(), list.end(), listener);
    if (it != list.end()) i = static_cast<size_t>(it - list.begin()) + 1;
  }
}

}  // namespace

StorageManager::StorageManager(MemAllocator* allocator, void* context)
    : m_userAllocator(allocator), m_context(context) {}

// The lists give their memory back through the default allocator when
// there is no other: emptied here, while every member is still alive.
StorageManager::~StorageManager() { clearLists(); }

void* StorageManager::Malloc(size_t size) {
  if (m_userAllocator != nullptr) return m_userAllocator->allocate(size, m_context);
  return m_defaultAllocator.allocate(size, nullptr);
}

void StorageManager::Free(void* ptr) {
  if (ptr == nullptr) return;
  if (m_userAllocator != nullptr) {
    m_userAllocator->deallocate(ptr, m_context);
  } else {
    m_defaultAllocator.deallocate(ptr, nullptr);
  }
}

void StorageManager::clearLists() {
  // Swapping with empty lists gives the memory back, not just the elements.
  List<Service*>().swap(m_services);
  List<StorageInfo>().swap(m_storages);
  List<StorageEventListener*>().swap(m_storageListeners);
  List<ItemEventListener*>().swap(m_itemListeners);
}

// NextStorage answers non-zero once the service's cursor passes its last name. Each entry is
// registered before its notice, so listeners can already resolve the name.
void StorageManager::attachStoragesOf(Service* service) {
  String name;
  while (service->NextStorage(name) == 0) {
    m_storages.push_back(StorageInfo{service, name});
    notifyAll(m_storageListeners, [&](auto* l) { l->OnStorageAttached(name); });
    // A listener may have unloaded the service under us.
    if (std::find(m_services.begin(), m_services.end(), service) == m_services.end()) return;
  }
}

// The name is copied before the notice because a listener may erase the entry. When the entry at i
// no longer matches afterwards, i is not advanced, so whatever now sits there is examined next.
void StorageManager::detachStoragesOf(ServiceType type) {
  for (size_t i = 0; i < m_storages.size();) {
    if (m_storages[i].service->GetServiceType() != type) {
      ++i;
      continue;
    }
    const String name = m_storages[i].name;
    notifyAll(m_storageListeners, [&](auto* l) { l->OnStorageDetached(name); });
    // A listener may have changed the registry: erase the entry if it is still there.
    if (i < m_storages.size() && m_storages[i].name == name && m_storages[i].service->GetServiceType() == type)
      m_storages.erase(m_storages.begin() + static_cast<ptrdiff_t>(i));
  }
}

// The service is started before it is listed, and listed before its storages are attached, so
// listeners reach it through get_service_instance and attachStoragesOf can detect an unload. The
// guarded steps fail only with kErrorNoObject.
int32_t StorageManager::Load(ServiceType type) {
  Guard lock(m_lock);
  if (get_service_instance(type) != nullptr) return kErrorAlreadyDone;
  Service* service = Service::Load(type);
  if (service == nullptr) return kErrorNoEntry;
  int32_t rc = service->Start();
  if (rc < 0) {
    Service::UnLoad(service);
    return rc;
  }
  rc = absGuard([&] {
    m_services.push_back(service);
    return 0;
  });
  if (rc != 0) {
    service->Stop();
    Service::UnLoad(service);
    return rc;
  }
  rc = absGuard([&] {
    service->SearchStorage();
    attachStoragesOf(service);
    return 0;
  });
  // Out of memory half-way: take back what was attached, with its notices.
  if (rc != 0) unloadLocked(type);
  return rc;
}

// Caller holds m_lock. The service leaves m_services before Stop and the detach notices, so
// listeners no longer find it. Answers kErrorNotFound when the type is not loaded, otherwise 0
// even if a notice ran out of memory.
int32_t StorageManager::unloadLocked(ServiceType type) {
  auto it = std::find_if(m_services.begin(), m_services.end(),
                         [type](Service* s) { return s->GetServiceType() == type; });
  if (it == m_services.end()) return kErrorNotFound;
  Service* service = *it;
  m_services.erase(it);
  service->Stop();
  absGuard([&] {
    detachStoragesOf(type);
    return 0;
  });
  // Whatever a failed notice left behind must not outlive the service.
  m_storages.erase(std::remove_if(m_storages.begin(), m_storages.end(),
                                  [service](const StorageInfo& s) { return s.service == service; }),
                   m_storages.end());
  Service::UnLoad(service);
  return 0;
}

int32_t StorageManager::Unload(ServiceType type) {
  Guard lock(m_lock);
  return unloadLocked(type);
}

// Listeners get a detach for every current entry of the type, then an attach for each name the
// fresh search finds.
int32_t StorageManager::Update(ServiceType type) {
  Guard lock(m_lock);
  Service* service = get_service_instance(type);
  if (service == nullptr) return kErrorNotFound;
  return absGuard([&] {
    detachStoragesOf(type);
    service->SearchStorage();
    attachStoragesOf(service);
    return 0;
  });
}

// The first entry whose name occurs anywhere in `name` decides (registry "usb0" matches
// "usb0/DCIM"), and later entries are not tried. Only kErrorNoObject passes through; otherwise the
// answer is 0 with a storage and kErrorNotFound without one.
int32_t StorageManager::GetStorage(const String& name, std::shared_ptr<Storage>* storage) {
  if (storage == nullptr) return kErrorBadArgument;
  Guard lock(m_lock);
  storage->reset();
  const int32_t rc = absGuard([&] {
    for (size_t i = 0; i < m_storages.size(); ++i) {
      if (name.find(m_storages[i].name) == String::npos) continue;
      return m_storages[i].service->CreateStorage(name, storage);
    }
    return 0;
  });
  if (rc == kErrorNoObject) return rc;
  return *storage ? 0 : kErrorNotFound;
}

// The list is cleared first, so after running out of memory the caller holds only the names copied
// until then.
void StorageManager::GetStorageNameList(StringList* names) {
  if (names == nullptr) return;
  Guard lock(m_lock);
  names->clear();
  absGuard([&] {
    for (const StorageInfo& info : m_storages) names->push_back(info.name);
    return 0;
  });
}

String StorageManager::get_storage_name(const String& path) {
  Guard lock(m_lock);
  String result;
  absGuard([&] {
    for (const StorageInfo& info : m_storages) {
      if (path.find(info.name) != String::npos) {
        result = info.name;
        break;
      }
    }
    return 0;
  });
  return result;
}

// Locks itself for outside callers. Load refuses a second service of a type, so the first match is
// the only one.
Service* StorageManager::get_service_instance(ServiceType type) {
  Guard lock(m_lock);
  for (Service* service : m_services) {
    if (service->GetServiceType() == type) return service;
  }
  return nullptr;
}

namespace {

// Null is kErrorBadArgument and a repeat is kErrorAlreadyDone, so each listener appears once and
// notifyAll's position lookup finds a single entry.
template <class L>
int32_t addListener(List<L*>& list, L* listener) {
  if (listener == nullptr) return kErrorBadArgument;
  if (std::find(list.begin(), list.end(), listener) != list.end()) return kErrorAlreadyDone;
  return absGuard([&] {
    list.push_back(listener);
    return 0;
  });
}

template <class L>
int32_t removeListener(List<L*>& list, const L* listener) {
  auto it = std::find(list.begin(), list.end(), listener);
  if (it == list.end()) return kErrorNotFound;
  list.erase(it);
  return 0;
}

}  // namespace

int32_t StorageManager::RegisterListener(StorageEventListener* listener) {
  Guard lock(m_lock);
  return addListener(m_storageListeners, listener);
}

int32_t StorageManager::RegisterListener(ItemEventListener* listener) {
  Guard lock(m_lock);
  return addListener(m_itemListeners, listener);
}

int32_t StorageManager::UnregisterListener(const StorageEventListener* listener) {
  Guard lock(m_lock);
  return removeListener(m_storageListeners, listener);
}

int32_t StorageManager::UnregisterListener(const ItemEventListener* listener) {
  Guard lock(m_lock);
  return removeListener(m_itemListeners, listener);
}

void StorageManager::NotifyStorageAttached(const String& name, ServiceType type) {
  Guard lock(m_lock);
  // The registry names only loaded services.
  Service* service = get_service_instance(type);
  if (service == nullptr) return;
  absGuard([&] {
    m_storages.push_back(StorageInfo{service, name});
    notifyAll(m_storageListeners, [&](auto* l) { l->OnStorageAttached(name); });
    return 0;
  });
}

// Only the first entry with the name is handled: it is announced while still registered and erased
// afterwards only if no listener has already removed it.
void StorageManager::NotifyStorageDetached(const String& name) {
  Guard lock(m_lock);
  for (size_t i = 0; i < m_storages.size(); ++i) {
    if (m_storages[i].name != name) continue;
    absGuard([&] {
      notifyAll(m_storageListeners, [&](auto* l) { l->OnStorageDetached(name); });
      return 0;
    });
    if (i < m_storages.size() && m_storages[i].name == name)
      m_storages.erase(m_storages.begin() + static_cast<ptrdiff_t>(i));
    return;
  }
}

// Listeners run under the lock in registration order. An exception from one ends the pass inside
// absGuard, so those after it miss this notice.
void StorageManager::NotifyCreate(const String& path, bool recursive) {
  Guard lock(m_lock);
  absGuard([&] {
    notifyAll(m_itemListeners, [&](auto* l) { l->OnCreate(path, recursive); });
    return 0;
  });
}

void StorageManager::NotifyWriteClose(const String& path) {
  Guard lock(m_lock);
  absGuard([&] {
    notifyAll(m_itemListeners, [&](auto* l) { l->OnWriteClose(path); });
    return 0;
  });
}

void StorageManager::NotifyRemove(const String& path, bool recursive) {
  Guard lock(m_lock);
  absGuard([&] {
    notifyAll(m_itemListeners, [&](auto* l) { l->OnRemove(path, recursive); });
    return 0;
  });
}

void StorageManager::NotifySetMetadata(const String& path) {
  Guard lock(m_lock);
  absGuard([&] {
    notifyAll(m_itemListeners, [&](auto* l) { l->OnSetMetadata(path); });
    return 0;
  });
}

}  // namespace AbstractStorage
