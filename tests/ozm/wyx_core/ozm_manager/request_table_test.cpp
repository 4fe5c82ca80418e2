// The manager's request table: ids, references across threads, set-once
// fields and results, abort of parked sub-requests (a real HTTP request on
// a stalled peer among them), and the codes before and after the table.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http/http_peer.h"
#include "manager_fixture.h"
#include "support/gate.h"

using namespace vyk::ozm;
using namespace ozmtest;

namespace {

// What the clients' abort entries were called with, in order.
std::mutex g_callsLock;
// Each stub call is recorded as a kind and the handle's integer, such as "core 7". Tests compare
// these strings to check which handles were aborted and in what order.
std::vector<std::string> g_calls;

// Locked because the request functions can be called from the test's own threads, and so can the
// stubs they reach.
void record(const std::string& call) {
  std::lock_guard<std::mutex> g(g_callsLock);
  g_calls.push_back(call);
}

// Swaps the list out for an empty one. Each call returns only the records made since the call
// before, so tests call it once to drop earlier records before the step they check.
std::vector<std::string> takeCalls() {
  std::lock_guard<std::mutex> g(g_callsLock);
  return std::exchange(g_calls, {});
}

// Different answers from the two stubs let a test tell which abort's answer the request abort
// passed back.
constexpr int32_t kCoreAbortAnswer = 11;
constexpr int32_t kTokenAbortAnswer = 22;

// Fake handles built from integers. A stub prints the same integer back, so coreReq(0x100) is
// recorded as "core 256".
VykOzmAuthCoreRequest* coreReq(uintptr_t n) { return reinterpret_cast<VykOzmAuthCoreRequest*>(n); }
VykOzmAuthTokenRequest* tokenReq(uintptr_t n) { return reinterpret_cast<VykOzmAuthTokenRequest*>(n); }

// A holder that tells when it is destroyed.
class WatchedHolder : public VykOzmManagerCoreResult {
 public:
  // A result holder of the check-title-patch type whose destructor sets a flag the test owns. The
  // test can then see the moment the request record frees its holder.
  explicit WatchedHolder(std::atomic<bool>* destroyed)
      : VykOzmManagerCoreResult(kVykOzmManagerCoreResultCheckTitlePatch), m_destroyed(destroyed) {}
  ~WatchedHolder() override { *m_destroyed = true; }

 private:
  std::atomic<bool>* m_destroyed;
};

// Creates n requests in a row and returns their ids in the order they were handed out.
std::vector<int32_t> createN(int n) {
  std::vector<int32_t> ids;
  for (int i = 0; i < n; ++i) ids.push_back(vykOzmManagerCoreCreateRequest());
  return ids;
}

}  // namespace

// Records the handle and returns its own fixed answer, without touching any server.
int32_t vykOzmAuthCoreAbortRequest(VykOzmAuthCoreRequest* request) {
  record("core " + std::to_string(reinterpret_cast<uintptr_t>(request)));
  return kCoreAbortAnswer;
}

int32_t vykOzmAuthTokenAbortRequest(VykOzmAuthTokenRequest* request) {
  record("token " + std::to_string(reinterpret_cast<uintptr_t>(request)));
  return kTokenAbortAnswer;
}

// ---------------------------------------------------------------------------
// Ids.

