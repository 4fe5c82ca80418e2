// The request record's field accessors: set-once parking, the abort and
// cancel flags, the login data kept in a login request's holder, and the
// rule that no thread holds the table's list lock and the shared state
// lock together.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "manager_fixture.h"

using namespace vyk::ozm;
using namespace ozmtest;

namespace {

// The clients' aborts as the request record calls them; a hostile one looks
// a request up while the abort holds the state lock.
bool g_lookUpInsideAbort = false;
// Counts calls to either client abort entry. SetUp and each case reset it to zero, so a case can
// expect an exact count, such as 1 when a single parked handle is aborted.
int32_t g_abortedCount = 0;

// Both abort entries below end here. When g_lookUpInsideAbort is set, the function looks up
// kFirstId while the request record is still inside its abort, which is the lock nesting the death
// test expects a debug build to stop on. It returns 0 in every case.
int32_t abortAnswer() {
  ++g_abortedCount;
  if (g_lookUpInsideAbort) {
    VykOzmManagerRequest* r = nullptr;
    // The lookup's answer and pointer are ignored: only the locks it takes matter here.
    _vykOzmManagerGetRequest(kFirstId, &r);
  }
  return 0;
}

}  // namespace

// The request record calls these client abort entries for a parked auth-server or token-endpoint
// handle. They are defined here so the cases can count the calls instead of reaching a server.
int32_t vykOzmAuthCoreAbortRequest(VykOzmAuthCoreRequest*) { return abortAnswer(); }
int32_t vykOzmAuthTokenAbortRequest(VykOzmAuthTokenRequest*) { return abortAnswer(); }

namespace {

// The three request ids that make() builds for one case, plus the login-result holder it gave to
// the login request.
struct Requests {
  int32_t plain;      // no holder
  int32_t login;      // a login request holding a type-17 holder
  int32_t otherType;  // a login request holding a holder of another type
  VykOzmManagerCoreResultLoginRequest* holder;
};

// An id 1000 above the first one. Each case creates only three requests, so this id is never in
// the table.
constexpr int32_t kMissing = kFirstId + 1000;

// Reads one flag through a getter with an (id, out) signature. A negative return comes back as is;
// otherwise the value written comes back. For example, IsCanceled on an aborted request answers 0
// and writes 0, so the result is 0. v starts at -1, so a getter that succeeds without writing
// shows up as -1.
int32_t flag(int32_t (*get)(int32_t, int32_t*), int32_t id) {
  int32_t v = -1;
  const int32_t ret = get(id, &v);
  return ret < 0 ? ret : v;
}

class RequestFields : public ManagerCore {
 protected:
  // The globals are file statics shared by every test, so they are reset before each one.
  void SetUp() override {
    ManagerCore::SetUp();
    g_lookUpInsideAbort = false;
    g_abortedCount = 0;
  }

