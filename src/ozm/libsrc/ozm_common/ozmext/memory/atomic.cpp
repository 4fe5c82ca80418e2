/*
 * Atomic 32-bit counter steps with sequentially consistent ordering. Increment and decrement
 * return the value held before the change, not after it.
 */
#include "ozm/libsrc/ozm_common/ozmext/memory/ozm_memory.h"

int32_t vykOzmAtomicInc32(int32_t* counter) {
  return __atomic_fetch_add(counter, 1, __ATOMIC_SEQ_CST);
}

int32_t vykOzmAtomicDec32(int32_t* counter) {
  return __atomic_fetch_sub(counter, 1, __ATOMIC_SEQ_CST);
}

int32_t vykOzmAtomicCas32(int32_t* counter, int32_t expected, int32_t desired) {
  __atomic_compare_exchange_n(counter, &expected, desired, false, __ATOMIC_SEQ_CST,
                              __ATOMIC_SEQ_CST);
  return expected;  // the value found, whether or not it was replaced
}