TEST_F(ManagerCore, IdsAreHandedOutLowestFreeFirst) {
  // Three creates give kFirstId, +1 and +2. After +1 is deleted, the next create fills that gap
  // before going on to +3.
  EXPECT_EQ(createN(3), (std::vector<int32_t>{kFirstId, kFirstId + 1, kFirstId + 2}));
  ASSERT_EQ(vykOzmManagerCoreDeleteRequest(kFirstId + 1), 0);
  EXPECT_EQ(vykOzmManagerCoreCreateRequest(), kFirstId + 1);
  EXPECT_EQ(vykOzmManagerCoreCreateRequest(), kFirstId + 3);

  // r starts non-null so the test can see that a failed lookup writes nullptr to it.
  VykOzmManagerRequest* r = reinterpret_cast<VykOzmManagerRequest*>(1);
  EXPECT_EQ(_vykOzmManagerGetRequest(0, &r), kManagerErrorInvalidArgument);
  EXPECT_EQ(r, nullptr);
  // Id 0, the id base itself, an id never created and a null output are all refused.
  EXPECT_EQ(_vykOzmManagerGetRequest(kVykOzmManagerRequestIdBase, &r), kManagerErrorInvalidArgument);
  EXPECT_EQ(_vykOzmManagerGetRequest(kFirstId + 9, &r), kManagerErrorInvalidArgument);
  EXPECT_EQ(_vykOzmManagerGetRequest(kFirstId, nullptr), kManagerErrorInvalidArgument);
  EXPECT_EQ(vykOzmManagerCoreDeleteRequest(0), kManagerErrorInvalidArgument);
  EXPECT_EQ(vykOzmManagerCoreDeleteRequest(kFirstId + 9), kManagerErrorInvalidArgument);
}

// The table is set up with kFirstId + 3, and four ids fit: kFirstId through kFirstId + 3. The
// fifth create answers kRequestErrorNoFreeId. After +1 is deleted, the search finds that gap below
// the end, and then the table is full again.
TEST_F(ManagerHeap, ExhaustedIdsAnswerNoFreeIdAndAGapBelowIsFoundFirst) {
  ASSERT_EQ(_vykOzmManagerInitRequestList(kFirstId + 3), 0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(_vykOzmManagerCreateRequest(-1, false), kFirstId + i);
  EXPECT_EQ(_vykOzmManagerCreateRequest(-1, false), kRequestErrorNoFreeId);
  ASSERT_EQ(_vykOzmManagerDeleteRequest(kFirstId + 1), 0);
  EXPECT_EQ(_vykOzmManagerCreateRequest(-1, false), kFirstId + 1);
  EXPECT_EQ(_vykOzmManagerCreateRequest(-1, false), kRequestErrorNoFreeId);
  EXPECT_EQ(_vykOzmManagerTermRequestList(), 0);
}

// ---------------------------------------------------------------------------
// References.

TEST_F(ManagerCore, DeletingAHeldRequestUnlistsItAndFreesItOnTheLastDrop) {
  // The holder thread keeps its reference through the delete. The record must stay alive, with its
  // result holder not destroyed, until that last reference is dropped.
  const int32_t id = vykOzmManagerCoreCreateRequest();
  std::atomic<bool> destroyed{false};
  ASSERT_EQ(_vykOzmManagerRequestSetResult(id, 0, new (allocator()) WatchedHolder(&destroyed)), 0);

  vyk::test::Gate gate;
  std::thread holder([&] {
    VykOzmManagerRequest* r = nullptr;
    ASSERT_EQ(_vykOzmManagerGetRequest(id, &r), 0);
    gate.pass();
    EXPECT_EQ(r->reqId, id);  // still ours: ASan reports a record freed early
    _vykOzmManagerDecrementRequestRef(r);
  });
  // From here the holder thread holds a reference and stays at the gate until openUp.
  gate.waitReached();
  EXPECT_EQ(vykOzmManagerCoreDeleteRequest(id), 0);
  VykOzmManagerRequest* r = nullptr;
  // Once deleted, the id can no longer be looked up, even though the record is still referenced.
  EXPECT_EQ(_vykOzmManagerGetRequest(id, &r), kManagerErrorInvalidArgument);
  EXPECT_FALSE(destroyed);
  gate.openUp();
  holder.join();
  // The join orders the thread's drop before this check, so destroyed must be true by now.
  EXPECT_TRUE(destroyed);
}

// The 200 rounds give the race many chances to show. Exactly one of the two deletes may succeed
// and the other must be refused.
TEST_F(ManagerCore, TwoThreadsDeletingOneIdUnlinkItOnce) {
  for (int round = 0; round < 200; ++round) {
    const std::vector<int32_t> ids = createN(3);
    std::atomic<int> ok{0}, refused{0};
    vyk::test::Gate go;
    auto del = [&] {
      go.pass();
      int32_t ret = vykOzmManagerCoreDeleteRequest(ids[1]);
      if (ret == 0) ++ok;
      if (ret == kManagerErrorInvalidArgument) ++refused;
    };
    std::thread a(del), b(del);
    go.openUp();
    a.join();
    b.join();
    ASSERT_EQ(ok, 1);
    ASSERT_EQ(refused, 1);
    // The neighbours are still linked to each other and the gap is reused.
    ASSERT_EQ(vykOzmManagerCoreCreateRequest(), ids[1]);
    for (int32_t id : ids) ASSERT_EQ(vykOzmManagerCoreDeleteRequest(id), 0);
  }
}

// Eight threads each run 200 create, look up, abort and delete cycles on their own ids. The final
// create must get kFirstId, which shows every request was removed.
TEST_F(ManagerCore, EightThreadsCreateLookUpAbortAndDelete) {
  std::atomic<int> failures{0};
  vyk::test::Gate go;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      go.pass();
      for (int i = 0; i < 200; ++i) {
        int32_t id = vykOzmManagerCoreCreateRequest();
        if (id <= 0) {
          ++failures;
          continue;
        }
        VykOzmManagerRequest* r = nullptr;
        // A failed lookup counts as a failure. So does a record whose reqId is not the id asked
        // for.
        if (_vykOzmManagerGetRequest(id, &r) != 0 || r->reqId != id) ++failures;
        _vykOzmManagerDecrementRequestRef(r);
        if (_vykOzmManagerRequestSetResultCode(id, i) != 0) ++failures;
        vykOzmManagerCoreAbortRequest(id);
        if (_vykOzmManagerRequestCheckAbortAndCanceled(id) != kRequestErrorAborted) ++failures;
        // Another thread's id may or may not be alive: either answer is fine.
        vykOzmManagerCoreAbortRequest(id + 1);
        if (vykOzmManagerCoreDeleteRequest(id) != 0) ++failures;
      }
    });
  }
  go.openUp();
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(vykOzmManagerCoreCreateRequest(), kFirstId);
}

