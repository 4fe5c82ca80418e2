// Sign-in contexts over fixture roots: the start state from the user's
// files with its trace line and events, state changes and the events they
// queue, the before-sign-out event and its token copy, the re-check inside
// plain queries, the queries of a user not yet validated, CheckOzmState,
// and the list head's context.
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "ozm/wyx_core/ozm_manager/wyx_core.h"
#include "ozm/libsrc/ozm_common/ozmext/ticket/ticket_builder.h"
#include "user_fixture.h"

using namespace ozmtest;
using VykOzmManager::JaqCbMgr;
using VykOzmManager::UserContext;

namespace {

// The expected codes are made once with code() and compared by value with what GetAccessTokenNB,
// CheckSigninNB, GetParentalControlInfoNB and CheckOzmState return below.
const int32_t kNotSignedUp = code(0x8055000a);
const int32_t kSignedOut = code(0x80550006);
const int32_t kNoToken = code(0x80559b03);
const int32_t kNotValidated = code(0x80559b0a);
const int32_t kNotLoggedIn = code(0x8055000c);

using Event = UserFiles::Event;

// One wanted event. The tables below give an empty online id for the type 0 and 1 events and the
// user's online id for type 2.
struct Expected {
  int32_t type;
  int32_t value;  // sign-in state for type 0, active state for 1 and 2
  const char* onlineId;
};

// Checks the size with ASSERT first, so a short list never indexes past got; that ASSERT returns
// from this helper only, and the calling test goes on. Each event's user must be the one given.
void expectEvents(const std::vector<Event>& got, int32_t user, const std::vector<Expected>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].type, want[i].type);
    EXPECT_EQ(got[i].userId, user);
    // Only the sign-in state event is read through signin; every other type has its value compared
    // with the active field.
    if (want[i].type == JaqCbMgr::kEventSigninState) {
      EXPECT_EQ(got[i].signin, want[i].value);
    } else {
      EXPECT_EQ(got[i].active, want[i].value);
    }
    EXPECT_EQ(got[i].onlineId, want[i].onlineId);
  }
}

// Keeps every context it makes in contexts_, so TearDown deletes each one, even after a failed
// check, before the base fixture tears down its files and heap.
class Contexts : public UserFiles {
 protected:
  void TearDown() override {
    for (UserContext* c : contexts_) delete c;
    contexts_.clear();
    UserFiles::TearDown();
  }

  UserContext* make(int32_t user) {
    // Placed in the manager allocator's heap and recorded at once, so a test that stops early
    // still has it deleted in TearDown.
    UserContext* c = new (*_vykOzmManagerGetOzmMemAllocator(0)) UserContext(user);
    EXPECT_NE(c, nullptr);
    contexts_.push_back(c);
    return c;
  }

  // Init with its output captured.
  UserContext* start(int32_t user, int32_t expected = 0) {
    UserContext* c = make(user);
    // Output is captured only around Init. The fflush lets printed lines reach the capture before
    // it is read, and trace_ holds just this call's lines.
    testing::internal::CaptureStdout();
    EXPECT_EQ(c->Init(), expected);
    std::fflush(stdout);
    // The user's own lines (the disk holds print theirs).
    std::istringstream all(testing::internal::GetCapturedStdout());
    trace_.clear();
    for (std::string line; std::getline(all, line);)
      if (line.rfind("[OzmMgrUser", 0) == 0) trace_ += line + "\n";
    return c;
  }

