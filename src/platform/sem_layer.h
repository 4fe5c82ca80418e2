// Unnamed, process-private counting semaphores with the kernel layer's
// result convention (0, or 0x80020000 + the co-processor errno).
#pragma once

#include <cstdint>

typedef struct VykSemObject* VykSem;

// Creates a semaphore holding `initial`; the name is not kept.
int32_t vykSemInit(VykSem* sem, uint32_t initial, const char* name);
int32_t vykSemDestroy(VykSem* sem);
// Waits without limit until the count is positive, then takes one.
int32_t vykSemWait(VykSem* sem);
// Takes one without waiting; VYK_KERNEL_ERROR_EAGAIN when the count is 0.
int32_t vykSemTrywait(VykSem* sem);
int32_t vykSemPost(VykSem* sem);