// ---------------------------------------------------------------------------
// Fields and results.

TEST_F(ManagerCore, ASecondResultIsRefusedAndKeepsTheFirst) {
  // The first result sets the code to 5 and the holder type to bind.
  const int32_t id = vykOzmManagerCoreCreateRequest();
  auto* first = new (allocator()) VykOzmManagerCoreResultBind();
  auto* second = new (allocator()) VykOzmManagerCoreResultUpdateTicket();
  ASSERT_EQ(_vykOzmManagerRequestSetResult(id, 5, first), 0);
  // The second SetResult is refused with kRequestErrorResultAlreadySet, and the first code and
  // holder stay.
  EXPECT_EQ(_vykOzmManagerRequestSetResult(id, 7, second), kRequestErrorResultAlreadySet);
  delete second;  // a refused holder stays with the caller

  int32_t code = 0;
  EXPECT_EQ(vykOzmManagerCoreGetResultCode(id, &code), 0);
  EXPECT_EQ(code, 5);
  VykOzmManagerCoreResultType type{};
  EXPECT_EQ(vykOzmManagerCoreRequestGetResultType(id, &type), 0);
  EXPECT_EQ(type, kVykOzmManagerCoreResultBind);
  // SetResultCode changes only the code, from 5 to 9. The holder and its type stay as they were.
  EXPECT_EQ(vykOzmManagerCoreSetResultCode(id, 9), 0);
  EXPECT_EQ(vykOzmManagerCoreGetResultCode(id, &code), 0);
  EXPECT_EQ(code, 9);
}