  // A user in state 6 with an access token expiring `minutes` from now.
  UserContext* signedInWithToken(int64_t minutes) {
    // These files start the user in state 9. The token is stored and the state set to 6 with
    // notify, and the queued events are drained, so callers see only what their own steps queue.
    // The tests use 60 minutes as a valid token and 5 minutes as one the context treats as not
    // valid.
    writeSignedIn(kBound, kBoundAccount, "PlayerOne");
    UserContext* c = start(kBound);
    VykOzmAccessToken token = accessToken("access-PlayerOne", minutesFromNow(minutes));
    VykOzmIdToken id{};
    VykOzmFixedAccountInfo fixed{};
    c->userData().GetFixedAccountInfo(&fixed, false);
    VykOzmVariableAccountInfo variable{};
    EXPECT_EQ(c->userData().SetAccessToken(&token, &id, &fixed, &variable, nullptr), 0);
    c->changeState(UserContext::SIGNED_IN_BG, 1);
    drainEvents();
    return c;
  }

  std::string trace_;
  std::vector<UserContext*> contexts_;
};

// The start state comes from the binding, the refresh token and its
// environment; events follow the change from 0.
TEST_F(Contexts, StartStateFromTheStoredFiles) {
  // files is a capture-less lambda, turned into a plain function pointer, that writes this case's
  // stored files.
  struct Case {
    const char* name;
    int32_t user;
    void (*files)();
    uint32_t state;
    const char* trace;
    std::vector<Expected> events;
  };
  const Case cases[] = {
      {"unbound", kUnbound, [] { writeSignedIn(kUnbound, 0x99, "Stranger"); }, 0,
       "[OzmMgrUser\tT]NOT_SIGNED_UP user 0x10000003\n", {}},
      {"valid refresh token of this environment", kBound, [] { writeSignedIn(kBound, kBoundAccount, "PlayerOne"); },
       9, "[OzmMgrUser\tT]SIGNED_IN user 0x10000001(PlayerOne)\n",
       {{0, 3, ""}, {1, 4, ""}, {2, 4, "PlayerOne"}}},
      {"valid refresh token of another environment", kBound,
       [] {
         writeToken(kBound, "refresh", later(), "other");
         writeAccount(kBound, kBoundAccount, "PlayerOne");
       },
       1, "[OzmMgrUser\tT]SIGNED_OUT user 0x10000001(PlayerOne)\n",
       {{0, 2, ""}, {1, 2, ""}, {2, 2, "PlayerOne"}}},
      {"no account file", kBound, [] { writeToken(kBound, "refresh", later()); }, 9,
       "[OzmMgrUser\tT]SIGNED_IN user 0x10000001()\n", {{0, 3, ""}, {1, 4, ""}, {2, 4, ""}}},
      {"no token file", kSecond, [] { writeAccount(kSecond, kSecondAccount, "PlayerTwo"); }, 1,
       "[OzmMgrUser\tT]SIGNED_OUT user 0x10000002(PlayerTwo)\n",
       {{0, 2, ""}, {1, 2, ""}, {2, 2, "PlayerTwo"}}},
  };
  // The user's home tree is removed first, so no file from an earlier case reaches the next start.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vyk::test::removeTree(root() + "/user/home");
    c.files();
    UserContext* ctx = start(c.user);
    EXPECT_EQ(ctx->state(), c.state);
    EXPECT_EQ(trace_, c.trace);
    expectEvents(drainEvents(), c.user, c.events);
    // Every start here gets its command mutex, whatever its state, unlike the refused starts in
    // the next test.
    EXPECT_NE(ctx->commandMutex(), nullptr);
  }
}

TEST_F(Contexts, ListHeadAndUnknownUsers) {
  // User -1 and an id with no slot both fail Init with their own codes, get no command mutex and
  // queue no events; Term on the head still answers 0.
  UserContext* head = start(-1, code(0x80550003));
  EXPECT_EQ(head->state(), 0u);
  EXPECT_EQ(head->commandMutex(), nullptr);
  EXPECT_EQ(head->Term(), 0);
  UserContext* unknown = start(0x1000000f, code(0x80550007));
  EXPECT_EQ(unknown->commandMutex(), nullptr);
  EXPECT_TRUE(drainEvents().empty());
}

