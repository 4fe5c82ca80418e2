// The console's input side: commands read from standard input in pieces of
// 32 bytes, echoed on standard output, matched by prefix, and an input
// thread that stays idle once standard input is gone.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "shell/xom_core/libvzq/libvzq.h"
#include "shell/xom_core/libvzq/libvzq_internal.h"
#include "std_streams.h"

namespace {

std::mutex gCallsLock;
std::vector<int32_t> gCalls;
int32_t gAnswer = 0;

int32_t recordingCallback(int32_t type, uint32_t value, void* context) {
  EXPECT_EQ(value, 0u);
  EXPECT_EQ(*static_cast<int*>(context), 42);
  std::lock_guard<std::mutex> l(gCallsLock);
  gCalls.push_back(type);
  return gAnswer;
}

std::vector<int32_t> calls() {
  std::lock_guard<std::mutex> l(gCallsLock);
  return gCalls;
}

int gContext = 42;

class ConsoleInput : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      std::lock_guard<std::mutex> l(gCallsLock);
      gCalls.clear();
    }
    gAnswer = 0;
  }
};

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

const std::vector<int32_t> kAllTypes = {0, 1, 2, 3};

TEST_F(ConsoleInput, CommandsAreEchoedAndMatchedByPrefix) {
  const struct {
    const char* name;
    std::string input;
    std::string echo;
    size_t callbackRounds;  // each round calls types 0..3
    size_t errorLines;
  } cases[] = {
      {"start", "start\n", "start<0A>\r\n", 1, 0},
      {"update", "update\n", "update<0A>\r\n", 1, 0},
      {"stop", "stop\n", "stop<0A>\r\n", 0, 0},
      {"prefix updated", "updated\n", "updated<0A>\r\n", 1, 0},
      {"prefix startx", "startx\n", "startx<0A>\r\n", 1, 0},
      {"unknown word", "hello\n", "hello<0A>\r\n", 0, 1},
      {"leading blank", " start\n", " start<0A>\r\n", 0, 1},
      {"no newline", "start", "start", 1, 0},
      // 40 bytes: pieces of 32 and 8; the second begins with a command.
      {"40 characters", std::string(32, 'x') + "start\nab",
       std::string(32, 'x') + "start<0A>\r\nab", 1, 1},
      {"binary and NUL", std::string("st\0\xff\x01", 5), "st<00><FF><01>", 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard<std::mutex> l(gCallsLock);
      gCalls.clear();
    }
    std::string out, err;
    bool done = false;
    int32_t initRc = 0, termRc = 0;
    {
      vzqtest::StdStreams io;
      initRc = vykVzqInit(recordingCallback, &gContext);
      io.input(c.input);
      const size_t wantCalls = 4 * c.callbackRounds;
      done = io.waitFor([&](const std::string& o, const std::string& e) {
        return o.find(c.echo) != std::string::npos &&
               count(e, "vzqInput(ffffffff)") >= c.errorLines && calls().size() >= wantCalls;
      });
      // Give a wrong extra call or line the chance to show.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      termRc = vykVzqTerm();
      out = io.out();
      err = io.err();
    }
    ASSERT_EQ(initRc, 0);
    ASSERT_EQ(termRc, 0);
    EXPECT_TRUE(done) << "stdout: " << out << "\nstderr: " << err;
    EXPECT_EQ(out, c.echo);
    std::vector<int32_t> want;
    for (size_t r = 0; r < c.callbackRounds; ++r)
      want.insert(want.end(), kAllTypes.begin(), kAllTypes.end());
    EXPECT_EQ(calls(), want);
    EXPECT_EQ(count(err, "vzqInput(ffffffff)"), c.errorLines) << err;
    if (c.errorLines > 0) {
      EXPECT_TRUE(std::regex_search(
          err, std::regex(R"(\[ERROR\]\[libvzq_input L\.\d+\]: vzqInput\(ffffffff\)\n)")))
          << err;
    }
    EXPECT_EQ(out.find("XOM Core Monitor>"), std::string::npos) << "no prompt is written";
    EXPECT_EQ(err.find("XOM Core Monitor>"), std::string::npos) << "no prompt is written";
  }
}

