// A library whose lock could not be created at start-up stays
// uninitialised: every public entry answers the not-initialised code,
// whatever its arguments, while the URI utilities keep working.
#include <gtest/gtest.h>

#include "http/http_fixture.h"
#include "platform/vyk_kernel.h"

namespace {

using vyk::test::http::Entry;
using vyk::test::http::publicEntries;

int32_t failingLock(VykPthreadMutex*, const char*) { return VYK_KERNEL_ERROR_EAGAIN; }

// No stack at all: the initialisation check still comes first.
int32_t noStackLeft(uintptr_t frame, uintptr_t* lowest) {
  *lowest = frame;
  return 0;
}

TEST(HttpUninitialised, EveryEntryAnswersNotInitialisedUntilGlobalInitSucceeds) {
  ASSERT_EQ(_vykHttpGlobalReinit(failingLock), VYK_KERNEL_ERROR_EAGAIN);
  _vykHttpSetStackBounds(noStackLeft);
  const int32_t ids[] = {0, 1, 128, 999, -1, 0x10010001, 0x30010001};
  for (const Entry& e : publicEntries()) {
    for (int32_t id : ids) {
      EXPECT_EQ(e.call(id), VYK_HTTP_ERROR_BEFORE_INIT) << e.name << " " << id;
      if (e.badArgs) {
        EXPECT_EQ(e.badArgs(id), VYK_HTTP_ERROR_BEFORE_INIT) << e.name << " " << id;
      }
    }
  }
  // Entries of the engine not built yet take the same first check.
  EXPECT_EQ(vykHttpReadData(1, nullptr, 0), VYK_HTTP_ERROR_BEFORE_INIT);
  EXPECT_EQ(vykHttpGetStatusCode(1, nullptr), VYK_HTTP_ERROR_BEFORE_INIT);
  EXPECT_EQ(vykHttpAddRequestHeader(1, nullptr, nullptr, 7), VYK_HTTP_ERROR_BEFORE_INIT);

  // The URI utilities make no entry checks.
  char pool[64];
  VykHttpUriParts parts;
  ASSERT_EQ(vykHttpUriParse(&parts, "http://h:81/p", pool, nullptr, sizeof pool), 0);
  EXPECT_EQ(parts.port, 81);
  size_t need = 0;
  EXPECT_EQ(vykHttpUriEscape(nullptr, &need, 0, "a b"), 0);
  EXPECT_EQ(need, 6u);
  _vykHttpSetStackBounds(nullptr);

  // A later successful initialisation makes the library usable.
  ASSERT_EQ(_vykHttpGlobalReinit(nullptr), 1);
  int32_t ctx = vykHttpInit(0, 0, 64 * 1024);
  ASSERT_GT(ctx, 0);
  EXPECT_GT(vykHttpCreateTemplate(ctx, nullptr, 2, 0), 0);
  EXPECT_EQ(vykHttpTerm(ctx), 0);
}

}  // namespace
