/*
 * Creates the single JSON manager: a 1 MiB framework heap that backs every allocation of the JSON
 * library, plus the library's initializer, which is started with the manager as its allocator.
 */
#include "shell/xom_core/json_module.h"

#include <cstdio>
#include <new>

namespace {

constexpr uint32_t kJsonHeapSize = 1024 * 1024;
constexpr uint32_t kJsonFileReadBufferSize = 512;

MyAllocator* s_jsonManager = nullptr;

}  // namespace

MyAllocator::MyAllocator() : heap_(nullptr, kJsonHeapSize, "VykXomCore", nullptr) {}

MyAllocator::~MyAllocator() = default;

void* MyAllocator::allocate(size_t size, void*) { return heap_.vyk_qib_malloc(size); }

void MyAllocator::deallocate(void* ptr, void*) { heap_.vyk_qib_free(ptr); }

MyAllocator* jsonManager() { return s_jsonManager; }

int32_t jsonInit() {
  // A second call returns -1 and leaves the existing manager untouched.
  if (s_jsonManager != nullptr) {
    std::printf("[VykXomCore] JsonManager: already initialized.\n");
    return -1;
  }
  s_jsonManager = new (std::nothrow) MyAllocator();
  if (s_jsonManager == nullptr) {
    std::printf("[VykXomCore] jsonInit: memory allocation failed.\n");
    return -1;
  }
  vyk::Json::InitParameter param;
  param.allocator = s_jsonManager;
  param.userData = nullptr;
  param.fileReadBufferSize = kJsonFileReadBufferSize;
  s_jsonManager->result_ = s_jsonManager->initializer_.initialize(&param);
  // On failure the manager stays allocated and set, so a later call reports it as already
  // initialized.
  if (s_jsonManager->result_ != 0) {
    std::printf("[VykXomCore] JsonManager.Initialize: 0x%x\n", static_cast<unsigned>(s_jsonManager->result_));
    return s_jsonManager->result_;
  }
  return 0;
}