TEST_F(ConsoleInput, FailingCallbackIsLoggedPerTypeAndInputGoesOn) {
  gAnswer = -7;
  std::string err;
  {
    vzqtest::StdStreams io;
    ASSERT_EQ(vykVzqInit(recordingCallback, &gContext), 0);
    io.input("start\n");
    io.waitFor([](const std::string&, const std::string& e) {
      return e.find("type[VURU_UL_TASK_LIST]") != std::string::npos;
    });
    io.input("update\n");
    io.waitFor([](const std::string&, const std::string& e) {
      return calls().size() == 8 && count(e, "type[VURU_UL_TASK_LIST]") == 2;
    });
    vykVzqTerm();
    err = io.err();
  }
  EXPECT_EQ(calls().size(), 8u);
  for (const char* type :
       {"GET_XOM_CORE_STATE", "HDD_STATE", "VURU_DL_TASK_LIST", "VURU_UL_TASK_LIST"})
    EXPECT_EQ(count(err, std::string("xomCoreCallback(fffffff9) type[") + type + "]"), 2u) << err;
}

TEST_F(ConsoleInput, LongLinesAreReadWhole) {
  // 4096 bytes arrive in reads of at most 2047 bytes and pieces of 32: every
  // byte is echoed once, and a command after them still runs.
  std::string out, err;
  {
    vzqtest::StdStreams io;
    ASSERT_EQ(vykVzqInit(recordingCallback, &gContext), 0);
    io.input(std::string(4096, 'q'));
    io.waitFor([](const std::string& o, const std::string&) { return count(o, "q") >= 4096; });
    io.input("start\n");
    io.waitFor([](const std::string&, const std::string&) { return calls().size() == 4; });
    // The lines are written before the command runs; the reader of the
    // pipe may still be behind them.
    io.waitFor([](const std::string&, const std::string& e) { return count(e, "vzqInput(ffffffff)") >= 4096u / 32u; });
    vykVzqTerm();
    out = io.out();
    err = io.err();
  }
  EXPECT_EQ(count(out, "q"), 4096u);
  EXPECT_EQ(calls(), kAllTypes);
  // At least one unknown-command line per piece of the long line.
  EXPECT_GE(count(err, "vzqInput(ffffffff)"), 4096u / 32u);
}

