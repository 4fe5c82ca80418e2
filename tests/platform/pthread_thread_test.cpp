#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <csignal>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/vyk_pthread.h"
#include "support/wait.h"

namespace {

struct Named {
  VykPthreadBarrier* ready;
  VykPthreadBarrier* done;
  std::string name;
};

// Reads its own name once the creator has named it, then waits to be let go.
void* readName(void* arg) {
  auto* n = static_cast<Named*>(arg);
  vykPthreadBarrierWait(n->ready);  // the creator names us before this
  std::string path = "/proc/self/task/" + std::to_string(syscall(SYS_gettid)) + "/comm";
  std::getline(std::ifstream(path), n->name);
  vykPthreadBarrierWait(n->done);
  return nullptr;
}

std::string nameOfThreadCreatedWith(const char* name) {
  VykPthreadBarrier ready = nullptr, done = nullptr;
  EXPECT_EQ(vykPthreadBarrierInit(&ready, nullptr, 2, "ready"), 0);
  EXPECT_EQ(vykPthreadBarrierInit(&done, nullptr, 2, nullptr), 0);
  Named n{&ready, &done, ""};
  VykPthread t;
  EXPECT_EQ(vykPthreadCreate(&t, nullptr, readName, &n, name), 0);
  vykPthreadBarrierWait(&ready);
  vykPthreadBarrierWait(&done);
  EXPECT_EQ(vykPthreadJoin(t, nullptr), 0);
  vykPthreadBarrierDestroy(&ready);
  vykPthreadBarrierDestroy(&done);
  return n.name;
}

TEST(PthreadCreate, LongNamesAreCutNotRefused) {
  std::string processName;
  std::getline(std::ifstream("/proc/self/comm"), processName);
  struct {
    const char* name;
    std::string expected;
  } cases[] = {
      {"VykOzmMgrWorkerThreadQueue1", "VykOzmMgrWorker"},  // 27 characters
      {"VykVuruWorkerThread", "VykVuruWorkerTh"},          // 19 characters
      {"VykNetDhcpd", "VykNetDhcpd"},
      {"VykRtcUtilThrea", "VykRtcUtilThrea"},              // exactly 15
      {nullptr, processName},                              // keeps the default
  };
  for (const auto& c : cases)
    EXPECT_EQ(nameOfThreadCreatedWith(c.name), c.expected) << (c.name ? c.name : "(null)");
}

void* readOwnName(void* arg) {
  std::getline(std::ifstream("/proc/thread-self/comm"), *static_cast<std::string*>(arg));
  return nullptr;
}

// Whoever reads a thread's name, the thread itself first of all, sees the
// name it was created with, however late its creator runs again.
TEST(PthreadCreate, AThreadCarriesItsNameFromItsFirstStep) {
  std::string seen;
  int32_t created = -1;
  bool idle = false;
  std::thread creator([&] {
    // Alone on one processor at idle priority, the creator gets it back only
    // once the new thread, at normal priority, has ended.
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    sched_param none{};
    idle = sched_setaffinity(0, sizeof one, &one) == 0 && sched_setscheduler(0, SCHED_IDLE, &none) == 0;
    if (!idle) return;
    VykPthreadAttr attr;
    pthread_attr_init(&attr);
    pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
    pthread_attr_setschedpolicy(&attr, SCHED_OTHER);
    pthread_attr_setschedparam(&attr, &none);
    VykPthread t;
    created = vykPthreadCreate(&t, &attr, readOwnName, &seen, "VykNamedFromStart");
    if (created == 0) vykPthreadJoin(t, nullptr);
    pthread_attr_destroy(&attr);
  });
  creator.join();
  if (!idle) GTEST_SKIP() << "no idle scheduling here";
  ASSERT_EQ(created, 0);
  EXPECT_EQ(seen, "VykNamedFromSta");
}

void* returnArg(void* arg) { return arg; }

TEST(PthreadCreate, SmallStacksAndCoProcessorPrioritiesStillCreate) {
  VykPthreadAttr attr;
  ASSERT_EQ(vykPthreadAttrInit(&attr), 0);
  ASSERT_EQ(vykPthreadAttrSetstacksize(&attr, 16 * 1024), 0);
  size_t size = 0;
  ASSERT_EQ(vykPthreadAttrGetstacksize(&attr, &size), 0);
  EXPECT_GE(size, 256u * 1024);  // raised to the floor
  struct sched_param param = {};
  param.sched_priority = 700;  // the co-processor's scale, refused here
  EXPECT_EQ(vykPthreadAttrSetschedparam(&attr, &param), 0);
  ASSERT_EQ(vykPthreadAttrSetdetachstate(&attr, VYK_PTHREAD_CREATE_JOINABLE), 0);
  int32_t state = -1;
  EXPECT_EQ(vykPthreadAttrGetdetachstate(&attr, &state), 0);
  EXPECT_EQ(state, VYK_PTHREAD_CREATE_JOINABLE);

  VykPthread t;
  int marker = 0;
  ASSERT_EQ(vykPthreadCreate(&t, &attr, returnArg, &marker, "VykVuruJobThread"), 0);
  void* result = nullptr;
  ASSERT_EQ(vykPthreadJoin(t, &result), 0);
  EXPECT_EQ(result, &marker);
  EXPECT_EQ(vykPthreadAttrDestroy(&attr), 0);

  EXPECT_EQ(vykPthreadCreate(nullptr, nullptr, returnArg, nullptr, "x"), VYK_KERNEL_ERROR_EINVAL);
  EXPECT_EQ(vykPthreadCreate(&t, nullptr, nullptr, nullptr, "x"), VYK_KERNEL_ERROR_EINVAL);
}

TEST(PthreadAttr, CoProcessorNumbersAreTranslated) {
  VykPthreadAttr attr;
  ASSERT_EQ(vykPthreadAttrInit(&attr), 0);
  int32_t v = -1;
  EXPECT_EQ(vykPthreadAttrSetinheritsched(&attr, VYK_PTHREAD_EXPLICIT_SCHED), 0);
  EXPECT_EQ(vykPthreadAttrGetinheritsched(&attr, &v), 0);
  EXPECT_EQ(v, VYK_PTHREAD_EXPLICIT_SCHED);
  EXPECT_EQ(vykPthreadAttrSetinheritsched(&attr, VYK_PTHREAD_INHERIT_SCHED), 0);
  EXPECT_EQ(vykPthreadAttrGetinheritsched(&attr, &v), 0);
  EXPECT_EQ(v, VYK_PTHREAD_INHERIT_SCHED);
  EXPECT_EQ(vykPthreadAttrSetschedpolicy(&attr, VYK_SCHED_OTHER), 0);
  EXPECT_EQ(vykPthreadAttrGetschedpolicy(&attr, &v), 0);
  EXPECT_EQ(v, VYK_SCHED_OTHER);
  EXPECT_EQ(vykPthreadAttrSetschedpolicy(&attr, 7), VYK_KERNEL_ERROR_EINVAL);
  EXPECT_EQ(vykPthreadAttrSetscope(&attr, VYK_PTHREAD_SCOPE_SYSTEM), 0);
  EXPECT_EQ(vykPthreadAttrGetscope(&attr, &v), 0);
  EXPECT_EQ(v, VYK_PTHREAD_SCOPE_SYSTEM);
  EXPECT_EQ(vykPthreadAttrSetcreatesuspend(&attr), VYK_KERNEL_ERROR_ENOTSUP);
  vykPthreadAttrDestroy(&attr);
}

TEST(PthreadAttr, RunningThreadsStackIsReadBack) {
  VykPthreadAttr attr;
  ASSERT_EQ(vykPthreadAttrInit(&attr), 0);
  ASSERT_EQ(vykPthreadAttrGet(vykPthreadSelf(), &attr), 0);
  void* low = nullptr;
  size_t size = 0;
  ASSERT_EQ(vykPthreadAttrGetstack(&attr, &low, &size), 0);
  EXPECT_NE(low, nullptr);
  EXPECT_GT(size, 0u);
  vykPthreadAttrDestroy(&attr);
}

TEST(PthreadAffinity, LowWordOfTheMaskOnCpusThatExist) {
  int64_t mask = 0;
  ASSERT_EQ(vykPthreadGetaffinity(vykPthreadSelf(), &mask), 0);
  int64_t original = mask;
  ASSERT_EQ(vykPthreadSetaffinity(vykPthreadSelf(), 1), 0);
  ASSERT_EQ(vykPthreadGetaffinity(vykPthreadSelf(), &mask), 0);
  EXPECT_EQ(mask, 1);
  // A mask naming only CPUs this host does not offer is not an error.
  EXPECT_EQ(vykPthreadSetaffinity(vykPthreadSelf(), int64_t{1} << 31), 0);
  vykPthreadSetaffinity(vykPthreadSelf(), original);

  VykPthreadAttr attr;
  vykPthreadAttrInit(&attr);
  EXPECT_EQ(vykPthreadAttrSetaffinity(&attr, 1), 0);
  EXPECT_EQ(vykPthreadAttrGetaffinity(&attr, &mask), 0);
  EXPECT_EQ(mask, 1);
  VykPthread t;
  ASSERT_EQ(vykPthreadCreate(&t, &attr, returnArg, nullptr, "affine"), 0);
  vykPthreadJoin(t, nullptr);
  vykPthreadAttrDestroy(&attr);
}

void* quick(void*) { return nullptr; }

TEST(PthreadPriority, EndedThreadAnswersEsrch) {
  VykPthread t;
  ASSERT_EQ(vykPthreadCreate(&t, nullptr, quick, nullptr, "short"), 0);
  int32_t prio = -1;
  int32_t r = 0;
  vyk::test::waitUntil([&] { return (r = vykPthreadGetprio(t, &prio)) != 0; });
  EXPECT_EQ(r, VYK_KERNEL_ERROR_ESRCH);
  vykPthreadJoin(t, nullptr);

  EXPECT_EQ(vykPthreadGetprio(vykPthreadSelf(), &prio), 0);
  EXPECT_EQ(prio, 0);
  EXPECT_EQ(vykPthreadSetprio(vykPthreadSelf(), 767), 0);  // ignored, not refused
  EXPECT_EQ(vykPthreadGetprio(vykPthreadSelf(), &prio), 0);
  EXPECT_EQ(prio, 0);
}

TEST(PthreadMisc, UnsupportedOperationsSaySo) {
  VykPthreadMutex m = nullptr;
  ASSERT_EQ(vykPthreadMutexInit(&m, nullptr, "m"), 0);
  int32_t n = 0;
  const int32_t results[] = {
      vykPthreadSuspend(vykPthreadSelf()), vykPthreadResume(vykPthreadSelf()),
      vykPthreadSuspendAll(),              vykPthreadResumeAll(),
      vykPthreadSingle(),                  vykPthreadMulti(),
      vykPthreadMutexGetspinloops(&m, &n), vykPthreadMutexSetspinloops(&m, 1),
      vykPthreadMutexGetyieldloops(&m, &n), vykPthreadMutexSetyieldloops(&m, 1),
  };
  for (int32_t r : results) EXPECT_EQ(r, VYK_KERNEL_ERROR_ENOTSUP);
  vykPthreadMutexDestroy(&m);
}

// Frames with guarded locals, left by a cancel's unwind without their exits.
void* cancelledDeep(int depth) {
  char guarded[8] = {};
  asm volatile("" : : "r"(guarded) : "memory");
  if (depth > 0) return cancelledDeep(depth - 1);
  while (depth == 0) pause();  // a cancellation point
  return nullptr;
}

void* cancelledEntry(void*) { return cancelledDeep(64); }

TEST(PthreadCancel, AThreadCancelledDeepInItsFramesEndsCleanly) {
  for (const char* name : {"VykCancelled", static_cast<const char*>(nullptr)}) {
    VykPthread t;
    ASSERT_EQ(vykPthreadCreate(&t, nullptr, cancelledEntry, nullptr, name), 0);
    usleep(5000);
    ASSERT_EQ(vykPthreadCancel(t), 0);
    void* result = nullptr;
    ASSERT_EQ(vykPthreadJoin(t, &result), 0);
    EXPECT_EQ(result, PTHREAD_CANCELED) << (name ? name : "(null)");
  }
}

// A creator whose cancel is already pending when it creates a thread.  The
// new thread runs at idle priority on the creator's processor, so it starts
// only once the creator waits for it.
struct PendingCancel {
  std::atomic<bool> cancelSent{false};
  std::atomic<bool> childRan{false};
  VykPthread child{};
  int32_t created = -1;
  bool returned = false;
};

void* markRan(void* arg) {
  static_cast<std::atomic<bool>*>(arg)->store(true);
  return nullptr;
}

void* createWithCancelPending(void* arg) {
  auto* s = static_cast<PendingCancel*>(arg);
  pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
  while (!s->cancelSent.load()) sched_yield();
  pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr);  // deferred: acts at the next cancellation point
  VykPthreadAttr attr;
  pthread_attr_init(&attr);
  sched_param none{};
  pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
  pthread_attr_setschedpolicy(&attr, SCHED_IDLE);
  pthread_attr_setschedparam(&attr, &none);
  s->created = vykPthreadCreate(&s->child, &attr, markRan, &s->childRan, "VykCancelChild");
  s->returned = true;
  pthread_attr_destroy(&attr);
  pthread_testcancel();
  return nullptr;
}

