/*
 * Answers the library's stack-bounds query from one atomic count shared by all threads: the lowest
 * address is the caller's frame minus that count, 1 MiB by default.
 */
#include "stack_bounds_double.h"

#include <atomic>

#include "http/http_stack_bounds.h"

namespace {

constexpr uintptr_t kPlenty = 1 << 20;
std::atomic<uintptr_t> s_left{kPlenty};

}  // namespace

namespace vyk::test::http {

void setStackLeft(uintptr_t bytes) { s_left = bytes; }
void resetStackLeft() { s_left = kPlenty; }

}  // namespace vyk::test::http

int32_t _vykHttpStackLowest(uintptr_t frame, uintptr_t* lowest) {
  *lowest = frame - s_left.load();
  return 0;
}
