// The push client's entry points and its notification dispatcher: the
// codes of every entry in and out of order, a refused initialisation step
// undone to nothing; which registered callbacks a notification reaches,
// with what sender and payload, for honest and malformed packets; the
// registrations' checks; callbacks that unregister or register during
// delivery; registrations from other threads while packets are delivered.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ctl_doubles.h"
#include "support/push_packet_texts.h"
#include "support/ozm_token_doubles.h"
#include "net/vyk_net.h"
#include "ozm/wyx_core/ozm_push/core/ozm_push_core.h"
#include "ozm/wyx_core/ozm_push/core/ozm_push_ctl.h"
#include "ozm/wyx_core/ozm_push/core/ozm_push_dispatcher.h"
#include "ozm/wyx_core/ozm_push/core/ozm_push_packet.h"
#include "ozm/wyx_core/ozm_push/push_core.h"
#include "ozm/wyx_core/ozm_push/push_notification.h"
#include "ozm/wyx_core/ozm_push/push_result.h"
#include "support/data_root.h"
#include "support/registry_fixture.h"

namespace vyk::ozm::push {
namespace {

// Codes the entry points answer: kNotInit, kAlready and kStarted for calls out of order, and
// kInvalid for refused arguments and ids.
constexpr int32_t kNotInit = static_cast<int32_t>(0x8055a002);
constexpr int32_t kAlready = static_cast<int32_t>(0x8055a001);
constexpr int32_t kStarted = static_cast<int32_t>(0x8055a008);
constexpr int32_t kInvalid = static_cast<int32_t>(0x8055a003);

// A JSON object of exactly `total` characters (at least 145): sixteen
// string members, each short enough for the parser's text limit.
std::string payloadOf(size_t total) {
  // 145 is the fixed part: 16 members written as "kNN":"" are 8 characters each (128), plus 15
  // commas and 2 braces. For total 16383, sum is 16238, which is 1014 remainder 14, so 14 members
  // get 1015 x's and 2 get 1014.
  const size_t sum = total - 145;
  std::string out = "{";
  for (size_t i = 0; i < 16; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "k%02zu", i);
    if (i != 0) out += ",";
    out += std::string("\"") + name + "\":\"" + std::string(sum / 16 + (i < sum % 16 ? 1 : 0), 'x') + "\"";
  }
  return out + "}";
}

IntrusivePtr<PushPacket> packetOf(const std::string& text) {
  // The packet is placed in the push allocator's memory, so it counts toward
  // vykOzmPushMemoryInUse. The EXPECT prints the text if Parse refuses it.
  IntrusivePtr<PushPacket> packet(new (*vykOzmPushMemoryGetAllocator()) PushPacket());
  EXPECT_EQ(PushPacket::Parse(packet.Get(), text.c_str(), static_cast<uint32_t>(text.size())), 0) << text;
  return packet;
}

// What the callbacks saw: "NAME to=ID from=ID|none data=TEXT|none len=N".
struct Calls {
  // Callbacks can run on the threads that deliver packets, so every access goes through the lock.
  std::mutex lock;
  std::vector<std::string> seen;
  void add(const std::string& line) {
    std::lock_guard<std::mutex> g(lock);
    seen.push_back(line);
  }
  // Swapping the list out leaves it empty, so each check sees only the calls made since the
  // previous take.
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> g(lock);
    std::vector<std::string> out;
    out.swap(seen);
    return out;
  }
};

// The arg given at registration; name labels the lines its callback records.
struct Entry {
  const char* name;
  Calls* calls;
};

// The line also records the data type. Payloads over 20 characters are shown as "long" so the
// long-payload cases compare short strings. A null sender or null data is recorded as none.
void record(const VykOzmPushAddress* to, const VykOzmPushAddress* from, const char* dataType, const char* data,
            size_t length, void* arg) {
  auto* e = static_cast<Entry*>(arg);
  std::string line = std::string(e->name) + " to=" + to->onlineId + " type=" + dataType;
  line += from == nullptr ? " from=none" : std::string(" from=") + from->onlineId;
  line += data == nullptr ? " data=none" : " data=" + (length > 20 ? std::string("long") : std::string(data, length));
  line += " len=" + std::to_string(length);
  e->calls->add(line);
}

