// Waiting for something a test can see (a peer's listening socket, a ready
// line, a log line, a counter).  The bound only ends a test that would
// hang: a machine busy with a full build beside the suite still meets it,
// where a bound of a few seconds fails.
#pragma once

#include <chrono>
#include <thread>

namespace vyk::test {

inline constexpr std::chrono::seconds kWaitBound{60};

// Polls `done` until it holds or the bound has passed; its last answer.
template <typename Done>
bool waitUntil(Done&& done, std::chrono::milliseconds bound = kWaitBound) {
  const auto end = std::chrono::steady_clock::now() + bound;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= end) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace vyk::test
