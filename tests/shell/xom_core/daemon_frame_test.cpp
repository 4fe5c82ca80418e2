// The daemon's start-up frame: module timing and failure lines, the main
// loop's wait for the shutdown signal and the hand-over request.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/coproc_sim.h"
#include "shell/xom_core/daemon.h"
#include "shell/xom_core/power/power_control.h"
#include "support/data_root.h"

namespace {

// Splits on newlines; getline drops each '\n', so frame lines are compared without it, and a last
// line lacking a newline is still kept.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Init stubs: the test expects both a positive return (5) and a negative one (0x80020005) to be
// logged as failures, so only 0 passes.
int32_t okInit() { return 0; }
int32_t positiveInit() { return 5; }
int32_t failingInit() { return static_cast<int32_t>(0x80020005); }
// Sleeps 30 ms so that the "Slow" timing line must report at least 30 msec.
int32_t slowInit() {
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  return 0;
}
// The shutdown signal arriving during start-up stays pending until the loop.
int32_t signallingInit() {
  raise(SIGUSR2);
  return 0;
}
int32_t powerInit() { return PowerControl::Init(); }

// Counts the main loop's passes: each reads the uptime once.
std::atomic<int> gUptimeReads{0};
// The returned uptime does not matter; only the number of calls, read after runDaemon returns, is
// checked.
int64_t countingUptime() {
  ++gUptimeReads;
  return 0;
}

TEST(DaemonFrame, LogsEveryModuleAndHandsOverOnTheSignal) {
  vyk::test::TempRoot root;
  // Set only around this run and unset after the capture, so later tests in the process do not
  // inherit it.
  setenv("VYK_COPROC_BOOT_RETURNS", "1", 1);
  vyk::coproc::reset();

  // The rows run in this order; "NoInit" has no init function, and "Signal" raises SIGUSR2 last,
  // so the signal is already pending when the loop starts.
  const ModuleRecord table[] = {
      {"Power", powerInit, nullptr},   {"Ok", okInit, nullptr},
      {"Positive", positiveInit, nullptr}, {"Failing", failingInit, nullptr},
      {"Slow", slowInit, nullptr},     {"NoInit", nullptr, nullptr},
      {"Signal", signallingInit, nullptr},
  };
  // Capture starts before runDaemon so every frame line lands in `out`.
  testing::internal::CaptureStdout();
  // The counter is reset after the clock is installed, and the clock is cleared with nullptr right
  // after the run, so only the loop's reads are counted.
  PowerControl::SetUptimeClock(countingUptime);
  gUptimeReads = 0;
  const int rc = vyk::xomcore::runDaemon(table, sizeof table / sizeof table[0]);
  const int passes = gUptimeReads.load();
  PowerControl::SetUptimeClock(nullptr);
  const std::string out = testing::internal::GetCapturedStdout();
  unsetenv("VYK_COPROC_BOOT_RETURNS");

  EXPECT_EQ(rc, 0);
  // The pending signal ends the loop at its first wait, before any pass of
  // the loop's work (a wait that ran out first would have made one).
  EXPECT_EQ(passes, 0);

  std::vector<std::string> frame;
  for (const auto& l : lines(out))
    if (l.rfind("[VykXomCore]", 0) == 0) frame.push_back(l);
  ASSERT_GE(frame.size(), 11u) << out;
  EXPECT_EQ(frame[0], "[VykXomCore] jaq/release_branches/release_01.500 r45697 (build#229752)");
  // regex_match needs the whole line to match, so failure and banner lines are not taken for
  // timing lines.
  const std::regex timing(R"(\[VykXomCore\] (\w+) (\d+) msec)");
  std::vector<std::string> timed;
  for (const auto& l : frame) {
    std::smatch m;
    if (std::regex_match(l, m, timing)) {
      timed.push_back(m[1]);
      if (m[1] == "Slow") { EXPECT_GE(std::stoi(m[2]), 30); }
    }
  }
  // "NoInit" is absent: a row without an init function writes no timing line, while failing rows
  // still write one.
  EXPECT_EQ(timed, (std::vector<std::string>{"Power", "Ok", "Positive", "Failing", "Slow", "Signal"}));
  EXPECT_NE(out.find("[VykXomCore] *CRITICAL ERROR* Failed to initialize Positive (0x5)\n"), std::string::npos);
  EXPECT_NE(out.find("[VykXomCore] *CRITICAL ERROR* Failed to initialize Failing (0x80020005)\n"),
            std::string::npos);
  EXPECT_EQ(out.find("Failed to initialize Ok"), std::string::npos);
  const size_t completed = out.find("[VykXomCore] Completed initialization\n");
  const size_t shutdown = out.find("[VykXomCore] Start shutdown sequence\n");
  ASSERT_NE(completed, std::string::npos);
  ASSERT_NE(shutdown, std::string::npos);
  EXPECT_LT(completed, shutdown);

  // A run ended by the shutdown signal leaves a kind-1 record with cause 0x0 and no data.
  EXPECT_EQ(root.read("/coproc/boot_requests"), "kind=1 cause=0x0 size=0 data=\n");
}

// The real binary on a fresh data root: fourteen rows in table order, the
// signal, a cause-0 boot record and exit status 0.
TEST(DaemonFrame, BinaryRunsItsTableAndExitsOnUsr2) {
  vyk::test::TempRoot root;
  const std::string exe = vyk::test::binaryDir() + "/src/shell/xom_core/vykxomcore";
  // Fails early, naming the path, when the binary was not built.
  ASSERT_EQ(access(exe.c_str(), X_OK), 0) << exe;
  const std::string log = root.path() + "/daemon.log";

  // The child sends stdout to the log and reads stdin from /dev/null before exec; on any failure
  // it calls _exit(127), so it never goes on running the test body.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    FILE* f = freopen(log.c_str(), "w", stdout);
    if (f == nullptr) _exit(127);
    int devnull = open("/dev/null", 0);
    dup2(devnull, 0);
    // Leak checking of a process that ends by hand-over is not meaningful.
    setenv("ASAN_OPTIONS", "detect_leaks=0:halt_on_error=1", 1);
    execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }

