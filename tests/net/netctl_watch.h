// Records connection control's transitions and the listener's events for
// the connection tests, and waits for a given transition.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "net/vyk_netctl.h"

namespace netctltest {

using Clock = std::chrono::steady_clock;

struct Transition {
  int32_t prev, next, event, error;
  Clock::time_point at;
};

struct Watch {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<Transition> seen;
  std::vector<VykNetCtlXomCallbackEvent> heard;

  static void callback(int32_t prev, int32_t next, int32_t event, int32_t error, int32_t, void* arg) {
    auto* self = static_cast<Watch*>(arg);
    std::lock_guard<std::mutex> hold(self->lock);
    self->seen.push_back({prev, next, event, error, Clock::now()});
    self->changed.notify_all();
  }
  static void listener(VykNetCtlXomCallbackEvent event, void* arg) {
    auto* self = static_cast<Watch*>(arg);
    std::lock_guard<std::mutex> hold(self->lock);
    self->heard.push_back(event);
    self->changed.notify_all();
  }
  // Waits until the listener has heard an event of `type`: the listener
  // slot is called after the test's own callback, so a transition seen by
  // waitFor may not have reached it yet.
  bool waitHeard(int32_t type, int seconds = 20) {
    std::unique_lock<std::mutex> hold(lock);
    return changed.wait_for(hold, std::chrono::seconds(seconds), [&] {
      for (const auto& e : heard)
        if (e.eventType == type) return true;
      return false;
    });
  }
  // Waits for a transition into `state` with `event` after index `from`;
  // answers its index or -1.
  int waitFor(int32_t state, int32_t event, size_t from = 0, int seconds = 20) {
    std::unique_lock<std::mutex> hold(lock);
    int found = -1;
    changed.wait_for(hold, std::chrono::seconds(seconds), [&] {
      for (size_t i = from; i < seen.size(); ++i) {
        if (seen[i].next == state && seen[i].event == event) {
          found = static_cast<int>(i);
          return true;
        }
      }
      return false;
    });
    return found;
  }
  std::vector<Transition> transitions() {
    std::lock_guard<std::mutex> hold(lock);
    return seen;
  }
  // "prev>next/event(error)" for each transition, for failure messages.
  std::string describe() {
    std::lock_guard<std::mutex> hold(lock);
    std::string out;
    char one[64];
    for (const auto& t : seen) {
      std::snprintf(one, sizeof one, " %d>%d/%d(0x%x)", t.prev, t.next, t.event, static_cast<unsigned>(t.error));
      out += one;
    }
    return out;
  }
  size_t heardCount() {
    std::lock_guard<std::mutex> hold(lock);
    return heard.size();
  }
  std::vector<VykNetCtlXomCallbackEvent> events() {
    std::lock_guard<std::mutex> hold(lock);
    return heard;
  }
};

}  // namespace netctltest