  // Makes one plain request and two login requests with local user -1. It gives the first login
  // request a login-result holder and the second a bind holder. Accessors that need a login holder
  // can then be checked against both a holder of the right type and one of the wrong type. The
  // SetResult checks use EXPECT so that a failure is reported without leaving the case.
  Requests make() {
    Requests r{};
    r.plain = vykOzmManagerCoreCreateRequest();
    r.login = vykOzmManagerCoreCreateLoginRequest(-1);
    r.otherType = vykOzmManagerCoreCreateLoginRequest(-1);
    r.holder = new (allocator()) VykOzmManagerCoreResultLoginRequest();
    EXPECT_EQ(_vykOzmManagerRequestSetResult(r.login, 0, r.holder), 0);
    EXPECT_EQ(_vykOzmManagerRequestSetResult(r.otherType, 0, new (allocator()) VykOzmManagerCoreResultBind()), 0);
    return r;
  }
  // Deletes all three requests and expects success each time. The next make() then finds the same
  // ids free again.
  void drop(const Requests& r) {
    for (int32_t id : {r.plain, r.login, r.otherType}) EXPECT_EQ(vykOzmManagerCoreDeleteRequest(id), 0);
  }
};

// Each case runs on a fresh set of requests from make(), so flags, parks and stored fields never
// carry over from one case to the next.
TEST_F(RequestFields, EdgeCases) {
  struct Case {
    const char* what;
    // Earlier steps inside run check their own answers with EXPECT_EQ. Only the answer of the last
    // step is compared with expected.
    std::function<int32_t(Requests&)> run;  // the answer the last step gave
    int32_t expected;
  };
  // Each record is filled with its own byte pattern, so a memcmp after a read-back catches a copy
  // from the wrong record or a partial copy.
  static VykOzmSsoToken sso;
  static VykOzmFixedAccountInfo fixed;
  static VykOzmVariableAccountInfo variable;
  static VykOzmParentalControlInfo parental;
  static VykOzmAuthorizationCode code;
  std::memset(&sso, 's', sizeof sso);
  std::memset(&fixed, 0x11, sizeof fixed);
  std::memset(&variable, 0x22, sizeof variable);
  std::memset(&parental, 0x33, sizeof parental);
  std::memset(&code, 'c', sizeof code);
  // Turns a small integer into a fake auth-server handle. The abort stubs only count calls and
  // never dereference the handle.
  auto core = [](uintptr_t n) { return reinterpret_cast<VykOzmAuthCoreRequest*>(n); };

  const Case cases[] = {
      {"a second auth-server request is refused",
       [&](Requests& r) {
         // The first park succeeds. The second one below is refused, because an auth-server handle
         // is set once until it is cleared.
         EXPECT_EQ(_vykOzmManagerRequestSetOzmAuthCoreReqId(r.plain, core(1)), 0);
         return _vykOzmManagerRequestSetOzmAuthCoreReqId(r.plain, core(2));
       },
       kManagerErrorInvalidArgument},
      {"the first auth-server request stays parked and is aborted",
       [&](Requests& r) {
         // The second park is refused and leaves handle 1 in place, so the abort calls the client
         // entry once and g_abortedCount ends at 1.
         _vykOzmManagerRequestSetOzmAuthCoreReqId(r.plain, core(1));
         _vykOzmManagerRequestSetOzmAuthCoreReqId(r.plain, core(2));
         _vykOzmManagerRequestAbort(r.plain);
         return g_abortedCount;
       },
       1},
      {"an abort with nothing parked answers 0",
       [&](Requests& r) { return _vykOzmManagerRequestAbort(r.plain); }, 0},
      {"an abort marks the request aborted",
       [&](Requests& r) {
         // An abort with nothing parked still sets the aborted flag, so the check answers
         // kRequestErrorAborted instead of 0.
         _vykOzmManagerRequestAbort(r.plain);
         return _vykOzmManagerRequestCheckAbortAndCanceled(r.plain);
       },
       kRequestErrorAborted},
      {"an abort is not a cancel",
       [&](Requests& r) {
         // The abort path leaves the canceled flag at 0.
         _vykOzmManagerRequestAbort(r.plain);
         return flag(_vykOzmManagerRequestIsCanceled, r.plain);
       },
       0},
      {"a cancel sets the aborted flag",
       [&](Requests& r) {
         // A cancel sets the aborted flag as well as the canceled flag.
         _vykOzmManagerRequestCancel(r.plain);
         return flag(_vykOzmManagerRequestIsAborted, r.plain);
       },
       1},
      {"a cancel sets the canceled flag",
       [&](Requests& r) {
         _vykOzmManagerRequestCancel(r.plain);
         return flag(_vykOzmManagerRequestIsCanceled, r.plain);
       },
       1},
      {"a fresh request is neither aborted nor cancelled",
       [&](Requests& r) { return _vykOzmManagerRequestCheckAbortAndCanceled(r.plain); }, 0},
      {"pass-on of a step result for an unknown request",
       [&](Requests&) { return _vykOzmManagerRequestReturnAbortOrCancel(1234, kMissing); }, 1234},
      {"pass-on of a step result for an aborted request",
       [&](Requests& r) {
         // ReturnAbortOrCancel passes the step result through unchanged when the request is not in
         // the table. Once the request is aborted, it replaces 1234 with kRequestErrorAborted.
         _vykOzmManagerRequestAbort(r.plain);
         return _vykOzmManagerRequestReturnAbortOrCancel(1234, r.plain);
       },
       kRequestErrorAborted},
      {"login flag of a request not in the table",
       [&](Requests&) { return _vykOzmManagerRequestIsLoginRequest(kMissing); }, 0},
      {"login flag of a login request", [&](Requests& r) { return _vykOzmManagerRequestIsLoginRequest(r.login); },
       1},
      {"login flag of request id 0", [&](Requests&) { return _vykOzmManagerRequestIsLoginRequest(0); }, 0},
      {"SSO token before a server step delivered one",
       [&](Requests& r) {
         // The login holder has no SSO token yet, so the getter answers kManagerErrorNoAccountText
         // instead of copying.
         VykOzmSsoToken out{};
         return _vykOzmManagerRequestGetSsoToken(r.login, &out);
       },
       kManagerErrorNoAccountText},
      {"SSO token once stored",
       [&](Requests& r) {
         // Round trip: the stored token is read back byte for byte, and memcmp gives 0 on a match.
         EXPECT_EQ(_vykOzmManagerRequestSetSsoToken(r.login, &sso), 0);
         VykOzmSsoToken out{};
         EXPECT_EQ(_vykOzmManagerRequestGetSsoToken(r.login, &out), 0);
         return std::memcmp(&out, &sso, sizeof out);
       },
       0},
      {"account info of a request whose holder is of another type",
       [&](Requests& r) {
         // The holder of otherType is a bind holder, so the account accessors refuse it.
         VykOzmFixedAccountInfo out{};
         return _vykOzmManagerRequestGetAccountInfo(r.otherType, &out, nullptr, nullptr);
       },
       kManagerErrorInvalidArgument},
      {"account info of a request without a holder",
       [&](Requests& r) { return _vykOzmManagerRequestGetAccountInfo(r.plain, nullptr, nullptr, nullptr); },
       kManagerErrorInvalidArgument},
      {"account info needs all three records",
       [&](Requests& r) { return _vykOzmManagerRequestSetAccountInfo(r.login, &fixed, &variable, nullptr); },
       kManagerErrorInvalidArgument},
      {"account id read from the stored fixed info",
       [&](Requests& r) {
         // Writes an 8-byte value at the start of fixed.data. GetAccountId must read the same 8
         // bytes back. The case answers 0 on a match and -1 otherwise, so a mismatch shows as a
         // plain inequality.
         VykOzmFixedAccountInfo f{};
         const uint64_t want = 0x0102030405060708ull;
         std::memcpy(f.data, &want, sizeof want);
         EXPECT_EQ(_vykOzmManagerRequestSetAccountInfo(r.login, &f, &variable, &parental), 0);
         uint64_t got = 0;
         EXPECT_EQ(_vykOzmManagerRequestGetAccountId(r.login, &got), 0);
         return got == want ? 0 : -1;
       },
       0},
      {"account id of a holder of another type",
       [&](Requests& r) {
         uint64_t got = 0;
         return _vykOzmManagerRequestGetAccountId(r.otherType, &got);
       },
       kManagerErrorInvalidArgument},
      {"account id into no output",
       [&](Requests& r) { return _vykOzmManagerRequestGetAccountId(r.login, nullptr); },
       kManagerErrorInvalidArgument},
      {"authorization code stored and read back",
       [&](Requests& r) {
         // The code is stored in the login holder and copied back whole.
         EXPECT_EQ(_vykOzmManagerRequestSetAuthCode(r.login, &code), 0);
         VykOzmAuthorizationCode out{};
         EXPECT_EQ(_vykOzmManagerRequestGetAuthCode(r.login, &out), 0);
         return std::memcmp(&out, &code, sizeof out);
       },
       0},
      {"authorization code without one given",
       [&](Requests& r) { return _vykOzmManagerRequestSetAuthCode(r.login, nullptr); },
       kManagerErrorInvalidArgument},
      {"e-mail before one was stored",
       [&](Requests& r) {
         // No e-mail was stored, and the getter answers kManagerErrorInvalidArgument rather than
         // an empty id.
         VykOzmLoginId out{};
         return _vykOzmManagerRequestGetEmail(r.login, &out);
       },
       kManagerErrorInvalidArgument},
      {"e-mail stored and read back",
       [&](Requests& r) {
         // The id buffer is zeroed first, so the memcmp over the whole struct also compares the
         // bytes after the string.
         VykOzmLoginId in{};
         std::strcpy(in.data, "someone@example.invalid");
         EXPECT_EQ(_vykOzmManagerRequestSetEmail(r.login, &in), 0);
         VykOzmLoginId out{};
         EXPECT_EQ(_vykOzmManagerRequestGetEmail(r.login, &out), 0);
         return std::memcmp(&out, &in, sizeof out);
       },
       0},
      {"e-mail into a holder of another type",
       [&](Requests& r) {
         // Setting an e-mail needs a login holder, so the bind holder is refused.
         VykOzmLoginId in{};
         return _vykOzmManagerRequestSetEmail(r.otherType, &in);
       },
       kManagerErrorInvalidArgument},
      {"access token of request id 0",
       [&](Requests&) { return _vykOzmManagerRequestGetAccessToken(0, nullptr, nullptr); },
       kManagerErrorInvalidArgument},
      {"a second community id is refused",
       [&](Requests& r) {
         // The community id is set once: 5 is kept and 6 is refused.
         EXPECT_EQ(_vykOzmManagerRequestSetCommunityBasicId(r.plain, 5), 0);
         return _vykOzmManagerRequestSetCommunityBasicId(r.plain, 6);
       },
       kManagerErrorInvalidArgument},
      {"a second HTTP request is refused until cleared",
       [&](Requests& r) {
         // The HTTP pair is set once. Clearing it allows the new pair (1, 3), so the last step
         // answers 0.
         EXPECT_EQ(_vykOzmManagerRequestSetHttpRequestId(r.plain, 1, 2), 0);
         EXPECT_EQ(_vykOzmManagerRequestSetHttpRequestId(r.plain, 1, 3), kManagerErrorInvalidArgument);
         EXPECT_EQ(_vykOzmManagerRequestClearHttpRequestId(r.plain), 0);
         return _vykOzmManagerRequestSetHttpRequestId(r.plain, 1, 3);
       },
       0},
      {"session of a request not in the table",
       [&](Requests&) { return _vykOzmManagerRequestSetSession(kMissing, nullptr); },
       kManagerErrorInvalidArgument},
      {"abort of request id 0", [&](Requests&) { return _vykOzmManagerRequestAbort(0); },
       kManagerErrorInvalidArgument},
      {"local user of a missing request",
       [&](Requests&) {
         // The request is missing, so the getter answers kManagerErrorInvalidArgument.
         int32_t user = 0;
         return _vykOzmManagerRequestGetLocalUserId(kMissing, &user);
       },
       kManagerErrorInvalidArgument},
  };
  // SCOPED_TRACE adds the case text to any failure inside it, including the EXPECTs in make() and
  // drop().
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cases that count aborts expect a count for that case alone.
    g_abortedCount = 0;
    Requests r = make();
    EXPECT_EQ(c.run(r), c.expected);
    // Parked handles on the plain request are cleared before drop(). This keeps the delete from
    // aborting them and calling the stubs after the case has been checked.
    for (int32_t id : {r.plain}) {
      _vykOzmManagerRequestClearOzmAuthCoreReqId(id);
      _vykOzmManagerRequestClearHttpRequestId(id);
    }
    drop(r);
  }
}