  auto readLog = [&] {
    std::ifstream f(log);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  };
  std::string out;
  // Polls the log every 50 ms, up to 600 times (30 s), for the end of start-up.
  for (int i = 0; i < 600; ++i) {
    out = readLog();
    if (out.find("Completed initialization") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_NE(out.find("[VykXomCore] Completed initialization"), std::string::npos) << out;
  ASSERT_EQ(kill(pid, SIGUSR2), 0);
  int status = 0;
  // Gives the daemon 200 × 50 ms (10 s) to exit; on the last pass it is killed and reaped, so no
  // process is left behind before the test fails.
  for (int i = 0; i < 200; ++i) {
    if (waitpid(pid, &status, WNOHANG) == pid) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (i == 199) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      FAIL() << "daemon did not end after SIGUSR2\n" << readLog();
    }
  }
  // Rules out an end by a signal, where WEXITSTATUS would mean nothing.
  ASSERT_TRUE(WIFEXITED(status)) << readLog();
  EXPECT_EQ(WEXITSTATUS(status), 0);
  out = readLog();

  const std::regex timing(R"(\[VykXomCore\] (\w+) (\d+) msec)");
  std::vector<std::string> names;
  for (const auto& l : lines(out)) {
    std::smatch m;
    if (std::regex_match(l, m, timing)) names.push_back(m[1]);
  }
  // All fourteen rows of the binary's table, in order; each must print a timing line even when its
  // init fails.
  const std::vector<std::string> expected = {
      "KernelXomInit", "PowerControl", "VykXomCoreMain", "RTC",     "UserService",
      "Net",           "WyxCore",      "JSON",           "VURU",    "Updater",
      "AbstractStorage", "XomCoreMonitor", "DeviceDiscovery", "OzmPushReceive"};
  EXPECT_EQ(names, expected) << out;
  EXPECT_EQ(out.find("Failed to initialize KernelXomInit"), std::string::npos);
  EXPECT_NE(out.find("[VykXomCore] Start shutdown sequence"), std::string::npos);
  EXPECT_EQ(root.read("/coproc/boot_requests"), "kind=1 cause=0x0 size=0 data=\n");
}

}  // namespace
