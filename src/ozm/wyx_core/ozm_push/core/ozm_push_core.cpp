// The push heap with its allocator entry points, and the protocol
// configuration chosen once by server environment.
#include "ozm/wyx_core/ozm_push/core/ozm_push_core.h"

#include <cstdlib>
#include <cstring>

#include "ozm/wyx_core/ozm_push/core/ozm_push_packet.h"
#include "ozm/wyx_core/ozm_push/push_result.h"

namespace {

VykOzmMemoryHeap s_heap{};

// Filled once, before any thread runs: objects of every push thread hold
// their address and read them at any time.  They name the heap record, so
// they stay right across the heap's making and destroying.
VykOzmAllocator s_allocator = [] {
  VykOzmAllocator a{};
  vykOzmMemoryHeapGetAllocator(&s_heap, &a);
  return a;
}();
VykOzmAllocatorEx s_allocatorEx = [] {
  VykOzmAllocatorEx a{};
  vykOzmMemoryHeapGetAllocatorEx(&s_heap, vyk::ozm::kPushErrorOutOfMemory, &a);
  return a;
}();

struct ProtocolConfig {
  const char* envSetting;  // the setting naming the row's environment; null in the last row
  uint32_t serverAddrVersion;
  vyk::ozm::push::ProtocolConfigGetServerAddr serverAddrSettings;
  uint32_t pushConnectionVersion;
  vyk::ozm::push::ProtocolConfigPushConnection pushConnectionSettings;
};

// The two test environments' names are the online service's to give; the
// rows are alike, so an unset name only means the last row serves.
const ProtocolConfig s_protocol_configs[] = {
    {"VYK_OZM_PUSH_TEST_ENV_1", 0x00010001, 0, 0x00010001, 1},
    {"VYK_OZM_PUSH_TEST_ENV_2", 0x00010001, 0, 0x00010001, 1},
    {nullptr, 0x00010001, 0, 0x00010001, 1},
};
constexpr int32_t kLastRow = 2;

const ProtocolConfig* s_protocol_config = &s_protocol_configs[kLastRow];

}  // namespace

int32_t vykOzmPushMemoryInit(uint32_t size) {
  const int32_t ret = vykOzmMemoryHeapInit(&s_heap, size, "VykOzmPushHeap");
  return ret < 0 ? ret : 0;
}

int32_t vykOzmPushMemoryTerm() {
  const int32_t ret = vykOzmMemoryHeapDestroy(&s_heap);
  std::memset(&s_heap, 0, sizeof s_heap);
  return ret;
}

VykOzmAllocator* vykOzmPushMemoryGetAllocator() { return &s_allocator; }

VykOzmAllocatorEx* vykOzmPushMemoryGetAllocatorEx() { return &s_allocatorEx; }

uint32_t vykOzmPushMemoryInUse() {
  if (s_heap.heap.space == nullptr) return 0;
  VykOzmHeapStat stat{};
  if (vykOzmHeapGetStat(&s_heap.heap, &stat) < 0) return 0;
  return stat.inuseBytes;
}

void* _vykOzmPushMallocImpl(size_t size) { return _vykOzmHeapMallocImpl(&s_heap.heap, size); }

void* _vykOzmPushReallocImpl(void* block, size_t size) {
  return _vykOzmHeapReallocImpl(&s_heap.heap, block, size);
}

void _vykOzmPushFreeImpl(void* block) {
  if (block == nullptr) return;
  _vykOzmHeapFreeImpl(&s_heap.heap, block);
}

char* _vykOzmPushStrdupImpl(const char* text) { return _vykOzmHeapStrdupImpl(&s_heap.heap, text); }

char* _vykOzmPushStrndupImpl(const char* text, size_t max) {
  return _vykOzmHeapStrndupImpl(&s_heap.heap, text, max);
}

void _vykOzmPushInitProtocolConfig(const char* envName) {
  const char* env = envName != nullptr ? envName : "";
  const ProtocolConfig* row = s_protocol_configs;
  for (; row->envSetting != nullptr; ++row) {
    const char* name = std::getenv(row->envSetting);
    if (name != nullptr && name[0] != '\0' && std::strncmp(name, env, 17) == 0) break;
  }
  s_protocol_config = row;
}

namespace vyk::ozm::push {

void GetProtocolConfigGetServerAddr(uint32_t* version, ProtocolConfigGetServerAddr* settings) {
  if (version != nullptr) *version = s_protocol_config->serverAddrVersion;
  if (settings != nullptr) *settings = s_protocol_config->serverAddrSettings;
}

void GetProtocolConfigGetServerAddr(Version* version, ProtocolConfigGetServerAddr* settings) {
  if (version != nullptr) *version = Version(s_protocol_config->serverAddrVersion);
  if (settings != nullptr) *settings = s_protocol_config->serverAddrSettings;
}

void GetProtocolConfigPushConnection(uint32_t* version, ProtocolConfigPushConnection* settings) {
  if (version != nullptr) *version = s_protocol_config->pushConnectionVersion;
  if (settings != nullptr) *settings = s_protocol_config->pushConnectionSettings;
}

void GetProtocolConfigPushConnection(Version* version, ProtocolConfigPushConnection* settings) {
  if (version != nullptr) *version = Version(s_protocol_config->pushConnectionVersion);
  if (settings != nullptr) *settings = s_protocol_config->pushConnectionSettings;
}

int32_t GetProtocolConfigRow() { return static_cast<int32_t>(s_protocol_config - s_protocol_configs); }

}  // namespace vyk::ozm::push