TEST_F(Contexts, ChangeStateTracesAndEvents) {
  writeSignedIn(kBound, kBoundAccount, "PlayerOne");
  UserContext* c = start(kBound);
  drainEvents();
  struct Step {
    const char* name;
    uint32_t to;
    int32_t notify;
    const char* trace;
    std::vector<Expected> events;
  };
  // The steps run in order on one context, each starting from the state the last one left. For
  // example, "3 to 0" traces SIGNED_OUT with (NULL) and queues only types 0 and 1, while "0 to 2"
  // queues all three. A move between 6, 7 and 9 prints and queues nothing.
  const Step steps[] = {
      {"same state", 9, 1, "", {}},
      {"without notify", 6, 0, "", {}},
      {"6 to 7, no mapping crossed", 7, 1, "", {}},
      {"7 to 9", 9, 1, "", {}},
      {"9 to 6", 6, 1, "", {}},
      {"6 to 3, active only", 3, 1, "", {{1, 3, ""}, {2, 3, "PlayerOne"}}},
      {"3 to 0", 0, 1, "[OzmMgrUser\tT]SIGNED_OUT user 0x10000001(NULL)\n", {{0, 1, ""}, {1, 1, ""}}},
      {"0 to 2", 2, 1, "", {{0, 2, ""}, {1, 2, ""}, {2, 2, "PlayerOne"}}},
      {"2 to 1", 1, 1, "", {}},
      {"1 to 6", 6, 1, "[OzmMgrUser\tT]SIGNED_IN user 0x10000001(PlayerOne)\n",
       {{0, 3, ""}, {1, 4, ""}, {2, 4, "PlayerOne"}}},
      {"6 to 2", 2, 1, "[OzmMgrUser\tT]SIGNED_OUT user 0x10000001(PlayerOne)\n",
       {{0, 2, ""}, {1, 2, ""}, {2, 2, "PlayerOne"}}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    testing::internal::CaptureStdout();
    c->changeState(s.to, s.notify);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), s.trace);
    EXPECT_EQ(c->state(), s.to);
    expectEvents(drainEvents(), kBound, s.events);
  }
  // Ten is past the named states, so its name is UNKNOWN_STATE and it converts to sign-in state 0;
  // convOzmState maps context state 5 to 2.
  EXPECT_STREQ(UserContext::getStateString(9), "SIGNED_IN_NOT_VALIDATED_BG");
  EXPECT_STREQ(UserContext::getStateString(10), "UNKNOWN_STATE");
  EXPECT_EQ(UserContext::convOzmSigninState(10), 0);
  EXPECT_EQ(UserContext::convOzmState(5), 2);
}

// The before-sign-out event carries a heap copy of the access token only
// while that token is valid.
TEST_F(Contexts, BeforeSignoutCarriesAValidTokenOnly) {
  // The 60-minute token is still valid, so its before-sign-out event carries a copy. The 5-minute
  // one does not, but the event is queued all the same, ahead of the three state events.
  for (int64_t minutes : {60, 5}) {
    SCOPED_TRACE(minutes);
    UserContext* c = signedInWithToken(minutes);
    EXPECT_EQ(c->Signout(), 0);
    EXPECT_EQ(c->state(), 1u);
    const std::vector<Event> events = drainEvents();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].type, JaqCbMgr::kEventBeforeSignout);
    EXPECT_EQ(events[0].onlineId, "PlayerOne");
    EXPECT_EQ(events[0].carriesToken, minutes == 60);
    if (minutes == 60) {
      EXPECT_EQ(events[0].token, "access-PlayerOne");
    }
    expectEvents({events.begin() + 1, events.end()}, kBound, {{0, 2, ""}, {1, 2, ""}, {2, 2, "PlayerOne"}});
    // The refresh token went with the sign-out.
    EXPECT_FALSE(c->IsValidRefreshToken());
    // Already in state 1, a second sign-out answers 0 and queues nothing.
    EXPECT_EQ(c->Signout(), 0);
    EXPECT_TRUE(drainEvents().empty());
    // The context is deleted here and the list cleared, so TearDown does not delete it a second
    // time.
    delete c;
    contexts_.clear();
  }
}

