// The services built into the layer, by type.
#include "abstract_storage/storage_item.h"

namespace AbstractStorage {

Service* Service::Load(ServiceType) { return nullptr; }

}  // namespace AbstractStorage
