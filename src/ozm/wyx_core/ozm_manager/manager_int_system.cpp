// What the internal interface keeps itself: the content restriction the
// system hands over (a private copy in the manager heap) and the system
// mode, which this daemon is always in.
#include <cstring>

#include "ozm/wyx_core/ozm_manager/ozm_result.h"
#include "ozm/wyx_core/ozm_manager/wyx_core.h"

namespace {

// One store for the process; the last table is never freed.
struct ContentRestrictionStore {
  uint8_t isSet = 0;
  VykOzmAgeRestriction* table = nullptr;
};
ContentRestrictionStore g_store;

}  // namespace

int32_t _vykOzmManagerIntSetContentRestriction(int8_t, uint32_t count, const VykOzmAgeRestriction* records) {
  if (count != 0 && records == nullptr) return vyk::ozm::kManagerErrorInvalidArgument;
  if (g_store.table != nullptr) {
    _vykOzmManagerDefaultFreeImpl(g_store.table);
    g_store.table = nullptr;
  }
  g_store.isSet = 1;
  // No records, no table.
  if (count == 0) return 0;
  const size_t size = static_cast<size_t>(count) * sizeof(VykOzmAgeRestriction);
  auto* table = static_cast<VykOzmAgeRestriction*>(_vykOzmManagerDefaultMallocImpl(size));
  if (table == nullptr) return vyk::ozm::kManagerErrorOutOfMemory;
  std::memcpy(table, records, size);
  g_store.table = table;
  return 0;
}

void vykOzmManagerIntStartSystemMode() {}

int32_t vykOzmManagerIntIsSystem() { return 1; }
