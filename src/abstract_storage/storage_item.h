// The item model every service implements: a Service names its storages
// and makes storage objects; a Storage hands out Folders and Contents by
// path.  An operation a class does not implement answers kErrorNotSupported.
#pragma once

#include <cstdint>
#include <memory>

#include "abstract_storage/metadata/metadata.h"
#include "abstract_storage/storage_memory.h"

namespace AbstractStorage {

enum ServiceType : int32_t {
  SERVICE_TYPE_LOCAL = 0,
  SERVICE_TYPE_FACEBOOK = 1,
  SERVICE_TYPE_YOUTUBE = 2,
  SERVICE_TYPE_TWITTER = 3,
};

enum ItemType : int32_t {
  ITEM_TYPE_ANY = 0,
  ITEM_TYPE_STORAGE = 1,
  ITEM_TYPE_FOLDER = 2,
  ITEM_TYPE_CONTENT = 3,
};

struct Stat {
  uint64_t size;
  uint16_t mode;
  int64_t ctime;
  int64_t atime;
  int64_t mtime;
};

// Open modes of Content::Open (the platform's open flags).
constexpr int32_t kOpenRead = 0;
constexpr int32_t kOpenWrite = 1;
constexpr int32_t kOpenCreate = 0x200;

// Origins of Content::SeekByte.
constexpr int32_t kSeekSet = 0;
constexpr int32_t kSeekCur = 1;
constexpr int32_t kSeekEnd = 2;

using Metadata = vykMetadataReaderWriter::Metadata;
using MimeTypeList = List<uint32_t>;

class Item;
class Storage;
class Folder;
class Content;

class Serializable {
 public:
  virtual int32_t writeExternal(std::shared_ptr<Content> target);
  virtual int32_t readExternal(std::shared_ptr<Content> source);

 protected:
  ~Serializable() = default;
};

class Item : public Serializable {
 public:
  explicit Item(const String& path) : m_path(path) {}
  virtual ~Item();

  virtual int32_t ParseMetadata(Metadata* request, Metadata* result);
  virtual int32_t SetMetadata(Metadata* metadata);
  virtual int32_t GetThumbnail(std::shared_ptr<Content>* thumbnail) const;
  virtual int32_t CreateThumbnail(void* parameter, std::shared_ptr<Content>* thumbnail) const;
  virtual uint64_t GetCapability() const = 0;
  virtual int32_t GetStat(Stat* stat) const = 0;
  virtual ItemType GetType() const = 0;
  virtual ServiceType GetService() const = 0;
  virtual String GetPathName();
  virtual String GetStorageName();
  virtual String GetName();
  virtual int32_t Rename(const String& newPath);

  // The last component after one trailing "/" is dropped.
  static String GetName(const String& path);
  // Replaces a field with a string or a 64-bit unsigned value.
  static void set_meta(Metadata& metadata, const String& key, const String& value);
  static void set_meta(Metadata& metadata, const String& key, uint64_t value);

  // Items live in the storage layer's allocator.  The plain form throws
  // std::bad_alloc inside the layer; the nothrow form answers null.
  static void* operator new(size_t size);
  static void* operator new(size_t size, const std::nothrow_t&) noexcept;
  static void operator delete(void* ptr) noexcept;
  static void operator delete(void* ptr, const std::nothrow_t&) noexcept;

 protected:
  String m_path;
};

class Storage : public Item {
 public:
  explicit Storage(const String& name) : Item(name) {}

  ItemType GetType() const final { return ITEM_TYPE_STORAGE; }

  virtual int32_t GetRootFolder(std::shared_ptr<Folder>* folder) = 0;
  virtual int32_t GetStorageSize(int* total, int* used, int* available) = 0;
  virtual int32_t CreateRecursive(const String& path, ItemType type, std::shared_ptr<Item>* item) = 0;
  virtual int32_t RemoveRecursive(const String& path) = 0;
  virtual bool IsExist(const String& path) = 0;
  virtual int32_t GetItem(const String& path, std::shared_ptr<Item>* item) = 0;
  virtual int32_t GetForder(const String& path, std::shared_ptr<Folder>* folder) = 0;
  virtual int32_t GetContent(const String& path, std::shared_ptr<Content>* content) = 0;
  virtual int32_t Serialize(std::shared_ptr<Content> target, std::shared_ptr<Item> item) = 0;
  virtual int32_t Deserialize(std::shared_ptr<Content> source, std::shared_ptr<Item>* item) = 0;
};

class Folder : public Item {
 public:
  // A non-empty path gains a trailing "/".
  explicit Folder(const String& path);

  ItemType GetType() const final { return ITEM_TYPE_FOLDER; }

  virtual int32_t Open(ItemType filter) = 0;
  virtual int32_t Close() = 0;
  virtual int32_t NextItem(std::shared_ptr<Item>* item) = 0;
  virtual int32_t Remove(bool recursive) = 0;
  virtual int32_t NewFolder(const String& name, std::shared_ptr<Folder>* folder) = 0;
  virtual int32_t RemoveFolder(const String& name, bool recursive) = 0;
  virtual int32_t NewContent(const String& name, std::shared_ptr<Content>* content) = 0;
  virtual int32_t RemoveContent(const String& name) = 0;
};

class Content : public Item {
 public:
  explicit Content(const String& path) : Item(path) {}

  ItemType GetType() const final { return ITEM_TYPE_CONTENT; }
  // Tells the item listeners of a removal and a creation, then takes the path.
  int32_t Rename(const String& newPath) override;

  virtual int32_t Open(int32_t mode, uint16_t permission) = 0;
  virtual int32_t Close() = 0;
  virtual int32_t Read(void* buffer, int32_t size, int32_t* count) = 0;
  virtual int32_t Write(const void* data, int32_t size, int32_t* count) = 0;
  virtual int32_t SeekByte(int64_t offset, int32_t origin, int64_t* position) = 0;
  virtual int32_t SeekTime(int64_t time, int64_t* result) = 0;
  virtual int32_t Flush() = 0;
  virtual int32_t Remove() = 0;
  virtual MimeTypeList GetMimeTypes();

  // The text after the last "."; empty without one.
  static String GetExtension(const String& name);

 protected:
  String m_extension;
  MimeTypeList m_mimeTypes;
};

class Service {
 public:
  Service() = default;
  virtual ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Start answers kErrorNoEntry when started, Stop when not started;
  // both empty the name list.
  virtual int32_t Start();
  virtual int32_t Stop();
  // Fills the name list and puts the cursor at its start.
  virtual int32_t SearchStorage() = 0;
  // The name at the cursor; kErrorNoEntry at the end.
  virtual int32_t NextStorage(String& name);
  // A new storage object for the first offered name found in `name`.
  virtual int32_t CreateStorage(const String& name, std::shared_ptr<Storage>* storage);
  virtual ServiceType GetServiceType() const = 0;
  virtual std::shared_ptr<Storage> create_storage_instance(const String& name) = 0;

  void clear_storage_list();
  // A new service of the type, null for a type with none.
  static Service* Load(ServiceType type);
  static void UnLoad(Service* service);

 protected:
  StringList m_storageNames;
  size_t m_cursor = 0;
  int32_t m_started = 0;
};

// A new item in the layer's allocator, its control block there as well.
// Throws std::bad_alloc inside the layer when memory runs out.
template <class T, class... Args>
std::shared_ptr<T> newItem(Args&&... args) {
  T* item = new T(std::forward<Args>(args)...);
  return std::shared_ptr<T>(item, std::default_delete<T>(), StlAlloc<T>());
}

}  // namespace AbstractStorage