// Clearing the used flag destroys the holder at once and returns the request to the no-result
// state. After that, GetResultType answers kRequestErrorNoResult and SetResult is accepted again.
TEST_F(ManagerCore, ClearingTheUsedFlagDestroysTheHolder) {
  const int32_t id = vykOzmManagerCoreCreateRequest();
  std::atomic<bool> destroyed{false};
  ASSERT_EQ(_vykOzmManagerRequestSetResult(id, 0, new (allocator()) WatchedHolder(&destroyed)), 0);
  EXPECT_TRUE(vykOzmManagerCoreRequestIsSetResult(id));
  EXPECT_EQ(vykOzmManagerCoreRequestClearUsedFlag(id), 0);
  EXPECT_TRUE(destroyed);
  EXPECT_FALSE(vykOzmManagerCoreRequestIsSetResult(id));
  EXPECT_EQ(vykOzmManagerCoreRequestIsUsed(id), 0);
  VykOzmManagerCoreResultType type{};
  EXPECT_EQ(vykOzmManagerCoreRequestGetResultType(id, &type), kRequestErrorNoResult);
  // The request can take another result now.
  EXPECT_EQ(_vykOzmManagerRequestSetResult(id, 0, new (allocator()) VykOzmManagerCoreResultPfAuth()), 0);
  // An id that was never created reads as having no result, and its clear is refused.
  EXPECT_FALSE(vykOzmManagerCoreRequestIsSetResult(kFirstId + 5));
  EXPECT_EQ(vykOzmManagerCoreRequestClearUsedFlag(kFirstId + 5), kManagerErrorInvalidArgument);
}

// With no holder, the getter answers kRequestErrorNoResult but still zeroes the output. The 0xff
// fill is there so that zeroing can be seen.
TEST_F(ManagerCore, ServerErrorIsZeroedWithoutAHolderAndCopiedWithOne) {
  const int32_t id = vykOzmManagerCoreCreateRequest();
  VykOzmManagerServerError out;
  std::memset(&out, 0xff, sizeof out);
  EXPECT_EQ(vykOzmManagerCoreGetServerError(id, &out), kRequestErrorNoResult);
  const VykOzmManagerServerError zero{};
  EXPECT_EQ(std::memcmp(&out, &zero, sizeof out), 0);

  // With a holder, the getter copies its serverError code and text out. A null output or an
  // unknown id is refused.
  auto* holder = new (allocator()) VykOzmManagerCoreResultBind();
  holder->serverError.errorCode = 0x1234;
  std::strcpy(holder->serverError.errorText, "invalid_grant");
  ASSERT_EQ(_vykOzmManagerRequestSetResult(id, -1, holder), 0);
  EXPECT_EQ(vykOzmManagerCoreGetServerError(id, &out), 0);
  EXPECT_EQ(out.errorCode, 0x1234);
  EXPECT_STREQ(out.errorText, "invalid_grant");
  EXPECT_EQ(vykOzmManagerCoreGetServerError(id, nullptr), kManagerErrorInvalidArgument);
  EXPECT_EQ(vykOzmManagerCoreGetServerError(kFirstId + 5, &out), kManagerErrorInvalidArgument);
}

