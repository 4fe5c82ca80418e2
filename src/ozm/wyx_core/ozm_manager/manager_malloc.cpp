// The default allocation entries on memory type 0, in a file of their own
// so that a program may supply its own.
#include "ozm/wyx_core/ozm_manager/manager_core.h"

void* _vykOzmManagerDefaultMallocImpl(size_t size) { return _vykOzmManagerMallocImpl(0, size); }

void* _vykOzmManagerDefaultReallocImpl(void* block, size_t size) {
  return _vykOzmManagerReallocImpl(0, block, size);
}

void _vykOzmManagerDefaultFreeImpl(void* block) { _vykOzmManagerFreeImpl(0, block); }