class PushEntryTest : public ::testing::Test {
 protected:
  // The registry is loaded and the control double reset before the network starts, so every test
  // begins from the same settings and counters.
  void SetUp() override {
    vyk::test::loadDefaultRegistry();  // environment "prod"
    ctldouble::reset();
    ASSERT_EQ(vykNetInit(), 0);
  }
  // Tears down in reverse order of start-up. Each call may answer kNotInit when the test already
  // ended that part, and the result is ignored.
  void TearDown() override {
    vykOzmPushCoreStop();
    vykOzmPushServiceTerm();
    vykOzmPushCoreTerm();
  }
  // The core must be initialised before the service, and both before any registration is accepted.
  void up() {
    ASSERT_EQ(vykOzmPushCoreInit(), 0);
    ASSERT_EQ(vykOzmPushServiceInit(), 0);
  }
  // When no id pointer is given, the new id goes to a local and is dropped.
  int32_t reg(const char* type, int32_t flags, Entry* e, int32_t* id = nullptr) {
    int32_t ignored = 0;
    return vykOzmPushJaqRegisterNotificationPacketCallback(type, flags, record, e, id ? id : &ignored);
  }
  // Parses the text and hands the packet straight to the dispatcher singleton, with no connection
  // involved.
  static void deliver(const std::string& text) {
    Dispatcher::GetInstance()->onReceiveNotificationPacket(1, packetOf(text));
  }

  vyk::test::TempRoot root_;
  Calls calls_;
};

// Every entry's code out of order and in order; the life ends with the
// push heap gone and the entries back to not initialised.
TEST_F(PushEntryTest, EntriesAnswerTheirCodesInAndOutOfOrder) {
  Entry e{"A", &calls_};
  // Before the core is initialised, every entry point answers kNotInit, including the unregister
  // of an id never issued.
  EXPECT_EQ(vykOzmPushCoreTerm(), kNotInit);
  EXPECT_EQ(vykOzmPushCoreStart(), kNotInit);
  EXPECT_EQ(vykOzmPushCoreStop(), kNotInit);
  EXPECT_EQ(vykOzmPushServiceTerm(), kNotInit);
  EXPECT_EQ(reg("x", 1, &e), kNotInit);
  EXPECT_EQ(vykOzmPushJaqUnregisterNotificationPacketCallback(1), kNotInit);

  ASSERT_EQ(vykOzmPushCoreInit(), 0);
  EXPECT_EQ(vykOzmPushCoreInit(), kAlready);
  ASSERT_EQ(vykOzmPushServiceInit(), 0);
  int32_t id = 0;
  // The first registration leaves the list's sentinel: the level is taken after one.
  ASSERT_EQ(reg("warm", 1, &e, &id), 0);
  ASSERT_EQ(vykOzmPushJaqUnregisterNotificationPacketCallback(id), 0);
  // The heap level is measured after one registration and its removal, so memory the list keeps
  // for itself is not counted as a leak.
  const uint32_t heap = vykOzmPushMemoryInUse();
  ASSERT_EQ(reg("ozm:service:", 1, &e, &id), 0);
  EXPECT_NE(id, 0);
  EXPECT_EQ(vykOzmPushServiceInit(), kAlready);
  // Flags 1 match by prefix here: "ozm:service:x" begins with "ozm:service:". A single call shows
  // the second ServiceInit dropped nothing and added no duplicate.
  deliver(R"({"method":3001,"dataType":"ozm:service:x","to":{"accountId":1,"onlineId":"alice"}})");
  EXPECT_EQ(calls_.take().size(), 1u) << "the registration went with a second service start";

  ASSERT_EQ(vykOzmPushCoreStart(), 0);
  EXPECT_EQ(vykOzmPushCoreStart(), kStarted);
  EXPECT_EQ(vykOzmPushServiceInit(), kAlready);
  ASSERT_EQ(vykOzmPushCoreStop(), 0);
  // Stop answers 0 a second time as well, while a second Start answers kStarted.
  EXPECT_EQ(vykOzmPushCoreStop(), 0);
  EXPECT_EQ(vykOzmPushJaqUnregisterNotificationPacketCallback(id), 0);
  // An id is valid only once; unregistering it again answers kInvalid.
  EXPECT_EQ(vykOzmPushJaqUnregisterNotificationPacketCallback(id), kInvalid);
  ASSERT_EQ(reg("again", 2, &e, &id), 0);
  ASSERT_EQ(vykOzmPushJaqUnregisterNotificationPacketCallback(id), 0);
  EXPECT_EQ(vykOzmPushMemoryInUse(), heap) << "the push heap is not back at its level";
  ASSERT_EQ(vykOzmPushServiceTerm(), 0);
  // After ServiceTerm, registrations answer kNotInit again even though the core is still up.
  EXPECT_EQ(reg("x", 1, &e), kNotInit);
  EXPECT_EQ(vykOzmPushServiceTerm(), kNotInit);
  ASSERT_EQ(vykOzmPushCoreTerm(), 0);
  EXPECT_EQ(vykOzmPushMemoryInUse(), 0u);
  EXPECT_EQ(vykOzmPushCoreTerm(), kNotInit);
  // The control double counts exactly one unregistration for each of the two callbacks over the
  // whole life.
  EXPECT_EQ(ctldouble::state().netUnregistered, 1);
  EXPECT_EQ(ctldouble::state().userRemoved, 1);
}

