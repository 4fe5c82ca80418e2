/*
 * Service::Load builds one ScriptedService per call, and each one takes its start result and
 * storage names from the shared gScript, indexed by service type. A test calls resetScript, edits
 * the script, then loads. The made and destroyed counters let a teardown check that every service
 * built was deleted.
 */
#include "scripted_services.h"

#include <new>

namespace vyk::test::storage {

namespace {

ServiceScript gScript;

class ScriptedService : public Service {
 public:
  explicit ScriptedService(ServiceType type) : type_(type) { ++gScript.made; }
  ~ScriptedService() override { ++gScript.destroyed; }
  int32_t Start() override {
    // A negative scripted result is returned at once, without calling Service::Start.
    if (gScript.startResult[type_] < 0) return gScript.startResult[type_];
    return Service::Start();
  }
  int32_t SearchStorage() override {
    clear_storage_list();
    // SearchStorage reads the script when called, so names changed before a Load take effect;
    // m_cursor rewinds for a fresh walk.
    for (const std::string& n : gScript.names[type_]) m_storageNames.push_back(S(n));
    m_cursor = 0;
    return 0;
  }
  ServiceType GetServiceType() const override { return type_; }
  std::shared_ptr<Storage> create_storage_instance(const String& name) override {
    return newItem<MiniStorage>(name, type_);
  }

 private:
  ServiceType type_;
};

}  // namespace

ServiceScript& script() { return gScript; }

void resetScript() {
  gScript.names[0] = {"local:"};
  gScript.names[1] = {"facebook:", "facebook-page:"};
  gScript.names[2] = {"youtube:"};
  gScript.names[3] = {"twitter:"};
  for (int32_t& r : gScript.startResult) r = 0;
}

}  // namespace vyk::test::storage

namespace AbstractStorage {

Service* Service::Load(ServiceType type) {
  // Types outside local..twitter get no service, and new(nothrow) yields null rather than
  // throwing.
  if (type < SERVICE_TYPE_LOCAL || type > SERVICE_TYPE_TWITTER) return nullptr;
  return new (std::nothrow) vyk::test::storage::ScriptedService(type);
}

}  // namespace AbstractStorage