TEST_F(Contexts, BeforeSignoutWithoutAccountInfoQueuesNothing) {
  // No files are written for this user; the state is forced to 6 without events, and
  // TemporarySignout still reaches 2 without a before-sign-out event.
  UserContext* c = start(kUnbound);
  c->changeState(UserContext::SIGNED_IN_BG, 0);
  EXPECT_EQ(c->TemporarySignout(), 0);
  EXPECT_EQ(c->state(), 2u);
  for (const Event& e : drainEvents()) EXPECT_NE(e.type, JaqCbMgr::kEventBeforeSignout);
}

// With the heap exhausted the event is not queued and nothing is left.
TEST_F(Contexts, BeforeSignoutWithTheHeapExhausted) {
  UserContext* c = signedInWithToken(60);
  std::vector<void*> blocks;
  testing::internal::CaptureStdout();
  // Takes blocks of 64 KiB, then 32 KiB, and so on down to 8 bytes (14 sizes), each until the heap
  // refuses, so no later allocation of 8 bytes or more can succeed. Stdout is captured to swallow
  // anything printed while the heap is full.
  for (size_t size = 64 * 1024; size >= 8; size /= 2)
    while (void* b = _vykOzmManagerDefaultMallocImpl(size)) blocks.push_back(b);
  c->callJaqBeforeSignoutCallback();
  std::fflush(stdout);
  testing::internal::GetCapturedStdout();
  // Every block is given back before events are read, so draining does not run in a full heap.
  for (void* b : blocks) _vykOzmManagerDefaultFreeImpl(b);
  EXPECT_TRUE(drainEvents().empty());
}

// A plain query re-checks the cache: an expired token moves 6 to 7.
TEST_F(Contexts, ExpiredTokenReadInAQueryMovesTheState) {
  // GetSigninState re-reads the cache: it reports 3, and the state is now 7. No event is queued,
  // since 6 and 7 map to the same public states, as the change table shows. The refresh token is
  // untouched.
  UserContext* c = signedInWithToken(5);
  VykOzmSigninState state = 0;
  EXPECT_EQ(c->GetSigninState(&state), 0);
  EXPECT_EQ(state, 3);
  EXPECT_EQ(c->state(), 7u);
  VykOzmActiveSigninState active = 0;
  EXPECT_EQ(c->GetActiveSigninState(&active), 0);
  EXPECT_EQ(active, 4);
  EXPECT_EQ(c->GetSigninState(nullptr), code(0x80550003));
  EXPECT_TRUE(drainEvents().empty());
  EXPECT_EQ(c->GetAccessTokenNB(nullptr, nullptr), kNoToken);
  EXPECT_TRUE(c->IsValidRefreshToken());
}

