// A recording storage layer for the social upload actions: the storage
// manager is the real one, but the services it loads for Facebook (1)
// and Twitter (3) are doubles whose storage, folder and content write
// every call, with its metadata fields (name, kind, size, value), to one
// journal, and keep the bytes written.  A test may make one named call
// fail.
//
// Include in exactly one source file of a test program: it defines the
// program's own AbstractStorage::Service::Load in place of the layer's.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "abstract_storage/storage_item.h"
#include "abstract_storage/storage_manager.h"
#include "common_lib/vuru/core/task/ese_param_extraction.h"
#include "support/wait.h"

namespace vyk::test::recording_storage {

namespace AS = AbstractStorage;

// Guards every global below; each helper takes it, and Content::Write gives it up before reading
// the task's key.
inline std::mutex g_mutex;
// One entry per call, written as "call detail", in call order across all the doubles.
inline std::vector<std::string> g_journal;
// Every byte written, joined across all writes.
inline std::string g_written;
// Size of each Write call, in order, so a test can check how the data was split.
inline std::vector<int32_t> g_writeSizes;
// The call whose name matches exactly fails every time it is made, not just the first time.
inline std::string g_failCall;  // e.g. "content.Write"
// With the default 0, a named call is still recorded but does not fail.
inline int32_t g_failCode = 0;
// An empty value makes GetPathName return an empty path.
inline std::string g_pathName = "/9876543210";  // appended to the content's folder
// reset leaves this count alone, because it tracks objects that are still alive.
inline int g_servicesLive = 0;
inline int g_servicesMade = 0;
// Key 5003 of the task as each write finds it.  The test learns the task's
// id when its registration answers, and the engine may be writing by then:
// a write waits (under g_mutex) until the test has told the id.  Negative:
// no task is watched.
inline std::condition_variable g_taskIdSet;
// Zero makes each write wait, up to kWaitBound, for watchedTaskIs.
inline int32_t g_taskId = -1;
// Key 5003 values in the order writes found them; a value equal to the previous one is not stored
// again.
inline std::vector<uint64_t> g_progressSeen;

inline void reset() {
  std::lock_guard<std::mutex> hold(g_mutex);
  g_journal.clear();
  g_written.clear();
  g_writeSizes.clear();
  g_failCall.clear();
  g_failCode = 0;
  g_pathName = "/9876543210";
  g_progressSeen.clear();
  g_servicesMade = 0;
  g_taskId = -1;
}
// Before the task is registered: its writes are to wait for its id.
inline void watchNextTask() {
  std::lock_guard<std::mutex> hold(g_mutex);
  g_taskId = 0;
}
inline void watchedTaskIs(int32_t id) {
  std::lock_guard<std::mutex> hold(g_mutex);
  g_taskId = id;
  // Wakes every write waiting for the id.
  g_taskIdSet.notify_all();
}
inline std::vector<std::string> journal() {
  std::lock_guard<std::mutex> hold(g_mutex);
  // Returns a copy taken under the lock, so the caller can read it while the engine keeps writing.
  return g_journal;
}
// Records the call; its scripted failure or 0.
inline int32_t note(const std::string& call, const std::string& detail = "") {
  std::lock_guard<std::mutex> hold(g_mutex);
  // A detail follows the call name after one space.
  g_journal.push_back(detail.empty() ? call : call + " " + detail);
  return call == g_failCall ? g_failCode : 0;
}
// "name:kind:size=value" for each field, in order.
inline std::string fields(const AS::Metadata* metadata) {
  std::string out;
  // A null metadata gives an empty string, and a field that fails to read ends the list there.
  for (int32_t i = 0; metadata != nullptr && i < metadata->getFieldCount(); ++i) {
    std::string key;
    vykMetadataReaderWriter::Value v;
    if (metadata->getField(i, key, v) != 0) break;
    // Kind is the numeric type and size the stored size: a string field "title" holding "hello"
    // reads "title:<type>:5=hello".
    out += (out.empty() ? "" : " ") + key + ":" + std::to_string(v.m_type) + ":" + std::to_string(v.m_size) + "=";
    // Only string fields show their bytes; any other kind shows its integer.
    out += v.m_type == vykMetadataReaderWriter::TYPE_STRING ? std::string(v.m_data.string, v.m_size)
                                                          : std::to_string(v.m_data.integer);
  }
  return out;
}

// The item being written: Open, Close, SetMetadata and Write are recorded and the bytes kept,
// while the rest reports not supported or does nothing.
class Content : public AS::Content {
 public:
  explicit Content(const AS::String& path) : AS::Content(path) {}
  int32_t SetMetadata(AS::Metadata* m) override { return note("content.SetMetadata", fields(m)); }
  uint64_t GetCapability() const override { return 0; }
  int32_t GetStat(AS::Stat*) const override { return AS::kErrorNotSupported; }
  AS::ServiceType GetService() const override { return AS::SERVICE_TYPE_FACEBOOK; }
  AS::String GetPathName() override {
    note("content.GetPathName");
    std::lock_guard<std::mutex> hold(g_mutex);
    // The result is the item's own path followed by g_pathName.
    return g_pathName.empty() ? AS::String() : m_path + AS::String(g_pathName.c_str());
  }
  int32_t Open(int32_t mode, uint16_t permission) override {
    return note("content.Open", std::to_string(mode) + " " + std::to_string(permission));
  }
  int32_t Close() override { return note("content.Close"); }
  int32_t Read(void*, int32_t, int32_t*) override { return AS::kErrorNotSupported; }
  int32_t Write(const void* data, int32_t size, int32_t* count) override {
    // Recording comes first, so a scripted failure returns before any wait or any byte is kept.
    const int32_t rc = note("content.Write");
    if (rc != 0) return rc;
    int32_t taskId = -1;
    {
      std::unique_lock<std::mutex> hold(g_mutex);
      // Waits until g_taskId is no longer 0, meaning an id was told or no task is watched. On
      // timeout taskId stays 0, so no key is read.
      g_taskIdSet.wait_for(hold, vyk::test::kWaitBound, [] { return g_taskId != 0; });
      taskId = g_taskId;
    }
    uint64_t stored = 0;
    // Read without holding g_mutex, so the engine call does not run under the doubles' lock.
    if (taskId > 0) ese::EseParamExtraction::get(taskId, 5003, stored);
    std::lock_guard<std::mutex> hold(g_mutex);
    if (taskId > 0 && (g_progressSeen.empty() || g_progressSeen.back() != stored)) g_progressSeen.push_back(stored);
    g_written.append(static_cast<const char*>(data), size);
    g_writeSizes.push_back(size);
    *count = size;
    return 0;
  }
  int32_t SeekByte(int64_t, int32_t, int64_t*) override { return AS::kErrorNotSupported; }
  int32_t SeekTime(int64_t, int64_t*) override { return AS::kErrorNotSupported; }
  int32_t Flush() override { return 0; }
  int32_t Remove() override { return AS::kErrorNotSupported; }
};

// Handed back by GetItem for any path; only SetMetadata and NewContent do work.
class Folder : public AS::Folder {
 public:
  explicit Folder(const AS::String& path) : AS::Folder(path) {}
  int32_t SetMetadata(AS::Metadata* m) override { return note("folder.SetMetadata", fields(m)); }
  uint64_t GetCapability() const override { return 0; }
  int32_t GetStat(AS::Stat*) const override { return AS::kErrorNotSupported; }
  AS::ServiceType GetService() const override { return AS::SERVICE_TYPE_FACEBOOK; }
  int32_t Open(AS::ItemType) override { return AS::kErrorNotSupported; }
  int32_t Close() override { return 0; }
  int32_t NextItem(std::shared_ptr<AS::Item>*) override { return AS::kErrorNotSupported; }
  int32_t Remove(bool) override { return AS::kErrorNotSupported; }
  int32_t NewFolder(const AS::String&, std::shared_ptr<AS::Folder>*) override { return AS::kErrorNotSupported; }
  int32_t RemoveFolder(const AS::String&, bool) override { return AS::kErrorNotSupported; }
  int32_t NewContent(const AS::String& name, std::shared_ptr<AS::Content>* content) override {
    const int32_t rc = note("folder.NewContent", "\"" + std::string(name.c_str()) + "\"");
    if (rc != 0) return rc;
    // The folder's path ends in "/".
    *content = AS::newItem<Content>(m_path.substr(0, m_path.size() - 1));
    return 0;
  }
  int32_t RemoveContent(const AS::String&) override { return AS::kErrorNotSupported; }
};

// GetItem is its only working lookup: it records the path and returns a Folder for it, while
// IsExist answers true for every path.
class Storage : public AS::Storage {
 public:
  explicit Storage(const AS::String& name) : AS::Storage(name) {}
  int32_t SetMetadata(AS::Metadata* m) override { return note("storage.SetMetadata", fields(m)); }
  uint64_t GetCapability() const override { return 0; }
  int32_t GetStat(AS::Stat*) const override { return AS::kErrorNotSupported; }
  AS::ServiceType GetService() const override { return AS::SERVICE_TYPE_FACEBOOK; }
  int32_t GetRootFolder(std::shared_ptr<AS::Folder>*) override { return AS::kErrorNotSupported; }
  int32_t GetStorageSize(int*, int*, int*) override { return AS::kErrorNotSupported; }
  int32_t CreateRecursive(const AS::String&, AS::ItemType, std::shared_ptr<AS::Item>*) override {
    return AS::kErrorNotSupported;
  }
  int32_t RemoveRecursive(const AS::String&) override { return AS::kErrorNotSupported; }
  bool IsExist(const AS::String&) override { return true; }
  int32_t GetItem(const AS::String& path, std::shared_ptr<AS::Item>* item) override {
    const int32_t rc = note("storage.GetItem", path.c_str());
    if (rc != 0) return rc;
    *item = AS::newItem<Folder>(path);
    return 0;
  }
  int32_t GetForder(const AS::String&, std::shared_ptr<AS::Folder>*) override { return AS::kErrorNotSupported; }
  int32_t GetContent(const AS::String&, std::shared_ptr<AS::Content>*) override { return AS::kErrorNotSupported; }
  int32_t Serialize(std::shared_ptr<AS::Content>, std::shared_ptr<AS::Item>) override {
    return AS::kErrorNotSupported;
  }
  int32_t Deserialize(std::shared_ptr<AS::Content>, std::shared_ptr<AS::Item>*) override {
    return AS::kErrorNotSupported;
  }
};

// Each instance counts itself in both totals and lists one storage name chosen by its type.
class Service : public AS::Service {
 public:
  explicit Service(AS::ServiceType type) : m_type(type) {
    std::lock_guard<std::mutex> hold(g_mutex);
    ++g_servicesLive;
    ++g_servicesMade;
  }
  ~Service() override {
    std::lock_guard<std::mutex> hold(g_mutex);
    --g_servicesLive;
  }
  int32_t SearchStorage() override {
    // The list is cleared first so that repeated searches do not pile up names.
    clear_storage_list();
    m_storageNames.push_back(m_type == AS::SERVICE_TYPE_FACEBOOK ? "facebook:" : "twitter:");
    m_cursor = 0;
    return 0;
  }
  AS::ServiceType GetServiceType() const override { return m_type; }
  std::shared_ptr<AS::Storage> create_storage_instance(const AS::String& name) override {
    // The result of note is not used here, so this call yields a storage even when it is the named
    // failing call.
    note("service.CreateStorage", name.c_str());
    return AS::newItem<Storage>(name);
  }

 private:
  AS::ServiceType m_type;
};

inline int servicesLive() {
  std::lock_guard<std::mutex> hold(g_mutex);
  return g_servicesLive;
}
inline int servicesMade() {
  std::lock_guard<std::mutex> hold(g_mutex);
  return g_servicesMade;
}

}  // namespace vyk::test::recording_storage

// Replaces the layer's loader: only Facebook and Twitter get a double, any other type gets null,
// and a failed allocation also returns null.
AbstractStorage::Service* AbstractStorage::Service::Load(ServiceType type) {
  namespace r = vyk::test::recording_storage;
  if (type != SERVICE_TYPE_FACEBOOK && type != SERVICE_TYPE_TWITTER) return nullptr;
  return new (std::nothrow) r::Service(type);
}