#ifndef NDEBUG
// A client whose abort looks a request up while the abort holds the state
// lock would take the list lock inside it: debug builds stop there.
TEST_F(RequestFields, ListLockInsideTheStateLockIsAsserted) {
  // The threadsafe style has the child re-run the test binary up to this test, instead of forking
  // the current process with its threads and locks as they stand.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A fresh table hands out kFirstId first, and that is the id abortAnswer looks up.
  const int32_t id = vykOzmManagerCoreCreateRequest();
  ASSERT_EQ(id, kFirstId);
  // A parked fake handle makes the abort call the client entry, and with it abortAnswer.
  ASSERT_EQ(_vykOzmManagerRequestSetOzmAuthCoreReqId(id, reinterpret_cast<VykOzmAuthCoreRequest*>(1)), 0);
  g_lookUpInsideAbort = true;
  // The assertion line goes to standard output; the death is what counts.
  EXPECT_DEATH(_vykOzmManagerRequestAbort(id), "");
  // The death happened in the child process only. The parent still has the handle parked, so the
  // flag and the park are cleared before the delete, or the delete would abort it again.
  g_lookUpInsideAbort = false;
  _vykOzmManagerRequestClearOzmAuthCoreReqId(id);
  EXPECT_EQ(vykOzmManagerCoreDeleteRequest(id), 0);
}
#endif

}  // namespace
