// The push client's module-wide resources: its heap and the allocator
// entry points over it, and the protocol configuration chosen once by
// server environment.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ozm/libsrc/ozm_common/ozmext/memory/ozm_memory.h"

// The push heap "VykOzmPushHeap": room for the parsed form of the largest
// packet the connection takes (16383 characters of one-digit array
// elements take about 2.2 MiB) beside the client's own objects; a packet
// that finds no room waits for the ones before it to be handled.
constexpr uint32_t kVykOzmPushHeapSize = 0x400000;

int32_t vykOzmPushMemoryInit(uint32_t size);
int32_t vykOzmPushMemoryTerm();
VykOzmAllocator* vykOzmPushMemoryGetAllocator();
// With 0x8055a004 as its out-of-memory code.
VykOzmAllocatorEx* vykOzmPushMemoryGetAllocatorEx();
// Bytes of the push heap in use (0 while there is none).
uint32_t vykOzmPushMemoryInUse();

void* _vykOzmPushMallocImpl(size_t size);
void* _vykOzmPushReallocImpl(void* block, size_t size);
void _vykOzmPushFreeImpl(void* block);
char* _vykOzmPushStrdupImpl(const char* text);
char* _vykOzmPushStrndupImpl(const char* text, size_t max);

// Chooses the configuration row for the server environment (at most 16
// characters); the two named rows take their names from the settings
// VYK_OZM_PUSH_TEST_ENV_1 and VYK_OZM_PUSH_TEST_ENV_2, the last row serves
// every other name.
void _vykOzmPushInitProtocolConfig(const char* envName);

namespace vyk::ozm::push {

class Version;

using ProtocolConfigGetServerAddr = uint8_t;
using ProtocolConfigPushConnection = uint8_t;

// Either output may be null.
void GetProtocolConfigGetServerAddr(uint32_t* version, ProtocolConfigGetServerAddr* settings);
void GetProtocolConfigGetServerAddr(Version* version, ProtocolConfigGetServerAddr* settings);
void GetProtocolConfigPushConnection(uint32_t* version, ProtocolConfigPushConnection* settings);
void GetProtocolConfigPushConnection(Version* version, ProtocolConfigPushConnection* settings);

// The index of the chosen row (0 to 2), for the module's own reports.
int32_t GetProtocolConfigRow();

}  // namespace vyk::ozm::push
