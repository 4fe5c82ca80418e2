// The web storages' side of the HTTPS-reply targets: the storage manager
// over a counting allocator with the JSON library on malloc, one service
// loaded, the library's TLS steps plain and the peer on the namespace's
// fixed port, named by the service's host setting as "localhost:4443".
// Link vyk_regwriter.
// Connection control is not started: its stand-in says "no proxy".
// Include in one source file of a target (it defines connection-control
// entries).
#pragma once

#include <atomic>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

#include "abstract_storage/storage_manager.h"
#include "common_lib/vuru/core/transfer/eseBase/netctl_double.h"
#include "isolated_peer.h"
#include "json_support.h"

namespace vyk::fuzz {

class StoragePeer {
 public:
  StoragePeer(AbstractStorage::ServiceType type, const char* storageName, const char* hostSetting) {
    peer_ = startIsolatedPeer();
    setenv(hostSetting, ("localhost:" + std::to_string(kIsolatedPort)).c_str(), 1);
    useJsonOnMalloc();
    manager_ = AbstractStorage::StorageManager::GetInstance(&alloc_, nullptr);
    if (manager_ == nullptr || manager_->Initialize() != 0 || manager_->Load(type) != 0 ||
        manager_->GetStorage(string(storageName), &storage_) != 0)
      std::abort();
  }

  static AbstractStorage::String string(const std::string& s) { return AbstractStorage::String(s.data(), s.size()); }

  // An upload's metadata: the texts given and the file's size.
  static AbstractStorage::Metadata upload(std::initializer_list<std::pair<const char*, const char*>> texts,
                                          uint64_t size) {
    AbstractStorage::Metadata m;
    for (const auto& [key, value] : texts) AbstractStorage::Item::set_meta(m, string(key), string(value));
    AbstractStorage::Item::set_meta(m, string("filesize"), size);
    return m;
  }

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
  Counting alloc_;
  AbstractStorage::StorageManager* manager_ = nullptr;
  std::shared_ptr<AbstractStorage::Storage> storage_;
};

}  // namespace vyk::fuzz
