// Power control under test: the simulated co-processor (boot requests
// return), a registry written per case and an uptime clock set by the test.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/coproc_sim.h"
#include "platform/data_root.h"
#include "shell/xom_core/power/power_control.h"
#include "support/registry_fixture.h"

namespace powertest {

inline int64_t gNow = 0;
inline int64_t testUptime() { return gNow; }

// Registry text of integer keys: {key, value} pairs.
inline std::string registryOf(const std::vector<std::pair<uint32_t, int32_t>>& keys) {
  std::ostringstream d;
  d << "version 0x00090000\n";
  for (const auto& [key, value] : keys) d << std::hex << "0x" << key << std::dec << " int " << value << "\n";
  return d.str();
}

inline std::vector<std::string> bootRequests() {
  std::ifstream f(vyk::platform::hostPath("/coproc/boot_requests"));
  std::vector<std::string> out;
  for (std::string l; std::getline(f, l);) out.push_back(l);
  return out;
}

inline void clearBootRequests() { std::remove(vyk::platform::hostPath("/coproc/boot_requests").c_str()); }

inline size_t countOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

inline size_t callsStartingWith(const std::string& prefix) {
  size_t n = 0;
  for (const auto& c : vyk::coproc::calls()) n += c.rfind(prefix, 0) == 0;
  return n;
}

class PowerControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("VYK_COPROC_BOOT_RETURNS", "1", 1);
    vyk::coproc::reset();
    vyk::coproc::ensureDeviceNodes();
    vyk::test::loadRegistry(registryOf({}));
    PowerControl::SetUptimeClock(testUptime);
    PowerControl::Init();
    vyk::coproc::clearCalls();
    clearBootRequests();
    // The periodic timers keep their state across tests: each test starts
    // well after the last one's times.
    gNow += 100000;
  }
  void TearDown() override { PowerControl::SetUptimeClock(nullptr); }

  // One update at `now`, its standard output.
  static std::string updateAt(int64_t now) {
    gNow = now;
    ::testing::internal::CaptureStdout();
    PowerControl::Update();
    return ::testing::internal::GetCapturedStdout();
  }
};

}  // namespace powertest