// A refused step leaves nothing: the core is not initialised (its term
// says so), the heap is gone, and a later start succeeds.
TEST_F(PushEntryTest, ARefusedInitialisationStepUndoesTheStepsDone) {
  struct Case {
    const char* name;
    // Points at a field of the control double; the negative value written there is returned by the
    // registration, as the double's code shows.
    int32_t* answer;  // a neighbour's registration to refuse
    bool fillPools;
  };
  const Case cases[] = {
      {"network pools all taken", nullptr, true},
      {"connection control refuses the callback", &ctldouble::state().netRegisterAnswer, false},
      {"the manager refuses the callback", &ctldouble::state().userRegisterAnswer, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ctldouble::reset();
    std::vector<int32_t> pools;
    if (c.fillPools) {
      // Creates pools until vykNetPoolCreate returns a negative id, so core init cannot get one.
      for (int32_t id; (id = vykNetPoolCreate("filler", 4096, 0)) >= 0;) pools.push_back(id);
    }
    if (c.answer != nullptr) *c.answer = static_cast<int32_t>(0x80550002);
    EXPECT_LT(vykOzmPushCoreInit(), 0);
    // kNotInit from CoreTerm shows the failed init left the core recorded as not initialised.
    EXPECT_EQ(vykOzmPushCoreTerm(), kNotInit) << "the progress word is not 0";
    EXPECT_EQ(vykOzmPushMemoryInUse(), 0u) << "the push heap stayed";
    EXPECT_EQ(vykOzmPushServiceInit(), kNotInit);
    EXPECT_EQ(ctldouble::state().netCallback, nullptr) << "the network callback stayed";
    EXPECT_EQ(ctldouble::state().userCallback, nullptr) << "the user-state callback stayed";
    // Freeing the pools and resetting the double, then a full init and term, shows the failed
    // attempt left nothing that blocks the next one.
    for (int32_t id : pools) vykNetPoolDestroy(id);
    ctldouble::reset();
    ASSERT_EQ(vykOzmPushCoreInit(), 0);
    ASSERT_EQ(vykOzmPushCoreTerm(), 0);
  }
}

// Which entries a notification reaches, with which sender and payload.
// Entries: P prefix "ozm:service:remoteDownload:", X exact
// "ozm:service:wakeup:Sarlink", E exact "", Q prefix-and-exact
// "ozm:service:remoteDownload:new".
TEST_F(PushEntryTest, NotificationsReachTheMatchingEntriesInOrder) {
  up();
  Entry p{"P", &calls_}, x{"X", &calls_}, e{"E", &calls_}, q{"Q", &calls_};
  // Flags 3 on Q set both the prefix and exact bits.
  ASSERT_EQ(reg("ozm:service:remoteDownload:", kVykOzmPushMatchPrefix, &p), 0);
  ASSERT_EQ(reg("ozm:service:wakeup:Sarlink", kVykOzmPushMatchExact, &x), 0);
  ASSERT_EQ(reg("", kVykOzmPushMatchExact, &e), 0);
  ASSERT_EQ(reg("ozm:service:remoteDownload:new", 3, &q), 0);
  const std::string to = R"("to":{"accountId":7,"onlineId":"alice","platform":"QZ7"})";
  const std::string from = R"("from":{"accountId":9,"onlineId":"bob","platform":"QZ7"})";
  // Builds a method 3001 notification to alice with the given data type; rest is inserted after
  // the "to" member.
  auto note = [&](const std::string& type, const std::string& rest) {
    return R"({"method":3001,"dataType":")" + type + R"(",)" + to + rest + "}";
  };
  struct Case {
    const char* name;
    std::string packet;
    std::vector<std::string> expected;
  };
  const std::string rd = "ozm:service:remoteDownload:";
  // P is called before Q, matching registration order. len=7 is the size of {"a":1}. A sender with
  // account id 0 counts as no sender. A 16384-character payload, a 17-character online id, an
  // ozmComId in the recipient, and a 65-character data type (27 + 38 y's) all lead to no call at
  // all.
  const Case cases[] = {
      {"prefix and prefix-exact both match, in order", note(rd + "new", "," + from + R"(,"body":{"data":{"a":1}})"),
       {"P to=alice type=" + rd + "new from=bob data={\"a\":1} len=7",
        "Q to=alice type=" + rd + "new from=bob data={\"a\":1} len=7"}},
      {"prefix only", note(rd + "cancel", ""), {"P to=alice type=" + rd + "cancel from=none data=none len=0"}},
      {"exact", note("ozm:service:wakeup:Sarlink", ""),
       {"X to=alice type=ozm:service:wakeup:Sarlink from=none data=none len=0"}},
      {"longer than the exact entry", note("ozm:service:wakeup:SarlinkX", ""), {}},
      {"empty data type meets the empty exact entry", note("", ""), {"E to=alice type= from=none data=none len=0"}},
      {"sender with account id 0 is no sender",
       note(rd + "x", R"(,"from":{"accountId":0,"onlineId":"bob"})"),
       {"P to=alice type=" + rd + "x from=none data=none len=0"}},
      {"body without data", note(rd + "x", R"(,"body":{"other":1})"),
       {"P to=alice type=" + rd + "x from=none data=none len=0"}},
      {"payload of 16383 characters", note(rd + "x", R"(,"body":{"data":)" + payloadOf(16383) + "}"),
       {"P to=alice type=" + rd + "x from=none data=long len=16383"}},
      {"payload of 16384 characters", note(rd + "x", R"(,"body":{"data":)" + payloadOf(16384) + "}"), {}},
      {"payload of 16383 characters in many small members",
       note(rd + "x", R"(,"body":{"data":)" + vyk::test::pushtext::smallMembersOf(16383) + "}"),
       {"P to=alice type=" + rd + "x from=none data=long len=16383"}},
      {"recipient online id of 17 characters",
       R"({"method":3001,"dataType":")" + rd + R"(x","to":{"accountId":7,"onlineId":"alice6789012345XY"}})", {}},
      {"sender online id of 17 characters", note(rd + "x", R"(,"from":{"accountId":9,"onlineId":"bob456789012345XY"})"), {}},
      {"addressed to an application", note(rd + "x", "").replace(note(rd + "x", "").find(R"("platform")"), 0,
                                                                 R"("ozmComId":"ABCD12345_00",)"),
       {}},
      {"an unreadable application id", note(rd + "x", "").replace(note(rd + "x", "").find(R"("platform")"), 0,
                                                                  R"("ozmComId":"junk",)"),
       {}},
      {"no recipient", R"({"method":3001,"dataType":")" + rd + R"(x"})", {}},
      {"recipient of the wrong type", R"({"method":3001,"dataType":")" + rd + R"(x","to":"alice"})", {}},
      {"sender of the wrong type", note(rd + "x", R"(,"from":"bob")"), {}},
      {"no data type", R"({"method":3001,)" + to + "}", {}},
      {"data type of 65 characters", note(rd + std::string(65 - rd.size(), 'y'), ""), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    deliver(c.packet);
    // The list is compared as a whole, so an extra call or a changed order fails the case.
    EXPECT_EQ(calls_.take(), c.expected);
  }
}

TEST_F(PushEntryTest, RegistrationsCheckFlagsAndLengthAndIdsAreNeverZeroOrReused) {
  up();
  Entry e{"E", &calls_};
  struct Case {
    const char* name;
    std::string type;
    int32_t flags;
    int32_t answer;
  };
  // Flags 1 and 2 are match bits: 4 alone is refused, while 0x102 has bit 2 and is accepted. The
  // data type may be up to 64 characters.
  const Case cases[] = {
      {"no match bit", "a", 0, kInvalid},   {"only an unknown bit", "a", 4, kInvalid},
      {"64 characters", std::string(64, 'a'), 1, 0}, {"65 characters", std::string(65, 'a'), 1, kInvalid},
      {"extra bits kept with a match bit", "a", 0x102, 0},
  };
  std::vector<int32_t> ids;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // -5 can never be a valid id, so a failing call that writes the id is caught.
    int32_t id = -5;
    EXPECT_EQ(vykOzmPushJaqRegisterNotificationPacketCallback(c.type.c_str(), c.flags, record, &e, &id), c.answer);
    if (c.answer == 0) {
      EXPECT_GT(id, 0);
      // Ids must stay distinct even after earlier entries are removed, which is checked against
      // every id issued in this test.
      for (int32_t old : ids) EXPECT_NE(id, old);
      ids.push_back(id);
    } else {
      EXPECT_EQ(id, -5) << "the id was written on a failure";
    }
  }
  // An id of the other kinds' lists is not a notification entry's.
  int32_t commId = 0;
  // A service communication entry with a null callback and arg is accepted. Its id is refused by
  // the notification and query unregister calls and accepted only by its own kind's.
  ASSERT_EQ(Dispatcher::GetInstance()->RegisterServiceCommunicationPacketCallback(nullptr, nullptr, &commId), 0);
  EXPECT_EQ(vykOzmPushJaqUnregisterNotificationPacketCallback(commId), kInvalid);
  EXPECT_EQ(Dispatcher::GetInstance()->UnregisterServiceQueryRequestPacketCallback(commId), kInvalid);
  EXPECT_EQ(Dispatcher::GetInstance()->UnregisterServiceCommunicationPacketCallback(commId), 0);
  // An id that was never issued answers kInvalid.
  EXPECT_EQ(vykOzmPushJaqUnregisterNotificationPacketCallback(12345678), kInvalid);
  for (int32_t id : ids) EXPECT_EQ(vykOzmPushJaqUnregisterNotificationPacketCallback(id), 0);
}

// A callback removing its own entry ends the walk without touching it
// again; one registering a new entry does not reach it with the packet in
// hand, but the next packet does.
struct Mutating {
  Calls* calls;
  // Filled in by the registration call through &adder.ownId or &remover.ownId.
  int32_t ownId = 0;
  bool removeSelf = false;
  bool addOne = false;
  Entry added{"N", nullptr};
  // Records "remover" or "adder" before it changes the list. addOne is cleared after the first
  // add, so later deliveries add nothing.
  static void call(const VykOzmPushAddress*, const VykOzmPushAddress*, const char*, const char*, size_t, void* arg) {
    auto* m = static_cast<Mutating*>(arg);
    m->calls->add(m->removeSelf ? "remover" : "adder");
    if (m->removeSelf) {
      EXPECT_EQ(vykOzmPushJaqUnregisterNotificationPacketCallback(m->ownId), 0);
    }
    if (m->addOne) {
      int32_t id = 0;
      // Set when the entry is added, so N's calls go to the same Calls as the entry that added it.
      m->added.calls = m->calls;
      EXPECT_EQ(vykOzmPushJaqRegisterNotificationPacketCallback("", 1, record, &m->added, &id), 0);
      m->addOne = false;
    }
  }
};

TEST_F(PushEntryTest, CallbacksThatUnregisterOrRegisterDuringDelivery) {
  up();
  Mutating adder{&calls_};
  adder.addOne = true;
  Mutating remover{&calls_};
  remover.removeSelf = true;
  Entry after{"after", &calls_};
  const std::string packet = R"({"method":3001,"dataType":"t","to":{"accountId":1,"onlineId":"alice"}})";
  ASSERT_EQ(vykOzmPushJaqRegisterNotificationPacketCallback("", 1, Mutating::call, &adder, &adder.ownId), 0);
  deliver(packet);
  // N was added during this walk and is not called with the packet in hand.
  EXPECT_EQ(calls_.take(), (std::vector<std::string>{"adder"}));
  deliver(packet);
  // On the next packet, N is called after the adder, its place in registration order.
  EXPECT_EQ(calls_.take(),
            (std::vector<std::string>{"adder", "N to=alice type=t from=none data=none len=0"}));

  ASSERT_EQ(vykOzmPushJaqRegisterNotificationPacketCallback("", 1, Mutating::call, &remover, &remover.ownId), 0);
  ASSERT_EQ(reg("", 1, &after), 0);
  deliver(packet);
  const std::vector<std::string> seen = calls_.take();
  // Walk order is adder, N, then remover; "after" is registered last and is never reached.
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen.back(), "remover") << "the walk went on past a removal";
  deliver(packet);
  const std::vector<std::string> next = calls_.take();
  // The remover is gone from the list, and "after" is now reached at the end of the walk.
  EXPECT_EQ(std::count(next.begin(), next.end(), "remover"), 0) << "a removed entry was called";
  EXPECT_EQ(next.back(), "after to=alice type=t from=none data=none len=0");
}

