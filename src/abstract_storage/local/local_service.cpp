/*
 * LocalService publishes the two local storages, "/user" and "/hostfs", both without sandbox. It
 * answers sandbox queries from a list kept beside the base class's name list.
 */
#include "abstract_storage/local/local_storage.h"

namespace AbstractStorage {

int32_t LocalService::Start() {
  // A second Start, or a Stop before any Start, answers kErrorNoEntry.
  if (m_started != 0) return kErrorNoEntry;
  return absGuard([&] {
    m_sandboxWord = "xom";
    return Service::Start();
  });
}

int32_t LocalService::Stop() {
  if (m_started == 0) return kErrorNoEntry;
  return Service::Stop();
}

int32_t LocalService::SearchStorage() {
  return absGuard([&] {
    clear_storage_list();
    append_storagelist("/user", false);
    append_storagelist("/hostfs", false);
    m_cursor = 0;
    return 0;
  });
}

std::shared_ptr<Storage> LocalService::create_storage_instance(const String& name) {
  return newItem<LocalStorage>(name);
}

void LocalService::append_storagelist(const String& name, bool sandbox) {
  m_storageNames.push_back(name);
  m_localStorages.push_back(LocalStorageInfo{name, sandbox});
}

bool LocalService::isSandBoxRandomWord(const String& path) const {
  for (const LocalStorageInfo& info : m_localStorages) {
    // The first registered storage whose name occurs anywhere in the path decides; no match gives
    // false.
    if (path.find(info.name) != String::npos) return info.sandbox;
  }
  return false;
}

}  // namespace AbstractStorage
