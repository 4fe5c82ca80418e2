// The push controller over real sessions: the session's stand-ins of
// session_peer_fixture.h, the controller's neighbours as the doubles of
// ctl_doubles.h (include this header in exactly one source file of a test
// executable), the instance with the dispatcher, and the retry timer's
// clock in the test's hands once a test freezes it.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "ctl_doubles.h"
#include "ozm/wyx_core/ozm_push/core/ozm_push_ctl.h"
#include "ozm/wyx_core/ozm_push/core/ozm_push_dispatcher.h"
#include "ozm/wyx_core/ozm_push/push_notification.h"
#include "session_peer_fixture.h"

namespace vyk::test::pushnet {

using vyk::ozm::push::Ctl;
using vyk::ozm::push::Dispatcher;

constexpr uint64_t kSec = 1000000;

inline std::string answer(int method, int32_t tranNumber, int returnCode) {
  return R"({"method":)" + std::to_string(method) + R"(,"tranId":")" + tran(tranNumber) +
         R"(","returnCode":)" + std::to_string(returnCode) + "}";
}

// The session events the controller passes on, into the fixture's log.
struct CtlEvents : Ctl::EventHandler {
  explicit CtlEvents(Recorder* rec) : rec(rec) {}
  Recorder* rec;
  void onSessionEvent(int, vyk::ozm::push::Session::Event event) override {
    rec->note("event " + std::to_string(event));
  }
  void onReceiveNotificationPacket(int, IntrusivePtr<PushPacket>) override {}
  void onReceiveCommunicationPacket(int, IntrusivePtr<PushPacket>) override {}
  void onReceiveQueryRequestPacket(int, IntrusivePtr<PushPacket>) override {}
  void onReceiveQueryResponsePacket(int, QueryCallback, void*, int, IntrusivePtr<PushPacket>) override {}
};

// Results of presence requests, by online id.
struct PresenceResults {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::pair<std::string, int32_t>> seen;
  static void call(const VykOzmOnlineId* id, int32_t, int32_t code, void* arg) {
    auto* self = static_cast<PresenceResults*>(arg);
    std::lock_guard<std::mutex> g(self->lock);
    self->seen.emplace_back(id->data, code);
    self->changed.notify_all();
  }
  // Bounded only to catch a hang.
  bool wait(size_t n) {
    std::unique_lock<std::mutex> g(lock);
    return changed.wait_for(g, std::chrono::seconds(60), [&] { return seen.size() >= n; });
  }
  std::vector<std::pair<std::string, int32_t>> take() {
    std::lock_guard<std::mutex> g(lock);
    std::vector<std::pair<std::string, int32_t>> out;
    out.swap(seen);
    return out;
  }
};

// Remote-download notifications the dispatcher delivered, each as
// "TO DATATYPE DATA".
struct Delivered {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::string> seen;
  static void call(const VykOzmPushAddress* to, const VykOzmPushAddress*, const char* type, const char* data,
                   size_t length, void* arg) {
    auto* self = static_cast<Delivered*>(arg);
    std::lock_guard<std::mutex> g(self->lock);
    self->seen.push_back(std::string(to->onlineId) + " " + type + " " +
                         (data != nullptr ? std::string(data, length) : "none"));
    self->changed.notify_all();
  }
  // Registers for every remote-download data type; the code of the call.
  int32_t listen(int32_t* id) {
    return vykOzmPushJaqRegisterNotificationPacketCallback("ozm:service:remoteDownload:", kVykOzmPushMatchPrefix,
                                                           &Delivered::call, this, id);
  }
  // Bounded only to catch a hang.
  bool wait(size_t n) {
    std::unique_lock<std::mutex> g(lock);
    return changed.wait_for(g, std::chrono::seconds(60), [&] { return seen.size() >= n; });
  }
};