// A thousand notifications while three threads register and unregister:
// each delivery reaches the standing entry once; nothing is lost, no
// registration fails, and the heap is back at its level afterwards.
TEST_F(PushEntryTest, RegistrationsFromOtherThreadsDuringABurstOfNotifications) {
  up();
  std::atomic<int> hits{0};
  // A lambda with no capture converts to the plain function pointer the registration takes.
  auto count = [](const VykOzmPushAddress*, const VykOzmPushAddress*, const char*, const char*, size_t, void* arg) {
    ++*static_cast<std::atomic<int>*>(arg);
  };
  int32_t standing = 0;
  ASSERT_EQ(vykOzmPushJaqRegisterNotificationPacketCallback("ozm:service:remoteDownload:", 1, count, &hits, &standing),
            0);
  // Measured after the standing entry, so the other threads' matched register and unregister pairs
  // must leave the heap at this level.
  const uint32_t heap = vykOzmPushMemoryInUse();
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    // Each thread keeps adding and removing an "other:" entry; remoteDownload packets never match
    // it, so its own counter stays untouched.
    threads.emplace_back([&] {
      std::atomic<int> mine{0};
      while (!done.load()) {
        int32_t id = 0;
        if (vykOzmPushJaqRegisterNotificationPacketCallback("other:", 1, count, &mine, &id) != 0 ||
            vykOzmPushJaqUnregisterNotificationPacketCallback(id) != 0) {
          ++failures;
        }
      }
    });
  }
  for (int i = 0; i < 1000; ++i) {
    deliver(R"({"method":3001,"dataType":"ozm:service:remoteDownload:new","to":{"accountId":1,"onlineId":"alice"},)"
            R"("body":{"data":{"n":)" + std::to_string(i) + "}}}");
  }
  done = true;
  for (std::thread& t : threads) t.join();
  // Exactly 1000 means each delivery reached the standing entry once, neither missed nor doubled
  // by the concurrent changes.
  EXPECT_EQ(hits.load(), 1000);
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(vykOzmPushMemoryInUse(), heap);
  EXPECT_EQ(vykOzmPushJaqUnregisterNotificationPacketCallback(standing), 0);
}

