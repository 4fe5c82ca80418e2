// The web storages' side of the HTTPS-reply targets: the storage manager
// over a counting allocator with the JSON library on malloc, one service
// loaded, the library's TLS steps plain and the peer on the namespace's
// fixed port, named by the service's host setting as "localhost:4443".
// Connection control is not started: its stand-in says "no proxy".
// Include in one source file of a target (it defines connection-control
// entries).
#pragma once

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>

#include "abstract_storage/storage_manager.h"
#include "common_lib/vuru/core/transfer/eseBase/netctl_double.h"
#include "http_loopback.h"
#include "json/json.h"

namespace vyk::fuzz {

class StoragePeer {
 public:
  StoragePeer(AbstractStorage::ServiceType type, const char* storageName, const char* hostSetting) {
    isolateNetwork();
    useTempRoot();
    peer_ = new LoopbackPeer(kIsolatedPort);
    setenv(hostSetting, ("localhost:" + std::to_string(kIsolatedPort)).c_str(), 1);
    startPlainTls();
    vyk::Json::InitParameter param;
    param.allocator = &json_;
    if (jsonInit_.initialize(&param) != 0) std::abort();
    manager_ = AbstractStorage::StorageManager::GetInstance(&alloc_, nullptr);
    if (manager_ == nullptr || manager_->Initialize() != 0 || manager_->Load(type) != 0 ||
        manager_->GetStorage(string(storageName), &storage_) != 0)
      std::abort();
  }

  static AbstractStorage::String string(const std::string& s) { return AbstractStorage::String(s.data(), s.size()); }

  // The replies of the next requests in turn: the input cut at
  // "\n#next#\n", each in the pieces `cuts` chooses.
  void answer(uint8_t cuts, const std::string& input) {
    std::vector<std::string> replies = splitAnswers(input);
    std::vector<std::vector<size_t>> pieceLists;
    for (const std::string& r : replies) pieceLists.push_back(pieces(cuts, r.size()));
    peer_->answers(std::move(replies), std::move(pieceLists));
  }

  AbstractStorage::Storage& storage() { return *storage_; }
  long live() const { return alloc_.live.load(); }

 private:
  class MallocJson : public vyk::Json::MemAllocator {
   public:
    void* allocate(size_t size, void*) override { return std::malloc(size); }
    void deallocate(void* block, void*) override { std::free(block); }
  };
  class Counting : public AbstractStorage::MemAllocator {
   public:
    void* allocate(size_t size, void*) override {
      ++live;
      return std::malloc(size);
    }
    void deallocate(void* p, void*) override {
      if (p == nullptr) return;
      --live;
      std::free(p);
    }
    std::atomic<long> live{0};
  };

  LoopbackPeer* peer_ = nullptr;
  MallocJson json_;
  vyk::Json::Initializer jsonInit_;
  Counting alloc_;
  AbstractStorage::StorageManager* manager_ = nullptr;
  std::shared_ptr<AbstractStorage::Storage> storage_;
};

}  // namespace vyk::fuzz