// A login request made with user 5 refuses any other user. A plain request starts at -1, takes one
// user (7), and then refuses 8.
TEST_F(ManagerCore, LocalUserIsSetOnlyOnARequestMadeWithoutOne) {
  const int32_t login = vykOzmManagerCoreCreateLoginRequest(5);
  const int32_t plain = vykOzmManagerCoreCreateRequest();
  int32_t user = 0;
  EXPECT_EQ(_vykOzmManagerRequestSetLocalUserId(login, 7), kManagerErrorInvalidArgument);
  EXPECT_EQ(_vykOzmManagerRequestGetLocalUserId(login, &user), 0);
  EXPECT_EQ(user, 5);
  EXPECT_EQ(_vykOzmManagerRequestIsLoginRequest(login), 1);
  EXPECT_EQ(_vykOzmManagerRequestIsLoginRequest(plain), 0);
  EXPECT_EQ(_vykOzmManagerRequestIsLoginRequest(0), 0);

  EXPECT_EQ(_vykOzmManagerRequestGetLocalUserId(plain, &user), 0);
  EXPECT_EQ(user, -1);
  EXPECT_EQ(_vykOzmManagerRequestSetLocalUserId(plain, 7), 0);
  EXPECT_EQ(_vykOzmManagerRequestSetLocalUserId(plain, 8), kManagerErrorInvalidArgument);
  EXPECT_EQ(_vykOzmManagerRequestGetLocalUserId(plain, &user), 0);
  EXPECT_EQ(user, 7);
  EXPECT_EQ(_vykOzmManagerRequestGetLocalUserId(plain, nullptr), kManagerErrorInvalidArgument);
}

// Each handle kind is parked once. A second park is refused until a clear. The final clear leaves
// the request empty for the next kind. Id 0 and a missing id are refused for every kind.
TEST_F(ManagerCore, AHandleIsParkedOnceUntilCleared) {
  const int32_t id = vykOzmManagerCoreCreateRequest();
  struct Case {
    const char* name;
    int32_t (*park)(int32_t);
    int32_t (*clear)(int32_t);
  };
  const Case cases[] = {
      {"auth-server request", [](int32_t i) { return _vykOzmManagerRequestSetOzmAuthCoreReqId(i, coreReq(1)); },
       _vykOzmManagerRequestClearOzmAuthCoreReqId},
      {"token-endpoint request",
       [](int32_t i) { return _vykOzmManagerRequestSetOzmAuthTokenReqId(i, tokenReq(1)); },
       _vykOzmManagerRequestClearOzmAuthTokenReqId},
      {"update handler",
       [](int32_t i) {
         return _vykOzmManagerRequestSetUpdateServiceHandler(i, reinterpret_cast<UpsrvUpdateChecker*>(1));
       },
       _vykOzmManagerRequestClearUpdateServiceHandler},
      {"HTTP request", [](int32_t i) { return _vykOzmManagerRequestSetHttpRequestId(i, 3, 4); },
       _vykOzmManagerRequestClearHttpRequestId},
      {"community id", [](int32_t i) { return _vykOzmManagerRequestSetCommunityBasicId(i, 9); },
       _vykOzmManagerRequestClearCommunityBasicId},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.park(id), 0);
    EXPECT_EQ(c.park(id), kManagerErrorInvalidArgument);
    EXPECT_EQ(c.clear(id), 0);
    EXPECT_EQ(c.park(id), 0);
    EXPECT_EQ(c.clear(id), 0);
    EXPECT_EQ(c.park(0), kManagerErrorInvalidArgument);
    EXPECT_EQ(c.park(kFirstId + 5), kManagerErrorInvalidArgument);
  }
}

// Every getter here refuses a null output with kManagerErrorInvalidArgument, even on a valid id.
TEST_F(ManagerCore, NullOutputsAreRefused) {
  const int32_t id = vykOzmManagerCoreCreateRequest();
  EXPECT_EQ(vykOzmManagerCoreGetResultCode(id, nullptr), kManagerErrorInvalidArgument);
  EXPECT_EQ(vykOzmManagerCoreRequestGetResultType(id, nullptr), kManagerErrorInvalidArgument);
  EXPECT_EQ(_vykOzmManagerRequestIsReturnCache(id, nullptr), kManagerErrorInvalidArgument);
  EXPECT_EQ(_vykOzmManagerRequestIsAborted(id, nullptr), kManagerErrorInvalidArgument);
  EXPECT_EQ(_vykOzmManagerRequestIsCanceled(id, nullptr), kManagerErrorInvalidArgument);
  EXPECT_EQ(_vykOzmManagerRequestGetSession(id, nullptr), kManagerErrorInvalidArgument);
  EXPECT_EQ(_vykOzmManagerRequestGetSsoToken(id, nullptr), kManagerErrorInvalidArgument);
  EXPECT_EQ(_vykOzmManagerRequestSetAccessToken(id, nullptr, nullptr), kManagerErrorInvalidArgument);
}