// In state 9 the token and ticket answer kNoToken, and the sign-in and parental checks answer
// kNotValidated. The identity and account data come from the stored files, so the online id,
// account id and country are read, and the environment check passes.
TEST_F(Contexts, QueriesOfAUserNotYetValidated) {
  writeSignedIn(kBound, kBoundAccount, "PlayerOne");
  UserContext* c = start(kBound);
  ASSERT_EQ(c->state(), 9u);
  VykOzmAccessToken token{};
  uint32_t length = 0;
  EXPECT_EQ(c->GetAccessTokenNB(&token, nullptr), kNoToken);
  EXPECT_EQ(c->GetTicketNB(true, 0, &length, nullptr), kNoToken);
  EXPECT_EQ(c->CheckSigninNB(), kNotValidated);
  int8_t age = 0;
  EXPECT_EQ(c->GetParentalControlInfoNB(&age, nullptr), kNotValidated);
  VykOzmId id{};
  EXPECT_EQ(c->GetOzmIdNB(&id), 0);
  EXPECT_STREQ(id.onlineId.data, "PlayerOne");
  uint64_t account = 0;
  EXPECT_EQ(c->GetAccountId(1, &account), 0);
  EXPECT_EQ(account, kBoundAccount);
  VykOzmCountryCode country{};
  EXPECT_EQ(c->GetAccountCountry(1, &country), 0);
  EXPECT_STREQ(country.data, "us");
  EXPECT_EQ(c->CheckOzmEnv(), 0);
  EXPECT_TRUE(c->IsValidRefreshToken());

  // Validated (state 6): the cached token, the ticket's length only.
  c->changeState(UserContext::SIGNED_IN_BG, 0);
  // Validation alone gives no token: GetAccessTokenNB answers kNoToken until SetAccessToken stores
  // one.
  EXPECT_EQ(c->CheckSigninNB(), 0);
  EXPECT_EQ(c->GetAccessTokenNB(&token, nullptr), kNoToken);
  VykOzmIdToken idToken{};
  VykOzmFixedAccountInfo fixed{};
  c->userData().GetFixedAccountInfo(&fixed, false);
  VykOzmVariableAccountInfo variable{};
  // The age is written at the offset the context reads, so the parental query returns 17.
  variable.data[VykOzmManager::kVariableInfoAgeOffset] = 17;
  VykOzmAccessToken fresh = accessToken("fresh", minutesFromNow(60));
  ASSERT_EQ(c->userData().SetAccessToken(&fresh, &idToken, &fixed, &variable, nullptr), 0);
  EXPECT_EQ(c->GetAccessTokenNB(&token, &idToken), 0);
  EXPECT_STREQ(token.token, "fresh");
  EXPECT_EQ(c->GetParentalControlInfoNB(&age, nullptr), 0);
  EXPECT_EQ(age, 17);
  const uint8_t ticket[] = {1, 2, 3};
  ASSERT_EQ(c->refreshTicket(sizeof ticket, ticket), 0);
  length = 0;
  uint8_t buffer[8] = {};
  // Not a ticket the parser reads: it counts as expired and is dropped.
  EXPECT_EQ(c->GetTicketNB(false, sizeof buffer, &length, buffer), kNoToken);
  // A zero length is refused with its code, even with a buffer given.
  EXPECT_EQ(c->refreshTicket(0, ticket), code(0x80550003));
  // Clearing the parental info also drops the cached access token, so the next token query answers
  // kNoToken.
  EXPECT_EQ(c->ClearParentalControlInfo(), 0);
  EXPECT_EQ(c->GetAccessTokenNB(&token, nullptr), kNoToken);
}

TEST_F(Contexts, CheckOzmStateByStateAndCondition) {
  writeSignedIn(kBound, kBoundAccount, "PlayerOne");
  UserContext* bound = start(kBound);
  UserContext* unbound = start(kUnbound);
  struct Case {
    UserContext* c;
    uint32_t state;
    uint32_t conditions;
    int32_t expected;
  };
  const Case cases[] = {
      {unbound, 0, 0, 0},           {unbound, 0, 1, kNotSignedUp}, {unbound, 0, 2, kNotSignedUp},
      {unbound, 0, 4, kNotLoggedIn}, {bound, 1, 0, 0},             {bound, 1, 1, kNotLoggedIn},
      {bound, 1, 2, kSignedOut},     {bound, 6, 1, kNotLoggedIn},  {bound, 6, 2, kNotLoggedIn},
      {bound, 9, 7, kNotLoggedIn},
  };
  // Each case sets the state without events, then checks the conditions value. For example, bound
  // in state 1 passes condition 0, gives kNotLoggedIn for 1 and kSignedOut for 2; unbound in state
  // 0 gives kNotSignedUp for 1 and 2 but kNotLoggedIn for 4.
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.state << " " << k.conditions);
    k.c->changeState(k.state, 0);
    EXPECT_EQ(k.c->CheckOzmState(k.conditions), k.expected);
  }
  // Logged in, the active states pass and the background ones do not.
  bound->changeState(UserContext::SIGNED_IN_NOT_VALIDATED_BG, 0);
  // Login from 9 gives 8, where conditions 1 and 7 pass; Logout returns the user to 9.
  EXPECT_EQ(bound->Login(), 0);
  EXPECT_EQ(bound->state(), 8u);
  EXPECT_EQ(bound->CheckOzmState(1), 0);
  EXPECT_EQ(bound->CheckOzmState(7), 0);
  EXPECT_EQ(bound->Logout(), 0);
  EXPECT_EQ(bound->state(), 9u);
  drainEvents();
}