// Query results reach the given callback, with the error in the result
// when there is no usable packet.
struct QueryResult {
  // Starting values no call would give, so a field the callback never set shows up in the
  // comparison.
  int32_t result = 1, errorSource = -9, returnCode = -9;
  bool hadTo = false;
  static void call(int, VykOzmPushAddress* to, VykOzmPushAddress*, VykOzmPushAddressOzmId*, VykOzmCommunicationId*,
                   VykOzmPushQueryType, int result, VykOzmPushErrorSource source, int returnCode,
                   VykOzmPushDataType*, char*, unsigned int, void* arg) {
    auto* r = static_cast<QueryResult*>(arg);
    r->result = result;
    r->errorSource = source;
    r->returnCode = returnCode;
    r->hadTo = to != nullptr;
  }
};

TEST_F(PushEntryTest, QueryResultsCarryTheErrorWhenThePacketIsMissingOrUnusable) {
  up();
  const std::string reply =
      R"({"method":2001,"query":"result","dataType":"d","to":{"accountId":1,"onlineId":"alice"},)"
      R"("from":{"accountId":2,"onlineId":"bob","opt":"abcd","platform":"QZ7"}})";
  struct Case {
    const char* name;
    int32_t given;
    std::string packet;  // empty: none
    int32_t result, errorSource, returnCode;
    bool hadTo;
  };
  // With no packet, a given result of 0 becomes 0x8055a000 and a failure code is passed on
  // unchanged. A reply without a sender gives 0x8055a007 and a null recipient. When the reply has
  // no source or code, errorSource is 0 and returnCode is -1.
  const Case cases[] = {
      {"no packet, result 0", 0, "", static_cast<int32_t>(0x8055a000), 0, -1, false},
      {"no packet, a failure", static_cast<int32_t>(0x8055a012), "", static_cast<int32_t>(0x8055a012), 0, -1, false},
      {"a reply without source and code", 0, reply, 0, 0, -1, true},
      {"a reply without a sender", 0, R"({"method":2001,"query":"result","dataType":"d","to":{"accountId":1,"onlineId":"a"}})",
       static_cast<int32_t>(0x8055a007), 0, -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QueryResult r;
    IntrusivePtr<PushPacket> packet;
    // Leaves the IntrusivePtr empty for the no-packet cases.
    if (!c.packet.empty()) packet = packetOf(c.packet);
    Dispatcher::GetInstance()->onReceiveQueryResponsePacket(5, QueryResult::call, &r, c.given, packet);
    EXPECT_EQ(r.result, c.result);
    EXPECT_EQ(r.errorSource, c.errorSource);
    EXPECT_EQ(r.returnCode, c.returnCode);
    EXPECT_EQ(r.hadTo, c.hadTo);
  }
}

}  // namespace
}  // namespace vyk::ozm::push