// The caller of a create gets the new thread's handle, whatever cancel is
// pending on it: without it the thread could be neither joined nor detached.
TEST(PthreadCancel, ACancelPendingOnTheCreatorActsOnlyOnceTheCreateHasReturned) {
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(sched_getcpu(), &one);
  for (int round = 0; round < 20; ++round) {
    PendingCancel s;
    VykPthreadAttr attr;
    pthread_attr_init(&attr);
    pthread_attr_setaffinity_np(&attr, sizeof one, &one);  // the child inherits it
    VykPthread creator;
    ASSERT_EQ(vykPthreadCreate(&creator, &attr, createWithCancelPending, &s, "VykCreator"), 0);
    pthread_attr_destroy(&attr);
    ASSERT_EQ(vykPthreadCancel(creator), 0);
    s.cancelSent = true;
    void* result = nullptr;
    ASSERT_EQ(vykPthreadJoin(creator, &result), 0);
    EXPECT_EQ(result, PTHREAD_CANCELED) << "round " << round;
    ASSERT_TRUE(s.returned) << "round " << round << ": the cancel acted inside the create";
    ASSERT_EQ(s.created, 0) << "round " << round;
    ASSERT_EQ(vykPthreadJoin(s.child, nullptr), 0) << "round " << round;
    EXPECT_TRUE(s.childRan.load());
  }
}

