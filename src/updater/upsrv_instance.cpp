#include "updater/upsrv_instance.h"

#include <atomic>

namespace vyk::updater {

namespace {
// Read by entries on many threads; written on the module thread.
std::atomic<vyk::Updater::UpsrvCore*> s_instance{nullptr};
}  // namespace

vyk::Updater::UpsrvCore* entryInstance() { return s_instance.load(); }

void setEntryInstance(vyk::Updater::UpsrvCore* core) { s_instance.store(core); }

}  // namespace vyk::updater