// The list head's and a departing user's ends.
TEST_F(Contexts, TermSignsOutAndTermInternalDoesNot) {
  UserContext* c = signedInWithToken(60);
  // Term signs out to state 1 and frees the command mutex; the before-sign-out event comes first
  // among the queued events.
  EXPECT_EQ(c->Term(), 0);
  EXPECT_EQ(c->state(), 1u);
  EXPECT_EQ(c->commandMutex(), nullptr);
  const std::vector<Event> events = drainEvents();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0].type, JaqCbMgr::kEventBeforeSignout);
  UserContext* other = signedInWithToken(60);
  // TermInternal leaves the state at 6 and queues nothing.
  EXPECT_EQ(other->TermInternal(), 0);
  EXPECT_EQ(other->state(), 6u);
  EXPECT_TRUE(drainEvents().empty());
}

TEST_F(Contexts, TemporarySignoutKeepsTheRefreshToken) {
  UserContext* c = signedInWithToken(60);
  // The temporary sign-out keeps the refresh token but refuses the access token with kSignedOut;
  // turning it into a full sign-out goes from 2 to 1 without events and drops the refresh token.
  EXPECT_EQ(c->TemporarySignout(), 0);
  EXPECT_EQ(c->state(), 2u);
  EXPECT_TRUE(c->IsValidRefreshToken());
  EXPECT_EQ(c->GetAccessTokenNB(nullptr, nullptr), kSignedOut);
  drainEvents();
  EXPECT_EQ(c->TemporarySignout2Signout(), 0);
  EXPECT_EQ(c->state(), 1u);
  EXPECT_TRUE(drainEvents().empty());
  EXPECT_FALSE(c->IsValidRefreshToken());
}

// No line printed on the way carries a token: start, queries, expiry,
// sign-out and malformed files print user and online ids only.
TEST_F(Contexts, NoTokenReachesALogLine) {
  writeSignedIn(kBound, kBoundAccount, "PlayerOne");
  // The second user gets a token file of 256 'T' bytes, so a print of any part of it would show a
  // run of eight Ts.
  script(kSecond, "", "token", "--token-bytes " + hex(std::string(256, 'T')) + " --expiry 1");
  testing::internal::CaptureStdout();
  UserContext* c = make(kBound);
  ASSERT_EQ(c->Init(), 0);
  UserContext* broken = make(kSecond);
  ASSERT_EQ(broken->Init(), 0);
  VykOzmAccessToken token = accessToken("access-secret", minutesFromNow(5));
  VykOzmIdToken id{};
  VykOzmFixedAccountInfo fixed{};
  c->userData().GetFixedAccountInfo(&fixed, false);
  VykOzmVariableAccountInfo variable{};
  c->userData().SetAccessToken(&token, &id, &fixed, &variable, nullptr);
  c->changeState(UserContext::SIGNED_IN_BG, 1);
  VykOzmSigninState state = 0;
  c->GetSigninState(&state);
  c->GetAccessTokenNB(&token, &id);
  c->Signout();
  std::fflush(stdout);
  const std::string out = testing::internal::GetCapturedStdout();
  // The online id must appear, which shows the capture caught the context's lines; then the
  // refresh string, the access token and the T bytes must not.
  EXPECT_NE(out.find("PlayerOne"), std::string::npos);
  for (const char* secret : {"refresh-PlayerOne", "access-secret", "TTTTTTTT"})
    EXPECT_EQ(out.find(secret), std::string::npos) << secret << " in\n" << out;
}