struct Witness {
  ~Witness() { _exit(3); }  // a frame's cleanup: must not run in a process about to abort
};

[[noreturn]] void throwFromDeepFrame() {
  Witness w;
  throw std::runtime_error("thrown from a thread's entry");
}

void* throwingEntry(void*) { throwFromDeepFrame(); }

// An ordinary exception leaving a thread's entry ends the process at the
// throw: no frame between it and the thread's start is cleaned up first.
TEST(PthreadCreateDeathTest, AnExceptionLeavingTheEntryTerminatesAtTheThrow) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        VykPthread t;
        if (vykPthreadCreate(&t, nullptr, throwingEntry, nullptr, "VykThrows") == 0) vykPthreadJoin(t, nullptr);
        _exit(0);
      },
      testing::KilledBySignal(SIGABRT), "thrown from a thread's entry");
}

std::atomic<int> gOnceRuns{0};
void onceBody() { ++gOnceRuns; }

TEST(PthreadMisc, OnceKeysAndIdentity) {
  gOnceRuns = 0;  // a repeated run starts from a fresh once
  VykPthreadOnce once = VYK_PTHREAD_ONCE_INIT;
  EXPECT_EQ(vykPthreadOnce(&once, onceBody), 0);
  EXPECT_EQ(vykPthreadOnce(&once, onceBody), 0);
  EXPECT_EQ(gOnceRuns.load(), 1);

  VykPthreadKey key;
  ASSERT_EQ(vykPthreadKeyCreate(&key, nullptr), 0);
  int value = 5;
  EXPECT_EQ(vykPthreadSetspecific(key, &value), 0);
  EXPECT_EQ(vykPthreadGetspecific(key), &value);
  EXPECT_EQ(vykPthreadKeyDelete(key), 0);

  EXPECT_NE(vykPthreadEqual(vykPthreadSelf(), vykPthreadSelf()), 0);
  EXPECT_EQ(vykPthreadGetthreadid(), static_cast<int32_t>(syscall(SYS_gettid)));
  EXPECT_EQ(vykPthreadMain(), 1);
  int32_t inMain = -1;
  std::thread([&] { inMain = vykPthreadMain(); }).join();
  EXPECT_EQ(inMain, 0);
  EXPECT_EQ(vykPthreadJoin(vykPthreadSelf(), nullptr), VYK_KERNEL_ERROR_EDEADLK);
}

}  // namespace