// ---------------------------------------------------------------------------
// Abort.

TEST_F(ManagerCore, AbortReachesTheParkedClientRequestsInOrder) {
  // Abort and cancel share one path. Both call the parked client aborts in order, core before
  // token, and both set the aborted flag. Only cancel also sets the canceled flag.
  struct Case {
    const char* name;
    int32_t (*abort)(int32_t);
    int32_t canceled;
  };
  const Case cases[] = {{"abort", _vykOzmManagerRequestAbort, 0}, {"cancel", _vykOzmManagerRequestCancel, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int32_t id = vykOzmManagerCoreCreateRequest();
    EXPECT_EQ(_vykOzmManagerRequestCheckAbortAndCanceled(id), 0);
    // Before any abort, ReturnAbortOrCancel passes the step result -5 through unchanged.
    EXPECT_EQ(_vykOzmManagerRequestReturnAbortOrCancel(-5, id), -5);
    ASSERT_EQ(_vykOzmManagerRequestSetOzmAuthCoreReqId(id, coreReq(0x100)), 0);
    ASSERT_EQ(_vykOzmManagerRequestSetOzmAuthTokenReqId(id, tokenReq(0x200)), 0);
    ASSERT_EQ(_vykOzmManagerRequestSetUpdateServiceHandler(id, reinterpret_cast<UpsrvUpdateChecker*>(0x300)), 0);
    // Throws away records from earlier steps, so the next takeCalls returns only what this abort
    // records.
    takeCalls();
    // The answer is the last abort made.
    EXPECT_EQ(c.abort(id), kTokenAbortAnswer);
    EXPECT_EQ(takeCalls(), (std::vector<std::string>{"core 256", "token 512"}));
    int32_t aborted = 0, canceled = -1;
    EXPECT_EQ(_vykOzmManagerRequestIsAborted(id, &aborted), 0);
    EXPECT_EQ(_vykOzmManagerRequestIsCanceled(id, &canceled), 0);
    EXPECT_EQ(aborted, 1);
    EXPECT_EQ(canceled, c.canceled);
    EXPECT_EQ(_vykOzmManagerRequestCheckAbortAndCanceled(id), kRequestErrorAborted);
    EXPECT_EQ(_vykOzmManagerRequestReturnAbortOrCancel(0, id), kRequestErrorAborted);
    // Sticky: clearing the parks does not clear the flags.
    _vykOzmManagerRequestClearOzmAuthCoreReqId(id);
    _vykOzmManagerRequestClearOzmAuthTokenReqId(id);
    EXPECT_EQ(c.abort(id), 0);
    EXPECT_EQ(_vykOzmManagerRequestCheckAbortAndCanceled(id), kRequestErrorAborted);
  }
  // Id 0 and a missing id are refused by abort, cancel and the check alike.
  EXPECT_EQ(_vykOzmManagerRequestAbort(0), kManagerErrorInvalidArgument);
  EXPECT_EQ(_vykOzmManagerRequestCancel(kFirstId + 9), kManagerErrorInvalidArgument);
  EXPECT_EQ(_vykOzmManagerRequestCheckAbortAndCanceled(0), kManagerErrorInvalidArgument);
}

// Deleting a request with a parked core handle calls the client abort for that handle once.
TEST_F(ManagerCore, DeleteAbortsWhatIsParked) {
  const int32_t id = vykOzmManagerCoreCreateRequest();
  ASSERT_EQ(_vykOzmManagerRequestSetOzmAuthCoreReqId(id, coreReq(7)), 0);
  takeCalls();
  EXPECT_EQ(vykOzmManagerCoreDeleteRequest(id), 0);
  EXPECT_EQ(takeCalls(), std::vector<std::string>{"core 7"});
}

// The peer reads the request and then sleeps without answering. The send therefore blocks until
// the manager abort reaches the parked HTTP request.
TEST_F(ManagerCore, AbortEndsARealRequestBlockedOnAStalledServer) {
  using namespace vyk::test::http;
  RawPeer peer({{readStep(), sleepStep(60)}});
  ASSERT_NE(peer.port(), 0);
  Client client;
  const int32_t conn = client.conn(peer.url());
  ASSERT_GT(conn, 0);
  const int32_t req = vykHttpCreateRequestWithURL(conn, 0, peer.url().c_str(), 0);
  ASSERT_GT(req, 0);
  // Long enough that only the abort can end the wait.
  ASSERT_EQ(vykHttpSetRecvTimeOut(req, 60000000), 0);

  const int32_t id = vykOzmManagerCoreCreateRequest();
  ASSERT_EQ(_vykOzmManagerRequestSetHttpRequestId(id, conn, req), 0);
  // sent starts at 1, a value neither accepted code has, so it only matches once the sender writes
  // its answer.
  std::atomic<int32_t> sent{1};
  std::thread sender([&] { sent = vykHttpSendRequest(req, nullptr, 0); });
  // Waits until the peer has received the request, so the abort hits a send that is already
  // blocked rather than one that has not started.
  ASSERT_EQ(peer.waitRequests(1).size(), 1u);
  EXPECT_EQ(vykOzmManagerCoreAbortRequest(id), 0);
  sender.join();
  // The send may end with either of two codes, depending on where the abort catches it.
  // ReturnAbortOrCancel then maps either one to kRequestErrorAborted.
  EXPECT_TRUE(sent == static_cast<int32_t>(0x80410104u) || sent == VYK_HTTP_ERROR_ABORTED)
      << std::hex << sent;
  EXPECT_EQ(_vykOzmManagerRequestReturnAbortOrCancel(sent, id), kRequestErrorAborted);
  EXPECT_EQ(vykHttpDeleteRequest(req), 0);
  EXPECT_EQ(vykHttpDeleteConnection(conn), 0);
}

// Aborting the whole list reaches every request's parked handle. The records show them in id
// order, 1 to 3, and each request is marked aborted.
TEST_F(ManagerCore, AbortRequestListAbortsEveryListedRequest) {
  const std::vector<int32_t> ids = createN(3);
  for (size_t i = 0; i < ids.size(); ++i)
    ASSERT_EQ(_vykOzmManagerRequestSetOzmAuthCoreReqId(ids[i], coreReq(i + 1)), 0);
  takeCalls();
  EXPECT_EQ(_vykOzmManagerAbortRequestList(), 0);
  EXPECT_EQ(takeCalls(), (std::vector<std::string>{"core 1", "core 2", "core 3"}));
  for (int32_t id : ids) EXPECT_EQ(_vykOzmManagerRequestCheckAbortAndCanceled(id), kRequestErrorAborted);
}

// ---------------------------------------------------------------------------
// Core state.

TEST_F(ManagerCore, SecondCoreInitIsRefusedWithItsLine) {
  // The second init is refused and prints exactly this line to standard output. The table it
  // refused to reset still hands out kFirstId.
  testing::internal::CaptureStdout();
  EXPECT_EQ(vykOzmManagerCoreInit(), kManagerErrorAlreadyInitialized);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[OzmMgrCore\t] vykOzmManagerCoreInit() Already initialized\n");
  EXPECT_EQ(vykOzmManagerCoreCreateRequest(), kFirstId);
}

// Before the core starts and after it ends, nothing reaches the table.
TEST_F(ManagerHeap, OperationsAnswerNotInitialisedOutsideTheCore) {
  // The same checks run before the core starts and after it ends. Every call answers
  // kManagerErrorNotInitialized or false, and a decrement on nullptr must return without failing.
  auto check = [] {
    VykOzmManagerRequest* r = nullptr;
    VykOzmManagerServerError error{};
    VykOzmManagerCoreResultType type{};
    int32_t value = 0;
    EXPECT_EQ(vykOzmManagerCoreCreateRequest(), kManagerErrorNotInitialized);
    EXPECT_EQ(vykOzmManagerCoreCreateLoginRequest(1), kManagerErrorNotInitialized);
    EXPECT_EQ(vykOzmManagerCoreDeleteRequest(kFirstId), kManagerErrorNotInitialized);
    EXPECT_EQ(vykOzmManagerCoreAbortRequest(kFirstId), kManagerErrorNotInitialized);
    EXPECT_EQ(vykOzmManagerCoreGetServerError(kFirstId, &error), kManagerErrorNotInitialized);
    EXPECT_EQ(vykOzmManagerCoreRequestClearUsedFlag(kFirstId), kManagerErrorNotInitialized);
    EXPECT_EQ(vykOzmManagerCoreRequestGetResultType(kFirstId, &type), kManagerErrorNotInitialized);
    EXPECT_EQ(vykOzmManagerCoreGetResultCode(kFirstId, &value), kManagerErrorNotInitialized);
    EXPECT_EQ(vykOzmManagerCoreSetTimeout(kFirstId, 1, 2, 3, 4, 5), kManagerErrorNotInitialized);
    EXPECT_EQ(vykOzmManagerCoreTerm(), kManagerErrorNotInitialized);
    EXPECT_EQ(_vykOzmManagerGetRequest(kFirstId, &r), kManagerErrorNotInitialized);
    EXPECT_EQ(_vykOzmManagerCreateRequest(-1, false), kManagerErrorNotInitialized);
    EXPECT_EQ(_vykOzmManagerDeleteRequest(kFirstId), kManagerErrorNotInitialized);
    EXPECT_EQ(_vykOzmManagerRequestSetResult(kFirstId, 0, nullptr), kManagerErrorNotInitialized);
    EXPECT_EQ(_vykOzmManagerRequestCheckAbortAndCanceled(kFirstId), kManagerErrorNotInitialized);
    EXPECT_EQ(_vykOzmManagerTermRequestList(), kManagerErrorNotInitialized);
    EXPECT_EQ(_vykOzmManagerAbortRequestList(), kManagerErrorNotInitialized);
    EXPECT_FALSE(vykOzmManagerCoreRequestIsSetResult(kFirstId));
    _vykOzmManagerDecrementRequestRef(nullptr);
  };
  check();
  // Starting the core, creating one request and ending it shows the table was live in between. The
  // second check then runs on a table that has been torn down.
  ASSERT_EQ(vykOzmManagerCoreInit(), 0);
  ASSERT_EQ(vykOzmManagerCoreCreateRequest(), kFirstId);
  ASSERT_EQ(vykOzmManagerCoreTerm(), 0);
  check();
}

// Term deletes every request and calls the abort for the one parked token handle only. The request
// that holds just a result causes no client call. After re-init, kFirstId is free again.
TEST_F(ManagerCore, TermDeletesAndAbortsEveryRequest) {
  const std::vector<int32_t> ids = createN(2);
  ASSERT_EQ(_vykOzmManagerRequestSetResult(ids[0], 0, new (allocator()) VykOzmManagerCoreResultBind()), 0);
  ASSERT_EQ(_vykOzmManagerRequestSetOzmAuthTokenReqId(ids[1], tokenReq(5)), 0);
  takeCalls();
  ASSERT_EQ(vykOzmManagerCoreTerm(), 0);
  EXPECT_EQ(takeCalls(), std::vector<std::string>{"token 5"});
  ASSERT_EQ(vykOzmManagerCoreInit(), 0);
  EXPECT_EQ(vykOzmManagerCoreCreateRequest(), kFirstId);
}
