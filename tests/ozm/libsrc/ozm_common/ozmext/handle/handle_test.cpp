// Handles and cancel scopes: a cancel from another thread aborts exactly
// the call in flight, and the call answers the cancel code.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

#include "ozm/libsrc/ozm_common/ozmext/handle/ozm_handle.h"
#include "ozm/libsrc/ozm_common/ozmext/ozm_result.h"
#include "ozm/wyx_core/ozm_manager/wyx_core.h"

// The manager's abort entry: records the request ids it is asked to abort.
namespace {
// Exercises handles and cancel scopes. A Handle stores a cancel code, and a CancelableScope
// attaches to a handle between Begin and End. Whether the handle's and the scope's CancelImpl run,
// and whether End returns the stored code instead of the call's own result, depends on when Cancel
// comes. A table of ordering cases replays Begin, Cancel, LockCancel, SetCancelable and End
// through recording subclasses that count CancelImpl calls. The other tests cancel from a second
// thread to unblock a recv, check that a manager scope forwards its request id to the abort entry
// defined here, race Cancel against Begin and End, and check that misuse kills the process.
std::mutex g_abortMutex;
// Request ids in call order, guarded by g_abortMutex.
std::vector<int32_t> g_aborted;
}  // namespace

// Defined here so that the manager scope's abort lands in g_aborted; it always reports success.
int32_t vykOzmManagerIntAbortRequest(int32_t requestId) {
  std::lock_guard<std::mutex> lock(g_abortMutex);
  g_aborted.push_back(requestId);
  return 0;
}

