// The free-stack check at the public entries against the real stacks of
// threads: each thread is measured against its own stack, however many
// threads called before it and wherever its frame has moved since.
#include <gtest/gtest.h>
#include <pthread.h>

#include <alloca.h>

#include <functional>
#include <string>

#include "http/http_fixture.h"

namespace {

using vyk::test::http::snapshot;

// Runs `fn` on a new thread with a stack of `stackSize` bytes, from a frame
// that leaves about `left` bytes above the lowest address of the stack
// (0: the whole stack is free).
void onThread(size_t stackSize, size_t left, const std::function<void()>& fn) {
  struct Run {
    size_t left;
    const std::function<void()>* fn;
  } run{left, &fn};
  auto body = [](void* arg) -> void* {
    auto* r = static_cast<Run*>(arg);
    if (r->left == 0) {
      (*r->fn)();
      return nullptr;
    }
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    void* low = nullptr;
    size_t size = 0;
    pthread_attr_getstack(&attr, &low, &size);
    pthread_attr_destroy(&attr);
    uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    volatile char* used = static_cast<char*>(alloca(here - reinterpret_cast<uintptr_t>(low) - r->left));
    used[0] = 1;
    (*r->fn)();
    return nullptr;
  };
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stackSize);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attr, body, &run), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

class StackCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx_ = vykHttpInit(0, 0, 64 * 1024);
    ASSERT_GT(ctx_, 0);
    tmpl_ = vykHttpCreateTemplate(ctx_, "T", 2, 0);
    ASSERT_GT(tmpl_, 0);
  }
  void TearDown() override { vykHttpTerm(ctx_); }
  int32_t ctx_ = 0;
  int32_t tmpl_ = 0;
};

// A thread whose stack is nearly used up is refused with the stack code and
// nothing changes; the entries without a stack check still work.  Threads
// with room, before and after it, and the main thread are served.
TEST_F(StackCheck, EachThreadAgainstItsOwnStack) {
  const size_t kSmall = 256 * 1024;
  const struct {
    const char* who;
    size_t stack, left;
    bool refused;
  } cases[] = {
      {"thread with its whole stack", kSmall, 0, false},
      {"thread with 12 KiB left", kSmall, 12 * 1024, true},
      {"thread with 64 KiB left", kSmall, 64 * 1024, false},
      {"thread with a large stack, 12 KiB left", 8 << 20, 12 * 1024, true},
      {"thread with a large stack", 8 << 20, 0, false},
  };
  EXPECT_EQ(vykHttpSetConnectTimeOut(tmpl_, 7), 0) << "main thread";
  for (const auto& c : cases) {
    int32_t create = 1, setTimeout = 1, blockSize = 1, headerMax = 1;
    onThread(c.stack, c.left, [&] {
      create = vykHttpCreateTemplate(ctx_, nullptr, 2, 0);
      setTimeout = vykHttpSetConnectTimeOut(tmpl_, 5);
      blockSize = vykHttpSetRecvBlockSize(tmpl_, 3000);
      headerMax = vykHttpSetResponseHeaderMaxSize(tmpl_, 6000);
    });
    if (c.refused) {
      EXPECT_EQ(create, VYK_HTTP_ERROR_OUT_OF_STACK) << c.who;
      EXPECT_EQ(setTimeout, VYK_HTTP_ERROR_OUT_OF_STACK) << c.who;
      EXPECT_EQ(snapshot(tmpl_).connectTimeOut, 7u) << c.who;
    } else {
      EXPECT_GT(create, 0) << c.who;
      EXPECT_EQ(setTimeout, 0) << c.who;
      EXPECT_EQ(snapshot(tmpl_).connectTimeOut, 5u) << c.who;
      EXPECT_EQ(vykHttpDeleteTemplate(create), 0) << c.who;
    }
    EXPECT_EQ(blockSize, 0) << c.who;
    EXPECT_EQ(headerMax, 0) << c.who;
    ASSERT_EQ(vykHttpSetConnectTimeOut(tmpl_, 7), 0) << "main thread after the " << c.who;
  }
}

// One thread served with room, then called again from deep in its stack:
// the check follows the frame, not the first call's answer.
TEST_F(StackCheck, SameThreadDeeperLater) {
  int32_t first = 1, deep = 1;
  onThread(256 * 1024, 0, [&] {
    first = vykHttpSetConnectTimeOut(tmpl_, 5);
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    void* low = nullptr;
    size_t size = 0;
    pthread_attr_getstack(&attr, &low, &size);
    pthread_attr_destroy(&attr);
    uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    volatile char* used =
        static_cast<char*>(alloca(here - reinterpret_cast<uintptr_t>(low) - 12 * 1024));
    used[0] = 1;
    deep = vykHttpSetConnectTimeOut(tmpl_, 6);
  });
  EXPECT_EQ(first, 0);
  EXPECT_EQ(deep, VYK_HTTP_ERROR_OUT_OF_STACK);
  EXPECT_EQ(snapshot(tmpl_).connectTimeOut, 5u);
}

}  // namespace