double processCpuSeconds() {
  struct timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Stops the console: the stop must reach the input thread without its
// waiting out a long read.
void stopPromptly() {
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(vykVzqTerm(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500)) << "the stop is not seen";
}

TEST_F(ConsoleInput, NoBusyLoopWithoutInput) {
  const struct {
    const char* name;
    int mode;  // 0 pipe at end of input, 1 /dev/null, 2 descriptor closed
  } cases[] = {{"end of input", 0}, {"/dev/null", 1}, {"closed", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vzqtest::StdStreams io;
    if (c.mode == 0) io.closeInput();
    if (c.mode == 1) {
      const int fd = open("/dev/null", O_RDONLY);
      ASSERT_GE(fd, 0);
      dup2(fd, 0);
      close(fd);
    }
    if (c.mode == 2) close(0);
    ASSERT_EQ(vykVzqInit(recordingCallback, &gContext), 0);
    const double before = processCpuSeconds();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const double used = processCpuSeconds() - before;
    stopPromptly();
    EXPECT_LT(used, 0.3) << "the input thread spins";
    EXPECT_TRUE(calls().empty());
  }
}

// Voluntary context switches (one per wake-up from a wait) of the given
// threads of this process.
long wakeUps(const std::set<std::string>& tids) {
  long n = 0;
  for (const std::string& tid : tids) {
    std::ifstream status("/proc/self/task/" + tid + "/status");
    std::string line;
    while (std::getline(status, line))
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) n += std::stol(line.substr(24));
  }
  return n;
}

std::set<std::string> threadIds() {
  std::set<std::string> ids;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ids.insert(e.path().filename());
  return ids;
}

// A supervisor keeps standard input open and writes nothing: the console's
// threads sleep until input or the stop comes, and the stop is prompt.
TEST_F(ConsoleInput, SleepsWhileInputIsOpenAndSilent) {
  vzqtest::StdStreams io;
  const std::set<std::string> before = threadIds();
  ASSERT_EQ(vykVzqInit(recordingCallback, &gContext), 0);
  std::set<std::string> console;
  for (const std::string& id : threadIds())
    if (before.count(id) == 0) console.insert(id);
  ASSERT_FALSE(console.empty());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // settle: the first read starts its wait
  const long woke = wakeUps(console);
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const long wokeSince = wakeUps(console) - woke;
  stopPromptly();
  EXPECT_LE(wokeSince, 1) << "the console wakes without input";
  EXPECT_TRUE(calls().empty());
}

TEST(ConsoleApi, InitAndTermResults) {
  vzqtest::StdStreams io;
  EXPECT_EQ(vykVzqInit(recordingCallback, nullptr), VYK_VZQ_ERROR_INVALID_PARAM);
  EXPECT_EQ(vykVzqInit(nullptr, &gContext), VYK_VZQ_ERROR_INVALID_PARAM);
  EXPECT_EQ(vykVzqTerm(), VYK_VZQ_ERROR_NOT_INITIALIZED);
  ASSERT_EQ(vykVzqInit(recordingCallback, &gContext), 0);
  EXPECT_EQ(vykVzqInit(recordingCallback, &gContext), VYK_VZQ_ERROR_ALREADY_INITIALIZED);
  EXPECT_EQ(vykVzqStart(), 0);
  EXPECT_EQ(vykVzqStop(), 0);
  EXPECT_EQ(vykVzqTerm(), 0);
  EXPECT_EQ(vykVzqTerm(), VYK_VZQ_ERROR_NOT_INITIALIZED);
  // Usable again after a term.
  ASSERT_EQ(vykVzqInit(recordingCallback, &gContext), 0);
  EXPECT_EQ(vykVzqTerm(), 0);
  EXPECT_NE(io.err().find("invalid parameter"), std::string::npos);
}

TEST(ConsoleCommands, RegistrationLimits) {
  EXPECT_EQ(vzqParseCmdRegister("start", [] { return 0; }), VYK_VZQ_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(vzqParseCmd("start", 5), VYK_VZQ_ERROR_NOT_INITIALIZED);
  ASSERT_EQ(vzqParseCmdInitialize(), 0);
  EXPECT_EQ(vzqParseCmdInitialize(), VYK_VZQ_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(vzqParseCmdRegister("abcdefghijklmnop", [] { return 0; }), VYK_VZQ_ERROR_INVALID_PARAM);
  EXPECT_EQ(vzqParseCmdRegister("abcdefghijklmno", [] { return 0; }), 0);
  EXPECT_EQ(vzqParseCmdRegister("b", [] { return 0; }), 0);
  EXPECT_EQ(vzqParseCmdRegister("c", [] { return 0; }), 0);
  EXPECT_EQ(vzqParseCmdRegister("d", [] { return 0; }), VYK_VZQ_ERROR_GENERIC);
  // Matched by the name's length only when the text is that long.
  EXPECT_EQ(vzqParseCmd("abcdefghijklmno!", 16), 0);
  EXPECT_EQ(vzqParseCmd("abcdefghijklmn", 14), VYK_VZQ_ERROR_GENERIC);
  EXPECT_EQ(vzqParseCmdTerminate(), 0);
}

}  // namespace