// Twenty users (16 registered, 4 guests) with cached tokens, tickets and
// account data, in the manager's own heap beside everything the manager
// makes at its start, leave room for a refresh in flight.
class TwentyUsers : public Contexts {
 protected:
  // The 16 registered slots have ids from 0x10000001 and account ids from 0x7000000000000001; the
  // four guests are made at the end without Init.
  std::vector<vyk::test::SlotUser> users() override {
    std::vector<vyk::test::SlotUser> list;
    for (int i = 0; i < 16; ++i)
      list.push_back({0x10000001 + i, 0x7000000000000001ULL + static_cast<uint64_t>(i), "U" + std::to_string(i)});
    return list;
  }
};

TEST_F(TwentyUsers, LeaveRoomForARefreshInFlight) {
  // The same stored files for every registered user (the account id in
  // them is not compared with the binding).
  writeSignedIn(0x10000001, 0x7000000000000001ULL, "PlayerOne-16chr");
  // The first user's .dat files are copied into each other home by a shell command; a nonzero
  // status stops the test.
  for (int i = 1; i < 16; ++i) {
    ASSERT_EQ(vyk::test::runCommand("mkdir -p '" + home(0x10000001 + i) + "' && cp '" + home(0x10000001) + "'*.dat '" +
                                    home(0x10000001 + i) + "'"),
              0);
  }
  // The manager makes its heap of the production size, and its objects.
  JaqCbMgr::DeleteInstance();
  // The fixture's heap is destroyed so vykOzmManagerJaqInit makes its own; managerBlocks, the live
  // count after that start, is the level the test must return to.
  ASSERT_EQ(_vykOzmManagerDestroyMemory(0), 0);
  testing::internal::CaptureStdout();
  ASSERT_EQ(vykOzmManagerJaqInit(), 0);
  std::fflush(stdout);
  testing::internal::GetCapturedStdout();
  const int32_t managerBlocks = _vykOzmManagerGetLiveCount(0);

  // The ticket's expiry is taken from a time 120 minutes ahead, later than the 60-minute access
  // tokens, so the cached ticket is not dropped as expired.
  vyk::test::ticket::TicketLayout layout;
  layout.expires = static_cast<int64_t>((minutesFromNow(120) - kVykRtcTick1970) / 1000);
  const std::vector<uint8_t> ticket = vyk::test::ticket::buildTicket(layout);
  for (int i = 0; i < 16; ++i) {
    UserContext* c = start(0x10000001 + i);
    ASSERT_EQ(c->state(), 9u);
    // A 255-character access token and 1536 bytes of id token fill the large fields, and each of
    // the 16 users ends in state 6.
    VykOzmAccessToken token = accessToken(std::string(255, 'a'), minutesFromNow(60));
    VykOzmIdToken id{};
    std::memset(id.token, 'i', 1536);
    VykOzmFixedAccountInfo fixed{};
    c->userData().GetFixedAccountInfo(&fixed, false);
    VykOzmVariableAccountInfo variable{};
    ASSERT_EQ(c->userData().SetAccessToken(&token, &id, &fixed, &variable, nullptr), 0);
    ASSERT_EQ(c->refreshTicket(static_cast<uint32_t>(ticket.size()), ticket.data()), 0);
    c->changeState(UserContext::SIGNED_IN_BG, 1);
  }
  for (int i = 0; i < 4; ++i) make(0x20000001 + i);  // guests: the user service loads none

  // A refresh in flight: its request and result, the server step's work
  // buffer, the token endpoint's request object and work buffers, and the
  // user-information request with its own.
  const int32_t request = vykOzmManagerCoreCreateRequest();
  ASSERT_GT(request, 0);
  auto* result = new (*_vykOzmManagerGetOzmMemAllocator(0)) VykOzmManagerCoreResultUpdateAccessToken();
  ASSERT_NE(result, nullptr);
  VykOzmAuthTokenConfig tokenConfig{*_vykOzmManagerGetOzmMemAllocator(0), -1, -1};
  VykOzmAuthTokenRequest* tokenRequest = nullptr;
  ASSERT_EQ(vykOzmAuthTokenCreateRequest(&tokenConfig, &tokenRequest), 0);
  VykOzmAuthCoreConfig coreConfig{*_vykOzmManagerGetOzmMemAllocator(0), -1, -1};
  VykOzmAuthCoreRequest* coreRequest = nullptr;
  const int32_t coreMade = vykOzmAuthCoreCreateRequest(&coreConfig, &coreRequest);
  // Either outcome is accepted; the core request is destroyed later only if it was made.
  ASSERT_TRUE(coreMade == 0 || coreMade == code(0x80550002)) << coreMade;
  std::vector<void*> buffers;
  // The nine buffers total 13824 bytes: 6144, four of 1024, three of 512 and one of 2048.
  for (size_t size : {size_t{6144}, size_t{1024}, size_t{1024}, size_t{512}, size_t{512}, size_t{1024},
                      size_t{1024}, size_t{512}, size_t{2048}}) {
    buffers.push_back(_vykOzmManagerDefaultMallocImpl(size));
    ASSERT_NE(buffers.back(), nullptr) << size;
  }
  // The statistics are read before the probe, since filling the heap would raise the peak.
  VykOzmHeapStat stat{};
  ASSERT_EQ(_vykOzmManagerGetMemoryStat(0, &stat), 0);
  // What is left: taken in 256-byte blocks until the heap refuses.
  size_t room = 0;
  std::vector<void*> probe;
  testing::internal::CaptureStdout();
  // Only whole 256-byte blocks are counted, so room is what this probe could take, not the heap's
  // exact free bytes.
  while (void* b = _vykOzmManagerDefaultMallocImpl(256)) {
    probe.push_back(b);
    room += 256;
  }
  std::fflush(stdout);
  testing::internal::GetCapturedStdout();
  for (void* b : probe) _vykOzmManagerDefaultFreeImpl(b);
  std::printf("manager heap with twenty users and a refresh in flight: %u bytes in use, peak %u, %zu left of %u\n",
              stat.inuseBytes, stat.maxSystemBytes, room, 0x2C000u);
  RecordProperty("heap_peak_bytes", static_cast<int>(stat.maxSystemBytes));
  // The peak must stay within 0x2C000 (180224) bytes, the size the fixture's heap is made with
  // below.
  EXPECT_LE(stat.maxSystemBytes, 0x2C000u);

  // Everything made for the refresh and every context is freed, so the live count must match the
  // count right after the manager's start.
  for (void* b : buffers) _vykOzmManagerDefaultFreeImpl(b);
  if (coreRequest != nullptr) vykOzmAuthCoreDestroyRequest(coreRequest);
  vykOzmAuthTokenDestroyRequest(tokenRequest);
  delete result;
  EXPECT_EQ(vykOzmManagerCoreDeleteRequest(request), 0);
  drainEvents();
  for (UserContext* c : contexts_) delete c;
  contexts_.clear();
  EXPECT_EQ(_vykOzmManagerGetLiveCount(0), managerBlocks);
  EXPECT_EQ(vykOzmManagerJaqTerm(), 0);
  // Back to the fixture's own heap for its checks.
  ASSERT_EQ(_vykOzmManagerCreateMemoryFromKernel(0, 0x2C000, "VykOzmManagerJaq"), 0);
  ASSERT_EQ(JaqCbMgr::GetInstance()->Init(), 0);
}

}  // namespace
