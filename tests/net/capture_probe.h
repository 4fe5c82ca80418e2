// Waiting until a packet capture really captures: tshark prints "Capturing
// on" before its filter is in place, so the first packets of a test could
// be missed.  Probe frames (from 192.0.2.9 to UDP port 9, see
// capture_probe.py) go out of a link until the capture shows one; the
// capture's filter must let "udp port 9" through.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "support/data_root.h"
#include "support/netns.h"

namespace vyk::test {

constexpr const char* kCaptureProbeSource = "192.0.2.9";

// Sends probes out of `link` in `ns` until `seen()` answers true; false
// when it never did within the time.
inline bool waitCaptureSeesProbe(const NetNs& ns, const std::string& link, const std::function<bool()>& seen,
                                 int seconds = 60) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    ns.run("python3 " + sourceDir() + "/tests/net/capture_probe.py " + link);
    for (int i = 0; i < 5; ++i) {
      if (seen()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  return false;
}

}  // namespace vyk::test
