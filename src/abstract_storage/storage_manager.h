// The storage manager: the one entry of the upload storage services.  It
// owns the layer's memory, loads one service per type, keeps the registry
// of the storage names the services offer, hands out storage objects and
// relays storage and item events to listeners.  Everything but the memory
// entries runs under one recursive lock, so a listener or service called
// under it may call back in on the same thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "abstract_storage/storage_item.h"
#include "abstract_storage/storage_memory.h"
#include "abstract_storage/storage_result.h"
#include "common_lib/qib/mutex.h"

namespace AbstractStorage {

struct StorageInfo {
  Service* service;
  String name;
};

class StorageEventListener {
 public:
  virtual ~StorageEventListener() = default;
  virtual void OnStorageAttached(const String& name) = 0;
  virtual void OnStorageDetached(const String& name) = 0;
};

class ItemEventListener {
 public:
  virtual ~ItemEventListener() = default;
  virtual void OnCreate(const String& path, bool recursive) = 0;
  virtual void OnWriteClose(const String& path) = 0;
  virtual void OnRemove(const String& path, bool recursive) = 0;
  virtual void OnSetMetadata(const String& path) = 0;
};

class StorageManager {
 public:
  // The singleton; the first call makes it with memory from `allocator`
  // (null when it yields none).  Later calls ignore both arguments.
  static StorageManager* GetInstance(MemAllocator* allocator, void* context);
  // The singleton; made over the general heap, with a warning, when none exists.
  static StorageManager* GetInstance();
  // Unloads what is loaded, destroys the singleton and returns its memory.
  static void ReleaseInstance();

  void* Malloc(size_t size);
  void Free(void* ptr);

  int32_t Initialize();
  int32_t Terminate();

  int32_t Load(ServiceType type);
  int32_t Unload(ServiceType type);
  int32_t Update(ServiceType type);
  int32_t GetStorage(const String& name, std::shared_ptr<Storage>* storage);
  void GetStorageNameList(StringList* names);
  String get_storage_name(const String& path);
  Service* get_service_instance(ServiceType type);

  int32_t RegisterListener(StorageEventListener* listener);
  int32_t RegisterListener(ItemEventListener* listener);
  int32_t UnregisterListener(const StorageEventListener* listener);
  int32_t UnregisterListener(const ItemEventListener* listener);

  void NotifyStorageAttached(const String& name, ServiceType type);
  void NotifyStorageDetached(const String& name);
  void NotifyCreate(const String& path, bool recursive);
  void NotifyWriteClose(const String& path);
  void NotifyRemove(const String& path, bool recursive);
  void NotifySetMetadata(const String& path);

  MemAllocator* allocator() const { return m_userAllocator; }
  void* userData() const { return m_context; }

 private:
  StorageManager(MemAllocator* allocator, void* context);
  ~StorageManager();
  StorageManager(const StorageManager&) = delete;
  StorageManager& operator=(const StorageManager&) = delete;

  int32_t unloadLocked(ServiceType type);
  void detachStoragesOf(ServiceType type);
  void attachStoragesOf(Service* service);
  void clearLists();

  qib::thread::RMutex m_lock{"VykStorageManagerCsLock"};
  List<Service*> m_services;
  List<StorageInfo> m_storages;
  List<StorageEventListener*> m_storageListeners;
  List<ItemEventListener*> m_itemListeners;
  MemAllocator* m_userAllocator;
  void* m_context;
  DefultAllocator m_defaultAllocator;
  bool m_initialized = false;

  static StorageManager* m_instance;
};

}  // namespace AbstractStorage
