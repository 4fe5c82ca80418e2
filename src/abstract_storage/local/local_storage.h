// The local service: "/user" and "/hostfs" as storages of folders
// (directories) and contents (files).  Every change is told to the storage
// manager's item listeners.  Paths are confined to the two storages: "."
// and ".." are resolved by text and the result must stay inside one of
// them, else the operation answers kErrorBadArgument and touches nothing.
// A name is one entry: empty, ".", "..", or one holding "/" or NUL is
// refused, and no operation follows a link below the data root.
#pragma once

#include <string>

#include "abstract_storage/storage_item.h"
#include "common_lib/qib/dir.h"
#include "common_lib/qib/local_file.h"

namespace AbstractStorage {

// One registered storage, kept in step with the base class's name list by append_storagelist.
struct LocalStorageInfo {
  String name;
  bool sandbox;
};

// Lists "/user" and "/hostfs" on SearchStorage and makes a LocalStorage for each name. Start
// stores the sandbox word before starting the base service.
class LocalService : public Service {
 public:
  int32_t Start() override;
  int32_t Stop() override;
  int32_t SearchStorage() override;
  ServiceType GetServiceType() const override { return SERVICE_TYPE_LOCAL; }
  std::shared_ptr<Storage> create_storage_instance(const String& name) override;

  // Appends to both lists, so their orders always match.
  void append_storagelist(const String& name, bool sandbox);
  // True only when the first listed storage whose name appears in the path was registered with the
  // sandbox flag.
  bool isSandBoxRandomWord(const String& path) const;
  // Holds no word until Start has set it.
  String GetSandBoxRandomWord() const { return m_sandboxWord; }

 private:
  // Order matters: isSandBoxRandomWord stops at the first match.
  List<LocalStorageInfo> m_localStorages;
  String m_sandboxWord;
};

// A storage rooted at its name's folder. writeExternal, readExternal, GetStat and GetStorageSize
// answer kErrorNotServed. Every path argument must survive local::confine, else kErrorBadArgument.
class LocalStorage : public Storage {
 public:
  explicit LocalStorage(const String& name) : Storage(name) {}

  int32_t writeExternal(std::shared_ptr<Content> target) override;
  int32_t readExternal(std::shared_ptr<Content> source) override;
  uint64_t GetCapability() const override { return 0x00FC00000000001Aull; }
  int32_t GetStat(Stat* stat) const override;
  ServiceType GetService() const override { return SERVICE_TYPE_LOCAL; }
  int32_t GetRootFolder(std::shared_ptr<Folder>* folder) override;
  int32_t GetStorageSize(int* total, int* used, int* available) override;
  // Makes missing folders on disk; for a content, only those above it.
  int32_t CreateRecursive(const String& path, ItemType type, std::shared_ptr<Item>* item) override;
  int32_t RemoveRecursive(const String& path) override;
  // False as well for a path that confine refuses.
  bool IsExist(const String& path) override;
  // A folder or a content, chosen by the entry's status without following links.
  int32_t GetItem(const String& path, std::shared_ptr<Item>* item) override;
  int32_t GetForder(const String& path, std::shared_ptr<Folder>* folder) override;
  int32_t GetContent(const String& path, std::shared_ptr<Content>* content) override;
  int32_t Serialize(std::shared_ptr<Content> target, std::shared_ptr<Item> item) override;
  // Resets the caller's pointer on failure once the header has been accepted.
  int32_t Deserialize(std::shared_ptr<Content> source, std::shared_ptr<Item>* item) override;
  // Not part of the base interface, so it is reachable only through a LocalStorage.
  virtual int32_t ChMod(const String& path, uint16_t mode);
};

// A directory of a local storage, walked with m_dir. m_filter starts at ITEM_TYPE_ANY.
class LocalFolder : public Folder {
 public:
  explicit LocalFolder(const String& path) : Folder(path) {}

  int32_t writeExternal(std::shared_ptr<Content> target) override;
  int32_t readExternal(std::shared_ptr<Content> source) override;
  uint64_t GetCapability() const override { return 0x0000003FC000007Eull; }
  int32_t GetStat(Stat* stat) const override;
  ServiceType GetService() const override { return SERVICE_TYPE_LOCAL; }
  int32_t Open(ItemType filter) override;
  int32_t Close() override;
  int32_t NextItem(std::shared_ptr<Item>* item) override;
  int32_t Remove(bool recursive) override;
  int32_t NewFolder(const String& name, std::shared_ptr<Folder>* folder) override;
  int32_t RemoveFolder(const String& name, bool recursive) override;
  int32_t NewContent(const String& name, std::shared_ptr<Content>* content) override;
  int32_t RemoveContent(const String& name) override;

 private:
  ItemType m_filter = ITEM_TYPE_ANY;
  qib::Dir m_dir;
};

// A file of a local storage, accessed through m_file.
class LocalContent : public Content {
 public:
  explicit LocalContent(const String& path);

  int32_t writeExternal(std::shared_ptr<Content> target) override;
  int32_t readExternal(std::shared_ptr<Content> source) override;
  int32_t ParseMetadata(Metadata* request, Metadata* result) override;
  uint64_t GetCapability() const override { return 0x0000000000037C5Aull; }
  int32_t GetStat(Stat* stat) const override;
  ServiceType GetService() const override { return SERVICE_TYPE_LOCAL; }
  int32_t Rename(const String& newPath) override;
  int32_t Open(int32_t mode, uint16_t permission) override;
  int32_t Close() override;
  int32_t Read(void* buffer, int32_t size, int32_t* count) override;
  int32_t Write(const void* data, int32_t size, int32_t* count) override;
  int32_t SeekByte(int64_t offset, int32_t origin, int64_t* position) override;
  int32_t SeekTime(int64_t time, int64_t* result) override;
  int32_t Flush() override;
  int32_t Remove() override;

 private:
  void fillMimeTypes();

  std::string m_openPath;
  qib::File::OpenArg m_openArg;
  qib::LocalFile m_file;
};

}  // namespace AbstractStorage