namespace {

using namespace vyk::ozm;

constexpr int32_t kCancel = kRequestErrorAborted;
// A code other than the cancel code, used to show that End keeps the call's own result.
constexpr int32_t kOther = code(0x80551234);

// Expands to the file, line and function arguments taken by Begin, End, LockCancel and
// CheckCancel.
#define HERE __FILE__, __LINE__, __func__

// Records every code passed to the handle's CancelImpl.
struct RecordingHandle : Handle {
  void CancelImpl(int32_t code) override { codes.push_back(code); }
  std::vector<int32_t> codes;
};

struct RecordingScope : CancelableScope {
  void CancelImpl(int32_t code) override { codes.push_back(code); }
  std::vector<int32_t> codes;
};

struct Outcome {
  int32_t begin = 0;
  int32_t end = 0;
  size_t handleCancels = 0;
  size_t scopeCancels = 0;
};

struct Case {
  const char* name;
  // The second scope is used only by cases that need two scopes on one handle.
  std::function<void(RecordingHandle&, RecordingScope&, RecordingScope&, Outcome&)> run;
  Outcome expected;
};

TEST(CancelableScopeTest, EdgeCases) {
  const Case cases[] = {
      {"cancel before Begin fails the call at once",
       [](RecordingHandle& h, RecordingScope& s, RecordingScope&, Outcome& o) {
         // The handle is already canceled, so Begin fails with kCancel and the scope's CancelImpl
         // never runs.
         h.Cancel(kCancel);
         o.begin = s.Begin(&h, HERE);
         o.end = 0;
         h.CleanupSubCancel(nullptr);
       },
       {kCancel, 0, 1, 0}},
      {"cancel during the call replaces its result",
       [](RecordingHandle& h, RecordingScope& s, RecordingScope&, Outcome& o) {
         o.begin = s.Begin(&h, HERE);
         // The handle and the attached scope each record one CancelImpl, and End(0) answers
         // kCancel.
         h.Cancel(kCancel);
         o.end = s.End(0, HERE);
       },
       {0, kCancel, 1, 1}},
      {"no cancel keeps the call's own result",
       [](RecordingHandle& h, RecordingScope& s, RecordingScope&, Outcome& o) {
         o.begin = s.Begin(&h, HERE);
         o.end = s.End(kErrorTimeout, HERE);
       },
       {0, kErrorTimeout, 0, 0}},
      {"a cancel under LockCancel is stored, runs nothing, and shows at End",
       [](RecordingHandle& h, RecordingScope& s, RecordingScope&, Outcome& o) {
         o.begin = s.Begin(&h, HERE);
         // While locked, neither CancelImpl runs and CheckCancel returns 0; after the unlock it
         // returns kCancel.
         h.LockCancel(HERE);
         h.Cancel(kCancel);
         EXPECT_TRUE(h.IsCanceled());
         EXPECT_FALSE(h.IsCancelable());
         EXPECT_EQ(0, h.CheckCancel(HERE));
         h.UnlockCancel(HERE);
         EXPECT_EQ(kCancel, h.CheckCancel(HERE));
         o.end = s.End(0, HERE);
       },
       {0, kCancel, 0, 0}},
      {"a scope attached after LockCancel is not locked",
       [](RecordingHandle& h, RecordingScope& s, RecordingScope&, Outcome& o) {
         // The lock taken before Begin does not cover the scope, which still records one
         // CancelImpl, while the handle records none.
         h.LockCancel(HERE);
         o.begin = s.Begin(&h, HERE);
         h.Cancel(kCancel);
         h.UnlockCancel(HERE);
         o.end = s.End(0, HERE);
       },
       {0, kCancel, 0, 1}},
      {"SetCancelable(false) reaches the scope: stored, nothing run, result kept",
       [](RecordingHandle& h, RecordingScope& s, RecordingScope&, Outcome& o) {
         o.begin = s.Begin(&h, HERE);
         // The first call reports true and the second false. After that, End keeps kOther even
         // though the handle is canceled.
         EXPECT_TRUE(h.SetCancelable(false));
         EXPECT_FALSE(h.SetCancelable(false));
         h.Cancel(kCancel);
         EXPECT_TRUE(h.IsCanceled());
         o.end = s.End(kOther, HERE);
       },
       {0, kOther, 0, 0}},
      {"CleanupSubCancel of another scope leaves the attached one",
       [](RecordingHandle& h, RecordingScope& s, RecordingScope& other, Outcome& o) {
         o.begin = s.Begin(&h, HERE);
         // The C-style cast reaches a private base. The expected counts match a plain cancel
         // during the call.
         h.CleanupSubCancel((Cancelable*)&other /* private base */);
         h.Cancel(kCancel);
         o.end = s.End(0, HERE);
       },
       {0, kCancel, 1, 1}},
      {"a second scope while one is attached",
       [](RecordingHandle& h, RecordingScope& s, RecordingScope& other, Outcome& o) {
         EXPECT_EQ(0, s.Begin(&h, HERE));
         // The second Begin fails with kObjectErrorScopeAttached, and the first scope still
         // receives the cancel.
         o.begin = other.Begin(&h, HERE);
         h.Cancel(kCancel);
         o.end = s.End(0, HERE);
         EXPECT_TRUE(other.codes.empty());
       },
       {kObjectErrorScopeAttached, kCancel, 1, 1}},
      {"a scope ended before the cancel is not touched by it",
       [](RecordingHandle& h, RecordingScope& s, RecordingScope&, Outcome& o) {
         o.begin = s.Begin(&h, HERE);
         o.end = s.End(0, HERE);
         // Only the handle records this cancel; the ended scope does not, though the handle keeps
         // the code.
         h.Cancel(kCancel);
         EXPECT_EQ(kCancel, h.CheckCancel(HERE));
       },
       {0, 0, 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingHandle h;
    RecordingScope s;
    RecordingScope other;
    // Fresh objects for each case. A second Init must fail with kObjectErrorAlreadyInitialized.
    ASSERT_EQ(0, h.Init());
    EXPECT_EQ(kObjectErrorAlreadyInitialized, h.Init());
    Outcome o;
    c.run(h, s, other, o);
    EXPECT_EQ(c.expected.begin, o.begin);
    EXPECT_EQ(c.expected.end, o.end);
    EXPECT_EQ(c.expected.handleCancels, h.codes.size());
    EXPECT_EQ(c.expected.scopeCancels, s.codes.size());
    // Any code a scope received must be the cancel code.
    for (int32_t code : s.codes) EXPECT_EQ(kCancel, code);
    EXPECT_EQ(0, h.Destroy());
  }
}

TEST(CancelableScopeTest, HandleCancelRunsNothingOfItsOwnButIsStored) {
  Handle h;  // the plain handle: its CancelImpl does nothing
  ASSERT_EQ(0, h.Init());
  EXPECT_FALSE(h.IsCanceled());
  h.Cancel(kCancel);
  EXPECT_TRUE(h.IsCanceled());
  EXPECT_EQ(kCancel, h.CheckCancel(HERE));
  h.Cancel(kOther);  // a later code replaces it
  EXPECT_EQ(kOther, h.CheckCancel(HERE));
  EXPECT_EQ(0, h.Destroy());
}

// A scope whose abort shuts the socket that another thread is blocked on.
struct SocketScope : CancelableScope {
  explicit SocketScope(int fd) : fd_(fd) {}
  // shutdown makes recv in the other thread return 0.
  void CancelImpl(int32_t) override { ::shutdown(fd_, SHUT_RDWR); }
  int fd_;
};

TEST(CancelableScopeTest, CancelFromAnotherThreadAbortsABlockedReceive) {
  int fds[2];
  ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
  Handle h;
  ASSERT_EQ(0, h.Init());
  std::latch begun(1);
  int32_t result = 0;
  ssize_t received = -2;
  std::thread caller([&] {
    SocketScope scope(fds[0]);
    int32_t ret = scope.Begin(&h, HERE);
    // Counted down after Begin, so the main thread cancels only once the scope is attached. Even
    // if recv has not started yet, the socket is already shut down and recv returns 0.
    begun.count_down();
    if (ret != 0) {
      result = ret;
      return;
    }
    char buf[16];
    received = ::recv(fds[0], buf, sizeof buf, 0);  // blocks: the peer sends nothing
    // End must answer kCancel whatever result is passed in.
    result = scope.End(received < 0 ? -1 : 0, HERE);
  });
  begun.wait();
  h.Cancel(kCancel);
  caller.join();
  EXPECT_EQ(0, received);  // woken by the shutdown, not by data
  EXPECT_EQ(kCancel, result);
  EXPECT_EQ(0, h.Destroy());
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(CancelableScopeTest, ManagerScopeAbortsItsRequest) {
  {
    // Clears ids left by earlier runs of this test.
    std::lock_guard<std::mutex> lock(g_abortMutex);
    g_aborted.clear();
  }
  Handle h;
  ASSERT_EQ(0, h.Init());
  // 42 is the request id that the scope's abort must pass to the manager entry.
  OzmManagerCancelableScope scope(42);
  ASSERT_EQ(0, scope.Begin(&h, "???", 0, "???"));
  h.Cancel(kCancel);
  EXPECT_EQ(kCancel, scope.End(0, "???", 0, "???"));
  std::lock_guard<std::mutex> lock(g_abortMutex);
  EXPECT_EQ(std::vector<int32_t>{42}, g_aborted);
}

// Cancel racing Begin and End: whatever the order, the call either fails at
// Begin, or ends with the cancel code, or ends with its own result and is
// never aborted after it ended.
TEST(CancelableScopeTest, CancelRacingBeginAndEnd) {
  // A hundred rounds vary how Cancel interleaves with Begin and End.
  for (int round = 0; round < 100; ++round) {
    Handle h;
    ASSERT_EQ(0, h.Init());
    // Both threads are released together so that Cancel lands near Begin.
    std::latch start(2);
    std::atomic<bool> ended{false};
    std::atomic<bool> abortedAfterEnd{false};
    int32_t begin = 0;
    int32_t end = 0;
    std::thread caller([&] {
      struct Scope : CancelableScope {
        void CancelImpl(int32_t) override {
          // Flags any abort that arrives after the caller marked the scope ended.
          if (ended->load()) afterEnd->store(true);
          ++calls;
        }
        std::atomic<bool>* ended;
        std::atomic<bool>* afterEnd;
        int calls = 0;
      } scope;
      scope.ended = &ended;
      scope.afterEnd = &abortedAfterEnd;
      start.arrive_and_wait();
      begin = scope.Begin(&h, HERE);
      if (begin == 0) {
        end = scope.End(0, HERE);
        // Set only after End has returned, so a CancelImpl that sees it came too late.
        ended = true;
        // If the scope was aborted, End must report the cancel code.
        if (scope.calls > 0) {
          EXPECT_EQ(kCancel, end);
        }
      }
    });
    start.arrive_and_wait();
    h.Cancel(kCancel);
    caller.join();
    EXPECT_FALSE(abortedAfterEnd.load());
    if (begin != 0) {
      EXPECT_EQ(kCancel, begin);
    } else {
      EXPECT_TRUE(end == 0 || end == kCancel);
    }
    EXPECT_EQ(0, h.Destroy());
  }
}

TEST(CancelableDeathTest, ProgrammingErrorsStopTheProcess) {
  // The threadsafe style re-executes the test binary for each death statement instead of forking
  // this threaded process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        Handle h;
        h.Init();
        h.Cancel(0);
      },
      "ASSERT\\(errcode != 0\\)");
  // A second Begin on a scope that is already attached.
  EXPECT_DEATH(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        Handle h;
        h.Init();
        RecordingScope s;
        s.Begin(&h, HERE);
        s.Begin(&h, HERE);
      },
      "ASSERT\\(m_handle == 0\\)");
}

}  // namespace
