// The system allocator under the heaps' blocks, in a file of its own so
// that a program may supply its own.
#include <cstdlib>

#include "ozm/libsrc/ozm_common/ozmext/memory/ozm_memory.h"

void* vykOzmSystemMalloc(size_t size) { return std::malloc(size); }

void vykOzmSystemFree(void* block) { std::free(block); }
