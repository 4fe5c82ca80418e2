// The daemon binary on a fresh data root with a plain registry: the rows of
// this build, the hard-disk hold of start-up, the monitor console on its
// standard streams, the standby test ending the process, and an idle input
// thread when standard input is gone.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "common_lib/vuru/core/task/ese_heap.h"
#include "common_lib/vuru/core/task/ese_param_base.h"
#include "common_lib/vuru/core/task/ese_param_extraction.h"
#include "common_lib/vuru/core/task/ese_param_transaction.h"
#include "daemon_process.h"
#include "platform/vyk_registry.h"
#include "support/data_root.h"
#include "support/registry_fixture.h"

namespace {

using daemontest::DaemonProcess;
using daemontest::Stdin;

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

constexpr int32_t kStoredTask = 0x12;

// A download task stored as running, as a daemon that stopped mid-run
// leaves it; the record store needs the engine heap for the moment.
void storeRunningTask(const vyk::test::TempRoot& root, int32_t taskId) {
  root.mkdirs("/user/vuru/task");
  ASSERT_EQ(ese::EseHeap::init(ese::kEseHeapSize, ese::kEseHeapName), 0);
  ASSERT_EQ(ese::EseParamBase::init(false), 0);
  {
    ese::EseParamTransaction writer(taskId);
    ASSERT_EQ(writer.open(), 0);
    for (auto [key, value] : {std::pair{100, 1}, {107, 6}, {101, 2}, {120, 0}, {102, 0}, {104, 0}, {109, 2}})
      ASSERT_EQ(writer.set(key, static_cast<int32_t>(value)), 0);
    const std::string contentId = "AB1234-ABCD12345_00-0123456789ABCDEF";
    ASSERT_EQ(writer.set(116, contentId.data(), static_cast<uint32_t>(contentId.size())), 0);
    ASSERT_EQ(writer.set(124, "ABCD12345", 9), 0);
    ASSERT_EQ(writer.commit(), 0);
  }
  ese::EseParamBase::term();
  ese::EseHeap::term();
}

int32_t storedState(int32_t taskId) {
  int32_t state = -1;
  if (ese::EseHeap::init(ese::kEseHeapSize, ese::kEseHeapName) != 0) return -2;
  ese::EseParamBase::init(false);
  ese::EseParamExtraction::get(taskId, 101, state);
  ese::EseParamBase::term();
  ese::EseHeap::term();
  return state;
}

void writeRegistry(const std::string& description) {
  vyk::test::writeRegistryFile(vyk::test::encodeRegistry("version 0x00090000\n" + description));
}

TEST(DaemonBinary, RowsConsoleAndShutdown) {
  vyk::test::TempRoot root;
  writeRegistry("0x226d2dc4 int 40\n");
  storeRunningTask(root, kStoredTask);
  DaemonProcess d(root.path(), Stdin::kPipe);
  ASSERT_GT(d.pid(), 0);
  ASSERT_TRUE(d.waitForOut("[VykXomCore] Completed initialization\n")) << d.out() << d.err();

  d.input("start\n");
  ASSERT_TRUE(d.waitForOut("start<0A>\r\n")) << d.out();
  d.input("hello\n");
  ASSERT_TRUE(d.waitFor([](const std::string&, const std::string& e) {
    return e.find("vzqInput(ffffffff)") != std::string::npos;
  })) << d.err();
  // Binary bytes, NUL bytes and a 4096-byte line are echoed, not fatal.
  d.input(std::string("\0\x01\xfe\xff\n", 5));
  d.input(std::string(4096, 'q') + "\n");
  ASSERT_TRUE(d.waitFor([](const std::string& o, const std::string&) { return count(o, "q") >= 4096; }))
      << d.out().size();

  ASSERT_EQ(kill(d.pid(), SIGUSR2), 0);
  EXPECT_EQ(d.wait(), 0) << d.out() << d.err();
  const std::string out = d.out();
  const std::string err = d.err();

  // Rows of this build succeed; those of later subsystems fail with their
  // not-initialised codes and start-up goes on.
  for (const char* row : {"PowerControl", "VykXomCoreMain", "Updater", "XomCoreMonitor", "AbstractStorage"})
    EXPECT_EQ(out.find(std::string("Failed to initialize ") + row + " "), std::string::npos) << row << "\n" << out;
  // The online-service core starts its manager, then stops at the push
  // client, which finds no server environment in this registry, and undoes
  // what it started.
  size_t at = 0;
  for (const char* line : {"[VykWyxCore] _vykWyxCoreInit() vykOzmArchInit() finished\n",
                           "[VykWyxCore] _vykWyxCoreInit() vykOzmManagerJaqInit() finished\n",
                           "[VykWyxCore] _vykWyxCoreInit() vykOzmPushCoreInit() failed. ret = 0x800d0105 \n",
                           "[VykWyxCore] vykWyxCoreInit() Failed to init WyxCore\n"}) {
    at = out.find(line, at);
    ASSERT_NE(at, std::string::npos) << line << "\n" << out;
  }
  EXPECT_EQ(out.find("_vykWyxCoreTerm"), std::string::npos) << out;
  // The transfer engine starts; its row then fails at the push
  // registration (the push client did not start).
  for (const char* line : {"Failed to initialize WyxCore (0x800d0105)", "Failed to initialize VURU (0x8055a002)",
                           "[VykXomCore] vykVuruRegisterPushNotificationCallback: 0x8055a002\n"})
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  EXPECT_EQ(out.find("vykVuruInit:"), std::string::npos) << out;
  // The update service is up and the console's listener holds its slot.
  EXPECT_EQ(out.find("vykUpdaterXomRegisterCallback:"), std::string::npos) << out;
  EXPECT_TRUE(std::filesystem::is_directory(root.host("/user/vuru/task")));
  EXPECT_TRUE(std::filesystem::is_directory(root.host("/user/vuru/trash")));
  // The stored task was restored: its run was taken back to waiting.
  EXPECT_EQ(storedState(kStoredTask), 1);
  // The storage manager comes up with the daemon's allocator: one result line.
  EXPECT_EQ(count(out, "[VykXomCore] AbstractStorage Initialize: 0x0\n"), 1u) << out;
  EXPECT_EQ(count(out, "AbstractStorage Initialize: 0x8"), 0u) << out;

  // Start-up holds the disk and gives it back before the loop.
  const size_t hold = out.find("[VykPowerControl] VykXomCoreMain acquires HDD (refCount 1)\n");
  const size_t release = out.find("[VykPowerControl] VykXomCoreMain releases HDD (refCount 0)\n");
  const size_t completed = out.find("[VykXomCore] Completed initialization\n");
  ASSERT_NE(hold, std::string::npos) << out;
  ASSERT_NE(release, std::string::npos) << out;
  EXPECT_LT(hold, out.find("[VykXomCore] RTC "));
  EXPECT_LT(release, completed);

  // The console: echo on standard output, debug lines on standard error, no prompt.
  EXPECT_NE(out.find("<00><01><FE><FF><0A>\r\n"), std::string::npos);
  EXPECT_NE(out.find("hello<0A>\r\n"), std::string::npos);
  EXPECT_TRUE(std::regex_search(err, std::regex(R"(\[ERROR\]\[libvzq_input L\.\d+\]: vzqInput\(ffffffff\))")))
      << err;
  EXPECT_EQ(out.find("XOM Core Monitor>"), std::string::npos);
  EXPECT_EQ(err.find("XOM Core Monitor>"), std::string::npos);

  EXPECT_NE(out.find("[VykXomCore] Start shutdown sequence\n"), std::string::npos);
  EXPECT_EQ(root.read("/coproc/boot_requests"), "kind=1 cause=0x0 size=0 data=\n");
}

TEST(DaemonBinary, StandbyTestEndsTheProcess) {
  vyk::test::TempRoot root;
  // Pattern 2 with a limit 3 seconds after start.
  writeRegistry("0x5c5d256d int 2\n0x65676e2f int 3\n");
  DaemonProcess d(root.path(), Stdin::kDevNull);
  ASSERT_GT(d.pid(), 0);
  EXPECT_EQ(d.wait(), 0) << d.out() << d.err();
  const std::string out = d.out();
  // One countdown line per update, down to 0 (the firing update prints 0 too).
  const std::regex countdown(R"(\[StandbyAcceleratedTest\] State transition in (\d+) seconds \(Pattern#2\)\n)");
  std::vector<int> left;
  for (auto it = std::sregex_iterator(out.begin(), out.end(), countdown); it != std::sregex_iterator(); ++it)
    left.push_back(std::stoi((*it)[1]));
  ASSERT_FALSE(left.empty()) << out;
  for (size_t i = 1; i < left.size(); ++i) EXPECT_LE(left[i], left[i - 1]) << out;
  EXPECT_EQ(left.back(), 0) << out;
  EXPECT_EQ(out.find("Start shutdown sequence"), std::string::npos) << "ended by the standby test";
  EXPECT_EQ(root.read("/coproc/boot_requests"), "kind=1 cause=0x10 size=0 data=\n");
}

// One daemon per data root: a second one on the same root is refused with
// a message and a non-zero status, and the first goes on untouched.
TEST(DaemonBinary, SecondDaemonOnTheSameRootIsRefused) {
  vyk::test::TempRoot root;
  writeRegistry("0x226d2dc4 int 40\n");
  const std::string registry = root.read("/user/settings/system.xom");
  DaemonProcess first(root.path(), Stdin::kDevNull);
  ASSERT_GT(first.pid(), 0);
  ASSERT_TRUE(first.waitForOut("[VykXomCore] Completed initialization\n")) << first.out() << first.err();

  char logs[] = "/tmp/vyk-second-XXXXXX";
  ASSERT_NE(mkdtemp(logs), nullptr);
  {
    DaemonProcess second(logs, Stdin::kDevNull);
    ASSERT_GT(second.pid(), 0);
    EXPECT_EQ(second.wait(), 1) << second.out() << second.err();
    EXPECT_NE(second.err().find("vykxomcore: data root " + root.path() + " is in use by another daemon\n"),
              std::string::npos)
        << second.err();
    EXPECT_EQ(second.out(), "") << "the second daemon started modules";
  }
  std::filesystem::remove_all(logs);

  EXPECT_EQ(kill(first.pid(), 0), 0) << "the first daemon ended";
  EXPECT_EQ(root.read("/user/settings/system.xom"), registry);
  ASSERT_EQ(kill(first.pid(), SIGUSR2), 0);
  EXPECT_EQ(first.wait(), 0) << first.out() << first.err();
  EXPECT_EQ(root.read("/coproc/boot_requests"), "kind=1 cause=0x0 size=0 data=\n");
}

// The daemon started with a mask that lets everyone read and write: every
// folder and file it makes under its data root is still its owner's alone.
TEST(DaemonBinary, WhatItCreatesIsForItsOwnerOnly) {
  vyk::test::TempRoot root;
  writeRegistry("0x226d2dc4 int 40\n");
  storeRunningTask(root, kStoredTask);
  namespace fs = std::filesystem;
  // What is there before the daemon runs, by inode (a file it replaces is
  // one it made).
  std::map<std::string, ino_t> before;
  struct stat st {};
  for (const auto& e : fs::recursive_directory_iterator(root.path()))
    if (::lstat(e.path().c_str(), &st) == 0) before[e.path().string()] = st.st_ino;
  const mode_t mask = ::umask(0);
  DaemonProcess d(root.path(), Stdin::kDevNull);
  ::umask(mask);
  ASSERT_GT(d.pid(), 0);
  ASSERT_TRUE(d.waitForOut("[VykXomCore] Completed initialization\n")) << d.out() << d.err();
  ASSERT_EQ(kill(d.pid(), SIGUSR2), 0);
  EXPECT_EQ(d.wait(), 0) << d.out() << d.err();

  size_t made = 0;
  for (const auto& e : fs::recursive_directory_iterator(root.path())) {
    const std::string path = e.path().string();
    // The harness's own logs of the daemon's output.
    if (path == root.path() + "/stdout.log" || path == root.path() + "/stderr.log") continue;
    ASSERT_EQ(::lstat(path.c_str(), &st), 0) << path;
    const auto known = before.find(path);
    if (S_ISLNK(st.st_mode) || (known != before.end() && known->second == st.st_ino)) continue;
    ++made;
    EXPECT_EQ(st.st_mode & 077, 0u) << path << " mode " << std::oct << (st.st_mode & 07777);
  }
  // Among them the boot request record and the engine's folders.
  EXPECT_GE(made, 3u);
  EXPECT_FALSE(before.count(root.host("/coproc/boot_requests")));
  EXPECT_TRUE(fs::exists(root.host("/coproc/boot_requests")));
}

TEST(DaemonBinary, NoBusyLoopWithoutStandardInput) {
  for (Stdin in : {Stdin::kDevNull, Stdin::kClosed}) {
    SCOPED_TRACE(in == Stdin::kDevNull ? "/dev/null" : "closed");
    vyk::test::TempRoot root;
    writeRegistry("");
    DaemonProcess d(root.path(), in);
    ASSERT_GT(d.pid(), 0);
    ASSERT_TRUE(d.waitForOut("[VykXomCore] Completed initialization\n")) << d.out() << d.err();
    const double before = d.cpuSeconds();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const double used = d.cpuSeconds() - before;
    EXPECT_LT(used, 0.3) << "CPU seconds over 3 s";
    ASSERT_EQ(kill(d.pid(), SIGUSR2), 0);
    EXPECT_EQ(d.wait(), 0) << d.err();
  }
}

}  // namespace
