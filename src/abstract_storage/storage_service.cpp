/*
 * Shared behaviour of the storage services: a started flag, the list of offered storage names with
 * a cursor that NextStorage walks to feed the manager's registry, and creation of a storage object
 * for the first offered name contained in a requested path. Start and Stop both empty the list and
 * rewind the cursor, and each answers kErrorNoEntry when the service is already in that state.
 */
#include "abstract_storage/storage_item.h"

namespace AbstractStorage {

Service::~Service() { m_started = 0; }

void Service::clear_storage_list() {
  StringList().swap(m_storageNames);
  m_cursor = 0;
}

int32_t Service::Start() {
  if (m_started != 0) return kErrorNoEntry;
  clear_storage_list();
  m_started = 1;
  return 0;
}

int32_t Service::Stop() {
  if (m_started == 0) return kErrorNoEntry;
  clear_storage_list();
  m_started = 0;
  return 0;
}

int32_t Service::NextStorage(String& name) {
  if (m_cursor >= m_storageNames.size()) return kErrorNoEntry;
  return absGuard([&] {
    name = m_storageNames[m_cursor];
    ++m_cursor;
    return 0;
  });
}

int32_t Service::CreateStorage(const String& name, std::shared_ptr<Storage>* storage) {
  if (storage == nullptr) return kErrorBadArgument;
  storage->reset();
  const int32_t rc = absGuard([&] {
    for (const String& offered : m_storageNames) {
      if (name.find(offered) == String::npos) continue;
      *storage = create_storage_instance(offered);
      break;
    }
    return 0;
  });
  if (rc != 0) return rc;
  return *storage ? 0 : kErrorNotFound;
}

void Service::UnLoad(Service* service) { delete service; }

}  // namespace AbstractStorage