class CtlPeerTest : public SessionPeerTest {
 protected:
  void SetUp() override {
    ctldouble::reset();
    ctldouble::frozenClock() = 0;
    if (freezeClock_) {
      uint64_t now = 0;
      vykOzmGetSystemClockUsec(&now);
      ctldouble::frozenClock() = now;
    }
    SessionPeerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_EQ(Ctl::InitInstance(), 0);
    ASSERT_EQ(Dispatcher::InitInstance(), 0);
    ASSERT_EQ(Ctl::GetInstance()->RegisterHandler(&events_), 0);
  }
  void TearDown() override {
    if (Ctl::GetInstance() != nullptr) {
      printedBy([] { Ctl::GetInstance()->Stop(); });
      Dispatcher::DestroyInstance();
      Ctl::DestroyInstance();
    }
    SessionPeerTest::TearDown();
    ctldouble::frozenClock() = 0;
  }

  static Ctl* ctl() { return Ctl::GetInstance(); }
  static void ipObtained() {
    ctldouble::state().netCallback(VYK_NET_CTL_STATE_IPOBTAINING, VYK_NET_CTL_STATE_IPOBTAINED,
                                   VYK_NET_CTL_EVENT_IP_OBTAINED, 0, 0, ctldouble::state().netArg);
  }
  static void userChanged(int32_t activeState = 3) {
    const VykOzmOnlineId id = alice().Get();
    ctldouble::state().userCallback(&id, activeState, ctldouble::state().userArg);
  }
  // Every command posted before it has been handled once its result is in:
  // a presence request for nobody known ends at once on the controller's
  // thread.
  void barrier() {
    PresenceResults results;
    int32_t id = 0;
    OzmOnlineId nobody;
    ASSERT_EQ(nobody.SetOzmOnlineIdStr("nobody"), 0);
    ASSERT_EQ(ctl()->SetPresenceOnline(nobody, &PresenceResults::call, &results, &id), 0);
    ASSERT_TRUE(results.wait(1));
  }
  // The session's handlers hear of an event before it is queued for the
  // controller: rounds of the barrier until the timer is armed.
  void barrierUntilArmed() {
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);  // only catches a hang
    while (armed().empty() && std::chrono::steady_clock::now() < bound) barrier();
  }
  // The delays of the timers armed on the push client's timer thread.
  static std::vector<uint64_t> armed() {
    VykOzmCalloutContext* context = vyk::ozm::push::GetCalloutContext()->Context();
    std::vector<uint64_t> out;
    vykOzmMutexLock(&context->mutex);
    for (VykOzmCalloutTimer* t = context->head; t != nullptr; t = t->next) {
      out.push_back(t->expiry - ctldouble::frozenClock().load());
    }
    vykOzmMutexUnlock(&context->mutex);
    return out;
  }
  // Moves the frozen clock on and wakes the timer thread.
  static void advance(uint64_t usec) {
    struct Poke : vyk::ozm::Callout::Handler {
      void onCallout() override {}
    };
    ctldouble::frozenClock() += usec;
    Poke handler;
    vyk::ozm::Callout poke(vyk::ozm::push::GetCalloutContext());
    ASSERT_EQ(poke.Start(0, &handler), 0);
    poke.Stop();
  }
  // On the frozen clock: the wait armed is `usec`: nothing happens a
  // microsecond before its end, and the next attempt (an address look-up)
  // comes at its end.
  void expectWait(uint64_t usec, const char* what) {
    SCOPED_TRACE(what);
    barrier();  // whatever the controller was doing when the test got here is done
    barrierUntilArmed();
    ASSERT_EQ(armed(), std::vector<uint64_t>{usec});
    const int before = ctldouble::lookups();
    advance(usec - 1);
    barrier();
    EXPECT_EQ(ctldouble::lookups(), before) << "the timer fired early";
    advance(1);
    const bool attempted = ctldouble::waitLookups(before + 1);
    std::string timers;
    for (uint64_t t : armed()) timers += std::to_string(t) + " ";
    ASSERT_TRUE(attempted) << "no attempt at the end of the wait; state " << ctl()->GetState() << ", timers "
                           << timers;
  }
  // Waits for the n-th drop the controller was told of.
  void waitDrops(size_t n) { ASSERT_TRUE(rec_.waitCount("event 3", n)) << "the session did not end"; }

  bool freezeClock_ = false;
  CtlEvents events_{&rec_};
};

}  // namespace vyk::test::pushnet
